#pragma once

#include "HTTPServerRequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class HTTPServer;
class QTcpSocket;
class QTimer;

// Told about the requests of a connection, on the connection's thread.
class HTTPConnectionDelegate
{
public:
    virtual ~HTTPConnectionDelegate() = default;
    // A whole, well-framed request; answer it with request->setResponse(), now or later.
    virtual void didReceiveRequest(HTTPConnection *connection, HTTPServerRequest *request) = 0;
    virtual void didSendResponse(HTTPConnection *connection, HTTPServerRequest *request)
    {
        Q_UNUSED(connection);
        Q_UNUSED(request);
    }
};

// One accepted socket: parses its requests (RFC 9112; persistent, pipelined), queues
// them, hands each to the delegate and writes the responses back in request order.
// A request whose framing is malformed or ambiguous is answered with an error and ends
// the connection; nothing of it, or of what follows it, reaches the delegate.
// A connection ends itself (and is deleted) when its socket closes, when it stalls, or
// after a response that closes it.
class HTTPConnection : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int maxHeadBytes = 16 * 1024;
        int maxBodyBytes = 64 * 1024;
        // A connection that completes no request for this long is closed.
        int stallTimeoutMs = 10000;
    };

    // Takes the socket.
    HTTPConnection(QTcpSocket *socket, HTTPServer *server, const Limits &limits);
    ~HTTPConnection() override;

    HTTPConnectionDelegate *delegate() const { return m_delegate; }
    void setDelegate(HTTPConnectionDelegate *delegate) { m_delegate = delegate; }
    QHostAddress peerAddress() const { return m_peerAddress; }
    HTTPServer *server() const;
    // The first queued request that has no response yet.
    HTTPServerRequest *nextRequest() const;
    // True from creation until invalidate().
    bool isValid() const { return m_valid; }
    // Since bytes last came in or went out, or since it was accepted.
    qint64 idleNanoseconds() const { return m_lastActivity.nsecsElapsed(); }
    // A request is waiting for its answer or having it written.
    bool hasRequests() const { return !m_requests.isEmpty(); }
    // Once: leaves the server, closes the socket, drops buffers and queued requests.
    void invalidate();
    // Parses one request from the bytes received; true when it took one.
    bool processIncomingBytes();
    // Writes what is ready, in request order.
    void processOutgoingBytes();
    // The answer for a request no delegate takes: 500 to HTTP/1.1, 505 to any other
    // version, with an empty body.
    void performDefaultRequestHandling(HTTPServerRequest *request);

Q_SIGNALS:
    void invalidated(HTTPConnection *connection);

private:
    void readAvailable();
    void inputEnded();
    // Ends the connection once what was written has gone out.
    void closeGracefully();
    // Answers status (and closes) without taking anything more from the input.
    void refuse(int status);
    void takeRequest(HTTPRequestMessage message);
    void finishFrontRequest();

    QTcpSocket *m_socket = nullptr;
    QPointer<HTTPServer> m_server;
    HTTPConnectionDelegate *m_delegate = nullptr;
    QHostAddress m_peerAddress;
    Limits m_limits;
    QTimer *m_stall = nullptr;
    QElapsedTimer m_lastActivity;
    QList<HTTPServerRequest *> m_requests;
    QByteArray m_ibuffer;
    bool m_valid = true;
    bool m_firstResponseDone = false;
    bool m_inputEnded = false;
    // No further request is read: the last one asked to close, or the input was refused.
    bool m_inputClosed = false;
};
