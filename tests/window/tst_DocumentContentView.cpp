/*
 * Exercises the document pane, which puts an editor, a preview, a toolbar and an optional outline
 * side by side, through Qt Test slots. Most slots build a WindowFixture, make documents through
 * its manager, show a pane with showPane, then change shared Settings values or click the pane's
 * widgets and check what the children show and what the document holds. Render timing is steered
 * by swapping the render function: per pane with setRenderFunction, or for panes made later
 * through HeldRenders, whose semaphore keeps each render waiting on a pool worker until the test
 * lets it go. PostRecorder listens on the shared EditorRequestHub to see which find or replace
 * requests were sent and for which document. Settings values and the default render function are
 * process-wide, so some slots remove keys or clear the function before they return.
 */
#include "MessageCapture.h"
#include "TestEnvironment.h"
#include "WebEngineTest.h"
#include "WindowTestSupport.h"
#include "diagnostics/Analytics.h"
#include "editor/EditorView.h"
#include "export/DocumentExportCommands.h"
#include "export/DocumentExporter.h"
#include "editor/FindReplaceBar.h"
#include "editor/SorvaneTextView.h"
#include "editor/vim/VimModeController.h"
#include "documents/EditorRequestHub.h"
#include "documents/TabDocument.h"
#include "window/DocumentContentView.h"
#include "window/DocumentToolbar.h"
#include "window/GlyphButton.h"
#include "window/MainView.h"
#include "window/MainWindow.h"
#include "preview/MarkdownPreview.h"
#include "window/OutlineSidebar.h"
#include "window/PaneSplitter.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonValue>
#include <QMenu>
#include <QMimeData>
#include <QLabel>
#include <QListWidget>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSplitter>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>

namespace {

// One request seen on the hub, kept in arrival order by PostRecorder.
struct Posted
{
    // True when the request came through replaceRequested, false for findRequested.
    bool replace;
    QUuid documentID;
};

// Records the find and replace requests sent through the editor request hub.
class PostRecorder
{
public:
    // The connections are made as the recorder is built, so only requests sent after this point
    // are recorded; findRouting makes it after both panes are shown for that reason.
    PostRecorder()
    {
        auto &hub = EditorRequestHub::shared();
        // The lambdas capture this and have no context object, so nothing cuts them when the
        // recorder goes; the handles are kept for the destructor to disconnect by hand.
        m_connections = {
            QObject::connect(&hub, &EditorRequestHub::findRequested,
                             [this](const QUuid &documentID) { posts.append({false, documentID}); }),
            QObject::connect(&hub, &EditorRequestHub::replaceRequested,
                             [this](const QUuid &documentID) { posts.append({true, documentID}); }),
        };
    }
    ~PostRecorder()
    {
        // std::as_const keeps the range-for from detaching the list while it is walked.
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    // Appended in the order the hub emits; tests check both the count and the first entry's kind
    // and document.
    QList<Posted> posts;

private:
    QList<QMetaObject::Connection> m_connections;
};

// Drags a splitter handle sideways by `dx`, as a mouse would.
void dragHandle(QSplitterHandle *handle, int dx)
{
    // The press point is the handle's centre in its own coordinates: a 6 by 600 handle gives (3,
    // 300).
    const QPoint from(handle->width() / 2, handle->height() / 2);
    // Each event carries the local point and its global mapping; the changing button is always
    // LeftButton, while the held-buttons state is LeftButton for press and move and NoButton for
    // the release, as with a real drag.
    const auto send = [handle](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    // sendEvent delivers at once, so the splitter has already moved by the time the function
    // returns; the release at the moved point ends the drag without a further move.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
}

// A shown pane whose first render has landed.
std::unique_ptr<DocumentContentView> showPane(DocumentManager &manager, TabDocument *document)
{
    // Made with the manager and the given document, before it is shown, so whatever the pane does
    // on show happens under the test's control.
    auto pane = std::make_unique<DocumentContentView>(manager, document);
    // 1200 by 600 gives both halves of a split room beyond the minimum width the split checks ask
    // for.
    pane->resize(1200, 600);
    pane->show();
    // Waits up to 20 seconds; qFail only records the failure, and the pane is returned either way.
    if (!QTest::qWaitFor([&] { return !pane->isRendering(); }, 20000))
        QTest::qFail("the pane's first render never landed", __FILE__, __LINE__);
    return pane;
}

// A render function for new panes that holds every render until released, and
// notes where and how many ran. A failed check must not leave a worker waiting
// for ever: the destructor releases and drains the pool.
struct HeldRenders
{
    // Raises the shared pool and installs a render function that every pane made afterwards picks
    // up, until the destructor clears it.
    HeldRenders()
    {
        // Renders run on the shared pool, which Qt's own image work waits on while the
        // window paints: on a machine of one or two cores a held render would take the
        // only thread it has.
        QThreadPool::globalInstance()->setMaxThreadCount(poolSize + 4);
        // Each call notes whether it ran on the window thread, counts itself into running and
        // started, raises mostAtOnce to the running count, then on a worker waits for one permit
        // before returning.
        DocumentContentView::setDefaultRenderFunction([this](const QString &text) {
            // gui is the thread the struct was built on, which is the test's window thread.
            const bool onGui = QThread::currentThread() == gui;
            if (onGui)
                onGuiThread = true;
            // running is raised before the wait and lowered after it, so renders held at the same
            // time overlap in this count.
            const int now = ++running;
            // A compare-and-swap loop raises the peak: on failure compare_exchange_weak reloads
            // seen, and the loop ends once the stored peak is at least now. Two held renders give
            // now 2 against seen 1, and 2 is stored.
            int seen = mostAtOnce.load();
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            // started rises once a render has begun, before it blocks, so a test waiting on it
            // knows a render is now held on a worker.
            ++started;
            // Held until the test lets go, however long its checks take on a busy machine.
            // A render on the window thread is not held: it shows up as a failure, not a hang.
            if (!onGui)
                release.acquire(1);
            // Lowered only after the permit is taken, so a render still waiting keeps counting as
            // running.
            --running;
            // The result wraps the text in a paragraph: "small" becomes "<p>small</p>", which
            // tests compare against.
            return QStringLiteral("<p>") + text + QStringLiteral("</p>");
        });
    }
    // Undoes the constructor so a failing check leaves no worker blocked and no function pointing
    // into this object.
    ~HeldRenders()
    {
        // Cleared first so a pane made while draining does not pick up a lambda that refers to
        // this struct.
        DocumentContentView::setDefaultRenderFunction({});
        // 1000 permits free every held render and any that start before the drain; waitForDone
        // then blocks until the pool is idle.
        release.release(1000);
        QThreadPool::globalInstance()->waitForDone();
        // Takes back every unused permit, leaving the count at zero before the pool size is put
        // back.
        release.acquire(release.available());
        QThreadPool::globalInstance()->setMaxThreadCount(poolSize);
    }

    // A member initialiser runs before the constructor body, so this is the pool size from before
    // the body raises it, and the destructor restores it.
    const int poolSize = QThreadPool::globalInstance()->maxThreadCount();
    QThread *gui = QThread::currentThread();
    // Starts with no permits, so every render off the window thread blocks until the test releases
    // it.
    QSemaphore release;
    // Set by any render that ran on the window thread; tests assert it stays false.
    std::atomic<bool> onGuiThread{false};
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    // The largest number of renders in flight at once; heldFirstRenderLeavesWindowFree expects 1.
    std::atomic<int> mostAtOnce{0};
};

} // namespace

// Qt Test object whose private slots each run as a test, with a matching _data slot supplying rows
// where there is one.
class tst_DocumentContentView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row names the stored view mode and which of editor, preview and formatting group must
    // show; the last row stores lowercase "split", which the pane must read as the split layout.
    void layouts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("editorShown");
        QTest::addColumn<bool>("previewShown");
        QTest::addColumn<bool>("formattingShown");
        QTest::newRow("Editor") << QStringLiteral("Editor") << true << false << true;
        QTest::newRow("Split") << QStringLiteral("Split") << true << true << true;
        // The preview-only layout hides the formatting group as well as the editor.
        QTest::newRow("Preview") << QStringLiteral("Preview") << false << true << false;
        QTest::newRow("unknown reads as split") << QStringLiteral("split") << true << true << true;
    }

