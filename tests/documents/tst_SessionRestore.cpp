// The open tabs across launches, the crash-recovery offer and the quit gate, with a
// scripted user answering the alerts.
#include "DocumentTestFiles.h"
#include "FileSizeLimit.h"
#include "PermissionsObeyed.h"
#include "ScriptedAlertPresenter.h"
#include "SessionTestFiles.h"
#include "TestFiles.h"
#include "TestEnvironment.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "diagnostics/DiagnosticUploader.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "documents/DocumentSessionState.h"
#include "documents/RecoveryStore.h"
#include "shell/QuitGate.h"
#include "platform/AppPaths.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SessionTestFiles;

namespace {

const QString legacyKey = QStringLiteral("sorvane.sessionState");
const QString restoreKey = QStringLiteral("restoreSession");

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Short waits so the tests do not sit out the real ones; the logic is the same.
const DocumentSessionKeeper::PersistenceIntervals quick{50, 1000, 3600 * 1000};
// Nothing is written unless the test asks for it.
const DocumentSessionKeeper::PersistenceIntervals never{3600 * 1000, 3600 * 1000, 3600 * 1000};

std::unique_ptr<DocumentManager> makeManager(const DocumentSessionKeeper::PersistenceIntervals &intervals)
{
    auto manager = std::make_unique<DocumentManager>();
    manager->sessionKeeper().setPersistenceIntervals(intervals);
    return manager;
}

void writeSnapshot(const QUuid &id, const QByteArray &text, const QDateTime &time)
{
    QDir().mkpath(recoveryFolder());
    const QString base = recoveryFolder() + QLatin1Char('/') + DocumentSessionState::uuidText(id);
    QFile file(base + QStringLiteral(".md"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.flush();
    file.setFileTime(time, QFileDevice::FileModificationTime);
}

// What a last run leaves in the session file: the file open in one tab and edited to
// text. Answers the tab's id.
QUuid sessionWithEditedFile(const QString &path, const QString &text)
{
    auto manager = makeManager(never);
    manager->openFile(path);
    manager->documents().at(0)->userEditedText(text);
    manager->sessionKeeper().persistSessionState();
    return manager->documents().at(0)->id();
}

// Every file under some folders at one moment, with its modification time: what a
// crash then leaves on disk.
class DiskImage
{
public:
    explicit DiskImage(const QStringList &folders) : m_folders(folders)
    {
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat status {};
                ::stat(QFile::encodeName(path).constData(), &status);
                m_files.insert(path, {DocumentTestFiles::read(path), status.st_mtim});
            }
        }
    }
    // The folders as they were, whatever the run wrote since.
    bool putBack() const
    {
        for (const QString &folder : m_folders)
            QDir(folder).removeRecursively();
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            QFile file(it.key());
            if (!QDir().mkpath(QFileInfo(it.key()).absolutePath()) || !file.open(QIODevice::WriteOnly)
                || file.write(it->bytes) != it->bytes.size() || !file.flush())
                return false;
            const timespec times[2] = {it->modified, it->modified};
            if (::futimens(file.handle(), times) != 0)
                return false;
        }
        return true;
    }

private:
    struct File {
        QByteArray bytes;
        timespec modified;
    };
    QStringList m_folders;
    QMap<QString, File> m_files;
};

QStringList texts(const DocumentManager &manager)
{
    QStringList result;
    for (const TabDocument *document : manager.documents())
        result.append(document->text());
    return result;
}

// What the Recovery folder holds once the run's writes are done, and what it should:
// the texts of the modified tabs after a recovery, nothing after any other answer.
QStringList snapshotTexts(DocumentManager &manager)
{
    manager.sessionKeeper().persistenceQueueForTesting().waitUntilIdle();
    QStringList result;
    const QDir folder(recoveryFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.md")}, QDir::Files))
        result.append(QString::fromUtf8(DocumentTestFiles::read(folder.filePath(name))));
    result.sort();
    return result;
}

QStringList keptAfter(const DocumentManager &manager, bool recovered)
{
    QStringList result;
    for (const TabDocument *document : manager.documents()) {
        if (recovered && document->isModified())
            result.append(document->text());
    }
    result.sort();
    return result;
}

} // namespace

class tst_SessionRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void roundTrip();
    void burstOfEditsWritesOnce();
    void nonstopTypingIsPersisted_data();
    void nonstopTypingIsPersisted();
    void legacyKeyReadThenRemoved();
    void restoreSwitchedOff();
    void brokenSessionFiles_data();
    void brokenSessionFiles();
    void sessionFileKeptAsideByFirstWrite();
    void removalWaitsForRunningWrite();
    void throwingWriteIsSaid_data();
    void throwingWriteIsSaid();
    void recoveryOffer_data();
    void recoveryOffer();
    void recoveryEdgeCases_data();
    void recoveryEdgeCases();
    void recoveryKeepsTheFile_data();
    void recoveryKeepsTheFile();
    void recoveredTextNeverSavedThroughALink();
    void recoveredTextAsksWhenTheFileChanged_data();
    void recoveredTextAsksWhenTheFileChanged();
    void recoveredTextKeepsAskingAfterLaterEnds_data();
    void recoveredTextKeepsAskingAfterLaterEnds();
    void recoveredTextOutlivesACrashAfterTheAnswer_data();
    void recoveredTextOutlivesACrashAfterTheAnswer();
    void recoveredTextsOfferedOnceWhereverCrashesCome_data();
    void recoveredTextsOfferedOnceWhereverCrashesCome();
    void textRecoveredIntoAnOpenTabMeetsTheSession();
    void markedTabMeetsItsFileAtLaunch_data();
    void markedTabMeetsItsFileAtLaunch();
    void unreadFileAtLaunch_data();
    void unreadFileAtLaunch();
    void keptSnapshotsOutliveTheRun_data();
    void keptSnapshotsOutliveTheRun();
    void damagedSnapshotInRuntimeFolder_data();
    void damagedSnapshotInRuntimeFolder();
    void sensitiveTabsNeverWritten();
    void storageFailures_data();
    void storageFailures();
    void quitGate_data();
    void quitGate();
    void quitShowsEachTabItAsksAbout_data();
    void quitShowsEachTabItAsksAbout();
    void logout_data();
    void logout();

private:
    std::unique_ptr<DocumentTestFiles> m_files;
    std::unique_ptr<ScriptedAlertPresenter> m_alerts;
};

void tst_SessionRestore::init()
{
    Settings::shared().remove(restoreKey);
    Settings::shared().remove(legacyKey);
    // A test that blocked the folder with a file and failed leaves it behind.
    QFile::remove(AppPaths::supportFolder());
    QDir(AppPaths::supportFolder()).removeRecursively();
    m_files = std::make_unique<DocumentTestFiles>();
    m_alerts = std::make_unique<ScriptedAlertPresenter>();
}

void tst_SessionRestore::cleanup()
{
    m_alerts.reset();
}

void tst_SessionRestore::roundTrip()
{
    const QString clean = m_files->write(QStringLiteral("clean.md"), "clean\n");
    const QString crlf = m_files->write(QStringLiteral("crlf.md"), "first\r\nsecond\r\n");
    QUuid cleanId, modifiedId, untitledId;
    {
        auto manager = makeManager(quick);
        manager->openFile(clean);
        manager->openFile(crlf);
        // Begins with U+FEFF, which a JSON reader takes for a byte order mark.
        manager->newDocument(QStringLiteral("\uFEFFdraft"));
        const auto tabs = manager->documents();
        cleanId = tabs.at(0)->id();
        modifiedId = tabs.at(1)->id();
        untitledId = tabs.at(2)->id();
        tabs.at(1)->userEditedText(QStringLiteral("first\nsecond edited\n"));
        manager->setSelectedId(modifiedId);
        QSignalSpy written(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted);
        QVERIFY(written.wait(5000));
    }
    // Meanwhile another program changes the clean file.
    DocumentTestFiles::overwriteAt(clean, "changed on disk\n", QDateTime::currentDateTime().addSecs(5));

    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QVERIFY(m_alerts->alerts.isEmpty());
    const auto tabs = manager->documents();
    QCOMPARE(tabs.size(), 3);
    QCOMPARE(tabs.at(0)->id(), cleanId);
    QCOMPARE(tabs.at(0)->text(), QStringLiteral("changed on disk\n"));
    QCOMPARE(tabs.at(0)->isModified(), false);
    QCOMPARE(tabs.at(0)->fileURL().toLocalFile(), canonical(clean));
    QCOMPARE(tabs.at(1)->id(), modifiedId);
    QCOMPARE(tabs.at(1)->text(), QStringLiteral("first\nsecond edited\n"));
    QCOMPARE(tabs.at(1)->lastSavedText(), QStringLiteral("first\nsecond\n"));
    QCOMPARE(tabs.at(1)->isModified(), true);
    QCOMPARE(tabs.at(1)->fileURL().toLocalFile(), canonical(crlf));
    QCOMPARE(tabs.at(2)->id(), untitledId);
    QCOMPARE(tabs.at(2)->text(), QStringLiteral("\uFEFFdraft"));
    QCOMPARE(tabs.at(2)->isModified(), true);
    QVERIFY(tabs.at(2)->fileURL().isEmpty());
    QCOMPARE(manager->selectedId(), modifiedId);

    // The restored tab still writes its file's own line endings.
    QVERIFY(manager->save(tabs.at(1)));
    QCOMPARE(DocumentTestFiles::read(crlf), QByteArray("first\r\nsecond edited\r\n"));

    // Acts once per process.
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(manager->documents().size(), 3);
}

void tst_SessionRestore::burstOfEditsWritesOnce()
{
    auto manager = makeManager(quick);
    manager->newDocument();
    TabDocument *tab = manager->documents().constFirst();
    QSignalSpy written(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted);
    for (int i = 1; i <= 10; ++i)
        tab->userEditedText(QStringLiteral("edit %1").arg(i));
    QVERIFY(written.wait(5000));
    QTest::qWait(200);
    QCOMPARE(written.size(), 1);
    QCOMPARE(storedSession()->documents.at(0).text, QStringLiteral("edit 10"));
}

void tst_SessionRestore::nonstopTypingIsPersisted_data()
{
    QTest::addColumn<int>("debounceMs");
    QTest::addColumn<int>("maxDelayMs");
    QTest::addColumn<int>("keystrokeMs");
    QTest::addColumn<int>("writesWanted");
    QTest::newRow("short clock") << 200 << 400 << 10 << 3;
    QTest::newRow("real clock") << 2000 << 10000 << 100 << 1;
}

// Keystrokes closer together than the quiet wait never let the debounce fire; the
// longest wait still writes the text, again and again, while the typing goes on.
void tst_SessionRestore::nonstopTypingIsPersisted()
{
    QFETCH(int, debounceMs);
    QFETCH(int, maxDelayMs);
    QFETCH(int, keystrokeMs);
    QFETCH(int, writesWanted);
    auto manager = makeManager({debounceMs, maxDelayMs, 3600 * 1000});
    manager->newDocument();
    TabDocument *tab = manager->documents().constFirst();

    // Each keystroke writes the moment it was typed, so every stored text tells its
    // own age. The typing stops once enough writes were seen (or far too late).
    QList<QString> writtenTexts;
    QElapsedTimer clock;
    clock.start();
    QString lastTyped;
    QTimer typing;
    typing.setInterval(keystrokeMs);
    QEventLoop loop;
    const int giveUpMs = (writesWanted + 1) * maxDelayMs * 10;
    connect(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted, this, [&] {
        writtenTexts.append(storedSession()->documents.at(0).text);
    });
    connect(&typing, &QTimer::timeout, &loop, [&] {
        if (writtenTexts.size() >= writesWanted || clock.elapsed() >= giveUpMs) {
            typing.stop();
            loop.quit();
            return;
        }
        lastTyped = QString::number(clock.elapsed());
        tab->userEditedText(lastTyped);
    });
    typing.start();
    loop.exec();

    QVERIFY2(writtenTexts.size() >= writesWanted, qPrintable(QString::number(writtenTexts.size())));
    // Every write held the text of its moment, and each a later one than the last.
    QCOMPARE(storedSession()->documents.at(0).text, writtenTexts.constLast());
    for (qsizetype i = 1; i < writtenTexts.size(); ++i)
        QVERIFY2(writtenTexts.at(i).toInt() > writtenTexts.at(i - 1).toInt(), qPrintable(writtenTexts.join(u' ')));
}

