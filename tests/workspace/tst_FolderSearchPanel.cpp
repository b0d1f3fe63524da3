// The folder search panel as the user meets it: made by its controller over a real
// document manager and real folders, typed into, clicked, dismissed and shown again.
#include "ScriptedAlertPresenter.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "platform/Settings.h"
#include "window/GlyphButton.h"
#include "window/SorvaneStyle.h"
#include "window/WindowStyle.h"
#include "workspace/FolderSearchPanel.h"
#include "workspace/FolderSearchResultModel.h"
#include "workspace/FolderSearchSymbol.h"
#include "workspace/HomePath.h"
#include "workspace/WorkspaceSearchController.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QToolButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using Files = QMap<QString, QByteArray>;
// Registers the map type so QTest::addColumn<Files> and QFETCH can carry a whole file tree as one
// test data column.
Q_DECLARE_METATYPE(Files)

namespace {

// The controller over a document manager and a temp folder; HOME is a folder "al" in
// it, beside a folder "alice".
struct Fixture {
    // Members are built in declaration order, so the temp dir, manager and controller already
    // exist when the body turns off session restore, creates the home folder, points HOME at it
    // and attaches the manager the controller searches from.
    Fixture()
        : oldHome(qgetenv("HOME"))
    {
        Settings::shared().setValue(QStringLiteral("restoreSession"), false);
        QDir().mkpath(home());
        // With HOME set to "<temp>/al", the panel abbreviates that folder as "~", while the
        // sibling "alice" checks that a longer name sharing the prefix is not taken as home.
        qputenv("HOME", QFile::encodeName(home()));
        controller.setDocumentManager(&manager);
    }
    // Each data row builds its own fixture, so HOME is put back for the next row and for later
    // test functions.
    ~Fixture() { qputenv("HOME", oldHome); }

    QString home() const { return dir.path() + QStringLiteral("/al"); }
    // Keys of a Files map are relative to the temp folder, for example "al/a.md" becomes
    // "<temp>/al/a.md".
    QString path(const QString &relative) const { return dir.path() + QLatin1Char('/') + relative; }
    // Stops at the first failed write and returns false, so the calling QVERIFY fails instead of a
    // test running over a partial tree.
    bool write(const Files &files)
    {
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!writeFile(path(it.key()), it.value()))
                return false;
        }
        return true;
    }
    // Opens a file of the tree as the front document.
    void front(const QString &relative)
    {
        // The placeholder is written only when the file is missing, so a file the test already
        // wrote keeps its own content.
        if (!QFile::exists(path(relative)))
            writeFile(path(relative), "# front\n");
        // Opening makes this file the front document; the panel's root folder follows the folder
        // of that file, as rootFollowsTheFrontDocument checks.
        manager.openFile(path(relative));
    }
    FolderSearchPanel *show()
    {
        // The controller makes the panel once and shows the same one each time, so the returned
        // pointer stays the same across calls.
        controller.show();
        return controller.panel();
    }
    WorkspaceSearchService &service() { return controller.service(); }
    // Polls for up to 30 seconds until the service reports no running search; it returns false on
    // timeout, so QVERIFY(settled()) fails instead of hanging.
    bool settled() { return QTest::qWaitFor([this] { return !service().isSearching(); }, 30000); }

    QByteArray oldHome;
    QTemporaryDir dir;
    ScriptedAlertPresenter alerts;
    DocumentManager manager;
    // Declared after the manager it is given, so it is destroyed first, and both go before the
    // temp folder is removed.
    WorkspaceSearchController controller;
};

