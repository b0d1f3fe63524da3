/*
 * Exercises SnippetService against real files in temporary folders: first launch with no file,
 * reading a valid file, keeping unreadable files aside, delayed and merged saves, failed writes,
 * and the save made when the service ends. Each test builds a service on a path, acts through add,
 * update, remove or flushPendingSave, then checks the file's bytes, the saveFinished and
 * snippetsChanged signals, and the persist warnings in the shared diagnostic log. The log buffer
 * is shared by the whole process and keeps earlier entries, so warning checks always compare a
 * count taken before the action with one taken after it.
 */
#include "TestFiles.h"
#include "TestEnvironment.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "editor/snippets/SnippetService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Start of the warning logged when a write fails; persistWarnings matches it with startsWith, so
// any detail the service appends still counts.
const QString saveFailed = QStringLiteral("snippet save failed; in-memory snippets intact but will not survive relaunch");


// Counts the entries in the process-wide log buffer at level warn, in category persist, whose
// message begins with message. Earlier tests leave entries behind, so only the difference between
// two calls means anything.
int persistWarnings(const QString &message)
{
    int count = 0;
    for (const DiagnosticLogEntry &entry : DiagnosticLogBuffer::shared().entries()) {
        if (entry.level == QLatin1String("warn") && entry.category == QLatin1String("persist")
            && entry.msg.startsWith(message))
            ++count;
    }
    return count;
}

// The names in the fixture folder that start with "snippets.json.invalid-".
QStringList asideNames(const QString &folder)
{
    // Dirs is included because a folder standing at the library path is set aside under the same
    // kind of name. Sorting by name keeps the list order stable when it is compared.
    return QDir(folder).entryList({QStringLiteral("snippets.json.invalid-*")},
                                  QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Two entries whose keys come in different orders and whose ids differ in letter case. Reading
// must ignore both, and a file that is only read must keep these exact bytes.
const QByteArray twoSnippets = R"([{"id":"0b8f4c9e-3d1a-4c55-9a57-6c1f2e3d4a5b","name":"Sig","trigger":";sig","body":"-- me"},
{"trigger":";hr","body":"---\n","name":"Rule","id":"7F0E2A61-9B3C-4D8E-A1F2-3B4C5D6E7F80"}])";
} // namespace

// Each slot is one QtTest case; a slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class tst_SnippetService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noFileWritesTheStarters();
    void validFileIsNotRewritten();
    void emptyLibrarySurvivesRelaunch();
    void brokenFileIsKeptAside_data();
    void brokenFileIsKeptAside();
    void brokenFileThatCannotMoveStaysUntouched();
    void editsWithinTheDelayGiveOneWrite();
    void updateOfAnUnknownIdChangesNothing();
    void unmakeableFolderLogsAndKeepsTheList();
    void pendingSaveIsWrittenAtTheEnd_data();
    void pendingSaveIsWrittenAtTheEnd();
    void saveStaysWithinTheReadCap();
};

// Neither the file nor its support folder exists. The service makes both and writes the five
// starters while it is being constructed, so no save is left pending, and a second service on the
// same path reads back exactly the same list.
void tst_SnippetService::noFileWritesTheStarters()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("support/snippets.json"));
    QList<Snippet> first;
    {
        SnippetService service(path);
        first = service.snippets();
        QCOMPARE(first, SnippetService::starters());
        QVERIFY(!service.isSavePending());
    }
    const QByteArray written = readFile(path);
    const QJsonDocument document = QJsonDocument::fromJson(written);
    QVERIFY(document.isArray());
    // Five is the number of entries in SnippetService::starters() that this test relies on.
    QCOMPARE(document.array().size(), 5);
    // Pretty-printed, keys sorted, ids in the standard hyphenated form (upper case).
    QVERIFY2(written.startsWith("[\n    {\n        \"body\": "), written.left(40).constData());
    const QRegularExpression keyOrder(QStringLiteral(
        R"("body": [^\n]*\n\s*"id": "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}",\n\s*"name": [^\n]*\n\s*"trigger": )"));
    // count with a regular expression counts matches that do not overlap. Five matches, one per
    // object, mean every entry has its keys in the order body, id, name, trigger, with an
    // upper-case hyphenated id.
    QCOMPARE(QString::fromUtf8(written).count(keyOrder), 5);

    SnippetService relaunched(path);
    QCOMPARE(relaunched.snippets(), first);
}

