#include "ChildProcesses.h"
#include "ScriptedAlertPresenter.h"
#include "StubOpener.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/DesktopLauncher.h"
#include "platform/DesktopShare.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/wait.h>

Q_DECLARE_METATYPE(StubOpener::Entry)

// Handing files, folders and links to the desktop through the real xdg-open, as a
// desktop without GNOME or KDE runs it, against a stand-in application: what the user
// is told when it fails, and what becomes of the processes.
class tst_DesktopShare : public QObject
{
    Q_OBJECT

    std::unique_ptr<PatientLauncher> m_launcher;

    QString docs() const { return qEnvironmentVariable("HOME") + QStringLiteral("/docs"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything could reach for the session bus: there is none.
        useGenericDesktop();
        QVERIFY(writeFile(docs() + QStringLiteral("/notes.md"), "# notes\n"));
    }

    void init() { m_launcher = std::make_unique<PatientLauncher>(); }

    // Every opener has ended and been waited for: no zombies.
    void cleanup()
    {
        m_launcher.reset();
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
    }

    void openThroughTheDesktop_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<StubOpener::Entry>("entry");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");

        const auto plain = StubOpener::Entry::Plain;
        QTest::newRow("file opens") << "notes.md" << 0 << plain << QString() << QString();
        QTest::newRow("folder opens") << "." << 0 << plain << QString() << QString();
        QTest::newRow("link opens") << "https://example.com/a?b=c" << 0 << plain << QString() << QString();
        QTest::newRow("application fails")
            << "notes.md" << 1 << plain << "Could not open “notes.md”"
            << "The application set up for it could not be started. (xdg-open ended with code 4.)";
        QTest::newRow("no application") << "notes.md" << 0 << StubOpener::Entry::None << "Could not open “notes.md”"
                                        << "No application is set up for it on this desktop. (xdg-open ended "
                                           "with code 3.)";
        QTest::newRow("file is gone") << "gone.md" << 0 << plain << "Could not open “gone.md”"
                                      << "It does not exist. (xdg-open ended with code 2.)";
        QTest::newRow("link, application fails")
            << "https://example.com/a?b=c" << 1 << plain << "Could not open the link"
            << "The application set up for it could not be started. (xdg-open ended with code 4.)";
    }

    void openThroughTheDesktop()
    {
        QFETCH(QString, target);
        QFETCH(int, exitCode);
        QFETCH(StubOpener::Entry, entry);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        StubOpener stub(exitCode, entry);
        ScriptedAlertPresenter alerts;
        const bool link = target.startsWith(QLatin1String("https:"));
        const QString path = QDir::cleanPath(docs() + QLatin1Char('/') + target);
        const QUrl url = link ? QUrl(target) : QUrl::fromLocalFile(path);

        DesktopShare::openUrl(url);
        if (entry == StubOpener::Entry::Plain && target != QLatin1String("gone.md")) {
            QTRY_COMPARE_WITH_TIMEOUT(stub.received(), QStringList{link ? target : path}, 60000);
        }
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
            QCoreApplication::processEvents();
            QVERIFY(alerts.alerts.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), 1, 60000);
        const AlertRequest &alert = alerts.alerts.constFirst();
        QCOMPARE(alert.messageText, message);
        QCOMPARE(alert.informativeText, reason);
        QCOMPARE(alert.accessoryText, link ? url.toDisplayString() : path);
        QCOMPARE(alert.style, AlertRequest::Style::Critical);
        QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
        if (entry != StubOpener::Entry::Plain)
            QVERIFY(stub.received().isEmpty());
    }

    // With no file manager on the bus, the file's folder is opened; when that fails too,
    // the user hears which file could not be shown.
    void showInFileManager_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder opens") << 0 << QString();
        QTest::newRow("folder does not open") << 1 << "Could not show “notes.md” in the file manager";
    }

    void showInFileManager()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        StubOpener stub(exitCode);
        ScriptedAlertPresenter alerts;
        DesktopShare::showInFileManager(docs() + QStringLiteral("/notes.md"));
        QTRY_COMPARE_WITH_TIMEOUT(stub.received(), QStringList{docs()}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
        QCoreApplication::processEvents();
        QCOMPARE(alerts.alerts.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(alerts.alerts.constFirst().messageText, message);
    }

    // An opener that is not installed is told apart from one that failed.
    void openerThatCannotRun()
    {
        QList<HandOffFailure> failures;
        DesktopShare::launcher().start(QStringLiteral("sorvane-no-such-opener"), {},
                         [&](const HandOffFailure &failure) { failures.append(failure); });
        // Never from inside start(): the caller may be midway through its own work.
        QVERIFY(failures.isEmpty());
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.constFirst().kind, HandOffFailure::Kind::NotStarted);
        QCOMPARE(failures.constFirst().reason(),
                 QStringLiteral("sorvane-no-such-opener could not be run. It comes with the xdg-utils package."));
    }

    // Without GNOME or KDE, xdg-open ends only when the application it started ends:
    // an ending past the hand-off is the application's own, not a failure to open.
    void lateEndingIsTheApplicationsOwn()
    {
        DesktopLauncher late(std::chrono::milliseconds(0));
        DesktopShare::setLauncher(&late);
        StubOpener stub(1);
        ScriptedAlertPresenter alerts;
        DesktopShare::openUrl(QUrl::fromLocalFile(docs() + QStringLiteral("/notes.md")));
        QTRY_COMPARE_WITH_TIMEOUT(stub.received().size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
        QCoreApplication::processEvents();
        QVERIFY(alerts.alerts.isEmpty());
    }

    // sorv.ane quits while the application xdg-open started is still open: neither
    // that application nor xdg-open goes with it.
    void openedApplicationOutlivesSorvane()
    {
        // Orphans come to this process, which waits for them itself.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const QString marker = docs() + QStringLiteral("/started");
        const QString release = docs() + QStringLiteral("/release");
        QFile::remove(marker);
        QFile::remove(release);
        StubOpener stub(0, StubOpener::Entry::Plain,
                        QStringLiteral("printf '%s %s\\n' $$ $PPID > '%1.part' && mv '%1.part' '%1'\n"
                                       "i=0; while [ ! -e '%2' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done")
                            .arg(marker, release));
        QProcess sorvane;
        sorvane.setProcessChannelMode(QProcess::ForwardedChannels);
        sorvane.start(QStringLiteral(OPENER_CHILD), {docs() + QStringLiteral("/notes.md"), marker});
        QVERIFY(sorvane.waitForFinished(180000));
        QCOMPARE(sorvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sorvane.exitCode(), 0);

        const QList<QByteArray> pids = readFile(marker).trimmed().split(' ');
        QCOMPARE(pids.size(), 2);
        const pid_t application = pids.at(0).toInt();
        const pid_t opener = pids.at(1).toInt();
        QVERIFY(application > 0 && opener > 0);
        for (const pid_t pid : {application, opener}) {
            const char state = processState(pid);
            QVERIFY2(state != '\0' && state != 'Z', qPrintable(QStringLiteral("%1 in state %2").arg(pid).arg(state)));
        }

        // Released, both end; the opener, ours since the child quit, is waited for here.
        QVERIFY(writeFile(release, ""));
        const auto ended = [](pid_t pid) {
            ::waitpid(pid, nullptr, WNOHANG);
            return processState(pid) == '\0';
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(application) && ended(opener), 60000);
    }
};

SORVANE_TEST_MAIN(tst_DesktopShare)
#include "tst_DesktopShare.moc"
