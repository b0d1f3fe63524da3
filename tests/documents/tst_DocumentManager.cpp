// The tab list and its commands, with a scripted user answering alerts and panels.
#include "DocumentTestFiles.h"
#include "ScriptedAlertPresenter.h"
#include "TestEnvironment.h"

#include "documents/DocumentManager.h"
#include "documents/EditorRequestHub.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

namespace {

// Expected text when a save is refused because "a.md" changed on disk. Both
// saveRefusedWhenFileChangedOnDisk and saveAs compare against it, so both must open a file named
// exactly a.md.
const QString changedOnDiskText = QStringLiteral(
    "\"a.md\" changed on disk since it was opened. Reopen or revert before saving to avoid overwriting newer "
    "content.");

// Turns the manager's recent URLs into local paths, in the manager's order. That lets a test
// compare them to canonical() paths with one QStringList equality; entry 0 is the newest, as
// recentDocuments shows.
QStringList recentPaths(const DocumentManager &manager)
{
    QStringList paths;
    for (const QUrl &url : manager.recentDocuments())
        paths.append(url.toLocalFile());
    return paths;
}

// QFileInfo::canonicalFilePath resolves symbolic links and "." segments, and gives an empty string
// for a path that does not exist. Use it only on files or folders that are there; two missing
// paths would compare equal as empty strings.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A file in `files` that cannot be opened as text, of the kind named; empty when it
// could not be made.
QString unopenable(const DocumentTestFiles &files, const QString &kind)
{
    // A folder with a .md name. mkdir fails if the name already exists, so each kind can be made
    // once per fresh folder from init().
    if (kind == QLatin1String("folder")) {
        const QString path = files.path(QStringLiteral("folder.md"));
        return QDir().mkdir(path) ? path : QString();
    }
    if (kind == QLatin1String("fifo")) {
        // mkfifo returns 0 on success. The pipe has no writer, so the manager has to refuse it by
        // its type ("not a regular file") rather than by reading it.
        const QString path = files.path(QStringLiteral("pipe.md"));
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    }
    // A symbolic link named zero.md that leads to /dev/zero. The alert must name the link as
    // given, never its target.
    if (kind == QLatin1String("link to a device")) {
        const QString path = files.path(QStringLiteral("zero.md"));
        return QFile::link(QStringLiteral("/dev/zero"), path) ? path : QString();
    }
    // TabDocument::maxFileBytes plus 1048576 bytes puts the file past the cap by 1 MiB. The reason
    // oneAlertSaysEachFileAndWhy expects names 64 MB, so a change to the cap must also change that
    // text.
    if (kind == QLatin1String("too large")) {
        // Sparse: a size past the cap costs no disk.
        QFile file(files.write(QStringLiteral("large.md"), "# large\n"));
        // QFile::resize grows the file through its own open handle; it returns false if the size
        // cannot be set, which gives the empty result.
        return file.resize(TabDocument::maxFileBytes + 1024 * 1024) ? file.fileName() : QString();
    }
    // Byte 0xE9 begins a multi-byte UTF-8 sequence, but here it is followed by a newline, so the
    // file is not valid UTF-8 while still being readable bytes.
    if (kind == QLatin1String("not UTF-8"))
        return files.write(QStringLiteral("latin.md"), "caf\xE9\n");
    // The path is only named, never written. It comes back non-empty, so the callers' isEmpty
    // check passes and the open really meets a missing file.
    if (kind == QLatin1String("missing"))
        return files.path(QStringLiteral("gone.md"));
    // An unknown kind gives an empty path, which the callers' QVERIFY turns into a test failure
    // instead of an open of "".
    return {};
}

} // namespace

class tst_DocumentManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void openEditSaveRevert();
    void revertAsksOnlyForModifiedFileTabs();
    void closeAnswers_data();
    void closeAnswers();
    void closeUntitledWithPanelCancelledKeepsTab();
    void saveRefusedWhenFileChangedOnDisk_data();
    void saveRefusedWhenFileChangedOnDisk();
    void cleanTabSaveTakesDiskContent();
    void saveAs_data();
    void saveAs();
    void saveOfDeletedFile_data();
    void saveOfDeletedFile();
    void saveAsPanelFolderAndName_data();
    void saveAsPanelFolderAndName();
    void openRefusesNonUtf8();
    void readFailureSaysWhy_data();
    void readFailureSaysWhy();
    void oneAlertSaysEachFileAndWhy();
    void symbolicLinkOpensOnce();
    void newDocument_data();
    void newDocument();
    void tabCycling();
    void closingSelectsLastTab();
    void recentDocuments();
    void readErrorWithoutDescription();
    void formattingRequest();
    void findAndReplaceRequests();
    void openPanelOpensEachChosenFile();
    void fontSize_data();
    void fontSize();
    void closeWithoutTabClosesActiveWindow();

private:
    // A fresh folder of files for each test function.
    std::unique_ptr<DocumentTestFiles> m_files;
};

void tst_DocumentManager::init()
{
    // Recent documents and the font size live in Settings::shared(), which outlives each
    // DocumentManager (recentDocuments reads them back in a second manager). Without this reset,
    // one test's opens and font setting would leak into the next.
    Settings::shared().remove(QStringLiteral("recentDocuments"));
    Settings::shared().remove(QStringLiteral("fontSize"));
    // Replacing the pointer gives every test function its own folder, so names such as a.md and
    // gone.md never meet files left over from an earlier test.
    m_files = std::make_unique<DocumentTestFiles>();
}

