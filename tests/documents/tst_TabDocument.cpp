// One tab against its file: edits, saving rules, failures, bookmarks.
#include "DocumentTestFiles.h"
#include "TestEnvironment.h"

#include "documents/DocumentAccessError.h"
#include "documents/TabDocument.h"
#include "platform/Bookmark.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <QtConcurrent>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The opened tab, or nullptr when the file could not be opened.
std::unique_ptr<TabDocument> openPath(const QString &path, const QByteArray &bookmark = {})
{
    // The answer is tested for success and then dereferenced for the tab. On failure its error is
    // dropped, so callers that need the error kind call TabDocument::open themselves and pass the
    // answer to failureKind.
    TabDocument::Opened opened = TabDocument::open(QUrl::fromLocalFile(path), bookmark, QUuid::createUuid());
    return opened ? std::move(*opened) : nullptr;
}

// The kind of DocumentAccessError a file access answered, or nothing when it succeeded.
template <typename Answer>
std::optional<DocumentAccessError::Kind> failureKind(const Answer &access, QString *description = nullptr)
{
    // A successful answer gives nullopt, so callers can compare the result against a Kind or test
    // it with !kind. The description is written only on failure, so on success the caller's string
    // keeps whatever it held.
    if (access)
        return std::nullopt;
    if (description)
        *description = access.error().description();
    return access.error().kind();
}

// Edits as (position, removed, inserted).
using Edits = QList<std::tuple<int, int, QString>>;

} // namespace

// Each private slot is a Qt Test case. A slot ending in _data adds named rows, and the slot of the
// same name without the suffix runs once per row, reading the row's columns with QFETCH.
class tst_TabDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editBackToSavedTextIsClean_data();
    void editBackToSavedTextIsClean();
    void stateChangeReachesCallback();
    void editsWhileCopiesAreHeld_data();
    void editsWhileCopiesAreHeld();
    void longTextGetsItsOwnBuffer_data();
    void longTextGetsItsOwnBuffer();
    void titleAndBaseURL();
    void modifiedTabChangedOnDisk_data();
    void modifiedTabChangedOnDisk();
    void changedBehindTheTab_data();
    void changedBehindTheTab();
    void cleanTabTakesNewerDiskContent_data();
    void cleanTabTakesNewerDiskContent();
    void saveAsOntoOwnFileRunsCheck();
    void saveAsOntoOtherFileSkipsCheck();
    void failedWriteLeavesFileAndTab();
    void failedSaveAsLeavesTab();
    void saveKeepsPermissions();
    void saveThroughSymbolicLinkKeepsLink_data();
    void saveThroughSymbolicLinkKeepsLink();
    void invalidBookmarkRefused();
    void staleBookmarkFollowsPathAndRefreshes();
    void revertAndDiscard();
    void errorDescriptions_data();
    void errorDescriptions();
    void opensOnlyRegularFilesWithinTheCap_data();
    void opensOnlyRegularFilesWithinTheCap();
    void saveOfRestoredTabDoesNotWaitOnAFifo();
};

// Both rows run one scenario, once by replacing the whole text and once by splicing a range, so
// the two edit entry points must agree on when the tab counts as modified.
void tst_TabDocument::editBackToSavedTextIsClean_data()
{
    QTest::addColumn<bool>("byRange");
    QTest::newRow("whole text") << false;
    QTest::newRow("range") << true;
}

void tst_TabDocument::editBackToSavedTextIsClean()
{
    QFETCH(bool, byRange);
    DocumentTestFiles files;
    auto document = openPath(files.write(QStringLiteral("a.md"), "hello\n"));
    // The spy counts isModifiedChanged emissions. Going modified and then back must give exactly
    // 2, so an edit that lands back on the saved text has to clear the flag, not leave it set.
    QSignalSpy modified(document.get(), &TabDocument::isModifiedChanged);

    // Range (5, 0, "!") inserts at offset 5, just after "hello", giving "hello!\n". The whole-text
    // row sets the same string directly.
    if (byRange)
        document->userEditedRange(5, 0, QStringLiteral("!"));
    else
        document->userEditedText(QStringLiteral("hello!\n"));
    QCOMPARE(document->text(), QStringLiteral("hello!\n"));
    QVERIFY(document->isModified());

    // Range (5, 1, "") removes the one character at offset 5, which is the "!" added above, giving
    // back exactly the saved "hello\n".
    if (byRange)
        document->userEditedRange(5, 1, QString());
    else
        document->userEditedText(QStringLiteral("hello\n"));
    QCOMPARE(document->text(), QStringLiteral("hello\n"));
    QVERIFY(!document->isModified());
    QCOMPARE(modified.count(), 2);

    // Same length, different text: still modified.
    if (byRange)
        document->userEditedRange(0, 1, QStringLiteral("j"));
    else
        document->userEditedText(QStringLiteral("jello\n"));
    QVERIFY(document->isModified());
    // Edits never touch the saved text. It stays what the file held when it was opened.
    QCOMPARE(document->lastSavedText(), QStringLiteral("hello\n"));
}

void tst_TabDocument::stateChangeReachesCallback()
{
    // The arguments, as this file uses them, are an id, a file URL, a bookmark, the current text,
    // the saved text, a flag passed true for tabs rebuilt with unsaved edits, and a modification
    // date. Here the current and saved text are both "x".
    TabDocument document(QUuid::createUuid(), {}, {}, QStringLiteral("x"), QStringLiteral("x"), false, {});
    int calls = 0;
    // The callback only counts calls. It captures by reference so the count is visible in this
    // scope.
    document.onStateChange = [&calls] { ++calls; };
    document.userEditedText(QStringLiteral("x"));
    QCOMPARE(calls, 0); // no change, no assignment
    // "x" becomes "xy": the text changes and the tab becomes modified, one call for each, giving
    // 2.
    document.userEditedText(QStringLiteral("xy"));
    QCOMPARE(calls, 2); // text, then isModified
    // Inserting "z" at offset 2, the end of "xy", gives "xyz" and brings the total to 4.
    document.userEditedRange(2, 0, QStringLiteral("z"));
    QCOMPARE(calls, 4);
    // Offset 99 is past the end of the 3-character text. The text stays "xyz", and the total of 6
    // reached after the discard shows this call added nothing.
    document.userEditedRange(99, 0, QStringLiteral("z")); // out of range: ignored
    QCOMPARE(document.text(), QStringLiteral("xyz"));
    // The discard restores the saved "x" and clears the modified flag, two more calls: 4 + 2 = 6.
    document.discardUnsavedChanges();
    QCOMPARE(calls, 6);
    QCOMPARE(document.text(), QStringLiteral("x"));
}

