#include "MarkdownProse.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace MarkdownProse {

namespace {

// The states past `prose`: display math, or a fence of some mark and length.
constexpr int displayMath = 1;
constexpr int fenceFlag = 0x10000;
constexpr int tildeFlag = 0x8000;
constexpr int fenceLengthMask = 0x7fff;

struct Fence
{
    QChar mark;
    qsizetype length = 0;
};

int fenceState(Fence fence)
{
    return fenceFlag | (fence.mark == u'~' ? tildeFlag : 0) | int(std::min<qsizetype>(fence.length, fenceLengthMask));
}

Fence fenceOf(int state)
{
    return {(state & tildeFlag) ? QChar(u'~') : QChar(u'`'), state & fenceLengthMask};
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60) || (u >= 0x7b && u <= 0x7e);
}

// Where the line's own text starts: past indentation and block-quote markers, so a
// fence in a list item or a quote counts as in the preview.
qsizetype contentStart(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t' || line[at] == u'>'))
        ++at;
    return at;
}

qsizetype runOf(QStringView line, qsizetype at, QChar c)
{
    qsizetype end = at;
    while (end < line.size() && line[end] == c)
        ++end;
    return end - at;
}

// The fence a line opens at `at`: three or more backticks (with no backtick after
// them on the line) or tildes.
Fence openingFence(QStringView line, qsizetype at)
{
    if (at >= line.size() || (line[at] != u'`' && line[at] != u'~'))
        return {};
    const QChar mark = line[at];
    const qsizetype length = runOf(line, at, mark);
    if (length < 3 || (mark == u'`' && line.mid(at + length).contains(u'`')))
        return {};
    return {mark, length};
}

bool closesFence(QStringView line, Fence fence)
{
    const qsizetype at = contentStart(line);
    const qsizetype length = runOf(line, at, fence.mark);
    if (length < fence.length)
        return false;
    const QStringView rest = line.mid(at + length);
    return std::all_of(rest.begin(), rest.end(), isBlank);
}