// A well-formed file is read as it is and not written back on load, so its exact bytes survive and
// nothing is set aside.
void tst_SnippetService::validFileIsNotRewritten()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    QVERIFY(writeFile(path, twoSnippets));

    SnippetService service(path);
    QCOMPARE(service.snippets().size(), 2);
    // Ids in either case name the same snippet.
    QCOMPARE(service.snippets().at(0).id, QUuid(QStringLiteral("0B8F4C9E-3D1A-4C55-9A57-6C1F2E3D4A5B")));
    QCOMPARE(service.snippets().at(1).id, QUuid(QStringLiteral("7f0e2a61-9b3c-4d8e-a1f2-3b4c5d6e7f80")));
    QCOMPARE(service.snippets().at(1).name, QStringLiteral("Rule"));
    QCOMPARE(service.snippets().at(1).body, QStringLiteral("---\n"));
    QCOMPARE(service.find(QStringLiteral(";sig"))->name, QStringLiteral("Sig"));
    // find matches triggers case-sensitively: ";sig" finds the entry and ";SIG" does not.
    QVERIFY(!service.find(QStringLiteral(";SIG")));
    QVERIFY(!service.isSavePending());
    QCOMPARE(readFile(path), twoSnippets);
    QCOMPARE(asideNames(fixture.path()), QStringList());
}

// Removing every starter leaves an empty list that must still be saved. The file then holds an
// empty array, and a relaunch reads it as empty rather than as missing, so the starters do not
// come back.
void tst_SnippetService::emptyLibrarySurvivesRelaunch()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    {
        SnippetService service(path);
        QSignalSpy saved(&service, &SnippetService::saveFinished);
        for (const Snippet &snippet : SnippetService::starters())
            service.remove(snippet.id);
        QVERIFY(service.snippets().isEmpty());
        // wait runs the event loop until the delayed save emits saveFinished; the signal's first
        // argument tells whether the write succeeded.
        QVERIFY(saved.wait());
        QCOMPARE(saved.takeFirst().at(0).toBool(), true);
    }
    QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 0);

    SnippetService relaunched(path);
    QVERIFY(relaunched.snippets().isEmpty());
    QVERIFY(!relaunched.isSavePending());
}

void tst_SnippetService::brokenFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder takes the file's place
    QTest::addColumn<bool>("earlierAside");

    // Rows cover bad entries, a bad id, text that is not JSON, a top-level object, and a folder at
    // the path. Only the last row also seeds files already named like earlier set-aside copies.
    QTest::newRow("entry without body")
        << QByteArray(R"([{"id":"0b8f4c9e-3d1a-4c55-9a57-6c1f2e3d4a5b","name":"Sig","trigger":";sig"}])") << false;
    QTest::newRow("id that is no UUID") << QByteArray(R"([{"id":"7","name":"a","trigger":"b","body":"c"}])") << false;
    QTest::newRow("not JSON") << QByteArray("[{\"name\": ") << false;
    QTest::newRow("an object, not a list") << QByteArray(R"({"name":"a"})") << false;
    QTest::newRow("folder named snippets.json") << QByteArray() << false;
    QTest::newRow("an earlier broken file is not overwritten") << QByteArray("nonsense") << true;
}