void tst_TabDocument::editsWhileCopiesAreHeld_data()
{
    // Each step is an edit (position, removed, inserted); a step with keep set takes a
    // copy of the text before its edit, as a render or a count does, and a step with
    // release drops every copy taken so far.
    QTest::addColumn<Edits>("edits");
    // keep and release are parallel to edits: entry i of each applies to edit i.
    QTest::addColumn<QList<bool>>("keep");
    QTest::addColumn<QList<bool>>("release");
    // length is the minimum length of the starting text. A row with 0 keeps the 34-character
    // sentence as it is.
    QTest::addColumn<qsizetype>("length");
    // One copy is taken before X goes in at offset 3. It must still hold the original text after
    // both edits.
    QTest::newRow("one held copy") << Edits{{3, 0, "X"}, {0, 1, ""}} << QList<bool>{true, false}
                                   << QList<bool>{false, false} << qsizetype(0);
    // Copies are taken at every step, and the list is cleared before steps 2 and 4, so at most two
    // copies are held at once. Step 2 grows the text by replacing 2 characters with a long
    // insertion.
    QTest::newRow("copies taken and let go in turn")
        << Edits{{3, 0, "X"}, {5, 2, "long insertion that grows the text"}, {0, 4, ""}, {2, 0, "Y"}}
        << QList<bool>{true, true, true, true} << QList<bool>{false, true, false, true} << qsizetype(0);
    // Long enough for buffers made ready on a worker to take the edits.
    QTest::newRow("long text, copies held and let go")
        << Edits{{3, 0, "X"}, {5, 2, "long insertion"}, {0, 4, ""}, {2, 0, "Y"}, {1, 1, "Z"}}
        << QList<bool>{true, true, false, true, true} << QList<bool>{false, false, true, false, true}
        << TabDocument::preparedSpareChars;
    // No step releases, so three copies build up, each taken at a later state, across an
    // insertion, a shrinking replace and an insertion at the front.
    QTest::newRow("two copies held across edits")
        << Edits{{1, 0, "ab"}, {4, 3, "c"}, {0, 0, "d"}} << QList<bool>{true, true, true}
        << QList<bool>{false, false, false} << qsizetype(0);
}

void tst_TabDocument::editsWhileCopiesAreHeld()
{
    QFETCH(Edits, edits);
    QFETCH(QList<bool>, keep);
    QFETCH(QList<bool>, release);
    QFETCH(qsizetype, length);
    QString start = QStringLiteral("Markdown text long enough to edit.");
    // Pads with 'x' up to length. With length 0, max(0, 0 - 34) adds nothing. With
    // preparedSpareChars, the pad is preparedSpareChars - 34 characters.
    start += QString(std::max<qsizetype>(0, length - start.size()), QLatin1Char('x'));
    TabDocument document(QUuid::createUuid(), {}, {}, start, start, false, {});
    QString expected = start;
    // Each pair holds the shared copy and a deep copy built from its raw characters at the same
    // moment. QString(const QChar *, size) makes a separate buffer, so if an edit wrote into a
    // buffer the copy still shares, the two would differ.
    QList<std::pair<QString, QString>> copies; // each copy and what it held when taken
    for (qsizetype i = 0; i < edits.size(); ++i) {
        // The clear happens before this step's keep, so a step with both flags drops older copies
        // but keeps its own.
        if (release.at(i))
            copies.clear();
        if (keep.at(i)) {
            const QString copy = document.text();
            copies.append({copy, QString(copy.constData(), copy.size())});
        }
        const auto &[position, removed, inserted] = edits.at(i);
        document.userEditedRange(position, removed, inserted);
        // QString::replace applied with the same (position, removed, inserted) triple gives the
        // reference text that the tab must match after each edit.
        expected.replace(position, removed, inserted);
        QCOMPARE(document.text(), expected);
        // Every copy still held must equal what it held when taken, however many edits have
        // happened since.
        for (const auto &[copy, held] : copies)
            QCOMPARE(copy, held);
        // Buffers made ready on a worker arrive through the event loop.
        QCoreApplication::processEvents();
    }
    // Every row ends with text that differs from the start, so the tab must report itself
    // modified.
    QVERIFY(document.isModified());
}

void tst_TabDocument::longTextGetsItsOwnBuffer_data()
{
    // editFirst chooses whether a range edit arrives before the worker's copy is delivered.
    QTest::addColumn<bool>("editFirst");
    QTest::newRow("left alone until its copy is made") << false;
    QTest::newRow("edited before its copy is made") << true;
}

// A long text handed in shares its buffer with the saved text (and the caller's): the
// tab makes its own copy on a worker, so that the first key edits in place instead of
// copying megabytes on the window thread. An edit that comes first is never undone
// by that copy.
void tst_TabDocument::longTextGetsItsOwnBuffer()
{
    QFETCH(bool, editFirst);
    // Twice preparedSpareChars of 'x', so the text counts as long.
    const QString start(2 * TabDocument::preparedSpareChars, QLatin1Char('x'));
    TabDocument document(QUuid::createUuid(), {}, {}, start, start, false, {});
    QString expected = start;
    if (editFirst) {
        // Replaces the character at offset 3 with "e" before the worker's copy can arrive. The
        // check below expects this edit to survive the handoff.
        document.userEditedRange(3, 1, QStringLiteral("e"));
        expected.replace(3, 1, QStringLiteral("e"));
    }
    // waitForDone blocks until the pool's worker has finished the copy, and processEvents then
    // delivers it to the tab. Both are needed before the buffer checks below mean anything.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(document.text(), expected);
    // After the handoff, the tab's text no longer points into the caller's buffer.
    QVERIFY(document.text().constData() != start.constData());
    const QChar *own = document.text().constData();
    document.userEditedRange(10, 1, QStringLiteral("y"));
    expected.replace(10, 1, QStringLiteral("y"));
    // A later edit at offset 10 must be made in place. The data pointer must stay the one recorded
    // before the edit.
    QCOMPARE(document.text().constData(), own);
    QCOMPARE(document.text(), expected);
    // The saved text still equals start, and start is still all 'x'. Neither the saved text nor
    // the caller's string was written through.
    QCOMPARE(document.lastSavedText(), start);
    QVERIFY(start.count(QLatin1Char('x')) == start.size());
}

