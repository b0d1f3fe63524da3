#include "PageAddresses.h"

#include "AttributeText.h"
#include "HTMLSanitizer.h"

#include <QList>

namespace {

// Percent-encodes every byte of the UTF-8 text but the unreserved characters and those
// in `keep`.
QString percentEncoded(const QString &text, QLatin1String keep)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char byte : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        const bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                                || b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved || (b < 0x80 && keep.contains(QLatin1Char(char(b))))) {
            out.append(QLatin1Char(char(b)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 15]));
        }
    }
    return out;
}

// What goes before text put in at `index` of what is read: ";" where the character
// before it came from a reference written without one ("&#x20", "&amp"), which the new
// text would otherwise run on ("&#x20file:" reads as U+020F).
QLatin1String closingBefore(QStringView written, const AttributeText &text, qsizetype index)
{
    if (index <= 0)
        return QLatin1String();
    const qsizetype at = text.writtenAt(index);
    const bool reference = written[text.writtenAt(index - 1)] == QLatin1Char('&') && at - text.writtenAt(index - 1) > 1;
    return reference && written[at - 1] != QLatin1Char(';') ? QLatin1String(";") : QLatin1String();
}

bool isTagSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

void appendAttributeEscaped(QString &out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out.append(QLatin1String("&amp;")); break;
        case '"': out.append(QLatin1String("&quot;")); break;
        case '<': out.append(QLatin1String("&lt;")); break;
        case '>': out.append(QLatin1String("&gt;")); break;
        default: out.append(c);
        }
    }
}

// A CSS string holding `text` exactly: quotes, backslashes and controls escaped.
QString cssString(QStringView text)
{
    QString out(QLatin1Char('"'));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (u < 0x20 || u == 0x7F) {
            out.append(QStringLiteral("\\%1 ").arg(int(u), 0, 16));
        } else {
            out.append(c);
        }
    }
    out.append(QLatin1Char('"'));
    return out;
}

// A style attribute's text read as the browser's CSS tokenizer reads it, far enough to
// find every address in it: the url(…) tokens, and the strings that are the argument of
// url( or of image-set( and -webkit-image-set(.
class StyleReader
{
public:
    explicit StyleReader(QStringView text) : m_s(text), m_n(text.size()) {}

    struct Address {
        qsizetype from;   // the token, in the text given
        qsizetype to;
        QString value;    // the address, escapes read
        bool isString;    // a string (else a whole url(…) token)
    };

    QList<Address> addresses()
    {
        QList<Address> found;
        QStringList open;   // the functions (by name) and brackets the reader is in
        while (m_i < m_n) {
            const Token token = next();
            if (token.kind == Kind::Blank)
                continue;
            // url( takes one string, as its first argument; anything after is no address.
            const bool urlArgument = !open.isEmpty() && open.constLast() == QLatin1String("url");
            if (urlArgument)
                open.last() = QStringLiteral("url, past its argument");
            switch (token.kind) {
            case Kind::Url:
                found.append({token.from, m_i, token.value, false});
                break;
            case Kind::String:
                if (urlArgument
                    || (!open.isEmpty()
                        && (open.constLast() == QLatin1String("image-set")
                            || open.constLast() == QLatin1String("-webkit-image-set"))))
                    found.append({token.from, m_i, token.value, true});
                break;
            case Kind::Function:
                open.append(token.value.toLower());
                break;
            case Kind::Open:
                open.append(token.value);
                break;
            case Kind::Close:
                // ")" ends a function or a "("; "]" and "}" only their own bracket.
                if (!open.isEmpty()) {
                    const QString &top = open.constLast();
                    const bool bracket = top == QLatin1String("[") || top == QLatin1String("{");
                    if (token.value == QLatin1String("(") ? !bracket : top == token.value)
                        open.removeLast();
                }
                break;
            case Kind::Other:
            case Kind::Blank:
                break;
            }
        }
        return found;
    }

private:
    enum class Kind { Url, String, Function, Open, Close, Blank, Other };
    struct Token {
        Kind kind;
        qsizetype from;
        QString value;   // a url's or a string's value; a function's name; the opening bracket
    };