void tst_SnippetService::brokenFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, earlierAside);

    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    // The row with empty content puts a folder, with a file inside it, at the library path instead
    // of a file.
    if (content.isEmpty()) {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeFile(path + QStringLiteral("/inside.txt"), "kept"));
    } else {
        QVERIFY(writeFile(path, content));
    }
    QStringList earlier;
    if (earlierAside) {
        // The stamps of this second and the next few, so the new name must step aside.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The names use three consecutive UTC seconds from now in the yyyyMMdd'T'HHmmss'Z' form,
        // so the plain stamped name is taken whichever of those seconds the service reads. The
        // service must then pick another name, and these earlier files must keep their content.
        for (int s = 0; s < 3; ++s) {
            const QString name = QStringLiteral("snippets.json.invalid-")
                                 + now.addSecs(s).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            QVERIFY(writeFile(fixture.filePath(name), "earlier"));
            earlier << name;
        }
    }
    // Counted before the service loads, so the check below finds exactly the one warning this load
    // adds.
    const int warningsBefore = persistWarnings(QStringLiteral("snippet library unreadable"));

    SnippetService service(path);

    QCOMPARE(service.snippets(), SnippetService::starters());
    QCOMPARE(persistWarnings(QStringLiteral("snippet library unreadable")), warningsBefore + 1);
    // The starters now sit in a fresh file, the old content beside it untouched.
    QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 5);
    QStringList aside = asideNames(fixture.path());
    // Removing the seeded names leaves only what this load set aside. That must be a single entry
    // holding the original bytes, or the original folder with its file.
    for (const QString &name : earlier) {
        QCOMPARE(readFile(fixture.filePath(name)), QByteArray("earlier"));
        aside.removeOne(name);
    }
    QCOMPARE(aside.size(), 1);
    const QString kept = fixture.filePath(aside.first());
    if (content.isEmpty())
        QCOMPARE(readFile(kept + QStringLiteral("/inside.txt")), QByteArray("kept"));
    else
        QCOMPARE(readFile(kept), content);
}

// When the unreadable file cannot be moved aside, the service still runs on the starters but must
// not write over the file it could not keep. After an add and a forced flush the file keeps its
// broken bytes and no second file appears.
void tst_SnippetService::brokenFileThatCannotMoveStaysUntouched()
{
    QTemporaryDir fixture;
    // A name so long that no longer name beside it can exist: the rename must fail.
    const QString path = fixture.filePath(QString(240, u's'));
    const QByteArray broken = R"([{"name":"only a name"}])";
    QVERIFY(writeFile(path, broken));

    SnippetService service(path);
    QCOMPARE(service.snippets(), SnippetService::starters());
    Snippet added;
    added.trigger = QStringLiteral(";x");
    service.add(added);
    // flushPendingSave writes at once instead of waiting for the delay, so the checks below see
    // whatever the service would have written.
    service.flushPendingSave();

    // Six means the five starters plus the added snippet, kept in memory even though nothing was
    // saved.
    QCOMPARE(service.snippets().size(), 6);
    QCOMPARE(readFile(path), broken);
    QCOMPARE(QDir(fixture.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
}

// Two updates in quick succession emit two change signals but lead to a single write after the
// delay. The later add leads to a second write, so saveFinished fires twice in all.
void tst_SnippetService::editsWithinTheDelayGiveOneWrite()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    QVERIFY(writeFile(path, twoSnippets));
    SnippetService service(path);
    QSignalSpy saved(&service, &SnippetService::saveFinished);
    QSignalSpy changed(&service, &SnippetService::snippetsChanged);

    Snippet edited = service.snippets().at(0);
    edited.name = QStringLiteral("Signature");
    service.update(edited);
    edited.trigger = QStringLiteral(";sign");
    service.update(edited);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(service.find(QStringLiteral(";sign"))->name, QStringLiteral("Signature"));
    QCOMPARE(readFile(path), twoSnippets); // nothing yet: the write waits for a pause
    // QTRY_VERIFY polls while running the event loop, which lets the service's save timer fire.
    QTRY_VERIFY(readFile(path).contains("\";sign\""));
    // An id read in lower case is written back in the standard upper-case form.
    QVERIFY(readFile(path).contains("\"0B8F4C9E-3D1A-4C55-9A57-6C1F2E3D4A5B\""));

    // A later edit writes once more; writes left over from the first two would come before it.
    Snippet added;
    added.name = QStringLiteral("Third");
    service.add(added);
    QTRY_VERIFY(readFile(path).contains("\"Third\""));
    // Exactly two saves: one for the merged updates and one for the add. A separate write for each
    // of the first two edits would raise this to three.
    QCOMPARE(saved.size(), 2);
    QCOMPARE(service.snippets().size(), 3);
}

// A Snippet built from scratch has an id that is in none of the entries. Updating with it changes
// nothing: no change signal and no save scheduled.
void tst_SnippetService::updateOfAnUnknownIdChangesNothing()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    QVERIFY(writeFile(path, twoSnippets));
    SnippetService service(path);
    const QList<Snippet> before = service.snippets();
    QSignalSpy changed(&service, &SnippetService::snippetsChanged);

    Snippet stranger;
    stranger.name = QStringLiteral("Stranger");
    service.update(stranger);

    QCOMPARE(service.snippets(), before);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!service.isSavePending());
}