// The rows as shown: "name | folder | count" for a file, "  line | text" for a line.
QStringList rows(const FolderSearchPanel &panel, const QString &base)
{
    // Turns the model into comparable strings: file rows carry name, folder and count, line rows
    // carry the line number and trimmed text.
    QStringList out;
    const FolderSearchResultModel &model = *panel.resultModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (index.data(FolderSearchResultModel::KindRole).value<FolderSearchResultModel::Kind>()
            == FolderSearchResultModel::Kind::file) {
            QString folder = index.data(FolderSearchResultModel::FolderRole).toString();
            // Only folders outside HOME still contain the temp path, since the panel already shows
            // HOME as "~"; for example "<temp>/alice/notes" reads "$DIR/alice/notes", independent
            // of where the temp folder lives.
            folder.replace(base, QStringLiteral("$DIR"));
            out << QStringLiteral("%1 | %2 | %3")
                       .arg(index.data().toString(), folder,
                            index.data(FolderSearchResultModel::CountRole).toString());
        } else {
            out << QStringLiteral("  %1 | %2").arg(index.data(FolderSearchResultModel::LineRole).toInt())
                       .arg(index.data().toString());
        }
    }
    return out;
}

// Replaces %1 with 1 to n and joins with newlines without a trailing one, so lines(3, "word %1")
// is "word 1\nword 2\nword 3".
QString lines(int n, const char *pattern)
{
    QStringList all;
    for (int i = 1; i <= n; ++i)
        all << QString::fromLatin1(pattern).arg(i);
    return all.join(QLatin1Char('\n'));
}

// More files than a search looks at: 2001 in the home folder saying nothing, and
// `later` where the walk would come to them only after those.
Files pastTheFileCap(const Files &first, const Files &later)
{
    Files files = later;
    // Names are zero-padded to four digits, f0000.md to f2000.md, all in the home folder.
    for (int i = 0; i < 2001; ++i)
        files.insert(QStringLiteral("al/f%1.md").arg(i, 4, 10, QLatin1Char('0')), "nothing here");
    // The `first` files go in last so they replace a filler of the same name; {"al/f0000.md",
    // "zebra"} turns that filler into a match, while `later` files would be overwritten by a
    // filler with the same key.
    for (auto it = first.begin(); it != first.end(); ++it)
        files.insert(it.key(), it.value());
    return files;
}

// The line under the results, as shown; empty when hidden.
QString capNote(const FolderSearchPanel &panel)
{
    const auto *note = panel.findChild<QLabel *>(QStringLiteral("capNote"));
    // isVisibleTo answers relative to the panel, so a note hidden by the panel is reported as
    // empty, and a missing label reads the same.
    return note && note->isVisibleTo(&panel) ? note->text() : QString();
}