    // The code unit at k as CSS's input stream has it: -1 past the end, NUL as U+FFFD,
    // CR and FF as LF.
    int at(qsizetype k) const
    {
        if (k >= m_n)
            return -1;
        const char16_t c = m_s[k].unicode();
        if (c == 0)
            return 0xFFFD;
        if (c == '\r' || c == '\f')
            return '\n';
        return c;
    }
    QChar unitAt(qsizetype k) const { return QChar(char16_t(at(k))); }
    // The length of the blank at k (CR LF is one line break), 0 for none.
    qsizetype blankLength(qsizetype k) const
    {
        const int c = at(k);
        if (c == '\r' || c == '\n')
            return m_s[k] == QLatin1Char('\r') && k + 1 < m_n && m_s[k + 1] == QLatin1Char('\n') ? 2 : 1;
        return c == '\t' || c == ' ' ? 1 : 0;
    }
    static bool isDigit(int c) { return c >= '0' && c <= '9'; }
    static int hexValue(int c)
    {
        if (isDigit(c))
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    static bool isIdentStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
    static bool isIdent(int c) { return isIdentStart(c) || isDigit(c) || c == '-'; }
    static bool isNonPrintable(int c) { return (c >= 0 && c <= 8) || c == 0xB || (c >= 0xE && c <= 0x1F) || c == 0x7F; }

    bool validEscape(qsizetype k) const { return at(k) == '\\' && at(k + 1) != '\n'; }
    bool startsIdent(qsizetype k) const
    {
        const int c = at(k);
        if (c == '-')
            return isIdentStart(at(k + 1)) || at(k + 1) == '-' || validEscape(k + 1);
        return c == '\\' ? validEscape(k) : isIdentStart(c);
    }
    bool startsNumber(qsizetype k) const
    {
        if (at(k) == '+' || at(k) == '-')
            ++k;
        return isDigit(at(k)) || (at(k) == '.' && isDigit(at(k + 1)));
    }

    void skipBlanks()
    {
        while (const qsizetype length = blankLength(m_i))
            m_i += length;
    }

    // Past "\": the escaped code point.
    void consumeEscaped(QString &value)
    {
        if (m_i >= m_n) {
            value.append(QChar(0xFFFD));
            return;
        }
        if (hexValue(at(m_i)) < 0) {
            value.append(unitAt(m_i));
            if (m_s[m_i].isHighSurrogate() && m_i + 1 < m_n && m_s[m_i + 1].isLowSurrogate())
                value.append(m_s[++m_i]);
            ++m_i;
            return;
        }
        char32_t code = 0;
        for (int digits = 0; digits < 6 && hexValue(at(m_i)) >= 0; ++digits, ++m_i)
            code = code * 16 + char32_t(hexValue(at(m_i)));
        m_i += blankLength(m_i);
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        value.append(QString::fromUcs4(&code, 1));
    }

    QString consumeIdentSequence()
    {
        QString name;
        for (;;) {
            if (m_i < m_n && isIdent(at(m_i))) {
                name.append(unitAt(m_i++));
            } else if (validEscape(m_i)) {
                ++m_i;
                consumeEscaped(name);
            } else {
                return name;
            }
        }
    }

    QString consumeString(int quote)
    {
        QString value;
        ++m_i;
        while (m_i < m_n) {
            const int c = at(m_i);
            if (c == quote) {
                ++m_i;
                break;
            }
            if (c == '\n') {
                m_badString = true;   // the line break is the next token
                break;
            }
            if (c != '\\') {
                value.append(unitAt(m_i++));
            } else if (m_i + 1 >= m_n) {
                ++m_i;
            } else if (at(m_i + 1) == '\n') {
                m_i += 1 + blankLength(m_i + 1);
            } else {
                ++m_i;
                consumeEscaped(value);
            }
        }
        return value;
    }

    void consumeBadUrlRemnants()
    {
        while (m_i < m_n) {
            if (at(m_i) == ')') {
                ++m_i;
                return;
            }
            if (validEscape(m_i)) {
                ++m_i;
                QString ignored;
                consumeEscaped(ignored);
            } else {
                ++m_i;
            }
        }
    }

    // Past "url(" and the blanks before a quote would be: a url token, or a bad one.
    Token consumeUrl(qsizetype from)
    {
        QString value;
        skipBlanks();
        while (m_i < m_n) {
            const int c = at(m_i);
            if (c == ')') {
                ++m_i;
                break;
            }
            if (blankLength(m_i)) {
                skipBlanks();
                if (m_i < m_n && at(m_i) != ')') {
                    consumeBadUrlRemnants();
                    return {Kind::Other, from, {}};
                }
                continue;
            }
            if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c) || (c == '\\' && !validEscape(m_i))) {
                consumeBadUrlRemnants();
                return {Kind::Other, from, {}};
            }
            if (c == '\\') {
                ++m_i;
                consumeEscaped(value);
            } else {
                value.append(unitAt(m_i++));
            }
        }
        return {Kind::Url, from, value};
    }

    Token consumeIdentLike(qsizetype from)
    {
        const QString name = consumeIdentSequence();
        if (at(m_i) != '(')
            return {Kind::Other, from, {}};
        ++m_i;
        if (name.compare(QLatin1String("url"), Qt::CaseInsensitive) != 0)
            return {Kind::Function, from, name};
        // One blank is left before a quote: "url( 'x')" is a function with a string.
        while (blankLength(m_i) && blankLength(m_i + blankLength(m_i)))
            m_i += blankLength(m_i);
        const int c = at(m_i + blankLength(m_i));
        if (c == '"' || c == '\'')
            return {Kind::Function, from, name};
        return consumeUrl(from);
    }

    void consumeNumeric()
    {
        if (at(m_i) == '+' || at(m_i) == '-')
            ++m_i;
        while (isDigit(at(m_i)))
            ++m_i;
        if (at(m_i) == '.' && isDigit(at(m_i + 1))) {
            m_i += 2;
            while (isDigit(at(m_i)))
                ++m_i;
        }
        const int sign = at(m_i + 1);
        if ((at(m_i) == 'e' || at(m_i) == 'E')
            && (isDigit(sign) || ((sign == '+' || sign == '-') && isDigit(at(m_i + 2))))) {
            m_i += 2;
            while (isDigit(at(m_i)))
                ++m_i;
        }
        if (startsIdent(m_i))
            consumeIdentSequence();
        else if (at(m_i) == '%')
            ++m_i;
    }

    // "U+" then hex digits or "?": a range of code points, as this engine still reads one.
    void consumeUnicodeRange()
    {
        m_i += 2;
        int length = 0;
        while (length < 6 && hexValue(at(m_i)) >= 0) {
            ++m_i;
            ++length;
        }
        bool wildcard = false;
        while (length < 6 && at(m_i) == '?') {
            ++m_i;
            ++length;
            wildcard = true;
        }
        if (wildcard || at(m_i) != '-' || hexValue(at(m_i + 1)) < 0)
            return;
        ++m_i;
        for (length = 0; length < 6 && hexValue(at(m_i)) >= 0; ++length)
            ++m_i;
    }

    Token next()
    {
        // Comments go first, as the tokenizer consumes them.
        while (at(m_i) == '/' && at(m_i + 1) == '*') {
            const qsizetype end = m_s.indexOf(QLatin1String("*/"), m_i + 2);
            m_i = end < 0 ? m_n : end + 2;
        }
        const qsizetype from = m_i;
        const int c = at(m_i);
        const Token other{Kind::Other, from, {}};
        if (c < 0)
            return other;
        if (blankLength(m_i)) {
            skipBlanks();
            return {Kind::Blank, from, {}};
        }
        if (c == '"' || c == '\'') {
            // A string cut by a line break is no string: whatever holds it is dropped.
            m_badString = false;
            QString value = consumeString(c);
            return {m_badString ? Kind::Other : Kind::String, from, value};
        }
        if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
            ++m_i;
            const bool opens = c == '(' || c == '[' || c == '{';
            const char16_t opener = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : char16_t(c);
            return {opens ? Kind::Open : Kind::Close, from, QString(QChar(opener))};
        }
        if (isDigit(c) || ((c == '+' || c == '-' || c == '.') && startsNumber(m_i))) {
            consumeNumeric();
            return other;
        }
        if (c == '-' && at(m_i + 1) == '-' && at(m_i + 2) == '>') {
            m_i += 3;
            return other;
        }
        if (c == '<' && at(m_i + 1) == '!' && at(m_i + 2) == '-' && at(m_i + 3) == '-') {
            m_i += 4;
            return other;
        }
        if (c == '#') {
            ++m_i;
            if (isIdent(at(m_i)) || validEscape(m_i))
                consumeIdentSequence();
            return other;
        }
        if (c == '@') {
            ++m_i;
            if (startsIdent(m_i))
                consumeIdentSequence();
            return other;
        }
        if ((c == 'u' || c == 'U') && at(m_i + 1) == '+' && (hexValue(at(m_i + 2)) >= 0 || at(m_i + 2) == '?')) {
            consumeUnicodeRange();
            return other;
        }
        if (startsIdent(m_i))
            return consumeIdentLike(from);
        // Any other single character; nothing here reads it.
        m_i += m_s[m_i].isHighSurrogate() && m_i + 1 < m_n && m_s[m_i + 1].isLowSurrogate() ? 2 : 1;
        return other;
    }

    QStringView m_s;
    qsizetype m_n;
    qsizetype m_i = 0;
    bool m_badString = false;
};

} // namespace