void tst_TabDocument::titleAndBaseURL()
{
    // With no URL, the title is "Untitled" and there is no base URL.
    TabDocument untitled(QUuid::createUuid(), {}, {}, {}, {}, false, {});
    QCOMPARE(untitled.title(), QStringLiteral("Untitled"));
    QVERIFY(untitled.baseURL().isEmpty());

    // The title is the file name with its space kept. The base URL is the folder, ending in a
    // slash.
    TabDocument file(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/notes/day one.md")), {}, {}, {},
                     false, {});
    QCOMPARE(file.title(), QStringLiteral("day one.md"));
    QCOMPARE(file.baseURL(), QUrl::fromLocalFile(QStringLiteral("/notes/")));
}

// The date alone: a touch within a second of the recorded date is no change, new
// bytes are one whatever their date.
void tst_TabDocument::modifiedTabChangedOnDisk_data()
{
    QTest::addColumn<QByteArray>("theirs");
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<bool>("refused");
    const QByteArray touched("one\n");
    // The same bytes with a date 0.5 s or 1.0 s later count as no change, and the save writes
    // "mine\n".
    QTest::newRow("touched 0.5 s later") << touched << 500 << false;
    QTest::newRow("touched 1.0 s later") << touched << 1000 << false;
    // The same bytes, but 2 s later, is past the allowance, and the save is refused.
    QTest::newRow("touched 2 s later") << touched << 2000 << true;
    QTest::newRow("rewritten 2 s later") << QByteArray("theirs\n") << 2000 << true;
    // Different bytes are refused even when the file's date moved backwards.
    QTest::newRow("rewritten 2 s earlier") << QByteArray("theirs\n") << -2000 << true;
    QTest::newRow("rewritten 0.5 s later") << QByteArray("theirs\n") << 500 << true;
}

void tst_TabDocument::modifiedTabChangedOnDisk()
{
    QFETCH(QByteArray, theirs);
    QFETCH(int, laterMs);
    QFETCH(bool, refused);
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("mine\n"));
    // The date the tab recorded when it read the file. overwriteAt sets the file's new date
    // relative to it.
    const QDateTime recorded = document->lastKnownModificationDate();
    DocumentTestFiles::overwriteAt(path, theirs, recorded.addMSecs(laterMs));

    QString description;
    const auto kind = failureKind(document->save(), &description);
    // On refusal, the file keeps the other program's bytes, the tab stays modified, and its saved
    // text is still the "one\n" it read.
    if (refused) {
        QCOMPARE(kind, DocumentAccessError::Kind::fileChangedOnDisk);
        QCOMPARE(description, QStringLiteral("\"a.md\" changed on disk since it was opened. Reopen or revert "
                                             "before saving to avoid overwriting newer content."));
        QCOMPARE(DocumentTestFiles::read(path), theirs);
        QVERIFY(document->isModified());
        QCOMPARE(document->lastSavedText(), QStringLiteral("one\n"));
    } else {
        QVERIFY(!kind);
        QCOMPARE(DocumentTestFiles::read(path), QByteArray("mine\n"));
        QVERIFY(!document->isModified());
        QCOMPARE(document->lastSavedText(), QStringLiteral("mine\n"));
    }
}

namespace {

// Contents of the file a link points to. They also appear in the expected folder listings.
constexpr char otherText[] = "other file's text\n";

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    // Joins raw bytes, so names that are not UTF-8 reach the system calls unchanged.
    return folder + '/' + name;
}

bool writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    // Creates the file with mode 0644 or truncates an existing one. The path is used as raw bytes,
    // with no decoding.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A single write call: fewer bytes written than given counts as failure. The close is
    // attempted either way, and its failure also returns false.
    const bool whole = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && whole;
}

QByteArray readRaw(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // The placeholder shows up in a folder listing, so an unreadable file makes the comparison
    // fail visibly instead of looking empty.
    if (fd < 0)
        return "<unreadable>";
    char buffer[4096];
    ssize_t n = 0;
    // Reads in 4096-byte chunks until read returns 0 at end of file, or an error.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

bool setModified(const QByteArray &path, const timespec &time)
{
    // UTIME_OMIT leaves the access time alone. The second entry sets the modification time to the
    // nanosecond. AT_SYMLINK_NOFOLLOW makes the call date a link itself, not its target.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every entry of the folder and of its subfolders by raw name, sorted: "name: bytes"
// for a file, "name -> target" for a link.
QByteArrayList folderState(const QByteArray &folder, const QByteArray &prefix = {})
{
    QByteArrayList entries;
    DIR *dir = ::opendir(folder.constData());
    // A missing folder becomes one entry, so comparing it with any expected listing fails.
    if (!dir)
        return {"<no folder>"};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = joinPath(folder, name);
        // lstat does not follow links, so a link is listed as a link rather than as the file it
        // names.
        struct stat status {};
        ::lstat(path.constData(), &status);
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            // readlink does not add a terminating NUL, so only length bytes are used. A failure
            // (-1) is clamped to 0 and gives an empty target.
            const ssize_t length = ::readlink(path.constData(), target, sizeof target);
            entries << prefix + name + " -> " + QByteArray(target, qMax<ssize_t>(length, 0));
        } else if (S_ISDIR(status.st_mode)) {
            // Recursion with the folder name as a prefix. A file moved into sub is listed as
            // "sub/a.md: one\n".
            entries << folderState(path, prefix + name + '/');
        } else {
            entries << prefix + name + ": " + readRaw(path);
        }
    }
    ::closedir(dir);
    // readdir returns entries in no set order. Sorting lets the listing be compared with a fixed
    // list.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Removes every entry of the folder by its raw name when the test ends, pass or fail:
// QTemporaryDir cannot reach a name that is not UTF-8.
struct RawNameCleanup {
    QByteArray folder;
    // Runs when the owning test function returns, including on an early return from a failed
    // QVERIFY. It unlinks only the folder's top-level entries.
    ~RawNameCleanup()
    {
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                ::unlink(joinPath(folder, name).constData());
        }
        ::closedir(dir);
    }
};

