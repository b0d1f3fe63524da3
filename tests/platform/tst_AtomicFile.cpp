#include "TestFiles.h"
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {
// By the name's bytes, for names Qt's own calls cannot spell.
QByteArray readByName(const QString &path)
{
    std::ifstream file(FileName::encode(path).toStdString(), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

// Every name in the folder, as bytes: Qt's listing skips the ones it cannot spell.
QList<QByteArray> namesIn(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
    }
    return names;
}
} // namespace

class tst_AtomicFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replacesContentAndKeepsPermissions_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<uint>("mode");

        // The mode comes back bit for bit, also for a process that may write anything
        // (root): it gains no write bit the owner had taken away.
        QTest::newRow("0444") << QByteArray("doc.md") << 0444u;
        QTest::newRow("0400") << QByteArray("doc.md") << 0400u;
        QTest::newRow("0600: group and others gain nothing") << QByteArray("doc.md") << 0600u;
        QTest::newRow("0640") << QByteArray("doc.md") << 0640u;
        QTest::newRow("0755") << QByteArray("doc.md") << 0755u;
        QTest::newRow("0664") << QByteArray("doc.md") << 0664u;
        QTest::newRow("0604") << QByteArray("doc.md") << 0604u;
        QTest::newRow("2755, set-group-ID") << QByteArray("tool.txt") << 02755u;
        QTest::newRow("0444, name taken byte by byte") << QByteArray("caf\xe9.md") << 0444u;
    }

    void replacesContentAndKeepsPermissions()
    {
        QFETCH(QByteArray, name);
        QFETCH(uint, mode);

        QTemporaryDir dir;
        const QString path = dir.filePath(FileName::decode(name));
        const QByteArray bytes = FileName::encode(path);
        QVERIFY(AtomicFile::write(path, "old"));
        QCOMPARE(::chmod(bytes.constData(), mode), 0);
        struct stat status {};
        QCOMPARE(::stat(bytes.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode);
        if (::geteuid() != 0 && !(mode & 0200))
            QSKIP("Only a process that may replace a read-only file (root, as CI runs) saves over it.");
        QVERIFY(AtomicFile::write(path, "new content"));
        QCOMPARE(readByName(path), QByteArray("new content"));
        QCOMPARE(::stat(bytes.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode);
        QCOMPARE(namesIn(dir.path()).size(), 1);
    }

    // A write that runs out of room (full disk, size limit) must not be committed.
    void shortWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.md"));
        QVERIFY(AtomicFile::write(path, "the old text"));
        QString error;
        bool ok = true;
        {
            FileSizeLimit limit(4);
            ok = AtomicFile::write(path, QByteArray(4096, 'x'), &error);
        }
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path), QByteArray("the old text"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // The system ends a name at its first NUL byte: such a path would write over the
    // file whose name is the part before it (as a server's file name could make it).
    void nameWithANulWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("after"); // what follows the NUL
        QTest::newRow("name Qt can spell") << QByteArray("notes.") << QByteArray("docx");
        QTest::newRow("name taken byte by byte") << QByteArray("caf\xe9.md") << QByteArray(".bak");
        QTest::newRow("NUL at the end") << QByteArray("report.md") << QByteArray();
    }
    void nameWithANulWritesNothing()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString kept = dir.filePath(FileName::decode(existing));
        const QString withNul = kept + QChar(0) + QString::fromUtf8(after);
        QString error;
        QVERIFY(!AtomicFile::write(withNul, "the server's bytes", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(namesIn(dir.path()).isEmpty());

        QVERIFY(AtomicFile::write(kept, "the user's text"));
        error.clear();
        QVERIFY(!AtomicFile::write(withNul, "the server's bytes", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readByName(kept), QByteArray("the user's text"));
        QCOMPARE(namesIn(dir.path()), QList<QByteArray>{existing});
        // QTemporaryDir cannot remove a name Qt cannot spell.
        QCOMPARE(::unlink(FileName::encode(kept).constData()), 0);
    }

    // What the name leads to is replaced, through a link too: at the end of a link only
    // a regular file is. A FIFO that took the name itself gives it back to the file.
    void writesOnlyOverARegularFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("written");
        QTest::newRow("link to a FIFO") << "link to fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a regular file") << "link to file" << true;
        QTest::newRow("FIFO in the file's place") << "fifo" << true;
    }
    void writesOnlyOverARegularFile()
    {
        QFETCH(QString, planted);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        const QString file = dir.filePath(QStringLiteral("file"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(writeFile(file, "old"));
        QString path = dir.filePath(QStringLiteral("state.json"));
        if (planted == QLatin1String("fifo"))
            path = fifo;
        else if (planted == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("state.json")));
        else
            QVERIFY(QFile::link(planted.endsWith(QLatin1String("fifo")) ? fifo : file, path));

        QString error;
        QCOMPARE(AtomicFile::write(path, "new", &error), written);
        QCOMPARE(error.isEmpty(), written);
        if (planted == QLatin1String("fifo")) {
            QCOMPARE(readFile(fifo), QByteArray("new"));
            return;
        }
        QCOMPARE(readFile(file), planted == QLatin1String("link to file") ? QByteArray("new") : QByteArray("old"));
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    void missingFolderFails()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!AtomicFile::write(dir.filePath(QStringLiteral("no/such/doc.md")), "x", &error));
        QVERIFY(!error.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_AtomicFile)
#include "tst_AtomicFile.moc"