void tst_DocumentManager::openEditSaveRevert()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");

    // A successful open adds one selected tab and records the canonical path as the newest recent
    // entry.
    manager.openFile(path);
    QCOMPARE(manager.documents().size(), 1);
    TabDocument *tab = manager.selectedDocument();
    QVERIFY(tab);
    QCOMPARE(tab->text(), QStringLiteral("one\n"));
    QCOMPARE(recentPaths(manager), QStringList{canonical(path)});

    // userEditedText makes the tab modified; save() writes it and is expected to clear the flag
    // again.
    tab->userEditedText(QStringLiteral("two\n"));
    QVERIFY(manager.save(tab));
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("two\n"));
    QVERIFY(!tab->isModified());

    tab->userEditedText(QStringLiteral("three\n"));
    // Each scripted answer is an index into the alert's buttons, here {Revert, Cancel}, so 1 keeps
    // the edit and 0 goes back to the saved "two\n".
    user.alertAnswers = {1}; // Cancel
    manager.revertCurrentDocument();
    QCOMPARE(tab->text(), QStringLiteral("three\n"));
    user.alertAnswers = {0}; // Revert
    manager.revertCurrentDocument();
    QCOMPARE(tab->text(), QStringLiteral("two\n"));
    QVERIFY(!tab->isModified());

    // Each revert asked once, so alert 0 is the cancelled one and alert 1 the accepted one; both
    // carry the same texts.
    QCOMPARE(user.alerts.size(), 2);
    QCOMPARE(user.alerts.at(1).messageText, QStringLiteral("Revert to saved version of \"a.md\"?"));
    QCOMPARE(user.alerts.at(1).informativeText, QStringLiteral("You will lose any unsaved changes."));
    QCOMPARE(user.alerts.at(1).buttons, (QStringList{QStringLiteral("Revert"), QStringLiteral("Cancel")}));
}

void tst_DocumentManager::revertAsksOnlyForModifiedFileTabs()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    manager.openFile(m_files->write(QStringLiteral("a.md"), "one\n"));
    // The tab is unmodified, so a revert has nothing to lose and must not ask.
    manager.revertCurrentDocument(); // clean
    // The second argument false leaves the untitled tab modified (see newDocument_data). Revert
    // still must not ask, because the tab has no saved file to go back to.
    manager.newDocument(QStringLiteral("draft"), false);
    manager.revertCurrentDocument(); // untitled
    QVERIFY(user.alerts.isEmpty());
}

void tst_DocumentManager::closeAnswers_data()
{
    // answer is the index into {Save, Don't Save, Cancel}, with -1 standing for the alert
    // dismissed without a button. tabsLeft and onDisk are the results expected from that choice.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("tabsLeft");
    QTest::addColumn<QByteArray>("onDisk");
    QTest::newRow("save") << 0 << 0 << QByteArray("edited\n");
    QTest::newRow("don't save") << 1 << 0 << QByteArray("one\n");
    QTest::newRow("cancel") << 2 << 1 << QByteArray("one\n");
    QTest::newRow("dismissed") << -1 << 1 << QByteArray("one\n");
}

