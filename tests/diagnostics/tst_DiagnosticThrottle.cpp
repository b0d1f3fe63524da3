/*
 * Tests a per-reason upload throttle that keeps, in a JSON file, the time each reason last sent a
 * report, and allows a reason again once an hour has passed. Each test builds a throttle over a
 * path in a temporary folder and gives it a clock lambda that returns a fixed time, so every
 * window check works on exact seconds. shouldUpload reads the file and answers for one reason.
 * recordUpload rewrites the file, stamping that reason and keeping the other valid reasons.
 * Damaged files, files that are not regular files, the default location and many threads recording
 * at once are each covered.
 */
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "diagnostics/DiagnosticThrottle.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {
// Ends in .5 so that QByteArray::number(t0, 'f', 1) writes exactly this value, and a file stamped
// with it matches the clock at zero elapsed time.
constexpr double t0 = 1700000000.5;
}

class tst_DiagnosticThrottle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldUpload_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("elapsed"); // seconds after t0
        QTest::addColumn<bool>("eligible");

        // The recorded file holds one reason, stamped at t0.
        const QByteArray recorded = QByteArray("{\"crash_recovery\":") + QByteArray::number(t0, 'f', 1) + "}";
        QTest::newRow("no file") << QByteArray() << "crash_recovery" << 0.0 << true;
        QTest::newRow("no file, other reason") << QByteArray() << "export_failed" << 0.0 << true;
        QTest::newRow("just recorded") << recorded << "crash_recovery" << 0.0 << false;
        // 3599 s is still inside the window and 3600 s is past it, so the window is held for
        // exactly 3600 seconds.
        QTest::newRow("3599 s later") << recorded << "crash_recovery" << 3599.0 << false;
        QTest::newRow("3600 s later") << recorded << "crash_recovery" << 3600.0 << true;
        // The file names only crash_recovery, so export_failed goes after any elapsed time.
        QTest::newRow("other reason meanwhile") << recorded << "export_failed" << 1.0 << true;
        // A time ahead of the clock holds until an hour after that time.
        const QByteArray ahead = QByteArray("{\"crash_recovery\":") + QByteArray::number(t0 + 1000, 'f', 1) + "}";
        // The stamp is t0 + 1000, so the window ends at t0 + 1000 + 3600 = t0 + 4600.
        QTest::newRow("future: at t0") << ahead << "crash_recovery" << 0.0 << false;
        QTest::newRow("future: 4599 s later") << ahead << "crash_recovery" << 4599.0 << false;
        QTest::newRow("future: 4600 s later") << ahead << "crash_recovery" << 4600.0 << true;
        // Anything but a reason-to-number object is damage: every reason may go.
        QTest::newRow("not JSON") << QByteArray("{crash") << "crash_recovery" << 0.0 << true;
        // A top-level array holding a number is not an object, so it counts as damage.
        QTest::newRow("an array") << QByteArray("[1700000000]") << "crash_recovery" << 0.0 << true;
        QTest::newRow("a text value") << QByteArray("{\"crash_recovery\":\"1700000000\"}") << "crash_recovery" << 0.0
                                      << true;
        // The null under export_failed makes the whole file damage, so crash_recovery is allowed
        // even though it was stamped at t0.
        QTest::newRow("one bad value spoils all")
            << QByteArray("{\"crash_recovery\":") + QByteArray::number(t0, 'f', 1) + ",\"export_failed\":null}"
            << "crash_recovery" << 0.0 << true;
        // A zero-length file is written, unlike the null QByteArray of the no-file rows.
        QTest::newRow("empty file") << QByteArray("") << "crash_recovery" << 0.0 << true;
    }
    void shouldUpload()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        QFETCH(double, elapsed);
        QFETCH(bool, eligible);

        QTemporaryDir folder;
        const QString path = folder.filePath("diagnostic-throttle.json");
        // isNull keeps the no-file rows apart from the empty-file row, because QByteArray("") is
        // empty but not null.
        if (!file.isNull())
            QVERIFY(writeFile(path, file));
        const double now = t0 + elapsed;
        // The clock captures now by reference, so the throttle always reads the value set just
        // above.
        DiagnosticThrottle throttle(path, [&now] { return now; });
        QCOMPARE(throttle.shouldUpload(reason), eligible);
    }

    void recordUpload_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject justThis{{"crash_recovery", t0}};
        QTest::newRow("no file") << QByteArray() << justThis;
        // The stale crash_recovery stamp of 3 is overwritten, and the export_failed value is
        // carried over unchanged.
        QTest::newRow("other reasons kept") << QByteArray("{\"export_failed\":12.25,\"crash_recovery\":3}")
                                            << QJsonObject{{"crash_recovery", t0}, {"export_failed", 12.25}};
        // The text value under x spoils the whole object, so even the valid export_failed entry is
        // dropped.
        QTest::newRow("damage replaced") << QByteArray("{\"export_failed\":12.25,\"x\":\"y\"}") << justThis;
        QTest::newRow("array replaced") << QByteArray("[]") << justThis;
    }
    void recordUpload()
    {
        QFETCH(QByteArray, file);
        QFETCH(QJsonObject, expected);

        QTemporaryDir folder;
        const QString path = folder.filePath("diagnostic-throttle.json");
        if (!file.isNull())
            QVERIFY(writeFile(path, file));
        // Not const, so the relaunch check below can move the clock forward.
        double now = t0;
        DiagnosticThrottle throttle(path, [&now] { return now; });
        throttle.recordUpload(QStringLiteral("crash_recovery"));

        // Reads the file back from disk, which shows that recordUpload writes it before returning.
        const QJsonDocument written = QJsonDocument::fromJson(readFile(path));
        QCOMPARE(written.object(), expected);
        QVERIFY(!throttle.shouldUpload(QStringLiteral("crash_recovery")));
        // A relaunch (a new throttle over the same file) still holds it back.
        now = t0 + 10;
        // t0 + 10 is well inside the hour, so a fresh throttle reading the same file still
        // refuses.
        QVERIFY(!DiagnosticThrottle(path, [&now] { return now; }).shouldUpload(QStringLiteral("crash_recovery")));
    }

    // Something else in the file's place is damage too, and never waited on: a FIFO
    // would hold the report for ever, /dev/zero would fill memory. The next record
    // puts a real file there.
    void noRegularFileInItsPlace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
    }
    void noRegularFileInItsPlace()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath("diagnostic-throttle.json");
        // mkfifo returns 0 on success; 0600 gives the owner read and write access only.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        double now = t0;
        DiagnosticThrottle throttle(path, [&now] { return now; });
        // Neither kind may block or exhaust memory here, and both count as damage, so the reason
        // is eligible.
        QVERIFY(throttle.shouldUpload(QStringLiteral("crash_recovery")));
        throttle.recordUpload(QStringLiteral("crash_recovery"));
        // For the FIFO row, the record must leave a regular file behind, and that file then
        // throttles the reason.
        if (kind == QLatin1String("fifo")) {
            QVERIFY(QFileInfo(path).isFile());
            QVERIFY(!throttle.shouldUpload(QStringLiteral("crash_recovery")));
        }
    }

    void defaultLocation()
    {
        DiagnosticThrottle throttle;
        QCOMPARE(throttle.filePath(), QDir::home().filePath(".local/share/dev.tolvern.sorvane/diagnostic-throttle.json"));
        // The folder of the default path already exists once the throttle is constructed.
        QVERIFY(QFileInfo(throttle.filePath()).dir().exists());
    }

    // Read-modify-writes from many threads: no reason's record is lost to another's.
    void concurrentRecordsKeepEveryReason()
    {
        QTemporaryDir folder;
        DiagnosticThrottle throttle(folder.filePath("diagnostic-throttle.json"), [] { return t0; });
        // 8 threads × 40 rounds give 320 distinct reasons, all written to one file.
        constexpr int threads = 8;
        constexpr int rounds = 40;
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            // The throttle is shared by reference across threads; t is copied, so each thread
            // writes its own reason names.
            workers.append(QThread::create([&throttle, t] {
                for (int round = 0; round < rounds; ++round)
                    throttle.recordUpload(QStringLiteral("reason_%1_%2").arg(t).arg(round));
            }));
            workers.last()->start();
        }
        for (QThread *worker : workers) {
            // A thread that hangs fails the test after 60 s; each thread is deleted only after it
            // has finished.
            QVERIFY(worker->wait(60000));
            delete worker;
        }
        // Every one of the 320 reasons must still be throttled, which fails if any concurrent
        // rewrite dropped another thread's entry.
        for (int t = 0; t < threads; ++t) {
            for (int round = 0; round < rounds; ++round)
                QVERIFY(!throttle.shouldUpload(QStringLiteral("reason_%1_%2").arg(t).arg(round)));
        }
    }
};

SORVANE_TEST_MAIN(tst_DiagnosticThrottle)
#include "tst_DiagnosticThrottle.moc"
