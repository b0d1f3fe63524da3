#pragma once

// What the render targets share: the check every rendered body must pass, and the
// text grown past the block-wise threshold.

#include "FuzzCheck.h"

#include "render/HTMLSanitizer.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <utility>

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

// The scheme of an address as the browser reads it, worked out apart from the sanitiser
// so the check does not take its word: character references decoded (only the named ones
// that spell a separator matter; none spells an ASCII letter), tabs and line breaks
// dropped, leading blanks and controls trimmed. Empty when the address has no scheme.
inline QString schemeAsRead(const QString &value, QString *rest)
{
    QString decoded;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('&')) {
            decoded += value[i];
            continue;
        }
        qsizetype j = i + 1;
        char32_t code = 0;
        bool numeric = j < value.size() && value[j] == QLatin1Char('#');
        if (numeric) {
            const bool hex = ++j < value.size() && (value[j] == QLatin1Char('x') || value[j] == QLatin1Char('X'));
            j += hex ? 1 : 0;
            const qsizetype digits = j;
            for (; j < value.size(); ++j) {
                const int digit = hex ? QByteArray("0123456789abcdef").indexOf(char(value[j].toLower().unicode()))
                                      : (value[j].isDigit() && value[j].unicode() < 128 ? value[j].unicode() - '0' : -1);
                if (digit < 0 || value[j].unicode() >= 128)
                    break;
                code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            }
            numeric = j > digits;
        }
        if (numeric) {
            decoded += code == 0 || code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF) ? QString(QChar(0xFFFD))
                                                                                            : QString::fromUcs4(&code, 1);
            i = j < value.size() && value[j] == QLatin1Char(';') ? j : j - 1;
            continue;
        }
        bool named = false;
        for (const auto &[name, character] : {std::pair{"colon;", ':'}, {"Tab;", '\t'}, {"NewLine;", '\n'}}) {
            if (QStringView(value).sliced(i + 1).startsWith(QLatin1String(name))) {
                decoded += QLatin1Char(character);
                i += qsizetype(qstrlen(name));
                named = true;
                break;
            }
        }
        if (!named)
            decoded += value[i];
    }
    decoded.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    qsizetype start = 0;
    while (start < decoded.size() && decoded[start].unicode() <= 0x20)
        ++start;
    const qsizetype colon = decoded.indexOf(QLatin1Char(':'), start);
    if (colon <= start)
        return {};
    for (qsizetype i = start; i < colon; ++i) {
        const QChar c = decoded[i];
        const bool letter = c.unicode() < 128 && c.isLetter();
        if (!(letter || (i > start && ((c.unicode() < 128 && c.isDigit()) || c == QLatin1Char('+')
                                       || c == QLatin1Char('-') || c == QLatin1Char('.')))))
            return {};
    }
    *rest = decoded.mid(colon + 1);
    return decoded.mid(start, colon - start).toLower();
}

// No address that runs script or carries a page of its own: a picture's data:image/ alone.
inline bool isInertAddress(const QString &value, bool picture)
{
    QString rest;
    const QString scheme = schemeAsRead(value, &rest);
    if (scheme == QLatin1String("javascript") || scheme == QLatin1String("vbscript"))
        return false;
    return scheme != QLatin1String("data") || (picture && rest.trimmed().startsWith(QLatin1String("image/"), Qt::CaseInsensitive));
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
                {
                    const bool picture = element == QLatin1String("img") && attribute == QLatin1String("src");
                    FUZZ_CHECK(HTMLSanitizer::isSafeURL(value, picture));
                    FUZZ_CHECK(isInertAddress(value, picture));
                }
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