// What another program does to the tab's file while the tab is open. Dates are put
// back to the nanosecond, as "cp -p", "rsync -t" and "touch -r" do.
bool actBehindTheTab(const QString &action, const QByteArray &folder, const QByteArray &path)
{
    struct stat before {};
    // The date is recorded before acting, so each "date put back" action can restore it to the
    // nanosecond.
    if (::stat(path.constData(), &before) != 0)
        return false;
    const timespec date = before.st_mtim;
    // "ONE\n" has the same 4 bytes as "one\n", and the date is restored. Only the content tells
    // the change apart.
    if (action == QLatin1String("same size, date put back"))
        return writeRaw(path, "ONE\n") && setModified(path, date);
    // Longer text with the old date: the size differs but the date does not.
    if (action == QLatin1String("longer, date put back"))
        return writeRaw(path, "their longer text\n") && setModified(path, date);
    // Writes a new file beside the old one, dates it, then renames it over the old name. The path
    // now names a different file.
    if (action == QLatin1String("replaced, date put back")) {
        const QByteArray temp = joinPath(folder, ".incoming");
        return writeRaw(temp, "theirs\n") && setModified(temp, date) && ::rename(temp.constData(), path.constData()) == 0;
    }
    if (action == QLatin1String("touched within a second")) {
        timespec later = date;
        // Adds half a second, carrying into seconds. For example, tv_nsec 700000000 + 500000000 =
        // 1200000000 becomes 200000000, and tv_sec goes up by one.
        later.tv_nsec += 500000000;
        if (later.tv_nsec >= 1000000000) {
            later.tv_nsec -= 1000000000;
            ++later.tv_sec;
        }
        return setModified(path, later);
    }
    // Changes only the mode, 0600. Content and modification date stay as they were.
    if (action == QLatin1String("permissions changed"))
        return ::chmod(path.constData(), 0600) == 0;
    // The file is removed and a link with the relative target "other.md" takes its name. The
    // linked file carries the old date.
    if (action == QLatin1String("replaced by a link, date put back")) {
        const QByteArray other = joinPath(folder, "other.md");
        return writeRaw(other, otherText) && setModified(other, date) && ::unlink(path.constData()) == 0
               && ::symlink("other.md", path.constData()) == 0;
    }
    // A folder with a file inside takes the name, so the path still exists but is no regular file.
    if (action == QLatin1String("replaced by a folder")) {
        const QByteArray inside = joinPath(path, "note.txt");
        return ::unlink(path.constData()) == 0 && ::mkdir(path.constData(), 0700) == 0 && writeRaw(inside, "theirs\n");
    }
    if (action == QLatin1String("renamed in its folder"))
        return ::rename(path.constData(), joinPath(folder, "renamed.md").constData()) == 0;
    if (action == QLatin1String("moved to another folder")) {
        const QByteArray sub = joinPath(folder, "sub");
        // The file keeps its name but moves into sub, so nothing is left at its old path in the
        // tab's folder.
        return ::mkdir(sub.constData(), 0700) == 0 && ::rename(path.constData(), joinPath(sub, "a.md").constData()) == 0;
    }
    if (action == QLatin1String("deleted"))
        return ::unlink(path.constData()) == 0;
    // An action name not listed here returns false, which makes the caller's QVERIFY fail.
    return false;
}

} // namespace

// Another program changes, replaces, links, renames or deletes the file of an open tab;
// a save afterwards never overwrites their bytes, never writes through a link into
// another file and never leaves the old name behind as a new file. The file holds
// "one\n"; an edited tab holds "mine\n". A restored tab is rebuilt as the session does:
// it knows the bookmark and the date, not the size or change time.
void tst_TabDocument::changedBehindTheTab_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("action");
    // "restored" tabs are built with the constructor; the other two are opened from the file.
    QTest::addColumn<QString>("tab"); // opened clean, opened and edited, or restored edited
    QTest::addColumn<int>("kind");    // -1: the save succeeds
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArrayList>("folder");
    // A kind of -1 stands for a successful save, since a successful answer has no kind.
    const int ok = -1;
    const int changed = int(DocumentAccessError::Kind::fileChangedOnDisk);
    const int gone = int(DocumentAccessError::Kind::fileMissing);
    const int linked = int(DocumentAccessError::Kind::replacedByLink);
    const int folderNow = int(DocumentAccessError::Kind::replacedByFolder);
    const QString a = QStringLiteral("a.md");
    const QString clean = QStringLiteral("clean");
    const QString edited = QStringLiteral("edited");
    const QString restored = QStringLiteral("restored");
    const QString one = QStringLiteral("one\n");
    const QString mine = QStringLiteral("mine\n");
    // Expected listing after the link replacement: the link entry and the file it points to,
    // sorted.
    const QByteArrayList link{"a.md -> other.md", QByteArray("other.md: ") + otherText};

    QTest::newRow("same size, date put back, edited")
        << QByteArray("a.md") << "same size, date put back" << edited << changed << a << mine
        << QByteArrayList{"a.md: ONE\n"};
    // A clean tab facing changed content saves without refusal and takes the file's "ONE\n" as its
    // text.
    QTest::newRow("same size, date put back, clean")
        << QByteArray("a.md") << "same size, date put back" << clean << ok << a << QStringLiteral("ONE\n")
        << QByteArrayList{"a.md: ONE\n"};
    // A restored tab has only the bookmark and the date, yet a same-size change with the date put
    // back is still refused.
    QTest::newRow("same size, date put back, restored")
        << QByteArray("a.md") << "same size, date put back" << restored << changed << a << mine
        << QByteArrayList{"a.md: ONE\n"};
    QTest::newRow("longer, date put back, edited")
        << QByteArray("a.md") << "longer, date put back" << edited << changed << a << mine
        << QByteArrayList{"a.md: their longer text\n"};
    QTest::newRow("longer, date put back, restored")
        << QByteArray("a.md") << "longer, date put back" << restored << changed << a << mine
        << QByteArrayList{"a.md: their longer text\n"};
    QTest::newRow("replaced, date put back, edited")
        << QByteArray("a.md") << "replaced, date put back" << edited << changed << a << mine
        << QByteArrayList{"a.md: theirs\n"};
    QTest::newRow("replaced, date put back, restored")
        << QByteArray("a.md") << "replaced, date put back" << restored << changed << a << mine
        << QByteArrayList{"a.md: theirs\n"};
    QTest::newRow("replaced, date put back, clean")
        << QByteArray("a.md") << "replaced, date put back" << clean << ok << a << QStringLiteral("theirs\n")
        << QByteArrayList{"a.md: theirs\n"};
    // A touch within a second with unchanged bytes lets the edited tab save its "mine\n".
    QTest::newRow("touched within a second, edited")
        << QByteArray("a.md") << "touched within a second" << edited << ok << a << mine
        << QByteArrayList{"a.md: mine\n"};
    // A mode change alone does not stop the save.
    QTest::newRow("permissions changed, edited")
        << QByteArray("a.md") << "permissions changed" << edited << ok << a << mine << QByteArrayList{"a.md: mine\n"};
    QTest::newRow("permissions changed, restored")
        << QByteArray("a.md") << "permissions changed" << restored << ok << a << mine << QByteArrayList{"a.md: mine\n"};
    // A link in the file's place is refused for every kind of tab, even a clean one, and the
    // linked file keeps its text.
    QTest::newRow("replaced by a link, edited")
        << QByteArray("a.md") << "replaced by a link, date put back" << edited << linked << a << mine << link;
    QTest::newRow("replaced by a link, clean")
        << QByteArray("a.md") << "replaced by a link, date put back" << clean << linked << a << one << link;
    QTest::newRow("replaced by a link, restored")
        << QByteArray("a.md") << "replaced by a link, date put back" << restored << linked << a << mine << link;
    const QByteArrayList folderInstead{"a.md/note.txt: theirs\n"};
    // A folder in the file's place is refused for every kind of tab, and the folder's content is
    // untouched.
    QTest::newRow("replaced by a folder, edited")
        << QByteArray("a.md") << "replaced by a folder" << edited << folderNow << a << mine << folderInstead;
    QTest::newRow("replaced by a folder, clean")
        << QByteArray("a.md") << "replaced by a folder" << clean << folderNow << a << one << folderInstead;
    QTest::newRow("replaced by a folder, restored")
        << QByteArray("a.md") << "replaced by a folder" << restored << folderNow << a << mine << folderInstead;
    // After a rename in the same folder, the save goes to the new name: the title becomes
    // "renamed.md", and no file reappears as "a.md".
    QTest::newRow("renamed in its folder, edited")
        << QByteArray("a.md") << "renamed in its folder" << edited << ok << QStringLiteral("renamed.md") << mine
        << QByteArrayList{"renamed.md: mine\n"};
    QTest::newRow("renamed in its folder, clean")
        << QByteArray("a.md") << "renamed in its folder" << clean << ok << QStringLiteral("renamed.md") << one
        << QByteArrayList{"renamed.md: one\n"};
    QTest::newRow("renamed in its folder, restored")
        << QByteArray("a.md") << "renamed in its folder" << restored << ok << QStringLiteral("renamed.md") << mine
        << QByteArrayList{"renamed.md: mine\n"};
    // A move to another folder is reported as missing. The moved file in sub keeps "one\n".
    QTest::newRow("moved to another folder, edited")
        << QByteArray("a.md") << "moved to another folder" << edited << gone << a << mine
        << QByteArrayList{"sub/a.md: one\n"};
    // After a deletion, the save fails and the folder stays empty: nothing is recreated at the old
    // name.
    QTest::newRow("deleted, edited") << QByteArray("a.md") << "deleted" << edited << gone << a << mine
                                     << QByteArrayList{};
    // A name that is not UTF-8 is saved under its own bytes, not under a look-alike.
    const QByteArray latin1Name("new line\xff.md");
    // The title shows U+FFFD where the name has the byte that is not UTF-8, while the file on disk
    // keeps its raw name.
    const QString shown = QStringLiteral("new line\uFFFD.md");
    QTest::newRow("name not UTF-8, edited") << latin1Name << "permissions changed" << edited << ok << shown << mine
                                            << QByteArrayList{latin1Name + ": mine\n"};
    QTest::newRow("name not UTF-8, replaced by a link")
        << latin1Name << "replaced by a link, date put back" << edited << linked << shown << mine
        << QByteArrayList{latin1Name + " -> other.md", QByteArray("other.md: ") + otherText};
    QTest::newRow("name not UTF-8, renamed") << latin1Name << "renamed in its folder" << edited << ok
                                             << QStringLiteral("renamed.md") << mine
                                             << QByteArrayList{"renamed.md: mine\n"};
}