void tst_DocumentManager::closeAnswers()
{
    QFETCH(int, answer);
    QFETCH(int, tabsLeft);
    QFETCH(QByteArray, onDisk);
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");
    manager.openFile(path);
    TabDocument *tab = manager.selectedDocument();
    tab->userEditedText(QStringLiteral("edited\n"));

    user.alertAnswers = {answer};
    // With a tab selected, this closes the tab. closeWithoutTabClosesActiveWindow covers the case
    // with no tabs.
    manager.closeCurrentDocumentOrWindow();
    QCOMPARE(user.alerts.size(), 1);
    QCOMPARE(user.alerts.at(0).messageText, QStringLiteral("Save changes to \"a.md\"?"));
    QCOMPARE(user.alerts.at(0).informativeText, QStringLiteral("Your changes will be lost if you don't save them."));
    QCOMPARE(user.alerts.at(0).buttons,
             (QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")}));
    QCOMPARE(manager.documents().size(), tabsLeft);
    QCOMPARE(DocumentTestFiles::read(path), onDisk);
    // When the close was called off, the tab stays selected with its edit; otherwise the only tab
    // is gone and the selection is null.
    if (tabsLeft) {
        QCOMPARE(manager.selectedId(), tab->id());
        QCOMPARE(tab->text(), QStringLiteral("edited\n"));
    } else {
        QVERIFY(manager.selectedId().isNull());
    }
}

void tst_DocumentManager::closeUntitledWithPanelCancelledKeepsTab()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    manager.newDocument(QStringLiteral("draft"), false);
    const QUuid id = manager.selectedId();
    // Answer 0 is Save. saveAnswers stays empty, so the save panel that follows is cancelled and
    // the close must be called off.
    user.alertAnswers = {0}; // Save; the panel is then cancelled
    manager.closeDocument(id);
    QCOMPARE(user.savePanels.size(), 1);
    // An untitled tab offers "Untitled.md" as its file name.
    QCOMPARE(user.savePanels.at(0).suggestedName, QStringLiteral("Untitled.md"));
    QCOMPARE(manager.documents().size(), 1);
    QCOMPARE(manager.selectedId(), id);
}

void tst_DocumentManager::saveRefusedWhenFileChangedOnDisk_data()
{
    // theirs is what another program writes; laterMs is how far the file's date moves past the
    // date the tab last knew; saved is whether our save goes through.
    QTest::addColumn<QByteArray>("theirs");
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<bool>("saved");
    // Only the date moved, within the second allowed: nothing of theirs to lose.
    QTest::newRow("touched 0.5 s later") << QByteArray("one\n") << 500 << true;
    // The same half-second shift, but with other bytes on disk: the content differs, so the save
    // is refused even though the date is inside the second.
    QTest::newRow("rewritten 0.5 s later") << QByteArray("theirs\n") << 500 << false;
    // Changed bytes and a date two seconds on; refused as well.
    QTest::newRow("rewritten 2 s later") << QByteArray("theirs\n") << 2000 << false;
}

void tst_DocumentManager::saveRefusedWhenFileChangedOnDisk()
{
    QFETCH(QByteArray, theirs);
    QFETCH(int, laterMs);
    QFETCH(bool, saved);
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");
    manager.openFile(path);
    TabDocument *tab = manager.selectedDocument();
    tab->userEditedText(QStringLiteral("mine\n"));
    // overwriteAt writes the bytes and sets the modification date to the tab's known date plus
    // laterMs, which imitates another program writing after the open.
    DocumentTestFiles::overwriteAt(path, theirs, tab->lastKnownModificationDate().addMSecs(laterMs));

    QCOMPARE(manager.save(tab), saved);
    if (saved) {
        QVERIFY(user.alerts.isEmpty());
        QCOMPARE(DocumentTestFiles::read(path), QByteArray("mine\n"));
    } else {
        QCOMPARE(user.alerts.size(), 1);
        QCOMPARE(user.alerts.at(0).messageText, QStringLiteral("Could not save file"));
        QCOMPARE(user.alerts.at(0).informativeText, changedOnDiskText);
        QCOMPARE(user.alerts.at(0).style, AlertRequest::Style::Critical);
        QCOMPARE(user.alerts.at(0).buttons, QStringList{QStringLiteral("OK")});
        // A refused save leaves the other program's bytes alone and the tab modified, so neither
        // side's text is lost.
        QCOMPARE(DocumentTestFiles::read(path), theirs);
        QVERIFY(tab->isModified());
    }
}

void tst_DocumentManager::cleanTabSaveTakesDiskContent()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");
    manager.openFile(path);
    TabDocument *tab = manager.selectedDocument();
    // The disk changed two seconds after the open, but the tab holds no edits of its own.
    DocumentTestFiles::overwriteAt(path, "written elsewhere\n", tab->lastKnownModificationDate().addSecs(2));

    // Saving a clean tab succeeds without an alert and takes in the disk text rather than writing
    // "one\n" back over it.
    QVERIFY(manager.save(tab));
    QVERIFY(user.alerts.isEmpty());
    QCOMPARE(DocumentTestFiles::read(path), QByteArray("written elsewhere\n"));
    QCOMPARE(tab->text(), QStringLiteral("written elsewhere\n"));
}

void tst_DocumentManager::saveAs_data()
{
    // An empty target leaves saveAnswers empty, which the scripted user treats as a cancelled
    // panel.
    QTest::addColumn<QString>("target"); // "" for a cancelled panel
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QByteArray>("ownFileAfter");
    // Choosing the tab's own path in Save As still runs the changed-on-disk check, so the save is
    // refused and "theirs\n" survives.
    QTest::newRow("own file runs the check") << QStringLiteral("a.md") << false << QByteArray("theirs\n");
    // Saving to b.md writes the edit there and leaves a.md with the other program's bytes.
    QTest::newRow("other file") << QStringLiteral("b.md") << true << QByteArray("theirs\n");
    QTest::newRow("cancelled") << QString() << false << QByteArray("theirs\n");
}

void tst_DocumentManager::saveAs()
{
    QFETCH(QString, target);
    QFETCH(bool, saved);
    QFETCH(QByteArray, ownFileAfter);
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");
    manager.openFile(path);
    TabDocument *tab = manager.selectedDocument();
    tab->userEditedText(QStringLiteral("mine\n"));
    // Puts a.md two seconds past the tab's known date with new bytes, so any write to a.md would
    // meet the changed-on-disk check.
    DocumentTestFiles::overwriteAt(path, "theirs\n", tab->lastKnownModificationDate().addSecs(2));

    if (!target.isEmpty())
        user.saveAnswers = {m_files->path(target)};
    QCOMPARE(manager.saveAs(tab), saved);
    QCOMPARE(user.savePanels.size(), 1);
    QCOMPARE(user.savePanels.at(0).suggestedName, QStringLiteral("a.md"));
    // Save panels offer only the Markdown extensions. The open panel in
    // openPanelOpensEachChosenFile adds plain text.
    QCOMPARE(user.savePanels.at(0).nameFilters,
             QStringList{QStringLiteral("Markdown (*.md *.markdown *.mdown *.mkd *.mkdn *.mdx)")});
    QCOMPARE(DocumentTestFiles::read(path), ownFileAfter);
    QCOMPARE(manager.documents().size(), 1);
    if (saved) {
        QCOMPARE(DocumentTestFiles::read(m_files->path(target)), QByteArray("mine\n"));
        // After a save elsewhere, the tab follows the new file and that file becomes the newest
        // recent entry.
        QCOMPARE(tab->fileURL().toLocalFile(), canonical(m_files->path(target)));
        QCOMPARE(recentPaths(manager).value(0), canonical(m_files->path(target)));
        QVERIFY(!tab->isModified());
    } else {
        QCOMPARE(tab->fileURL().toLocalFile(), canonical(path));
        QVERIFY(tab->isModified());
        // An alert comes only when a target was chosen; a cancelled panel says nothing.
        QCOMPARE(user.alerts.size(), target.isEmpty() ? 0 : 1);
        if (!target.isEmpty())
            QCOMPARE(user.alerts.at(0).informativeText, changedOnDiskText);
    }
}