// Whether the character at `at` follows an odd run of backslashes that starts at or
// after `from`.
bool escaped(QStringView line, qsizetype at, qsizetype from)
{
    qsizetype backslashes = 0;
    while (at - 1 - backslashes >= from && line[at - 1 - backslashes] == u'\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

qsizetype nextUnescaped(QStringView line, QStringView needle, qsizetype from, qsizetype start)
{
    for (qsizetype at = line.indexOf(needle, from); at >= 0; at = line.indexOf(needle, at + 1)) {
        if (!escaped(line, at, start))
            return at;
    }
    return -1;
}

// The math span starting at the "$" at `at`, by the preview's rules: "$$…$$" with
// something inside; "$…$" opening before a non-blank, closing after one and not
// before a digit. 0 when none starts there.
qsizetype mathLength(QStringView line, qsizetype at)
{
    const qsizetype n = line.size();
    if (at + 1 >= n)
        return 0;
    if (line[at + 1] == u'$') {
        const qsizetype close = nextUnescaped(line, u"$$", at + 2, at);
        return close > at + 2 ? close + 2 - at : 0;
    }
    if (isBlank(line[at + 1]))
        return 0;
    const qsizetype end = nextUnescaped(line, u"$", at + 1, at);
    if (end < 0 || isBlank(line[end - 1]) || (end + 1 < n && isAsciiDigit(line[end + 1])))
        return 0;
    return end + 1 - at;
}

// The run of backticks at `at` and the matching run of the same length after it:
// a code span. 0 when the run has no match on the line.
qsizetype codeSpanLength(QStringView line, qsizetype at, qsizetype *run)
{
    *run = runOf(line, at, u'`');
    for (qsizetype close = line.indexOf(u'`', at + *run); close >= 0;) {
        const qsizetype length = runOf(line, close, u'`');
        if (length == *run)
            return close + length - at;
        close = line.indexOf(u'`', close + length);
    }
    return 0;
}

// "<scheme:…>" or "<name@host>" at `at`; 0 when neither.
qsizetype autolinkLength(QStringView line, qsizetype at)
{
    const qsizetype n = line.size();
    qsizetype end = at + 1;
    if (end < n && isAsciiLetter(line[end])) {
        while (end < n && (isAsciiLetter(line[end]) || isAsciiDigit(line[end]) || line[end] == u'+'
                           || line[end] == u'.' || line[end] == u'-'))
            ++end;
        const qsizetype scheme = end - at - 1;
        if (scheme >= 2 && scheme <= 32 && end < n && line[end] == u':') {
            ++end;
            while (end < n && !isBlank(line[end]) && line[end] != u'<' && line[end] != u'>' && line[end].unicode() >= 0x20)
                ++end;
            if (end < n && line[end] == u'>')
                return end + 1 - at;
        }
    }
    static constexpr char16_t localExtras[] = u".!#$%&'*+/=?^_`{|}~-";
    end = at + 1;
    while (end < n && (isAsciiLetter(line[end]) || isAsciiDigit(line[end])
                       || std::char_traits<char16_t>::find(localExtras, std::size(localExtras) - 1, line[end].unicode())))
        ++end;
    if (end == at + 1 || end >= n || line[end] != u'@')
        return 0;
    const qsizetype host = ++end;
    while (end < n && (isAsciiLetter(line[end]) || isAsciiDigit(line[end]) || line[end] == u'.' || line[end] == u'-'))
        ++end;
    return end > host && end < n && line[end] == u'>' ? end + 1 - at : 0;
}

// The target of a link or image at `at` (just past "](", or past a definition's
// colon): "<…>", or a run of non-blanks whose parentheses balance. Its end, and where
// it starts in `start`.
qsizetype destinationEnd(QStringView line, qsizetype at, qsizetype *start)
{
    const qsizetype n = line.size();
    while (at < n && (line[at] == u' ' || line[at] == u'\t'))
        ++at;
    *start = at;
    if (at < n && line[at] == u'<') {
        const qsizetype close = line.indexOf(u'>', at + 1);
        return close >= 0 ? close + 1 : at;
    }
    int depth = 0;
    qsizetype end = at;
    while (end < n && !isBlank(line[end])) {
        if (line[end] == u'\\' && end + 1 < n) {
            end += 2;
            continue;
        }
        if (line[end] == u'(') {
            ++depth;
        } else if (line[end] == u')') {
            if (depth == 0)
                break;
            --depth;
        }
        ++end;
    }
    return end;
}

// "[label]: target" at `at`, not a footnote's "[^label]:". The end of the target, or 0.
qsizetype definitionEnd(QStringView line, qsizetype at)
{
    if (at >= line.size() || line[at] != u'[' || at + 1 >= line.size() || line[at + 1] == u'^')
        return 0;
    const qsizetype close = line.indexOf(u']', at + 1);
    if (close <= at + 1 || close + 1 >= line.size() || line[close + 1] != u':')
        return 0;
    qsizetype start = 0;
    const qsizetype end = destinationEnd(line, close + 2, &start);
    return end > start ? end : 0;
}

void blank(QString &masked, qsizetype from, qsizetype to)
{
    std::fill(masked.begin() + from, masked.begin() + std::max(from, to), QChar(u' '));
}

// Code spans, math, autolinks and link targets from `from` on.
void maskInline(QStringView line, qsizetype from, QString &masked)
{
    const qsizetype n = line.size();
    qsizetype at = from;
    while (at < n) {
        const QChar c = line[at];
        if (c == u'\\') {
            // An escaped "`", "$" or "<" is a literal character.
            at += at + 1 < n && isAsciiPunctuation(line[at + 1]) ? 2 : 1;
        } else if (c == u'`') {
            qsizetype run = 0;
            const qsizetype length = codeSpanLength(line, at, &run);
            blank(masked, at, at + length);
            at += length > 0 ? length : run;
        } else if (c == u'$' || c == u'<') {
            const qsizetype length = c == u'$' ? mathLength(line, at) : autolinkLength(line, at);
            blank(masked, at, at + length);
            at += std::max<qsizetype>(length, 1);
        } else if (c == u']' && at + 1 < n && line[at + 1] == u'(') {
            qsizetype start = 0;
            const qsizetype end = destinationEnd(line, at + 2, &start);
            blank(masked, start, end);
            at = std::max(end, at + 2);
        } else {
            ++at;
        }
    }
}

} // namespace

int scanLine(QStringView line, int state, QString *masked)
{
    if (masked)
        *masked = line.toString();
    qsizetype proseFrom = 0;
    if (state & fenceFlag) {
        if (masked)
            blank(*masked, 0, line.size());
        return closesFence(line, fenceOf(state)) ? prose : state;
    }
    if (state == displayMath) {
        const qsizetype close = nextUnescaped(line, u"$$", 0, 0);
        if (close < 0) {
            // A blank line ends the paragraph, and a formula never crosses one.
            if (std::all_of(line.begin(), line.end(), isBlank))
                return prose;
            if (masked)
                blank(*masked, 0, line.size());
            return displayMath;
        }
        proseFrom = close + 2;
        if (masked)
            blank(*masked, 0, proseFrom);
    } else {
        const qsizetype at = contentStart(line);
        if (const Fence fence = openingFence(line, at); fence.length > 0) {
            if (masked)
                blank(*masked, 0, line.size());
            return fenceState(fence);
        }
        // "$$" opening a line and not closed on it: a formula on the lines below.
        if (line.mid(at).startsWith(u"$$") && nextUnescaped(line, u"$$", at + 2, at) < 0) {
            if (masked)
                blank(*masked, 0, line.size());
            return displayMath;
        }
        if (!masked)
            return prose;
        if (const qsizetype end = definitionEnd(line, at); end > 0) {
            blank(*masked, at, end);
            proseFrom = end;
        }
    }
    if (masked)
        maskInline(line, proseFrom, *masked);
    return prose;
}

} // namespace MarkdownProse
