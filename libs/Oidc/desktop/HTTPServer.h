#pragma once

#include "HTTPConnection.h"
#include "TCPServer.h"

#include <QList>
#include <QPointer>

#include <functional>

class HTTPServer;

// The delegate of an HTTPServer is the delegate of each of its connections too.
class HTTPServerDelegate : public HTTPConnectionDelegate
{
public:
    virtual void didMakeNewConnection(HTTPServer *server, HTTPConnection *connection)
    {
        Q_UNUSED(server);
        Q_UNUSED(connection);
    }
};

// A TCPServer that makes one HTTPConnection per accepted socket and keeps the live
// ones, at most maxConnections. A new connection to a full table takes the place of
// the one idle longest: a flood of idle clients can neither pile up sockets nor keep
// the browser out.
class HTTPServer : public TCPServer
{
    Q_OBJECT
public:
    using ConnectionFactory =
        std::function<HTTPConnection *(QTcpSocket *socket, HTTPServer *server, const HTTPConnection::Limits &limits)>;
    static constexpr int maxConnections = 16;

    explicit HTTPServer(QObject *parent = nullptr);
    // Stops listening; live connections lose their delegate and end by themselves.
    ~HTTPServer() override;

    // What makes each connection; a plain HTTPConnection unless set.
    ConnectionFactory connectionFactory() const { return m_factory; }
    void setConnectionFactory(ConnectionFactory factory);
    HTTPServerDelegate *delegate() const { return m_delegate; }
    // Also the delegate of the live connections.
    void setDelegate(HTTPServerDelegate *delegate);
    HTTPConnection::Limits limits() const { return m_limits; }
    void setLimits(const HTTPConnection::Limits &limits) { m_limits = limits; }
    QList<HTTPConnection *> connections() const;
    void removeConnection(HTTPConnection *connection);

protected:
    void handleNewConnection(QTcpSocket *socket) override;

private:
    // The connection idle longest, one with no request in hand if there is one.
    HTTPConnection *longestIdle() const;

    ConnectionFactory m_factory;
    HTTPServerDelegate *m_delegate = nullptr;
    HTTPConnection::Limits m_limits;
    QList<QPointer<HTTPConnection>> m_connections;
};
