#include "HTTPRequestParser.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// A chunk-size line with its extensions; longer ones are refused, not waited for.
constexpr qsizetype maxChunkLineBytes = 1024;

using Parsed = HTTPRequestParser::Parsed;

// ASCII letters and digits only: isalnum() follows the locale, and takes bytes past
// ASCII as letters in a single-byte one.
bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isTokenChar(char c)
{
    return isAsciiAlnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible characters, space, tab and bytes of 0x80 and up; no other control character.
bool isFieldValue(QByteArrayView value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte == 0x7f))
            return false;
    }
    return true;
}

QByteArray trimmedOWS(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// Every line ends in CRLF: a CR alone or an LF alone is framing no two readers agree on.
// Looks at [from, to); a CR at the very end may still get its LF.
bool hasBareLineBreak(const QByteArray &buffer, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (buffer[i] == '\n' && (i == 0 || buffer[i - 1] != '\r'))
            return true;
        if (buffer[i] == '\r' && i + 1 < buffer.size() && buffer[i + 1] != '\n')
            return true;
    }
    return false;
}

// name ":" OWS value OWS, the name a token right up to the colon.
bool parseFieldLine(QByteArrayView line, HTTPHeaders &headers)
{
    // A line starting with white space continues the one above (obs-fold) or sits
    // between the request line and the fields: either way, refused.
    if (line.isEmpty() || line.front() == ' ' || line.front() == '\t')
        return false;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    const QByteArrayView value = line.sliced(colon + 1);
    if (!isFieldValue(value))
        return false;
    headers.append({line.first(colon).toByteArray(), trimmedOWS(value)});
    return true;
}