void tst_DocumentManager::saveOfDeletedFile_data()
{
    QTest::addColumn<QString>("happened"); // to the tab's file: "deleted", "folder" or "link"
    // When quitting is true, the save goes through prepareForTermination, whose Save-changes alert
    // comes first.
    QTest::addColumn<bool>("quitting");   // through the quit gate's Save rather than Save
    // 0 is "Save As…", 1 is OK, -1 means dismissed.
    QTest::addColumn<int>("answer");      // to the alert: "Save As…", "OK", or dismissed
    QTest::addColumn<QString>("target");  // the panel's answer; empty: cancelled
    QTest::addColumn<bool>("saved");
    const QString deleted = QStringLiteral("deleted");
    QTest::newRow("OK") << deleted << false << 1 << QString() << false;
    QTest::newRow("dismissed") << deleted << false << -1 << QString() << false;
    QTest::newRow("Save As, its own place") << deleted << false << 0 << QStringLiteral("a.md") << true;
    QTest::newRow("Save As, elsewhere") << deleted << false << 0 << QStringLiteral("b.md") << true;
    QTest::newRow("Save As, panel cancelled") << deleted << false << 0 << QString() << false;
    // While quitting, Save As may write the text back to the deleted file's own name, since
    // nothing holds it now.
    QTest::newRow("quitting, Save As") << deleted << true << 0 << QStringLiteral("a.md") << true;
    QTest::newRow("quitting, OK") << deleted << true << 1 << QString() << false;
    // A folder, or a link to another file, now has the file's name.
    QTest::newRow("folder, OK") << QStringLiteral("folder") << false << 1 << QString() << false;
    // Only saves elsewhere are scripted for the folder and link rows; their own name is taken by
    // the folder or the link.
    QTest::newRow("folder, Save As elsewhere") << QStringLiteral("folder") << false << 0 << QStringLiteral("b.md") << true;
    QTest::newRow("folder, quitting, Save As") << QStringLiteral("folder") << true << 0 << QStringLiteral("b.md") << true;
    QTest::newRow("link, OK") << QStringLiteral("link") << false << 1 << QString() << false;
    QTest::newRow("link, Save As elsewhere") << QStringLiteral("link") << false << 0 << QStringLiteral("b.md") << true;
}

// The file of a modified tab was deleted behind it, or something else took its name:
// saving says what happened and offers Save As, which may put the text back where it
// was. Nothing that now has the name is written.
void tst_DocumentManager::saveOfDeletedFile()
{
    QFETCH(QString, happened);
    QFETCH(bool, quitting);
    QFETCH(int, answer);
    QFETCH(QString, target);
    QFETCH(bool, saved);
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("a.md"), "one\n");
    const QString other = m_files->write(QStringLiteral("other.md"), "other\n");
    manager.openFile(path);
    TabDocument *tab = manager.selectedDocument();
    tab->userEditedText(QStringLiteral("mine\n"));
    // Taken before the file is removed. The Save As panel is expected to open in this folder even
    // though the file is gone.
    const QString folder = QFileInfo(tab->fileURL().toLocalFile()).absolutePath();
    QVERIFY(QFile::remove(path));
    if (happened == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    if (happened == QLatin1String("link"))
        QVERIFY(QFile::link(other, path));
    const QString said =
        happened == QLatin1String("folder")
            ? QStringLiteral("sorv.ane could not save \"a.md\": a folder has taken its place. Use Save As to save the "
                             "text.")
        : happened == QLatin1String("link")
            ? QStringLiteral("sorv.ane did not save \"a.md\": it is now a symbolic link to another file, and a save "
                             "never writes through a link. Use Save As to save the text.")
            : QStringLiteral("sorv.ane could not save \"a.md\": the file no longer exists. It may have been moved or "
                             "deleted. Use Save As to save the text again.");

    // The quit gate's own alert takes the first answer (0, Save); the scripted answer then goes to
    // the could-not-save alert. That is why two alerts are expected when quitting.
    if (quitting)
        user.alertAnswers = {0}; // Save
    user.alertAnswers.append(answer);
    if (!target.isEmpty())
        user.saveAnswers = {m_files->path(target)};
    // Either path must return true exactly when the text reached a file.
    QCOMPARE(quitting ? manager.prepareForTermination() : manager.save(tab), saved);

    QCOMPARE(user.alerts.size(), quitting ? 2 : 1);
    const AlertRequest alert = user.alerts.constLast();
    QCOMPARE(alert.messageText, QStringLiteral("Could not save file"));
    QCOMPARE(alert.informativeText, said);
    QCOMPARE(alert.style, AlertRequest::Style::Critical);
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Save As\u2026"), QStringLiteral("OK")}));
    // A panel appears only after "Save As…", with the old file name and the folder the file was
    // in.
    QCOMPARE(user.savePanels.size(), answer == 0 ? 1 : 0);
    if (answer == 0) {
        QCOMPARE(user.savePanels.at(0).suggestedName, QStringLiteral("a.md"));
        QCOMPARE(user.savePanels.at(0).directory, folder);
    }
    QCOMPARE(tab->isModified(), !saved);
    QCOMPARE(tab->text(), QStringLiteral("mine\n"));
    if (saved) {
        QCOMPARE(DocumentTestFiles::read(m_files->path(target)), QByteArray("mine\n"));
        QCOMPARE(tab->fileURL().toLocalFile(), canonical(m_files->path(target)));
    } else {
        // Unsaved rows keep the name that now holds a folder or a link, or nothing when the file
        // was deleted; the tab still points at a.md.
        QCOMPARE(QFileInfo::exists(path), happened != QLatin1String("deleted"));
        QCOMPARE(QFileInfo(tab->fileURL().toLocalFile()).fileName(), QStringLiteral("a.md"));
    }
    QCOMPARE(DocumentTestFiles::read(other), QByteArray("other\n"));
    // Nothing removes the folder that took the file's place, and no other row leaves a folder
    // there.
    QCOMPARE(QFileInfo(path).isDir(), happened == QLatin1String("folder"));
}

