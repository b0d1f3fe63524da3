#pragma once

// What the render targets share: the check every rendered body must pass, and the
// text grown past the block-wise threshold.

#include "FuzzCheck.h"

#include "render/HTMLSanitizer.h"

#include <QString>
#include <QStringView>

namespace fuzz {

inline bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Elements that run script, load other documents or change how the rest is parsed.
inline bool isActiveElement(QStringView name)
{
    for (const char *active : {"script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "svg",
                               "math", "template", "textarea", "title", "xmp", "noscript", "noembed", "noframes",
                               "plaintext", "select", "head", "base", "meta", "link", "form", "html", "body"}) {
        if (name == QLatin1String(active))
            return true;
    }
    return false;
}

// The sanitiser writes tags in one form only: "<name", then " attr" or ' attr="value"'
// (no '"' in the value), then ">"; end tags "</name>". Anything else is markup it let
// through. The text is valid UTF-16, so it becomes valid UTF-8 for the page.
inline void checkOnlySafeMarkup(const QString &html)
{
    FUZZ_CHECK(QStringView(html).isValidUtf16());
    const qsizetype n = html.size();
    // Past each tag, so a "<" inside a quoted value is not taken for one.
    for (qsizetype lt = html.indexOf(QLatin1Char('<')); lt >= 0; lt = html.indexOf(QLatin1Char('<'), lt)) {
        qsizetype i = lt + 1;
        if (i < n && html[i] == QLatin1Char('/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && isNameChar(html[i]))
            ++i;
        FUZZ_CHECK(i > nameStart);
        FUZZ_CHECK(!isActiveElement(QStringView(html).mid(nameStart, i - nameStart)));
        const QStringView element = QStringView(html).mid(nameStart, i - nameStart);
        while (i < n && html[i] == QLatin1Char(' ')) {
            ++i;
            const qsizetype attributeStart = i;
            while (i < n && isNameChar(html[i]))
                ++i;
            const QStringView attribute = QStringView(html).mid(attributeStart, i - attributeStart);
            FUZZ_CHECK(!attribute.isEmpty());
            FUZZ_CHECK(!attribute.startsWith(QLatin1String("on")));
            if (i < n && html[i] == QLatin1Char('=')) {
                FUZZ_CHECK(i + 1 < n && html[i + 1] == QLatin1Char('"'));
                const qsizetype close = html.indexOf(QLatin1Char('"'), i + 2);
                FUZZ_CHECK(close >= 0);
                const QString value = html.mid(i + 2, close - i - 2);
                if (attribute == QLatin1String("href") || attribute == QLatin1String("src")
                    || attribute == QLatin1String("cite"))
                    FUZZ_CHECK(HTMLSanitizer::isSafeURL(value, element == QLatin1String("img")
                                                                  && attribute == QLatin1String("src")));
                i = close + 1;
            }
        }
        FUZZ_CHECK(i < n && html[i] == QLatin1Char('>'));
        lt = i + 1;
    }
}

// The text again under a few headings, each with a long plain paragraph, so the render
// goes block by block; few blocks keep the run quick.
inline QString grown(const QString &text)
{
    static const QString filler = QStringLiteral("word ").repeated(1700);
    QString out = text;
    for (int part = 1; out.size() < 33 * 1024; ++part)
        out += QStringLiteral("\n\n# Part %1\n\n").arg(part) + text + QStringLiteral("\n\n") + filler;
    return out;
}

} // namespace fuzz