void tst_TabDocument::changedBehindTheTab()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, action);
    QFETCH(QString, tab);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QByteArrayList, folder);
    DocumentTestFiles files;
    // The canonical folder path as raw bytes, so it matches the paths the tab reports and the
    // bytes the listing is built from.
    const QByteArray dir = QFile::encodeName(QFileInfo(files.path(QString())).canonicalFilePath());
    const QByteArray raw = joinPath(dir, name);
    // Declared after files, so it is destroyed first and removes the raw names before the
    // temporary folder is taken down.
    const RawNameCleanup cleanup{dir};
    QVERIFY(writeRaw(raw, "one\n"));
    // The tab gets the decoded QString path, while the raw bytes stay in use for the system calls.
    const QString path = FileName::decode(raw);

    std::unique_ptr<TabDocument> document;
    if (tab == QLatin1String("restored")) {
        struct stat status {};
        QVERIFY(::stat(raw.constData(), &status) == 0);
        const auto bookmark = Bookmark::create(path);
        QVERIFY(bookmark);
        // The date is the file's time in milliseconds. For example, tv_sec 1000 and tv_nsec
        // 123456789 give 1000 * 1000 + 123 = 1000123 ms, dropping the part below a millisecond. No
        // size or change time is passed.
        document = std::make_unique<TabDocument>(
            QUuid::createUuid(), QUrl::fromLocalFile(path), *bookmark, QStringLiteral("mine\n"), QStringLiteral("one\n"),
            true, QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000));
    } else {
        document = openPath(path);
        QVERIFY(document);
        QCOMPARE(document->text(), QStringLiteral("one\n"));
        if (tab == QLatin1String("edited"))
            document->userEditedText(QStringLiteral("mine\n"));
    }
    // Acts after the tab exists, so the change happens behind it.
    QVERIFY(actBehindTheTab(action, dir, raw));

    QString description;
    const auto answer = failureKind(document->save(), &description);
    // A successful save maps to -1 so it compares with the row's kind column.
    QCOMPARE(answer ? int(*answer) : -1, kind);
    // Each says what happened and what to do: no advice to reopen a file that is gone.
    const int linked = int(DocumentAccessError::Kind::replacedByLink);
    const int folderNow = int(DocumentAccessError::Kind::replacedByFolder);
    if (kind == int(DocumentAccessError::Kind::fileMissing))
        QCOMPARE(description, QStringLiteral("sorv.ane could not save \"a.md\": the file no longer exists. It may "
                                             "have been moved or deleted. Use Save As to save the text again."));
    // The message holds the file name, so only rows named "a.md" compare the link text.
    if (kind == linked && name == "a.md")
        QCOMPARE(description, QStringLiteral("sorv.ane did not save \"a.md\": it is now a symbolic link to another "
                                             "file, and a save never writes through a link. Use Save As to save the "
                                             "text."));
    if (kind == folderNow)
        QCOMPARE(description, QStringLiteral("sorv.ane could not save \"a.md\": a folder has taken its place. Use "
                                             "Save As to save the text."));
    // The folder must hold exactly the expected entries: no temp files, no file recreated at an
    // old name, no write through a link.
    QCOMPARE(folderState(dir), folder);
    QCOMPARE(document->title(), title);
    QCOMPARE(document->text(), text);
    // The tab stays modified only when the save failed and the tab had edits. A clean tab stays
    // clean after a failure, and every successful save leaves the tab clean.
    QCOMPARE(document->isModified(), kind != -1 && tab != QLatin1String("clean"));
    // After success, the tab's URL is in the test folder, whether it was written or followed
    // there, and its bookmark resolves without being stale.
    if (kind == -1) {
        // The record now names the file that was written or read.
        QCOMPARE(QFile::encodeName(QFileInfo(document->fileURL().toLocalFile()).path()), dir);
        QVERIFY(!Bookmark::resolve(document->securityScopedBookmark())->stale);
    }
}

