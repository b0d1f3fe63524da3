// The real program, ended by a fault and by an exception nothing catches (in its event
// loop, and while it starts): the crash record it leaves last in "sorvane.log" says why,
// its stack begins where the program died, by module and function, and it names the
// build its offsets belong to.
#include "TestFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>

class tst_CrashRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordNamesTheProgram_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fault") << QByteArray("segv") << SIGSEGV
                               << QStringLiteral("fatal signal %1 (%2)").arg(SIGSEGV).arg(QString::fromLocal8Bit(::strsignal(SIGSEGV)));
        QTest::newRow("uncaught exception")
            << QByteArray("exception") << SIGABRT
            << QStringLiteral("uncaught NSException name=std::runtime_error reason=crash test");
        // Before the app object exists: the record is there from the start.
        QTest::newRow("uncaught exception while starting")
            << QByteArray("exception-at-start") << SIGABRT
            << QStringLiteral("uncaught NSException name=std::runtime_error reason=crash test");
    }

    void recordNamesTheProgram()
    {
        QFETCH(QByteArray, how);
        QFETCH(int, signal);
        QFETCH(QString, reason);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("SORVANE_CRASH_TEST"), QString::fromLatin1(how));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
        // A runtime folder others can read is refused for the single-instance socket, and
        // the shared fallback could hand this launch to another test's running window.
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config/sorvane")));
        // Past the first launch: no welcome tab or prompt waits on the crash.
        QVERIFY(writeFile(home.filePath(QStringLiteral(".config/sorvane/settings.json")),
                          R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true,
                             "hasWarnedAboutInstallLocation": true})"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(SORVANE_BINARY), {});
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ended, "the program did not end");
        QVERIFY2(program.exitStatus() == QProcess::CrashExit, program.readAll().constData());
        QCOMPARE(program.exitCode(), signal);

        const QList<QByteArray> lines =
            readFile(home.filePath(QStringLiteral(".local/state/Sorvane/sorvane.log"))).trimmed().split('\n');
        const QJsonObject record = QJsonDocument::fromJson(lines.last()).object();
        QCOMPARE(record.value(QStringLiteral("category")).toString(), QStringLiteral("CrashCapture"));
        const QString msg = record.value(QStringLiteral("msg")).toString();
        QVERIFY2(msg.startsWith(reason + QStringLiteral("\n  ")), qPrintable(msg));
        QStringList frames = msg.mid(reason.size() + 1).split(QLatin1Char('\n'));
        // The last line names the build, by the id the linker wrote into the binary.
        static const QRegularExpression buildLine(QStringLiteral(R"(^  sorvane build-id ([0-9a-f]{16,})$)"));
        const QRegularExpressionMatch build = buildLine.match(frames.takeLast());
        QVERIFY2(build.hasMatch(), qPrintable(msg));
        QVERIFY(readFile(QStringLiteral(SORVANE_BINARY)).contains(QByteArray::fromHex(build.captured(1).toLatin1())));
        // The first frame of the program is the function that crashed, by its name (the
        // signal path cannot demangle it), not an offset or a caller further down.
        const auto first = std::find_if(frames.cbegin(), frames.cend(),
                                        [](const QString &frame) { return frame.startsWith(QStringLiteral("  sorvane(")); });
        QVERIFY2(first != frames.cend(), qPrintable(msg));
        static const QRegularExpression crashFrame(
            QStringLiteral(R"(^  sorvane\((?:_Z12crashForTestRK10QByteArray|crashForTest\(QByteArray const&\))\+0x[0-9a-f]+\) ?\[0x)"));
        QVERIFY2(crashFrame.match(*first).hasMatch(), qPrintable(msg));
        // Modules by file name: the build folder, under the user's home here, stays out.
        QVERIFY2(!msg.contains(QLatin1Char('/')), qPrintable(msg));
    }
};

QTEST_GUILESS_MAIN(tst_CrashRecord)
#include "tst_CrashRecord.moc"
