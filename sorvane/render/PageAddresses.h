#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// The addresses of a standalone page's body made to reach what they reached with the
// document's folder as the page's base, without a base element: one would send the
// page's own "#…" links to the folder too. Each address the sanitiser kept is read as
// the browser reads it (character references decoded, blanks and NUL as the HTML and
// URL parsers take them; in a style, as CSS reads it: escapes, comments, strings,
// url(…) and image-set()), and gets the folder's address in front of what the URL
// parser will see; the rest of the page stays as it was written. The folder's address
// is percent-encoded down to characters that can end no attribute, string, url(…) or
// declaration, so no folder name changes the page's elements or styles.
class PageAddresses
{
public:
    // `base`: the document's folder; a file name on it is dropped.
    explicit PageAddresses(const QUrl &base);

    // The folder's address as the page carries it.
    const QString &folder() const { return m_folder; }

    // The body (the sanitiser's output) with every address it holds made to reach into
    // the folder, but those within the page.
    QString rewrite(QStringView body) const;

    // An href, src or cite attribute's written value, and a style attribute's: what to
    // write in their place (the same text when nothing changes).
    QString address(QStringView written) const;
    QString style(QStringView written) const;

    // What to put where in an address as the URL parser is given it, so that it resolves
    // here as it did against the folder: the text from `from` to `to` is replaced by
    // `insert`. Nothing for an address that stays as it is.
    struct Edit {
        qsizetype from = 0;
        qsizetype to = 0;
        QString insert;
    };
    std::optional<Edit> editFor(QStringView address) const;

private:
    bool m_special = false;    // a scheme whose addresses read "\" as "/"
    bool m_fileBase = false;
    QString m_scheme;   // "file:": for "//host/x"
    QString m_root;     // "file://": for "/x"
    QString m_folder;   // "file:///docs/": for "x", "../x", "?q", "file:x"
};
