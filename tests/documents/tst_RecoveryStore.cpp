/*
 * Tests for RecoveryStore, which saves each modified tab's text as an upper-case-UUID-named ".md"
 * file in the "Recovery" folder under the support folder, with a one-line JSON metadata file
 * beside it. The tests check that a fresh store reads those files back, that later writes and
 * clearing remove only what this run wrote, and that snapshots found from an earlier run stay
 * until the offer is answered and replaced. They also check that damaged snapshots are copied or
 * moved aside, that FIFOs never block a read, and that failed writes are logged and leave the old
 * snapshot in place. Each test starts from an empty support folder.
 */
#include "TestFiles.h"
#include "FileSizeLimit.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "documents/DocumentSessionState.h"
#include "documents/RecoveryStore.h"
#include "platform/AppPaths.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QtConcurrent>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed ids give known file names; every multi-snapshot read below expects untitledId's snapshot
// before fileId's.
const QUuid untitledId = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
const QUuid fileId = QUuid::fromString(QStringLiteral("{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}"));

// Non-ASCII text checks the UTF-8 round trip; with no lastSavedText given, its metadata carries no
// digest.
const RecoverySnapshot untitled{untitledId, QStringLiteral("draft ✎ ünïcode\n"), QStringLiteral("Untitled"), QString()};
// The fifth field, the text as last saved, is what the metadata's SHA-256 digest is taken from.
const RecoverySnapshot onFile{fileId, QStringLiteral("edited"), QStringLiteral("notes.md"),
                              QStringLiteral("/home/user/notes.md"), QStringLiteral("as saved ✎\n")};



QString snapshotPath(const QString &folder, const QUuid &id, const char *suffix)
{
    return folder + QLatin1Char('/') + DocumentSessionState::uuidText(id) + QLatin1String(suffix);
}

// Keeps the read order, so comparisons below also check order.
QList<QUuid> idsOf(const QList<RecoveredSnapshot> &snapshots)
{
    QList<QUuid> ids;
    for (const RecoveredSnapshot &snapshot : snapshots)
        ids.append(snapshot.id);
    return ids;
}

} // namespace

class tst_RecoveryStore : public QObject
{
    Q_OBJECT

    LogRecorder log;

    // Each call makes a new store over the same folder, so reading with a second store proves the
    // data came from disk rather than from memory; every warning goes to log.
    RecoveryStore makeStore(const QString &support = AppPaths::supportFolder()) { return RecoveryStore(support, log.sink()); }

private Q_SLOTS:
    // Removing the whole support folder also removes copies kept aside beside Recovery, so no test
    // sees another's files.
    void init()
    {
        log.lines.clear();
        QDir(AppPaths::supportFolder()).removeRecursively();
    }

    void writesReadsAndClears()
    {
        RecoveryStore store = makeStore();
        QCOMPARE(store.folderPath(), AppPaths::supportFolder() + QStringLiteral("/Recovery"));
        store.writeSnapshots({untitled, onFile});
        const QString folder = store.folderPath();

        QCOMPARE(readFile(snapshotPath(folder, untitledId, ".md")), untitled.text.toUtf8());
        QCOMPARE(readFile(snapshotPath(folder, fileId, ".md")), QByteArray("edited"));
        QVERIFY(QFile::exists(folder + QStringLiteral("/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE.json")));
        const QByteArray untitledMeta = readFile(snapshotPath(folder, untitledId, ".json"));
        // The metadata is compact JSON, a single line.
        QVERIFY(!untitledMeta.contains('\n'));
        QCOMPARE(QJsonDocument::fromJson(untitledMeta).object(),
                 (QJsonObject{{"title", "Untitled"}, {"originalPath", ""}}));
        // A tab of a file says what its text was edited from: the saved text's SHA-256.
        const QByteArray savedDigest = QCryptographicHash::hash(onFile.lastSavedText.toUtf8(), QCryptographicHash::Sha256).toHex();
        QCOMPARE(QJsonDocument::fromJson(readFile(snapshotPath(folder, fileId, ".json"))).object(),
                 (QJsonObject{{"title", "notes.md"},
                              {"originalPath", "/home/user/notes.md"},
                              {"lastSavedTextSHA256", QString::fromLatin1(savedDigest)}}));

        const QList<RecoveredSnapshot> read = makeStore().readSnapshots();
        QCOMPARE(idsOf(read), (QList<QUuid>{untitledId, fileId}));
        QCOMPARE(read.at(0).text, untitled.text);
        QCOMPARE(read.at(1).text, onFile.text);
        QCOMPARE(read.at(0).savedTextDigest, QByteArray());
        QCOMPARE(read.at(1).savedTextDigest, savedDigest);
        QCOMPARE(RecoveryStore::savedTextDigest(onFile.lastSavedText), savedDigest);
        // The read time is the ".md" file's modification time, in UTC.
        QCOMPARE(read.at(0).modified, QFileInfo(snapshotPath(folder, untitledId, ".md")).lastModified().toUTC());

        store.clear();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(store.readSnapshots().isEmpty());
        // A second clear on a missing folder must neither fail nor log.
        store.clear();
        QVERIFY(log.lines.isEmpty());
    }