void clickRow(FolderSearchPanel &panel, int row)
{
    QListView *list = panel.resultList();
    // visualRect is in viewport coordinates, and the click goes to the viewport because that is
    // the widget receiving the list's mouse events.
    const QRect rect = list->visualRect(panel.resultModel()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Saves a grab for a person to look at when SORVANE_SCREENSHOT_DIR names a folder.
void keepGrab(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("SORVANE_SCREENSHOT_DIR");
    // Without the variable nothing is written, so ordinary runs leave no files behind.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class tst_FolderSearchPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void homePath_data();
    void homePath();
    void content_data();
    void content();
    void fixedTexts();
    void caseToggleAppliesFromTheNextSearch();
    void searchingState();
    void escapeHidesAndTheNextShowKeepsTheSearch();
    void openingHitsKeepsThePanel();
    void rootFollowsTheFrontDocument();
    void roundedShapeAndCloseMark_data();
    void roundedShapeAndCloseMark();
    void screenshots();
};

void tst_FolderSearchPanel::homePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");

    QTest::newRow("below home") << "/home/al/notes" << "/home/al" << "~/notes";
    QTest::newRow("home itself") << "/home/al" << "/home/al" << "~";
    QTest::newRow("home with a trailing slash") << "/home/al/notes" << "/home/al/" << "~/notes";
    // "/home/alice" starts with "/home/al" but not on a folder boundary, so it is left whole.
    QTest::newRow("a longer name is not home") << "/home/alice/notes" << "/home/al" << "/home/alice/notes";
    QTest::newRow("home later in the path stays") << "/srv/home/al/notes" << "/home/al" << "/srv/home/al/notes";
    QTest::newRow("home twice: the leading one only") << "/home/al/home/al" << "/home/al" << "~/home/al";
    QTest::newRow("no home") << "/home/al/notes" << "" << "/home/al/notes";
    // With "/" as home every absolute path is below it; "/etc/notes" becomes "~/etc/notes",
    // keeping the separator after the "~".
    QTest::newRow("root as home") << "/etc/notes" << "/" << "~/etc/notes";
}

void tst_FolderSearchPanel::homePath()
{
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QCOMPARE(HomePath::abbreviated(path, home), expected);
}

void tst_FolderSearchPanel::content_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("emptyText");
    QTest::addColumn<QStringList>("expectedRows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("note"); // under the results; empty: none

    // The note expected under the results whenever the 2001-file cap cut the walk short.
    const QString stopped =
        QStringLiteral("The search stopped after the first 2001 files, so it may have missed matches.");
    // Nothing typed shows no status and the invitation text, and content() expects the
    // documentSearch symbol for it.
    QTest::newRow("nothing typed") << Files{{"al/a.md", "word"}} << "" << "Type to search this folder"
                                   << QStringList{} << "" << QString();
    QTest::newRow("no hits") << Files{{"al/a.md", "word"}} << "zebra" << "No matches" << QStringList{}
                             << "0 matches in 0 files" << QString();
    // A file with 30 matching lines shows its count as "21+" and only its first three line rows,
    // and the status carries the same "21+".
    QTest::newRow("30 matching lines: 21+, three line rows")
        << Files{{"al/notes/a.md", lines(30, "word %1").toUtf8()}} << "word" << ""
        << QStringList{"a.md | ~/notes | 21+", "  1 | word 1", "  2 | word 2", "  3 | word 3"}
        << "21+ matches in 1 file" << QString();
    // One file and one match read in the singular.
    QTest::newRow("one match") << Files{{"al/a.md", "word"}} << "word" << "" << QStringList{"a.md | ~ | 1", "  1 | word"}
                               << "1 match in 1 file" << QString();
    QTest::newRow("two matches in one file") << Files{{"al/a.md", "word\nword"}} << "word" << ""
                                             << QStringList{"a.md | ~ | 2", "  1 | word", "  2 | word"}
                                             << "2 matches in 1 file" << QString();
    QTest::newRow("most matches first, lines trimmed of spaces and tabs")
        << Files{{"al/one.md", "\t\tword here  \nother"}, {"al/two.md", "x\n  word\n\nword again"}} << "word" << ""
        << QStringList{"two.md | ~ | 2", "  2 | word", "  4 | word again", "one.md | ~ | 1", "  1 | word here"}
        << "3 matches in 2 files" << QString();
    // a.md sits under HOME and shows "~/notes"; b.md under "alice" and c.md under "x/al" keep
    // their full folders, since "al" there is not the leading home path.
    QTest::newRow("home shown as ~ only as the leading part of the folder")
        << Files{{"al/notes/a.md", "word"}, {"alice/notes/b.md", "word"}, {"x/al/c.md", "word"}} << "word" << ""
        << QStringList{"a.md | ~/notes | 1", "  1 | word", "b.md | $DIR/alice/notes | 1", "  1 | word",
                       "c.md | $DIR/x/al | 1", "  1 | word"}
        << "3 matches in 3 files" << QString();
    // The file cap stopped the walk before the only match: not a plain "No matches".
    QTest::newRow("matches only past the file cap")
        << pastTheFileCap({}, {{"zz/late.md", "zebra"}}) << "zebra" << "No matches in the first 2001 files"
        << QStringList{} << "0+ matches in 0 files" << stopped;
    // f0000.md is seen before the cap and gives one row, but the count becomes "1+" and the note
    // shows, because the cap may have hidden zz/late.md.
    QTest::newRow("matches before and past the file cap")
        << pastTheFileCap({{"al/f0000.md", "zebra"}}, {{"zz/late.md", "zebra"}}) << "zebra" << ""
        << QStringList{"f0000.md | ~ | 1", "  1 | zebra"} << "1+ matches in 1 file" << stopped;
}

void tst_FolderSearchPanel::content()
{
    QFETCH(Files, files);
    QFETCH(QString, typed);
    QFETCH(QString, emptyText);
    QFETCH(QStringList, expectedRows);
    QFETCH(QString, status);
    QFETCH(QString, note);

    Fixture fixture;
    QVERIFY(fixture.write(files));
    // The front file sits at the temp root, so the search covers the whole temp folder, including
    // "alice" and "x" outside HOME.
    fixture.front(QStringLiteral("front.txt"));
    FolderSearchPanel *panel = fixture.show();
    QTest::keyClicks(panel->queryField(), typed);
    QVERIFY(fixture.settled());

    QCOMPARE(rows(*panel, fixture.dir.path()), expectedRows);
    // The empty state is shown exactly when the row expects an empty text; otherwise the rows are
    // on screen.
    QCOMPARE(panel->showsEmptyState(), !emptyText.isEmpty());
    if (!emptyText.isEmpty()) {
        QCOMPARE(panel->emptyText()->text(), emptyText);
        // The symbol tells an untouched panel from a search that found nothing.
        QCOMPARE(panel->emptySymbol()->shape(), typed.isEmpty() ? FolderSearchSymbol::Shape::documentSearch
                                                                : FolderSearchSymbol::Shape::noMatches);
    }
    QCOMPARE(panel->statusText()->text(), status);
    QCOMPARE(capNote(*panel), note);
    QVERIFY(panel->busyIndicator()->isHidden());
    // The tooltip carries the full root path, here the temp folder that holds front.txt.
    QCOMPARE(panel->rootText()->toolTip(), fixture.dir.path());
    QVERIFY(!panel->grab().isNull()); // the rows paint
    if (!note.isEmpty()) {
        // Under the list and the line that ends it: next to a row cut off at the list's
        // edge, the note would read as written over it.
        const auto *label = panel->findChild<QLabel *>(QStringLiteral("capNote"));
        // Maps a widget's rectangle into panel coordinates so widgets under different parents can
        // be compared.
        const auto within = [panel](const QWidget *widget) { return QRect(widget->mapTo(panel, QPoint()), widget->size()); };
        const QRect list = within(panel->resultList());
        const QRect under = within(label);
        QVERIFY(under.top() > list.bottom());
        const QList<QWidget *> children = panel->findChildren<QWidget *>();
        // Looks for a visible line at most 2 pixels tall, at least as wide as the list, lying
        // strictly between the list's bottom and the note's top.
        QVERIFY(std::any_of(children.cbegin(), children.cend(), [&](const QWidget *line) {
            const QRect rect = within(line);
            return line->isVisibleTo(panel) && rect.height() <= 2 && rect.width() >= list.width()
                   && rect.top() > list.bottom() && rect.bottom() < under.top();
        }));
    }
}

void tst_FolderSearchPanel::fixedTexts()
{
    Fixture fixture;
    FolderSearchPanel *panel = fixture.show();
    QCOMPARE(panel->queryField()->placeholderText(), QStringLiteral("Search across folder..."));
    QCOMPARE(panel->caseToggle()->text(), QStringLiteral("Aa"));
    QCOMPARE(panel->caseToggle()->toolTip(), QStringLiteral("Case sensitive"));
    QVERIFY(panel->caseToggle()->isCheckable());
    QVERIFY(panel->closeButton());
    // The panel opens at a fixed 640 by 500 size.
    QCOMPARE(panel->size(), QSize(640, 500));
    // Focus is checked only once the window is active, since a widget in an inactive window does
    // not report focus.
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QVERIFY(panel->queryField()->hasFocus());
    // No document in front: no folder, and a search clears instead of running.
    QVERIFY(panel->rootText()->text().isEmpty());
    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    // With no document in front there is no root, so typing starts no search and the panel falls
    // to "No matches".
    QVERIFY(!fixture.service().isSearching());
    QCOMPARE(panel->emptyText()->text(), QStringLiteral("No matches"));
}

void tst_FolderSearchPanel::caseToggleAppliesFromTheNextSearch()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"lower.md", "word"}}));
    fixture.front(QStringLiteral("front.txt"));
    FolderSearchPanel *panel = fixture.show();
    // Searches are case-insensitive at first: "WORD" finds lower.md, which sits at the temp root,
    // hence the "$DIR" folder.
    QTest::keyClicks(panel->queryField(), QStringLiteral("WORD"));
    QVERIFY(fixture.settled());
    QCOMPARE(rows(*panel, fixture.dir.path()).value(0), QStringLiteral("lower.md | $DIR | 1"));

    // Toggling sets the service's case flag but starts no search, so the earlier rows stay as they
    // were.
    QTest::mouseClick(panel->caseToggle(), Qt::LeftButton);
    QVERIFY(fixture.service().caseSensitive());
    QVERIFY(!fixture.service().isSearching());
    QCOMPARE(rows(*panel, fixture.dir.path()).value(0), QStringLiteral("lower.md | $DIR | 1"));

    // Return reruns the same query with the new setting; "WORD" no longer matches "word", giving
    // the empty state and zero counts.
    QTest::keyClick(panel->queryField(), Qt::Key_Return);
    QVERIFY(fixture.settled());
    QVERIFY(panel->showsEmptyState());
    QCOMPARE(panel->statusText()->text(), QStringLiteral("0 matches in 0 files"));
}

