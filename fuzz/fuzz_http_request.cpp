// Bytes pipelined on one loopback connection, read the way the connection reads them.
// However the bytes arrive (in one piece or split anywhere), the same requests come
// out, each taking no more bytes than it had and no body past the limit; a request
// written back as it was read parses to the same fields.
#include "FuzzCheck.h"

#include "HTTPRequestParser.h"

#include <cstdint>

namespace {

// Small limits, so the fuzzer reaches them.
constexpr HTTPRequestParser::Limits limits{512, 128};

struct Request {
    HTTPRequestMessage message;
    bool closeAfter = false;

    bool operator==(const Request &other) const
    {
        return message.method == other.message.method && message.target == other.message.target
            && message.version == other.message.version && message.headers == other.message.headers
            && message.body == other.message.body && closeAfter == other.closeAfter;
    }
};

// What a connection takes from its input: the requests, then a refusal or nothing.
struct Reader {
    QByteArray buffer;
    QList<Request> requests;
    bool refused = false;
    bool closed = false;

    void feed(QByteArrayView bytes)
    {
        if (closed)
            return;
        buffer += bytes;
        while (!closed && !buffer.isEmpty()) {
            const HTTPRequestParser::Parsed parsed = HTTPRequestParser::parse(buffer, limits);
            if (parsed.kind == HTTPRequestParser::Parsed::Kind::incomplete)
                return;
            if (parsed.kind == HTTPRequestParser::Parsed::Kind::failed) {
                FUZZ_CHECK(parsed.status == 400 || parsed.status == 413 || parsed.status == 501
                           || parsed.status == 505);
                refused = true;
                closed = true;
                return;
            }
            FUZZ_CHECK(parsed.consumed > 0 && parsed.consumed <= buffer.size());
            FUZZ_CHECK(parsed.message.body.size() <= limits.maxBodyBytes);
            requests.append({parsed.message, parsed.closeAfter});
            buffer.remove(0, parsed.consumed);
            closed = parsed.closeAfter;
        }
    }
};

bool isChunked(const HTTPRequestMessage &message)
{
    for (const auto &[field, value] : message.headers) {
        if (field.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The request as it was read, in the fewest bytes: the body in one chunk when it came
// chunked (its trailer gone), as it was otherwise.
QByteArray serialized(const HTTPRequestMessage &message)
{
    QByteArray wire = message.method + ' ' + message.target + ' ' + message.version + "\r\n";
    for (const auto &[field, value] : message.headers)
        wire += field + ':' + value + "\r\n";
    wire += "\r\n";
    if (!isChunked(message))
        return wire + message.body;
    if (!message.body.isEmpty())
        wire += QByteArray::number(message.body.size(), 16) + "\r\n" + message.body + "\r\n";
    return wire + "0\r\n\r\n";
}

// Cut points that follow from the bytes themselves, so a crash replays.
QList<qsizetype> cuts(QByteArrayView bytes, quint32 seed)
{
    quint32 state = seed;
    for (const char c : bytes)
        state = (state ^ quint8(c)) * 16777619u;
    QList<qsizetype> points;
    qsizetype at = 0;
    while (at < bytes.size()) {
        state = state * 1103515245u + 12345u;
        // Mostly short pieces, now and then a long one.
        const qsizetype step = 1 + (state >> 16) % ((state & 0x100) ? 64 : 5);
        at = std::min(at + step, bytes.size());
        points.append(at);
    }
    return points;
}

Reader readInPieces(QByteArrayView bytes, quint32 seed)
{
    Reader reader;
    qsizetype from = 0;
    for (const qsizetype to : cuts(bytes, seed)) {
        reader.feed(bytes.sliced(from, to - from));
        from = to;
    }
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Reader whole;
    whole.feed(bytes);

    for (const quint32 seed : {2166136261u, 16777619u}) {
        const Reader pieces = readInPieces(bytes, seed);
        FUZZ_CHECK(pieces.requests == whole.requests);
        FUZZ_CHECK(pieces.refused == whole.refused);
    }

    for (const Request &request : std::as_const(whole.requests)) {
        const QByteArray wire = serialized(request.message);
        const HTTPRequestParser::Parsed again = HTTPRequestParser::parse(wire, limits);
        FUZZ_CHECK(again.kind == HTTPRequestParser::Parsed::Kind::complete);
        FUZZ_CHECK(again.consumed == wire.size());
        FUZZ_CHECK((Request{again.message, again.closeAfter} == request));
    }
    return 0;
}
