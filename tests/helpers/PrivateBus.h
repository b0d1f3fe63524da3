#pragma once

// A private session bus that starts nothing by itself (tests/bus-without-services.conf),
// for tests that put their own stand-ins on it. Ends with this object. For tests that
// define BUS_WITHOUT_SERVICES.
#include <QProcess>
#include <QString>

class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(10000);
        }
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=" BUS_WITHOUT_SERVICES), QStringLiteral("--print-address=1"),
                        QStringLiteral("--nofork")});
        if (!m_daemon.waitForStarted())
            return false;
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(30000))
                return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }

    QString address() const { return m_address; }
    qint64 processId() const { return m_daemon.processId(); }

private:
    QProcess m_daemon;
    QString m_address;
};
