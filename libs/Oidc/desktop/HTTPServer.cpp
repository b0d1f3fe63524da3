/*
 * Keeps the table of HTTP connections that this server's accepted sockets become.
 * handleNewConnection prunes dead or invalid entries, makes room by invalidating the longest-idle
 * connection when the table is full, builds the new connection through the factory, hands it the
 * current delegate and reports it. The table holds QPointers, so a connection that deletes itself
 * leaves a null entry rather than a dangling one, and connections() and removeConnection() skip or
 * drop such entries. The destructor only detaches the delegate and leaves each connection to end
 * by itself.
 */
#include "HTTPServer.h"

#include <QTcpSocket>

HTTPServer::HTTPServer(QObject *parent)
    : TCPServer(parent)
{
}

HTTPServer::~HTTPServer()
{
    stop();
    // The member table is emptied before the loop, and the loop walks a copy of it.
    const QList<QPointer<HTTPConnection>> connections = m_connections;
    m_connections.clear();
    // Each ends by itself: its peer closes, it stalls, or its last answer closes it. One
    // still writing its answer keeps going, so no page is cut off.
    for (const QPointer<HTTPConnection> &connection : connections) {
        if (connection)
            connection->setDelegate(nullptr);
    }
}

void HTTPServer::setConnectionFactory(ConnectionFactory factory)
{
    m_factory = std::move(factory);
}

void HTTPServer::setDelegate(HTTPServerDelegate *delegate)
{
    m_delegate = delegate;
    for (const QPointer<HTTPConnection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->setDelegate(delegate);
    }
}

QList<HTTPConnection *> HTTPServer::connections() const
{
    QList<HTTPConnection *> live;
    for (const QPointer<HTTPConnection> &connection : m_connections) {
        if (connection && connection->isValid())
            live.append(connection);
    }
    return live;
}

void HTTPServer::removeConnection(HTTPConnection *connection)
{
    m_connections.removeIf([connection](const QPointer<HTTPConnection> &live) {
        return !live || live == connection;
    });
}

void HTTPServer::handleNewConnection(QTcpSocket *socket)
{
    // Pruning comes before the size check, so dead or invalid entries never count toward
    // maxConnections. With 16 live entries, the 17th socket invalidates one, which stays listed
    // until the next prune.
    m_connections.removeIf([](const QPointer<HTTPConnection> &live) { return !live || !live->isValid(); });
    if (m_connections.size() >= maxConnections) {
        // Leaves the table by itself.
        if (HTTPConnection *idle = longestIdle())
            idle->invalidate();
    }
    HTTPConnection *connection =
        m_factory ? m_factory(socket, this, m_limits) : new HTTPConnection(socket, this, m_limits);
    connection->setDelegate(m_delegate);
    m_connections.append(connection);
    if (m_delegate)
        m_delegate->didMakeNewConnection(this, connection);
}

HTTPConnection *HTTPServer::longestIdle() const
{
    HTTPConnection *chosen = nullptr;
    for (const QPointer<HTTPConnection> &connection : m_connections) {
        if (!connection)
            continue;
        // A connection with no request in hand beats one with requests, and among equals the
        // larger idleNanoseconds wins. For example, A has requests and has idled 5 s, and B has
        // none and has idled 1 s: B is chosen.
        if (!chosen || (chosen->hasRequests() && !connection->hasRequests())
            || (chosen->hasRequests() == connection->hasRequests()
                && connection->idleNanoseconds() > chosen->idleNanoseconds()))
            chosen = connection;
    }
    return chosen;
}