void tst_FolderSearchPanel::searchingState()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"a.md", "word"}}));
    fixture.front(QStringLiteral("front.txt"));
    QSemaphore arrived, release;
    std::atomic_bool hold = true;
    // The hook runs before each entry the search visits; exchange lets only the first call after
    // `hold` is set signal `arrived` and then block on `release`, freezing the search while the
    // panel's searching state is checked.
    fixture.service().setBeforeEntryForTesting([&] {
        if (hold.exchange(false)) {
            arrived.release();
            release.acquire();
        }
    });
    FolderSearchPanel *panel = fixture.show();

    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    // Waits up to 30 seconds for the search to reach the hook.
    QVERIFY(arrived.tryAcquire(1, 30000));
    QCOMPARE(panel->statusText()->text(), QStringLiteral("Searching…"));
    QVERIFY(panel->busyIndicator()->isVisible());
    // No earlier results exist, so while the first search runs the empty state reads "No matches".
    QCOMPARE(panel->emptyText()->text(), QStringLiteral("No matches")); // nothing earlier on screen
    QVERIFY(panel->showsEmptyState());
    release.release();
    QVERIFY(fixture.settled());
    QCOMPARE(panel->statusText()->text(), QStringLiteral("1 match in 1 file"));

    // Earlier results stay on screen while the next search runs.
    hold = true;
    QTest::keyClick(panel->queryField(), Qt::Key_Return);
    QVERIFY(arrived.tryAcquire(1, 30000));
    QCOMPARE(panel->statusText()->text(), QStringLiteral("Searching…"));
    // The earlier rows stay on screen, so the empty state is not shown while the search runs.
    QVERIFY(!panel->showsEmptyState());
    // Released before settled(); otherwise the blocked search would never finish and settled()
    // would time out.
    release.release();
    QVERIFY(fixture.settled());
}