PageAddresses::PageAddresses(const QUrl &base)
{
    const QUrl folder = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveFilename);
    const QString scheme = folder.scheme().toLower();
    m_special = QStringList{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
                            QStringLiteral("ftp"), QStringLiteral("ws"), QStringLiteral("wss")}
                    .contains(scheme);
    m_fileBase = scheme == QLatin1String("file");
    // The scheme is letters, digits, "+", "-" and "."; the rest is percent-encoded down
    // to the unreserved characters ("[" and "]" of a literal address and the port's ":"
    // kept), so the address can end nothing in an attribute or a style.
    m_scheme = percentEncoded(scheme, QLatin1String("+")) + QLatin1Char(':');
    m_root = m_scheme + QStringLiteral("//")
             + percentEncoded(QUrl::fromPercentEncoding(folder.authority(QUrl::FullyEncoded).toUtf8()),
                              QLatin1String(":[]@"));
    QString path = folder.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    m_folder = m_root + percentEncoded(path, QLatin1String("/"));
}

std::optional<PageAddresses::Edit> PageAddresses::editFor(QStringView address) const
{
    // What the URL parser reads: blanks and controls trimmed at both ends, tabs and line
    // breaks dropped everywhere; `at` says where each of its characters is in `address`.
    qsizetype first = 0;
    qsizetype last = address.size();
    while (first < last && address[first].unicode() <= 0x20)
        ++first;
    while (last > first && address[last - 1].unicode() <= 0x20)
        --last;
    QString read;
    QList<qsizetype> at;
    for (qsizetype i = first; i < last; ++i) {
        const QChar c = address[i];
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        read.append(c);
        at.append(i);
    }
    const auto before = [&](const QString &prefix) { return Edit{first, first, prefix}; };
    // An empty address is the base itself, in a style too.
    if (read.isEmpty())
        return before(m_folder);
    if (read.front() == QLatin1Char('#'))
        return std::nullopt;
    if (const qsizetype scheme = HTMLSanitizer::schemeLength(read)) {
        // "file:" without "//" is relative to a file base: "file:x" and "file:../x" as
        // "x" and "../x", "file:" and "file:?q" the folder itself.
        const QStringView rest = QStringView(read).sliced(scheme + 1);
        const bool relative = m_fileBase && QStringView(read).first(scheme).compare(u"file", Qt::CaseInsensitive) == 0
                              && (rest.isEmpty() || (rest.front() != QLatin1Char('/') && rest.front() != QLatin1Char('\\')));
        if (!relative)
            return std::nullopt;
        return Edit{first, at.at(scheme) + 1, m_folder};
    }
    const auto slash = [&](qsizetype i) {
        return i < read.size() && (read[i] == QLatin1Char('/') || (m_special && read[i] == QLatin1Char('\\')));
    };
    if (slash(0))
        return before(slash(1) ? m_scheme : m_root);
    return before(m_folder);
}

