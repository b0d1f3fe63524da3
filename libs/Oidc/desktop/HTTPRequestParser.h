#pragma once

#include "HTTPServerRequest.h"

#include <QByteArray>

// Frames the request at the front of the bytes a connection has received, as RFC 9112
// reads it. It holds no socket and no state: the connection calls it again as bytes
// arrive, and a fuzzer can hand it any bytes.
class HTTPRequestParser
{
public:
    struct Limits {
        int maxHeadBytes = 0;
        int maxBodyBytes = 0;
    };

    struct Parsed {
        enum class Kind { incomplete, complete, failed };
        Kind kind = Kind::incomplete;
        HTTPRequestMessage message;
        // The bytes the request took from the front of the buffer, when complete.
        qsizetype consumed = 0;
        // The error to answer, when failed.
        int status = 0;
        // Nothing after this request is read.
        bool closeAfter = false;

        static Parsed failure(int status);
    };

    HTTPRequestParser() = delete;

    // One request from the front of `buffer`; incomplete until its last byte is there.
    static Parsed parse(const QByteArray &buffer, const Limits &limits);
};
