/*
 * Decodes the character references in an HTML attribute value the way a browser does, and records
 * for every UTF-16 unit of the result the index in the written text it came from. Numeric
 * references are decoded, with 0x80–0x9F read as windows-1252 and invalid values replaced by
 * U+FFFD. Named references use a longest-prefix match against a sorted table. CR and CRLF become
 * "\n", and NUL becomes U+FFFD. m_from holds one more entry than m_text, equal to the written
 * length, so writtenAt() and beginsWritten() can map any decoded position, including the end, back
 * to the source.
 */
#include "AttributeText.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct NamedReference
{
    // The table must be sorted by this field: longestName() binary-searches it with
    // std::lower_bound.
    std::string_view name;   // without the "&"; with its ";" where it has one
    char32_t first;
    char32_t second;         // 0: one character
};

constexpr NamedReference kNamedReferences[] = {
#include "HTMLNamedReferences.inc"
};
// Only this many characters are collected after "&", so a longer name is never matched.
constexpr qsizetype kLongestName = 32;

// What a number from 0x80 to 0x9F stands for: the browser reads it as windows-1252.
constexpr std::array<char16_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isAsciiAlphanumeric(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

int digitValue(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (hex && u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (hex && u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The longest name at `at` (just past "&"), as the browser matches it.
const NamedReference *longestName(QStringView written, qsizetype at)
{
    // Only ASCII is collected. Collection stops after ";" or after the first non-alphanumeric
    // character, and that character is kept, so a name such as one ending in ";" can match with
    // it.
    std::array<char, kLongestName> name{};
    qsizetype length = 0;
    while (length < kLongestName && at + length < written.size()) {
        const char16_t c = written[at + length].unicode();
        if (c >= 0x80)
            break;
        name[size_t(length++)] = char(c);
        if (c == ';' || !isAsciiAlphanumeric(QChar(c)))
            break;
    }
    // Prefixes are tried from longest to shortest. For "copyx;" it tries "copyx;", "copyx",
    // "copy", "cop" and so on, and returns the first that the table holds.
    for (; length > 0; --length) {
        const std::string_view candidate(name.data(), size_t(length));
        const auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), candidate,
                                         [](const NamedReference &r, std::string_view n) { return r.name < n; });
        if (it != std::end(kNamedReferences) && it->name == candidate)
            return &*it;
    }
    return nullptr;
}

} // namespace

AttributeText::AttributeText(QStringView written)
{
    const qsizetype n = written.size();
    m_text.reserve(n);
    m_from.reserve(n + 1);
    // A code point above U+FFFF becomes a surrogate pair, and both units map to the same written
    // index, so beginsWritten() is false for the second unit.
    const auto append = [&](char32_t c, qsizetype from) {
        if (c < 0x10000) {
            m_text.append(QChar(char16_t(c)));
            m_from.append(from);
            return;
        }
        m_text.append(QChar::highSurrogate(c));
        m_text.append(QChar::lowSurrogate(c));
        m_from.append(from);
        m_from.append(from);
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = written[i];
        if (c == QLatin1Char('\r')) {
            append(U'\n', i);
            // A CRLF pair becomes one "\n" mapped to the CR.
            i += i + 1 < n && written[i + 1] == QLatin1Char('\n') ? 2 : 1;
            continue;
        }
        if (c.unicode() == 0) {
            append(0xFFFD, i);
            ++i;
            continue;
        }
        // A "&" that is last in the text stays as written.
        if (c != QLatin1Char('&') || i + 1 >= n) {
            m_text.append(c);
            m_from.append(i);
            ++i;
            continue;
        }
        const QChar next = written[i + 1];
        if (next == QLatin1Char('#')) {
            qsizetype j = i + 2;
            const bool hex = j < n && (written[j] == QLatin1Char('x') || written[j] == QLatin1Char('X'));
            if (hex)
                ++j;
            // Only the "&" is appended here; "#" and "x" are copied as ordinary characters in the
            // following passes.
            if (j >= n || digitValue(written[j], hex) < 0) {
                // No digits: the characters stay as written.
                m_text.append(c);
                m_from.append(i);
                ++i;
                continue;
            }
            char32_t value = 0;
            for (int digit; j < n && (digit = digitValue(written[j], hex)) >= 0; ++j)
                value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            // The ";" is optional and is consumed when present.
            if (j < n && written[j] == QLatin1Char(';'))
                ++j;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                value = 0xFFFD;
            else if (value >= 0x80 && value <= 0x9F)
                value = kWindows1252[value - 0x80];
            // Every unit of the decoded character maps back to the "&".
            append(value, i);
            i = j;
            continue;
        }
        if (isAsciiAlphanumeric(next)) {
            if (const NamedReference *reference = longestName(written, i + 1)) {
                const qsizetype end = i + 1 + qsizetype(reference->name.size());
                // In an attribute, a name without ";" that runs on into "=" or a letter or
                // digit is read as written: "?a=1&copy=2" keeps its "&copy".
                const bool runsOn = reference->name.back() != ';' && end < n
                                    && (written[end] == QLatin1Char('=') || isAsciiAlphanumeric(written[end]));
                if (!runsOn) {
                    append(reference->first, i);
                    // Some references stand for two characters; both map to the "&".
                    if (reference->second)
                        append(reference->second, i);
                    i = end;
                    continue;
                }
            }
        }
        m_text.append(c);
        m_from.append(i);
        ++i;
    }
    // This end entry is what writtenAt() returns for any index at or past the end of the decoded
    // text.
    m_from.append(n);
}

qsizetype AttributeText::writtenAt(qsizetype index) const
{
    // Out-of-range indexes are clamped: a negative index gives the first source position, and one
    // past the end gives the written length.
    return m_from.at(std::clamp<qsizetype>(index, 0, m_from.size() - 1));
}

bool AttributeText::beginsWritten(qsizetype index) const
{
    // Written "&amp;x" decodes to "&x" with m_from {0, 5, 6}, so beginsWritten(1) is true. It is
    // false only for a unit that shares its source with the one before it, such as the second half
    // of a surrogate pair or the second character of a two-character reference.
    return index <= 0 || index >= m_from.size() - 1 || m_from.at(index) != m_from.at(index - 1);
}