void tst_SessionRestore::legacyKeyReadThenRemoved()
{
    DocumentSessionState legacy;
    const QUuid id = QUuid::createUuid();
    SessionDocumentState entry;
    entry.id = id;
    entry.text = QStringLiteral("from an older build");
    entry.isModified = true;
    legacy.documents.append(entry);
    Settings::shared().setValue(legacyKey, QString::fromUtf8(legacy.encode()));
    QVERIFY(!QFileInfo::exists(sessionFile()));

    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(manager->documents().size(), 1);
    QCOMPARE(manager->documents().at(0)->id(), id);
    QCOMPARE(manager->documents().at(0)->text(), QStringLiteral("from an older build"));
    QVERIFY(Settings::shared().contains(legacyKey));

    manager->sessionKeeper().persistSessionState();
    QVERIFY(!Settings::shared().contains(legacyKey));
    QCOMPARE(storedSession()->documents.at(0).id, id);
}

void tst_SessionRestore::restoreSwitchedOff()
{
    {
        auto manager = makeManager(never);
        manager->newDocument(QStringLiteral("kept"));
        manager->sessionKeeper().persistSessionState();
    }
    QVERIFY(QFileInfo::exists(sessionFile()));
    Settings::shared().setValue(restoreKey, false);

    auto manager = makeManager(quick);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QVERIFY(manager->documents().isEmpty());
    // The next save point deletes the file.
    QSignalSpy written(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted);
    manager->newDocument(QStringLiteral("new"));
    QVERIFY(written.wait(5000));
    QVERIFY(!QFileInfo::exists(sessionFile()));
}

void tst_SessionRestore::brokenSessionFiles_data()
{
    const QByteArray id = "\"0F0E0D0C-0B0A-4908-8706-050403020100\"";
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expectedTexts");
    QTest::addColumn<bool>("keptAside");
    QTest::newRow("empty") << QByteArray() << QStringList() << true;
    QTest::newRow("truncated") << QByteArray("{\"documents\":[{\"id\":" + id + ",\"text\":\"half")
                               << QStringList() << true;
    QTest::newRow("wrong types") << QByteArray("{\"documents\":[{\"id\":" + id +
                                               ",\"text\":5,\"lastSavedText\":\"\",\"isModified\":\"yes\"}]}")
                                 << QStringList() << true;
    QTest::newRow("documents not a list") << QByteArray("{\"documents\":{}}") << QStringList() << true;
    QTest::newRow("unknown extra key")
        << QByteArray("{\"future\":[1,2],\"documents\":[{\"id\":" + id +
                      ",\"text\":\"a\",\"lastSavedText\":\"\",\"isModified\":true,\"colour\":\"red\"}]}")
        << QStringList{QStringLiteral("a")} << false;
    QTest::newRow("file no longer there")
        << QByteArray("{\"documents\":[{\"id\":" + id +
                      ",\"filePath\":\"/nonexistent/gone.md\",\"text\":\"stored\",\"lastSavedText\":\"stored\","
                      "\"isModified\":false}]}")
        << QStringList{QStringLiteral("stored")} << false;
    const QByteArray huge(8 * 1024 * 1024, 'x');
    QTest::newRow("huge text") << QByteArray("{\"documents\":[{\"id\":" + id + ",\"text\":\"" + huge +
                                             "\",\"lastSavedText\":\"\",\"isModified\":true}]}")
                               << QStringList{QString::fromLatin1(huge)} << false;
}