void tst_TabDocument::cleanTabTakesNewerDiskContent_data()
{
    QTest::addColumn<QByteArray>("theirs");
    QTest::addColumn<int>("laterMs");
    // The three rows change the date only, the content at the same size with a later date, and the
    // size with an unchanged date (0 ms).
    QTest::newRow("new date") << QByteArray("their longer text\n") << 2000;
    QTest::newRow("same size, new date") << QByteArray("ONE\n") << 300;
    QTest::newRow("new size, same date") << QByteArray("one two\n") << 0;
}

void tst_TabDocument::cleanTabTakesNewerDiskContent()
{
    QFETCH(QByteArray, theirs);
    QFETCH(int, laterMs);
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    auto document = openPath(path);
    DocumentTestFiles::overwriteAt(path, theirs, document->lastKnownModificationDate().addMSecs(laterMs));

    // The tab is clean, so its save succeeds without writing its old text over the newer file. The
    // file keeps their bytes, and the tab takes them as both current and saved text.
    QVERIFY(!failureKind(document->save()));
    QCOMPARE(DocumentTestFiles::read(path), theirs);
    QCOMPARE(document->text(), QString::fromUtf8(theirs));
    QCOMPARE(document->lastSavedText(), QString::fromUtf8(theirs));
    QVERIFY(!document->isModified());

    // Unchanged since: a further save writes (and keeps) the same bytes.
    QVERIFY(document->save());
    QCOMPARE(DocumentTestFiles::read(path), theirs);
}

void tst_TabDocument::saveAsOntoOwnFileRunsCheck()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("mine\n"));
    // Their bytes carry a date 2 s after the recorded one, past the one-second allowance.
    DocumentTestFiles::overwriteAt(path, "theirs\n", document->lastKnownModificationDate().addSecs(2));

    // Reached by another spelling of the same path.
    const QString sameFile = files.path(QStringLiteral("./sub/../a.md"));
    QDir().mkpath(files.path(QStringLiteral("sub")));
    // Saving to this spelling is treated as saving to the tab's own file, so the change check runs
    // and refuses, and the file keeps "theirs\n".
    QCOMPARE(failureKind(document->saveTo(QUrl::fromLocalFile(sameFile))),
             DocumentAccessError::Kind::fileChangedOnDisk);
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("theirs\n"));
}

void tst_TabDocument::saveAsOntoOtherFileSkipsCheck()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    const QString other = files.write(QStringLiteral("b.md"), "old b\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("mine\n"));
    // The target's date is three days old. A save to a different file must succeed whatever that
    // file's date is.
    DocumentTestFiles::setModificationTime(other, QDateTime::currentDateTime().addDays(-3));
    DocumentTestFiles::overwriteAt(path, "theirs\n", document->lastKnownModificationDate().addSecs(2));

    QVERIFY(document->saveTo(QUrl::fromLocalFile(other)));
    QCOMPARE(DocumentTestFiles::read(other), QByteArray("mine\n"));
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("theirs\n"));
    // The tab now names the other file in its normalized form, is clean, and holds a bookmark that
    // resolves to that path.
    QCOMPARE(document->fileURL(), TabDocument::normalizedURL(QUrl::fromLocalFile(other)));
    QVERIFY(!document->isModified());
    QCOMPARE(Bookmark::resolve(document->securityScopedBookmark())->path, document->fileURL().toLocalFile());
}

void tst_TabDocument::failedWriteLeavesFileAndTab()
{
    // A name at the file system's limit: the file exists, but no temp file can be
    // made beside it (this fails for root too).
    DocumentTestFiles files;
    // 252 'n' plus ".md" gives a 255-character name.
    const QString name = QString(252, QLatin1Char('n')) + QStringLiteral(".md");
    const QString path = files.write(name, "original\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("edited\n"));
    const QByteArray bookmark = document->securityScopedBookmark();
    const QDateTime date = document->lastKnownModificationDate();

    QString description;
    // The description names the file and ends with a full stop. The middle part is not compared.
    QCOMPARE(failureKind(document->save(), &description), DocumentAccessError::Kind::writeFailed);
    QVERIFY2(description.startsWith(QStringLiteral("sorv.ane could not save \"") + name + QStringLiteral("\": ")),
             qPrintable(description));
    QVERIFY(description.endsWith(QLatin1Char('.')));
    // After the failure, the file, the text, the saved text, the bookmark and the recorded date
    // are all as they were before the save.
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("original\n"));
    QVERIFY(document->isModified());
    QCOMPARE(document->text(), QStringLiteral("edited\n"));
    QCOMPARE(document->lastSavedText(), QStringLiteral("original\n"));
    QCOMPARE(document->securityScopedBookmark(), bookmark);
    QCOMPARE(document->lastKnownModificationDate(), date);
    // Exactly one regular file: the original, with no temp file left beside it.
    QCOMPARE(QDir(files.path(QString())).entryList(QDir::Files).size(), 1); // no temp file left
}

void tst_TabDocument::failedSaveAsLeavesTab()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("two\n"));
    const QUrl before = document->fileURL();
    const QByteArray bookmark = document->securityScopedBookmark();

    // The folder is never created, so the save to this path must fail.
    const QString target = files.path(QStringLiteral("missing-folder/b.md"));
    QCOMPARE(failureKind(document->saveTo(QUrl::fromLocalFile(target))),
             DocumentAccessError::Kind::writeFailed);
    // A failed Save As keeps the old URL, bookmark and saved text, and the tab stays modified.
    QCOMPARE(document->fileURL(), before);
    QCOMPARE(document->securityScopedBookmark(), bookmark);
    QCOMPARE(document->lastSavedText(), QStringLiteral("one\n"));
    QVERIFY(document->isModified());
}

