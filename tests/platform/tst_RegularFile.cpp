#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/RegularFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kind = RegularFile::ReadFailure::Kind;
Q_DECLARE_METATYPE(Kind)

// What a state file's name may hold besides a small regular file, and what reading it
// gives: each in a folder of its own, read with a cap of 16 bytes.
class tst_RegularFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(writeFile(path(QStringLiteral("plain")), "sixteen bytes!!\n"));
        QVERIFY(writeFile(path(QStringLiteral("empty")), ""));
        QVERIFY(writeFile(path(QStringLiteral("large")), "seventeen bytes!\n"));
        QVERIFY(QFile::link(path(QStringLiteral("plain")), path(QStringLiteral("link"))));
        QVERIFY(QFile::link(path(QStringLiteral("none")), path(QStringLiteral("dangling"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero"))));
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(writeFile(path(QStringLiteral("folder/file")), "x"));
    }

    void read_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Kind>("failure");

        const Kind unused = Kind::Unreadable; // not looked at where bytes are expected
        QTest::newRow("regular, at the cap") << "plain" << QByteArray("sixteen bytes!!\n") << unused;
        QTest::newRow("empty") << "empty" << QByteArray("") << unused;
        QTest::newRow("link to a regular file") << "link" << QByteArray("sixteen bytes!!\n") << unused;
        QTest::newRow("past the cap") << "large" << QByteArray() << Kind::TooLarge;
        QTest::newRow("missing") << "none" << QByteArray() << Kind::Missing;
        QTest::newRow("link to nothing") << "dangling" << QByteArray() << Kind::Missing;
        QTest::newRow("in a file, not a folder") << "plain/inside" << QByteArray() << Kind::Missing;
        QTest::newRow("FIFO without a writer") << "fifo" << QByteArray() << Kind::NotRegular;
        QTest::newRow("link to /dev/zero") << "zero" << QByteArray() << Kind::NotRegular;
        QTest::newRow("folder") << "folder" << QByteArray() << Kind::NotRegular;
    }

    void read()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(Kind, failure);
        const auto result = RegularFile::read(path(name), 16);
        if (!bytes.isNull()) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().reason));
            QCOMPARE(*result, bytes);
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().kind, failure);
        QVERIFY(!result.error().reason.isEmpty());
    }

    // The first bytes, whatever the size of the rest; still a regular file only.
    void readHead()
    {
        const auto head = RegularFile::readHead(path(QStringLiteral("large")), 9);
        QVERIFY(head);
        QCOMPARE(*head, QByteArray("seventeen"));
        const auto whole = RegularFile::readHead(path(QStringLiteral("plain")), 4096);
        QVERIFY(whole);
        QCOMPARE(*whole, QByteArray("sixteen bytes!!\n"));
        const auto fifo = RegularFile::readHead(path(QStringLiteral("fifo")), 9);
        QVERIFY(!fifo);
        QCOMPARE(fifo.error().kind, Kind::NotRegular);
    }

    void refusedFileIsUnreadable()
    {
        if (::geteuid() == 0)
            QSKIP("root reads a file whatever its permissions");
        QVERIFY(writeFile(path(QStringLiteral("private")), "x"));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("private")), QFileDevice::WriteOwner));
        const auto result = RegularFile::read(path(QStringLiteral("private")), 16);
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Kind::Unreadable);
    }

    // Another program holds a lease on the file, as a file server does while a client
    // has it: a reader that may not wait is refused at once, one that may wait gets
    // the bytes once the holder lets go.
    void leasedFile()
    {
        const QString leased = path(QStringLiteral("leased"));
        QVERIFY(writeFile(leased, "held"));
        // The break is announced by SIGIO, whose default would end this process.
        std::signal(SIGIO, SIG_IGN);
        const int holder = ::open(QFile::encodeName(leased).constData(), O_RDONLY);
        QVERIFY(holder >= 0);
        if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
            ::close(holder);
            QSKIP("this file system takes no leases");
        }

        const auto refused = RegularFile::read(leased, 16);
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, Kind::Unreadable);

        auto waited = std::async(std::launch::async,
                                 [&] { return RegularFile::read(leased, 16, RegularFile::LeaseWait::yes); });
        // The holder is asked to let go: its lease is being broken down to a read lease.
        QTRY_COMPARE_WITH_TIMEOUT(::fcntl(holder, F_GETLEASE), F_RDLCK, 30000);
        QCOMPARE(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        QCOMPARE(::fcntl(holder, F_SETLEASE, F_UNLCK), 0);
        const auto result = waited.get();
        ::close(holder);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().reason));
        QCOMPARE(*result, QByteArray("held"));
    }
};

SORVANE_TEST_MAIN(tst_RegularFile)
#include "tst_RegularFile.moc"
