#include "HTTPConnection.h"

#include "HTTPRequestParser.h"
#include "HTTPServer.h"
#include "OidcLog.h"

#include <QIODevice>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 chunkBytes = 16384;

} // namespace

HTTPConnection::HTTPConnection(QTcpSocket *socket, HTTPServer *server, const Limits &limits)
    : m_socket(socket)
    , m_server(server)
    , m_peerAddress(socket->peerAddress())
    , m_limits(limits)
{
    socket->setParent(this);
    m_lastActivity.start();
    m_stall = new QTimer(this);
    m_stall->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, &HTTPConnection::invalidate);
    m_stall->start(m_limits.stallTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    connect(socket, &QTcpSocket::bytesWritten, this, &HTTPConnection::processOutgoingBytes);
    connect(socket, &QTcpSocket::readChannelFinished, this, &HTTPConnection::inputEnded);
    connect(socket, &QTcpSocket::disconnected, this, &HTTPConnection::invalidate);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer closing is the normal end of a connection, not a fault.
        if (error != QAbstractSocket::RemoteHostClosedError)
            qCWarning(lcOidc).noquote() << "HTTPServer stream error:" << m_socket->errorString();
    });
    // Bytes that came with the connection itself.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HTTPConnection::readAvailable, Qt::QueuedConnection);
}

HTTPConnection::~HTTPConnection()
{
    invalidate();
}

HTTPServer *HTTPConnection::server() const
{
    return m_server;
}

HTTPServerRequest *HTTPConnection::nextRequest() const
{
    for (HTTPServerRequest *request : m_requests) {
        if (!request->response())
            return request;
    }
    return nullptr;
}

void HTTPConnection::readAvailable()
{
    if (!m_valid)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        m_lastActivity.start();
    if (m_inputClosed)
        return; // nothing after a refused or final request is read
    m_ibuffer += bytes;
    while (processIncomingBytes()) {
    }
}

void HTTPConnection::inputEnded()
{
    if (!m_valid)
        return;
    readAvailable();
    m_inputEnded = true;
    // What never became a whole request is dropped with the connection.
    if (m_requests.isEmpty())
        closeGracefully();
}

void HTTPConnection::closeGracefully()
{
    m_inputClosed = true;
    // Every byte already written goes out first; then the socket reports it is
    // disconnected, which invalidates the connection.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    else if (m_socket->state() != QAbstractSocket::ClosingState)
        invalidate();
}

bool HTTPConnection::processIncomingBytes()
{
    if (!m_valid || m_inputClosed || m_ibuffer.isEmpty())
        return false;
    HTTPRequestParser::Parsed parsed
        = HTTPRequestParser::parse(m_ibuffer, {m_limits.maxHeadBytes, m_limits.maxBodyBytes});
    switch (parsed.kind) {
    case HTTPRequestParser::Parsed::Kind::incomplete:
        return false;
    case HTTPRequestParser::Parsed::Kind::failed:
        refuse(parsed.status);
        return false;
    case HTTPRequestParser::Parsed::Kind::complete:
        break;
    }
    m_ibuffer.remove(0, parsed.consumed);
    m_stall->start(m_limits.stallTimeoutMs);
    if (parsed.closeAfter) {
        m_inputClosed = true;
        m_ibuffer.clear();
    }
    takeRequest(std::move(parsed.message));
    return !m_inputClosed;
}

void HTTPConnection::takeRequest(HTTPRequestMessage message)
{
    auto *request = new HTTPServerRequest(std::move(message), this);
    m_requests.append(request);
    if (!m_delegate) {
        performDefaultRequestHandling(request);
        return;
    }
    // Later on the loop, as the delegate may stop the server that made this connection.
    QPointer<HTTPServerRequest> guard(request);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            // Gone, or dropped behind a response that closed the connection.
            if (!guard || !m_valid || !m_requests.contains(guard.data()))
                return;
            if (m_delegate)
                m_delegate->didReceiveRequest(this, guard);
            else
                performDefaultRequestHandling(guard);
        },
        Qt::QueuedConnection);
}

void HTTPConnection::refuse(int status)
{
    m_inputClosed = true;
    m_ibuffer.clear();
    // Queued behind the requests already taken, so their answers come first.
    auto *request = new HTTPServerRequest(HTTPRequestMessage(), this);
    m_requests.append(request);
    HTTPResponseMessage response;
    response.status = status;
    response.headers = {{"Connection", "close"}};
    request->setResponse(response);
}

void HTTPConnection::performDefaultRequestHandling(HTTPServerRequest *request)
{
    if (!request || request->connection() != this)
        return;
    HTTPResponseMessage response;
    response.status = request->request().version == "HTTP/1.1" ? 500 : 505;
    request->setResponse(response);
}

void HTTPConnection::processOutgoingBytes()
{
    if (!m_valid)
        return;
    while (!m_requests.isEmpty()) {
        HTTPServerRequest *front = m_requests.first();
        if (!front->response())
            return;
        m_lastActivity.start();
        if (!m_firstResponseDone) {
            front->m_writingBegun = true;
            m_socket->write(front->response()->serialized());
            m_firstResponseDone = true;
        }
        if (QIODevice *body = front->responseBodyStream()) {
            if (body->isOpen() || body->open(QIODevice::ReadOnly)) {
                while (!body->atEnd()) {
                    // The rest follows as the socket drains (bytesWritten).
                    if (m_socket->bytesToWrite() >= chunkBytes)
                        return;
                    const QByteArray piece = body->read(chunkBytes);
                    if (piece.isEmpty())
                        break;
                    m_socket->write(piece);
                }
            }
        }
        finishFrontRequest();
        if (!m_valid)
            return;
    }
    if (m_inputEnded)
        closeGracefully();
}

void HTTPConnection::finishFrontRequest()
{
    HTTPServerRequest *done = m_requests.takeFirst();
    m_firstResponseDone = false;
    const bool close = done->response()->closesConnection();
    if (m_delegate && !done->request().method.isEmpty())
        m_delegate->didSendResponse(this, done);
    done->deleteLater();
    if (close) {
        // Nothing after a response that says close is read or answered, though it may
        // already be queued (RFC 9112, section 9.6). What was queued goes with the
        // connection, whose children the requests are.
        m_ibuffer.clear();
        m_requests.clear();
    }
    if (close || (m_inputClosed && m_requests.isEmpty()))
        closeGracefully();
}

void HTTPConnection::invalidate()
{
    if (!m_valid)
        return;
    m_valid = false;
    m_stall->stop();
    if (m_server)
        m_server->removeConnection(this);
    m_socket->disconnect(this);
    m_socket->abort();
    // The requests go with the connection, later: one may be answering right now.
    m_requests.clear();
    m_ibuffer.clear();
    Q_EMIT invalidated(this);
    deleteLater();
}