void tst_TabDocument::saveKeepsPermissions()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    // Owner read and write plus group read.
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("two\n"));
    QVERIFY(document->save());
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("two\n"));
    // The mask 0xF0FF drops the QFileDevice user bits (0x0F00), which depend on who runs the test.
    // Only owner, group and other bits are compared.
    QCOMPARE(QFile::permissions(path) & 0xF0FF, permissions);
}

void tst_TabDocument::saveThroughSymbolicLinkKeepsLink_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("UTF-8 names") << QByteArray("link.md") << QByteArray("real.md");
    // The link's target is read as bytes: a lossy reading names no file at all.
    QTest::newRow("target not UTF-8") << QByteArray("link.md") << QByteArray("new line\xff.md");
    // The literal is split after \xe9 so that the "a" is not read as a further hex digit of the
    // escape.
    QTest::newRow("both not UTF-8") << QByteArray("l\xe9nk.md") << QByteArray("r\xe9" "al.md");
}

// A tab opened through a link is the file the link names; its save writes that file
// and leaves the link in place.
void tst_TabDocument::saveThroughSymbolicLinkKeepsLink()
{
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, target);
    DocumentTestFiles files;
    const QByteArray dir = QFile::encodeName(QFileInfo(files.path(QString())).canonicalFilePath());
    const RawNameCleanup cleanup{dir};
    QVERIFY(writeRaw(joinPath(dir, target), "one\n"));
    // The link holds its target as a relative name, as bytes.
    QVERIFY(::symlink(target.constData(), joinPath(dir, link).constData()) == 0);

    auto document = openPath(FileName::decode(joinPath(dir, link)));
    QVERIFY(document);
    QCOMPARE(document->text(), QStringLiteral("one\n"));
    // The tab's path is the target's, not the link's.
    QCOMPARE(FileName::encode(document->fileURL().toLocalFile()), joinPath(dir, target));
    document->userEditedText(QStringLiteral("two\n"));
    QVERIFY(document->save());
    // After the save, the link is still a link to the same target, and only the target holds the
    // new text.
    QCOMPARE(folderState(dir), (QByteArrayList{link + " -> " + target, target + ": two\n"}));
}

void tst_TabDocument::invalidBookmarkRefused()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    QString description;
    // A byte string that is not a bookmark makes the open fail with invalidBookmark. The file is
    // never read.
    QCOMPARE(failureKind(TabDocument::open(QUrl::fromLocalFile(path), QByteArray("not a bookmark"), QUuid::createUuid()),
                         &description),
             DocumentAccessError::Kind::invalidBookmark);
    QCOMPARE(description, QStringLiteral("sorv.ane no longer has permission to access \"a.md\". Re-open the "
                                         "file or use Save As."));

    // A tab rebuilt with unusable bookmark bytes is refused on save and on revert alike, and the
    // file keeps "one\n".
    TabDocument rebuilt(QUuid::createUuid(), QUrl::fromLocalFile(path), QByteArray("{}"), QStringLiteral("x"),
                        QStringLiteral("one\n"), true, {});
    QCOMPARE(failureKind(rebuilt.save()), DocumentAccessError::Kind::invalidBookmark);
    QCOMPARE(failureKind(rebuilt.revert()), DocumentAccessError::Kind::invalidBookmark);
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("one\n"));
}

void tst_TabDocument::staleBookmarkFollowsPathAndRefreshes()
{
    DocumentTestFiles files;
    const QString path = files.write(QStringLiteral("a.md"), "one\n");
    const QByteArray oldBookmark = *Bookmark::create(path);
    // Replaced by another program with a new file at the same path: the bookmark is stale.
    const QString replacement = files.write(QStringLiteral("a.md.new"), "two\n");
    // rename puts a different file at the same path, which leaves the old bookmark stale.
    QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);
    QVERIFY(Bookmark::resolve(oldBookmark)->stale);

    // Opening with the stale bookmark reads the file now at the path and stores a fresh bookmark
    // that is not stale.
    auto document = openPath(path, oldBookmark);
    QCOMPARE(document->text(), QStringLiteral("two\n"));
    QVERIFY(document->securityScopedBookmark() != oldBookmark);
    QVERIFY(!Bookmark::resolve(document->securityScopedBookmark())->stale);

    // Renamed within its folder while the app was closed: a restored tab opens it
    // under its new name instead of failing on the old one.
    const QString renamed = files.path(QStringLiteral("renamed.md"));
    QVERIFY(QFile::rename(path, renamed));
    // The old path no longer exists. The bookmark leads to renamed.md, and the tab's title, text
    // and new bookmark all follow it.
    auto reopened = openPath(path, document->securityScopedBookmark());
    QVERIFY(reopened);
    QCOMPARE(reopened->title(), QStringLiteral("renamed.md"));
    QCOMPARE(reopened->text(), QStringLiteral("two\n"));
    QCOMPARE(Bookmark::resolve(reopened->securityScopedBookmark())->path, reopened->fileURL().toLocalFile());
}

void tst_TabDocument::revertAndDiscard()
{
    DocumentTestFiles files;
    // The file uses CRLF line endings. After the revert, the tab's text has "\n" only, as the
    // checks below expect.
    const QString path = files.write(QStringLiteral("a.md"), "one\r\n");
    auto document = openPath(path);
    document->userEditedText(QStringLiteral("edited\n"));
    DocumentTestFiles::overwriteAt(path, "newer\r\n", document->lastKnownModificationDate().addSecs(5));
    // Revert reads the newer file despite the edits and the later date. Text and saved text become
    // "newer\n", and the recorded date becomes the file's.
    QVERIFY(document->revert());
    QCOMPARE(document->text(), QStringLiteral("newer\n"));
    QCOMPARE(document->lastSavedText(), QStringLiteral("newer\n"));
    QVERIFY(!document->isModified());
    QCOMPARE(document->lastKnownModificationDate(), QFileInfo(path).lastModified());

    QFile::remove(path);
    document->userEditedText(QStringLiteral("x"));
    // With the file gone, revert fails with openFailed and leaves the edited text in place.
    QCOMPARE(failureKind(document->revert()), DocumentAccessError::Kind::openFailed);
    QCOMPARE(document->text(), QStringLiteral("x"));
    // Discard falls back to the last text read, "newer\n", not to the original "one\n".
    document->discardUnsavedChanges();
    QCOMPARE(document->text(), QStringLiteral("newer\n"));
    QVERIFY(!document->isModified());
}

