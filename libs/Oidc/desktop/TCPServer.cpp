#include "TCPServer.h"

#include <QTcpServer>
#include <QTcpSocket>

const QString TCPServer::errorDomain = QStringLiteral("TCPServerErrorDomain");

TCPServer::TCPServer(QObject *parent)
    : QObject(parent)
{
}

TCPServer::~TCPServer()
{
    stop();
}

bool TCPServer::start(OidcError *error)
{
    // Restarting drops the previous listeners first. m_port keeps a number chosen earlier, so a
    // restart asks for the same port again.
    stop();
    // QTcpServer sets SO_REUSEADDR itself, so a port in TIME_WAIT can be bound again.
    bool outOfSockets = false;
    const auto listenOn = [this, &outOfSockets](const QHostAddress &address) -> QTcpServer * {
        auto *listener = new QTcpServer(this);
        if (listener->listen(address, m_port))
            return listener;
        outOfSockets = outOfSockets || listener->serverError() == QAbstractSocket::SocketResourceError;
        delete listener;
        return nullptr;
    };
    m_ipv4 = listenOn(QHostAddress::LocalHost);
    // With port 0 the IPv4 bind fixes the number, and ::1 then asks for that same one, so both
    // addresses share a port. When IPv4 fails, the IPv6 bind picks the number instead.
    if (m_ipv4 && m_port == 0)
        m_port = m_ipv4->serverPort();
    m_ipv6 = listenOn(QHostAddress::LocalHostIPv6);
    if (m_ipv6 && m_port == 0)
        m_port = m_ipv6->serverPort();
    if (!m_ipv4 && !m_ipv6) {
        if (error) {
            *error = OidcError();
            error->domain = errorDomain;
            error->code = outOfSockets ? noSocketsAvailable : couldNotBindToAddress;
        }
        return false;
    }
    for (QTcpServer *listener : {m_ipv4, m_ipv6}) {
        if (listener)
            connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptFrom(listener); });
    }
    return true;
}

bool TCPServer::stop()
{
    for (QTcpServer *listener : {m_ipv4, m_ipv6}) {
        if (!listener)
            continue;
        listener->close();
        // It may be the sender of the signal being handled.
        listener->disconnect(this);
        // The listener is deleted later rather than at once because stop can run inside acceptFrom
        // for this very listener.
        listener->deleteLater();
    }
    m_ipv4 = nullptr;
    m_ipv6 = nullptr;
    return true;
}

void TCPServer::acceptFrom(QTcpServer *listener)
{
    while (QTcpSocket *socket = listener->nextPendingConnection()) {
        // Clearing the parent stops the socket from being deleted along with its listener; whoever
        // receives it must delete it.
        socket->setParent(nullptr);
        handleNewConnection(socket);
        // Handling may have stopped this server.
        if (listener != m_ipv4 && listener != m_ipv6)
            return;
    }
}

void TCPServer::handleNewConnection(QTcpSocket *socket)
{
    if (m_delegate) {
        m_delegate->didReceiveConnection(this, socket);
        return;
    }
    // With no delegate, the socket is dropped without an answer.
    socket->abort();
    socket->deleteLater();
}
