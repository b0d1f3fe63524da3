/*
 * Tests SessionStateStore, which keeps open-tab state as JSON in a file under the support folder
 * and falls back to an older settings key. Each test builds stores through makeStore, all sharing
 * one settings store and one log recorder, so a second store stands for a later launch reading
 * what the first wrote. init wipes the folder, both settings keys and the log before every test
 * and row, so nothing carries over between cases. The cases cover round trips, the restore switch,
 * legacy migration, broken or non-regular files being moved aside, and write failures with their
 * exact log lines.
 */
#include "TestFiles.h"
#include "FileSizeLimit.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "documents/SessionStateStore.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Key the store reads when the file yields nothing; the tests expect the next write to remove it.
const QString legacyKey = QStringLiteral("sorvane.sessionState");
// Restore switch; when it is absent, restoring is on.
const QString restoreKey = QStringLiteral("restoreSession");
// Messages are matched word for word, so changing the store's wording breaks these tests.
const QString fileDecodeFailed = QStringLiteral("session-state file decode failed; falling back to legacy key");
const QString legacyDecodeFailed =
    QStringLiteral("legacy session-state (UserDefaults) decode failed; next launch starts fresh");
const QString writeFailed = QStringLiteral("session-state file write failed; open-tab state will not survive relaunch");

// Each call makes a new UUID, so two sample states never compare equal; a loaded state matches
// only the exact value that was written.
DocumentSessionState sampleState(const QString &text = QStringLiteral("unsaved text"))
{
    SessionDocumentState document;
    document.id = QUuid::createUuid();
    document.filePath = QStringLiteral("/home/user/a.md");
    document.text = text;
    document.lastSavedText = QStringLiteral("saved");
    document.isModified = true;
    return DocumentSessionState{document.id, {document}};
}



// Counts the moved-aside copies of a broken session file in the support folder.
QStringList keptAsideFiles()
{
    return QDir(AppPaths::supportFolder()).entryList({QStringLiteral("SessionState.json.corrupt-*")}, QDir::Files);
}

} // namespace

class tst_SessionStateStore : public QObject
{
    Q_OBJECT

    LogRecorder log;

    // A fresh store per call acts as a separate process; every store logs to the same recorder.
    SessionStateStore makeStore(const QString &folder = AppPaths::supportFolder())
    {
        return SessionStateStore(Settings::shared(), folder, log.sink());
    }

private Q_SLOTS:
    // Runs before each test function and data row, so every case starts with no file, no keys and
    // an empty log.
    void init()
    {
        log.lines.clear();
        QDir(AppPaths::supportFolder()).removeRecursively();
        Settings::shared().remove(legacyKey);
        Settings::shared().remove(restoreKey);
    }

    void writesAndLoads()
    {
        SessionStateStore store = makeStore();
        QCOMPARE(store.filePath(), AppPaths::supportFolder() + QStringLiteral("/SessionState.json"));
        // Before any write there is no file, so there is no modification time.
        QVERIFY(!store.fileModificationTime());
        const DocumentSessionState state = sampleState();
        store.write(state);
        QVERIFY(store.fileModificationTime().has_value());
        // Compares the parsed object rather than raw bytes, so whitespace and key order in the
        // file don't matter.
        QCOMPARE(QJsonDocument::fromJson(readFile(store.filePath())).object(), state.toJson());

        // A later process reads it back.
        const std::optional<DocumentSessionState> loaded = makeStore().load();
        QVERIFY(loaded.has_value());
        QVERIFY(*loaded == state);
        // A clean round trip must log nothing.
        QVERIFY(log.lines.isEmpty());
    }