void tst_SessionRestore::brokenSessionFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expectedTexts);
    QFETCH(bool, keptAside);
    QVERIFY(AppPaths::ensureFolder(AppPaths::supportFolder()));
    {
        QFile file(sessionFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    auto manager = makeManager(never);
    QSignalSpy keptAsideSaid(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionFileKeptAside);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(texts(*manager), expectedTexts);
    if (!expectedTexts.isEmpty() && content.contains("gone.md")) {
        QCOMPARE(manager->documents().at(0)->fileURL().toLocalFile(), QStringLiteral("/nonexistent/gone.md"));
        QVERIFY(!manager->documents().at(0)->isModified());
    }

    // A file that did not decode survives the next write beside the new one.
    manager->sessionKeeper().persistSessionState();
    const QStringList aside = QDir(AppPaths::supportFolder())
                                  .entryList({QStringLiteral("SessionState.json.corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), keptAside ? 1 : 0);
    if (keptAside)
        QCOMPARE(DocumentTestFiles::read(supportPath(aside.constFirst())), content);
    QVERIFY(storedSession());
    // Where the copy went is said once, for the window to pass on.
    QCOMPARE(keptAsideSaid.size(), keptAside ? 1 : 0);
    if (keptAside) {
        QCOMPARE(keptAsideSaid.at(0).at(0).toString(), supportPath(aside.constFirst()));
        QCOMPARE(manager->sessionKeeper().sessionKeptAsidePath(), supportPath(aside.constFirst()));
    } else {
        QVERIFY(manager->sessionKeeper().sessionKeptAsidePath().isEmpty());
    }
}

// A file opened before the window takes the place of the session, so the damaged file
// is first found by the write in the background: that write says where it went.
void tst_SessionRestore::sessionFileKeptAsideByFirstWrite()
{
    QVERIFY(AppPaths::ensureFolder(AppPaths::supportFolder()));
    const QByteArray damaged = "{\"documents\":[{\"id\":";
    {
        QFile file(sessionFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    auto manager = makeManager(quick);
    QSignalSpy keptAsideSaid(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionFileKeptAside);
    QSignalSpy written(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted);
    manager->openFile(m_files->write(QStringLiteral("opened.md"), "opened\n"));
    manager->sessionKeeper().restoreSessionIfNeeded();
    QVERIFY(keptAsideSaid.isEmpty());
    QVERIFY(written.wait(5000));
    QCOMPARE(keptAsideSaid.size(), 1);
    const QString kept = keptAsideSaid.at(0).at(0).toString();
    QVERIFY2(QFileInfo(kept).fileName().startsWith(QStringLiteral("SessionState.json.corrupt-")), qPrintable(kept));
    QCOMPARE(DocumentTestFiles::read(kept), damaged);
    manager->sessionKeeper().persistSessionState();
    QCOMPARE(keptAsideSaid.size(), 1);
}

// "Restore session" switched off while a write is still on its way: the file is
// removed after that write, not before it, so it does not come back.
void tst_SessionRestore::removalWaitsForRunningWrite()
{
    // Before the manager, so its queue is gone before them.
    QSemaphore held;
    QSemaphore release;
    std::atomic_bool holdNext{true};
    const auto unblock = qScopeGuard([&] { release.release(); });
    auto manager = makeManager(quick);
    DocumentSessionKeeper &keeper = manager->sessionKeeper();
    keeper.restoreSessionIfNeeded();
    keeper.persistenceQueueForTesting().setJobStartForTesting([&](PersistenceQueue::Kind kind) {
        if (kind == PersistenceQueue::Kind::Session && holdNext.exchange(false)) {
            held.release();
            release.acquire();
        }
    });
    manager->newDocument(QStringLiteral("typed"));
    QTRY_VERIFY_WITH_TIMEOUT(held.available() == 1, 10000);

    // The old key goes at every save point, on this thread: its going shows that the
    // next save point has come while the write is held.
    Settings::shared().setValue(legacyKey, QStringLiteral("{}"));
    Settings::shared().setValue(restoreKey, false);
    QSignalSpy written(&keeper, &DocumentSessionKeeper::sessionStatePersisted);
    manager->documents().at(0)->userEditedText(QStringLiteral("typed more"));
    QTRY_VERIFY_WITH_TIMEOUT(!Settings::shared().contains(legacyKey), 10000);

    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(written.size() >= 2, 10000);
    keeper.persistenceQueueForTesting().waitUntilIdle();
    QVERIFY(!QFileInfo::exists(sessionFile()));
}

void tst_SessionRestore::throwingWriteIsSaid_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("reason");
    QTest::newRow("session, out of memory") << true << true << QStringLiteral("session_persist")
                                            << QStringLiteral("out of memory");
    QTest::newRow("snapshots, other error") << false << false << QStringLiteral("recovery")
                                            << QStringLiteral("disk on fire");
}

// A write on the background thread that throws is logged and shown as a failed write,
// and the next write that works ends the trouble.
void tst_SessionRestore::throwingWriteIsSaid()
{
    QFETCH(bool, session);
    QFETCH(bool, outOfMemory);
    QFETCH(QString, category);
    QFETCH(QString, reason);
    std::atomic_bool fail{true};
    DocumentSessionKeeper::PersistenceIntervals intervals = never;
    if (session)
        intervals.sessionDebounceMs = 50;
    else
        intervals.autoSaveMs = 50;
    auto manager = makeManager(intervals);
    DocumentSessionKeeper &keeper = manager->sessionKeeper();
    keeper.restoreSessionIfNeeded();
    const PersistenceQueue::Kind broken = session ? PersistenceQueue::Kind::Session : PersistenceQueue::Kind::Snapshots;
    keeper.persistenceQueueForTesting().setJobStartForTesting([&fail, broken, outOfMemory](PersistenceQueue::Kind kind) {
        if (kind != broken || !fail)
            return;
        if (outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error("disk on fire");
    });
    QSignalSpy trouble(&keeper, &DocumentSessionKeeper::storageTroubleChanged);
    manager->newDocument(QStringLiteral("unsaved"));
    QVERIFY(trouble.wait(10000));
    QVERIFY(keeper.storageTrouble());
    QCOMPARE(keeper.storageTrouble()->path, session ? sessionFile() : recoveryFolder());
    QCOMPARE(keeper.storageTrouble()->reason, reason);

    bool found = false;
    for (const DiagnosticLogEntry &entry : DiagnosticLogBuffer::shared().entries()) {
        if (entry.category == category && entry.level == QStringLiteral("error")
            && entry.msg.contains(QStringLiteral("stopped by an error"))
            && entry.exceptionMessage.value_or(QString()) == reason)
            found = true;
    }
    QVERIFY2(found, "no log line for the job that threw");

    fail = false;
    if (session)
        manager->documents().at(0)->userEditedText(QStringLiteral("unsaved, once more"));
    QTRY_VERIFY_WITH_TIMEOUT(!keeper.storageTrouble(), 10000);
}

void tst_SessionRestore::recoveryOffer_data()
{
    QTest::addColumn<bool>("sameTab");
    QTest::addColumn<QByteArray>("snapshot");
    QTest::addColumn<int>("ageAgainstSession");   // seconds; positive: newer
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QStringList>("expectedTexts");

    const QString session = QStringLiteral("session text");
    QTest::newRow("newer, different, recover") << true << QByteArray("snapshot text") << 10 << 0 << true
                                               << QStringList{QStringLiteral("snapshot text")};
    QTest::newRow("newer, different, discard") << true << QByteArray("snapshot text") << 10 << 1 << true
                                               << QStringList{session};
    QTest::newRow("newer, same text") << true << QByteArray("session text") << 10 << 0 << false
                                      << QStringList{session};
    QTest::newRow("older, different") << true << QByteArray("snapshot text") << -10 << 0 << false
                                      << QStringList{session};
    QTest::newRow("tab not in session") << false << QByteArray("lost draft") << -10 << 0 << true
                                        << QStringList{session, QStringLiteral("lost draft")};
    QTest::newRow("tab not in session, empty") << false << QByteArray() << 10 << 0 << false
                                               << QStringList{session};
}

void tst_SessionRestore::recoveryOffer()
{
    QFETCH(bool, sameTab);
    QFETCH(QByteArray, snapshot);
    QFETCH(int, ageAgainstSession);
    QFETCH(int, answer);
    QFETCH(bool, offered);
    QFETCH(QStringList, expectedTexts);

    const QString path = m_files->write(QStringLiteral("doc.md"), "disk\n");
    const QUuid id = sessionWithEditedFile(path, QStringLiteral("session text"));
    const QDateTime sessionTime = QFileInfo(sessionFile()).lastModified();
    writeSnapshot(sameTab ? id : QUuid::createUuid(), snapshot, sessionTime.addSecs(ageAgainstSession));

    m_alerts->alertAnswers = {answer};
    QList<std::pair<QString, int>> uploads;
    DiagnosticUploader::shared().setAutoReportObserver(
        [&](const QString &reason, int count) { uploads.append({reason, count}); });
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    DiagnosticUploader::shared().setAutoReportObserver({});

    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.at(0).first, QStringLiteral("crash_recovery"));
    QCOMPARE(m_alerts->alerts.size(), offered ? 1 : 0);
    if (offered)
        QCOMPARE(m_alerts->alerts.at(0).informativeText,
                 QStringLiteral("sorv.ane found 1 unsaved document(s) from a previous session."));
    QCOMPARE(texts(*manager), expectedTexts);
    // The session's tab keeps its file and stays an unsaved edit of it.
    TabDocument *restored = manager->documents().at(0);
    QCOMPARE(restored->id(), id);
    QCOMPARE(restored->fileURL().toLocalFile(), canonical(path));
    QVERIFY(restored->isModified());
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("disk\n"));
    if (expectedTexts.size() == 2) {
        QVERIFY(manager->documents().at(1)->fileURL().isEmpty());
        QVERIFY(manager->documents().at(1)->isModified());
    }
    // What was offered is gone; a recovered text is kept by the run's own snapshots.
    QCOMPARE(snapshotTexts(*manager), keptAfter(*manager, offered && answer == 0));
}

void tst_SessionRestore::recoveryEdgeCases_data()
{
    QTest::addColumn<QList<QByteArray>>("snapshots");   // untitled tabs the session never saw
    QTest::addColumn<QStringList>("otherFiles");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("alertText");             // empty: no alert
    QTest::addColumn<QStringList>("addedTexts");
    QTest::addColumn<bool>("folderStays");

    const QString found = QStringLiteral("sorv.ane found %1 unsaved document(s) from a previous session.");
    QTest::newRow("two snapshots, one empty") << QList<QByteArray>{"kept draft", ""} << QStringList() << 0
                                              << found.arg(1) << QStringList{QStringLiteral("kept draft")} << false;
    QTest::newRow("a lone empty snapshot") << QList<QByteArray>{""} << QStringList() << 0 << QString()
                                           << QStringList() << false;
    QTest::newRow("only metadata and other files")
        << QList<QByteArray>() << QStringList{QStringLiteral("0F0E0D0C-0B0A-4908-8706-050403020100.json"),
                                              QStringLiteral("notes.txt"), QStringLiteral("X.MD")}
        << 0 << QString() << QStringList() << true;
    QTest::newRow("discard, the session still comes back") << QList<QByteArray>{"draft"} << QStringList() << 1
                                                           << found.arg(1) << QStringList() << false;
    QTest::newRow("bytes that are not UTF-8, recovered")
        << QList<QByteArray>{"caf\xe9 \xff au lait"} << QStringList() << 0
        << found.arg(1) + QStringLiteral(" 2 damaged byte(s) could not be read and show as \u201C\uFFFD\u201D."
                                         " The snapshots as found were kept beside the session file.")
        << QStringList{QStringLiteral("caf\uFFFD \uFFFD au lait")} << false;
    QTest::newRow("bytes that are not UTF-8, discarded")
        << QList<QByteArray>{"\xfe"} << QStringList() << 1
        << found.arg(1) + QStringLiteral(" 1 damaged byte(s) could not be read and show as \u201C\uFFFD\u201D."
                                         " The snapshots as found were kept beside the session file.")
        << QStringList() << false;
}

// What the offer does with the folders a crash leaves, over a restored session of one tab.
void tst_SessionRestore::recoveryEdgeCases()
{
    QFETCH(QList<QByteArray>, snapshots);
    QFETCH(QStringList, otherFiles);
    QFETCH(int, answer);
    QFETCH(QString, alertText);
    QFETCH(QStringList, addedTexts);
    QFETCH(bool, folderStays);

    {
        auto manager = makeManager(never);
        manager->newDocument(QStringLiteral("session text"));
        manager->sessionKeeper().persistSessionState();
    }
    const QDateTime later = QFileInfo(sessionFile()).lastModified().addSecs(10);
    QMap<QString, QByteArray> damaged;   // snapshot file name → bytes that are not UTF-8
    for (const QByteArray &snapshot : snapshots) {
        const QUuid id = QUuid::createUuid();
        writeSnapshot(id, snapshot, later);
        QStringDecoder strict(QStringDecoder::Utf8);
        strict.decode(snapshot);
        if (strict.hasError())
            damaged.insert(DocumentSessionState::uuidText(id) + QStringLiteral(".md"), snapshot);
    }
    QDir().mkpath(recoveryFolder());
    for (const QString &name : otherFiles) {
        QFile file(recoveryFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("other");
    }

    m_alerts->alertAnswers = {answer};
    QList<std::pair<QString, int>> uploads;
    DiagnosticUploader::shared().setAutoReportObserver(
        [&](const QString &reason, int count) { uploads.append({reason, count}); });
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    DiagnosticUploader::shared().setAutoReportObserver({});

    QCOMPARE(uploads.size(), snapshots.isEmpty() ? 0 : 1);
    QCOMPARE(m_alerts->alerts.size(), alertText.isEmpty() ? 0 : 1);
    if (!alertText.isEmpty())
        QCOMPARE(m_alerts->alerts.at(0).informativeText, alertText);
    QCOMPARE(texts(*manager), QStringList{QStringLiteral("session text")} + addedTexts);
    if (folderStays)
        QCOMPARE(QDir(recoveryFolder()).entryList(QDir::Files).size(), otherFiles.size());
    else
        QCOMPARE(snapshotTexts(*manager), keptAfter(*manager, !alertText.isEmpty() && answer == 0));
    // Whatever the answer, a damaged snapshot survives as found, beside the session file.
    for (auto it = damaged.cbegin(); it != damaged.cend(); ++it) {
        const QStringList copies = QDir(AppPaths::supportFolder())
                                       .entryList({QStringLiteral("Recovery-") + it.key() + QStringLiteral(".corrupt-*")});
        QCOMPARE(copies.size(), 1);
        QCOMPARE(DocumentTestFiles::read(supportPath(copies.constFirst())), it.value());
    }
}

void tst_SessionRestore::recoveryKeepsTheFile_data()
{
    QTest::addColumn<QString>("file");       // "on disk", "deleted" or "holds the text"
    QTest::addColumn<bool>("openFirst");     // the file opened before the window appeared
    QTest::addColumn<QStringList>("paths");  // the file each snapshot names; "" for none
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("offered");        // the count the alert says; 0: no alert
    QTest::addColumn<QStringList>("tabs");   // file name (or "Untitled") : text : saved text
    QTest::addColumn<bool>("folderStays");

    const QString doc = QStringLiteral("doc.md");
    const QString unsaved = QStringLiteral("doc.md:unsaved\n:disk\n");
    QTest::newRow("file on disk") << "on disk" << false << QStringList{doc} << 0 << 1 << QStringList{unsaved} << false;
    QTest::newRow("file deleted since") << "deleted" << false << QStringList{doc} << 0 << 1
                                        << QStringList{QStringLiteral("doc.md:unsaved\n:")} << false;
    QTest::newRow("file holds the text already") << "holds the text" << false << QStringList{doc} << 0 << 0
                                                 << QStringList() << false;
    QTest::newRow("file open before the window") << "on disk" << true << QStringList{doc} << 0 << 1
                                                 << QStringList{unsaved} << false;
    // Each comes back with the file: neither text loses where it belongs.
    QTest::newRow("two snapshots of one file") << "on disk" << false << QStringList{doc, doc} << 0 << 2
                                               << QStringList{unsaved, unsaved} << false;
    QTest::newRow("two snapshots of a file open before the window") << "on disk" << true << QStringList{doc, doc} << 0 << 2
                                                                    << QStringList{unsaved, unsaved} << false;
    QTest::newRow("untitled") << "on disk" << false << QStringList{QString()} << 0 << 1
                              << QStringList{QStringLiteral("Untitled:unsaved\n:")} << false;
    QTest::newRow("discarded") << "on disk" << false << QStringList{doc} << 1 << 1 << QStringList() << false;
    // Until it is answered, the text and what names its file stay as they were.
    QTest::newRow("alert unanswered") << "on disk" << false << QStringList{doc} << -1 << 1 << QStringList() << true;
}

// The session file of the last run is damaged, so it brings no tab back: a snapshot's
// text still comes back with the file its metadata names, as an unsaved edit of it.
void tst_SessionRestore::recoveryKeepsTheFile()
{
    QFETCH(QString, file);
    QFETCH(bool, openFirst);
    QFETCH(QStringList, paths);
    QFETCH(int, answer);
    QFETCH(int, offered);
    QFETCH(QStringList, tabs);
    QFETCH(bool, folderStays);

    const QString path = m_files->write(QStringLiteral("doc.md"),
                                        file == QLatin1String("holds the text") ? "unsaved\n" : "disk\n");
    QList<RecoverySnapshot> snapshots;
    for (const QString &name : std::as_const(paths)) {
        // Edited from the text the file held: "disk\n".
        snapshots.append({QUuid::createUuid(), QStringLiteral("unsaved\n"), name.isEmpty() ? QStringLiteral("Untitled") : name,
                          name.isEmpty() ? QString() : canonical(m_files->path(name)),
                          name.isEmpty() ? QString() : QStringLiteral("disk\n")});
    }
    QVERIFY(RecoveryStore(AppPaths::supportFolder()).writeSnapshots(snapshots).ok);
    const QStringList written = QDir(recoveryFolder()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(written.size(), 2 * paths.size());
    {
        QFile session(sessionFile());
        QVERIFY(session.open(QIODevice::WriteOnly));
        session.write("{\"documents\":[{\"id\":\"0F0E0D0C-0B0A-4908-8706-050403020100\",\"text\":\"unsa");
    }
    if (file == QLatin1String("deleted"))
        QVERIFY(QFile::remove(path));

    m_alerts->alertAnswers = {answer};
    auto manager = makeManager(never);
    if (openFirst)
        manager->openFile(path);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QVERIFY(!manager->sessionKeeper().sessionKeptAsidePath().isEmpty() || openFirst);

    QCOMPARE(m_alerts->alerts.size(), offered ? 1 : 0);
    if (offered)
        QCOMPARE(m_alerts->alerts.at(0).informativeText,
                 QStringLiteral("sorv.ane found %1 unsaved document(s) from a previous session.").arg(offered));
    QStringList shown;
    for (const TabDocument *tab : manager->documents())
        shown.append(tab->title() + u':' + tab->text() + u':' + tab->lastSavedText());
    QCOMPARE(shown, tabs);
    for (const TabDocument *tab : manager->documents()) {
        QCOMPARE(tab->isModified(), tab->text() != tab->lastSavedText());
        if (!tab->fileURL().isEmpty())
            QCOMPARE(tab->fileURL().toLocalFile(), canonical(m_files->path(QString())) + QStringLiteral("/doc.md"));
        // The file holds what the text was edited from (or is gone): nothing to warn of.
        QVERIFY(!tab->unreadReason());
    }
    if (!manager->documents().isEmpty())
        QCOMPARE(manager->selectedId(), manager->documents().at(0)->id());
    if (folderStays)
        QCOMPARE(QDir(recoveryFolder()).entryList(QDir::Files, QDir::Name), written);
    else
        QCOMPARE(snapshotTexts(*manager), keptAfter(*manager, offered && answer == 0));
    // The file itself is only ever written by a save.
    if (file != QLatin1String("deleted"))
        QCOMPARE(DocumentTestFiles::read(path), file == QLatin1String("holds the text") ? QByteArray("unsaved\n")
                                                                                        : QByteArray("disk\n"));
    else
        QVERIFY(!QFileInfo::exists(path));
}

void tst_SessionRestore::recoveredTextAsksWhenTheFileChanged_data()
{
    QTest::addColumn<QString>("since");    // what became of doc.md after the snapshot
    QTest::addColumn<bool>("openFirst");   // doc.md given on the new run's command line
    QTest::addColumn<QString>("notice");   // how the tab's reason starts; empty: none
    const QString changed = QStringLiteral("\"doc.md\" changed on disk since the snapshot of its unsaved text was taken.");
    QTest::newRow("unchanged") << "unchanged" << false << QString();
    QTest::newRow("unchanged, opened first") << "unchanged" << true << QString();
    QTest::newRow("same text, new date") << "touched" << false << QString();
    QTest::newRow("new text, new date") << "new text" << false << changed;
    QTest::newRow("new text, old date put back") << "new text, old date" << false << changed;
    QTest::newRow("new text, opened first") << "new text" << true << changed;
    // Snapshots of an older version do not say what they were edited from.
    QTest::newRow("snapshot from an older version") << "older snapshot" << false << changed;
    QTest::newRow("now over 64 MB") << "over 64 MB" << false
                                    << QStringLiteral("sorv.ane could not open \"doc.md\": the file is larger than 64 MB");
    QTest::newRow("now a FIFO") << "FIFO" << false << QStringLiteral("sorv.ane could not open \"doc.md\": it is not a regular file.");
}

// The last run was killed after a snapshot of an edit of doc.md, and the session does
// not bring the tab back. The recovered text comes back with its file; where the file
// no longer holds what the text was edited from, the tab says so and a save asks
// before it replaces what another program wrote.
void tst_SessionRestore::recoveredTextAsksWhenTheFileChanged()
{
    QFETCH(QString, since);
    QFETCH(bool, openFirst);
    QFETCH(QString, notice);
    Settings::shared().setValue(restoreKey, false);
    const QString path = m_files->write(QStringLiteral("doc.md"), "as saved\n");
    const QByteArray name = QFile::encodeName(path);
    {
        auto killed = makeManager(never);
        killed->openFile(path);
        killed->documents().at(0)->userEditedText(QStringLiteral("as saved\nrecovered\n"));
        killed->sessionKeeper().saveRecoveryFiles();
    }
    const QStringList snapshotFiles = QDir(recoveryFolder()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(snapshotFiles.size(), 2);
    struct stat saved {};
    QCOMPARE(::stat(name.constData(), &saved), 0);
    if (since == QLatin1String("touched") || since.startsWith(QLatin1String("new text"))) {
        if (since.startsWith(QLatin1String("new text")))
            m_files->write(QStringLiteral("doc.md"), "another program's text\n");
        const timespec later[2] = {{saved.st_mtim.tv_sec + 60, 0}, {saved.st_mtim.tv_sec + 60, 0}};
        const timespec back[2] = {saved.st_mtim, saved.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), since.endsWith(QLatin1String("old date")) ? back : later, 0), 0);
    } else if (since == QLatin1String("older snapshot")) {
        QFile metadata(recoveryFolder() + QLatin1Char('/') + snapshotFiles.at(0));
        QVERIFY(metadata.fileName().endsWith(QLatin1String(".json")));
        QVERIFY(metadata.open(QIODevice::WriteOnly | QIODevice::Truncate));
        metadata.write("{\"title\":\"doc.md\",\"originalPath\":\"" + QFile::encodeName(canonical(path)) + "\"}");
    } else if (since == QLatin1String("over 64 MB")) {
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(100) * 1024 * 1024));   // sparse
    } else if (since == QLatin1String("FIFO")) {
        QCOMPARE(::unlink(name.constData()), 0);
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    }
    const QString before = fileState(path);

    m_alerts->alertAnswers = {0};   // "Recover"
    auto manager = makeManager(never);
    if (openFirst)
        manager->openFile(path);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->fileURL().toLocalFile(), canonical(path));
    QCOMPARE(tab->text(), QStringLiteral("as saved\nrecovered\n"));
    QVERIFY(tab->isModified());
    QCOMPARE(tab->unreadReason().has_value(), !notice.isEmpty());

    if (notice.isEmpty()) {
        QVERIFY(manager->save(tab));
        QCOMPARE(m_alerts->alerts.size(), 1);
        QCOMPARE(DocumentTestFiles::read(path), QByteArray("as saved\nrecovered\n"));
        return;
    }
    QVERIFY2(tab->unreadReason()->description().startsWith(notice), qPrintable(tab->unreadReason()->description()));
    // Asked, with the reason; cancelled or closed, nothing is written, nor by the tab alone.
    m_alerts->alertAnswers = {2, -1};
    QVERIFY(!manager->save(tab));
    QVERIFY(!manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), 3);
    QCOMPARE(m_alerts->alerts.at(1).messageText, QStringLiteral("Replace \"doc.md\"?"));
    QVERIFY(m_alerts->alerts.at(1).informativeText.startsWith(notice));
    QVERIFY(!tab->save());
    QCOMPARE(fileState(path), before);
    QVERIFY(tab->isModified());
    if (since == QLatin1String("FIFO") || since == QLatin1String("over 64 MB"))
        return;
    // The user's choice: the file takes the recovered text.
    m_alerts->alertAnswers = {1};
    QVERIFY(manager->save(tab));
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("as saved\nrecovered\n"));
    QVERIFY(!tab->unreadReason());
    QVERIFY(!tab->isModified());
}