    // Each layout shows what it names and keeps the text; typing in between survives
    // every switch, in the editor and in the document.
    void layouts()
    {
        QFETCH(QString, stored);
        WindowFixture f;
        f.manager.newDocument(QStringLiteral("# Title\n\nBody"), true);
        TabDocument *document = f.manager.selectedDocument();
        auto pane = showPane(f.manager, document);
        // Typing goes through the editor's text view, and the document must hold the result
        // straight away.
        QCOMPARE(pane->splitter()->x(), 0); // no outline: the content starts at the edge
        pane->editor()->textView()->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane->editor()->textView(), QStringLiteral(" typed"));
        const QString expected = QStringLiteral("# Title\n\nBody typed");
        QCOMPARE(document->text(), expected);

        // The setting changes after the pane is shown and the checks follow with no wait, so the
        // pane must lay itself out again as soon as the value is stored.
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), stored);
        QTEST(pane->editor()->isVisible(), "editorShown");
        QTEST(pane->preview()->isVisible(), "previewShown");
        QTEST(pane->toolbar()->formattingGroup()->isVisible(), "formattingShown");
        // Only the Split rows show both halves; only then must the split button be highlighted and
        // the editor keep at least the minimum split width of a 1200-wide pane.
        const bool split = pane->editor()->isVisible() && pane->preview()->isVisible();
        QCOMPARE(pane->toolbar()->viewModeButton(ViewMode::Split)->isHighlighted(), split);
        if (split)
            QVERIFY(pane->editor()->width() >= DocumentContentView::minimumSplitWidth);

        // Switching back to Editor must keep the typed text in both editor and document, and the
        // preview's HTML from before the switches must still hold the heading.
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Editor"));
        QCOMPARE(pane->editor()->text(), expected);
        QCOMPARE(document->text(), expected);
        QVERIFY(pane->renderedHTML().contains(QStringLiteral("Title")));
    }

    // Drag 0 keeps the even split; -150 moves the handle left first. The widths are applied in
    // order, both wider and narrower than the starting 1200.
    void splitKeepsShareOnResize_data()
    {
        QTest::addColumn<int>("drag");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("even split") << 0 << QList<int>{1800, 1300, 760, 1600};
        QTest::newRow("after a drag") << -150 << QList<int>{1800, 900, 1400};
    }

    // Both panes keep their share of the width however the window is sized, and the
    // handle is something a user can see and grab.
    void splitKeepsShareOnResize()
    {
        QFETCH(int, drag);
        QFETCH(QList<int>, widths);
        WindowFixture f;
        f.manager.newDocument(sampleMarkdown, true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        PaneSplitter *splitter = pane->splitter();
        // handle(1) sits between the splitter's first two widgets; handle(0) comes before the
        // first widget and is never shown by QSplitter.
        QSplitterHandle *handle = splitter->handle(1);
        QVERIFY(handle->isVisible());
        // At least 5 pixels wide and a centre pixel unlike the Base colour: a handle that is there
        // but invisible or too thin fails here.
        QVERIFY(handle->width() >= 5);
        QCOMPARE(handle->cursor().shape(), Qt::SplitHCursor);
        const QImage look = handle->grab().toImage();
        QVERIFY(look.pixelColor(handle->width() / 2, handle->height() / 2) != pane->palette().color(QPalette::Base));

        // Share is the editor's part of the room both halves take: 590 of 590 plus 590 gives 0.5.
        const auto share = [&] {
            const int room = pane->editor()->width() + pane->preview()->width();
            return double(pane->editor()->width()) / room;
        };
        // Retried, since the split sizes can settle after the pane is shown.
        QTRY_VERIFY(qAbs(share() - 0.5) < 0.01);
        if (drag != 0) {
            dragHandle(handle, drag);
            // A 150-pixel drag in a 1200-wide pane moves the share by about 0.12, well past 0.05.
            QVERIFY(qAbs(share() - 0.5) > 0.05);
        }
        // The share after any drag is the one every later width must keep.
        const double expected = share();
        for (const int width : widths) {
            pane->resize(width, 600);
            const auto kept = [&] {
                const int room = pane->editor()->width() + pane->preview()->width();
                // The halves must fill all but 20 pixels of the width, and the editor must be
                // within 3 pixels of its share: at 900 wide with a share of 0.5 and a room of 890,
                // the editor must be 442 to 448 pixels.
                return room > width - 20 && qAbs(pane->editor()->width() - expected * room) <= 3;
            };
            // qWaitFor uses its default timeout; on failure the message gives the width and both
            // halves' widths.
            QVERIFY2(QTest::qWaitFor(kept), qPrintable(QStringLiteral("at %1: editor %2, preview %3")
                                                            .arg(width)
                                                            .arg(pane->editor()->width())
                                                            .arg(pane->preview()->width())));
        }
    }

    // Clicking a view mode button stores the mode and the layout follows with no wait.
    void toolbarSwitchesLayout()
    {
        WindowFixture f;
        f.manager.newDocument(QStringLiteral("text"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        QTest::mouseClick(pane->toolbar()->viewModeButton(ViewMode::Preview), Qt::LeftButton);
        QCOMPARE(Settings::shared().stringValue(QStringLiteral("preferredViewMode")), QStringLiteral("Preview"));
        QVERIFY(!pane->editor()->isVisible());
        QTest::mouseClick(pane->toolbar()->viewModeButton(ViewMode::Editor), Qt::LeftButton);
        QCOMPARE(Settings::shared().stringValue(QStringLiteral("preferredViewMode")), QStringLiteral("Editor"));
        QVERIFY(pane->editor()->isVisible());
        QCOMPARE(pane->editor()->text(), QStringLiteral("text"));
    }

    // after is the stored view mode once the request is handled: Preview becomes Editor so the
    // find bar has an editor to open in, while Split and Editor stay as they are.
    void findRouting_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("after");
        QTest::newRow("find in preview") << false << QStringLiteral("Preview") << QStringLiteral("Editor");
        QTest::newRow("replace in preview") << true << QStringLiteral("Preview") << QStringLiteral("Editor");
        QTest::newRow("find in split") << false << QStringLiteral("Split") << QStringLiteral("Split");
        QTest::newRow("replace in editor") << true << QStringLiteral("Editor") << QStringLiteral("Editor");
    }

    // Only the pane of the requested document reacts: a stored "Preview" becomes
    // "Editor", then the request is posted for that document once, after the switch,
    // and its editor opens the find bar. The other document's pane posts nothing.
    void findRouting()
    {
        QFETCH(bool, replace);
        QFETCH(QString, stored);
        WindowFixture f;
        // Stored before the panes are made, so both open in that layout.
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), stored);
        f.manager.newDocument(QStringLiteral("other"), true);
        TabDocument *other = f.manager.selectedDocument();
        // The document made last is selected, and the manager's find and replace requests go to
        // the selected one.
        f.manager.newDocument(QStringLiteral("find me"), true);
        TabDocument *target = f.manager.selectedDocument();
        auto otherPane = showPane(f.manager, other);
        auto targetPane = showPane(f.manager, target);
        PostRecorder recorder;

        if (replace)
            f.manager.requestReplace();
        else
            f.manager.requestFind();
        // Checked at once: the layout switch happens inside the request call, before anything is
        // posted.
        QTEST(Settings::shared().stringValue(QStringLiteral("preferredViewMode")), "after");
        QVERIFY(recorder.posts.isEmpty()); // posted after the current update
        // The post arrives on a later pass of the event loop; QTRY retries until it has.
        QTRY_COMPARE(recorder.posts.size(), 1);
        QCOMPARE(recorder.posts.at(0).replace, replace);
        QCOMPARE(recorder.posts.at(0).documentID, target->id());
        QVERIFY(targetPane->editor()->isVisible());
        QVERIFY(targetPane->editor()->findBar()->isVisible());
        QVERIFY(!otherPane->editor()->findBar()->isVisible());
        // One more event pass must bring no second post for the same request.
        QCoreApplication::processEvents();
        QCOMPARE(recorder.posts.size(), 1);
    }

    // A request for another open document leaves this pane's layout alone.
    void requestForOtherDocumentChangesNothing()
    {
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Preview"));
        f.manager.newDocument(QStringLiteral("shown"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // This second document becomes selected, but no pane shows it.
        f.manager.newDocument(QStringLiteral("selected elsewhere"), true);
        PostRecorder recorder;
        // No pane of the selected document exists: nothing may change or be posted.
        f.manager.requestFind();
        // One event pass gives any posted request a chance to arrive before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(Settings::shared().stringValue(QStringLiteral("preferredViewMode")), QStringLiteral("Preview"));
        QVERIFY(recorder.posts.isEmpty());
        // The shown pane keeps its preview-only layout, so its editor stays hidden.
        QVERIFY(!pane->editor()->isVisible());
    }

    // The outline lists the sample's headings; clicking one puts the editor's caret at
    // that heading.
    void outlineMovesCaret()
    {
        WindowFixture f;
        // Set before the pane is made, so the pane is built with its outline.
        Settings::shared().setValue(QStringLiteral("showOutline"), true);
        f.manager.newDocument(sampleMarkdown, true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        OutlineSidebar *outline = pane->outline();
        QVERIFY(outline);
        // With the outline shown the splitter starts one pixel past the outline's width.
        QCOMPARE(pane->splitter()->x(), DocumentContentView::outlineWidth + 1);
        QStringList titles;
        for (const OutlineEntry &entry : outline->items())
            titles << entry.title;
        QCOMPARE(titles, (QStringList{QStringLiteral("Project notes"), QStringLiteral("Tasks"), QStringLiteral("Details"),
                                      QStringLiteral("Code")}));
        QCOMPARE(outline->list()->count(), 4);

        // Each entry's location is a character offset into the text: ten characters from there are
        // exactly "## Details".
        const OutlineEntry details = outline->items().at(2);
        QCOMPARE(sampleMarkdown.mid(details.location, 10), QStringLiteral("## Details"));
        QListWidget *list = outline->list();
        const QRect row = list->visualItemRect(list->item(2));
        // Clicked on the list's viewport at the row's centre, as a user would, rather than by
        // selecting the item in code.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(pane->editor()->textView()->textCursor().position(), int(details.location));

        // Turning the setting off takes the outline away: outline() then returns null.
        Settings::shared().setValue(QStringLiteral("showOutline"), false);
        QVERIFY(!pane->outline());
    }

    // Rows on fences and indented code. In "shorter fence does not close" the fence opens with
    // four backticks, the three-backtick line inside leaves it open so "# not" stays code, and the
    // next four-backtick line closes it, leaving F as the only heading.
    void outlineSkipsCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("backtick fence") << "# A\n```\n# not\n```\n## B" << QStringList{"A", "B"};
        QTest::newRow("tilde fence with info") << "~~~ sh\n# comment\n~~~\n# C" << QStringList{"C"};
        QTest::newRow("indented fence") << "   ```\n# not\n   ```\n# D" << QStringList{"D"};
        QTest::newRow("longer closing fence") << "````\n# not\n`````\n# E" << QStringList{"E"};
        QTest::newRow("shorter fence does not close") << "````\n```\n# not\n````\n# F" << QStringList{"F"};
        QTest::newRow("other marker does not close") << "```\n~~~\n# not\n```\n# G" << QStringList{"G"};
        // A fence with no closing line makes the rest of the text code, so only H, above it, is a
        // heading.
        QTest::newRow("unclosed fence runs to the end") << "# H\n```\n# not" << QStringList{"H"};
        QTest::newRow("backtick in info is no fence") << "``` a`b\n# I" << QStringList{"I"};
        // Four leading spaces make the backtick line indented code, not a fence, so the unindented
        // "# J" after it is still a heading.
        QTest::newRow("four spaces is no fence") << "    ```\n# J\n    ```" << QStringList{"J"};
        QTest::newRow("crlf") << "```\r\n# not\r\n```\r\n# K" << QStringList{"K"};
        QTest::newRow("heading right after indented code") << "text\n\n    code\n# L" << QStringList{"L"};
        QTest::newRow("no code at all") << "# M\n## N" << QStringList{"M", "N"};
    }

    // Heading-like lines in code blocks are code, not headings: the outline leaves them out.
    void outlineSkipsCode()
    {
        // Checks both the static parse and the rows a sidebar builds from the same text.
        QFETCH(QString, text);
        QFETCH(QStringList, titles);
        QStringList found;
        for (const OutlineEntry &entry : OutlineSidebar::headings(text))
            found << entry.title;
        QCOMPARE(found, titles);
        // The count is read with no wait, so for texts this short the rows are there as soon as
        // the sidebar is built.
        OutlineSidebar sidebar(QUuid::createUuid(), [text] { return text; });
        QCOMPARE(sidebar.list()->count(), titles.size());
    }

    // In the preview-only layout a click on a heading brings the page to it; the
    // editor still gets its caret there.
    void outlineScrollsPreview()
    {
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("showOutline"), true);
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Preview"));
        QString text = QStringLiteral("# Top\n\n");
        // Eighty paragraphs push the second-level heading far below the first screen of the page.
        for (int i = 0; i < 80; ++i)
            text += QStringLiteral("Paragraph %1 with enough words to take a line.\n\n").arg(i);
        // The fenced "# Fake" is code and must not count, leaving two outline entries; the bold
        // text checks a heading title with inline markup.
        text += QStringLiteral("```\n# Fake\n```\n\n## Far **down**\n\nEnd.\n");
        // The tail gives the page enough height below the heading to scroll it to the top.
        for (int i = 0; i < 80; ++i)
            text += QStringLiteral("Tail %1.\n\n").arg(i);
        f.manager.newDocument(text, true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        QWebEnginePage *page = pane->preview()->page();
        // One h2 in the content means the render has reached the page.
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelectorAll('#content h2').length === 1")));
        QCOMPARE(runScript(page, QStringLiteral("window.scrollY")).toInt(), 0);

        OutlineSidebar *outline = pane->outline();
        QCOMPARE(outline->items().size(), 2);
        QListWidget *list = outline->list();
        // Row 1 is the "Far down" heading; the click must move the editor's caret even though the
        // editor is hidden in this layout.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(pane->editor()->textView()->textCursor().position(), int(outline->items().at(1).location));
        // Waits until the page has scrolled and the heading's top is within 2 pixels of the top of
        // the viewport.
        QVERIFY(waitForScript(page, QStringLiteral("window.scrollY > 0 && Math.abs(document.querySelector('#content h2')"
                                                   ".getBoundingClientRect().top) < 2")));
    }

    // A new heading appears after the pause, not at once.
    void outlineFollowsTyping()
    {
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("showOutline"), true);
        // An empty text has no headings, so the list starts hidden.
        f.manager.newDocument(QString(), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        OutlineSidebar *outline = pane->outline();
        QVERIFY(outline->items().isEmpty());
        QVERIFY(outline->list()->isHidden());
        QTest::keyClicks(pane->editor()->textView(), QStringLiteral("# Fresh"));
        // Right after typing the rows are unchanged and a reparse is pending: the outline waits
        // for a pause.
        QVERIFY(outline->items().isEmpty());
        QVERIFY(outline->isReparsePending());
        QTRY_COMPARE(outline->items().size(), 1);
        QCOMPARE(outline->items().at(0).title, QStringLiteral("Fresh"));
    }

    void outlineRowsFollowText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("longText");
        // Three headings at levels 1, 2 and 1; each row changes them in one way.
        const QString three = QStringLiteral("# A\n\ntext\n\n## B\n\nmore\n\n# C\n");
        QTest::newRow("words typed, no heading changed") << three << QStringLiteral("# A\n\ntexts typed\n\n## B\n\nmore\n\n# C\n") << false;
        QTest::newRow("heading added in the middle") << three << QStringLiteral("# A\n\n### New\n\n## B\n\nmore\n\n# C\n") << false;
        QTest::newRow("heading removed") << three << QStringLiteral("# A\n\ntext\n\nmore\n\n# C\n") << false;
        QTest::newRow("heading renamed") << three << QStringLiteral("# A\n\ntext\n\n## Bee\n\nmore\n\n# C\n") << false;
        QTest::newRow("level changed") << three << QStringLiteral("# A\n\ntext\n\n# B\n\nmore\n\n# C\n") << false;
        // Three identical headings with one removed: rows must follow even where titles and levels
        // cannot tell them apart.
        QTest::newRow("twins, one removed") << QStringLiteral("# T\n# T\n# T\n") << QStringLiteral("# T\n# T\n") << false;
        QTest::newRow("all gone") << three << QStringLiteral("plain\n") << false;
        QTest::newRow("from none") << QStringLiteral("plain\n") << three << false;
        // Past the inline size the parse runs on a worker.
        QTest::newRow("long text, heading added") << three << QStringLiteral("# A\n\n### New\n\n## B\n\nmore\n\n# C\n") << true;
        QTest::newRow("long text, all gone") << three << QStringLiteral("plain\n") << true;
    }

    // After a change and the pause, the rows are the new text's headings, in order and
    // at their levels, whichever rows were made again.
    void outlineRowsFollowText()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, longText);
        QString filler;
        if (longText) {
            // Filler grows until it is longer than inlineParseChars; it has no headings and comes
            // after them, so the expected rows are those of before or after alone.
            while (filler.size() <= OutlineSidebar::inlineParseChars)
                filler += QStringLiteral("Quartz lanterns glow beside the tide, row after row.\n\n");
        }
        // Each row as text and the value stored at Qt::UserRole + 1, which must be the heading's
        // level: "B/2".
        const auto rows = [](const OutlineSidebar &sidebar) {
            QStringList shown;
            for (int i = 0; i < sidebar.list()->count(); ++i) {
                const QListWidgetItem *item = sidebar.list()->item(i);
                shown << item->text() + QLatin1Char('/') + item->data(Qt::UserRole + 1).toString();
            }
            return shown;
        };
        const auto expected = [](const QString &text) {
            QStringList wanted;
            for (const OutlineEntry &entry : OutlineSidebar::headings(text))
                wanted << entry.title + QLatin1Char('/') + QString::number(entry.level);
            return wanted;
        };
        QString text = before + filler;
        // The getter captures text by reference, so reassigning text changes what the next parse
        // reads; text is declared before the sidebar and so outlives it.
        OutlineSidebar sidebar(QUuid::createUuid(), [&text] { return text; });
        // The first parse may run on a worker for long texts, so the rows are waited for before
        // they are compared.
        QTRY_VERIFY(!sidebar.isReparsePending());
        QCOMPARE(rows(sidebar), expected(before));
        text = after + filler;
        // textChanged only marks a reparse as pending; it is checked before the pause ends.
        sidebar.textChanged();
        QVERIFY(sidebar.isReparsePending());
        QTRY_VERIFY(!sidebar.isReparsePending());
        // Items are compared with a fresh parse of the whole new text, locations included, not
        // only titles.
        QCOMPARE(sidebar.items(), OutlineSidebar::headings(after + filler));
        QCOMPARE(rows(sidebar), expected(after));
        // The list is hidden exactly when the new text has no headings.
        QCOMPARE(sidebar.list()->isHidden(), expected(after).isEmpty());
    }

    // The copy menu's two entries put the page on the clipboard, report the toolbar as
    // their source and show "Copied" for a moment; Share offers the desktop's choices.
    void toolbarCopyAndShare()
    {
        WindowFixture f;
        DocumentExporter exporter;
        DocumentExportCommands commands(f.manager, exporter);
        QStringList events;
        // The observer records each event as name and source; it captures a local list, so it is
        // cleared before the slot returns.
        Analytics::setObserver([&events](const QString &name, const QVariantMap &properties) {
            events << name + QLatin1Char('/') + properties.value(QStringLiteral("source")).toString();
        });
        f.manager.newDocument(QStringLiteral("# Copy me\n\nSome *text*."), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        DocumentToolbar *toolbar = pane->toolbar();
        // The copy and share entries act through these commands, which the toolbar does not have
        // until they are set.
        toolbar->setExportCommands(&commands);

        GlyphButton *copy = toolbar->copyButton();
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
        QCOMPARE(copy->toolTip(), QStringLiteral("Copy formatted \u2014 paste into Google Docs, email, and more"));
        QMenu *menu = toolbar->copyMenu();
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Copy as Rich Text"));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Copy as HTML"));
        QVERIFY(!menu->actions().at(0)->icon().isNull());
        // Clicking the copy button opens its menu rather than copying; the menu is then hidden and
        // its actions triggered directly.
        QTest::mouseClick(copy, Qt::LeftButton);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();

        menu->actions().at(0)->trigger();
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data->html().contains(QStringLiteral("<h1")));
        // The plain text on the clipboard is the Markdown source, while the HTML part holds the
        // rendered heading.
        QCOMPARE(data->text(), QStringLiteral("# Copy me\n\nSome *text*."));
        QVERIFY(toolbar->isShowingCopied());
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        // "Copied" goes back to "Copy" within five seconds.
        QVERIFY(QTest::qWaitFor([&] { return !toolbar->isShowingCopied(); }, 5000));
        QCOMPARE(copy->text(), QStringLiteral("Copy"));

        menu->actions().at(1)->trigger();
        const QString html = QGuiApplication::clipboard()->text();
        // The HTML copy is a whole page, starting with a doctype or an html tag.
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")) || html.startsWith(QStringLiteral("<html")));
        QVERIFY(html.contains(QStringLiteral("Copy me")));
        QVERIFY(toolbar->isShowingCopied());
        QCOMPARE(events, (QStringList{QStringLiteral("copy_rich_text/toolbar"), QStringLiteral("copy_html/toolbar")}));

        GlyphButton *share = toolbar->shareButton();
        QCOMPARE(share->toolTip(), QStringLiteral("Share"));
        QTest::mouseClick(share, Qt::LeftButton);
        // The fixture's alerts record the share menu instead of showing it; it must be anchored at
        // the share button's top-left in global coordinates.
        QCOMPARE(f.alerts.menus.size(), 1);
        QCOMPARE(f.alerts.menus.at(0).items.first(), QStringLiteral("Email"));
        QCOMPARE(f.alerts.menus.at(0).anchor.topLeft(), share->mapToGlobal(QPoint(0, 0)));
        Analytics::setObserver(nullptr);
    }

    void toolbarFitsNarrowWindows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("allFormatting");
        // At 900 pixels some formatting buttons must be left out; at 1400 all of them fit.
        QTest::newRow("default window") << 900 << false;
        QTest::newRow("wide window") << 1400 << true;
    }

    // However narrow the window, the toolbar's controls never land on top of each
    // other: formatting buttons that do not fit are left out from the end, and come
    // back when there is room.
    void toolbarFitsNarrowWindows()
    {
        QFETCH(int, width);
        QFETCH(bool, allFormatting);
        WindowFixture f;
        f.manager.newDocument(QStringLiteral("text"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // As in the main window, whose minimum size is set below what the row asks for.
        pane->setMinimumSize(1, 1);
        pane->resize(600, 600); // narrower first: the buttons must come back
        // Retried until the toolbar has shrunk with the pane, so the later resize has to bring
        // buttons back.
        QTRY_VERIFY(pane->toolbar()->width() <= 600);
        pane->resize(width, 600);
        DocumentToolbar *toolbar = pane->toolbar();
        // The toolbar must take the pane's full width before its controls are measured.
        QTRY_COMPARE(toolbar->width(), width);
        QList<QWidget *> controls;
        // isVisibleTo(toolbar) counts a control as shown whenever the toolbar would show it,
        // whatever the toolbar's own state.
        for (QWidget *child : toolbar->findChildren<QWidget *>()) {
            if (child->isVisibleTo(toolbar) && (qobject_cast<GlyphButton *>(child) || qobject_cast<QLabel *>(child)))
                controls << child;
        }
        // More than ten controls means the scan really found the row.
        QVERIFY(controls.size() > 10);
        // Every control must lie inside the toolbar, and each pair must not overlap: n controls
        // give n(n-1)/2 pair checks.
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QRect a(controls[i]->mapTo(toolbar, QPoint(0, 0)), controls[i]->size());
            QVERIFY2(toolbar->rect().contains(a), qPrintable(controls[i]->accessibleName()));
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                const QRect b(controls[j]->mapTo(toolbar, QPoint(0, 0)), controls[j]->size());
                QVERIFY2(!a.intersects(b), qPrintable(controls[i]->accessibleName() + QStringLiteral(" / ")
                                                      + controls[j]->accessibleName()));
            }
        }
        const QList<GlyphButton *> formatting = toolbar->formattingButtons();
        const auto shown = std::count_if(formatting.cbegin(), formatting.cend(),
                                         [toolbar](GlyphButton *b) { return b->isVisibleTo(toolbar); });
        // All formatting buttons show only at the wide width, and at least three stay even at 900.
        QCOMPARE(shown == formatting.size(), allFormatting);
        QVERIFY(shown >= 3);
    }

    void overflowMenuActs_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        // 0: the narrowest the pane gets.
        QTest::newRow("last formatting button") << 900 << QStringLiteral("Insert table") << QString() << QJsonValue();
        // The tab in the entry's text separates the label from its shortcut.
        QTest::newRow("bold, with its keys") << 0 << QStringLiteral("Bold\tCtrl+B") << QString() << QJsonValue();
        QTest::newRow("text size") << 0 << QStringLiteral("Increase text size") << QStringLiteral("fontSize")
                                   << QJsonValue(16);
        QTest::newRow("appearance") << 0 << QStringLiteral("Dark") << QStringLiteral("appearanceMode")
                                    << QJsonValue(QStringLiteral("Dark"));
    }

    // What the row leaves out acts from the overflow menu as its button would.
    void overflowMenuActs()
    {
        QFETCH(int, width);
        QFETCH(QString, entry);
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Editor"));
        f.manager.newDocument(QStringLiteral("line"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // A row width of 0 uses the pane's own minimum size hint width.
        pane->resize(width > 0 ? width : pane->minimumSizeHint().width(), 600);
        DocumentToolbar *toolbar = pane->toolbar();
        // The overflow button appears only once something is left out of the row.
        QTRY_VERIFY(toolbar->overflowButton()->isVisible());
        // The toolbar must not be narrower than its own minimum size hint.
        QVERIFY(toolbar->width() >= toolbar->minimumSizeHint().width());
        QTest::mouseClick(toolbar->overflowButton(), Qt::LeftButton);
        QTRY_VERIFY(toolbar->overflowMenu()->isVisible());
        QAction *chosen = nullptr;
        QStringList entries;
        for (QAction *action : toolbar->overflowMenu()->actions()) {
            entries << action->text();
            if (action->text() == entry)
                chosen = action;
        }
        // On failure the message lists every entry the menu held, joined with "|".
        QVERIFY2(chosen, qPrintable(entries.join(QLatin1Char('|'))));
        chosen->trigger();
        toolbar->overflowMenu()->hide();
        // An empty key marks a formatting entry: the document must have changed from "line" and
        // the editor must show the same text; otherwise the stored setting must equal the row's
        // value.
        if (key.isEmpty()) {
            QVERIFY(f.manager.selectedDocument()->text() != QStringLiteral("line"));
            QCOMPARE(pane->editor()->text(), f.manager.selectedDocument()->text());
        } else {
            QCOMPARE(Settings::shared().storedValue(key), stored);
        }
    }

    void toolbarFormatting_data()
    {
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("expected");
        // Each tooltip names a button; expected is what it makes of a line of text that is wholly
        // selected.
        QTest::newRow("heading 1") << QStringLiteral("Heading 1") << QStringLiteral("# line");
        QTest::newRow("bullet") << QStringLiteral("Bullet list") << QStringLiteral("- line");
        QTest::newRow("bold") << QStringLiteral("Bold (Ctrl+B)") << QStringLiteral("**line**");
    }

    // A toolbar button acts on the selected document's editor and no other.
    void toolbarFormatting()
    {
        QFETCH(QString, tooltip);
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Editor"));
        // The view exists before the documents, so its pane follows the selection to the second
        // one.
        MainView view(f.manager);
        view.resize(1100, 600);
        view.show();
        f.manager.newDocument(QStringLiteral("line"), true);
        TabDocument *first = f.manager.selectedDocument();
        f.manager.newDocument(QStringLiteral("line"), true);
        TabDocument *second = f.manager.selectedDocument();
        DocumentContentView *pane = view.documentPane();
        // The whole line is selected so the format applies to all of it.
        pane->editor()->textView()->selectAll();
        GlyphButton *button = nullptr;
        // Buttons are found by tooltip, so a changed tooltip fails the QVERIFY below.
        for (GlyphButton *each : pane->toolbar()->formattingButtons())
            if (each->toolTip() == tooltip)
                button = each;
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTEST(second->text(), "expected");
        QTEST(pane->editor()->text(), "expected");
        // The first document holds the same text and must be untouched: the button acts on the
        // selected document alone.
        QCOMPARE(first->text(), QStringLiteral("line"));
        QVERIFY(second->isModified());
    }

    // The Vim setting reaches every open pane at once, and the pane hands its editor
    // the manager the ex commands save through.
    void vimSettingReachesEveryPane()
    {
        WindowFixture f;
        const QString path = f.writeFile(QStringLiteral("note.md"), "abc");
        f.manager.openFile(path);
        TabDocument *saved = f.manager.selectedDocument();
        f.manager.newDocument(QStringLiteral("other"), true, false);
        auto first = showPane(f.manager, saved);
        // The second pane shows the last document in the manager's list, the new one.
        auto second = showPane(f.manager, f.manager.documents().last());
        // Vim counts as on only when the editor has a controller, it is enabled and it sits in
        // Normal mode.
        const auto vimOn = [](DocumentContentView *pane) {
            return pane->editor()->vim() && pane->editor()->vim()->isEnabled()
                && pane->editor()->vim()->mode() == VimModeController::Mode::Normal;
        };
        QVERIFY(!vimOn(first.get()) && !vimOn(second.get()));

        // Both panes switch at once, with no wait.
        Settings::shared().setValue(QStringLiteral("vimModeEnabled"), true);
        QVERIFY(vimOn(first.get()));
        QVERIFY(vimOn(second.get()));

        SorvaneTextView *view = first->editor()->textView();
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(0);
        view->setTextCursor(cursor);
        // At offset 0 of "abc", x deletes the character under the caret; ":w" then Return writes
        // through the manager, so the file on disk reads "bc".
        QTest::keyClicks(view, QStringLiteral("x:w"));
        QTest::keyClick(view, Qt::Key_Return);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("bc"));

        Settings::shared().setValue(QStringLiteral("vimModeEnabled"), false);
        // Turning the setting off leaves each editor's controller in Insert mode.
        QCOMPARE(first->editor()->vim()->mode(), VimModeController::Mode::Insert);
        QCOMPARE(second->editor()->vim()->mode(), VimModeController::Mode::Insert);
        // Removed so later slots start without the key.
        Settings::shared().remove(QStringLiteral("vimModeEnabled"));
    }

    void textSizeAndAppearance_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("canDecrease");
        QTest::addColumn<bool>("canIncrease");
        QTest::addColumn<double>("afterDecrease");
        // Each row gives a stored size, the label shown, whether each button is enabled and the
        // stored size after one decrease.
        QTest::newRow("default") << 15.0 << QStringLiteral("15") << true << true << 14.0;
        // At the smallest size the decrease button is disabled, so clicking it leaves 11.
        QTest::newRow("smallest") << 11.0 << QStringLiteral("11") << false << true << 11.0;
        QTest::newRow("largest") << 24.0 << QStringLiteral("24") << true << false << 23.0;
        // The label drops the fraction, 15.9 shows as "15", while a decrease takes exactly one
        // off: 14.9.
        QTest::newRow("fraction") << 15.9 << QStringLiteral("15") << true << true << 14.9;
    }

    void textSizeAndAppearance()
    {
        QFETCH(double, size);
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("fontSize"), size);
        f.manager.newDocument(QStringLiteral("text"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        DocumentToolbar *toolbar = pane->toolbar();
        QTEST(toolbar->fontSizeLabel()->text(), "label");
        QTEST(toolbar->decreaseButton()->isEnabled(), "canDecrease");
        QTEST(toolbar->increaseButton()->isEnabled(), "canIncrease");
        QCOMPARE(pane->editor()->fontSize(), size);
        // One decrease must change the stored size, and the editor's font must follow the stored
        // value.
        QTest::mouseClick(toolbar->decreaseButton(), Qt::LeftButton);
        QTEST(Settings::shared().doubleValue(QStringLiteral("fontSize")), "afterDecrease");
        QCOMPARE(pane->editor()->fontSize(), Settings::shared().doubleValue(QStringLiteral("fontSize")));

        // Auto highlights the half circle and stores "Auto".
        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
        // The third appearance button is the one for Dark; the first is Auto.
        QVERIFY(toolbar->appearanceButtons().at(2)->isHighlighted());
        QTest::mouseClick(toolbar->appearanceButtons().at(0), Qt::LeftButton);
        QCOMPARE(Settings::shared().stringValue(QStringLiteral("appearanceMode")), QStringLiteral("Auto"));
        QVERIFY(toolbar->appearanceButtons().at(0)->isHighlighted());
        QVERIFY(!toolbar->appearanceButtons().at(2)->isHighlighted());

        // The outline button turns the setting on and the pane gains an outline at once.
        QTest::mouseClick(toolbar->outlineButton(), Qt::LeftButton);
        QVERIFY(Settings::shared().boolValue(QStringLiteral("showOutline")));
        QVERIFY(pane->outline());
    }

    // Several edits within the delay give one render, of the final text, off the GUI
    // thread; the word count follows the same pause.
    void renderDebounce()
    {
        WindowFixture f;
        f.manager.newDocument(QString(), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // Atomics, since the render runs on a pool worker while the test reads on the window
        // thread.
        std::atomic<int> renders{0};
        std::atomic<bool> offGuiThread{true};
        QThread *gui = QThread::currentThread();
        // Set on this pane only, replacing the function it was made with.
        pane->setRenderFunction([&](const QString &text) {
            ++renders;
            if (QThread::currentThread() == gui)
                offGuiThread = false;
            return QStringLiteral("<p>") + text + QStringLiteral("</p>");
        });
        QSignalSpy rendered(pane.get(), &DocumentContentView::renderedHTMLChanged);
        // Thirteen key clicks, each an edit, within the debounce delay.
        QTest::keyClicks(pane->editor()->textView(), QStringLiteral("one two three"));
        QVERIFY(rendered.wait());
        // The whole burst of typing gives exactly one render.
        QCOMPARE(renders.load(), 1);
        QVERIFY(offGuiThread.load());
        QCOMPARE(pane->renderedHTML(), QStringLiteral("<p>one two three</p>"));
        // The word count is retried, since it may land after the render signal.
        QTRY_COMPARE(pane->cachedWordCount(), 3);
        QCOMPARE(pane->toolbar()->wordCountLabel()->text(), QStringLiteral("3 words"));
        // The pool is drained and events run so a late second render would be counted before the
        // final check.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(renders.load(), 1);
    }

    // A render that finishes after a newer one was asked for is dropped; the newer one
    // waits for the worker rather than running beside it.
    void staleRenderIsDropped()
    {
        WindowFixture f;
        f.manager.newDocument(QString(), true);
        TabDocument *document = f.manager.selectedDocument();
        auto pane = showPane(f.manager, document);
        std::atomic<bool> slowStarted{false};
        QSemaphore releaseSlow;
        // A render of "slow" blocks on the semaphore until the test releases it; any other text
        // renders at once.
        pane->setRenderFunction([&](const QString &text) {
            if (text == QLatin1String("slow")) {
                slowStarted = true;
                releaseSlow.acquire();
            }
            return QStringLiteral("<p>") + text + QStringLiteral("</p>");
        });
        // A failed check must not leave the worker waiting for ever.
        const auto release = qScopeGuard([&] {
            releaseSlow.release();
            QThreadPool::globalInstance()->waitForDone();
        });
        QSignalSpy rendered(pane.get(), &DocumentContentView::renderedHTMLChanged);
        pane->editor()->textView()->insertPlainText(QStringLiteral("slow"));
        QCOMPARE(document->text(), QStringLiteral("slow"));
        // The slow render must have started on the worker before the text is replaced.
        QTRY_VERIFY(slowStarted.load());
        pane->editor()->textView()->selectAll();
        QSignalSpy requested(pane.get(), &DocumentContentView::renderRequested);
        // Selecting all and inserting replaces "slow" with "fast"; renderRequested shows the new
        // render was asked for.
        pane->editor()->textView()->insertPlainText(QStringLiteral("fast"));
        QVERIFY(requested.wait());
        // Nothing has rendered yet: the fast render waits for the held worker rather than running
        // beside it.
        QCOMPARE(rendered.size(), 0);

        // Once released, the slow result is dropped, and the next signal brings the fast text.
        releaseSlow.release();
        QVERIFY(rendered.wait());
        QCOMPARE(pane->renderedHTML(), QStringLiteral("<p>fast</p>"));
        // After the pool drains and two event passes, the HTML is still "fast" and only one signal
        // came, so the slow result never reached the pane.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(pane->renderedHTML(), QStringLiteral("<p>fast</p>"));
        QCOMPARE(rendered.size(), 1);
    }

    void typingDuringRenderCopiesNothing_data()
    {
        QTest::addColumn<bool>("outline");
        QTest::newRow("outline hidden") << false;
        QTest::newRow("outline shown") << true;
    }

    // A render of a long text runs for seconds, and the outline and the word count
    // read it too: none of them may keep a claim on the document's text, or the next
    // key copies all of it on the window thread before it can change a character.
    void typingDuringRenderCopiesNothing()
    {
        QFETCH(bool, outline);
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("showOutline"), outline);
        // Made before the pane so the pane's renders are held.
        HeldRenders held;
        QString text;
        // At least twice preparedSpareChars, built from a heading and a paragraph repeated.
        while (text.size() < 2 * TabDocument::preparedSpareChars)
            text += QStringLiteral("## Harbour\n\nQuartz lanterns glow beside the tide.\n\n");
        f.manager.newDocument(text, true);
        // Dropping the test's own copy leaves it holding no share in the document's text buffer,
        // so only the pane and its parts could keep one.
        text = QString();
        TabDocument *document = f.manager.selectedDocument();
        DocumentContentView pane(f.manager, document);
        pane.resize(1200, 600);
        pane.show();
        // The editor finishes loading first; the first render is then held on a worker.
        QTRY_VERIFY(!pane.editor()->isLoading());
        QTRY_COMPARE(held.started.load(), 1);
        QTRY_VERIFY(pane.cachedWordCount() > 0);
        const int words = pane.cachedWordCount();
        // The first edit gives the tab a buffer of its own (the saved text shares the
        // one it opened with); the pause after it starts the next render, which runs
        // once the first is let go, and the count and the outline read the text again.
        document->userEditedRange(0, 0, QStringLiteral("Tide "));
        // Lets the first render finish; the second then starts and is held with the edited text.
        held.release.release(1);
        QTRY_COMPARE(held.started.load(), 2);
        // The edit added the word "Tide", so the count rises by exactly one.
        QTRY_COMPARE(pane.cachedWordCount(), words + 1);
        if (outline)
            QTRY_VERIFY(!pane.outline()->isReparsePending());
        // The second render is still held, so the worker is still busy with the text while the
        // next edit is made.
        QVERIFY(pane.isRendering());

        // The address of the text's buffer before the edit.
        const QChar *before = document->text().constData();
        // Replaces the "i" at offset 1 with "y"; the same buffer address after shows the edit
        // changed the text in place rather than copying it.
        document->userEditedRange(1, 1, QStringLiteral("y"));
        QCOMPARE(document->text().left(5), QStringLiteral("Tyde "));
        QCOMPARE(document->text().constData(), before);
        Settings::shared().remove(QStringLiteral("showOutline"));
    }

    // A pane shows its document's preview without waiting for typing, rendered by the
    // real converter.
    void firstRenderNeedsNoTyping()
    {
        WindowFixture f;
        f.manager.newDocument(QStringLiteral("# Hello\n\nworld *here*"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        QVERIFY(!pane->isRendering());
        // The preview's HTML must equal what MarkdownToHTML makes of the same text, so the real
        // converter ran.
        QCOMPARE(pane->renderedHTML(), MarkdownToHTML::renderedBodyHTML(QStringLiteral("# Hello\n\nworld *here*")));
        QVERIFY(pane->renderedHTML().contains(QStringLiteral("<em>here</em>")));
        // Four words: "#", "Hello", "world" and "*here*" are split on whitespace, with the mark
        // and the asterisks kept in their words.
        QCOMPARE(pane->cachedWordCount(), 4);
        QCOMPARE(pane->toolbar()->wordCountLabel()->text(), QStringLiteral("4 words"));
    }

    // Switching tabs replaces the pane, often just as its render comes back from the
    // worker: the result must find no way back into the pane that went.
    void panesGoAsTheirRendersFinish()
    {
        WindowFixture f;
        std::atomic<int> rendered{0};
        // Counts every render of every pane made afterwards and returns the text unchanged; it
        // captures a local, so it is cleared before the slot returns.
        DocumentContentView::setDefaultRenderFunction([&](const QString &text) {
            ++rendered;
            return text;
        });
        for (const char *text : {"one", "two", "three"})
            f.manager.newDocument(QString::fromLatin1(text), true);
        MainWindow window(f.manager, [] { return true; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Four hundred switches: each waits for a render, then runs the deferred deletions at once
        // so the old pane is destroyed while later renders may still be in flight.
        for (int round = 0; round < 400; ++round) {
            const int before = rendered.load();
            f.manager.selectNextTab();
            QVERIFY(QTest::qWaitFor([&] { return rendered.load() > before; }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Drains the pool and runs events so any late result is delivered before the function is
        // cleared.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        DocumentContentView::setDefaultRenderFunction({});
    }

    // The first render of a window's pane runs off the window thread: the window is
    // built and shows the text while it is held, the preview says it is rendering,
    // and edits meanwhile queue one render of the latest text, never one per edit.
    void heldFirstRenderLeavesWindowFree()
    {
        WindowFixture f;
        HeldRenders held;
        f.manager.newDocument(QStringLiteral("first text"), true);
        MainWindow window(f.manager, [] { return true; });
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentContentView *pane = window.mainView()->documentPane();
        QVERIFY(pane);
        // Building and showing the window ran no render on the window thread.
        QVERIFY(!held.onGuiThread.load());
        QCOMPARE(pane->editor()->text(), QStringLiteral("first text"));
        // The first render has started and is held, and the pane reports it is rendering.
        QTRY_COMPARE(held.started.load(), 1);
        QVERIFY(pane->isRendering());
        QCOMPARE(pane->preview()->status(), MarkdownPreview::Status::Rendering);
        QTRY_VERIFY(pane->preview()->statusNote().contains(QStringLiteral("Rendering")));
        // No HTML has landed while the render is held.
        QVERIFY(pane->renderedHTML().isEmpty());

        // Three edits while the first render is held: each request outdates the last.
        QSignalSpy rendered(pane, &DocumentContentView::renderedHTMLChanged);
        QSignalSpy requested(pane, &DocumentContentView::renderRequested);
        auto *text = pane->editor()->textView();
        text->moveCursor(QTextCursor::End);
        // Each insert must bring a render request before the next one is made.
        for (const char *word : {" one", " two", " three"}) {
            text->insertPlainText(QString::fromLatin1(word));
            QVERIFY(requested.wait());
        }
        QVERIFY(pane->isRendering());
        // Still only one render started: the requests wait for the worker instead of starting
        // their own.
        QCOMPARE(held.started.load(), 1);

        // Released, the first result is dropped and the latest text alone follows.
        held.release.release(1);
        // The second render starts once the first is released, with the latest text.
        QTRY_COMPARE(held.started.load(), 2);
        held.release.release(1);
        QVERIFY(rendered.wait());
        // The one signal carries the text with all three words, and the first result never showed.
        QCOMPARE(pane->renderedHTML(), QStringLiteral("<p>first text one two three</p>"));
        QCOMPARE(rendered.size(), 1);
        QVERIFY(!pane->isRendering());
        QCOMPARE(pane->preview()->status(), MarkdownPreview::Status::Current);
        QCOMPARE(pane->preview()->statusNote(), QString());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(held.started.load(), 2);
        // No two renders were ever held at once, and none ran on the window thread.
        QCOMPARE(held.mostAtOnce.load(), 1);
        QVERIFY(!held.onGuiThread.load());
    }

    void previewMadeAfterFirstPaint_data()
    {
        QTest::addColumn<bool>("renderFirst");
        // First row: the render lands before the pane is painted. Second row: renders are held, so
        // the preview exists before any result.
        QTest::newRow("render lands before the paint") << true;
        QTest::newRow("render lands after the preview is made") << false;
    }

    // The web view is made only once the pane has been painted, and then gets what
    // came before it: the settings, the latest render and the text typed meanwhile.
    void previewMadeAfterFirstPaint()
    {
        QFETCH(bool, renderFirst);
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("fontSize"), 19.0);
        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
        // Only the second row holds renders; the first keeps whatever function new panes get by
        // default.
        std::optional<HeldRenders> held;
        if (!renderFirst)
            held.emplace();
        f.manager.newDocument(QStringLiteral("# Early"), true);
        TabDocument *document = f.manager.selectedDocument();
        // Built but not yet shown, so it has not been painted.
        DocumentContentView pane(f.manager, document);
        pane.resize(1200, 600);
        // The splitter's second widget as a preview, null until the web view has been made.
        const auto made = [&] { return qobject_cast<MarkdownPreview *>(pane.splitter()->widget(1)); };
        pane.editor()->textView()->moveCursor(QTextCursor::End);
        pane.editor()->textView()->insertPlainText(QStringLiteral(" typed"));
        QCOMPARE(document->text(), QStringLiteral("# Early typed"));
        if (renderFirst)
            QTRY_VERIFY(pane.renderedHTML().contains(QStringLiteral("typed")));
        // Typing and a landed render still make no web view before the first paint.
        QVERIFY(!made());

        // Showing paints the pane, after which the preview is made.
        pane.show();
        QTRY_VERIFY(made());
        MarkdownPreview *preview = made();
        QCOMPARE(pane.preview(), preview);
        QVERIFY(preview->isVisible());
        QVERIFY(preview->width() >= DocumentContentView::minimumSplitWidth);
        if (!renderFirst) {
            QCOMPARE(preview->status(), MarkdownPreview::Status::Rendering);
            // Releases every held render so the typed text can reach the page.
            held->release.release(1000);
        }
        QWebEnginePage *page = preview->page();
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelector('#content').textContent.includes('Early typed')")));
        // The stored font size of 19 and the Dark mode must both reach the page made after they
        // were set.
        QCOMPARE(runScript(page, QStringLiteral("getComputedStyle(document.body).fontSize")).toString(),
                 QStringLiteral("19px"));
        QCOMPARE(runScript(page, QStringLiteral("getComputedStyle(document.documentElement).colorScheme")).toString(),
                 QStringLiteral("dark"));
        QCOMPARE(preview->status(), MarkdownPreview::Status::Current);
    }

    // A text past the limit is never handed to the converter; the preview says why.
    void tooLargeIsNotRendered()
    {
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Preview"));
        HeldRenders held;
        // Permits are released up front, so any render would run at once and be counted in
        // started.
        held.release.release(1000);
        // One character over the limit.
        f.manager.newDocument(QString(DocumentContentView::previewSizeLimit + 1, QLatin1Char('x')), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        QCOMPARE(pane->preview()->status(), MarkdownPreview::Status::TooLarge);
        QVERIFY(pane->preview()->statusNote().contains(QStringLiteral("too large")));
        QVERIFY(!pane->isRendering());
        // started at 0 means the converter was never called.
        QCOMPARE(held.started.load(), 0);

        // Back under the limit, it renders again and the note goes.
        f.manager.selectedDocument()->setText(QStringLiteral("small"));
        QTRY_COMPARE(pane->renderedHTML(), QStringLiteral("<p>small</p>"));
        QCOMPARE(pane->preview()->status(), MarkdownPreview::Status::Current);
        QCOMPARE(pane->preview()->statusNote(), QString());
    }

    // Text replaced from outside (revert) reaches the editor and the preview.
    void revertReachesEditorAndPreview()
    {
        WindowFixture f;
        f.manager.openFile(f.writeFile(QStringLiteral("note.md"), "saved\n"));
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        pane->editor()->textView()->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane->editor()->textView(), QStringLiteral("changed"));
        // Queues 0 as the answer the fixture gives to the next alert it is asked.
        f.alerts.alertAnswers = {0};
        f.manager.revertCurrentDocument();
        // The editor shows the saved text straight after the revert, before any render.
        QCOMPARE(pane->editor()->text(), QStringLiteral("saved\n"));
        QSignalSpy rendered(pane.get(), &DocumentContentView::renderedHTMLChanged);
        // A render follows the revert, with the saved text and not the typed one.
        QVERIFY(rendered.wait());
        QVERIFY(pane->renderedHTML().contains(QStringLiteral("saved")));
        QVERIFY(!pane->renderedHTML().contains(QStringLiteral("changed")));
    }

    // The preview's page renderer killed, as the system does when memory runs out: the
    // pane shows the document again, with what was typed while the page was gone, the
    // keyboard stays with the editor, and the preview's log says what happened.
    void previewComesBackAfterItsRendererEnds()
    {
        // Made first so every message logged during the slot is captured.
        MessageCapture messages;
        WindowFixture f;
        f.manager.newDocument(QStringLiteral("# Before"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // The window must be active before the editor can hold focus.
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        pane->editor()->textView()->setFocus();
        QTRY_VERIFY(pane->editor()->textView()->hasFocus());
        MarkdownPreview *preview = pane->preview();
        QWebEnginePage *page = preview->page();
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelector('#content').textContent.includes('Before')")));
        // The process id of the page's renderer, which must be a real process.
        const qint64 ended = page->renderProcessPid();
        QVERIFY(ended > 0);
        // SIGKILL through kill; 0 means the signal was sent.
        QCOMPARE(::kill(pid_t(ended), SIGKILL), 0);
        pane->editor()->textView()->moveCursor(QTextCursor::End);
        // Typed while the page is gone; it must appear once the page is back.
        QTest::keyClicks(pane->editor()->textView(), QStringLiteral(" and after"));

        // Waits up to 60 seconds for a new renderer with a different process id and the page
        // loaded again.
        QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() > 0 && page->renderProcessPid() != ended
                                     && preview->isPageLoaded(),
                                 60000);
        QVERIFY(waitForScript(page,
                              QStringLiteral("document.querySelector('#content').textContent.includes('Before and after')")));
        QCOMPARE(preview->statusNote(), QString());
        // On failure the message names the widget that holds focus instead.
        QVERIFY2(pane->editor()->textView()->hasFocus(),
                 qPrintable(QDebug::toString(QApplication::focusWidget())));
        // The preview's log category must hold a message saying the renderer ended; on failure all
        // of its messages are printed.
        QVERIFY2(messages.inCategory("sorvane.preview").join(u'\n').contains(QStringLiteral("renderer ended")),
                 qPrintable(messages.inCategory("sorvane.preview").join(u'\n')));
    }

    void wordCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << QString() << 0;
        // Whitespace alone, including tabs and CRLF, counts as no words.
        QTest::newRow("blank") << QStringLiteral(" \t\n\r\n  ") << 0;
        QTest::newRow("double space, blank line") << QStringLiteral("two  words\n\nthird") << 3;
        // Line and paragraph separators, next line, vertical tab and form feed each split words,
        // leaving six.
        QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c\u0085d\u000be\u000cf") << 6;
        // A no-break space splits words too.
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << 2;
        QTest::newRow("punctuation stays in words") << QStringLiteral("it's well-known, isn't it?") << 4;
        // A combining mark after a space does not make a word of its own: "a" and "b" give 2.
        QTest::newRow("combining mark after space") << QStringLiteral("a \u0301b") << 2;
        QTest::newRow("accent on a word") << QStringLiteral("cafe\u0301 ok") << 2;
        // A joined emoji sequence counts as one word.
        QTest::newRow("emoji sequence") << QStringLiteral("\U0001F469\u200D\U0001F4BB codes") << 2;
    }

    void wordCount()
    {
        QFETCH(QString, text);
        QTEST(DocumentContentView::wordCount(text), "count");
    }

    // Distraction-free: no toolbar row, the outline stays.
    void distractionFreeHidesToolbarOnly()
    {
        WindowFixture f;
        Settings::shared().setValue(QStringLiteral("showOutline"), true);
        f.manager.newDocument(QStringLiteral("# A"), true);
        auto pane = showPane(f.manager, f.manager.selectedDocument());
        // Turning the setting on hides the toolbar at once while the outline stays shown.
        Settings::shared().setValue(QStringLiteral("distractionFree"), true);
        QVERIFY(!pane->toolbar()->isVisible());
        QVERIFY(pane->outline() && pane->outline()->isVisible());
        Settings::shared().setValue(QStringLiteral("distractionFree"), false);
        QVERIFY(pane->toolbar()->isVisible());
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_DocumentContentView)
#include "tst_DocumentContentView.moc"