void tst_FolderSearchPanel::escapeHidesAndTheNextShowKeepsTheSearch()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"a.md", "word\nword"}}));
    fixture.front(QStringLiteral("front.txt"));
    FolderSearchPanel *panel = fixture.show();
    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    QVERIFY(fixture.settled());
    // Kept so the reshown panel can be compared row by row.
    const QStringList shown = rows(*panel, fixture.dir.path());

    QTest::keyClick(panel->queryField(), Qt::Key_Escape);
    QVERIFY(!panel->isVisible());

    QCOMPARE(fixture.show(), panel); // made once
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->queryField()->text(), QStringLiteral("word"));
    QCOMPARE(rows(*panel, fixture.dir.path()), shown);
    // Showing again keeps the query and rows and starts no search.
    QVERIFY(!fixture.service().isSearching()); // showing does not search

    // Shown again, the field has the keys at once.
    QVERIFY(QTest::qWaitForWindowActive(panel));
    QVERIFY(panel->queryField()->hasFocus());
    // Escape with a result focused hides it too.
    QTest::keyClick(panel->queryField(), Qt::Key_Down);
    QVERIFY(panel->resultList()->hasFocus());
    QTest::keyClick(panel->resultList(), Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
}

void tst_FolderSearchPanel::openingHitsKeepsThePanel()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"one.md", "word\nword"}, {"sub/two.md", "x\nword"}, {"three.md", "word"}}));
    fixture.front(QStringLiteral("front.txt"));
    FolderSearchPanel *panel = fixture.show();
    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    QVERIFY(fixture.settled());
    // one.md has two matches and comes first; rows 0, 4 and 6 used below are the one.md file row,
    // the line row of two.md and the line row of three.md.
    QCOMPARE(rows(*panel, fixture.dir.path()),
             (QStringList{"one.md | $DIR | 2", "  1 | word", "  2 | word", "two.md | $DIR/sub | 1", "  2 | word",
                          "three.md | $DIR | 1", "  1 | word"}));

    // Reads the local path of the manager's selected document, which opening a result changes.
    const auto front = [&] { return fixture.manager.selectedDocument()->fileURL().toLocalFile(); };
    clickRow(*panel, 0); // a file row
    QCOMPARE(front(), fixture.path(QStringLiteral("one.md")));
    QVERIFY(panel->isVisible());
    clickRow(*panel, 4); // a line row
    QCOMPARE(front(), fixture.path(QStringLiteral("sub/two.md")));
    QVERIFY(panel->isVisible());
    // Return on a focused result opens it too.
    panel->resultList()->setFocus();
    panel->resultList()->setCurrentIndex(panel->resultModel()->index(6));
    QTest::keyClick(panel->resultList(), Qt::Key_Return);
    QCOMPARE(front(), fixture.path(QStringLiteral("three.md")));
    // Four documents: front.txt plus the three opened files, each opened once.
    QCOMPARE(fixture.manager.documents().size(), 4);
}