void tst_SessionRestore::recoveredTextKeepsAskingAfterLaterEnds_data()
{
    QTest::addColumn<QString>("file");      // doc.md after the first crash
    QTest::addColumn<bool>("restore");      // "restoreSession"
    QTest::addColumn<QString>("ending");    // how the run that recovered the text ends
    QTest::addColumn<QString>("typed");     // typed in that run before it ends
    QTest::addColumn<bool>("asks");         // whether the run after it asks before saving
    const QString other = QStringLiteral("another program's");
    const QString back = QStringLiteral("another program's, then the saved text again");
    const QString same = QStringLiteral("unchanged");
    const QString snapshot = QStringLiteral("killed after its snapshot");
    const QString session = QStringLiteral("killed after its session write");
    const QString both = QStringLiteral("killed after its session write and snapshot");
    const QString forced = QStringLiteral("forced to exit");
    QTest::newRow("other program, no session, killed after the snapshot") << other << false << snapshot << QString() << true;
    QTest::newRow("other program, no session, typed, killed after the snapshot") << other << false << snapshot << " MORE" << true;
    QTest::newRow("other program, forced exit") << other << true << forced << QString() << true;
    QTest::newRow("other program, no session, forced exit") << other << false << forced << " MORE" << true;
    QTest::newRow("other program, killed after the session write") << other << true << session << QString() << true;
    QTest::newRow("other program, killed after session and snapshot") << other << true << both << " MORE" << true;
    QTest::newRow("file back to what was edited, no session") << back << false << snapshot << QString() << false;
    QTest::newRow("file back to what was edited, forced exit") << back << true << forced << " MORE" << false;
    QTest::newRow("unchanged, no session, killed after the snapshot") << same << false << snapshot << QString() << false;
    QTest::newRow("unchanged, killed after the session write") << same << true << session << QString() << false;
}

// A recovered text over a file another program rewrote is marked as not edited from
// the file. The run that recovered it ends without a normal quit (killed, or forced
// out as at logout), with or without the session. The next run marks it again, and a
// save asks before it replaces the other program's text; until the user answers, any
// number of such ends keep the mark. Where the file holds what the text was edited
// from (again, or all along), the text saves as any edit.
void tst_SessionRestore::recoveredTextKeepsAskingAfterLaterEnds()
{
    QFETCH(QString, file);
    QFETCH(bool, restore);
    QFETCH(QString, ending);
    QFETCH(QString, typed);
    QFETCH(bool, asks);
    Settings::shared().setValue(restoreKey, restore);
    const QString path = m_files->write(QStringLiteral("doc.md"), "as saved\n");
    QString expected = QStringLiteral("as saved\nrecovered\n");
    {
        auto killed = makeManager(never);
        killed->openFile(path);
        killed->documents().at(0)->userEditedText(expected);
        killed->sessionKeeper().saveRecoveryFiles();
    }
    // The session's record of the first run is gone (or was never kept): only the
    // snapshot brings the text back.
    QFile::remove(sessionFile());
    if (file != QLatin1String("unchanged"))
        DocumentTestFiles::overwriteAt(path, "another program's text\n", QDateTime::currentDateTime().addSecs(60));

    // The run that recovers it, then ends.
    {
        m_alerts->alertAnswers = {0};   // "Recover"
        auto manager = makeManager(never);
        manager->sessionKeeper().restoreSessionIfNeeded();
        QCOMPARE(manager->documents().size(), 1);
        TabDocument *tab = manager->documents().at(0);
        QCOMPARE(tab->unreadReason().has_value(), file != QLatin1String("unchanged"));
        if (!typed.isEmpty()) {
            expected += typed;
            tab->userEditedText(expected);
        }
        if (ending == QLatin1String("forced to exit")) {
            QVERIFY(manager->sessionKeeper().persistForForcedExit().isEmpty());
        } else {
            if (ending.contains(QLatin1String("session")))
                manager->sessionKeeper().persistSessionState();
            if (ending.contains(QLatin1String("snapshot")))
                manager->sessionKeeper().saveRecoveryFiles();
        }
    }
    if (file.endsWith(QLatin1String("saved text again")))
        DocumentTestFiles::overwriteAt(path, "as saved\n", QDateTime::currentDateTime().addSecs(120));
    const QString before = fileState(path);

    // And the next run.
    m_alerts->alerts.clear();
    m_alerts->alertAnswers = {0};   // "Recover", if offered
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->text(), expected);
    QVERIFY(tab->isModified());
    QCOMPARE(tab->unreadReason().has_value(), asks);
    const qsizetype alertsBefore = m_alerts->alerts.size();
    if (!asks) {
        QVERIFY(manager->save(tab));
        QCOMPARE(m_alerts->alerts.size(), alertsBefore);
        QCOMPARE(DocumentTestFiles::read(path), expected.toUtf8());
        return;
    }
    QCOMPARE(tab->unreadReason()->description(),
             QStringLiteral("\"doc.md\" changed on disk since the snapshot of its unsaved text was taken."));
    m_alerts->alertAnswers = {2};   // "Cancel"
    QVERIFY(!manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), alertsBefore + 1);
    QCOMPARE(m_alerts->alerts.constLast().messageText, QStringLiteral("Replace \"doc.md\"?"));
    QVERIFY(!tab->save());
    QCOMPARE(fileState(path), before);
    // The session written now keeps the mark too.
    manager->sessionKeeper().persistSessionState();
    if (restore)
        QVERIFY(storedSession()->documents.at(0).editedFrom.has_value());

    // Answered: the file takes the text, and nothing is marked any more.
    m_alerts->alertAnswers = {1};   // "Replace"
    QVERIFY(manager->save(tab));
    QCOMPARE(DocumentTestFiles::read(path), expected.toUtf8());
    QVERIFY(!tab->unreadReason());
    QVERIFY(!tab->editedFrom());
    manager->sessionKeeper().persistSessionState();
    if (restore)
        QVERIFY(!storedSession()->documents.at(0).editedFrom);
}

void tst_SessionRestore::recoveredTextOutlivesACrashAfterTheAnswer_data()
{
    QTest::addColumn<QString>("left");     // where the crash left the snapshot: "data" or "runtime" folder
    QTest::addColumn<bool>("restore");     // "restoreSession"; the session file is gone either way
    QTest::addColumn<bool>("changed");     // another program wrote doc.md meanwhile
    QTest::addColumn<int>("answer");       // to the offer: 0 "Recover", 1 "Discard"
    QTest::addColumn<bool>("written");     // the crash comes after the run's own snapshot write
    QTest::newRow("recovered, crash before its snapshot") << "data" << false << false << 0 << false;
    QTest::newRow("recovered, crash after its snapshot") << "data" << false << false << 0 << true;
    QTest::newRow("recovered over another program's write, crash before its snapshot")
        << "data" << false << true << 0 << false;
    QTest::newRow("recovered over another program's write, crash after its snapshot")
        << "data" << false << true << 0 << true;
    QTest::newRow("session on, crash before the session and the snapshot") << "data" << true << true << 0 << false;
    QTest::newRow("from the runtime folder, crash before its snapshot") << "runtime" << false << true << 0 << false;
    QTest::newRow("from the runtime folder, crash after its snapshot") << "runtime" << false << true << 0 << true;
    QTest::newRow("discarded, then a crash") << "data" << false << true << 1 << true;
}

