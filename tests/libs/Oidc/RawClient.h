#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

// The browser's side of a loopback server: raw bytes in, everything the server sends
// collected, and whether it closed the connection.
class RawClient
{
public:
    explicit RawClient(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(address, port);
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // Declared before the socket, which may still report while it is destroyed.
    QByteArray received;
    bool closed = false;
    QTcpSocket socket;
};
