/*
 * Tests AtomicFile's write and save against real files in temporary folders, checking each result
 * with raw system calls where Qt's own calls would hide the detail. Each test makes a file, sets a
 * mode, owner, attribute, link or folder permission, calls AtomicFile, and then compares the
 * content, the stat fields and the folder's listing, so that a leftover temporary name also fails.
 * Rows that need root, extended attributes or ACLs skip themselves rather than fail. The two
 * helpers read a file and list a folder by raw bytes, for names that FileName encodes but a
 * QString path cannot reach through Qt.
 */
#include "TestFiles.h"
#include "PermissionsObeyed.h"
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {
// By the name's bytes, for names Qt's own calls cannot spell.
QByteArray readByName(const QString &path)
{
    // Opening by the path's encoded bytes reaches a file whose name does not decode as text. A
    // file that cannot be opened leaves the stream failed, so the result is an empty array, not an
    // error.
    std::ifstream file(FileName::encode(path).toStdString(), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

// Every name in the folder, as bytes: Qt's listing skips the ones it cannot spell.
QList<QByteArray> namesIn(const QString &folder)
{
    QList<QByteArray> names;
    // A folder that cannot be opened yields an empty list, the same as an empty folder.
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        // Each d_name is taken as the bytes the file system returned, including bytes no encoding
        // can decode, so the comparisons against the expected names are byte for byte.
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // The folder's own two entries are dropped, so a folder holding one file counts as 1,
            // as the tests expect.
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
    // Each row gives a file name as raw bytes and a mode that includes the special bits; the mode
    // is set after a first write and must come back unchanged after the second.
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
        // The 07777 mask in the test keeps the set-group-ID bit, so a save that drops it fails
        // this row.
        QTest::newRow("2755, set-group-ID") << QByteArray("tool.txt") << 02755u;
        // This name is checked only through readByName and namesIn, because those reach a name
        // that QFile cannot.
        QTest::newRow("0444, name taken byte by byte") << QByteArray("caf\xe9.md") << 0444u;
    }

    void replacesContentAndKeepsPermissions()
    {
        QFETCH(QByteArray, name);
        QFETCH(uint, mode);

        // A fresh folder per row, so the count of one name at the end counts only this file and
        // anything a save left behind.
        QTemporaryDir dir;
        const QString path = dir.filePath(FileName::decode(name));
        const QByteArray bytes = FileName::encode(path);
        QVERIFY(AtomicFile::write(path, "old"));
        QCOMPARE(::chmod(bytes.constData(), mode), 0);
        struct stat status {};
        QCOMPARE(::stat(bytes.constData(), &status), 0);
        // Checked before the save, so a mismatch later comes from the save and not from a file
        // system that refused the mode.
        QCOMPARE(status.st_mode & 07777, mode);
        // Without the owner's write bit a process other than root cannot be expected to save, so
        // the row stops here; as root it goes on and must still get the exact mode back.
        if (::geteuid() != 0 && !(mode & 0200))
            QSKIP("Only a process that may replace a read-only file (root, as CI runs) saves over it.");
        QVERIFY(AtomicFile::write(path, "new content"));
        QCOMPARE(readByName(path), QByteArray("new content"));
        QCOMPARE(::stat(bytes.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode);
        // One name only: the save left no temporary file beside the document.
        QCOMPARE(namesIn(dir.path()).size(), 1);
    }

    // A save leaves the file what it was: its owner and group, its attributes and ACL,
    // its other names. Where a new file cannot be made to match (or the folder takes
    // none), the text goes into the file itself. A save that cannot be made says why.
    void saveKeepsWhatTheFileIs_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");   // empty: saved
        // Rows whose setup begins with "owner" run only as root, and each setup string is matched
        // by exact text or prefix in the test, so a new row needs a branch there.
        QTest::newRow("owner and group of another user") << "owner" << QString();
        QTest::newRow("an owner this process may not give") << "owner, no chown" << QString();
        QTest::newRow("extended attribute") << "xattr" << QString();
        QTest::newRow("ACL with a user entry") << "acl" << QString();
        QTest::newRow("no ACL, though the folder gives new files one") << "default acl" << QString();
        QTest::newRow("two names") << "two names" << QString();
        QTest::newRow("folder that takes no new files") << "read-only folder" << QString();
        // Only the last two rows expect a failure, and the reason must match word for word,
        // including the folder's name.
        QTest::newRow("read-only file") << "read-only file" << QStringLiteral("the file is read-only");
        QTest::newRow("new file in a folder that takes none")
            << "new in read-only folder" << QStringLiteral("the folder \"shared\" is read-only");
    }

    void saveKeepsWhatTheFileIs()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        const bool root = ::geteuid() == 0;
        if (setup.startsWith(QLatin1String("owner")) && !root)
            QSKIP("Only root makes a file of another user to save over.");

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/doc.md");
        const QByteArray file = QFile::encodeName(path);
        const QByteArray other = QFile::encodeName(folder + QStringLiteral("/other.md"));
        // Runs on every exit, including QSKIP and failed checks, so a folder left at 0555 cannot
        // stop QTemporaryDir from removing it.
        const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
        QVERIFY(writeFile(path, "old text"));
        // Group write is set, so a save that loses the mode shows up in the st_mode comparison.
        QCOMPARE(::chmod(file.constData(), 0664), 0);

        // The ACL of user::rw- user:1000:rw- group::r-- mask::rw- other::r--, as the
        // system keeps it: the group bits of the mode then show the mask.
        const auto aclEntry = [](quint16 tag, quint16 perm, quint32 id) {
            // Each entry is 8 little-endian bytes: a 16-bit tag, a 16-bit permission and a 32-bit
            // id.
            QByteArray entry(8, '\0');
            qToLittleEndian(tag, entry.data());
            qToLittleEndian(perm, entry.data() + 2);
            qToLittleEndian(id, entry.data() + 4);
            return entry;
        };
        const quint32 none = 0xFFFFFFFF;
        QByteArray acl(4, '\0');
        // A 4-byte header comes first; the five entries are then appended in the order of the text
        // above.
        qToLittleEndian(quint32(2), acl.data());
        acl += aclEntry(0x01, 6, none) + aclEntry(0x02, 6, 1000) + aclEntry(0x04, 4, none) + aclEntry(0x10, 6, none)
               + aclEntry(0x20, 4, none);
        const auto attribute = [](const QByteArray &on, const char *name) {
            // Up to 256 bytes are read; a missing attribute or any error gives an empty array, so
            // a file with no ACL compares equal to empty.
            QByteArray value(256, '\0');
            const ssize_t size = ::getxattr(on.constData(), name, value.data(), size_t(value.size()));
            return size < 0 ? QByteArray() : value.left(size);
        };
        // Any failure other than ENOTSUP counts as settable, so it reaches the QCOMPARE and fails
        // the row; only a file system without the feature skips it.
        const auto settable = [](int result) { return result == 0 || errno != ENOTSUP; };

        if (setup.startsWith(QLatin1String("owner")))
            QCOMPARE(::chown(file.constData(), 1000, 1000), 0);
        // Mode 0666 lets this process write into a file it may not give to another owner, and the
        // inode check below expects that the save wrote into it.
        if (setup == QLatin1String("owner, no chown"))
            QCOMPARE(::chmod(file.constData(), 0666), 0);
        if (setup == QLatin1String("xattr")) {
            const int set = ::setxattr(file.constData(), "user.origin", "kept", 4, 0);
            if (!settable(set))
                QSKIP("The test folder's file system keeps no extended attributes.");
            QCOMPARE(set, 0);
        }
        if (setup == QLatin1String("acl")) {
            const int set = ::setxattr(file.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0);
            if (!settable(set))
                QSKIP("The test folder's file system keeps no ACLs.");
            QCOMPARE(set, 0);
        }
        if (setup == QLatin1String("default acl")) {
            const int set = ::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", acl.constData(),
                                       size_t(acl.size()), 0);
            if (!settable(set))
                QSKIP("The test folder's file system keeps no ACLs.");
            QCOMPARE(set, 0);
            QVERIFY(attribute(file, "system.posix_acl_access").isEmpty());   // made before the default
        }
        if (setup == QLatin1String("two names"))
            QCOMPARE(::link(file.constData(), other.constData()), 0);
        // Matches both read-only folder rows; 0555 on the folder stops new names there but leaves
        // doc.md itself writable.
        if (setup.contains(QLatin1String("read-only folder")))
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        if (setup == QLatin1String("read-only file"))
            QCOMPARE(::chmod(file.constData(), 0444), 0);
        // Only this row saves to a name that does not yet exist, while the before and after checks
        // still read doc.md, which must come through untouched.
        const QString target = setup == QLatin1String("new in read-only folder") ? folder + QStringLiteral("/new.md") : path;

        struct stat before {};
        QCOMPARE(::stat(file.constData(), &before), 0);
        const QByteArray aclBefore = attribute(file, "system.posix_acl_access");
        QString reason;
        bool saved = false;
        {
            // Root saves a user's file as root may; it meets the permissions elsewhere,
            // and cannot give the file away without CAP_CHOWN.
            const PermissionsObeyed permissions = setup == QLatin1String("owner") ? PermissionsObeyed(std::initializer_list<int>())
                                                  : setup == QLatin1String("owner, no chown") ? PermissionsObeyed{CAP_CHOWN}
                                                                                              : PermissionsObeyed{};
            // A guard that did not take effect fails the row before the save; the block ends right
            // after the save, so the guard covers that call alone.
            QVERIFY(permissions.obeyed());
            saved = AtomicFile::save(target, "the new text", &reason);
        }
        // The reason is compared first, so a mismatch reports the text rather than just the bool.
        QCOMPARE(reason, error);
        QCOMPARE(saved, error.isEmpty());
        struct stat after {};
        QCOMPARE(::stat(file.constData(), &after), 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        // st_mode covers the file type and every permission bit, so for the ACL row it also checks
        // the mask shown in the group bits.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(attribute(file, "system.posix_acl_access"), aclBefore);
        QCOMPARE(readFile(path), error.isEmpty() ? QByteArray("the new text") : QByteArray("old text"));
        if (setup == QLatin1String("xattr"))
            QCOMPARE(attribute(file, "user.origin"), QByteArray("kept"));
        if (setup == QLatin1String("acl"))
            QCOMPARE(aclBefore, acl);
        if (setup == QLatin1String("two names")) {
            QCOMPARE(readFile(QFile::decodeName(other)), QByteArray("the new text"));
            // The same inode and two links show that the text went into the shared file; a new
            // file under one name would have split the two names apart.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_nlink, nlink_t(2));
        }
        if (setup == QLatin1String("owner, no chown") || setup == QLatin1String("read-only folder"))
            QCOMPARE(after.st_ino, before.st_ino);   // written into, not replaced
        QStringList names{QStringLiteral("doc.md")};
        if (setup == QLatin1String("two names"))
            names.append(QStringLiteral("other.md"));
        // Hidden files are listed too, so a leftover dot-named temporary file fails the
        // comparison.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        // The folder of pending copies must be gone after every save, whether it succeeded or not.
        QVERIFY(!QFileInfo::exists(AtomicFile::pendingCopiesFolder()));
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
            // Scoped to the write alone; 4096 bytes against a limit of 4 leaves the write far
            // short.
            FileSizeLimit limit(4);
            ok = AtomicFile::write(path, QByteArray(4096, 'x'), &error);
        }
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path), QByteArray("the old text"));
        // Still one file: the short copy was not left beside the document.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // The system ends a name at its first NUL byte: such a path would write over the
    // file whose name is the part before it (as a server's file name could make it).
    void nameWithANulWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("after"); // what follows the NUL
        // Each row pairs the name a NUL would cut the path down to with the bytes after it; the
        // last row has nothing after the NUL.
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
        // The NUL travels inside the QString, so it reaches AtomicFile intact; only a conversion
        // to a C string would cut the path there.
        const QString withNul = kept + QChar(0) + QString::fromUtf8(after);
        QString error;
        // First with no file of that name: the write must fail rather than create the cut-short
        // name.
        QVERIFY(!AtomicFile::write(withNul, "the server's bytes", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(namesIn(dir.path()).isEmpty());

        // Then with the file present, where the cut-short name would overwrite the user's text.
        QVERIFY(AtomicFile::write(kept, "the user's text"));
        error.clear();
        QVERIFY(!AtomicFile::write(withNul, "the server's bytes", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readByName(kept), QByteArray("the user's text"));
        // Exactly one name, compared as bytes, so no temporary file was left either.
        QCOMPARE(namesIn(dir.path()), QList<QByteArray>{existing});
        // QTemporaryDir cannot remove a name Qt cannot spell.
        QCOMPARE(::unlink(FileName::encode(kept).constData()), 0);
    }

    // What the name leads to is replaced, through a link too: at the end of a link only
    // a regular file is. A FIFO that took the name itself gives it back to the file.
    void writesOnlyOverARegularFile_data()
    {
        // planted says what stands at the save's name; written says whether the save is expected
        // to succeed.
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
        // The FIFO is made for every row, so the final lstat can show that it was neither written
        // nor replaced.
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
        // A refused save must give a reason; a successful one leaves the error empty.
        QCOMPARE(error.isEmpty(), written);
        // The save put a regular file under the FIFO's name, so readFile gets the text back and
        // the FIFO checks below do not apply.
        if (planted == QLatin1String("fifo")) {
            QCOMPARE(readFile(fifo), QByteArray("new"));
            return;
        }
        QCOMPARE(readFile(file), planted == QLatin1String("link to file") ? QByteArray("new") : QByteArray("old"));
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
        // The FIFO is still a FIFO, so a link to it did not lead the save to replace or write it.
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    void missingFolderFails()
    {
        QTemporaryDir dir;
        QString error;
        // Two missing folder levels: the write returns false with a reason.
        QVERIFY(!AtomicFile::write(dir.filePath(QStringLiteral("no/such/doc.md")), "x", &error));
        QVERIFY(!error.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_AtomicFile)
#include "tst_AtomicFile.moc"