void tst_DocumentManager::saveAsPanelFolderAndName_data()
{
    // Paths are relative to the test folder. The folder "~" at 800 means the home folder.
    QTest::addColumn<QString>("tabFile");     // "" for an untitled tab
    QTest::addColumn<QString>("openedBefore"); // chosen in an earlier open panel; "" for none
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("panelFolder"); // "~" for home
    QTest::addColumn<QString>("saved");
    // A file tab opens the panel in its own folder, not the folder last used in the open panel.
    // "docs/notes" typed without an extension is saved as notes.md.
    QTest::newRow("file tab: its folder, not the last used")
        << QStringLiteral("docs/a.md") << QStringLiteral("other/b.md") << QStringLiteral("docs/notes")
        << QStringLiteral("docs") << QStringLiteral("docs/notes.md");
    // An untitled tab starts in the folder of the last open panel.
    QTest::newRow("untitled tab: the last folder used")
        << QString() << QStringLiteral("other/b.md") << QStringLiteral("other/notes") << QStringLiteral("other")
        << QStringLiteral("other/notes.md");
    // No tab file and no earlier panel: the panel starts at home.
    QTest::newRow("untitled tab, no panel yet: home")
        << QString() << QString() << QStringLiteral("notes.md") << QStringLiteral("~") << QStringLiteral("notes.md");
    // An extension the user typed is kept instead of being replaced with .md.
    QTest::newRow("the user's own extension kept")
        << QStringLiteral("docs/a.md") << QString() << QStringLiteral("docs/notes.txt") << QStringLiteral("docs")
        << QStringLiteral("docs/notes.txt");
}

void tst_DocumentManager::saveAsPanelFolderAndName()
{
    QFETCH(QString, tabFile);
    QFETCH(QString, openedBefore);
    QFETCH(QString, typed);
    QFETCH(QString, panelFolder);
    QFETCH(QString, saved);
    QVERIFY(QDir().mkpath(m_files->path(QStringLiteral("docs"))));
    QVERIFY(QDir().mkpath(m_files->path(QStringLiteral("other"))));
    ScriptedAlertPresenter user;
    DocumentManager manager;
    if (!openedBefore.isEmpty()) {
        // This open panel also opens b.md as a tab. The tab made next is selected and is the one
        // given to saveAs.
        user.openAnswers = {QStringList{m_files->write(openedBefore, "earlier\n")}};
        manager.openFilePicker();
    }
    if (tabFile.isEmpty())
        manager.newDocument(QStringLiteral("draft\n"));
    else
        manager.openFile(m_files->write(tabFile, "one\n"));
    user.saveAnswers = {m_files->path(typed)};

    QVERIFY(manager.saveAs(manager.selectedDocument()));

    QCOMPARE(user.savePanels.size(), 1);
    // Both sides are made canonical, since home or the test folder may be reached through a
    // symbolic link.
    const QString expectedFolder = panelFolder == QStringLiteral("~") ? QDir::homePath() : m_files->path(panelFolder);
    QCOMPARE(canonical(user.savePanels.at(0).directory), canonical(expectedFolder));
    // canonical() is non-empty only for an existing file, so this also shows the file was written
    // under the expected name.
    QCOMPARE(manager.selectedDocument()->fileURL().toLocalFile(), canonical(m_files->path(saved)));
}

void tst_DocumentManager::openRefusesNonUtf8()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString path = m_files->write(QStringLiteral("latin.md"), "caf\xE9\n");
    manager.openFile(path);
    // A refused file neither gets a tab nor enters the recent list.
    QVERIFY(manager.documents().isEmpty());
    QVERIFY(manager.recentDocuments().isEmpty());
    QCOMPARE(user.alerts.size(), 1);
    QCOMPARE(user.alerts.at(0).messageText, QStringLiteral("Could not open file"));
    QCOMPARE(user.alerts.at(0).informativeText,
             QStringLiteral("sorv.ane could not open \"latin.md\": it is not UTF-8 text."));
    // The accessory text carries the full canonical path, while the informative text gives only
    // the file name.
    QCOMPARE(user.alerts.at(0).accessoryText, canonical(path));
    QCOMPARE(user.alerts.at(0).style, AlertRequest::Style::Critical);
    QCOMPARE(user.alerts.at(0).buttons, QStringList{QStringLiteral("OK")});
}

void tst_DocumentManager::readFailureSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("it is a folder");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("it is not a regular file");
    QTest::newRow("link to a device") << QStringLiteral("link to a device") << QStringLiteral("it is not a regular file");
    QTest::newRow("not UTF-8") << QStringLiteral("not UTF-8") << QStringLiteral("it is not UTF-8 text");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("there is no such file");
}