void tst_FolderSearchPanel::rootFollowsTheFrontDocument()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"one/a.md", "word"}, {"two/b.md", "word"}}));
    // The front file lives in "one", so the root is that folder rather than the temp root.
    fixture.front(QStringLiteral("one/front.txt"));
    FolderSearchPanel *panel = fixture.show();
    QCOMPARE(panel->rootText()->toolTip(), fixture.path(QStringLiteral("one")));
    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    QVERIFY(fixture.settled());
    const QStringList fromOne{"a.md | $DIR/one | 1", "  1 | word"};
    QCOMPARE(rows(*panel, fixture.dir.path()), fromOne);

    // An untitled document in front keeps the folder and the results.
    fixture.manager.newDocument();
    fixture.show();
    QCOMPARE(panel->rootText()->toolTip(), fixture.path(QStringLiteral("one")));
    QCOMPARE(rows(*panel, fixture.dir.path()), fromOne);

    // A saved one elsewhere moves the folder; the results stay until the query changes.
    fixture.front(QStringLiteral("two/front.txt"));
    fixture.show();
    QCOMPARE(panel->rootText()->toolTip(), fixture.path(QStringLiteral("two")));
    QVERIFY(!fixture.service().isSearching());
    QCOMPARE(rows(*panel, fixture.dir.path()), fromOne);
    // Backspace turns "word" into "wor", which changes the query and searches the new root; "wor"
    // still matches b.md.
    QTest::keyClick(panel->queryField(), Qt::Key_Backspace);
    QVERIFY(fixture.settled());
    QCOMPARE(rows(*panel, fixture.dir.path()), (QStringList{"b.md | $DIR/two | 1", "  1 | word"}));
}