QString PageAddresses::address(QStringView written) const
{
    const AttributeText text(written);
    const std::optional<Edit> edit = editFor(text.text());
    if (!edit)
        return written.toString();
    // The edit's ends fall between what was written: the rest stays as written. What
    // goes in is percent-encoded and needs no escaping in an attribute.
    QString out = written.first(text.writtenAt(edit->from)).toString();
    out.append(closingBefore(written, text, edit->from));
    out.append(edit->insert);
    out.append(written.sliced(text.writtenAt(edit->to)));
    return out;
}

QString PageAddresses::style(QStringView written) const
{
    const AttributeText text(written);
    QString out;
    qsizetype copied = 0;   // in the written text
    for (const StyleReader::Address &found : StyleReader(text.text()).addresses()) {
        const std::optional<Edit> edit = editFor(found.value);
        if (!edit || !text.beginsWritten(found.from) || !text.beginsWritten(found.to))
            continue;
        QString value = found.value;
        value.replace(edit->from, edit->to - edit->from, edit->insert);
        const QString css = found.isString ? cssString(value) : QStringLiteral("url(") + cssString(value) + QLatin1Char(')');
        const qsizetype from = text.writtenAt(found.from);
        out.append(written.sliced(copied, from - copied));
        out.append(closingBefore(written, text, found.from));
        appendAttributeEscaped(out, css);
        copied = text.writtenAt(found.to);
    }
    if (copied == 0)
        return written.toString();
    out.append(written.sliced(copied));
    return out;
}

