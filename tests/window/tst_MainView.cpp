/*
 * Exercises the main window against a live document manager: each test builds a WindowFixture,
 * drives its manager directly or through simulated clicks, keys, drops and settings changes, then
 * checks the tab strip, document pane, empty state, storage notice strip, window title, focus and
 * colour scheme. Three helpers in the anonymous namespace snapshot document order, deliver a file
 * drop and show a view at a size. State is shared across tests through Settings::shared() and the
 * AppPaths folders. Tests that block the support, runtime or config folder with a plain file
 * remove that file again at the end, so later tests find the folder usable.
 */
#include "TestEnvironment.h"
#include "WebEngineTest.h"
#include "WindowTestSupport.h"
#include "TestFiles.h"
#include "documents/DocumentSessionKeeper.h"
#include "documents/TabDocument.h"
#include "editor/snippets/SnippetService.h"
#include "platform/AppPaths.h"
#include "preview/ThemeService.h"
#include "editor/EditorView.h"
#include "editor/SorvaneTextView.h"
#include "window/DocumentContentView.h"
#include "window/DocumentToolbar.h"
#include "window/EmptyStateView.h"
#include "window/GlyphButton.h"
#include "window/MainView.h"
#include "window/StorageNoticeBar.h"
#include "window/TabBar.h"
#include "window/TabItemView.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <utility>

namespace {

// Snapshots the manager's document IDs in its own order, so tests can compare tab order and
// closures against an earlier list with one QCOMPARE.
QList<QUuid> ids(const DocumentManager &manager)
{
    QList<QUuid> result;
    for (const TabDocument *document : manager.documents())
        result.append(document->id());
    return result;
}

// Delivers a file drop the way the window system does: enter, then drop.
bool dropUrls(QWidget *target, const QList<QUrl> &urls)
{
    // The mime data lives on this stack frame and outlives both events, because sendEvent delivers
    // each one synchronously before returning.
    QMimeData data;
    data.setUrls(urls);
    // The centre of the target's own rect, in its local coordinates, so the drop lands inside
    // whatever size the target has.
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first so the target can react as it would to a real drag, for instance
    // by marking itself as targeted, which emptyStateTakesDrops later expects the drop to clear.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Reports whether the target's drop handler accepted the event; an empty URL list in
    // emptyStateTakesDrops expects false here.
    return drop.isAccepted();
}

// The view at `size`, shown and exposed.
bool shownAt(QWidget &view, const QSize &size)
{
    // Resizing before showing gives the first exposed frame the requested size, which tests that
    // measure tab visibility rely on.
    view.resize(size);
    view.show();
    // Returns false if the window is not exposed within QTest's default wait; callers wrap the
    // call in QVERIFY so the test stops there.
    return QTest::qWaitForWindowExposed(&view);
}

} // namespace