    // The digest is taken a block at a time; a character split across two blocks, or a
    // text just past one, must give the digest of the whole text's UTF-8.
    void savedTextDigestIsTheUtf8Digest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("short, not ASCII") << QStringLiteral("Grüße ✎\n");
        // 65535 'a' then an emoji: its two UTF-16 halves sit on either side of index 65536.
        QTest::newRow("surrogate pair across a block end")
            << QString(64 * 1024 - 1, QLatin1Char('a')) + QStringLiteral("\U0001F600 tail");
        // 196615 copies of é, each two UTF-8 bytes, so the byte stream is longer than the
        // character count.
        QTest::newRow("three blocks and a bit") << QString(3 * 64 * 1024 + 7, QChar(0x00E9));
    }
    void savedTextDigestIsTheUtf8Digest()
    {
        QFETCH(QString, text);
        QCOMPARE(RecoveryStore::savedTextDigest(text),
                 QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    // Metadata from an older version has no digest; one that is not 64 hex digits is
    // no digest either. Both read as "not known".
    void savedTextDigestReadBack_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QByteArray>("digest");
        // 64 lower-case hex digits, the only form read back as a digest.
        const QByteArray good(64, 'a');
        const auto with = [](const QByteArray &digest) {
            return "{\"originalPath\":\"/n.md\",\"lastSavedTextSHA256\":\"" + digest + "\"}";
        };
        QTest::newRow("as written") << with(good) << good;
        QTest::newRow("older version: none") << QByteArray("{\"title\":\"n.md\",\"originalPath\":\"/n.md\"}")
                                             << QByteArray();
        // Upper-case hex is refused, so only lower case counts.
        QTest::newRow("upper case") << with(good.toUpper()) << QByteArray();
        QTest::newRow("too short") << with(good.left(63)) << QByteArray();
        // A digest that is not a JSON string is ignored.
        QTest::newRow("a number") << QByteArray("{\"lastSavedTextSHA256\":12}") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("lastSavedTextSHA256") << QByteArray();
    }
    void savedTextDigestReadBack()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QByteArray, digest);
        // Files are written by hand here, so the store reads what it finds rather than what it
        // wrote.
        const QString folder = AppPaths::supportFolder() + QStringLiteral("/Recovery");
        QVERIFY(writeFile(snapshotPath(folder, fileId, ".md"), "text"));
        QVERIFY(writeFile(snapshotPath(folder, fileId, ".json"), metadata));
        const QList<RecoveredSnapshot> read = makeStore().readSnapshots();
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.constFirst().savedTextDigest, digest);
    }

    // A tab saved or closed since the last tick must never be offered back after a crash.
    void snapshotsOfOtherTabsRemoved()
    {
        RecoveryStore store = makeStore();
        store.writeSnapshots({untitled, onFile});
        QVERIFY(writeFile(store.folderPath() + QStringLiteral("/notes.txt"), "not ours"));
        // No saved text here, so this snapshot's metadata has no digest.
        const RecoverySnapshot edited{fileId, QStringLiteral("edited again"), onFile.title, onFile.originalPath};
        // Writing only fileId makes the untitled tab's pair go, while the unrelated notes.txt
        // stays.
        store.writeSnapshots({edited});

        QVERIFY(!QFile::exists(snapshotPath(store.folderPath(), untitledId, ".md")));
        QVERIFY(!QFile::exists(snapshotPath(store.folderPath(), untitledId, ".json")));
        QVERIFY(QFile::exists(store.folderPath() + QStringLiteral("/notes.txt")));
        const QList<RecoveredSnapshot> read = makeStore().readSnapshots();
        QCOMPARE(idsOf(read), QList<QUuid>{fileId});
        QCOMPARE(read.first().text, QStringLiteral("edited again"));

        // No modified tab left: what it wrote goes, and a file it did not write stays.
        store.writeSnapshots({});
        // An empty list removes the fileId pair this store wrote, leaving only the file it never
        // wrote.
        QCOMPARE(QDir(store.folderPath()).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    }

    // Snapshots an earlier run left (not yet offered, or kept to be offered again) are
    // never removed or overwritten by this run's writes, nor by clearing: one under the
    // id of a tab this run snapshots, in any spelling, moves to a name of its own.
    void earlierSnapshotsOutliveWritesAndClearing()
    {
        const QString folder = AppPaths::supportFolder() + QStringLiteral("/Recovery");
        const QUuid otherId = QUuid::fromString(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
        const QString upper = DocumentSessionState::uuidText(fileId);
        const QString lower = upper.toLower();
        // otherId has a ".md" but no metadata; it must still survive as a snapshot.
        QVERIFY(writeFile(snapshotPath(folder, otherId, ".md"), "another tab's text"));
        QVERIFY(writeFile(folder + QLatin1Char('/') + upper + QStringLiteral(".md"), "earlier text"));
        QVERIFY(writeFile(folder + QLatin1Char('/') + upper + QStringLiteral(".json"),
                          R"({"title":"notes.md","originalPath":"/home/user/notes.md"})"));
        // The same id in lower case is a second earlier snapshot that must not be confused with
        // the upper-case one.
        QVERIFY(writeFile(folder + QLatin1Char('/') + lower + QStringLiteral(".md"), "other spelling"));

        RecoveryStore store = makeStore();
        QVERIFY(store.writeSnapshots({onFile}).ok);
        QCOMPARE(readFile(snapshotPath(folder, fileId, ".md")), onFile.text.toUtf8());
        // Each of these three calls would remove this run's own files; none may touch the earlier
        // ones.
        store.writeSnapshots({untitled});
        store.writeSnapshots({});
        store.clear();

        QMap<QString, QString> found;   // text → the file its metadata names
        for (const RecoveredSnapshot &snapshot : makeStore().readSnapshots())
            found.insert(snapshot.text, snapshot.originalPath);
        // The moved snapshot kept its metadata, so its original path still reads back; the two
        // without metadata read an empty path. Nothing this run wrote is left.
        QCOMPARE(found, (QMap<QString, QString>{{QStringLiteral("another tab's text"), QString()},
                                                {QStringLiteral("earlier text"), QStringLiteral("/home/user/notes.md")},
                                                {QStringLiteral("other spelling"), QString()}}));
        QVERIFY(log.lines.isEmpty());
    }

    void answeredSnapshotsGoOnceReplaced_data()
    {
        // Steps: "write" writes onFile, "fail" writes it under a file-size limit, "write none"
        // writes an empty list, anything else clears.
        QTest::addColumn<QStringList>("then");   // what the store does after the answer
        QTest::addColumn<bool>("offeredStay");
        QTest::newRow("every text written") << QStringList{"write"} << false;
        QTest::newRow("a write that fails") << QStringList{"fail"} << true;
        QTest::newRow("a write that fails, then one that does not") << QStringList{"fail", "write"} << false;
        QTest::newRow("nothing modified any more") << QStringList{"write none"} << false;
        QTest::newRow("cleared") << QStringList{"clear"} << false;
    }

    // Snapshots found and answered stay until every text the tabs now hold is written
    // (one of the same id written over, never moved aside to be offered twice), so a
    // crash in between offers them again; a write that fails keeps them.
    void answeredSnapshotsGoOnceReplaced()
    {
        QFETCH(QStringList, then);
        QFETCH(bool, offeredStay);
        const QString folder = AppPaths::supportFolder() + QStringLiteral("/Recovery");
        const QUuid otherId = QUuid::fromString(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
        const QString upper = DocumentSessionState::uuidText(fileId);
        QVERIFY(writeFile(folder + QLatin1Char('/') + upper + QStringLiteral(".md"), "earlier text"));
        QVERIFY(writeFile(folder + QLatin1Char('/') + upper + QStringLiteral(".json"),
                          R"({"title":"notes.md","originalPath":"/home/user/notes.md"})"));
        // A lower-case ".md" paired with upper-case metadata: the two still read as one snapshot
        // with the id otherId.
        QVERIFY(writeFile(folder + QLatin1Char('/') + DocumentSessionState::uuidText(otherId).toLower() + QStringLiteral(".md"),
                          "another tab's text"));
        QVERIFY(writeFile(snapshotPath(folder, otherId, ".json"), R"({"title":"Untitled","originalPath":""})"));

        RecoveryStore store = makeStore();
        // Both earlier snapshots are found.
        QCOMPARE(store.readSnapshots().size(), 2);
        // Answer the offer; from here on, writes and clearing may remove what was found.
        store.releaseFound();
        for (const QString &step : std::as_const(then)) {
            if (step == QLatin1String("write")) {
                QVERIFY(store.writeSnapshots({onFile}).ok);
            } else if (step == QLatin1String("fail")) {
                // The limit lasts only while this scope is open, making this one write fail.
                FileSizeLimit limit(4);
                QVERIFY(!store.writeSnapshots({onFile}).ok);
            } else if (step == QLatin1String("write none")) {
                QVERIFY(store.writeSnapshots({}).ok);
            } else {
                store.clear();
            }
        }

        QMap<QUuid, QString> found;
        for (const RecoveredSnapshot &snapshot : makeStore().readSnapshots())
            found.insert(snapshot.id, snapshot.text);
        QMap<QUuid, QString> expected;
        // Only a failed write keeps both found snapshots; after a good write only onFile's
        // remains, and after "write none" or clear nothing remains.
        if (offeredStay)
            expected = {{fileId, QStringLiteral("earlier text")}, {otherId, QStringLiteral("another tab's text")}};
        else if (then.constLast() == QLatin1String("write"))
            expected = {{fileId, onFile.text}};
        QCOMPARE(found, expected);
        // A text and what it belongs to for each, nothing else.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // Every snapshot left has exactly its ".md" and ".json", with no stray copies.
        QCOMPARE(files.size(), 2 * expected.size());
        // The folder itself goes once nothing is left in it.
        QCOMPARE(QFileInfo::exists(folder), !expected.isEmpty());
    }

    // A damaged snapshot no copy can be made of (nothing could be read, or the system
    // refuses the copy) is moved aside by renaming: it still keeps its bytes as found.
    void damagedSnapshotsMovedAsideUnread_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::newRow("cannot be read") << false;
        QTest::newRow("not UTF-8, too big to copy") << true;
    }

    void damagedSnapshotsMovedAsideUnread()
    {
        QFETCH(bool, readable);
        RecoveryStore store = makeStore();
        const QString path = snapshotPath(store.folderPath(), untitledId, ".md");
        // One byte that is not UTF-8, then 64 KiB, more than the 4096 limit below allows to be
        // copied.
        const QByteArray bytes = "caf\xe9 " + QByteArray(64 * 1024, 'x');
        if (readable) {
            QVERIFY(writeFile(path, bytes));
        } else {
            // Opens, then fails every read, whoever runs the test (root reads any file).
            QVERIFY(QDir().mkpath(store.folderPath()));
            // A link, so the move aside can be seen to rename the link itself.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
        }

        QList<RecoveredSnapshot> read;
        {
            // The limit covers only the read, so the copy aside fails and the store must rename
            // instead.
            FileSizeLimit limit(4096);
            read = store.readSnapshots();
        }
        QCOMPARE(read.size(), 1);
        // 1 counts the single bad byte; -1 marks a snapshot that could not be read at all.
        QCOMPARE(read.at(0).damagedBytes, readable ? 1 : -1);
        const QString kept = read.at(0).keptAsidePath;
        // Kept aside beside the Recovery folder, in the support folder, not inside it.
        QCOMPARE(QFileInfo(kept).absolutePath(), AppPaths::supportFolder());
        // Neither the file nor a dangling link stays under the snapshot's name.
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        if (readable)
            QCOMPARE(readFile(kept), bytes);
        else
            QCOMPARE(QFileInfo(kept).symLinkTarget(), QStringLiteral("/proc/self/mem"));
        store.clear();
        // Clearing removes the Recovery folder only; the kept-aside file or link stays.
        QVERIFY(QFileInfo(kept).isSymLink() || QFileInfo(kept).isFile());
    }

    // Only UUID-named ".md" files are snapshots; empty ones count. One that is not
    // UTF-8 still comes back, its bad bytes replaced, and is copied aside as found,
    // staying where it was until its offer is answered.
    void readIgnoresOtherFiles()
    {
        RecoveryStore store = makeStore();
        const QString folder = store.folderPath();
        const QUuid emptyId = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
        const QUuid badId = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-000000000002}"));
        const QByteArray badBytes("bad \xff\xfe utf-8");
        QVERIFY(writeFile(snapshotPath(folder, emptyId, ".md"), QByteArray()));
        QVERIFY(writeFile(snapshotPath(folder, badId, ".md"), badBytes));
        QVERIFY(writeFile(snapshotPath(folder, fileId, ".json"), "{}"));
        // The suffix must be lower-case ".md".
        QVERIFY(writeFile(snapshotPath(folder, untitledId, ".MD"), "upper case suffix"));
        QVERIFY(writeFile(folder + QStringLiteral("/README.md"), "not a snapshot"));
        // A UUID in braces is not a snapshot name.
        QVERIFY(writeFile(folder + QStringLiteral("/{11111111-2222-4333-8444-555555555555}.md"), "braces"));
        // A directory with a snapshot's name is skipped.
        QVERIFY(QDir().mkpath(snapshotPath(folder, QUuid::createUuid(), ".md")));

        const QList<RecoveredSnapshot> read = store.readSnapshots();
        // Metadata with no ".md" is not a snapshot; an empty ".md" is.
        QCOMPARE(idsOf(read), (QList<QUuid>{emptyId, badId}));
        QVERIFY(read.at(0).text.isEmpty());
        QVERIFY(!read.at(0).isDamaged());
        QVERIFY(read.at(0).keptAsidePath.isEmpty());
        // Each of the two bad bytes becomes one U+FFFD, so the count is 2.
        QCOMPARE(read.at(1).text, QStringLiteral("bad \uFFFD\uFFFD utf-8"));
        QCOMPARE(read.at(1).damagedBytes, 2);
        QCOMPARE(QFileInfo(read.at(1).keptAsidePath).absolutePath(), AppPaths::supportFolder());
        // The copy's name starts with "Recovery-", the snapshot's name, then ".md.corrupt-",
        // followed by a part the test does not fix.
        QVERIFY(QFileInfo(read.at(1).keptAsidePath).fileName().startsWith(
            QStringLiteral("Recovery-") + DocumentSessionState::uuidText(badId) + QStringLiteral(".md.corrupt-")));
        QCOMPARE(readFile(read.at(1).keptAsidePath), badBytes);

        // Read again, as after an offer nobody answered: still there, its copy the same.
        const QList<RecoveredSnapshot> again = store.readSnapshots();
        QCOMPARE(idsOf(again), (QList<QUuid>{emptyId, badId}));
        // A second read reuses the copy made by the first instead of making another.
        QCOMPARE(again.at(1).keptAsidePath, read.at(1).keptAsidePath);
        const QString copies = QStringLiteral("Recovery-") + DocumentSessionState::uuidText(badId) + QStringLiteral(".md.corrupt-*");
        QCOMPARE(QDir(AppPaths::supportFolder()).entryList({copies}, QDir::Files).size(), 1);
        // Answered, it goes; clearing leaves the copy alone.
        store.discardFound();
        QVERIFY(makeStore().readSnapshots().isEmpty());
        store.clear();
        // The copy aside is never part of what clear removes.
        QCOMPARE(readFile(read.at(1).keptAsidePath), badBytes);
    }

    // A snapshot or its metadata that is no regular file (a FIFO nobody writes to, or a
    // link to one) is not waited on: a snapshot comes back unreadable, metadata unread.
    void noRegularFileIsNotRead_data()
    {
        QTest::addColumn<bool>("snapshotIsLink");
        QTest::newRow("metadata a FIFO") << false;
        QTest::newRow("snapshot a link to a FIFO") << true;
    }

    void noRegularFileIsNotRead()
    {
        QFETCH(bool, snapshotIsLink);
        RecoveryStore store = makeStore();
        const QString text = snapshotPath(store.folderPath(), fileId, ".md");
        QVERIFY(writeFile(snapshotPath(store.folderPath(), untitledId, ".md"), "text"));
        // The FIFO is either untitledId's metadata or, in the link case, a file in the support
        // folder that fileId's ".md" links to.
        const QByteArray fifo = QFile::encodeName(snapshotIsLink ? AppPaths::supportFolder() + QStringLiteral("/pipe")
                                                                 : snapshotPath(store.folderPath(), untitledId, ".json"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        if (snapshotIsLink)
            QVERIFY(QFile::link(QFile::decodeName(fifo), text));

        // Read on another thread, so a read blocked opening the FIFO cannot hang the test thread;
        // up to 20 seconds are allowed.
        QFuture<QList<RecoveredSnapshot>> read = QtConcurrent::run([&store] { return store.readSnapshots(); });
        const bool finished = QTest::qWaitFor([&] { return read.isFinished(); }, 20000);
        if (!finished) {
            // Let the reader go, so the thread pool can end.
            const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            read.waitForFinished();
        }
        QVERIFY2(finished, "reading waited on the FIFO");
        const QList<RecoveredSnapshot> found = read.result();
        // The linked snapshot still comes back, as unreadable; FIFO metadata just leaves the
        // snapshot without metadata.
        QCOMPARE(idsOf(found), snapshotIsLink ? (QList<QUuid>{untitledId, fileId}) : QList<QUuid>{untitledId});
        QCOMPARE(found.at(0).text, QStringLiteral("text"));
        // The metadata was never read, so no original path is known.
        QVERIFY(found.at(0).originalPath.isEmpty());
        if (snapshotIsLink)
            QCOMPARE(found.at(1).damagedBytes, -1);
    }

    void decodeReplacing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("damaged");
        // In the rows below, the damage count is the number of U+FFFD added for bad input; here it
        // is one per bad byte, as in "overlong" (5 bytes, 5) or "surrogate half" (3 bytes, 3).
        const QString r(QChar::ReplacementCharacter);
        QTest::newRow("well-formed, every length") << QByteArray("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
                                                  << QStringLiteral("a\u00e9\u20ac\U0001F600") << 0;
        QTest::newRow("a real U+FFFD is not damage") << QByteArray("\xef\xbf\xbd") << r << 0;
        QTest::newRow("stray bytes") << QByteArray("x\xff\xfey") << QStringLiteral("x") + r + r + QStringLiteral("y") << 2;
        QTest::newRow("Latin-1 e acute") << QByteArray("caf\xe9 au lait") << QStringLiteral("caf") + r + QStringLiteral(" au lait")
                                         << 1;
        // A sequence cut short at the end still counts each of its 2 bytes.
        QTest::newRow("cut at the end") << QByteArray("ok\xe2\x82") << QStringLiteral("ok") + r + r << 2;
        QTest::newRow("overlong") << QByteArray("\xc0\x80\xe0\x80\x80") << QString(5, QChar::ReplacementCharacter) << 5;
        QTest::newRow("surrogate half") << QByteArray("\xed\xa0\x80z") << QString(3, QChar::ReplacementCharacter) + QStringLiteral("z")
                                        << 3;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString(4, QChar::ReplacementCharacter) << 4;
        // An embedded NUL is valid UTF-8 and stays in the text.
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString::fromUtf8("a\0b", 3) << 0;
        // A U+FEFF is text like any other: a tab's text may begin with one (a file with
        // two byte order marks opens so), or hold one anywhere.
        QTest::newRow("U+FEFF first") << QByteArray("\xef\xbb\xbf# T") << QStringLiteral("\uFEFF# T") << 0;
        QTest::newRow("U+FEFF after a stray byte") << QByteArray("a\xff\xef\xbb\xbf" "b")
                                                   << QStringLiteral("a") + r + QStringLiteral("\uFEFFb") << 1;
        QTest::newRow("U+FEFF first, damage later") << QByteArray("\xef\xbb\xbf" "a\xff")
                                                    << QStringLiteral("\uFEFFa") + r << 1;
    }

    void decodeReplacing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(int, damaged);
        // Starting from -7 shows that decodeReplacing writes the count even when it is 0.
        qsizetype count = -7;
        QCOMPARE(RecoveryStore::decodeReplacing(bytes, &count), text);
        QCOMPARE(count, qsizetype(damaged));
    }

    void writeFailuresAreLoggedAndKeepOldSnapshot()
    {
        RecoveryStore store = makeStore();
        store.writeSnapshots({onFile});
        // 8192 characters of text and of title, both far beyond the 64-byte limit below, so each
        // of the two files fails to write.
        const RecoverySnapshot longer{fileId, QString(8192, QLatin1Char('x')), QString(8192, QLatin1Char('t')),
                                      onFile.originalPath};
        {
            FileSizeLimit limit(64);
            store.writeSnapshots({longer});
        }
        // The failed write left the earlier snapshot's bytes as they were.
        QCOMPARE(readFile(snapshotPath(store.folderPath(), fileId, ".md")), QByteArray("edited"));
        const QString uuid = DocumentSessionState::uuidText(fileId);
        QCOMPARE(log.lines.size(), 2);
        // Metadata is written before the snapshot, so its failure is logged first.
        QCOMPARE(log.lines.at(0).message, QStringLiteral("crash-recovery metadata write failed for doc ") + uuid);
        QCOMPARE(log.lines.at(1).message, QStringLiteral("crash-recovery snapshot write failed for doc ") + uuid);
        for (const LogRecorder::Line &line : log.lines) {
            QCOMPARE(line.level, DiagnosticLogBuffer::Level::Warn);
            QCOMPARE(line.category, QStringLiteral("recovery"));
            QVERIFY(line.hasError);
        }
    }

    void folderCannotBeCreated()
    {
        // A regular file where the support folder should be, so "Recovery" cannot be made under
        // it.
        QVERIFY(writeFile(AppPaths::supportFolder() + QStringLiteral("/blocker"), "a file"));
        RecoveryStore store = makeStore(AppPaths::supportFolder() + QStringLiteral("/blocker"));
        store.writeSnapshots({untitled});
        // One warning for the folder, not one per snapshot.
        QCOMPARE(log.lines.size(), 1);
        QCOMPARE(log.lines.first().message, QStringLiteral("could not create recovery directory"));
        QCOMPARE(log.lines.first().level, DiagnosticLogBuffer::Level::Warn);
        QVERIFY(store.readSnapshots().isEmpty());
    }

    void noSupportFolder()
    {
        // With no support folder the store has no folder path; writing, reading and clearing do
        // nothing and log nothing.
        RecoveryStore store = makeStore(QString());
        QVERIFY(store.folderPath().isEmpty());
        store.writeSnapshots({untitled});
        QVERIFY(store.readSnapshots().isEmpty());
        store.clear();
        QVERIFY(log.lines.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_RecoveryStore)
#include "tst_RecoveryStore.moc"