// The alert says why the file did not open and names it as it was given: a link by
// its own name and path, not by the device it leads to.
void tst_DocumentManager::readFailureSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    ScriptedAlertPresenter user;
    DocumentManager manager;
    // Each kind builds its own unopenable file; an empty path means the file could not be made
    // here, and the test fails at once.
    const QString path = unopenable(*m_files, kind);
    QVERIFY(!path.isEmpty());

    manager.openFile(path);

    QVERIFY(manager.documents().isEmpty());
    QCOMPARE(user.alerts.size(), 1);
    // The name is the last part of the path as given, so the device link is named zero.md, not
    // zero.
    QCOMPARE(user.alerts.at(0).informativeText,
             QStringLiteral("sorv.ane could not open \"%1\": %2.").arg(QFileInfo(path).fileName(), reason));
    // The full path in the accessory text is also the one given, not the resolved one.
    QCOMPARE(user.alerts.at(0).accessoryText, path);
}

// Many files at once: one alert, each file on a line of its own with why it did not
// open, named as given.
void tst_DocumentManager::oneAlertSaysEachFileAndWhy()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QList<std::pair<QString, QString>> kinds{
        {QStringLiteral("folder"), QStringLiteral("it is a folder")},
        {QStringLiteral("fifo"), QStringLiteral("it is not a regular file")},
        {QStringLiteral("too large"),
         QStringLiteral("the file is larger than 64 MB, more than the editor can work with")},
        {QStringLiteral("not UTF-8"), QStringLiteral("it is not UTF-8 text")},
        {QStringLiteral("link to a device"), QStringLiteral("it is not a regular file")},
    };
    const QString good = m_files->write(QStringLiteral("good.md"), "# good\n");
    QStringList lines;
    {
        const DocumentManager::OpeningBatch batch(manager);
        for (const auto &[kind, reason] : kinds) {
            const QString path = unopenable(*m_files, kind);
            QVERIFY2(!path.isEmpty(), qPrintable(kind));
            manager.openFile(path);
            // Each line is the path as given, then ": ", then the reason, in the order the files
            // were opened.
            lines << path + QStringLiteral(": ") + reason;
        }
        // A good file opened inside the batch still opens and is selected, despite the failures
        // before it.
        manager.openFile(good);
        QVERIFY(user.alerts.isEmpty());
    }

    QCOMPARE(manager.documents().size(), 1);
    QCOMPARE(manager.selectedDocument()->fileURL().toLocalFile(), canonical(good));
    QCOMPARE(user.alerts.size(), 1);
    QCOMPARE(user.alerts.at(0).messageText, QStringLiteral("Could not open file"));
    // The count in the header matches the five kinds above.
    QCOMPARE(user.alerts.at(0).informativeText,
             QStringLiteral("sorv.ane could not open 5 files.\n\n") + lines.join(QLatin1Char('\n')));
}

void tst_DocumentManager::symbolicLinkOpensOnce()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString real = m_files->write(QStringLiteral("real.md"), "one\n");
    const QString link = m_files->path(QStringLiteral("link.md"));
    QVERIFY(QFile::link(real, link));

    // The first open goes through the link; later opens by the real path and by a "./" path must
    // find that same tab.
    manager.openFile(link);
    const QUuid first = manager.selectedId();
    manager.newDocument();
    manager.openFile(real);
    manager.openFile(m_files->path(QStringLiteral("./real.md")));
    QCOMPARE(manager.documents().size(), 2);
    QCOMPARE(manager.selectedId(), first);
    // The recent list holds one entry, the resolved real path, however the file was reached.
    QCOMPARE(recentPaths(manager), QStringList{canonical(real)});
}

void tst_DocumentManager::newDocument_data()
{
    QTest::addColumn<QString>("text");
    // markedSaved records the text as last saved, so the tab starts unmodified. An empty text with
    // markedSaved false is not modified either, since it matches the empty last-saved text.
    QTest::addColumn<bool>("markedSaved");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("lastSaved");
    QTest::addColumn<bool>("select");
    QTest::newRow("empty") << QString() << false << false << QString() << true;
    QTest::newRow("text") << QStringLiteral("abc") << false << true << QString() << true;
    QTest::newRow("text marked saved") << QStringLiteral("abc") << true << false << QStringLiteral("abc") << true;
    QTest::newRow("not selected") << QStringLiteral("abc") << true << false << QStringLiteral("abc") << false;
}

void tst_DocumentManager::newDocument()
{
    QFETCH(QString, text);
    QFETCH(bool, markedSaved);
    QFETCH(bool, modified);
    QFETCH(QString, lastSaved);
    QFETCH(bool, select);
    DocumentManager manager;
    // A tab before the new one, so with select false the selection has a non-null id to stay on.
    manager.newDocument(QStringLiteral("open already"), false);
    const QUuid before = manager.selectedId();
    manager.newDocument(text, markedSaved, select);
    QCOMPARE(manager.documents().size(), 2);
    TabDocument *tab = manager.documents().last();
    QCOMPARE(manager.selectedId(), select ? tab->id() : before);
    QCOMPARE(tab->text(), text);
    QCOMPARE(tab->isModified(), modified);
    QCOMPARE(tab->lastSavedText(), lastSaved);
    QCOMPARE(tab->title(), QStringLiteral("Untitled"));
    QVERIFY(tab->fileURL().isEmpty());
    // An untitled tab has no file and so no known modification date.
    QVERIFY(!tab->lastKnownModificationDate().isValid());
}

