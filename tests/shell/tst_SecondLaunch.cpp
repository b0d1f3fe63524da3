#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// The real binary, twice: a running sorvane in its own HOME and runtime folder, then
// `sorvane FILE…` from another folder, which must hand its files over and exit.
class tst_SecondLaunch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    LaunchedApp m_first{launchEnvironment(m_home.path()), m_home.path()};

    int runSecond(const QStringList &arguments, const QString &workingDirectory,
                  const QString &program = QStringLiteral(SORVANE_BINARY))
    {
        QProcess second;
        second.setProcessEnvironment(launchEnvironment(m_home.path()));
        second.setWorkingDirectory(workingDirectory);
        second.start(program, arguments);
        if (!second.waitForFinished(30000)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
    }

    // Folders, settings past the first launch and three documents.
    static bool prepareHomeWithDocs(const QString &path)
    {
        if (!prepareHome(path, {QStringLiteral("docs/sub")}))
            return false;
        for (const char *name : {"docs/a.md", "docs/b.md", "docs/sub/c.md"}) {
            if (!writeFile(QDir(path).filePath(QString::fromLatin1(name)), "# text\n"))
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(prepareHomeWithDocs(m_home.path()));
        QVERIFY(m_first.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_first.output().contains("listening yes"), 30000);
    }

    void cleanupTestCase()
    {
        // SIGTERM goes through the quit gate's forced path and ends the process cleanly.
        QVERIFY2(m_first.endsCleanly(30000), qPrintable(m_first.ending()));
    }

    // The running instance holds the socket but is stuck: the second launch gives up
    // on it, says so and exits, and never starts as a second owner of the session.
    void stuckInstanceIsNotJoined()
    {
        QTemporaryDir home;
        QVERIFY(prepareHomeWithDocs(home.path()));
        const QString session = home.filePath(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json"));
        const QByteArray sessionBytes = R"({"openDocuments": [], "selectedIndex": null})";
        QVERIFY(writeFile(session, sessionBytes));
        const QDateTime sessionDate = QFileInfo(session).lastModified();

        // Takes connections (the kernel queues them) and never answers.
        QLocalServer stuck;
        QVERIFY(stuck.listen(home.filePath(QStringLiteral("runtime/sorvane-%1.socket").arg(::getuid()))));

        QProcess second;
        second.setProcessEnvironment(launchEnvironment(home.path()));
        second.start(QStringLiteral(SORVANE_BINARY), {home.filePath(QStringLiteral("docs/a.md"))});
        const bool exited = second.waitForFinished(60000);
        if (!exited) {
            second.kill();
            second.waitForFinished();
        }
        QVERIFY2(exited, "the second launch kept running");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("already running but does not answer"));
        QVERIFY(!second.readAllStandardOutput().contains("listening"));
        QCOMPARE(readFile(session), sessionBytes);
        QCOMPARE(QFileInfo(session).lastModified(), sessionDate);
    }

    void fileArrivesAsATab()
    {
        const QString docs = m_home.filePath(QStringLiteral("docs"));
        QCOMPARE(runSecond({QStringLiteral("a.md")}, docs), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_first.tabs(), QStringList{docs + QStringLiteral("/a.md")}, 30000);
    }


    // Two at once, relative to the second process's folder; an account callback in
    // between opens nothing.
    void severalArgumentsAndAURL()
    {
        const QString docs = m_home.filePath(QStringLiteral("docs"));
        QCOMPARE(runSecond({QStringLiteral("../b.md"), QStringLiteral("sorvane://auth/callback?code=x"),
                            QStringLiteral("c.md")},
                           docs + QStringLiteral("/sub")),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_first.tabs(),
                                  (QStringList{docs + QStringLiteral("/a.md"), docs + QStringLiteral("/b.md"),
                                               docs + QStringLiteral("/sub/c.md")}),
                                  30000);
        // The same file again selects its tab instead of opening a second one.
        QCOMPARE(runSecond({docs + QStringLiteral("/a.md")}, m_home.path()), 0);
        QCOMPARE(runSecond({}, m_home.path()), 0);
        QCOMPARE(m_first.tabs().size(), 3);
        QVERIFY(m_first.isRunning());
    }

    // A file that does not exist is reported in the running window (an alert), which
    // keeps running and keeps taking files.
    void missingFileKeepsTheInstanceAlive()
    {
        const QString docs = m_home.filePath(QStringLiteral("docs"));
        QCOMPARE(runSecond({QStringLiteral("gone.md")}, docs), 0);
        QFile d(docs + QStringLiteral("/d.md"));
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.close();
        QCOMPARE(runSecond({QStringLiteral("d.md")}, docs), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_first.tabs().size(), 4, 30000);
        QCOMPARE(m_first.tabs().last(), docs + QStringLiteral("/d.md"));
        QVERIFY(m_first.isRunning());
    }

    // A name that is not UTF-8 on the command line reaches the running window as the
    // same file: the shell passes its bytes unchanged, and the tab is that file.
    void nameNotUtf8ArrivesAsATab()
    {
        const QByteArray docs = QFile::encodeName(m_home.filePath(QStringLiteral("docs")));
        const QByteArray name("new line\xff.md");
        const int fd = ::open((docs + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, "# latin-1 name\n", 15) == 15);
        ::close(fd);
        const int before = m_first.tabs().size();
        // QProcess would re-encode the argument; the shell hands the raw bytes on.
        QCOMPARE(runSecond({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'new line\\377.md')\""),
                            QStringLiteral(SORVANE_BINARY)},
                           QString::fromLocal8Bit(docs), QStringLiteral("/bin/sh")),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_first.tabs().size(), before + 1, 30000);
        QCOMPARE(FileName::encode(m_first.tabs().last()), docs + '/' + name);
        QVERIFY(m_first.isRunning());
    }
};

SORVANE_TEST_MAIN(tst_SecondLaunch)
#include "tst_SecondLaunch.moc"