// A crash at any moment after the recovery offer is answered: before the run has
// written its own snapshot of the recovered text, or after. The next run offers the
// same text again, with its file and its mark, and a save asks where it asked before.
// A discarded text stays discarded.
void tst_SessionRestore::recoveredTextOutlivesACrashAfterTheAnswer()
{
    QFETCH(QString, left);
    QFETCH(bool, restore);
    QFETCH(bool, changed);
    QFETCH(int, answer);
    QFETCH(bool, written);
    Settings::shared().setValue(restoreKey, restore);
    const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
    QVERIFY(!runtime.isEmpty());
    QDir(runtime).removeRecursively();
    const auto cleanRuntime = qScopeGuard([&] { QDir(runtime).removeRecursively(); });
    const QString path = m_files->write(QStringLiteral("doc.md"), "as saved\n");
    const QString recovered = QStringLiteral("as saved\nrecovered\n");
    // What the first run, killed, left: the snapshot of its edit of doc.md, and no session.
    QVERIFY(RecoveryStore(left == QLatin1String("runtime") ? runtime : AppPaths::supportFolder())
                .writeSnapshots({{QUuid::createUuid(), recovered, QStringLiteral("doc.md"), canonical(path),
                                  QStringLiteral("as saved\n")}})
                .ok);
    if (changed)
        DocumentTestFiles::overwriteAt(path, "another program's text\n", QDateTime::currentDateTime().addSecs(60));
    const QString before = fileState(path);

    // The run that answers the offer, and what is on disk when it is killed.
    std::optional<DiskImage> atTheCrash;
    {
        QSemaphore release;
        m_alerts->alertAnswers = {answer};
        auto manager = makeManager(never);
        // Let go before the manager waits for it on its way out.
        const auto unblock = qScopeGuard([&] { release.release(); });
        // Held at its start, no snapshot write has begun when the disk is taken.
        manager->sessionKeeper().persistenceQueueForTesting().setJobStartForTesting([&](PersistenceQueue::Kind kind) {
            if (kind == PersistenceQueue::Kind::Snapshots && !written)
                release.acquire();
        });
        manager->sessionKeeper().restoreSessionIfNeeded();
        QCOMPARE(m_alerts->alerts.size(), 1);
        QCOMPARE(manager->documents().size(), answer == 0 ? 1 : 0);
        if (written)
            manager->sessionKeeper().persistenceQueueForTesting().waitUntilIdle();
        atTheCrash.emplace(QStringList{AppPaths::supportFolder(), runtime});
    }
    QVERIFY(atTheCrash->putBack());
    QCOMPARE(fileState(path), before);

    // The next run.
    m_alerts->alerts.clear();
    m_alerts->alertAnswers = {0};
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    if (answer != 0) {
        QCOMPARE(m_alerts->alerts.size(), 0);
        QVERIFY(manager->documents().isEmpty());
        return;
    }
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.at(0).informativeText,
             QStringLiteral("sorv.ane found 1 unsaved document(s) from a previous session."));
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->fileURL().toLocalFile(), canonical(path));
    QCOMPARE(tab->text(), recovered);
    QVERIFY(tab->isModified());
    QCOMPARE(tab->unreadReason().has_value(), changed);
    if (changed) {
        m_alerts->alertAnswers = {2};   // "Cancel"
        QVERIFY(!manager->save(tab));
        QCOMPARE(m_alerts->alerts.constLast().messageText, QStringLiteral("Replace \"doc.md\"?"));
        QCOMPARE(fileState(path), before);
    } else {
        QVERIFY(manager->save(tab));
        QCOMPARE(m_alerts->alerts.size(), 1);
        QCOMPARE(DocumentTestFiles::read(path), recovered.toUtf8());
    }
}

void tst_SessionRestore::recoveredTextsOfferedOnceWhereverCrashesCome_data()
{
    QTest::addColumn<bool>("openFirst");     // one.md is opened before the window of the first run that recovers
    QTest::addColumn<bool>("dataRefuses");   // the data folder takes no writes, as when remounted read-only
    QTest::newRow("new tabs") << false << false;
    QTest::newRow("new tabs, the runtime folder takes the writes") << false << true;
    QTest::newRow("a file open before the window") << true << false;
}

// Three texts offered at once (two files, one changed by another program since, and a
// draft) are recovered, and the app is killed at any moment of the writes that follow:
// of the recovered texts, then of edits typed after them. Killed so twice over, the
// next start offers each text once, the newest copy on disk, with its mark.
void tst_SessionRestore::recoveredTextsOfferedOnceWhereverCrashesCome()
{
    QFETCH(bool, openFirst);
    QFETCH(bool, dataRefuses);
    Settings::shared().setValue(restoreKey, false);
    const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
    QVERIFY(!runtime.isEmpty());
    QDir(runtime).removeRecursively();
    const auto cleanUp = qScopeGuard([&] {
        RecoveryStore::setDiskChangeHookForTesting({});
        QFile::setPermissions(recoveryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(runtime).removeRecursively();
    });
    const QString one = canonical(m_files->write(QStringLiteral("one.md"), "one\n"));
    const QString two = canonical(m_files->write(QStringLiteral("two.md"), "two\n"));
    const QString untitled = QStringLiteral("Untitled");
    QVERIFY(RecoveryStore(AppPaths::supportFolder())
                .writeSnapshots({{QUuid::createUuid(), QStringLiteral("one\n+0\n"), QStringLiteral("one.md"), one,
                                  QStringLiteral("one\n")},
                                 {QUuid::createUuid(), QStringLiteral("two\n+0\n"), QStringLiteral("two.md"), two,
                                  QStringLiteral("two\n")},
                                 {QUuid::createUuid(), QStringLiteral("draft\n+0\n"), untitled, QString()}})
                .ok);
    DocumentTestFiles::overwriteAt(two, "another program's text\n", QDateTime::currentDateTime().addSecs(60));
    const QStringList folders{AppPaths::supportFolder(), runtime};
    const auto putBack = [&](const DiskImage &image) {
        if (!image.putBack())
            return false;
        // As a read-only mount: readable, and nothing in it changes.
        return !dataRefuses || QFile::setPermissions(recoveryFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    };

    // A start that recovers, edits every tab and writes its snapshots again: each state
    // the disk passes through on the way, as a kill there would leave it.
    const auto recoverAndEdit = [&](const DiskImage &start, int round, bool openOneFirst) {
        std::vector<DiskImage> crashes;
        if (!putBack(start))
            return crashes;
        m_alerts->alerts.clear();
        m_alerts->alertAnswers = {0};
        auto manager = makeManager(never);
        if (dataRefuses) {
            // The writing thread meets the folder's permissions, root too.
            manager->sessionKeeper().persistenceQueueForTesting().setJobStartForTesting([](PersistenceQueue::Kind) {
                thread_local PermissionsObeyed obeyed;
            });
        }
        if (openOneFirst)
            manager->openFile(one);
        RecoveryStore::setDiskChangeHookForTesting([&] { crashes.emplace_back(folders); });
        manager->sessionKeeper().restoreSessionIfNeeded();
        manager->sessionKeeper().persistenceQueueForTesting().waitUntilIdle();
        for (TabDocument *tab : manager->documents())
            tab->userEditedText(tab->text() + QStringLiteral("+%1\n").arg(round));
        {
            std::optional<PermissionsObeyed> obeyed;
            if (dataRefuses)
                obeyed.emplace();
            manager->sessionKeeper().saveRecoveryFiles();
        }
        RecoveryStore::setDiskChangeHookForTesting({});
        return crashes;
    };

    // The start after a crash: one tab for each text, the newest of its copies (texts
    // only grow, so the longest), and two.md's still marked as edited from other text.
    const auto offersEachOnce = [&](const DiskImage &crash) {
        if (!putBack(crash))
            return QStringLiteral("the disk could not be put back");
        QMap<QString, QString> newest;   // the file a text belongs to, or "Untitled" → text
        for (const QString &folder : folders) {
            for (const RecoveredSnapshot &found : RecoveryStore(folder).readSnapshots()) {
                QString &text = newest[found.originalPath.isEmpty() ? untitled : found.originalPath];
                if (found.text.size() > text.size())
                    text = found.text;
            }
        }
        m_alerts->alerts.clear();
        m_alerts->alertAnswers = {0};
        auto manager = makeManager(never);
        manager->sessionKeeper().restoreSessionIfNeeded();
        QMap<QString, QString> shown;
        QStringList problems;
        for (const TabDocument *tab : manager->documents()) {
            const QString key = tab->fileURL().isEmpty() ? untitled : tab->fileURL().toLocalFile();
            if (shown.contains(key))
                problems << QStringLiteral("two tabs of %1: \"%2\" and \"%3\"").arg(key, shown.value(key), tab->text());
            shown.insert(key, tab->text());
            if (tab->editedFrom().has_value() != (key == two))
                problems << QStringLiteral("the mark of %1 is %2").arg(key).arg(tab->editedFrom().has_value());
        }
        if (shown != newest || newest.size() != 3)
            problems << QStringLiteral("shown %1, newest on disk %2")
                            .arg(QStringList(shown.values()).join(u'|'), QStringList(newest.values()).join(u'|'));
        manager->sessionKeeper().persistenceQueueForTesting().waitUntilIdle();
        return problems.join(QStringLiteral("; "));
    };

    const std::vector<DiskImage> firstCrashes = recoverAndEdit(DiskImage(folders), 1, openFirst);
    QVERIFY(firstCrashes.size() >= 12);
    for (size_t i = 0; i < firstCrashes.size(); ++i) {
        QString problem = offersEachOnce(firstCrashes[i]);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("killed at change %1: %2").arg(i).arg(problem)));
        const std::vector<DiskImage> secondCrashes = recoverAndEdit(firstCrashes[i], 2, false);
        QVERIFY(!secondCrashes.empty());
        for (size_t j = 0; j < secondCrashes.size(); ++j) {
            problem = offersEachOnce(secondCrashes[j]);
            QVERIFY2(problem.isEmpty(),
                     qPrintable(QStringLiteral("killed at change %1, then at %2: %3").arg(i).arg(j).arg(problem)));
        }
    }
}

// A text recovered into a tab of its file opened before the window keeps its snapshots
// under the snapshot's name. At a later start the session brings that tab back with
// newer text than the snapshot's: the older text is not offered over it.
void tst_SessionRestore::textRecoveredIntoAnOpenTabMeetsTheSession()
{
    const QString one = canonical(m_files->write(QStringLiteral("one.md"), "one\n"));
    QVERIFY(RecoveryStore(AppPaths::supportFolder())
                .writeSnapshots({{QUuid::createUuid(), QStringLiteral("one\n+0\n"), QStringLiteral("one.md"), one,
                                  QStringLiteral("one\n")}})
                .ok);
    std::optional<DiskImage> atTheCrash;
    {
        m_alerts->alertAnswers = {0};
        auto manager = makeManager(never);
        manager->openFile(one);
        manager->sessionKeeper().restoreSessionIfNeeded();
        QCOMPARE(manager->documents().size(), 1);
        TabDocument *tab = manager->documents().at(0);
        QCOMPARE(tab->text(), QStringLiteral("one\n+0\n"));
        tab->userEditedText(tab->text() + QStringLiteral("+1\n"));
        manager->sessionKeeper().saveRecoveryFiles();
        tab->userEditedText(tab->text() + QStringLiteral("+2\n"));
        manager->sessionKeeper().persistSessionState();
        // Written after the snapshot, as the session's two seconds after the last key are.
        QFile session(sessionFile());
        QVERIFY(session.open(QIODevice::ReadWrite));
        QVERIFY(session.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        atTheCrash.emplace(QStringList{AppPaths::supportFolder()});
    }
    QVERIFY(atTheCrash->putBack());

    m_alerts->alerts.clear();
    m_alerts->alertAnswers = {0};
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(m_alerts->alerts.size(), 0);
    QCOMPARE(texts(*manager), QStringList{QStringLiteral("one\n+0\n+1\n+2\n")});
}

void tst_SessionRestore::markedTabMeetsItsFileAtLaunch_data()
{
    QTest::addColumn<QString>("file");     // what is at doc.md's place when the session comes back
    QTest::addColumn<QString>("holds");    // what that file (or the link's target) holds
    QTest::addColumn<QString>("outcome");  // "edit", "clean", "asks" or "refuses"
    QTest::newRow("the text it was edited from") << "file" << "edited from" << "edit";
    QTest::newRow("the text itself, replaced before the crash") << "file" << "the text" << "clean";
    QTest::newRow("another program's text") << "file" << "other" << "asks";
    QTest::newRow("a link to the text it was edited from") << "link" << "edited from" << "refuses";
    QTest::newRow("a link to the text itself") << "link" << "the text" << "refuses";
    QTest::newRow("a link to another program's text") << "link" << "other" << "refuses";
}

// The session keeps a tab whose recovered text was edited from other text than its
// file held. At the next launch its file is read as any modified tab's is, the tab
// keeping its own path: where the file holds again what the text was edited from, the
// text is an ordinary edit; where it holds the text itself, nothing is unsaved; else a
// save asks. A link that has taken the file's place is never the file: the tab keeps
// its name and a save there refuses, whatever the link leads to.
void tst_SessionRestore::markedTabMeetsItsFileAtLaunch()
{
    QFETCH(QString, file);
    QFETCH(QString, holds);
    QFETCH(QString, outcome);
    const QString path = m_files->write(QStringLiteral("doc.md"), "another program's text\n");
    const QString named = canonical(path);
    const QString text = QStringLiteral("as saved\nrecovered\n");
    {
        auto killed = makeManager(never);
        killed->openFile(path);
        QCOMPARE(killed->documents().size(), 1);
        TabDocument *tab = killed->documents().at(0);
        tab->userEditedText(text);
        tab->markEditedFrom(RecoveryStore::savedTextDigest(QStringLiteral("as saved\n")));
        killed->sessionKeeper().persistSessionState();
    }
    QVERIFY(storedSession()->documents.at(0).editedFrom.has_value());
    const QByteArray content = holds == QLatin1String("edited from") ? QByteArray("as saved\n")
                               : holds == QLatin1String("the text") ? text.toUtf8()
                                                                    : QByteArray("another program's text\n");
    QString target = path;
    if (file == QLatin1String("link")) {
        target = m_files->write(QStringLiteral("target.md"), content);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(target, path));
    } else {
        DocumentTestFiles::overwriteAt(path, content, QDateTime::currentDateTime().addSecs(60));
    }
    const QString targetBefore = fileState(target);

    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->fileURL().toLocalFile(), named);
    QCOMPARE(tab->title(), QStringLiteral("doc.md"));
    QCOMPARE(tab->text(), text);
    QCOMPARE(tab->isModified(), outcome != QLatin1String("clean"));
    QCOMPARE(tab->editedFrom().has_value(), outcome == QLatin1String("asks") || outcome == QLatin1String("refuses"));
    QCOMPARE(tab->unreadReason().has_value(), outcome == QLatin1String("asks"));

    if (outcome == QLatin1String("edit") || outcome == QLatin1String("clean")) {
        QVERIFY(manager->save(tab));
        QVERIFY(m_alerts->alerts.isEmpty());
        QCOMPARE(DocumentTestFiles::read(path), text.toUtf8());
        QVERIFY(!tab->isModified());
        return;
    }
    m_alerts->alertAnswers = {outcome == QLatin1String("asks") ? 2 : 1};   // "Cancel"; "OK", no Save As
    QVERIFY(!manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), 1);
    if (outcome == QLatin1String("asks"))
        QCOMPARE(m_alerts->alerts.at(0).messageText, QStringLiteral("Replace \"doc.md\"?"));
    else
        QVERIFY2(m_alerts->alerts.at(0).informativeText.endsWith(
                     QStringLiteral("a save never writes through a link. Use Save As to save the text.")),
                 qPrintable(m_alerts->alerts.at(0).informativeText));
    QCOMPARE(fileState(target), targetBefore);
    QCOMPARE(QFileInfo(path).isSymLink(), file == QLatin1String("link"));
    QVERIFY(tab->isModified());
}

