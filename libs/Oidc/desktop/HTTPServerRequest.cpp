/*
 * Supplies the value types of one HTTP exchange and the object that ties a request to its
 * connection. Request headers are looked up by name in any case. A response serializes to an
 * HTTP/1.1 status line, the given headers, a Content-Length added when none is given, a blank line
 * and the body. HTTPServerRequest holds the response and an optional body stream until the
 * connection starts writing them. setResponse nudges the connection to write, and once
 * m_writingBegun is set both setters ignore further calls.
 */
#include "HTTPServerRequest.h"

#include "HTTPConnection.h"

#include <QIODevice>

std::optional<QByteArray> HTTPRequestMessage::headerValue(const QByteArray &name) const
{
    // This is a linear scan in header order, so when a field is sent twice the earliest value
    // wins.
    for (const auto &[field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

bool HTTPResponseMessage::closesConnection() const
{
    for (const auto &[field, value] : headers) {
        if (field.compare("Connection", Qt::CaseInsensitive) != 0)
            continue;
        // Options are comma-separated and trimmed, so "keep-alive, Close" counts as close.
        for (const QByteArray &option : value.split(',')) {
            if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QByteArray HTTPResponseMessage::serialized() const
{
    QByteArray message = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasLength = false;
    for (const auto &[field, value] : headers) {
        message += field + ": " + value + "\r\n";
        // The name is compared in any case, so a caller's "content-length" header stops the
        // automatic one, and the caller's value is sent as given.
        hasLength = hasLength || field.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!hasLength)
        message += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    message += "\r\n";
    message += body;
    return message;
}

QByteArray HTTPResponseMessage::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    // Any other code gets the generic phrase, as in "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// The request is parented to the connection, which deletes it along with itself. m_connection is a
// QPointer, so a setResponse after the connection is gone only stores the response.
HTTPServerRequest::HTTPServerRequest(HTTPRequestMessage request, HTTPConnection *connection)
    : QObject(connection)
    , m_connection(connection)
    , m_request(std::move(request))
{
}

HTTPServerRequest::~HTTPServerRequest() = default;

HTTPConnection *HTTPServerRequest::connection() const
{
    return m_connection;
}

void HTTPServerRequest::setResponse(const HTTPResponseMessage &response)
{
    if (m_writingBegun)
        return;
    m_response = response;
    if (m_connection)
        m_connection->processOutgoingBytes();
}

void HTTPServerRequest::setResponseBodyStream(std::unique_ptr<QIODevice> stream)
{
    if (!m_writingBegun)
        m_responseBodyStream = std::move(stream);
}
