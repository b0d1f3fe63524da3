#pragma once

#include "OidcError.h"

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class TCPServer;

// Told about each accepted socket; it takes the socket.
class TCPServerDelegate
{
public:
    virtual ~TCPServerDelegate() = default;
    virtual void didReceiveConnection(TCPServer *server, QTcpSocket *socket) = 0;
};

// Listens on 127.0.0.1 and ::1 with one port number. Only the loopback addresses: what
// it serves is for programs on this machine.
class TCPServer : public QObject
{
    Q_OBJECT
public:
    // Error domain and codes of start().
    static const QString errorDomain; // "TCPServerErrorDomain"
    enum ErrorCode : int { couldNotBindToAddress = 1, noSocketsAvailable = 3 };

    explicit TCPServer(QObject *parent = nullptr);
    // Stops.
    ~TCPServer() override;

    // Binds 127.0.0.1 to port() (0: one the system chooses, kept in port()), then ::1 to
    // the same number. Either one is enough; IPv6 may be off on this machine.
    bool start(OidcError *error = nullptr);
    // Closes the listening sockets. Connections already accepted are not touched.
    bool stop();

    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    bool hasIPv4Socket() const { return m_ipv4 != nullptr; }
    bool hasIPv6Socket() const { return m_ipv6 != nullptr; }
    TCPServerDelegate *delegate() const { return m_delegate; }
    void setDelegate(TCPServerDelegate *delegate) { m_delegate = delegate; }

protected:
    // An accepted socket, without a parent: hands it to the delegate, or closes it.
    virtual void handleNewConnection(QTcpSocket *socket);

private:
    void acceptFrom(QTcpServer *listener);

    TCPServerDelegate *m_delegate = nullptr;
    quint16 m_port = 0;
    QTcpServer *m_ipv4 = nullptr;
    QTcpServer *m_ipv6 = nullptr;
};