// The file a snapshot names is now a symbolic link to another file (here a copy of a
// system file). The recovered text keeps the path the snapshot named, and a save there
// never writes through the link: it says so and offers Save As.
void tst_SessionRestore::recoveredTextNeverSavedThroughALink()
{
    const QString system = m_files->write(QStringLiteral("passwd"), DocumentTestFiles::read(QStringLiteral("/etc/passwd")));
    const QByteArray systemBytes = DocumentTestFiles::read(system);
    const QString path = m_files->path(QStringLiteral("note.md"));
    const QString named = canonical(m_files->path(QString())) + QStringLiteral("/note.md");
    QVERIFY(RecoveryStore(AppPaths::supportFolder())
                .writeSnapshots({{QUuid::createUuid(), QStringLiteral("my note\n"), QStringLiteral("note.md"), named}})
                .ok);
    QVERIFY(QFile::link(system, path));

    m_alerts->alertAnswers = {0};
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->fileURL().toLocalFile(), named);
    QCOMPARE(tab->title(), QStringLiteral("note.md"));
    QCOMPARE(tab->text(), QStringLiteral("my note\n"));
    QVERIFY(tab->isModified());

    m_alerts->alertAnswers = {1};   // "OK": no Save As
    QVERIFY(!manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), 2);
    QCOMPARE(m_alerts->alerts.at(1).informativeText,
             QStringLiteral("sorv.ane did not save \"note.md\": it is now a symbolic link to another file, and a save "
                            "never writes through a link. Use Save As to save the text."));
    QCOMPARE(m_alerts->alerts.at(1).buttons, (QStringList{QStringLiteral("Save As\u2026"), QStringLiteral("OK")}));
    QCOMPARE(DocumentTestFiles::read(system), systemBytes);
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(tab->isModified());

    // The session keeps the path the text belongs to, not the file the link names.
    manager->sessionKeeper().persistSessionState();
    const std::optional<DocumentSessionState> stored = storedSession();
    QVERIFY(stored);
    QCOMPARE(stored->documents.size(), 1);
    QCOMPARE(stored->documents.at(0).filePath, std::optional<QString>(named));
    QCOMPARE(stored->documents.at(0).text, QStringLiteral("my note\n"));
}

void tst_SessionRestore::unreadFileAtLaunch_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("withDate");
    QTest::addColumn<bool>("modified");
    for (const char *planted : {"over 64 MB", "FIFO", "unreadable", "not UTF-8"}) {
        QTest::addRow("%s, clean, no date", planted) << QString::fromLatin1(planted) << false << false;
        QTest::addRow("%s, clean, with date", planted) << QString::fromLatin1(planted) << true << false;
        QTest::addRow("%s, modified, no date", planted) << QString::fromLatin1(planted) << false << true;
    }
}

// The session names a file that is there but cannot be read now. Its tab comes back with
// the session's text (unsaved text kept), says why in the open command's own words, and
// a save writes nothing over the file until the user chooses to replace it.
void tst_SessionRestore::unreadFileAtLaunch()
{
    QFETCH(QString, planted);
    QFETCH(bool, withDate);
    QFETCH(bool, modified);

    const QString path = m_files->path(QStringLiteral("big.md"));
    const QByteArray name = QFile::encodeName(path);
    if (planted == QLatin1String("over 64 MB")) {
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(100) * 1024 * 1024));   // sparse: nothing is written
    } else if (planted == QLatin1String("FIFO")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (planted == QLatin1String("unreadable")) {
        m_files->write(QStringLiteral("big.md"), "# Private\n");
        QCOMPARE(::chmod(name.constData(), 0), 0);
    } else {
        m_files->write(QStringLiteral("big.md"), "caf\xe9 au lait\n");
    }
    const QString before = fileState(path);

    SessionDocumentState entry;
    entry.id = QUuid::createUuid();
    entry.filePath = canonical(path);
    entry.text = modified ? QStringLiteral("unsaved text\n") : QString();
    entry.isModified = modified;
    if (withDate)
        entry.lastKnownModificationDate = QFileInfo(path).lastModified();
    DocumentSessionState session;
    session.documents.append(entry);
    QVERIFY(QDir().mkpath(AppPaths::supportFolder()));
    QFile sessionOut(sessionFile());
    QVERIFY(sessionOut.open(QIODevice::WriteOnly));
    sessionOut.write(session.encode());
    sessionOut.close();

    std::unique_ptr<DocumentManager> manager;
    QString openReason;
    {
        const PermissionsObeyed permissions;
        if (!permissions.obeyed())
            QSKIP("this process reads every file whatever its permissions, and cannot stop");
        // What the open command says of this file.
        {
            auto opener = makeManager(never);
            opener->openFile(path);
            QCOMPARE(m_alerts->alerts.size(), 1);
            openReason = m_alerts->alerts.takeFirst().informativeText;
        }
        manager = makeManager(never);
        manager->sessionKeeper().restoreSessionIfNeeded();
    }
    QVERIFY(m_alerts->alerts.isEmpty());
    QCOMPARE(manager->documents().size(), 1);
    TabDocument *tab = manager->documents().at(0);
    QCOMPARE(tab->id(), entry.id);
    QCOMPARE(tab->text(), entry.text);
    QCOMPARE(tab->isModified(), modified);
    QVERIFY(tab->unreadReason());
    QCOMPARE(tab->unreadReason()->description(), openReason);

    // Typed into and saved: the user is asked, with the reason and the file, and
    // cancelling (or closing the alert) writes nothing.
    tab->userEditedText(tab->text() + QStringLiteral("X"));
    m_alerts->alertAnswers = {2, -1};
    QVERIFY(!manager->save(tab));
    QVERIFY(!manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), 2);
    const AlertRequest &asked = m_alerts->alerts.at(0);
    QCOMPARE(asked.messageText, QStringLiteral("Replace \"big.md\"?"));
    QVERIFY2(asked.informativeText.startsWith(openReason), qPrintable(asked.informativeText));
    QCOMPARE(asked.accessoryText, canonical(path));
    QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Save As\u2026"), QStringLiteral("Replace"),
                                         QStringLiteral("Cancel")}));
    QCOMPARE(fileState(path), before);
    QVERIFY(tab->isModified());
    QCOMPARE(tab->text(), entry.text + QStringLiteral("X"));

    // The tab itself never writes there on its own either.
    QVERIFY(!tab->save());
    QCOMPARE(fileState(path), before);

    // Replacing is the user's choice: then the file takes the text (the unreadable one
    // made writable first, or only root could replace it).
    if (planted == QLatin1String("unreadable"))
        QCOMPARE(::chmod(name.constData(), 0600), 0);
    m_alerts->alertAnswers = {1};
    QVERIFY(manager->save(tab));
    QCOMPARE(m_alerts->alerts.size(), 3);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(DocumentTestFiles::read(path), (entry.text + QStringLiteral("X")).toUtf8());
    QVERIFY(!tab->isModified());
    QVERIFY(!tab->unreadReason());
}

void tst_SessionRestore::keptSnapshotsOutliveTheRun_data()
{
    QTest::addColumn<QString>("left");   // what the last run left
    QTest::addColumn<int>("answer");     // to the recovery offer; -1: none
    QTest::newRow("offer unanswered") << QStringLiteral("snapshots") << -1;
    QTest::newRow("offer unanswered, runtime folder") << QStringLiteral("runtime snapshots") << -1;
    QTest::newRow("snapshot that cannot be read") << QStringLiteral("unreadable") << 1;
    QTest::newRow("damaged snapshot no copy fits") << QStringLiteral("damaged") << 1;
    QTest::newRow("damaged snapshot, offer unanswered") << QStringLiteral("damaged, unanswered") << -1;
}

