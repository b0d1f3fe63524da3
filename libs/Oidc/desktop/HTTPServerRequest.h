#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <memory>
#include <optional>

class HTTPConnection;
class QIODevice;

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// A request as it came over the wire, taken only once its framing checked out.
struct HTTPRequestMessage {
    QByteArray method;
    QByteArray target;  // as sent: origin form ("/cb?x=1") or absolute form
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    HTTPHeaders headers; // in order, values without the white space around them
    QByteArray body;     // decoded when it came chunked

    // The first value of the field, its name in any case.
    std::optional<QByteArray> headerValue(const QByteArray &name) const;
};

// An answer: "HTTP/1.1", the status, the headers given and the body. Content-Length
// is added unless a header gives it.
struct HTTPResponseMessage {
    int status = 200;
    HTTPHeaders headers;
    QByteArray body;

    // True when a "Connection" header carries "close": the connection ends after it.
    bool closesConnection() const;
    QByteArray serialized() const;
    static QByteArray reasonPhrase(int status);
};

// One request on an HTTPConnection and, once set, its response. The connection owns it
// and writes the responses of its requests in the order the requests came.
class HTTPServerRequest : public QObject
{
    Q_OBJECT
public:
    HTTPServerRequest(HTTPRequestMessage request, HTTPConnection *connection);
    ~HTTPServerRequest() override;

    HTTPConnection *connection() const;
    const HTTPRequestMessage &request() const { return m_request; }
    const std::optional<HTTPResponseMessage> &response() const { return m_response; }
    // Takes the response and has the connection write what it can. Ignored once the
    // writing of an earlier response to this request has begun.
    void setResponse(const HTTPResponseMessage &response);
    // A body that follows the response message, read in pieces as the socket drains.
    // The request owns it.
    QIODevice *responseBodyStream() const { return m_responseBodyStream.get(); }
    void setResponseBodyStream(std::unique_ptr<QIODevice> stream);

private:
    friend class HTTPConnection;

    QPointer<HTTPConnection> m_connection;
    HTTPRequestMessage m_request;
    std::optional<HTTPResponseMessage> m_response;
    std::unique_ptr<QIODevice> m_responseBodyStream;
    bool m_writingBegun = false;
};