bool isHostValue(QByteArrayView value)
{
    for (const char c : value) {
        if (!(isAsciiAlnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=%:[]", c))))
            return false;
    }
    return true;
}

// The elements of a comma-separated field list, empty ones dropped.
QList<QByteArray> listElements(const QList<QByteArray> &values)
{
    QList<QByteArray> elements;
    for (const QByteArray &value : values) {
        for (const QByteArray &element : value.split(',')) {
            const QByteArray trimmed = trimmedOWS(element);
            if (!trimmed.isEmpty())
                elements.append(trimmed);
        }
    }
    return elements;
}

QList<QByteArray> valuesOf(const HTTPHeaders &headers, const QByteArray &name)
{
    QList<QByteArray> values;
    for (const auto &[field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

bool isTargetFor(const QByteArray &method, const QByteArray &target)
{
    if (target.startsWith('/'))
        return true;
    if (target == "*")
        return method == "OPTIONS";
    if (method == "CONNECT")
        return !target.contains('/');
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

// The chunked body from `from`, decoded into `body`; the trailer fields are read and
// dropped. Sets `end` past the last CRLF when the body is whole.
Parsed::Kind decodeChunked(const QByteArray &buffer, qsizetype from, const HTTPRequestParser::Limits &limits,
                           QByteArray &body, qsizetype &end, int &status)
{
    qsizetype at = from;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", at);
        if (lineEnd < 0) {
            // A CR at the end may still get its LF: it is not part of the line.
            if (hasBareLineBreak(buffer, at, buffer.size()) || buffer.size() - at - 1 > maxChunkLineBytes) {
                status = 400;
                return Parsed::Kind::failed;
            }
            return Parsed::Kind::incomplete;
        }
        const QByteArrayView line(buffer.constData() + at, lineEnd - at);
        if (line.size() > maxChunkLineBytes || hasBareLineBreak(buffer, at, lineEnd)) {
            status = 400;
            return Parsed::Kind::failed;
        }
        qsizetype digits = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        // chunk-size [ BWS ";" extensions ]: the extensions are skipped, but must be text.
        const QByteArrayView rest = line.sliced(digits);
        const QByteArray restTrimmed = trimmedOWS(rest);
        if (digits == 0 || digits > 8 || !isFieldValue(rest) || (!restTrimmed.isEmpty() && restTrimmed.front() != ';')) {
            status = 400;
            return Parsed::Kind::failed;
        }
        bool ok = false;
        const qint64 size = line.first(digits).toByteArray().toLongLong(&ok, 16);
        if (!ok) {
            status = 400;
            return Parsed::Kind::failed;
        }
        if (body.size() + size > limits.maxBodyBytes) {
            status = 413;
            return Parsed::Kind::failed;
        }
        at = lineEnd + 2;
        if (size == 0)
            break;
        if (buffer.size() - at < size + 2)
            return Parsed::Kind::incomplete;
        if (buffer.sliced(at + size, 2) != "\r\n") {
            status = 400;
            return Parsed::Kind::failed;
        }
        body += buffer.sliced(at, size);
        at += size + 2;
    }
    // The trailer section, up to an empty line.
    const qsizetype trailerStart = at;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", at);
        if (lineEnd < 0 || lineEnd - trailerStart > limits.maxHeadBytes) {
            if (hasBareLineBreak(buffer, at, buffer.size())) {
                status = 400;
                return Parsed::Kind::failed;
            }
            if (buffer.size() - trailerStart - 1 > limits.maxHeadBytes) {
                status = 413;
                return Parsed::Kind::failed;
            }
            return Parsed::Kind::incomplete;
        }
        if (hasBareLineBreak(buffer, at, lineEnd)) {
            status = 400;
            return Parsed::Kind::failed;
        }
        if (lineEnd == at) {
            end = lineEnd + 2;
            return Parsed::Kind::complete;
        }
        HTTPHeaders trailers;
        if (!parseFieldLine(QByteArrayView(buffer.constData() + at, lineEnd - at), trailers)) {
            status = 400;
            return Parsed::Kind::failed;
        }
        at = lineEnd + 2;
    }
}

} // namespace

HTTPRequestParser::Parsed HTTPRequestParser::Parsed::failure(int status)
{
    Parsed parsed;
    parsed.kind = Kind::failed;
    parsed.status = status;
    return parsed;
}

HTTPRequestParser::Parsed HTTPRequestParser::parse(const QByteArray &buffer, const Limits &limits)
{
    // Empty lines before a request line are ignored.
    qsizetype start = 0;
    while (buffer.size() - start >= 2 && buffer[start] == '\r' && buffer[start + 1] == '\n')
        start += 2;
    if (start > limits.maxHeadBytes)
        return Parsed::failure(413);

    const qsizetype headEnd = buffer.indexOf("\r\n\r\n", start);
    const qsizetype scanned = headEnd < 0 ? buffer.size() : headEnd + 2;
    if (hasBareLineBreak(buffer, start, scanned))
        return Parsed::failure(400);
    // Without its end yet, the head is at least what comes before a "\r\n\r" that the
    // next bytes may complete: however the bytes are split, the same head is refused.
    if ((headEnd < 0 ? buffer.size() - 3 : headEnd) - start > limits.maxHeadBytes)
        return Parsed::failure(413);
    if (headEnd < 0)
        return {};

    const QList<QByteArray> lines = buffer.sliced(start, headEnd - start).split('\r');
    // Split at CR; every line but the first starts with the LF of its CRLF.
    Parsed parsed;
    HTTPRequestMessage &message = parsed.message;
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty())
        return Parsed::failure(400);
    for (const char c : requestLine[1]) {
        if (c <= 0x20 || c >= 0x7f)
            return Parsed::failure(400);
    }
    const QByteArray &version = requestLine[2];
    if (version.size() != 8 || !version.startsWith("HTTP/") || !std::isdigit(static_cast<unsigned char>(version[5]))
        || version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7])))
        return Parsed::failure(400);
    // Another major version frames its messages in ways this parser does not know.
    if (version[5] != '1')
        return Parsed::failure(505);
    message.method = requestLine[0];
    message.target = requestLine[1];
    message.version = version;
    if (!isTargetFor(message.method, message.target))
        return Parsed::failure(400);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!parseFieldLine(QByteArrayView(lines[i]).sliced(1), message.headers))
            return Parsed::failure(400);
    }

    const bool http11 = message.version == "HTTP/1.1";
    const QList<QByteArray> hosts = valuesOf(message.headers, "Host");
    if (hosts.size() > 1 || (http11 && hosts.isEmpty()) || (!hosts.isEmpty() && !isHostValue(hosts.first())))
        return Parsed::failure(400);

    const QList<QByteArray> transferEncodings = valuesOf(message.headers, "Transfer-Encoding");
    const QList<QByteArray> contentLengths = valuesOf(message.headers, "Content-Length");
    const qsizetype bodyStart = headEnd + 4;
    if (!transferEncodings.isEmpty()) {
        // Both framings at once, or a transfer coding in HTTP/1.0, is how requests are
        // smuggled: which one a reader believes decides where the next request starts.
        if (!http11 || !contentLengths.isEmpty())
            return Parsed::failure(400);
        const QList<QByteArray> codings = listElements(transferEncodings);
        qsizetype chunked = 0;
        bool unknown = false;
        for (const QByteArray &coding : codings) {
            if (coding.compare("chunked", Qt::CaseInsensitive) == 0)
                ++chunked;
            else
                unknown = true;
        }
        // Without chunked last the length cannot be known; chunked twice is not allowed.
        if (codings.isEmpty() || codings.last().compare("chunked", Qt::CaseInsensitive) != 0 || chunked > 1)
            return Parsed::failure(400);
        if (unknown)
            return Parsed::failure(501);
        qsizetype end = 0;
        int status = 0;
        const Parsed::Kind kind = decodeChunked(buffer, bodyStart, limits, message.body, end, status);
        if (kind == Parsed::Kind::failed)
            return Parsed::failure(status);
        if (kind == Parsed::Kind::incomplete)
            return {};
        parsed.consumed = end;
    } else {
        qint64 length = -1;
        for (const QByteArray &element : listElements(contentLengths)) {
            bool digitsOnly = element.size() <= 18;
            for (const char c : element)
                digitsOnly = digitsOnly && c >= '0' && c <= '9';
            if (!digitsOnly)
                return Parsed::failure(400);
            const qint64 value = element.toLongLong();
            if (length >= 0 && value != length)
                return Parsed::failure(400);
            length = value;
        }
        // "Content-Length:" with nothing in it says nothing that can be trusted.
        if (!contentLengths.isEmpty() && length < 0)
            return Parsed::failure(400);
        length = std::max<qint64>(length, 0);
        if (length > limits.maxBodyBytes)
            return Parsed::failure(413);
        if (buffer.size() - bodyStart < length)
            return {};
        message.body = buffer.sliced(bodyStart, length);
        parsed.consumed = bodyStart + length;
    }

    bool close = !http11;
    for (const QByteArray &option : listElements(valuesOf(message.headers, "Connection"))) {
        if (option.compare("close", Qt::CaseInsensitive) == 0)
            close = true;
        else if (!http11 && option.compare("keep-alive", Qt::CaseInsensitive) == 0)
            close = false;
    }
    parsed.closeAfter = close;
    parsed.kind = Parsed::Kind::complete;
    return parsed;
}