void tst_TabDocument::errorDescriptions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("open failed") << int(DocumentAccessError::Kind::openFailed)
                                 << QStringLiteral("sorv.ane could not open \"b c.md\". The file may be missing, "
                                                   "unreadable, or not UTF-8 text.");
    QTest::newRow("too large") << int(DocumentAccessError::Kind::tooLarge)
                               << QStringLiteral("sorv.ane could not open \"b c.md\": the file is larger than 64 MB, "
                                                 "more than the editor can work with.");
    QTest::newRow("write failed") << int(DocumentAccessError::Kind::writeFailed)
                                  << QStringLiteral("sorv.ane could not save \"b c.md\": No space left on device.");
}

void tst_TabDocument::errorDescriptions()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/a/b c.md"));
    // Builds the error for the row's kind. Every kind other than the two named goes to
    // writeFailed, with a fixed system message.
    const auto make = [&] {
        switch (DocumentAccessError::Kind(kind)) {
        case DocumentAccessError::Kind::openFailed: return DocumentAccessError::openFailed(url);
        // The size limit is passed in, and the row's text expects it shown in megabytes.
        case DocumentAccessError::Kind::tooLarge: return DocumentAccessError::tooLarge(url, TabDocument::maxFileBytes);
        default: return DocumentAccessError::writeFailed(url, QStringLiteral("No space left on device"));
        }
    };
    QCOMPARE(make().description(), expected);
}

namespace {
// What a table row puts at the path it is given; false when it could not.
bool makeSpecialFile(const QString &what, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (what == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    if (what == QLatin1String("directory"))
        return QDir().mkdir(path);
    if (what == QLatin1String("socket")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the path and a terminating NUL. The zeroed address provides the NUL,
        // so a path as long as the field or longer is rejected.
        if (fd < 0 || static_cast<size_t>(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        // bind creates the socket node at the path, and the node stays after the descriptor is
        // closed.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    if (what.startsWith(QLatin1String("sparse "))) {
        // Holes only: the disk and the page cache stay empty.
        QFile file(path);
        // mid(7) skips "sparse " and leaves the byte count. resize extends the empty file with
        // holes.
        return file.open(QIODevice::WriteOnly) && file.resize(what.mid(7).toLongLong());
    }
    return false;
}
} // namespace

// Only a regular file is read, and only up to the cap: a FIFO must not hang the
// window, a device must not fill memory, a sparse giant must not be read at all.
void tst_TabDocument::opensOnlyRegularFilesWithinTheCap_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind"); // -1: opens
    const int opens = -1;
    const int failed = int(DocumentAccessError::Kind::openFailed);
    const int tooLarge = int(DocumentAccessError::Kind::tooLarge);
    // "text " is a prefix: what follows it is written as the file's content. The "empty" row
    // writes nothing after it, giving a file of 0 bytes.
    QTest::newRow("regular") << QStringLiteral("text # hi\n") << QString() << opens;
    QTest::newRow("empty") << QStringLiteral("text ") << QString() << opens;
    QTest::newRow("fifo, nobody writing") << QStringLiteral("fifo") << QString() << failed;
    // The path is given directly, so nothing is created for this row.
    QTest::newRow("/dev/zero") << QString() << QStringLiteral("/dev/zero") << failed;
    QTest::newRow("directory") << QStringLiteral("directory") << QString() << failed;
    QTest::newRow("socket") << QStringLiteral("socket") << QString() << failed;
    // One byte over maxFileBytes must be refused as too large, not read.
    QTest::newRow("one byte over the cap")
        << QStringLiteral("sparse %1").arg(TabDocument::maxFileBytes + 1) << QString() << tooLarge;
    // 2 << 30 = 2147483648 bytes, made of holes.
    QTest::newRow("2 GB sparse") << QStringLiteral("sparse %1").arg(qint64(2) << 30) << QString() << tooLarge;
}

void tst_TabDocument::opensOnlyRegularFilesWithinTheCap()
{
    QFETCH(QString, what);
    QFETCH(QString, path);
    QFETCH(int, kind);
    DocumentTestFiles files;
    // Rows without a path get x.md in the temporary folder, created as text or as a special file.
    if (path.isEmpty()) {
        path = files.path(QStringLiteral("x.md"));
        if (what.startsWith(QLatin1String("text ")))
            files.write(QStringLiteral("x.md"), what.mid(5).toUtf8());
        else
            QVERIFY(makeSpecialFile(what, path));
    }

    // On another thread, so that a read that blocks shows up as a failure here
    // rather than as a hung test.
    QFuture<std::optional<DocumentAccessError::Kind>> opened = QtConcurrent::run([path] {
        // Returns the failure kind from the worker, or nullopt if the open succeeded.
        return failureKind(TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid()));
    });
    // Waits up to 20000 ms while processing events, then gives up.
    const bool finished = QTest::qWaitFor([&] { return opened.isFinished(); }, 20000);
    if (!finished && what == QLatin1String("fifo")) {
        // Let a reader stuck on the FIFO go, so the thread pool can end.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        // Waits for the worker, so it is done before files removes the folder.
        opened.waitForFinished();
    }
    QVERIFY2(finished, "opening blocked");
    const std::optional<DocumentAccessError::Kind> answer = opened.result();
    QCOMPARE(answer ? int(*answer) : -1, kind);
}

SORVANE_TEST_MAIN(tst_TabDocument)
// A tab rebuilt from the session has not read its file; before saving it looks at
// the file's layout, which must not wait on a FIFO that took the file's place.
void tst_TabDocument::saveOfRestoredTabDoesNotWaitOnAFifo()
{
    DocumentTestFiles files;
    const QString path = files.path(QStringLiteral("restored.md"));
    QVERIFY(makeSpecialFile(QStringLiteral("fifo"), path));
    TabDocument document(QUuid::createUuid(), QUrl::fromLocalFile(path), {}, QStringLiteral("kept text\n"), {},
                         true, {});
    // The restored tab has not read its file, so the format is not known, and the save has to look
    // at the path first.
    QVERIFY(!document.fileFormatKnown());

    // The lambda captures document by reference. The wait below ensures the save is done before
    // document goes out of scope.
    QFuture<bool> saved = QtConcurrent::run([&document] { return bool(document.save()); });
    const bool finished = QTest::qWaitFor([&] { return saved.isFinished(); }, 20000);
    if (!finished) {
        // Same release as in the open test: a writer, opened and closed, lets a save stuck on the
        // FIFO return.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        saved.waitForFinished();
    }
    QVERIFY2(finished, "saving waited on the FIFO");
    // The save succeeds, and the path now reads back as the tab's text.
    QVERIFY(saved.result());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("kept text\n"));
}

#include "tst_TabDocument.moc"

