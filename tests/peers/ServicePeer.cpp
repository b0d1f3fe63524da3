/*
 * Runs a Python script as a local HTTP peer and drives it from the test. start launches the
 * process and reads the listening port from its first output line; url then builds addresses on
 * that port. control speaks raw HTTP to the peer's control routes, on which script queues replies
 * for a route, log and requests read the recorded requests, and reset clears it. Every wait is
 * bounded by the test's remaining time, and control aborts the test when it gets no whole reply.
 */
#include "ServicePeer.h"

#include "TestDeadline.h"

#include <QJsonDocument>
#include <QTcpSocket>

ServicePeer::ServicePeer() = default;

ServicePeer::~ServicePeer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Closes the peer's input and gives it 3 s to end, then kills it and waits another 3 s.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool ServicePeer::start()
{
    // The peer's errors go straight to the test's stderr; only its output is read here, for the
    // port.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), {QStringLiteral(SERVICE_PEER_SCRIPT)});
    if (!m_process.waitForStarted(TestDeadline::remainingMs())) {
        m_error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return false;
    }
    // Python takes seconds to start on a busy machine: the port comes when it comes, and
    // only the peer's end or the test's own limit stops the wait.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(TestDeadline::remainingMs())) {
            m_error = m_process.state() == QProcess::NotRunning
                          ? QStringLiteral("the peer ended before it printed its port (exit code %1)")
                                .arg(m_process.exitCode())
                          : QStringLiteral("the peer printed no port");
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("port ")) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    // "port 8080" gives 8080; text that is not a number, or out of range, gives 0, so start fails.
    m_port = line.mid(5).toUShort();
    return m_port != 0;
}

QUrl ServicePeer::url(const QString &path) const
{
    // path is appended as it stands, so it must begin with "/".
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QByteArray ServicePeer::control(const QByteArray &method, const QByteArray &path, const QByteArray &body) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(TestDeadline::remainingMs()))
        qFatal("service peer: cannot connect for %s", path.constData());
    // Content-Length is always sent, 0 for an empty body.
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket.waitForBytesWritten(TestDeadline::remainingMs());
    QByteArray response;
    // Keeps reading while connected or while bytes remain buffered after the peer closed.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(TestDeadline::remainingMs()))
            break;
        response += socket.readAll();
        // The peer keeps HTTP/1.1 connections open: stop once the announced body is in.
        const qsizetype split = response.indexOf("\r\n\r\n");
        if (split < 0)
            continue;
        // Lowercased so the header name matches in any case.
        const QByteArray head = response.left(split).toLower();
        const qsizetype at = head.indexOf("content-length:");
        if (at < 0)
            continue;
        const qsizetype end = head.indexOf("\r\n", at);
        // 15 is the length of "content-length:"; a head ending "content-length: 12" gives 12, and
        // the reply returns once 12 body bytes follow the blank line.
        const qsizetype length = head.mid(at + 15, end < 0 ? -1 : end - at - 15).trimmed().toLongLong();
        if (response.size() - split - 4 >= length)
            return response.mid(split + 4, length);
    }
    // Reached when the connection ends or the time runs out before the whole body; qFatal ends the
    // process.
    qFatal("service peer: no whole reply to %s", path.constData());
    return {};
}

void ServicePeer::script(const QString &route, const QList<Reply> &replies)
{
    QJsonArray list;
    for (const Reply &reply : replies) {
        QJsonObject headers;
        for (const auto &[name, value] : reply.headers)
            headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        // Bodies go into the JSON as UTF-8 text, header names and values as Latin-1.
        list.append(QJsonObject{{QStringLiteral("status"), reply.status},
                                {QStringLiteral("body"), QString::fromUtf8(reply.body)},
                                {QStringLiteral("headers"), headers},
                                {QStringLiteral("delay"), reply.delaySeconds},
                                {QStringLiteral("silence"), reply.silence},
                                {QStringLiteral("close"), reply.close}});
    }
    control("POST", "/_peer/script",
            QJsonDocument(QJsonObject{{QStringLiteral("route"), route}, {QStringLiteral("replies"), list}})
                .toJson(QJsonDocument::Compact));
}

QJsonArray ServicePeer::log() const
{
    return QJsonDocument::fromJson(control("GET", "/_peer/log")).array();
}

QList<QJsonObject> ServicePeer::requests(const QString &path) const
{
    QList<QJsonObject> matching;
    // Keeps log order and matches the path exactly.
    for (const QJsonValue &value : log()) {
        if (value.toObject().value(QStringLiteral("path")).toString() == path)
            matching.append(value.toObject());
    }
    return matching;
}

void ServicePeer::reset()
{
    control("POST", "/_peer/reset");
}

QByteArray ServicePeer::bodyOf(const QJsonObject &request)
{
    // The recorded body arrives in base64 in the body_b64 field.
    return QByteArray::fromBase64(request.value(QStringLiteral("body_b64")).toString().toLatin1());
}