QString PageAddresses::rewrite(QStringView html) const
{
    // The body is the sanitiser's output: text holds no "<", and every tag is one it
    // wrote, each attribute's value in double quotes.
    QString out;
    out.reserve(html.size() + html.size() / 16);
    const qsizetype n = html.size();
    qsizetype i = 0;
    for (qsizetype lt = html.indexOf(QLatin1Char('<')); lt >= 0; lt = html.indexOf(QLatin1Char('<'), i)) {
        out.append(html.sliced(i, lt - i));
        i = lt + 1;
        while (i < n && !isTagSpace(html[i]) && html[i] != QLatin1Char('>'))
            ++i;
        out.append(html.sliced(lt, i - lt));
        while (i < n && html[i] != QLatin1Char('>')) {
            const qsizetype nameStart = i;
            while (i < n && html[i] != QLatin1Char('=') && html[i] != QLatin1Char('>') && !isTagSpace(html[i]))
                ++i;
            const QStringView name = html.sliced(nameStart, i - nameStart);
            const auto is = [&](const char *attribute) {
                return name.compare(QLatin1String(attribute), Qt::CaseInsensitive) == 0;
            };
            const bool isAddress = is("href") || is("src") || is("cite");
            while (i < n && isTagSpace(html[i]))
                ++i;
            if (i >= n || html[i] != QLatin1Char('=')) {
                // A name alone has the empty value, which leads to the folder itself.
                if (isAddress && !name.isEmpty()) {
                    out.append(name);
                    out.append(QLatin1String("=\"") + address(QStringView()) + QLatin1Char('"'));
                    out.append(html.sliced(nameStart + name.size(), i - nameStart - name.size()));
                } else {
                    out.append(html.sliced(nameStart, i - nameStart));
                }
                continue;
            }
            ++i;
            while (i < n && isTagSpace(html[i]))
                ++i;
            qsizetype valueStart = i;
            qsizetype valueEnd = i;
            if (i < n && (html[i] == QLatin1Char('"') || html[i] == QLatin1Char('\''))) {
                valueStart = i + 1;
                valueEnd = html.indexOf(html[i], valueStart);
                if (valueEnd < 0)
                    valueEnd = n;
                i = qMin(valueEnd + 1, n);
            } else {
                while (i < n && !isTagSpace(html[i]) && html[i] != QLatin1Char('>'))
                    ++i;
                valueEnd = i;
            }
            out.append(html.sliced(nameStart, valueStart - nameStart));
            const QStringView value = html.sliced(valueStart, valueEnd - valueStart);
            if (isAddress)
                out.append(address(value));
            else if (is("style"))
                out.append(style(value));
            else
                out.append(value);
            out.append(html.sliced(valueEnd, i - valueEnd));
        }
    }
    out.append(html.sliced(i));
    return out;
}