void tst_DocumentManager::tabCycling()
{
    DocumentManager manager;
    manager.newDocument();
    const QUuid only = manager.selectedId();
    // With one tab, next and previous both stay on it.
    manager.selectNextTab();
    manager.selectPreviousTab();
    QCOMPARE(manager.selectedId(), only);

    manager.newDocument();
    manager.newDocument();
    const auto ids = [&] {
        QList<QUuid> list;
        for (TabDocument *tab : manager.documents())
            list.append(tab->id());
        return list;
    }();
    // The newest tab is selected. Next wraps from the last to the first, and previous wraps from
    // the first back to the last.
    QCOMPARE(manager.selectedId(), ids.at(2));
    manager.selectNextTab();
    QCOMPARE(manager.selectedId(), ids.at(0));
    manager.selectPreviousTab();
    QCOMPARE(manager.selectedId(), ids.at(2));
    manager.selectPreviousTab();
    QCOMPARE(manager.selectedId(), ids.at(1));

    // With no selection, next selects nothing rather than picking a tab.
    manager.setSelectedId(QUuid());
    manager.selectNextTab();
    QVERIFY(manager.selectedId().isNull());
}

void tst_DocumentManager::closingSelectsLastTab()
{
    DocumentManager manager;
    manager.newDocument();
    manager.newDocument();
    manager.newDocument();
    const QList<TabDocument *> tabs = manager.documents();
    manager.setSelectedId(tabs.at(1)->id());
    // Closing the selected middle tab leaves [0, 2] and is expected to select tabs[2].
    manager.closeDocument(tabs.at(1)->id());
    QCOMPARE(manager.documents(), (QList<TabDocument *>{tabs.at(0), tabs.at(2)}));
    QCOMPARE(manager.selectedId(), tabs.at(2)->id());

    // Closing an unselected tab keeps the selection.
    manager.closeDocument(tabs.at(0)->id());
    QCOMPARE(manager.selectedId(), tabs.at(2)->id());
    // An unknown id changes neither the tabs nor the selection.
    manager.closeDocument(QUuid::createUuid()); // unknown: nothing
    manager.closeDocument(tabs.at(2)->id());
    QVERIFY(manager.documents().isEmpty());
    QVERIFY(manager.selectedId().isNull());
    QVERIFY(!manager.selectedDocument());
}

void tst_DocumentManager::recentDocuments()
{
    ScriptedAlertPresenter user;
    QStringList opened;
    {
        DocumentManager manager;
        // Twelve files opened in turn. prepend puts the newest first, so opened[0] is f11 and
        // opened[1] is f10.
        for (int i = 0; i < 12; ++i) {
            opened.prepend(canonical(m_files->write(QStringLiteral("f%1.md").arg(i), "x\n")));
            manager.openFile(opened.constFirst());
        }
        // The list keeps only the ten newest, newest first.
        QCOMPARE(recentPaths(manager), opened.mid(0, 10));
        // Reopening an open file does not move it.
        manager.openFile(opened.at(5));
        QCOMPARE(recentPaths(manager), opened.mid(0, 10));
    }
    // The manager went out of scope with the block. f10 is deleted before a new manager reads the
    // stored list, which is expected to leave it out: nine entries.
    QFile::remove(opened.at(1));
    DocumentManager later;
    QStringList expected = opened.mid(0, 10);
    expected.removeAt(1);
    QCOMPARE(recentPaths(later), expected);

    // Clearing sends recentDocumentsChanged once and is stored, since a brand-new manager then
    // reads an empty list.
    QSignalSpy changed(&later, &DocumentManager::recentDocumentsChanged);
    later.clearRecentDocuments();
    QVERIFY(later.recentDocuments().isEmpty());
    QCOMPARE(changed.count(), 1);
    QVERIFY(DocumentManager().recentDocuments().isEmpty());
}

void tst_DocumentManager::readErrorWithoutDescription()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    // An empty description gives the generic text. The accessory text carries the URL's local
    // path, or nothing at all when no URL is given.
    manager.showReadError(QString(), QUrl::fromLocalFile(QStringLiteral("/x/y.md")));
    manager.showReadError(QString());
    QCOMPARE(user.alerts.size(), 2);
    for (const AlertRequest &alert : std::as_const(user.alerts)) {
        QCOMPARE(alert.messageText, QStringLiteral("Could not open file"));
        QCOMPARE(alert.style, AlertRequest::Style::Critical);
    }
    QCOMPARE(user.alerts.at(0).informativeText, QStringLiteral("sorv.ane could not open this file."));
    QCOMPARE(user.alerts.at(0).accessoryText, QStringLiteral("/x/y.md"));
    QVERIFY(user.alerts.at(1).accessoryText.isEmpty());
}

void tst_DocumentManager::formattingRequest()
{
    DocumentManager manager;
    auto &hub = EditorRequestHub::shared();
    // EditorRequestHub is shared across the process, so the spies watch the same hub the manager
    // posts to.
    QSignalSpy posted(&hub, &EditorRequestHub::formattingRequested);
    QSignalSpy others[] = {QSignalSpy(&hub, &EditorRequestHub::findRequested),
                           QSignalSpy(&hub, &EditorRequestHub::replaceRequested),
                           QSignalSpy(&hub, &EditorRequestHub::scrollToRangeRequested)};
    // With no tab selected, a formatting request posts nothing.
    manager.requestFormatting(MarkdownFormatAction::bold);
    QCOMPARE(posted.count(), 0);

    manager.newDocument();
    manager.requestFormatting(MarkdownFormatAction::numberedList);
    QCOMPARE(posted.count(), 1);
    // The request carries the selected tab's id and the action, and sets off none of the hub's
    // other requests.
    QCOMPARE(posted.at(0).at(0).value<QUuid>(), manager.selectedId());
    QCOMPARE(posted.at(0).at(1).value<MarkdownFormatAction>(), MarkdownFormatAction::numberedList);
    for (const QSignalSpy &other : others)
        QCOMPARE(other.count(), 0);
}

