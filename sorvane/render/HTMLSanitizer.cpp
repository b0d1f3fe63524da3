#include "HTMLSanitizer.h"

#include "AttributeText.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

// One pass over the text: tags are read as positions into the input and
// written straight to the output, so a tag costs no allocation of its own.

namespace {

enum ElementFlag : quint8 {
    Allowed = 1,
    Void = 2,
    // Dropped together with everything up to their end tag (or the end of
    // the input): scripts, raw text the browser would not parse as we do,
    // plugins, frames, foreign content.
    DropWithContent = 4,
    // Dropped with its content only when an end tag follows; alone, only
    // the tag goes.
    DropWithContentWhenClosed = 8,
};

struct Element
{
    std::string_view name;
    quint8 flags;
    // Attributes allowed beyond the global ones, each followed by a space.
    std::string_view attributes;
};

constexpr quint8 A = Allowed;
constexpr quint8 AV = Allowed | Void;
constexpr quint8 D = DropWithContent;

// Sorted by name for the binary search.
constexpr std::array kElements = {
    Element{"a", A, "href name "},          Element{"abbr", A, ""},
    Element{"address", A, ""},              Element{"applet", D, ""},
    Element{"article", A, ""},              Element{"aside", A, ""},
    Element{"b", A, ""},                    Element{"bdi", A, ""},
    Element{"bdo", A, ""},                  Element{"blockquote", A, "cite "},
    Element{"br", AV, ""},                  Element{"caption", A, ""},
    Element{"center", A, ""},               Element{"cite", A, ""},
    Element{"code", A, ""},                 Element{"col", AV, "span width "},
    Element{"colgroup", A, "span width "},  Element{"dd", A, ""},
    Element{"del", A, "cite datetime "},    Element{"details", A, "open "},
    Element{"dfn", A, ""},                  Element{"div", A, ""},
    Element{"dl", A, ""},                   Element{"dt", A, ""},
    Element{"em", A, ""},                   Element{"embed", DropWithContentWhenClosed, ""},
    Element{"figcaption", A, ""},           Element{"figure", A, ""},
    Element{"footer", A, ""},               Element{"frameset", D, ""},
    Element{"h1", A, ""},                   Element{"h2", A, ""},
    Element{"h3", A, ""},                   Element{"h4", A, ""},
    Element{"h5", A, ""},                   Element{"h6", A, ""},
    Element{"head", D, ""},                 Element{"header", A, ""},
    Element{"hr", AV, ""},                  Element{"i", A, ""},
    Element{"iframe", D, ""},               Element{"img", AV, "src alt width height "},
    Element{"input", AV, "type checked disabled "}, Element{"ins", A, "cite datetime "},
    Element{"kbd", A, ""},                  Element{"li", A, "value "},
    Element{"main", A, ""},                 Element{"mark", A, ""},
    Element{"math", D, ""},                 Element{"nav", A, ""},
    Element{"noembed", D, ""},              Element{"noframes", D, ""},
    Element{"noscript", D, ""},             Element{"object", D, ""},
    Element{"ol", A, "start reversed type "}, Element{"p", A, ""},
    Element{"pre", A, ""},                  Element{"q", A, "cite "},
    Element{"rp", A, ""},                   Element{"rt", A, ""},
    Element{"ruby", A, ""},                 Element{"s", A, ""},
    Element{"samp", A, ""},                 Element{"script", D, ""},
    Element{"section", A, ""},              Element{"select", D, ""},
    Element{"small", A, ""},                Element{"span", A, ""},
    Element{"strike", A, ""},               Element{"strong", A, ""},
    Element{"style", D, ""},                Element{"sub", A, ""},
    Element{"summary", A, ""},              Element{"sup", A, ""},
    Element{"svg", D, ""},                  Element{"table", A, "width "},
    Element{"tbody", A, ""},                Element{"td", A, "colspan rowspan "},
    Element{"template", D, ""},             Element{"textarea", D, ""},
    Element{"tfoot", A, ""},                Element{"th", A, "colspan rowspan scope "},
    Element{"thead", A, ""},                Element{"time", A, "datetime "},
    Element{"title", D, ""},                Element{"tr", A, ""},
    Element{"tt", A, ""},                   Element{"u", A, ""},
    Element{"ul", A, "type "},              Element{"var", A, ""},
    Element{"wbr", AV, ""},                 Element{"xmp", D, ""},
};

constexpr std::string_view kGlobalAttributes = "id class title lang dir align valign style ";

// Long enough for every name we know; longer names are unknown.
constexpr qsizetype kNameCapacity = 16;

struct Name
{
    std::array<char, kNameCapacity> text{};
    qsizetype size = 0;
    bool known = false; // ASCII, short enough to compare

