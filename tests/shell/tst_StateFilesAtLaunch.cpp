// The real binary started while one of its own state files is not what its name
// promises: a FIFO nobody writes to, a link to a device that never ends, or a file far
// larger than any the application writes. It still reaches its first window, the thing
// it found is kept aside under another name rather than destroyed, the window's storage
// notice names the copy, and the file's own name holds at most a fresh regular file.
#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

enum class Planted { fifo, deviceLink, oversized };

// A JSON object or a CSS comment of more than `bytes` bytes that reads well.
QByteArray oversizedContent(const QString &name, qint64 bytes)
{
    const QByteArray padding(bytes, 'x');
    if (name.endsWith(QLatin1String(".css")))
        return "/* " + padding + " */\nbody { color: red; }\n";
    if (name == QLatin1String("snippets.json"))
        return R"([{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","name":"big","trigger":";big","body":")" + padding
            + "\"}]";
    return R"({"writeMode":false,"padding":")" + padding + "\"}";
}

// What the storage notice said at first paint ("storage-notice <JSON string>").
QString storageNotice(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("storage-notice "))
            return QJsonDocument::fromJson('[' + line.mid(15) + ']').array().at(0).toString();
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Planted)

class tst_StateFilesAtLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reachesItsWindow_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Planted>("planted");

        const QStringList files = {
            QStringLiteral(".config/sorvane/settings.json"),
            QStringLiteral(".local/share/dev.tolvern.sorvane/snippets.json"),
            QStringLiteral(".local/share/dev.tolvern.sorvane/custom.css"),
            QStringLiteral(".local/share/dev.tolvern.sorvane/mcp-flags.json"),
        };
        for (const QString &file : files) {
            const QByteArray name = QFileInfo(file).fileName().toUtf8();
            QTest::newRow(name + " as a FIFO") << file << Planted::fifo;
            QTest::newRow(name + " linked to /dev/zero") << file << Planted::deviceLink;
            // Larger than any of them may be.
            QTest::newRow(name + " of 20 MB") << file << Planted::oversized;
        }
    }

    void reachesItsWindow()
    {
        QFETCH(QString, file);
        QFETCH(Planted, planted);

        QTemporaryDir home;
        QVERIFY(prepareHome(home.path(), {QStringLiteral(".local/share/dev.tolvern.sorvane")}));
        const QString path = home.filePath(file);
        const QString name = QFileInfo(path).fileName();
        QFile::remove(path);
        switch (planted) {
        case Planted::fifo:
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Planted::deviceLink:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Planted::oversized:
            QVERIFY(writeFile(path, oversizedContent(name, 20 * 1024 * 1024)));
            break;
        }
        struct stat plantedStatus {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &plantedStatus), 0);

        QProcessEnvironment environment = launchEnvironment(home.path());
        environment.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        LaunchedApp app(environment, home.path());
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("first-paint ") || !app.isRunning(), 90000);
        QVERIFY2(app.output().contains("first-paint "), qPrintable(app.ending()));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));

        // What was planted is still there, under a name beside the file's own.
        const QDir folder = QFileInfo(path).dir();
        const QFileInfoList beside = folder.entryInfoList({name + QStringLiteral(".*")},
                                                          QDir::Files | QDir::System | QDir::Hidden);
        QCOMPARE(beside.size(), 1);
        const QFileInfo &aside = beside.constFirst();
        switch (planted) {
        case Planted::fifo: {
            struct stat status {};
            QCOMPARE(::lstat(QFile::encodeName(aside.filePath()).constData(), &status), 0);
            QVERIFY(S_ISFIFO(status.st_mode));
            break;
        }
        case Planted::deviceLink:
            QCOMPARE(aside.symLinkTarget(), QStringLiteral("/dev/zero"));
            break;
        case Planted::oversized:
            QCOMPARE(aside.size(), qint64(oversizedContent(name, 20 * 1024 * 1024).size()));
            break;
        }
        // Renamed, not copied: the very file that was planted.
        struct stat kept {};
        QCOMPARE(::lstat(QFile::encodeName(aside.filePath()).constData(), &kept), 0);
        QCOMPARE(kept.st_ino, plantedStatus.st_ino);
        // The window says where the copy is, once.
        const QString notice = storageNotice(app.output());
        QVERIFY2(notice.count(aside.filePath()) == 1, qPrintable(notice));
        // The name itself: nothing, or a small regular file of the application's.
        const QFileInfo now(path);
        if (now.exists() || now.isSymLink()) {
            QVERIFY(now.isFile() && !now.isSymLink());
            QVERIFY(now.size() < 1024 * 1024);
        }
    }
};

SORVANE_TEST_MAIN(tst_StateFilesAtLaunch)
#include "tst_StateFilesAtLaunch.moc"