// What the recovery offer says is kept stays kept through the run that follows: its
// snapshot writes, a tick with nothing modified, and a normal quit. Snapshots whose
// offer went unanswered are offered again at the next start, damaged ones too; damaged
// ones are where the alert said, with their bytes as found.
void tst_SessionRestore::keptSnapshotsOutliveTheRun()
{
    QFETCH(QString, left);
    QFETCH(int, answer);
    const QString a = m_files->write(QStringLiteral("a.md"), "a\n");
    const QString runtimeRecovery = DocumentSessionKeeper::runtimeSupportFolder() + QStringLiteral("/Recovery");
    QDir(runtimeRecovery).removeRecursively();
    const QUuid idA = sessionWithEditedFile(a, QStringLiteral("a in the session\n"));
    const QDateTime later = QFileInfo(sessionFile()).lastModified().addSecs(10);
    const QByteArray damaged = "caf\xe9 " + QByteArray(64 * 1024, 'x');
    const QString damagedName = DocumentSessionState::uuidText(QUuid::createUuid()) + QStringLiteral(".md");
    if (left == QLatin1String("snapshots")) {
        // One of the session's own tab, newer than the session, and a draft it never saw.
        writeSnapshot(idA, "a typed after the session\n", later);
        writeSnapshot(QUuid::createUuid(), "a draft\n", later);
    } else if (left == QLatin1String("runtime snapshots")) {
        QVERIFY(QDir().mkpath(runtimeRecovery));
        QFile draft(runtimeRecovery + QLatin1Char('/') + DocumentSessionState::uuidText(QUuid::createUuid())
                    + QStringLiteral(".md"));
        QVERIFY(draft.open(QIODevice::WriteOnly));
        draft.write("a draft\n");
    } else if (left == QLatin1String("unreadable")) {
        // Opens, then fails every read, whoever runs the test (root reads any file).
        QVERIFY(QDir().mkpath(recoveryFolder()));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), recoveryFolder() + QLatin1Char('/') + damagedName));
    } else {
        QVERIFY(QDir().mkpath(recoveryFolder()));
        QFile file(recoveryFolder() + QLatin1Char('/') + damagedName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    // Where a copy of the damaged snapshot as found is kept, whatever comes of its offer.
    const auto copiesOfDamaged = [&] {
        const QDir support(AppPaths::supportFolder());
        QStringList found;
        for (const QString &name : support.entryList({QStringLiteral("Recovery-") + damagedName + QStringLiteral(".corrupt-*")}))
            found.append(support.filePath(name));
        return found;
    };

    // The run that follows: the offer, an edit and its snapshot, a tick with nothing
    // modified, and a quit.
    QStringList keptPaths;
    {
        m_alerts->alertAnswers = {answer};
        auto manager = makeManager(never);
        {
            // No copy of the damaged snapshot fits while it is offered; moving it does.
            std::optional<FileSizeLimit> limit;
            if (left == QLatin1String("damaged"))
                limit.emplace(4096);
            manager->sessionKeeper().restoreSessionIfNeeded();
        }
        QCOMPARE(m_alerts->alerts.size(), 1);
        const AlertRequest offer = m_alerts->alerts.at(0);
        if (answer >= 0) {
            keptPaths = offer.accessoryText.split(QLatin1Char('\n'));
            QCOMPARE(keptPaths.size(), 1);
            QVERIFY2(QFileInfo(keptPaths.at(0)).isFile() || QFileInfo(keptPaths.at(0)).isSymLink(),
                     qPrintable(offer.accessoryText));
            QVERIFY2(offer.informativeText.contains(QStringLiteral("beside the session file")),
                     qPrintable(offer.informativeText));
        }
        TabDocument *tab = manager->documents().at(0);
        tab->userEditedText(QStringLiteral("a edited in this run\n"));
        manager->sessionKeeper().saveRecoveryFiles();
        tab->discardUnsavedChanges();
        manager->sessionKeeper().saveRecoveryFiles();
        m_alerts->alerts.clear();
        QVERIFY(manager->prepareForTermination());
    }

    if (left == QLatin1String("unreadable")) {
        QCOMPARE(QFileInfo(keptPaths.at(0)).symLinkTarget(), QStringLiteral("/proc/self/mem"));
    } else if (left == QLatin1String("damaged")) {
        QCOMPARE(DocumentTestFiles::read(keptPaths.at(0)), damaged);
    } else {
        // Offered again, every text of it.
        m_alerts->alerts.clear();
        m_alerts->alertAnswers = {0};
        auto manager = makeManager(never);
        manager->sessionKeeper().restoreSessionIfNeeded();
        QCOMPARE(m_alerts->alerts.size(), 1);
        QStringList recovered = texts(*manager);
        recovered.sort();
        QStringList expected{QStringLiteral("a\n")};
        if (left == QLatin1String("damaged, unanswered"))
            expected.append(QStringLiteral("caf\uFFFD ") + QString(64 * 1024, QLatin1Char('x')));
        else
            expected.append(QStringLiteral("a draft\n"));
        if (left == QLatin1String("snapshots"))
            expected.append(QStringLiteral("a typed after the session\n"));
        expected.sort();
        QCOMPARE(recovered, expected);
        if (left == QLatin1String("damaged, unanswered")) {
            // One copy as found, made by the first offer and named by both.
            QCOMPARE(copiesOfDamaged().size(), 1);
            QCOMPARE(DocumentTestFiles::read(copiesOfDamaged().constFirst()), damaged);
            QCOMPARE(m_alerts->alerts.at(0).accessoryText, copiesOfDamaged().constFirst());
        }
    }
    QDir(runtimeRecovery).removeRecursively();
}

void tst_SessionRestore::damagedSnapshotInRuntimeFolder_data()
{
    QTest::addColumn<bool>("dataFolderBlocked");
    QTest::newRow("data folder writable") << false;
    QTest::newRow("data folder blocked") << true;
}

// A damaged snapshot left in the runtime folder (by a run that could not write the data
// folder) is copied, as found, beside the session file where that folder can be
// written: the runtime folder is emptied at logout. Where it cannot, the copy stays in
// the runtime folder and the alert says so.
void tst_SessionRestore::damagedSnapshotInRuntimeFolder()
{
    QFETCH(bool, dataFolderBlocked);
    const QString support = AppPaths::supportFolder();
    const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
    QVERIFY(!runtime.isEmpty());
    QDir(runtime).removeRecursively();
    QVERIFY(QDir().mkpath(runtime + QStringLiteral("/Recovery")));
    const QByteArray damaged("caf\xe9 au lait");
    const QString name = DocumentSessionState::uuidText(QUuid::createUuid()) + QStringLiteral(".md");
    {
        QFile snapshot(runtime + QStringLiteral("/Recovery/") + name);
        QVERIFY(snapshot.open(QIODevice::WriteOnly));
        snapshot.write(damaged);
    }
    if (dataFolderBlocked) {
        QDir(support).removeRecursively();
        QFile blocker(support);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    m_alerts->alertAnswers = {1};
    auto manager = makeManager(never);
    manager->sessionKeeper().restoreSessionIfNeeded();
    QCOMPARE(m_alerts->alerts.size(), 1);
    const AlertRequest alert = m_alerts->alerts.at(0);
    const QString keptIn = dataFolderBlocked ? runtime : support;
    const QStringList copies = QDir(keptIn).entryList({QStringLiteral("Recovery-") + name + QStringLiteral(".corrupt-*")});
    QCOMPARE(copies.size(), 1);
    QCOMPARE(DocumentTestFiles::read(keptIn + QLatin1Char('/') + copies.constFirst()), damaged);
    // Each kept file by its path.
    QCOMPARE(alert.accessoryText, keptIn + QLatin1Char('/') + copies.constFirst());
    QVERIFY2(alert.informativeText.endsWith(
                 dataFolderBlocked
                     ? QStringLiteral("The snapshots as found were kept in the runtime folder named below, which is "
                                      "emptied when you log out.")
                     : QStringLiteral("The snapshots as found were kept beside the session file.")),
             qPrintable(alert.informativeText));
    if (dataFolderBlocked)
        QVERIFY(QFile::remove(support));
    else
        QVERIFY(QDir(runtime).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
    QDir(runtime).removeRecursively();
}

void tst_SessionRestore::storageFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("snapshotsFail");
    QTest::addColumn<bool>("rescued");   // the runtime folder took the snapshots
    // A file where the data folder should be: nothing under it can be made, as with a
    // read-only or missing HOME.
    QTest::newRow("data folder cannot be made") << QStringLiteral("blocked") << true << true;
    QTest::newRow("session file is a folder") << QStringLiteral("session folder") << false << false;
    // ulimit -f: every file of the process is capped, the runtime folder's too.
    QTest::newRow("file size limit") << QStringLiteral("size limit") << true << false;
}

// The session and the snapshots cannot be written: the keeper says so once, a forced
// exit leaves the text in the runtime folder where it can, a quit still asks about
// the unsaved tab, the next start offers what was rescued, and writing working again
// ends the trouble.
void tst_SessionRestore::storageFailures()
{
    QFETCH(QString, fault);
    QFETCH(bool, snapshotsFail);
    QFETCH(bool, rescued);
    const QString support = AppPaths::supportFolder();
    const QString rescueFolder = DocumentSessionKeeper::runtimeSupportFolder() + QStringLiteral("/Recovery");
    QDir(rescueFolder).removeRecursively();
    const QString unsaved = QString(4096, QLatin1Char('w')) + QStringLiteral(" typed and never saved");
    std::optional<FileSizeLimit> limit;
    const auto makeFault = [&] {
        if (fault == QLatin1String("blocked")) {
            QDir(support).removeRecursively();
            QFile blocker(support);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (fault == QLatin1String("session folder")) {
            QVERIFY(QDir().mkpath(sessionFile() + QStringLiteral("/inside")));
        } else {
            limit.emplace(1024);
        }
    };
    const auto removeFault = [&] {
        limit.reset();
        if (fault == QLatin1String("blocked"))
            QVERIFY(QFile::remove(support));
        else if (fault == QLatin1String("session folder"))
            QVERIFY(QDir(sessionFile()).removeRecursively());
    };
    makeFault();

    const QString untitledTarget = m_files->path(QStringLiteral("kept elsewhere.md"));
    QUuid id;
    {
        auto manager = makeManager(quick);
        DocumentSessionKeeper &keeper = manager->sessionKeeper();
        QSignalSpy trouble(&keeper, &DocumentSessionKeeper::storageTroubleChanged);
        manager->newDocument(unsaved);
        id = manager->documents().at(0)->id();
        QVERIFY(trouble.wait(5000));
        QVERIFY(keeper.storageTrouble());
        QVERIFY2(keeper.storageTrouble()->path.startsWith(support), qPrintable(keeper.storageTrouble()->path));
        QVERIFY(!keeper.storageTrouble()->reason.isEmpty());

        // Where the snapshots of the unsaved text went instead is news once; more
        // failing writes are not.
        keeper.saveRecoveryFiles();
        const QString keptIn = rescued ? rescueFolder : snapshotsFail ? QString() : recoveryFolder();
        QCOMPARE(keeper.storageTrouble()->keptIn, keptIn);
        const qsizetype told = trouble.size();
        QCOMPARE(told, keptIn.isEmpty() ? 1 : 2);
        keeper.saveRecoveryFiles();
        manager->documents().at(0)->userEditedText(unsaved + QLatin1Char('!'));
        keeper.persistSessionState();
        QCOMPARE(trouble.size(), told);

        // A quit that can ask still asks about the unsaved tab; Cancel keeps it open.
        m_alerts->alertAnswers = {2};
        QVERIFY(!manager->prepareForTermination());
        QCOMPARE(m_alerts->alerts.size(), 1);
        QVERIFY(m_alerts->alerts.at(0).messageText.startsWith(QStringLiteral("Save changes to")));
        QCOMPARE(manager->documents().at(0)->text(), unsaved + QLatin1Char('!'));

        // SIGTERM: what cannot go to the data folder goes to the runtime folder.
        keeper.persistForForcedExit();
        const QString rescuedFile = rescueFolder + QLatin1Char('/') + DocumentSessionState::uuidText(id) + QStringLiteral(".md");
        QCOMPARE(DocumentTestFiles::read(rescuedFile),
                 rescued ? (unsaved + QLatin1Char('!')).toUtf8() : QByteArray("<unreadable>"));
        QCOMPARE(DocumentTestFiles::read(recoveryFolder() + QLatin1Char('/') + DocumentSessionState::uuidText(id)
                                         + QStringLiteral(".md")),
                 snapshotsFail ? QByteArray("<unreadable>") : (unsaved + QLatin1Char('!')).toUtf8());

        // Save As still works, wherever the user chooses (no folder helps under a size limit).
        if (fault != QLatin1String("size limit")) {
            m_alerts->saveAnswers = {untitledTarget};
            QVERIFY(manager->saveAs(manager->documents().at(0)));
            QCOMPARE(DocumentTestFiles::read(untitledTarget), (unsaved + QLatin1Char('!')).toUtf8());
        }
        manager->documents().at(0)->userEditedText(QStringLiteral("edited after the save"));
        keeper.persistForForcedExit();
    }

    // The next start, the fault still there: the rescued text is offered.
    if (rescued) {
        m_alerts->alerts.clear();
        m_alerts->alertAnswers = {0};
        auto manager = makeManager(never);
        manager->sessionKeeper().restoreSessionIfNeeded();
        QCOMPARE(m_alerts->alerts.size(), 1);
        QCOMPARE(m_alerts->alerts.at(0).messageText, QStringLiteral("Recover unsaved documents?"));
        QVERIFY(texts(*manager).contains(QStringLiteral("edited after the save")));
        // Kept until the run ends; this one quits, the text not wanted.
        manager->sessionKeeper().persistenceQueueForTesting().waitUntilIdle();
        QVERIFY(!QDir(rescueFolder).entryList({QStringLiteral("*.md")}, QDir::Files).isEmpty());
        m_alerts->alertAnswers = QList<int>(manager->documents().size(), 1);   // "Don't Save"
        QVERIFY(manager->prepareForTermination());
    }

    // Writing works again: the trouble ends, and the runtime folder is no longer needed.
    removeFault();
    auto manager = makeManager(never);
    DocumentSessionKeeper &keeper = manager->sessionKeeper();
    const QString fresh(2048, QLatin1Char('f'));
    manager->newDocument(fresh);
    QSignalSpy trouble(&keeper, &DocumentSessionKeeper::storageTroubleChanged);
    makeFault();
    keeper.persistForForcedExit();
    QVERIFY(!trouble.isEmpty());
    QVERIFY(keeper.storageTrouble());
    const qsizetype told = trouble.size();
    removeFault();
    keeper.persistForForcedExit();
    QCOMPARE(trouble.size(), told + 1);
    QVERIFY(!keeper.storageTrouble());
    QVERIFY(!QFileInfo::exists(rescueFolder));
    QCOMPARE(storedSession()->documents.constLast().text, fresh);
}

void tst_SessionRestore::sensitiveTabsNeverWritten()
{
    const QString path = m_files->write(QStringLiteral("plain.md"), "plain\n");
    auto manager = makeManager(never);
    manager->openFile(path);
    manager->documents().at(0)->userEditedText(QStringLiteral("plain edited\n"));
    manager->newDocument(QStringLiteral("decrypted secret words"));
    manager->documents().at(1)->setIsSensitive(true);
    const QUuid secretId = manager->documents().at(1)->id();

    manager->sessionKeeper().persistForForcedExit();
    QCOMPARE(storedSession()->documents.size(), 1);
    QVERIFY(!storedSession()->selectedDocumentID);
    QCOMPARE(QDir(recoveryFolder()).entryList({QStringLiteral("*.md")}, QDir::Files).size(), 1);
    const QByteArray written = everythingWritten();
    QVERIFY(written.contains("plain edited"));
    QVERIFY(!written.contains("secret"));
    QVERIFY(!written.contains(DocumentSessionState::uuidText(secretId).toLatin1()));

    // Quitting writes the session once more, still without the sensitive tab.
    m_alerts->alertAnswers = {1, 1};
    QVERIFY(manager->prepareForTermination());
    QVERIFY(!DocumentTestFiles::read(sessionFile()).contains("secret"));
}

void tst_SessionRestore::quitGate_data()
{
    QTest::addColumn<bool>("edited"); // false: no tab modified, a snapshot left by an earlier run
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("saveUntitled");
    QTest::addColumn<bool>("bChangedOnDisk");
    QTest::addColumn<bool>("mayQuit");
    QTest::addColumn<QStringList>("prompted");
    QTest::addColumn<QList<bool>>("modifiedAfter");

    const QString u = QStringLiteral("Untitled"), b = QStringLiteral("b.md"), a = QStringLiteral("a.md");
    QTest::newRow("don't save any") << true << QList<int>{1, 1, 1} << false << false << true << QStringList{u, b, a}
                                    << QList<bool>{false, false, false};
    QTest::newRow("save all") << true << QList<int>{0, 0, 0} << true << false << true << QStringList{u, b, a}
                              << QList<bool>{false, false, false};
    QTest::newRow("cancel at the second") << true << QList<int>{1, 2} << false << false << false << QStringList{u, b}
                                          << QList<bool>{true, true, false};
    QTest::newRow("save panel cancelled") << true << QList<int>{0} << false << false << false << QStringList{u}
                                          << QList<bool>{true, true, true};
    QTest::newRow("save fails") << true << QList<int>{1, 0} << false << true << false << QStringList{u, b}
                                << QList<bool>{true, true, false};
    QTest::newRow("nothing modified, an earlier run's snapshot") << false << QList<int>{} << false << false << true
                                                       << QStringList{} << QList<bool>{false, false, false};
}

void tst_SessionRestore::quitGate()
{
    QFETCH(bool, edited);
    QFETCH(QList<int>, answers);
    QFETCH(bool, saveUntitled);
    QFETCH(bool, bChangedOnDisk);
    QFETCH(bool, mayQuit);
    QFETCH(QStringList, prompted);
    QFETCH(QList<bool>, modifiedAfter);

    const QString a = m_files->write(QStringLiteral("a.md"), "a\n");
    const QString b = m_files->write(QStringLiteral("b.md"), "b\n");
    const QString untitledTarget = m_files->path(QStringLiteral("c.md"));
    auto manager = makeManager(never);
    manager->openFile(a);
    manager->openFile(b);
    if (edited) {
        manager->newDocument(QStringLiteral("c draft"));
        manager->documents().at(0)->userEditedText(QStringLiteral("a edited\n"));
        manager->documents().at(1)->userEditedText(QStringLiteral("b edited\n"));
        if (bChangedOnDisk)
            DocumentTestFiles::overwriteAt(b, "b by someone else\n", QDateTime::currentDateTime().addSecs(5));
        manager->sessionKeeper().saveRecoveryFiles();
    } else {
        // Clean tabs; the snapshot is an earlier run's, not offered in this one (its
        // window never came up).
        manager->newDocument(QStringLiteral("c saved"), true);
        writeSnapshot(QUuid::createUuid(), "from before\n", QDateTime::currentDateTime());
    }
    QVERIFY(QFileInfo::exists(recoveryFolder()));

    m_alerts->alertAnswers = answers;
    if (saveUntitled)
        m_alerts->saveAnswers = {untitledTarget};
    // The snapshots are gone by the time the session is written.
    bool recoveryPresentAtSessionWrite = true;
    connect(&manager->sessionKeeper(), &DocumentSessionKeeper::sessionStatePersisted, this,
            [&] { recoveryPresentAtSessionWrite = QFileInfo::exists(recoveryFolder()); });

    QCOMPARE(manager->prepareForTermination(), mayQuit);

    QStringList asked;
    for (const AlertRequest &alert : std::as_const(m_alerts->alerts)) {
        if (alert.messageText.startsWith(QStringLiteral("Save changes to ")))
            asked.append(alert.messageText.mid(17).chopped(2));
    }
    QCOMPARE(asked, prompted);
    if (!edited)
        QVERIFY(m_alerts->alerts.isEmpty());
    if (bChangedOnDisk)
        QCOMPARE(m_alerts->alerts.constLast().messageText, QStringLiteral("Could not save file"));
    QList<bool> modified;
    for (const TabDocument *document : manager->documents())
        modified.append(document->isModified());
    QCOMPARE(modified, modifiedAfter);

    if (mayQuit) {
        // This run's snapshots are gone; an earlier run's not offered yet stays for the next start.
        QCOMPARE(recoveryPresentAtSessionWrite, !edited);
        QCOMPARE(QFileInfo::exists(recoveryFolder()), !edited);
        QCOMPARE(QDir(recoveryFolder()).entryList(QDir::Files).size(), edited ? 0 : 1);
        QCOMPARE(everythingWritten().contains("from before\n"), !edited);
        const std::optional<DocumentSessionState> stored = storedSession();
        QVERIFY(stored);
        QCOMPARE(stored->documents.size(), 3);
        for (const SessionDocumentState &entry : stored->documents)
            QVERIFY(!entry.isModified);
        if (saveUntitled) {
            QCOMPARE(DocumentTestFiles::read(a), QByteArray("a edited\n"));
            QCOMPARE(DocumentTestFiles::read(untitledTarget), QByteArray("c draft"));
        } else {
            QCOMPARE(manager->documents().at(0)->text(), QStringLiteral("a\n"));
            QCOMPARE(DocumentTestFiles::read(a), QByteArray("a\n"));
        }
    } else {
        // Refused: nothing cleared, nothing written.
        QVERIFY(QFileInfo::exists(recoveryFolder()));
        QVERIFY(!QFileInfo::exists(sessionFile()));
        QCOMPARE(DocumentTestFiles::read(a), QByteArray("a\n"));
    }
}

void tst_SessionRestore::quitShowsEachTabItAsksAbout_data()
{
    // Tabs: 0 a.md modified, 1 b.md clean and selected, 2 and 3 both "Untitled" and
    // modified. Buttons: 0 Save, 1 Don't Save, 2 Cancel.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("mayQuit");
    QTest::addColumn<QList<int>>("shownWhenAsked");
    QTest::addColumn<int>("selectedAfter");
    QTest::newRow("every tab answered") << QList<int>{1, 1, 1} << true << QList<int>{3, 2, 0} << 1;
    QTest::newRow("cancel at the second") << QList<int>{1, 2} << false << QList<int>{3, 2} << 2;
    // Save on an untitled tab opens the save panel; cancelling it stops the quit.
    QTest::newRow("save panel cancelled") << QList<int>{0} << false << QList<int>{3} << 3;
}

// The questions name only a title, and two untitled tabs share theirs: the tab asked
// about is the selected one while its question is up. A stopped quit leaves the user
// on that tab; a quit that goes on keeps the user's own selection in the session.
void tst_SessionRestore::quitShowsEachTabItAsksAbout()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, mayQuit);
    QFETCH(QList<int>, shownWhenAsked);
    QFETCH(int, selectedAfter);

    const QString a = m_files->write(QStringLiteral("a.md"), "a\n");
    const QString b = m_files->write(QStringLiteral("b.md"), "b\n");
    auto manager = makeManager(never);
    manager->openFile(a);
    manager->openFile(b);
    manager->newDocument(QStringLiteral("first draft"));
    manager->newDocument(QStringLiteral("second draft"));
    const QList<TabDocument *> tabs = manager->documents();
    tabs.at(0)->userEditedText(QStringLiteral("a edited\n"));
    manager->setSelectedId(tabs.at(1)->id());

    QList<int> shown;
    m_alerts->onAlert = [&](const AlertRequest &) { shown.append(int(tabs.indexOf(manager->selectedDocument()))); };
    m_alerts->alertAnswers = answers;
    QCOMPARE(manager->prepareForTermination(), mayQuit);
    QCOMPARE(shown, shownWhenAsked);
    QCOMPARE(manager->selectedId(), tabs.at(selectedAfter)->id());
    const std::optional<DocumentSessionState> stored = storedSession();
    QCOMPARE(stored.has_value(), mayQuit);
    if (stored)
        QCOMPARE(stored->selectedDocumentID, std::optional<QUuid>(tabs.at(selectedAfter)->id()));
}

void tst_SessionRestore::logout_data()
{
    QTest::addColumn<bool>("interactionAllowed");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("mayGo");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<bool>("decryptedEdited");   // a decrypted tab with unsaved edits beside it
    QTest::newRow("asked, don't save") << true << QList<int>{1} << true << 1 << QStringLiteral("a\n") << false;
    QTest::newRow("asked, cancel") << true << QList<int>{2} << false << 1 << QString() << false;
    // The desktop leaves no room for a question: the unsaved text goes to the session.
    QTest::newRow("no interaction") << false << QList<int>{} << true << 0 << QStringLiteral("a edited\n") << false;
    // Decrypted text never goes to a file: the log says which tab's edits go with the logout.
    QTest::newRow("no interaction, decrypted tab edited")
        << false << QList<int>{} << true << 0 << QStringLiteral("a edited\n") << true;
}

void tst_SessionRestore::logout()
{
    QFETCH(bool, interactionAllowed);
    QFETCH(QList<int>, answers);
    QFETCH(bool, mayGo);
    QFETCH(int, prompts);
    QFETCH(QString, storedText);
    QFETCH(bool, decryptedEdited);

    const QString a = m_files->write(QStringLiteral("a.md"), "a\n");
    auto manager = makeManager(never);
    QuitGate gate(*manager);
    manager->openFile(a);
    manager->documents().at(0)->userEditedText(QStringLiteral("a edited\n"));
    if (decryptedEdited) {
        manager->newDocument(QStringLiteral("decrypted secret"), true);
        manager->documents().at(1)->setIsSensitive(true);
        manager->documents().at(1)->userEditedText(QStringLiteral("decrypted secret, edited"));
    }
    m_alerts->alertAnswers = answers;

    // The ring keeps a bounded number of entries: what came after a mark of this row's own.
    const QString mark = QStringLiteral("logout row %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Info, QStringLiteral("test"), mark);
    QCOMPARE(gate.commitData(interactionAllowed), mayGo);
    QCOMPARE(m_alerts->alerts.size(), prompts);
    QStringList lost;
    bool afterMark = false;
    for (const DiagnosticLogEntry &entry : DiagnosticLogBuffer::shared().entries()) {
        if (afterMark && entry.msg.contains(QStringLiteral("no file could take")))
            lost.append(entry.msg);
        afterMark = afterMark || entry.msg == mark;
    }
    if (decryptedEdited) {
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.at(0).endsWith(QStringLiteral("lost: tab 2 \"Untitled\" (decrypted, never written in clear)")),
                 qPrintable(lost.at(0)));
        QVERIFY(!lost.at(0).contains(QStringLiteral("secret")));
    } else {
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u'\n')));
    }
    const std::optional<DocumentSessionState> stored = storedSession();
    QCOMPARE(stored.has_value(), !storedText.isEmpty());
    if (stored)
        QCOMPARE(stored->documents.at(0).text, storedText);
    QCOMPARE(DocumentTestFiles::read(a), QByteArray("a\n"));
}

SORVANE_TEST_MAIN(tst_SessionRestore)
#include "tst_SessionRestore.moc"