// A regular file sits where the support folder would have to be made, so the folder cannot be
// created. The starters' first save fails during construction with one warning, the later add
// fails with a second, and the blocking file is left untouched.
void tst_SnippetService::unmakeableFolderLogsAndKeepsTheList()
{
    QTemporaryDir fixture;
    const QString blocker = fixture.filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "a file where the folder should go"));
    const QString path = blocker + QStringLiteral("/support/snippets.json");
    const int before = persistWarnings(saveFailed);

    SnippetService service(path);
    QCOMPARE(service.snippets(), SnippetService::starters());
    QCOMPARE(persistWarnings(saveFailed), before + 1);

    QSignalSpy saved(&service, &SnippetService::saveFinished);
    Snippet added;
    added.trigger = QStringLiteral(";x");
    service.add(added);
    QVERIFY(saved.wait());
    QCOMPARE(saved.first().at(0).toBool(), false);
    QCOMPARE(persistWarnings(saveFailed), before + 2);
    // The list in memory still holds the five starters and the added snippet, though neither save
    // reached disk.
    QCOMPARE(service.snippets().size(), 6);
    QVERIFY(service.find(QStringLiteral(";x")));
    QCOMPARE(readFile(blocker), QByteArray("a file where the folder should go"));
}

void tst_SnippetService::pendingSaveIsWrittenAtTheEnd_data()
{
    QTest::addColumn<bool>("quit");
    QTest::newRow("application quits") << true;
    QTest::newRow("service goes away") << false;
}

// Both ways the service can end must write a pending save synchronously: the application's
// aboutToQuit, or the service's destruction. The file is read straight after, with no event loop
// in between.
void tst_SnippetService::pendingSaveIsWrittenAtTheEnd()
{
    QFETCH(bool, quit);
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    QVERIFY(writeFile(path, twoSnippets));
    auto service = std::make_unique<SnippetService>(path);
    service->remove(service->snippets().at(0).id);
    QVERIFY(service->isSavePending());

    if (quit)
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    else
        service.reset();

    const QJsonArray stored = QJsonDocument::fromJson(readFile(path)).array();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Rule"));
    // Only in the quit row is the service still alive here, and the final write must also have
    // cleared its pending state.
    if (service)
        QVERIFY(!service->isSavePending());
}

SORVANE_TEST_MAIN(tst_SnippetService)
#include "tst_SnippetService.moc"

// Nothing is written that the next start would refuse to read: a library past the cap
// lives for this run, and the file keeps the last one that fitted.
void tst_SnippetService::saveStaysWithinTheReadCap()
{
    QTemporaryDir fixture;
    const QString path = fixture.filePath(QStringLiteral("snippets.json"));
    QVERIFY(writeFile(path, twoSnippets));
    SnippetService service(path);
    const int before = persistWarnings(saveFailed);
    QSignalSpy saved(&service, &SnippetService::saveFinished);
    Snippet huge;
    huge.trigger = QStringLiteral(";huge");
    // A body of maxFileBytes characters of 'x', one byte each in UTF-8, is enough on its own to
    // make the written file larger than the cap, so this save must be refused.
    huge.body = QString(SnippetService::maxFileBytes, QLatin1Char('x'));
    service.add(huge);
    QVERIFY(saved.wait());
    QCOMPARE(saved.first().at(0).toBool(), false);
    QCOMPARE(persistWarnings(saveFailed), before + 1);
    QVERIFY(service.find(QStringLiteral(";huge")));
    // The file keeps the last library that fitted, and a new service on it loads those two
    // entries.
    QCOMPARE(readFile(path), twoSnippets);

    SnippetService reread(path);
    QCOMPARE(reread.snippets().size(), 2);
    QVERIFY(!reread.unreadFile());
}