    void restoreSwitch_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("expected");
        // An undefined value means the key is never set, which checks the default of true.
        QTest::newRow("no value") << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("on") << QJsonValue(true) << true;
        QTest::newRow("off") << QJsonValue(false) << false;
    }
    void restoreSwitch()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, expected);
        if (!stored.isUndefined())
            Settings::shared().setValue(restoreKey, stored);
        QCOMPARE(makeStore().shouldRestoreSession(), expected);
    }

    // Turning restore off takes effect at the next write, which deletes the file.
    void restoreOffDeletesFileAtNextWrite()
    {
        SessionStateStore store = makeStore();
        store.write(sampleState());
        QVERIFY(QFile::exists(store.filePath()));
        Settings::shared().setValue(restoreKey, false);
        // The legacy key is set after the first write, so the later write with restore off is
        // shown to clear it as well as delete the file.
        Settings::shared().setValue(legacyKey, QString::fromUtf8(sampleState().encode()));
        store.write(sampleState());
        QVERIFY(!QFile::exists(store.filePath()));
        // Removing a key that exists is not logged.
        QVERIFY(!Settings::shared().contains(legacyKey));
        QVERIFY(log.lines.isEmpty());
    }

    // An older build kept the same JSON in the settings store, as text or as an object.
    void legacyKeyReadThenRemoved_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("JSON text") << true;
        QTest::newRow("JSON object") << false;
    }
    void legacyKeyReadThenRemoved()
    {
        QFETCH(bool, asText);
        const DocumentSessionState legacy = sampleState(QStringLiteral("from the legacy key"));
        // Both shapes are stored: encoded JSON as a string and the same data as an object.
        Settings::shared().setValue(legacyKey, asText ? QJsonValue(QString::fromUtf8(legacy.encode()))
                                                      : QJsonValue(legacy.toJson()));
        SessionStateStore store = makeStore();
        const std::optional<DocumentSessionState> loaded = store.load();
        QVERIFY(loaded.has_value());
        QVERIFY(*loaded == legacy);
        // Loading alone leaves the legacy key in place; only a write removes it.
        QVERIFY(Settings::shared().contains(legacyKey));

        const DocumentSessionState next = sampleState(QStringLiteral("next"));
        store.write(next);
        QVERIFY(!Settings::shared().contains(legacyKey));
        // After the write, the file takes precedence, so a later load sees the new state.
        QVERIFY(*makeStore().load() == next);
        QVERIFY(log.lines.isEmpty());
    }

    void legacyKeyUndecodable_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        // Covers text that is cut short, empty text, an object missing the documents list, and a
        // value of the wrong type; each must give no state and exactly one warning.
        QTest::newRow("truncated text") << QJsonValue(QStringLiteral("{\"documents\":["));
        QTest::newRow("empty text") << QJsonValue(QString());
        QTest::newRow("object without documents") << QJsonValue(QJsonObject{{"selectedDocumentID", "x"}});
        QTest::newRow("a number") << QJsonValue(42);
    }
    void legacyKeyUndecodable()
    {
        QFETCH(QJsonValue, stored);
        Settings::shared().setValue(legacyKey, stored);
        QVERIFY(!makeStore().load());
        QCOMPARE(log.lines.size(), 1);
        QCOMPARE(log.lines.first().message, legacyDecodeFailed);
        QCOMPARE(log.lines.first().category, QStringLiteral("session_persist"));
        QCOMPARE(log.lines.first().level, DiagnosticLogBuffer::Level::Warn);
        // hasError is expected to be set on every decode warning.
        QVERIFY(log.lines.first().hasError);
    }

    void nothingStored()
    {
        QVERIFY(!makeStore().load());
        QVERIFY(log.lines.isEmpty());
    }

    // A broken file is logged, falls back to the legacy key, and is moved aside so the
    // next save cannot replace what a user or a later build might still recover.
    void undecodableFileKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("withLegacy");
        // A 5000-character text makes the encoding long, so cutting 1000 bytes still leaves a
        // sizeable but incomplete file.
        const QByteArray valid = sampleState(QString(5000, QLatin1Char('t'))).encode();
        QTest::newRow("truncated") << valid.left(valid.size() - 1000) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Valid JSON whose id is a number instead of a UUID string, so parsing succeeds and
        // decoding fails.
        QTest::newRow("wrong type") << QByteArray(R"({"documents":[{"id":1}]})") << false;
        // With the legacy key present, the broken file is still moved aside, and the legacy state
        // is returned.
        QTest::newRow("truncated, legacy key present") << valid.left(100) << true;
    }
    void undecodableFileKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, withLegacy);
        const DocumentSessionState legacy = sampleState(QStringLiteral("legacy"));
        if (withLegacy)
            Settings::shared().setValue(legacyKey, QString::fromUtf8(legacy.encode()));
        SessionStateStore store = makeStore();
        QVERIFY(writeFile(store.filePath(), content));

        const std::optional<DocumentSessionState> loaded = store.load();
        QCOMPARE(loaded.has_value(), withLegacy);
        if (withLegacy)
            QVERIFY(*loaded == legacy);
        // Filtered by message, because only the file warning is checked here.
        const QList<LogRecorder::Line> lines = log.withMessage(fileDecodeFailed);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().level, DiagnosticLogBuffer::Level::Warn);
        QCOMPARE(lines.first().category, QStringLiteral("session_persist"));
        QVERIFY(lines.first().hasError);

        QCOMPARE(keptAsideFiles().size(), 1);
        // keptAsidePath must name the one moved file, which sits in the support folder.
        QCOMPARE(store.keptAsidePath(), AppPaths::supportFolder() + QLatin1Char('/') + keptAsideFiles().first());
        QCOMPARE(readFile(store.keptAsidePath()), content);

        const DocumentSessionState next = sampleState(QStringLiteral("next"));
        store.write(next);
        QVERIFY(*makeStore().load() == next);
        // Writing after the move creates a new file and does not touch the moved copy.
        QCOMPARE(readFile(store.keptAsidePath()), content);
    }

    // Saves can come before any restore (files opened at launch): a broken file is
    // still moved aside before the first write replaces it, and twice is no clash.
    void undecodableFileKeptAsideBeforeFirstWrite()
    {
        // No load comes before the write here. The second pass runs while the first moved copy
        // still exists, so it checks that a second move gets a separate name.
        for (const QByteArray &content : {QByteArray("{\"documents\":[{"), QByteArray("second")}) {
            SessionStateStore store = makeStore();
            QVERIFY(writeFile(store.filePath(), content));
            store.write(sampleState());
            QVERIFY(makeStore().load().has_value());
            QCOMPARE(readFile(store.keptAsidePath()), content);
        }
        // Both broken contents survive side by side.
        QCOMPARE(keptAsideFiles().size(), 2);
    }

    // What stands in the file's place may be no file at all: a FIFO nobody writes to,
    // a link to a device that never ends, a folder. Neither the restore nor the first
    // write may wait on it or fill memory; a FIFO or device is moved aside and the next
    // write lands, a folder stays and the write says it failed.
    void nonRegularFileKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loadFirst");
        // Each kind runs with and without a load first, giving six rows.
        for (const bool loadFirst : {true, false}) {
            const char *when = loadFirst ? "at restore" : "before the first write";
            QTest::addRow("fifo, %s", when) << QStringLiteral("fifo") << loadFirst;
            QTest::addRow("link to /dev/zero, %s", when) << QStringLiteral("zero") << loadFirst;
            QTest::addRow("folder left in place, %s", when) << QStringLiteral("folder") << loadFirst;
        }
    }
    void nonRegularFileKeptAside()
    {
        QFETCH(QString, kind);
        QFETCH(bool, loadFirst);
        SessionStateStore store = makeStore();
        QVERIFY(QDir().mkpath(AppPaths::supportFolder()));
        // mkfifo takes a local 8-bit path, hence the encoding.
        const QByteArray path = QFile::encodeName(store.filePath());
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), store.filePath()));
        else
            QVERIFY(QDir().mkpath(store.filePath()));

        // load must return at once with a warning, without blocking on the FIFO or reading
        // /dev/zero without end.
        if (loadFirst) {
            QVERIFY(!store.load());
            QVERIFY(!log.lines.isEmpty());
            QCOMPARE(log.lines.first().level, DiagnosticLogBuffer::Level::Warn);
            QCOMPARE(log.lines.first().category, QStringLiteral("session_persist"));
        }
        const DocumentSessionState next = sampleState(QStringLiteral("next"));
        if (kind == QLatin1String("folder")) {
            // Someone's folder is left where it is; the write that cannot replace it says so.
            QVERIFY(!store.write(next).ok);
            // The folder is still at the file path and was not moved.
            QVERIFY(QFileInfo(store.filePath()).isDir());
            // Nothing was moved aside, so the path stays empty.
            QVERIFY(store.keptAsidePath().isEmpty());
            return;
        }
        QVERIFY(store.write(next).ok);
        // For the FIFO and the link, the write succeeds and a fresh store reads the new state
        // back.
        QVERIFY(*makeStore().load() == next);
        QVERIFY(!store.keptAsidePath().isEmpty());
        const QFileInfo keptAside(store.keptAsidePath());
        // exists() follows the link to /dev/zero; isSymLink also accepts a moved link whose target
        // check fails.
        QVERIFY(keptAside.exists() || keptAside.isSymLink());
        // The moved thing is the FIFO or the link itself, not a copy of its contents.
        QVERIFY(!keptAside.isFile());
    }

    void writeFailureKeepsOldFile()
    {
        SessionStateStore store = makeStore();
        const DocumentSessionState old = sampleState(QStringLiteral("old"));
        store.write(old);
        const QByteArray before = readFile(store.filePath());
        {
            // The size limit holds only inside this block, just above the old file's size, so the
            // 64 KiB state below cannot be written in full.
            FileSizeLimit limit(before.size() + 10);
            store.write(sampleState(QString(64 * 1024, QLatin1Char('n'))));
        }
        // A failed write must leave the previous file byte for byte.
        QCOMPARE(readFile(store.filePath()), before);
        const QList<LogRecorder::Line> lines = log.withMessage(writeFailed);
        QCOMPARE(lines.size(), 1);
        // Write failures log at Error, unlike decode failures, which log at Warn.
        QCOMPARE(lines.first().level, DiagnosticLogBuffer::Level::Error);
        QCOMPARE(lines.first().category, QStringLiteral("session_persist"));
        QVERIFY(lines.first().hasError);
        // Exactly one file remains, so a failed write leaves no partial or temporary file beside
        // it.
        QCOMPARE(QDir(AppPaths::supportFolder()).entryList(QDir::Files).size(), 1);
    }

    void folderCannotBeCreated()
    {
        // A plain file named blocker makes any folder path beneath it impossible to create.
        QVERIFY(writeFile(AppPaths::supportFolder() + QStringLiteral("/blocker"), "a file"));
        SessionStateStore store = makeStore(AppPaths::supportFolder() + QStringLiteral("/blocker/support"));
        store.write(sampleState());
        // A folder that cannot be created is reported with the same write-failure message.
        QCOMPARE(log.withMessage(writeFailed).size(), 1);
        QVERIFY(log.withMessage(writeFailed).first().hasError);
    }

    // Without a support folder only the legacy key is read, and it is still removed.
    void noSupportFolder()
    {
        // An empty folder string means there is no file path at all.
        const DocumentSessionState legacy = sampleState(QStringLiteral("legacy"));
        Settings::shared().setValue(legacyKey, QString::fromUtf8(legacy.encode()));
        SessionStateStore store = makeStore(QString());
        QVERIFY(store.filePath().isEmpty());
        // Loading from the legacy key works with no file.
        QVERIFY(*store.load() == legacy);
        store.write(sampleState());
        QVERIFY(!Settings::shared().contains(legacyKey));
        // With no file path there is never a modification time, even after a write.
        QVERIFY(!store.fileModificationTime());
        // Writing without a folder is not treated as a failure, so nothing is logged.
        QVERIFY(log.lines.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_SessionStateStore)
#include "tst_SessionStateStore.moc"
