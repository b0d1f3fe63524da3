#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// An attribute's value as the browser reads it from the written text: character
// references decoded as the HTML standard decodes them inside an attribute (every
// named reference, the legacy ones without ";" only where no "=" or letter follows,
// numbers with the browser's replacements), NUL as U+FFFD and CR or CR LF as LF. Each
// character remembers where in the written text it came from, so that an edit of
// what the browser reads can be made in the written text, leaving the rest as written.
class AttributeText
{
public:
    explicit AttributeText(QStringView written);

    // What the browser reads.
    const QString &text() const { return m_text; }
    // Where the character at `index` of text() begins in the written text; text().size()
    // gives the written text's size.
    qsizetype writtenAt(qsizetype index) const;
    // Whether a written character or reference begins at `index` of text(): false for the
    // second unit of a surrogate pair or of a reference that gives two characters.
    bool beginsWritten(qsizetype index) const;

    static QString decode(QStringView written) { return AttributeText(written).text(); }

private:
    QString m_text;
    QList<qsizetype> m_from;   // one per unit of m_text, then the written size
};