    std::string_view view() const { return {text.data(), size_t(size)}; }
};

// The name at [from, to) in lower case, when it can be one we know.
Name lowerName(const QChar *data, qsizetype from, qsizetype to)
{
    Name name;
    name.size = to - from;
    if (name.size <= 0 || name.size >= kNameCapacity)
        return name;
    for (qsizetype i = 0; i < name.size; ++i) {
        const char16_t c = data[from + i].unicode();
        if (c >= 0x80)
            return name;
        name.text[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    name.known = true;
    return name;
}

const Element *findElement(const Name &name)
{
    if (!name.known)
        return nullptr;
    const auto it = std::lower_bound(kElements.begin(), kElements.end(), name.view(),
                                     [](const Element &e, std::string_view n) { return e.name < n; });
    return it != kElements.end() && it->name == name.view() ? &*it : nullptr;
}

// Whether `list` (names each followed by a space) holds `name`.
bool listHolds(std::string_view list, std::string_view name)
{
    for (size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1)) {
        if ((at == 0 || list[at - 1] == ' ') && at + name.size() < list.size() && list[at + name.size()] == ' ')
            return true;
    }
    return false;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isTagSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

struct AttributeSpan
{
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    bool hasValue = false;
};

using Attributes = QVarLengthArray<AttributeSpan, 16>;

// The places where an attribute started in a tag that ran into the end of the input.
// Reading on from such a place ends the same way whatever tag got there, so a later
// tag (one that starts inside the cut-off one) that reaches it is known to be cut off
// at once. Without this, each "<" after an unclosed quote or a missing ">" was read to
// the end of the input again: quadratic in a long run of them.
//
// The same holds for the name of the last cut-off tag: a name runs to the first space,
// "/" or ">", so a tag whose name starts inside it ("<a<a<a…") has a name that ends
// where that one's did, and is cut off too.
class CutOffStarts
{
public:
    bool contains(qsizetype at) const { return !m_starts.empty() && m_starts[size_t(at)]; }
    bool insideName(qsizetype at) const { return at > m_nameStart && at < m_nameEnd; }
    // Returns -1, readTag's answer for a cut-off tag.
    qsizetype add(qsizetype inputSize, qsizetype nameStart, qsizetype nameEnd, const Attributes &attributes,
                  qsizetype current)
    {
        if (m_starts.empty())
            m_starts.resize(size_t(inputSize) + 1);
        for (const AttributeSpan &attribute : attributes)
            m_starts[size_t(attribute.nameStart)] = true;
        m_starts[size_t(current)] = true;
        m_nameStart = nameStart;
        m_nameEnd = nameEnd;
        return -1;
    }

private:
    std::vector<bool> m_starts;
    qsizetype m_nameStart = 0;
    qsizetype m_nameEnd = 0;
};

// Reads a tag name and its attributes from `at` (just past "<" or "</") the
// way the browser's tokenizer does. Returns the index past ">" or -1 when the
// input ends inside the tag.
qsizetype readTag(QStringView html, qsizetype at, qsizetype &nameEnd, Attributes &attributes, CutOffStarts &cutOff)
{
    if (cutOff.insideName(at))
        return -1;
    const QChar *d = html.data();
    const qsizetype n = html.size();
    qsizetype i = at;
    while (i < n && !isTagSpace(d[i]) && d[i] != QLatin1Char('/') && d[i] != QLatin1Char('>'))
        ++i;
    nameEnd = i;
    attributes.clear();
    const auto cutOffAt = [&](qsizetype current) { return cutOff.add(n, at, nameEnd, attributes, current); };
    for (;;) {
        while (i < n && (isTagSpace(d[i]) || d[i] == QLatin1Char('/')))
            ++i;
        if (i >= n)
            return cutOffAt(n);
        if (d[i] == QLatin1Char('>'))
            return i + 1;
        if (cutOff.contains(i))
            return cutOffAt(i);
        AttributeSpan attribute;
        attribute.nameStart = i++;
        while (i < n && !isTagSpace(d[i]) && d[i] != QLatin1Char('/') && d[i] != QLatin1Char('>')
               && d[i] != QLatin1Char('='))
            ++i;
        attribute.nameEnd = i;
        while (i < n && isTagSpace(d[i]))
            ++i;
        if (i < n && d[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && isTagSpace(d[i]))
                ++i;
            if (i >= n)
                return cutOffAt(attribute.nameStart);
            const QChar quote = d[i];
            if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                const qsizetype close = html.indexOf(quote, i + 1);
                if (close < 0)
                    return cutOffAt(attribute.nameStart);
                attribute.valueStart = i + 1;
                attribute.valueEnd = close;
                i = close + 1;
            } else {
                attribute.valueStart = i;
                while (i < n && !isTagSpace(d[i]) && d[i] != QLatin1Char('>'))
                    ++i;
                attribute.valueEnd = i;
            }
            attribute.hasValue = true;
        }
        attributes.append(attribute);
    }
}

bool isScheme(QStringView scheme, const char *name)
{
    return scheme.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool isSchemeChar(QChar c, qsizetype at)
{
    return isAsciiLetter(c)
        || (at > 0 && (isAsciiDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')));
}

// The scheme test on an address the browser reads as written: no character
// references, no spaces or controls to drop. Only schemes that run script or carry
// a page of their own go; any other names something outside the document, and
// whether a click may open it is the preview's link policy to decide.
// The length of the scheme an address read as the browser reads it starts with; 0
// without one (a relative address).
qsizetype schemeLength(QStringView url)
{
    qsizetype i = 0;
    while (i < url.size() && isSchemeChar(url[i], i))
        ++i;
    return i < url.size() && url[i] == QLatin1Char(':') ? i : 0;
}

bool isSafePlainURL(QStringView url, bool forImage)
{
    const qsizetype i = schemeLength(url);
    if (i == 0)
        return true;
    const QStringView scheme = url.left(i);
    if (isScheme(scheme, "data"))
        return forImage && url.mid(i + 1).trimmed().startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
    return !isScheme(scheme, "javascript") && !isScheme(scheme, "vbscript");
}

bool needsDecoding(QStringView url)
{
    for (QChar c : url) {
        if (c.unicode() <= 0x20 || c == QLatin1Char('&'))
            return true;
    }
    return false;
}

// The address as the URL parser gets it: character references decoded, tabs and line
// breaks dropped anywhere, controls and spaces trimmed at the start. NUL is read as the
// browser reads it (U+FFFD), or with dropNul as other readers of a copied page do.
QString readAddress(QStringView value, bool dropNul = false)
{
    if (!needsDecoding(value))
        return value.toString();
    QString url = AttributeText::decode(dropNul ? value.toString().remove(QChar(0)) : value.toString());
    url.remove(QLatin1Char('\t'));
    url.remove(QLatin1Char('\n'));
    url.remove(QLatin1Char('\r'));
    qsizetype start = 0;
    while (start < url.size() && url.at(start).unicode() <= 0x20)
        ++start;
    return url.sliced(start);
}

// Safe as a browser reads it and, where it holds a NUL, as a reader that drops NUL.
bool isSafeURLView(QStringView value, bool forImage)
{
    if (!needsDecoding(value))
        return isSafePlainURL(value, forImage);
    return isSafePlainURL(readAddress(value), forImage)
           && (!value.contains(QChar(0)) || isSafePlainURL(readAddress(value, true), forImage));
}

bool isURLAttribute(std::string_view name)
{
    return name == "href" || name == "src" || name == "cite";
}

void appendEscapedValue(QString &out, QStringView value)
{
    qsizetype last = 0;
    for (qsizetype i = value.indexOf(QLatin1Char('"')); i >= 0; i = value.indexOf(QLatin1Char('"'), i + 1)) {
        out.append(value.mid(last, i - last));
        out.append(QLatin1String("&quot;"));
        last = i + 1;
    }
    out.append(value.mid(last));
}

// Writes the tag with only its allowed attributes; link targets that would run
// script or load a page of their own become "#".
void writeTag(QString &out, QStringView html, const Element &element, const Attributes &attributes)
{
    out.append(QLatin1Char('<'));
    out.append(QLatin1String(element.name.data(), qsizetype(element.name.size())));
    // The browser keeps the first of repeated attributes. Only allowed names
    // are remembered, so the list stays as short as the allow-list.
    std::array<std::string_view, 16> seen;
    qsizetype seenCount = 0;
    for (const AttributeSpan &attribute : attributes) {
        const Name name = lowerName(html.data(), attribute.nameStart, attribute.nameEnd);
        if (!name.known)
            continue;
        const std::string_view lower = name.view();
        std::string_view canonical;
        const size_t global = kGlobalAttributes.find(lower);
        if (listHolds(kGlobalAttributes, lower))
            canonical = kGlobalAttributes.substr(global, lower.size());
        else if (listHolds(element.attributes, lower))
            canonical = element.attributes.substr(element.attributes.find(lower), lower.size());
        else
            continue;
        if (std::find(seen.begin(), seen.begin() + seenCount, canonical) != seen.begin() + seenCount)
            continue;
        if (seenCount < qsizetype(seen.size()))
            seen[seenCount++] = canonical;
        out.append(QLatin1Char(' '));
        out.append(QLatin1String(canonical.data(), qsizetype(canonical.size())));
        if (!attribute.hasValue)
            continue;
        const QStringView value = html.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
        out.append(QLatin1String("=\""));
        if (isURLAttribute(canonical) && !isSafeURLView(value, element.name == "img" && canonical == "src"))
            out.append(QLatin1Char('#'));
        else
            appendEscapedValue(out, value);
        out.append(QLatin1Char('"'));
    }
    out.append(QLatin1Char('>'));
}

bool allowedInput(QStringView html, const Attributes &attributes)
{
    for (const AttributeSpan &attribute : attributes) {
        if (html.mid(attribute.nameStart, attribute.nameEnd - attribute.nameStart)
                .compare(QLatin1String("type"), Qt::CaseInsensitive) == 0)
            return html.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart)
                       .compare(QLatin1String("checkbox"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Where an element's end tag was looked for in vain. One missing after a place is
// missing after every later one, so a run of elements without one (a long line of
// "<embed>") costs one search instead of one each.
struct MissingEndTags
{
    std::string_view name;
    qsizetype from = -1;

    bool knownAfter(std::string_view element, qsizetype at) const { return from >= 0 && element == name && at >= from; }
};

// Index past the end tag of `name` that closes a dropped element, or -1 when
// there is none.
qsizetype endOfElement(QStringView html, qsizetype from, std::string_view name, MissingEndTags &missing)
{
    if (missing.knownAfter(name, from))
        return -1;
    const QLatin1String bare(name.data(), qsizetype(name.size()));
    for (qsizetype at = html.indexOf(QLatin1String("</"), from); at >= 0; at = html.indexOf(QLatin1String("</"), at + 2)) {
        const qsizetype after = at + 2 + bare.size();
        if (after >= html.size())
            break;
        if (html.mid(at + 2, bare.size()).compare(bare, Qt::CaseInsensitive) != 0)
            continue;
        const QChar c = html[after];
        if (isTagSpace(c) || c == QLatin1Char('/') || c == QLatin1Char('>')) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), after);
            return close < 0 ? html.size() : close + 1;
        }
    }
    missing = {name, from};
    return -1;
}

// Where a comment, declaration or processing instruction at `lt` ends.
qsizetype skipMarkupDeclaration(QStringView html, qsizetype lt)
{
    const qsizetype n = html.size();
    if (html.mid(lt).startsWith(QLatin1String("<!--"))) {
        // Comments, including the abrupt "<!-->" and "<!--->", go.
        if (html.mid(lt + 4).startsWith(QLatin1Char('>')))
            return lt + 5;
        if (html.mid(lt + 4).startsWith(QLatin1String("->")))
            return lt + 6;
        // "--!>" counts only before the first "-->": looked for there alone, so a run
        // of comments without one is not read to the end once per comment.
        const qsizetype end = html.indexOf(QLatin1String("-->"), lt + 4);
        const qsizetype bang = html.first(end < 0 ? n : end).indexOf(QLatin1String("--!>"), lt + 4);
        if (bang >= 0)
            return bang + 4;
        return end < 0 ? n : end + 3;
    }
    const qsizetype close = html.indexOf(QLatin1Char('>'), lt);
    return close < 0 ? n : close + 1;
}

} // namespace

bool HTMLSanitizer::isSafeURL(const QString &attributeValue, bool forImage)
{
    return isSafeURLView(attributeValue, forImage);
}

qsizetype HTMLSanitizer::schemeLength(QStringView address)
{
    return ::schemeLength(address);
}

QString HTMLSanitizer::clean(const QString &input, bool *readToEnd)
{
    const QStringView html(input);
    // Set where markup runs into the end of the input: more text after it could have
    // changed what it became.
    bool ranToEnd = false;
    QString out;
    out.reserve(html.size() + html.size() / 16);
    const qsizetype n = html.size();
    Attributes attributes;
    CutOffStarts cutOff;
    MissingEndTags missingEndTags;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        if (lt < 0) {
            out.append(html.mid(i));
            break;
        }
        out.append(html.mid(i, lt - i));
        i = lt;
        const QChar next = lt + 1 < n ? html[lt + 1] : QChar();

        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            i = skipMarkupDeclaration(html, lt);
            ranToEnd = ranToEnd || i == n;
            continue;
        }
        if (next == QLatin1Char('/')) {
            const QChar first = lt + 2 < n ? html[lt + 2] : QChar();
            if (isAsciiLetter(first)) {
                qsizetype nameEnd = 0;
                const qsizetype end = readTag(html, lt + 2, nameEnd, attributes, cutOff);
                if (end < 0) {
                    out.append(QLatin1String("&lt;"));
                    i = lt + 1;
                    ranToEnd = true;
                    continue;
                }
                const Element *element = findElement(lowerName(html.data(), lt + 2, nameEnd));
                // A browser reads "</br>" as a line break, attributes and all ignored.
                if (element && element->name == "br") {
                    out.append(QLatin1String("<br>"));
                } else if (element && (element->flags & Allowed) && !(element->flags & Void)) {
                    out.append(QLatin1String("</"));
                    out.append(QLatin1String(element->name.data(), qsizetype(element->name.size())));
                    out.append(QLatin1Char('>'));
                }
                i = end;
                continue;
            }
            if (first == QLatin1Char('>')) { i = lt + 3; continue; }
            if (first.isNull()) { out.append(QLatin1String("&lt;/")); i = n; ranToEnd = true; continue; }
            const qsizetype close = html.indexOf(QLatin1Char('>'), lt);
            i = close < 0 ? n : close + 1;
            ranToEnd = ranToEnd || close < 0;
            continue;
        }
        if (!isAsciiLetter(next)) {
            out.append(QLatin1String("&lt;"));
            i = lt + 1;
            ranToEnd = ranToEnd || i == n;
            continue;
        }

        qsizetype nameEnd = 0;
        const qsizetype end = readTag(html, lt + 1, nameEnd, attributes, cutOff);
        if (end < 0) {
            // The browser would drop a tag cut off by the end of input; as
            // text it shows what was written.
            out.append(QLatin1String("&lt;"));
            i = lt + 1;
            ranToEnd = true;
            continue;
        }
        i = end;
        const Name name = lowerName(html.data(), lt + 1, nameEnd);
        if (name.known && name.view() == "plaintext") {
            i = n;
            ranToEnd = true;
            continue;
        }
        const Element *element = findElement(name);
        if (!element)
            continue;
        if (element->flags & (DropWithContent | DropWithContentWhenClosed)) {
            const qsizetype after = endOfElement(html, end, element->name, missingEndTags);
            if (after >= 0)
                i = after;
            else if (element->flags & DropWithContent)
                i = n;
            ranToEnd = ranToEnd || after < 0 || after == n;
            continue;
        }
        if (!(element->flags & Allowed))
            continue;
        if (element->name == "input" && !allowedInput(html, attributes))
            continue;
        writeTag(out, html, *element, attributes);
    }
    if (readToEnd)
        *readToEnd = ranToEnd;
    return out;
}