void tst_DocumentManager::findAndReplaceRequests()
{
    DocumentManager manager;
    // Before any request, both tokens already exist and differ from each other.
    const QUuid findToken = manager.findRequestToken();
    QVERIFY(!findToken.isNull());
    QVERIFY(findToken != manager.replaceRequestToken());
    // Without a tab, requestFind leaves the token as it was and records no state.
    manager.requestFind();
    QCOMPARE(manager.findRequestToken(), findToken);
    QVERIFY(!manager.findRequestState());

    manager.newDocument();
    QSignalSpy findSpy(&manager, &DocumentManager::findRequestTokenChanged);
    manager.requestFind();
    manager.requestFind();
    // Each request sets a new token and signals it, even repeated for the same tab, so an editor
    // sees every request.
    QCOMPARE(findSpy.count(), 2); // repeated requests for one tab each count
    QCOMPARE(manager.findRequestState()->documentID, manager.selectedId());
    QCOMPARE(manager.findRequestState()->token, manager.findRequestToken());
    QVERIFY(manager.findRequestToken() != findToken);

    manager.requestReplace();
    QCOMPARE(manager.replaceRequestState()->documentID, manager.selectedId());
    QCOMPARE(manager.replaceRequestState()->token, manager.replaceRequestToken());
}

void tst_DocumentManager::openPanelOpensEachChosenFile()
{
    ScriptedAlertPresenter user;
    DocumentManager manager;
    const QString a = m_files->write(QStringLiteral("a.md"), "a\n");
    const QString b = m_files->write(QStringLiteral("b.txt"), "b\n");
    // Files are opened in the order chosen: b becomes the first tab and a, opened last, is
    // selected.
    user.openAnswers = {{b, a}};
    manager.openFilePicker();
    QCOMPARE(user.openPanels.size(), 1);
    QVERIFY(user.openPanels.at(0).multipleSelection);
    QCOMPARE(user.openPanels.at(0).nameFilters,
             (QStringList{QStringLiteral("Markdown (*.md *.markdown *.mdown *.mkd *.mkdn *.mdx)"),
                          QStringLiteral("Plain Text (*.txt)")}));
    QCOMPARE(manager.documents().size(), 2);
    QCOMPARE(manager.documents().at(0)->title(), QStringLiteral("b.txt"));
    QCOMPARE(manager.selectedDocument()->title(), QStringLiteral("a.md"));

    // openAnswers is used up, so this panel counts as cancelled and opens nothing.
    manager.openFilePicker(); // cancelled
    QCOMPARE(manager.documents().size(), 2);

    // Files gone by the time they are opened are said together, once.
    const QString c = m_files->write(QStringLiteral("c.md"), "c\n");
    const QString gone = m_files->path(QStringLiteral("gone.md"));
    const QString alsoGone = m_files->path(QStringLiteral("also-gone.md"));
    // Two missing files surround one good one.
    user.openAnswers = {{gone, c, alsoGone}};
    QSignalSpy selections(&manager, &DocumentManager::selectedIdChanged);
    manager.openFilePicker();
    QCOMPARE(manager.documents().size(), 3);
    QCOMPARE(manager.selectedDocument()->title(), QStringLiteral("c.md"));
    // The whole panel's opens move the selection once, to c.md.
    QCOMPARE(selections.size(), 1);
    QCOMPARE(user.alerts.size(), 1);
    QCOMPARE(user.alerts.at(0).messageText, QStringLiteral("Could not open file"));
    const QString missing = QStringLiteral(": there is no such file");
    // Both missing files are listed in one alert, in the order chosen, at the end of its text.
    QVERIFY2(user.alerts.at(0).informativeText.endsWith(gone + missing + QLatin1Char('\n') + alsoGone + missing),
             qPrintable(user.alerts.at(0).informativeText));
}

void tst_DocumentManager::fontSize_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<double>("expected");
    // Absent, a string, zero, ±1e300, NaN and infinity all fall back to 15. A finite number such
    // as 18.5 is used as stored, not rounded.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 15.0;
    QTest::newRow("number") << QJsonValue(18.5) << 18.5;
    QTest::newRow("text") << QJsonValue(QStringLiteral("18")) << 15.0;
    // Sizes no font can have; the toolbar and the pages would round them to integers.
    QTest::newRow("1e300") << QJsonValue(1e300) << 15.0;
    QTest::newRow("-1e300") << QJsonValue(-1e300) << 15.0;
    QTest::newRow("zero") << QJsonValue(0) << 15.0;
    QTest::newRow("NaN") << QJsonValue(qQNaN()) << 15.0;
    QTest::newRow("infinity") << QJsonValue(qInf()) << 15.0;
}

void tst_DocumentManager::fontSize()
{
    QFETCH(QJsonValue, stored);
    QFETCH(double, expected);
    // Undefined means the setting is left absent; init() has already removed it.
    if (!stored.isUndefined())
        Settings::shared().setValue(QStringLiteral("fontSize"), stored);
    // A fresh manager for each row reads the stored value.
    QCOMPARE(DocumentManager().currentFontSize(), expected);
}

void tst_DocumentManager::closeWithoutTabClosesActiveWindow()
{
    DocumentManager manager;
    QWidget window;
    window.show();
    window.activateWindow();
    // Fails unless the window really becomes active; the manager has no tab here, so the close
    // must act on that window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    manager.closeCurrentDocumentOrWindow();
    QVERIFY(!window.isVisible());
}

SORVANE_TEST_MAIN(tst_DocumentManager)
#include "tst_DocumentManager.moc"