// QTest runs each private slot as a test function, and each slot ending in _data supplies the rows
// for the slot of the same name without the suffix.
class tst_MainView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Clicking a tab selects it; its close button closes it, a middle click does
    // nothing; the New Tab button appends an untitled tab; the last close brings the empty state.
    void tabsSelectAndClose()
    {
        // The fixture supplies the manager, a folder that writeFile fills, and scripted answers
        // for alerts and file panels.
        WindowFixture f;
        MainView view(f.manager);
        QVERIFY(shownAt(view, {900, 600}));
        // With no documents open the tab strip stays hidden.
        QVERIFY(!view.tabBar()->isVisible());

        // Each opened file becomes the selected one, so after a.md, b.md and c.md the third ID,
        // c.md, is selected.
        for (const char *name : {"a.md", "b.md", "c.md"})
            f.manager.openFile(f.writeFile(QString::fromLatin1(name), "text\n"));
        const QList<QUuid> opened = ids(f.manager);
        QVERIFY(view.tabBar()->isVisible());
        QCOMPARE(view.tabBar()->tabs().size(), 3);
        QCOMPARE(f.manager.selectedId(), opened.at(2));

        QTest::mouseClick(view.tabBar()->tabs().at(0), Qt::LeftButton);
        QCOMPARE(f.manager.selectedId(), opened.at(0));
        QVERIFY(view.documentPane());
        QCOMPARE(view.documentPane()->document()->id(), opened.at(0));
        // Without hover, only the selected tab shows its close button.
        QVERIFY(view.tabBar()->tabs().at(0)->closeButton()->isVisibleTo(view.tabBar()->tabs().at(0)));
        QVERIFY(!view.tabBar()->tabs().at(1)->closeButton()->isVisibleTo(view.tabBar()->tabs().at(1)));

        // Hovering an unselected tab shows its close button; clicking it closes that
        // tab without selecting it.
        TabItemView *second = view.tabBar()->tabs().at(1);
        // An enter event sent straight to the tab stands in for the pointer arriving at local (5,
        // 5); the global position is mapped from the same point so both agree.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), second->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(second, &enter);
        QVERIFY(second->closeButton()->isVisibleTo(second));
        // Closing b.md this way leaves a.md selected, since the click went to the button rather
        // than the tab.
        QTest::mouseClick(second->closeButton(), Qt::LeftButton);
        QCOMPARE(ids(f.manager), (QList<QUuid>{opened.at(0), opened.at(2)}));
        QCOMPARE(f.manager.selectedId(), opened.at(0));
        // The closed tab's widget is only counted out after pending deferred deletions run, so
        // they are flushed before the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(view.tabBar()->tabs().size(), 2);

        // A middle click on c.md's tab must neither close nor select it.
        QTest::mouseClick(view.tabBar()->tabs().at(1), Qt::MiddleButton);
        QCOMPARE(ids(f.manager), (QList<QUuid>{opened.at(0), opened.at(2)}));
        QCOMPARE(f.manager.selectedId(), opened.at(0));
        f.manager.closeDocument(opened.at(2));
        QCOMPARE(ids(f.manager), QList<QUuid>{opened.at(0)});

        // The New Tab button appends a second, unmodified document titled Untitled and selects it.
        QTest::mouseClick(view.tabBar()->newTabButton(), Qt::LeftButton);
        QCOMPARE(f.manager.documents().size(), 2);
        QCOMPARE(f.manager.selectedDocument()->title(), QStringLiteral("Untitled"));
        QVERIFY(!f.manager.selectedDocument()->isModified());

        // Each click must close one tab, as the loop has no other exit; every remaining document
        // is unmodified, so no prompt holds a close back.
        while (!f.manager.documents().isEmpty())
            QTest::mouseClick(view.tabBar()->tabs().at(0)->closeButton(), Qt::LeftButton);
        QVERIFY(!view.tabBar()->isVisible());
        // With nothing selected there is no document pane, and the empty state shows instead.
        QVERIFY(!view.documentPane());
        QVERIFY(view.emptyState()->isVisible());
    }

    // Closing a modified tab asks first; Cancel keeps it and its pane.
    // More tabs than the strip shows: however a tab comes to be selected, and when the
    // window narrows, the strip scrolls so it shows whole.
    void selectedTabStaysInView()
    {
        WindowFixture f;
        MainView view(f.manager);
        // At 700 pixels wide, ten tabs are more than the strip can show, so selecting one may
        // require scrolling.
        QVERIFY(shownAt(view, {700, 500}));
        // The zero-padded argument yields names chapter-01.md through chapter-10.md.
        for (int i = 1; i <= 10; ++i)
            f.manager.openFile(f.writeFile(QStringLiteral("chapter-%1.md").arg(i, 2, 10, QLatin1Char('0')), "# A\n"));
        // The selected tab once the layout has put it after the tabs before it, and how
        // much of it shows then; -1 before.
        const auto shown = [&] {
            int x = 0;
            for (TabItemView *tab : view.tabBar()->tabs()) {
                if (tab->document() && tab->document()->id() == f.manager.selectedId()) {
                    // A tab not yet at its expected x and width means layout has not settled, so
                    // visibility is not measured yet.
                    const bool placed = tab->x() == x && tab->width() == tab->sizeHint().width();
                    return placed ? tab->visibleRegion().boundingRect().width() * 1000 / tab->width() : -1;
                }
                x += tab->sizeHint().width();
            }
            return -1;
        };
        // Each step pairs a label for failure messages with an action that changes the selection
        // or the window width.
        const QList<std::pair<const char *, std::function<void()>>> steps{
            {"opened last", [] {}},
            {"new tab", [&] { f.manager.newDocument(); }},
            {"next, round to the first", [&] { f.manager.selectNextTab(); }},
            {"previous, round to the last", [&] { f.manager.selectPreviousTab(); }},
            {"the window narrower", [&] { view.resize(560, 500); }},
            {"one in the middle", [&] { f.manager.setSelectedId(f.manager.documents().at(5)->id()); }},
            {"opened again", [&] { f.manager.openFile(f.dir.filePath(QStringLiteral("chapter-10.md"))); }},
        };
        for (const auto &[step, select] : steps) {
            select();
            // Thousandths of the tab shown.
            QTRY_VERIFY2(shown() == 1000, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step)).arg(shown())));
        }
    }

    // Opening and closing tabs leaves the other tabs as they are: the same widgets, with
    // their hover and selection, in the documents' order.
    void tabsKeepTheirWidgets()
    {
        WindowFixture f;
        MainView view(f.manager);
        QVERIFY(shownAt(view, {900, 500}));
        for (const char *name : {"a.md", "b.md", "c.md"})
            f.manager.openFile(f.writeFile(QString::fromLatin1(name), "# A\n"));
        // Pointers to the three tab widgets before any change, compared by identity below.
        const QList<TabItemView *> before = view.tabBar()->tabs();
        // QPointer becomes null once its widget is destroyed, which lets the test see the closed
        // tab's widget go away.
        QList<QPointer<TabItemView>> watched(before.cbegin(), before.cend());

        f.manager.openFile(f.writeFile(QStringLiteral("d.md"), "# D\n"));
        f.manager.newDocument();
        // After adding d.md and an Untitled tab, the first three tabs must be the very same
        // widgets.
        QCOMPARE(view.tabBar()->tabs().mid(0, 3), before);
        // Closes b.md, the second document, leaving a.md, c.md, d.md and Untitled.
        f.manager.closeDocument(f.manager.documents().at(1)->id());
        QCOMPARE(view.tabBar()->tabs().size(), 4);
        QCOMPARE(view.tabBar()->tabs().at(0), before.at(0));
        QCOMPARE(view.tabBar()->tabs().at(1), before.at(2));
        // QTRY spins the event loop until the deferred deletion of b.md's tab widget has run.
        QTRY_VERIFY(!watched.at(1));
        QStringList titles;
        for (TabItemView *tab : view.tabBar()->tabs())
            titles << tab->document()->title();
        QCOMPARE(titles, (QStringList{"a.md", "c.md", "d.md", "Untitled"}));
        // Closing b.md leaves the selection on Untitled, the last tab, selected when it was
        // created.
        QVERIFY(view.tabBar()->tabs().last()->isSelected());
    }

    // Closing a modified untitled document goes through one alert; the scripted answer picks the
    // third button, so neither the document nor its pane goes away.
    void closingModifiedTabAsks()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.show();
        // The second argument false leaves the new document modified, as the next line checks.
        f.manager.newDocument(QStringLiteral("draft"), false);
        QVERIFY(f.manager.selectedDocument()->isModified());
        f.alerts.alertAnswers = {2}; // Save, Don't Save, Cancel
        QTest::mouseClick(view.tabBar()->tabs().at(0)->closeButton(), Qt::LeftButton);
        QCOMPARE(f.alerts.alerts.size(), 1);
        QCOMPARE(f.manager.documents().size(), 1);
        QVERIFY(view.documentPane());
    }

    // The session cannot be written: the window says once which file and why, Save As
    // still works, the strip stays closed once closed, and goes when writing works again.
    void storageNoticeShowsOnce()
    {
        WindowFixture f;
        // A 10 ms debounce makes the session write after newDocument happen well within QTRY's
        // wait.
        DocumentSessionKeeper::PersistenceIntervals quick;
        quick.sessionDebounceMs = 10;
        f.manager.sessionKeeper().setPersistenceIntervals(quick);
        MainView view(f.manager);
        view.show();
        StorageNoticeBar *notice = view.storageNotice();
        QVERIFY(!notice->isVisible());

        // A file where the data folder belongs: nothing under it can be written.
        const QString support = AppPaths::supportFolder();
        QDir(support).removeRecursively();
        // The QFile temporary closes at the end of the statement, leaving an empty file in place
        // of the folder.
        QVERIFY(QFile(support).open(QIODevice::WriteOnly));
        f.manager.newDocument(QStringLiteral("only in the editor"));
        // QTRY waits for the debounced session write to fail and raise the strip.
        QTRY_VERIFY(notice->isVisible());
        // The strip names the folder that could not be written.
        QVERIFY2(notice->text().contains(support), qPrintable(notice->text()));
        QVERIFY(notice->text().contains(QStringLiteral("exists only in this window")));

        const QString elsewhere = f.dir.filePath(QStringLiteral("kept.md"));
        // The scripted save panel answers with a path in the fixture folder, so Save As succeeds
        // while the support folder stays blocked.
        f.alerts.saveAnswers = {elsewhere};
        QTest::mouseClick(notice->saveAsButton(), Qt::LeftButton);
        QCOMPARE(readFile(elsewhere), QByteArray("only in the editor"));

        QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
        QVERIFY(!notice->isVisible());
        // After the strip is closed, a further edit and a direct, failing write must not show it
        // again.
        f.manager.selectedDocument()->userEditedText(QStringLiteral("more"));
        f.manager.sessionKeeper().persistSessionState();
        QVERIFY(!notice->isVisible());

        // Working again, then failing again: told again.
        QVERIFY(QFile::remove(support));
        f.manager.sessionKeeper().persistSessionState();
        QVERIFY(!f.manager.sessionKeeper().storageTrouble());
        // The successful write created the folder again, so it is removed and replaced by a file
        // once more to fail afresh.
        QVERIFY(QDir(support).removeRecursively());
        QVERIFY(QFile(support).open(QIODevice::WriteOnly));
        f.manager.sessionKeeper().persistSessionState();
        // No retry is needed: the direct write raises the strip before it returns.
        QVERIFY(notice->isVisible());
        // Removes the blocking file so later tests can use the support folder.
        QVERIFY(QFile::remove(support));
    }

    // The snapshots of the unsaved text find the runtime folder when the data folder
    // takes nothing: the strip says where the text is kept now, and for how long.
    void storageNoticeSaysWhereTextIsKept()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.show();
        StorageNoticeBar *notice = view.storageNotice();
        const QString support = AppPaths::supportFolder();
        // The runtime folder the keeper falls back to for recovery snapshots.
        const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
        QVERIFY(!runtime.isEmpty());
        QDir(support).removeRecursively();
        QVERIFY(QFile(support).open(QIODevice::WriteOnly));
        f.manager.newDocument(QStringLiteral("only in the editor"));

        // Writes the recovery snapshots directly instead of waiting for their interval.
        f.manager.sessionKeeper().saveRecoveryFiles();
        QVERIFY(notice->isVisible());
        QVERIFY2(notice->text().contains(QStringLiteral("unsaved text is copied every 30 seconds only to ") + runtime
                                         + QStringLiteral("/Recovery, which is emptied when you log out.")),
                 qPrintable(notice->text()));
        // While snapshots reach the runtime folder, the strip must not say the text exists only in
        // the window.
        QVERIFY(!notice->text().contains(QStringLiteral("only in this window")));

        // The runtime folder cannot take them either: the text is in the window alone.
        QDir(runtime).removeRecursively();
        QVERIFY(QFile(runtime).open(QIODevice::WriteOnly));
        f.manager.sessionKeeper().saveRecoveryFiles();
        QVERIFY2(notice->text().contains(QStringLiteral("Until that works again, unsaved text exists only in this window.")),
                 qPrintable(notice->text()));
        // Both blocking files are removed so later tests find the folders usable.
        QVERIFY(QFile::remove(runtime));
        QVERIFY(QFile::remove(support));
    }

    // Settings that cannot be written are said once too, and no longer once they can.
    void storageNoticeForSettings()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.show();
        StorageNoticeBar *notice = view.storageNotice();
        const QString config = AppPaths::configFolder();
        // The config folder is moved aside rather than deleted, so its contents can be put back
        // afterwards.
        const QString moved = config + QStringLiteral(".moved");
        QVERIFY(QDir().rename(config, moved));
        QVERIFY(QFile(config).open(QIODevice::WriteOnly));
        // Any settings write now fails and should raise the strip.
        Settings::shared().setValue(QStringLiteral("fontSize"), 17);
        QTRY_VERIFY(notice->isVisible());
        QVERIFY2(notice->text().contains(QStringLiteral("Changed settings apply to this run only")),
                 qPrintable(notice->text()));
        // Settings have no document to save, so the strip offers no Save As.
        QVERIFY(!notice->saveAsButton()->isVisible());

        QVERIFY(QFile::remove(config));
        // The config folder is back in place before the next write.
        QVERIFY(QDir().rename(moved, config));
        // Removing the key writes the settings again, now successfully, which should hide the
        // strip.
        Settings::shared().remove(QStringLiteral("fontSize"));
        QTRY_VERIFY(!notice->isVisible());
        QVERIFY(Settings::shared().writeProblem().isEmpty());
    }

    void damagedFilesAreSaidOnce_data()
    {
        QTest::addColumn<QString>("damaged");    // which file, or nothing
        QTest::addColumn<QString>("copyName");   // what the name of the copy holds
        QTest::addColumn<QString>("told");       // a piece of the sentence
        // The session and settings rows check a sentence from the middle of the notice; the
        // snippets and custom.css rows end with a newline, after which the kept copy's path must
        // follow directly.
        QTest::newRow("session file") << QStringLiteral("session") << QStringLiteral("SessionState.json.corrupt-")
                                      << QStringLiteral("so they and their unsaved text did not come back");
        QTest::newRow("settings file") << QStringLiteral("settings") << QStringLiteral("settings.json.corrupt-")
                                       << QStringLiteral("so every setting is back to its default");
        QTest::newRow("snippets file") << QStringLiteral("snippets") << QStringLiteral("snippets.json.invalid-")
                                       << QStringLiteral("The snippets file could not be read, so the starter "
                                                         "snippets took its place. The file was kept as:\n");
        QTest::newRow("custom.css not UTF-8") << QStringLiteral("custom.css") << QStringLiteral("custom.css.unreadable-")
                                              << QStringLiteral("custom.css could not be read as text, so the "
                                                                "starting template took its place. The file was kept "
                                                                "as:\n");
        // The clean start row leaves every column empty.
        QTest::newRow("clean start") << QString() << QString() << QString();
    }

    // A damaged session, settings or snippets file, or a custom.css that is not UTF-8,
    // moved aside at start is said once, with the whole path of the copy, which holds
    // the bytes as found; later writes do not say it again, closing ends it, and a
    // clean start says nothing.
    void damagedFilesAreSaidOnce()
    {
        QFETCH(QString, damaged);
        QFETCH(QString, copyName);
        QFETCH(QString, told);
        WindowFixture f;
        const QString support = AppPaths::supportFolder();
        QDir(support).removeRecursively();
        // The support folder starts empty and present, so only the files written below exist in
        // it.
        QVERIFY(AppPaths::ensureFolder(support));
        // Each damaged content is cut off partway through its JSON, except the custom.css entry,
        // which the row names as not UTF-8.
        const QMap<QString, QByteArray> broken{{QStringLiteral("session"), "{\"documents\":[{\"id\":"},
                                               {QStringLiteral("settings"), "{\"fontSize\": 2"},
                                               {QStringLiteral("snippets"), "[{\"name\": \"mine\", \"trig"},
                                               {QStringLiteral("custom.css"), "h1::after { content: \"caf\xe9\"; }"}};
        // For the clean start row the empty key is not in the map, so value gives an empty byte
        // array that no file uses.
        const QByteArray bytes = broken.value(damaged);
        // The settings file lives in the fixture folder, unlike the other three files, which go in
        // the support folder.
        f.writeFile(QStringLiteral("settings.json"), damaged == QLatin1String("settings") ? bytes : "{}");
        const auto write = [&](const QString &name, const QByteArray &content) {
            QFile file(support + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write(QStringLiteral("SessionState.json"),
              damaged == QLatin1String("session") ? bytes : QByteArray("{\"documents\":[]}"));
        write(QStringLiteral("snippets.json"), damaged == QLatin1String("snippets") ? bytes : QByteArray("[]"));
        write(QStringLiteral("custom.css"), damaged == QLatin1String("custom.css") ? bytes : QByteArray("h1 {}"));
        // Declares the critical message that loading damaged settings logs, so it is expected;
        // QTest fails the test if it never appears.
        if (damaged == QLatin1String("settings"))
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^The settings file was unreadable")));
        // These settings, snippets and theme services are built on the files just written,
        // separate from the shared settings.
        Settings settings(f.dir.filePath(QStringLiteral("settings.json")));
        SnippetService snippets(SnippetService::storePath());
        ThemeService themes(settings);
        QWidget window;
        // The notice strip is built on its own with these services, inside a plain parent window.
        StorageNoticeBar notice(f.manager, settings, snippets, themes, &window);
        window.show();
        // Restoring the session reads the session file, which is where a damaged one is found.
        f.manager.sessionKeeper().restoreSessionIfNeeded();

        // Copies are looked up in the folder the damaged file lived in, with a pattern such as
        // *settings.json.corrupt-* for the settings row.
        const QStringList copies = QDir(damaged == QLatin1String("settings") ? f.dir.path() : support)
                                       .entryList({QLatin1Char('*') + copyName + QLatin1Char('*')}, QDir::Files);
        // A clean start must leave the strip hidden and empty.
        if (damaged.isEmpty()) {
            QVERIFY(!notice.isVisible());
            QVERIFY(notice.text().isEmpty());
            return;
        }
        QCOMPARE(copies.size(), 1);
        const QString kept = QDir(damaged == QLatin1String("settings") ? f.dir.path() : support).filePath(copies.first());
        // The kept copy holds exactly the damaged bytes that were written.
        QCOMPARE(readFile(kept), bytes);
        QVERIFY(notice.isVisible());
        QCOMPARE(notice.text().count(kept), 1);
        // For the snippets row the expected text is the sentence ending in a newline followed by
        // the kept path; for the session row it is the sentence alone.
        QVERIFY2(notice.text().contains(told + (told.endsWith(u'\n') ? kept : QString())), qPrintable(notice.text()));
        QVERIFY(!notice.saveAsButton()->isVisible());

        // More writes of every file: still one notice.
        f.manager.newDocument(QStringLiteral("new text"));
        f.manager.sessionKeeper().persistSessionState();
        settings.setValue(QStringLiteral("fontSize"), 15);
        snippets.resetToDefaults();
        snippets.flushPendingSave();
        themes.setCustomCSS(QStringLiteral("h2 {}"));
        themes.flushPendingSave();
        // Delivers anything queued by those writes before the strip is checked.
        QCoreApplication::processEvents();
        QCOMPARE(notice.text().count(kept), 1);
        // The later writes must not overwrite the kept copy.
        QCOMPARE(readFile(kept), bytes);

        QTest::mouseClick(notice.closeButton(), Qt::LeftButton);
        QVERIFY(!notice.isVisible());
        // A write after closing must not bring the strip back.
        f.manager.sessionKeeper().persistSessionState();
        QCoreApplication::processEvents();
        QVERIFY(!notice.isVisible());
    }

    // The main window's strip hears of a damaged session file found at the restore.
    void mainViewSaysDamagedSessionFile()
    {
        WindowFixture f;
        const QString support = AppPaths::supportFolder();
        QDir(support).removeRecursively();
        QVERIFY(AppPaths::ensureFolder(support));
        {
            QFile file(support + QStringLiteral("/SessionState.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"documents\":[{\"id\":");
        }
        MainView view(f.manager);
        view.show();
        QVERIFY(!view.storageNotice()->isVisible());
        f.manager.sessionKeeper().restoreSessionIfNeeded();
        // The keeper reports where it moved the damaged session file; the strip must name that
        // path once.
        const QString kept = f.manager.sessionKeeper().sessionKeptAsidePath();
        QVERIFY(!kept.isEmpty());
        QVERIFY(view.storageNotice()->isVisible());
        QCOMPARE(view.storageNotice()->text().count(kept), 1);
        // Leaves no damaged session behind for later tests.
        QDir(support).removeRecursively();
    }

    void modifiedMarkerFollowsDocument()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.show();
        f.manager.openFile(f.writeFile(QStringLiteral("note.md"), "one\n"));
        TabItemView *tab = view.tabBar()->tabs().at(0);
        // The tab's width while the document is unmodified.
        const int cleanWidth = tab->sizeHint().width();
        TabDocument *document = f.manager.selectedDocument();
        // An edit made the way a user's would be marks the document modified.
        document->userEditedRange(0, 0, QStringLiteral("x"));
        QVERIFY(document->isModified());
        // A modified tab asks for more width, to fit its dot.
        QVERIFY(tab->sizeHint().width() > cleanWidth); // room for the dot
        // Saving clears the modified flag, and the width returns to the clean value.
        QVERIFY(f.manager.save(document));
        QCOMPARE(tab->sizeHint().width(), cleanWidth);
    }

    // The title follows the selection and the modified flag, one turn of the loop later.
    void titleFollowsSelection()
    {
        WindowFixture f;
        MainView view(f.manager);
        // Records every title the view announces, for the check after deselection.
        QSignalSpy titles(&view, &MainView::windowTitleTextChanged);
        // With no document the title is the bare application name.
        QCOMPARE(view.windowTitleText(), QStringLiteral("sorv.ane"));

        f.manager.newDocument(QStringLiteral("draft"), false);
        // QTRY waits for the title's update one loop turn later; the dash is U+2014.
        QTRY_COMPARE(view.windowTitleText(), QStringLiteral("Untitled \u2014 Edited"));
        // The window's own title mirrors the announced text.
        QCOMPARE(view.windowTitle(), view.windowTitleText());

        // Saved under a name: the file name, no suffix.
        const QString path = f.dir.filePath(QStringLiteral("saved.md"));
        f.alerts.saveAnswers = {path};
        // The scripted save panel supplies the path, so the title becomes the file name.
        QVERIFY(f.manager.saveAs(f.manager.selectedDocument()));
        QTRY_COMPARE(view.windowTitleText(), QStringLiteral("saved.md"));

        f.manager.selectedDocument()->userEditedRange(0, 0, QStringLiteral("more "));
        QTRY_COMPARE(view.windowTitleText(), QStringLiteral("saved.md \u2014 Edited"));

        // Documents open but none selected: the empty state and the bare name.
        f.manager.setSelectedId(QUuid());
        QTRY_COMPARE(view.windowTitleText(), QStringLiteral("sorv.ane"));
        QVERIFY(!view.documentPane());
        QVERIFY(view.tabBar()->isVisibleTo(&view));
        QVERIFY(view.emptyState()->isVisibleTo(&view));
        // The last announced title carries the bare name.
        QCOMPARE(titles.last().at(0).toString(), QStringLiteral("sorv.ane"));
    }

    // Selecting another tab builds a fresh pane for it.
    void selectingBuildsFreshPane()
    {
        WindowFixture f;
        MainView view(f.manager);
        QSignalSpy panes(&view, &MainView::documentPaneChanged);
        // Two documents, the second one selected with its own pane.
        f.manager.newDocument(QStringLiteral("first"), true);
        f.manager.newDocument(QStringLiteral("second"), true);
        // Watches the second pane so its deletion can be seen.
        QPointer<DocumentContentView> secondPane = view.documentPane();
        QVERIFY(secondPane);
        f.manager.setSelectedId(f.manager.documents().at(0)->id());
        QVERIFY(view.documentPane() != secondPane.data());
        QCOMPARE(view.documentPane()->document()->text(), QStringLiteral("first"));
        // The old pane is removed with a deferred delete, so pending deletions are flushed before
        // checking.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!secondPane);
        // Three pane changes: first document, second document, then the first again.
        QCOMPARE(panes.size(), 3);
    }

    void newTabTakesFocus_data()
    {
        // The layout values are those the preferredViewMode setting takes; only Preview has no
        // editor on screen.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("editorFocused");
        QTest::newRow("Editor") << QStringLiteral("Editor") << true;
        QTest::newRow("Split") << QStringLiteral("Split") << true;
        QTest::newRow("Preview") << QStringLiteral("Preview") << false;
    }

    // A new tab and a newly selected one put the caret in their editor, so typing goes
    // straight into the document; without an editor on screen, keys reach no document.
    void newTabTakesFocus()
    {
        QFETCH(QString, layout);
        QFETCH(bool, editorFocused);
        WindowFixture f;
        // The preferred layout is set before the view is built, so every new pane uses it.
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), layout);
        // Written before the steps; the second step opens it.
        const QString path = f.writeFile(QStringLiteral("b.md"), "b\n");
        MainView view(f.manager);
        view.resize(1000, 600);
        view.show();
        view.activateWindow();
        // Keyboard focus only lands in an active window, so the test waits for activation.
        QVERIFY(QTest::qWaitForWindowActive(&view));

        // Three ways a document comes to be selected: a new one, an opened file, and a click on
        // the first tab.
        const QList<std::pair<const char *, std::function<void()>>> steps{
            {"new document", [&] { f.manager.newDocument(); }},
            {"opened file", [&] { f.manager.openFile(path); }},
            {"tab clicked", [&] { QTest::mouseClick(view.tabBar()->tabs().at(0), Qt::LeftButton); }},
        };
        for (const auto &[step, select] : steps) {
            select();
            DocumentContentView *pane = view.documentPane();
            QVERIFY2(pane, step);
            TabDocument *document = pane->document();
            QCOMPARE(document->id(), f.manager.selectedId());
            SorvaneTextView *textView = pane->editor()->textView();
            const QString before = document->text();
            QWidget *focus = QApplication::focusWidget();
            // Names the focused widget's class in failure messages, or nothing.
            const QByteArray where = QByteArray(step) + ": focus on "
                + (focus ? focus->metaObject()->className() : "nothing");
            if (editorFocused) {
                QVERIFY2(focus == textView, where.constData());
            } else {
                // In the Preview layout the hidden editor must not hold focus, and any focused
                // widget must be visible.
                QVERIFY2(!textView->hasFocus(), where.constData());
                QVERIFY2(!focus || focus->isVisible(), where.constData());
            }
            // Types into whatever holds focus, the editor or not.
            QTest::keyClicks(focus, QStringLiteral("typed"));
            const auto typedCount = [](const QString &text) { return text.count(QStringLiteral("typed")); };
            // With the editor focused the five characters of typed land in the document once;
            // otherwise its text is unchanged.
            QCOMPARE(typedCount(document->text()), typedCount(before) + (editorFocused ? 1 : 0));
            QCOMPARE(document->text().size(), before.size() + (editorFocused ? 5 : 0));
        }
    }

    void chrome_data()
    {
        // Each row sets two settings and whether a sidebar widget is installed, then states what
        // should show and the expected minimum width.
        QTest::addColumn<bool>("distractionFree");
        QTest::addColumn<bool>("showWorkspace");
        QTest::addColumn<bool>("withSidebar");
        QTest::addColumn<bool>("tabBarShown");
        QTest::addColumn<bool>("sidebarShown");
        QTest::addColumn<int>("minimumWidth");
        QTest::newRow("plain") << false << false << true << true << false << 500;
        // With the workspace shown and a sidebar installed, the minimum width rises from 500 to
        // 760.
        QTest::newRow("workspace") << false << true << true << true << true << 760;
        QTest::newRow("workspace, no sidebar yet") << false << true << false << true << false << 500;
        QTest::newRow("distraction-free") << true << true << true << false << false << 500;
    }

    // Distraction-free mode hides the tab bar, the sidebar and the toolbar; the minimum
    // width makes room for the sidebar only while it shows.
    void chrome()
    {
        QFETCH(bool, distractionFree);
        QFETCH(bool, showWorkspace);
        QFETCH(bool, withSidebar);
        WindowFixture f;
        MainView view(f.manager);
        // Only rows with a sidebar install one, so the workspace setting alone cannot show it.
        if (withSidebar)
            view.setWorkspaceSidebar(new QWidget);
        f.manager.newDocument(QStringLiteral("text"), true);
        // The settings change after the view is built, so the view must follow changes, not only
        // read the starting values.
        Settings::shared().setValue(QStringLiteral("showWorkspace"), showWorkspace);
        Settings::shared().setValue(QStringLiteral("distractionFree"), distractionFree);
        // QTEST compares against the named column of the current row.
        QTEST(view.tabBar()->isVisibleTo(&view), "tabBarShown");
        QTEST(view.isWorkspaceSidebarShown(), "sidebarShown");
        QTEST(view.minimumContentSize().width(), "minimumWidth");
        // The floor of the window's minimum; the panes may ask for more.
        QVERIFY(view.minimumSizeHint().width() >= view.minimumContentSize().width());
        // The minimum content height is 400 in every row.
        QVERIFY(view.minimumSizeHint().height() >= 400);
        QCOMPARE(view.minimumContentSize().height(), 400);
        // The document's toolbar hides only in distraction-free mode.
        QCOMPARE(view.documentPane()->toolbar()->isVisibleTo(view.documentPane()), !distractionFree);
    }

    // Switching the workspace on asks the host once for room; switching it off does not.
    void workspaceAsksForWidthOnce()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.setWorkspaceSidebar(new QWidget);
        QSignalSpy widen(&view, &MainView::workspaceWidthNeeded);
        Settings::shared().setValue(QStringLiteral("showWorkspace"), true);
        // Setting the same value again must not ask a second time, and switching off must not ask
        // at all, leaving one emission.
        Settings::shared().setValue(QStringLiteral("showWorkspace"), true);
        Settings::shared().setValue(QStringLiteral("showWorkspace"), false);
        QCOMPARE(widen.size(), 1);
    }

    // The empty state lists the first five recent files, in order; its buttons act.
    void emptyStateRecentFilesAndButtons()
    {
        WindowFixture f;
        MainView view(f.manager);
        QList<QUrl> opened;
        // Seven files opened, then all closed so the empty state shows with seven recent files.
        for (int i = 0; i < 7; ++i)
            f.manager.openFile(f.writeFile(QStringLiteral("r%1.md").arg(i), "x\n"));
        while (!f.manager.documents().isEmpty())
            f.manager.closeDocument(f.manager.documents().first()->id());
        QCOMPARE(f.manager.recentDocuments().size(), 7);
        // The empty state lists only the first five recent files, in the manager's order.
        QCOMPARE(view.emptyState()->shownRecentFiles(), f.manager.recentDocuments().mid(0, 5));
        QVERIFY(view.emptyState()->recentSection()->isVisibleTo(view.emptyState()));

        // Clearing the recent list hides the recent section.
        f.manager.clearRecentDocuments();
        QVERIFY(view.emptyState()->shownRecentFiles().isEmpty());
        QVERIFY(!view.emptyState()->recentSection()->isVisibleTo(view.emptyState()));

        QTest::mouseClick(view.emptyState()->newDocumentButton(), Qt::LeftButton);
        QCOMPARE(f.manager.documents().size(), 1);
        QVERIFY(view.documentPane());

        // Deselecting brings the empty state back while one document stays open.
        f.manager.setSelectedId(QUuid());
        // One scripted answer for one open panel, holding one path.
        f.alerts.openAnswers = {{f.writeFile(QStringLiteral("picked.md"), "p\n")}};
        QTest::mouseClick(view.emptyState()->openFileButton(), Qt::LeftButton);
        QCOMPARE(f.alerts.openPanels.size(), 1);
        QCOMPARE(f.manager.selectedDocument()->title(), QStringLiteral("picked.md"));
    }

    void folderLine_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("folder");
        // A file at the root gives the folder /.
        QTest::newRow("root") << QUrl::fromLocalFile(QStringLiteral("/a.md")) << QStringLiteral("/");
        QTest::newRow("nested") << QUrl::fromLocalFile(QStringLiteral("/home/me/notes/a.md")) << QStringLiteral("/home/me/notes");
        QTest::newRow("spaces") << QUrl::fromLocalFile(QStringLiteral("/tmp/my notes/b c.md")) << QStringLiteral("/tmp/my notes");
    }

    void folderLine()
    {
        QFETCH(QUrl, url);
        // The folder line is a static function of the URL, needing no view.
        QTEST(EmptyStateView::folderLine(url), "folder");
    }

    // Dropped files open in the order dropped, the last one selected; a file already
    // open is only selected; a URL of any kind reaches the manager, which reports it.
    void emptyStateTakesDrops()
    {
        WindowFixture f;
        MainView view(f.manager);
        view.resize(800, 600);
        view.show();
        EmptyStateView *empty = view.emptyState();
        // Drops go to the empty state, not to the main view itself.
        QVERIFY(empty->acceptDrops());
        QVERIFY(!view.acceptDrops());

        const QList<QUrl> urls{QUrl::fromLocalFile(f.writeFile(QStringLiteral("one.md"), "1\n")),
                               QUrl::fromLocalFile(f.writeFile(QStringLiteral("two.txt"), "2\n")),
                               QUrl::fromLocalFile(f.writeFile(QStringLiteral("three.md"), "3\n"))};
        // Three files dropped together open in that order, and the last is selected.
        QVERIFY(dropUrls(empty, urls));
        QStringList titles;
        for (const TabDocument *document : f.manager.documents())
            titles << document->title();
        QCOMPARE(titles, (QStringList{QStringLiteral("one.md"), QStringLiteral("two.txt"), QStringLiteral("three.md")}));
        QCOMPARE(f.manager.selectedDocument()->title(), QStringLiteral("three.md"));
        // The drop clears the targeted state the enter event set.
        QVERIFY(!empty->isDropTargeted());

        f.manager.setSelectedId(QUuid());
        // Dropping a file that is already open only selects it; the document count stays at three.
        QVERIFY(dropUrls(empty, {urls.at(0)}));
        QCOMPARE(f.manager.documents().size(), 3);
        QCOMPARE(f.manager.selectedDocument()->title(), QStringLiteral("one.md"));

        f.manager.setSelectedId(QUuid());
        // A web URL is still accepted and handed to the manager, which reports it in one alert.
        QVERIFY(dropUrls(empty, {QUrl(QStringLiteral("https://example.org/page"))}));
        QCOMPARE(f.alerts.alerts.size(), 1); // reported by the manager
        QCOMPARE(f.manager.documents().size(), 3);

        // An empty URL list is not accepted.
        QVERIFY(!dropUrls(empty, {}));
    }

    // The colour scheme the host applies: dark gives a dark window, light a light one.
    void colorSchemeReachesHost()
    {
        WindowFixture f;
        MainView view(f.manager);
        // The test plays the host, applying the palette for each scheme the view announces.
        connect(&view, &MainView::colorSchemeChanged, &view,
                [&view](const QString &scheme) { view.setPalette(MainView::paletteForColorScheme(scheme)); });
        QSignalSpy schemes(&view, &MainView::colorSchemeChanged);
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // An empty scheme means the desktop's own scheme applies.
        QCOMPARE(view.colorScheme(), QString());

        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
        QCOMPARE(schemes.size(), 1);
        QCOMPARE(view.colorScheme(), QStringLiteral("dark"));
        // Grabs the window and samples a pixel near its left edge; a lightness below 0.3 counts as
        // dark.
        QVERIFY(grabAndKeep(view, QStringLiteral("empty-dark")).pixelColor(20, 300).lightnessF() < 0.3);

        f.manager.openFile(f.writeFile(QStringLiteral("sample.md"), sampleMarkdown.toUtf8()));
        // Gives the opened sample document time to paint before the next grab.
        QTest::qWait(200);
        QVERIFY(grabAndKeep(view, QStringLiteral("split-dark")).pixelColor(20, 300).lightnessF() < 0.3);

        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Light"));
        QCOMPARE(view.colorScheme(), QStringLiteral("light"));
        // The same pixel must now read lighter than 0.7.
        QVERIFY(grabAndKeep(view, QStringLiteral("split-light")).pixelColor(20, 300).lightnessF() > 0.7);

        // A stored value that is no mode reads as Auto: the desktop's scheme.
        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Sepia"));
        QCOMPARE(view.colorScheme(), QString());
        f.manager.setSelectedId(QUuid());
        // The Auto empty state is grabbed and kept, with no colour checked.
        grabAndKeep(view, QStringLiteral("empty-auto"));
    }
};

// The macro supplies the test's main function; the moc include is needed because the Q_OBJECT
// class is declared in this source file.
SORVANE_WEBENGINE_TEST_MAIN(tst_MainView)
#include "tst_MainView.moc"