void tst_FolderSearchPanel::roundedShapeAndCloseMark_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// The window ends at the card's rounded edge: without a compositing window manager a
// translucent window's clear corners show black. Its close mark shows on the card in
// either scheme.
void tst_FolderSearchPanel::roundedShapeAndCloseMark()
{
    QFETCH(QString, scheme);
    // The custom style and the scheme's palette are set for the whole application; the guard puts
    // the fusion style and a default palette back when the test returns, even after a failed
    // check.
    QApplication::setStyle(new SorvaneStyle(QStringLiteral("fusion")));
    QApplication::setPalette(WindowStyle::paletteForColorScheme(scheme));
    const auto restore = qScopeGuard([] {
        QApplication::setStyle(QStringLiteral("fusion"));
        QApplication::setPalette(QPalette());
    });
    Fixture fixture;
    FolderSearchPanel *panel = fixture.show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // An unmasked window is the whole rectangle.
    const QRegion shape = panel->mask().isEmpty() ? QRegion(panel->rect()) : panel->mask();
    const QRect frame = panel->rect();
    // All four corners must fall outside the shape while the centre and the middle of the top edge
    // stay inside, so the rounding trims only the corners.
    for (const QPoint corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()})
        QVERIFY2(!shape.contains(corner), qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
    QVERIFY(shape.contains(frame.center()));
    QVERIFY(shape.contains(QPoint(frame.center().x(), 0)));

    QToolButton *close = panel->closeButton();
    QVERIFY(close && close->isVisible());
    const QImage picture = close->grab().toImage();
    const int card = panel->palette().color(QPalette::Window).lightness();
    // Takes the largest lightness difference between any pixel of the close button and the card
    // colour; at least 80 means the mark stands out from the card in both schemes.
    int most = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            most = qMax(most, qAbs(picture.pixelColor(x, y).lightness() - card));
    }
    QVERIFY2(most >= 80, qPrintable(QString::number(most)));
}

void tst_FolderSearchPanel::screenshots()
{
    Fixture fixture;
    QVERIFY(fixture.write({{"al/notes/plan.md", (lines(30, "- [ ] word item %1") + "\n").toUtf8()},
                           {"al/notes/journal/2026-12-10.md",
                            "\t\tA word with leading tabs, then a very long line that goes on and on so the panel has "
                            "to cut it with an ellipsis at its end\nword two"},
                           {"al/readme.txt", "Nothing but one word."}}));
    // The front file is in "al", which is HOME, so the shown folders start with "~".
    fixture.front(QStringLiteral("al/front.md"));
    FolderSearchPanel *panel = fixture.show();
    keepGrab(*panel, QStringLiteral("folder-search-empty"));
    QTest::keyClicks(panel->queryField(), QStringLiteral("word"));
    QVERIFY(fixture.settled());
    for (const char *scheme : {"light", "dark"}) {
        panel->setPalette(WindowStyle::paletteForColorScheme(QString::fromLatin1(scheme)));
        // Delivers layout requests still queued from the search, so the grab shows the footer as
        // laid out.
        QCoreApplication::sendPostedEvents(); // the footer's layout after the search
        const QImage image = panel->grab().toImage();
        QVERIFY(!image.isNull());
        keepGrab(*panel, QStringLiteral("folder-search-%1").arg(QString::fromLatin1(scheme)));
    }
}

SORVANE_TEST_MAIN(tst_FolderSearchPanel)
#include "tst_FolderSearchPanel.moc"
