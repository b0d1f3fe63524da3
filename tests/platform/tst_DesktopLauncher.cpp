#include "ChildProcesses.h"
#include "PrivateBus.h"
#include "ScriptedAlertPresenter.h"
#include "StubOpener.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/DesktopLauncher.h"
#include "platform/DesktopShare.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <utility>

namespace {

const QString fileManagerConnection = QStringLiteral("stand-in-file-manager");

} // namespace

// A file manager on the bus that takes each ShowItems call and answers it only when
// told. It has a connection and a thread of its own, as a file manager in another
// process has: it takes calls whatever this process's window thread is doing.
class StandInFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    enum class Answer { shown, refused };

    ~StandInFileManager() override
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(this, [] { QDBusConnection::disconnectFromBus(fileManagerConnection); },
                                  Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool start(const QString &address)
    {
        moveToThread(&m_thread);
        m_thread.start();
        bool started = false;
        QMetaObject::invokeMethod(
            this,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, fileManagerConnection);
                started = bus.isConnected()
                    && bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                          QDBusConnection::ExportAllSlots)
                    && bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
            },
            Qt::BlockingQueuedConnection);
        return started;
    }

    // The items of each call so far.
    QList<QStringList> received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }

    // Answers every call held so far.
    void answer(Answer answer)
    {
        QMetaObject::invokeMethod(
            this,
            [this, answer] {
                for (const QDBusMessage &call : std::exchange(m_held, {}))
                    QDBusConnection(fileManagerConnection)
                        .send(answer == Answer::shown
                                  ? call.createReply()
                                  : call.createErrorReply(QDBusError::Failed, QStringLiteral("cannot show it")));
            },
            Qt::BlockingQueuedConnection);
    }

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        {
            QMutexLocker locker(&m_mutex);
            m_received.append(uris);
        }
        setDelayedReply(true);
        m_held.append(message());
    }

private:
    QThread m_thread;
    mutable QMutex m_mutex;
    QList<QStringList> m_received;
    QList<QDBusMessage> m_held; // its own thread only
};

// Showing a file in the file manager over the session bus (here a private one with a
// stand-in file manager), and the folder opened through the real xdg-open, as on a
// desktop without GNOME or KDE, when the file manager does not show it.
class tst_DesktopLauncher : public QObject
{
    Q_OBJECT

    PrivateBus m_bus;
    std::unique_ptr<StandInFileManager> m_fileManager;

    QString docs() const { return qEnvironmentVariable("HOME") + QStringLiteral("/docs"); }
    QString notes() const { return docs() + QStringLiteral("/notes.md"); }
    QString notesURI() const { return QUrl::fromLocalFile(notes()).toString(QUrl::FullyEncoded); }

    // The programs this process started, apart from the bus.
    QList<ChildProcess> openers() const
    {
        QList<ChildProcess> children = childProcesses();
        children.removeIf([this](const ChildProcess &child) { return child.pid == m_bus.processId(); });
        return children;
    }

private Q_SLOTS:
    void initTestCase()
    {
        useGenericDesktop();
        QVERIFY(writeFile(notes(), "# notes\n"));
        QVERIFY(m_bus.start());
        // This process's session bus is the private one; the openers it starts have none.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        qputenv("DBUS_SESSION_BUS_ADDRESS", noSessionBus);
    }

    void init()
    {
        m_fileManager = std::make_unique<StandInFileManager>();
        QVERIFY(m_fileManager->start(m_bus.address()));
    }

    void cleanup()
    {
        m_fileManager.reset();
        QTRY_VERIFY_WITH_TIMEOUT(openers().isEmpty(), 60000);
    }

    // The window does not wait for the file manager: the call goes out and whatever
    // comes back is acted on when it comes. One that refuses, or never answers, has the
    // file's folder opened instead; when that fails too, the user is told as before.
    void showInFileManagerDoesNotWait_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("refuses, the folder opens") << true << 0 << QString();
        QTest::newRow("refuses, the folder does not open")
            << true << 1 << QStringLiteral("Could not show “notes.md” in the file manager");
        QTest::newRow("never answers, the folder opens") << false << 0 << QString();
    }

    void showInFileManagerDoesNotWait()
    {
        QFETCH(bool, answers);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        StubOpener stub(exitCode);
        ScriptedAlertPresenter alerts;
        PatientLauncher launcher;

        DesktopShare::showInFileManager(notes());
        // Back at once: the file manager has the call and has not answered it, and
        // nothing else has been tried meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager->received(), (QList<QStringList>{{notesURI()}}), 60000);
        QVERIFY(openers().isEmpty());
        QVERIFY(stub.received().isEmpty());

        if (answers)
            m_fileManager->answer(StandInFileManager::Answer::refused);
        QTRY_COMPARE_WITH_TIMEOUT(stub.received(), QStringList{docs()}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(openers().isEmpty(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), message.isEmpty() ? 0 : 1, 60000);
        if (!message.isEmpty())
            QCOMPARE(alerts.alerts.constFirst().messageText, message);
    }

    // What the launcher tells of the call: once, from the event loop, whether the file
    // manager showed the items.
    void fileManagerAnswer_data()
    {
        QTest::addColumn<QString>("fileManager");
        QTest::addColumn<bool>("shown");
        QTest::newRow("shows them") << "shows" << true;
        QTest::newRow("refuses") << "refuses" << false;
        QTest::newRow("never answers") << "silent" << false;
        QTest::newRow("none on the bus") << "absent" << false;
    }

    void fileManagerAnswer()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, shown);
        if (fileManager == QLatin1String("absent"))
            m_fileManager.reset();
        DesktopLauncher launcher;
        QList<bool> answers;
        launcher.showItemsInFileManager({notesURI()}, [&](bool itemsShown) { answers.append(itemsShown); });
        QVERIFY(answers.isEmpty());
        if (m_fileManager) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fileManager->received().size(), 1, 60000);
            QVERIFY(answers.isEmpty());
        }
        if (fileManager == QLatin1String("shows"))
            m_fileManager->answer(StandInFileManager::Answer::shown);
        else if (fileManager == QLatin1String("refuses"))
            m_fileManager->answer(StandInFileManager::Answer::refused);
        QTRY_COMPARE_WITH_TIMEOUT(answers, QList<bool>{shown}, 60000);
    }
};

SORVANE_TEST_MAIN(tst_DesktopLauncher)
#include "tst_DesktopLauncher.moc"
