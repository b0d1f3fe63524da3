#include "ScriptedAlertPresenter.h"
#include "TestEnvironment.h"
#include "WebEngineTest.h"
#include "WindowTestSupport.h"
#include "documents/DocumentManager.h"
#include "editor/EditorView.h"
#include "shell/QuitGate.h"
#include "editor/SorvaneTextView.h"
#include "documents/EditorRequestHub.h"
#include "documents/TabDocument.h"
#include "editor/FindReplaceBar.h"
#include "platform/Settings.h"
#include "window/MainWindow.h"
#include "window/DocumentContentView.h"
#include "window/DocumentToolbar.h"
#include "window/GlyphButton.h"
#include "window/MainView.h"
#include "window/OutlineSidebar.h"
#include "preview/MarkdownPreview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}
// WCAG contrast of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between any pixel of `area` and the colour at its right end,
// where a short title leaves the background bare.
double textContrast(const QImage &image, const QRect &area)
{
    const QColor background = image.pixelColor(area.right() - 2, area.center().y());
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    }
    return best;
}

// The window with the layout asked for, a stand-in workspace sidebar and the sample
// text in a tab, shown; the settings are set before the window reads them.
struct ShownWindow
{
    ShownWindow(const QString &viewMode, bool outline, bool workspace)
        : configured(configure(viewMode, outline, workspace))
    {
        window.mainView()->setWorkspaceSidebar(sidebar);
        f.manager.newDocument(sampleMarkdown, true);
        window.show();
    }
    static bool configure(const QString &viewMode, bool outline, bool workspace)
    {
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), viewMode);
        Settings::shared().setShowOutline(outline);
        Settings::shared().setValue(QStringLiteral("showWorkspace"), workspace);
        return true;
    }

    WindowFixture f;
    bool configured;
    QuitGate gate{f.manager};
    MainWindow window{f.manager, [this] { return gate.requestQuit(); }};
    QWidget *sidebar = new QWidget;
};

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Typing in the window reaches the document without touching the bytes the user
    // did not edit: CRLF endings, a non-breaking space and U+2028 survive.
    void typingKeepsUneditedBytes()
    {
        ScriptedAlertPresenter alerts;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.md"));
        const QByteArray original = "# Title\r\nA\xc2\xa0" "b\xe2\x80\xa8" "c\r\n";
        writeAll(path, original);

        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        manager.openFile(path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *editor = window.findChild<SorvaneTextView *>();
        QVERIFY(editor);
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral("xy"));
        TabDocument *doc = manager.selectedDocument();
        QVERIFY(doc && doc->isModified());
        QVERIFY(manager.save(doc));
        QCOMPARE(readAll(path), original + "xy");
    }

    // Revert puts the disk text back into the editor; undo cannot bring the edit back.
    void revertReachesTheEditor()
    {
        ScriptedAlertPresenter alerts;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.md"));
        writeAll(path, "saved\n");
        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        manager.openFile(path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<EditorView *>();
        QVERIFY(view);
        view->textView()->moveCursor(QTextCursor::End);
        QTest::keyClicks(view->textView(), QStringLiteral("more"));
        QCOMPARE(manager.selectedDocument()->text(), QStringLiteral("saved\nmore"));
        alerts.alertAnswers = {0};
        manager.revertCurrentDocument();
        QCOMPARE(view->text(), QStringLiteral("saved\n"));
        view->textView()->undo();
        QCOMPARE(view->text(), QStringLiteral("saved\n"));
        QVERIFY(!manager.selectedDocument()->isModified());
    }

    void nothingIsCutAtTheDefaultSize_data()
    {
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<bool>("outline");
        QTest::addColumn<bool>("workspace");
        QTest::newRow("split, outline and workspace") << QStringLiteral("Split") << true << true;
        QTest::newRow("split and outline") << QStringLiteral("Split") << true << false;
        QTest::newRow("editor, outline and workspace") << QStringLiteral("Editor") << true << true;
        QTest::newRow("preview and workspace") << QStringLiteral("Preview") << false << true;
        QTest::newRow("editor alone") << QStringLiteral("Editor") << false << false;
    }

    // At the default size, and when the user tries to make it smaller, every pane
    // shows whole beside the others, the split panes keep their minimum width, and
    // every toolbar control is on the row or in its overflow menu.
    void nothingIsCutAtTheDefaultSize()
    {
        QFETCH(QString, viewMode);
        QFETCH(bool, outline);
        QFETCH(bool, workspace);
        ShownWindow shown(viewMode, outline, workspace);
        MainWindow &window = shown.window;
        QWidget *sidebar = shown.sidebar;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentContentView *pane = window.mainView()->documentPane();
        QVERIFY(pane);

        for (const QSize asked : {QSize(900, 700), QSize(300, 200)}) {
            window.resize(asked);
            QTRY_VERIFY(window.width() >= std::min(asked.width(), window.minimumWidth()));
            QTRY_COMPARE(pane->toolbar()->width(), pane->width());
            QVERIFY(window.minimumWidth() >= window.mainView()->minimumContentSize().width());
            QVERIFY(window.minimumHeight() >= 400);

            // The panes side by side, each whole inside the window.
            QList<QWidget *> panes;
            if (workspace)
                panes << sidebar;
            if (outline)
                panes << pane->outline();
            if (viewMode != QLatin1String("Preview"))
                panes << pane->editor();
            if (viewMode != QLatin1String("Editor"))
                panes << pane->preview();
            QRect last;
            for (QWidget *each : std::as_const(panes)) {
                QTRY_VERIFY(each->isVisible());
                const QRect area(each->mapTo(&window, QPoint(0, 0)), each->size());
                const QString name = QString::fromLatin1(each->metaObject()->className());
                QVERIFY2(window.rect().contains(area), qPrintable(name));
                QVERIFY2(area.left() >= last.right(), qPrintable(name));
                QVERIFY2(area.width() >= 200, qPrintable(name));
                last = area;
            }
            if (viewMode == QLatin1String("Split")) {
                QVERIFY(pane->editor()->width() >= DocumentContentView::minimumSplitWidth);
                QVERIFY(pane->preview()->width() >= DocumentContentView::minimumSplitWidth);
            }

            // The toolbar: nothing out of the row or on top of another control.
            DocumentToolbar *toolbar = pane->toolbar();
            QList<QWidget *> controls;
            for (QWidget *child : toolbar->findChildren<QWidget *>()) {
                if (child->isVisibleTo(toolbar) && (qobject_cast<GlyphButton *>(child) || qobject_cast<QLabel *>(child)))
                    controls << child;
            }
            for (qsizetype i = 0; i < controls.size(); ++i) {
                const QRect a(controls[i]->mapTo(toolbar, QPoint(0, 0)), controls[i]->size());
                QVERIFY2(toolbar->rect().contains(a), qPrintable(controls[i]->accessibleName()));
                for (qsizetype j = i + 1; j < controls.size(); ++j) {
                    const QRect b(controls[j]->mapTo(toolbar, QPoint(0, 0)), controls[j]->size());
                    QVERIFY2(!a.intersects(b), qPrintable(controls[i]->accessibleName() + QStringLiteral(" / ")
                                                          + controls[j]->accessibleName()));
                }
            }
            // Each formatting command is a button on the row or an entry of the overflow menu.
            QStringList offered;
            if (toolbar->overflowButton()->isVisible()) {
                QTest::mouseClick(toolbar->overflowButton(), Qt::LeftButton);
                QTRY_VERIFY(toolbar->overflowMenu()->isVisible());
                for (QAction *action : toolbar->overflowMenu()->actions())
                    offered << action->text().section(QLatin1Char('\t'), 0, 0);
                toolbar->overflowMenu()->hide();
            }
            int hiddenFormatting = 0;
            for (GlyphButton *button : toolbar->formattingButtons()) {
                const QString name = button->toolTip().section(QStringLiteral(" ("), 0, 0);
                if (viewMode == QLatin1String("Preview")) {
                    QVERIFY2(!button->isVisible() && !offered.contains(name), qPrintable(name));
                } else if (!button->isVisible()) {
                    ++hiddenFormatting;
                    QVERIFY2(offered.contains(name), qPrintable(name));
                }
            }
            if (!toolbar->wordCountLabel()->isVisible())
                QVERIFY(offered.contains(toolbar->wordCountLabel()->text()));
            QCOMPARE(toolbar->overflowButton()->isVisible(), !offered.isEmpty());
            QCOMPARE(toolbar->overflowButton()->isVisible(),
                     hiddenFormatting > 0 || !toolbar->wordCountLabel()->isVisible());
        }
    }

    void findBarWholeAtTheMinimumSize_data()
    {
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<bool>("outline");
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<bool>("replace");
        QTest::newRow("split beside the folder sidebar") << QStringLiteral("Split") << false << true << false;
        QTest::newRow("split, outline and folder sidebar, replacing")
            << QStringLiteral("Split") << true << true << true;
        QTest::newRow("editor beside the folder sidebar") << QStringLiteral("Editor") << false << true << false;
        QTest::newRow("split alone, replacing") << QStringLiteral("Split") << false << false << true;
        QTest::newRow("split, outline and folder sidebar") << QStringLiteral("Split") << true << true << false;
        QTest::newRow("editor beside the folder sidebar and the outline, replacing")
            << QStringLiteral("Editor") << true << true << true;
    }

    // Made as small as it goes, the window still shows every control of the find bar
    // whole: the field with room for a few words, the buttons, "Match Case" and the
    // status, with the "Not found" it may say. The least width the panes need has room
    // for the bar: opening it leaves the window's minimum where it was (the bar takes
    // more rows where one is too wide).
    void findBarWholeAtTheMinimumSize()
    {
        QFETCH(QString, viewMode);
        QFETCH(bool, outline);
        QFETCH(bool, workspace);
        QFETCH(bool, replace);
        ShownWindow shown(viewMode, outline, workspace);
        MainWindow &window = shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentContentView *pane = window.mainView()->documentPane();
        FindReplaceBar *bar = pane->editor()->findBar();
        window.resize(300, 200);
        QTRY_COMPARE(window.width(), window.minimumWidth());
        const int least = window.minimumWidth();
        const QUuid id = shown.f.manager.selectedDocument()->id();
        if (replace)
            EditorRequestHub::shared().requestReplace(id);
        else
            EditorRequestHub::shared().requestFind(id);
        QTRY_VERIFY(bar->isVisible());
        QTest::keyClicks(bar->findField(), QStringLiteral("nowhere in the text"));
        // The editor, with the bar, asks for no more width than it has at the window's least.
        QVERIFY2(pane->editor()->minimumSizeHint().width() <= pane->editor()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(pane->editor()->minimumSizeHint().width()).arg(pane->editor()->width())));
        // Narrower, the bar takes more rows: the room it asks for then is all there.
        QTRY_VERIFY(bar->width() >= bar->minimumSizeHint().width() && bar->height() >= bar->minimumSizeHint().height());
        QCOMPARE(window.minimumWidth(), least);
        QCOMPARE(window.width(), least);
        grabAndKeep(window, QStringLiteral("find-bar-at-minimum-") + QString::fromLatin1(QTest::currentDataTag()));

        QVERIFY(window.rect().contains(QRect(bar->mapTo(&window, QPoint(0, 0)), bar->size())));
        const QFontMetrics metrics = bar->findField()->fontMetrics();
        QStringList cut;
        for (QWidget *control : bar->findChildren<QWidget *>()) {
            const bool isControl = qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractButton *>(control)
                                   || qobject_cast<QLabel *>(control);
            // A field's own clear button is the field's business.
            if (!control->isVisibleTo(bar) || !isControl || qobject_cast<QLineEdit *>(control->parentWidget()))
                continue;
            const QRect area(control->mapTo(bar, QPoint(0, 0)), control->size());
            const QString name = control->metaObject()->className() + QStringLiteral(" ")
                                 + (control->property("text").toString().isEmpty()
                                        ? control->property("placeholderText").toString()
                                        : control->property("text").toString());
            if (auto *field = qobject_cast<QLineEdit *>(control)) {
                // Room for a few words beside the field's own frame and clear button.
                if (field->width() - field->minimumSizeHint().width() < metrics.horizontalAdvance(QStringLiteral("two words")))
                    cut << name;
            } else if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLabel *>(control)) {
                if (control->width() < control->sizeHint().width())
                    cut << name;
            }
            if (!bar->rect().contains(area))
                cut << name + QStringLiteral(" (outside)");
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'|')));
    }

    void minimumFollowsThePanels_data()
    {
        QTest::addColumn<int>("resizedTo");
        QTest::newRow("outline") << 0;
        QTest::newRow("outline, the window widened by the user meanwhile") << 1300;
    }

    // The window's minimum follows the panels shown now: up when the outline comes,
    // widening the window, and down again when it goes, when the window gets back the
    // width the user had, unless the user has chosen another since.
    void minimumFollowsThePanels()
    {
        QFETCH(int, resizedTo);
        ShownWindow shown(QStringLiteral("Split"), false, true);
        MainWindow &window = shown.window;
        Settings &settings = Settings::shared();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(900, 600);
        QTRY_COMPARE(window.width(), 900);
        const int without = window.minimumWidth();
        QVERIFY(without < 900);

        settings.setShowOutline(true);
        QTRY_VERIFY(window.minimumWidth() > 900);
        QTRY_COMPARE(window.width(), window.minimumWidth());
        if (resizedTo) {
            window.resize(resizedTo, 600);
            QTRY_COMPARE(window.width(), resizedTo);
        }

        settings.setShowOutline(false);
        QTRY_COMPARE(window.minimumWidth(), without);
        QTRY_COMPARE(window.width(), resizedTo ? resizedTo : 900);
        window.resize(300, 200);
        QTRY_COMPARE(window.width(), without);
    }

    void windowWithinTheScreen_data()
    {
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<bool>("find");
        QTest::newRow("split, outline and folder sidebar") << QStringLiteral("Split") << false;
        QTest::newRow("split, outline and folder sidebar, finding") << QStringLiteral("Split") << true;
        QTest::newRow("editor, outline and folder sidebar, finding") << QStringLiteral("Editor") << true;
    }

    // However many panels show, the window's minimum never exceeds the screen, and the
    // window stays on it; on a small screen (the test also runs on a 1024 by 600 one)
    // the panes give up some of their room.
    void windowWithinTheScreen()
    {
        QFETCH(QString, viewMode);
        QFETCH(bool, find);
        ShownWindow shown(viewMode, true, true);
        MainWindow &window = shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (find) {
            EditorRequestHub::shared().requestFind(shown.f.manager.selectedDocument()->id());
            QTRY_VERIFY(window.mainView()->documentPane()->editor()->findBar()->isVisible());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect screen = window.screen()->availableGeometry();
        grabAndKeep(window, QStringLiteral("window-within-%1x%2-").arg(screen.width()).arg(screen.height())
                                + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(window.minimumWidth() <= screen.width() && window.minimumHeight() <= screen.height(),
                 qPrintable(QDebug::toString(window.minimumSize())));
        QVERIFY2(screen.contains(window.frameGeometry()), qPrintable(QDebug::toString(window.frameGeometry())));
    }

    void previewKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("find bar opened and closed with Esc") << QStringLiteral("find");
        QTest::newRow("outline hidden and shown") << QStringLiteral("outline");
        QTest::newRow("workspace hidden and shown") << QStringLiteral("workspace");
        QTest::newRow("distraction-free on and off") << QStringLiteral("distractionFree");
        QTest::newRow("preview hidden and shown") << QStringLiteral("editorOnly");
        QTest::newRow("editor hidden and shown") << QStringLiteral("previewOnly");
    }

    // The reader's place in the preview survives the panels around it coming and going:
    // the block at the top of the view stays there, to within a few pixels. The window is
    // as a writer first has it with both sidebars on: the default size, grown to what
    // the panes beside each other need, so each panel that comes or goes resizes the
    // preview. The engine's own scroll anchoring keeps the place when only the width
    // changes; when the height changes with it (distraction-free) only the page's
    // keep-place script does.
    void previewKeepsItsPlace()
    {
        QFETCH(QString, change);
        WindowFixture f;
        Settings &settings = Settings::shared();
        settings.setShowOutline(true);
        settings.setValue(QStringLiteral("showWorkspace"), true);
        QuitGate gate(f.manager);
        MainWindow window(f.manager, [&gate] { return gate.requestQuit(); });
        window.mainView()->setWorkspaceSidebar(new QWidget);
        QString text = QStringLiteral("# Top\n\n");
        for (int i = 0; i < 120; ++i)
            text += QStringLiteral("## Part %1\n\nParagraph %1 %2\n\n")
                        .arg(i)
                        .arg(QStringLiteral("with enough words to take a few lines, more of them as the view narrows. ")
                                 .repeated(3));
        f.manager.newDocument(text, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentContentView *pane = window.mainView()->documentPane();
        QVERIFY(pane->outline() && pane->outline()->isVisible());
        QWebEnginePage *page = pane->preview()->page();
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelectorAll('#content h2').length === 120")));
        // "Part 40" at the very top of the view, and staying there: blocks near the view
        // take their real heights a frame or more after it scrolls, so the place is taken
        // again until three polls in a row find it unmoved.
        QVERIFY(waitForScript(page, QStringLiteral("(function () { var h = document.querySelectorAll('#content h2')[40];"
                                                   " window.__top = h; window.__still = window.__still || 0;"
                                                   " if (Math.abs(h.getBoundingClientRect().top) < 1) return ++window.__still >= 3;"
                                                   " h.scrollIntoView(); window.__still = 0; return false; })()")));
        const int startWidth = pane->preview()->width();

        const auto toggle = [&](bool on) {
            if (change == QLatin1String("find")) {
                FindReplaceBar *bar = pane->editor()->findBar();
                if (on) {
                    EditorRequestHub::shared().requestFind(f.manager.selectedDocument()->id());
                    QTRY_VERIFY(bar->isVisible());
                } else {
                    QTest::keyClick(bar->findField(), Qt::Key_Escape);
                    QTRY_VERIFY(!bar->isVisible());
                }
            } else if (change == QLatin1String("outline")) {
                settings.setShowOutline(!on);
            } else if (change == QLatin1String("workspace")) {
                settings.setValue(QStringLiteral("showWorkspace"), !on);
            } else if (change == QLatin1String("distractionFree")) {
                settings.setValue(change, on);
            } else {
                const bool editor = change == QLatin1String("editorOnly");
                settings.setValue(QStringLiteral("preferredViewMode"),
                                  QString::fromLatin1(on ? (editor ? "Editor" : "Preview") : "Split"));
            }
        };
        // The page has taken the view's new size (and is on screen) before it is asked.
        // The view's size is read on every look, as the layout and the window may still
        // be moving when the change returns: three looks in a row must agree.
        QString pageState;
        const auto settled = [&] {
            MarkdownPreview *preview = pane->preview();
            int agreed = 0;
            return TestDeadline::waitFor([&] {
                if (!preview->isVisible())
                    return true;
                pageState = runScript(page, QStringLiteral("document.visibilityState + ' '"
                                                           " + window.innerWidth + 'x' + window.innerHeight"))
                                .toString();
                const QString wanted = QStringLiteral("visible %1x%2").arg(preview->width()).arg(preview->height());
                agreed = pageState == wanted ? agreed + 1 : 0;
                pageState += QStringLiteral(" (the view: %1)").arg(wanted);
                return agreed >= 3;
            });
        };
        const QString inPlace = QStringLiteral("Math.abs(window.__top.getBoundingClientRect().top) <= 3");
        QList<int> widths;
        for (const bool on : {true, false}) {
            toggle(on);
            QVERIFY2(settled(), qPrintable(pageState));
            if (!pane->preview()->isVisible())
                continue;
            widths.append(pane->preview()->width());

            // The page puts the reader back as it handles its resize, a frame later.
            QVERIFY2(waitForScript(page, inPlace),
                     qPrintable(runScript(page, QStringLiteral("String(window.__top.getBoundingClientRect().top)"))
                                    .toString()));
        }
        // Back as it was; the preview had another width between (but where the change
        // does not touch the columns beside it). At this size the find bar needs more
        // room than the editor has: the window grows for it and keeps that width.
        if (change == QLatin1String("find"))
            QVERIFY2(widths.last() >= startWidth, qPrintable(QString::number(widths.last())));
        else
            QCOMPARE(widths.last(), startWidth);
        if (change != QLatin1String("find") && change != QLatin1String("editorOnly"))
            QVERIFY2(widths.first() != startWidth, qPrintable(QString::number(startWidth)));
    }

    // The window shows the view in the middle and carries whatever title it sets.
    void windowFollowsTheViewTitle()
    {
        ScriptedAlertPresenter alerts;
        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        QCOMPARE(window.centralWidget(), window.mainView());
        QCOMPARE(window.size(), QSize(900, 700));
        QCOMPARE(window.windowTitle(), QStringLiteral("sorv.ane"));
        manager.newDocument(QStringLiteral("text"), false);
        // The view settles its title one turn of the event loop after the change.
        QTRY_VERIFY(window.windowTitle().contains(QStringLiteral("Untitled")));
        QCOMPARE(window.windowTitle(), window.mainView()->windowTitle());
        window.mainView()->setWindowTitle(QString());
        QCOMPARE(window.windowTitle(), QStringLiteral("sorv.ane"));
    }

    void darkAppearanceEverywhere_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<bool>("dark");
        QTest::newRow("Dark") << QStringLiteral("Dark") << true;
        QTest::newRow("Light") << QStringLiteral("Light") << false;
    }

    // The chosen appearance reaches every view: the outline's rows stay readable,
    // alerts and file dialogs (windows of their own) take the same scheme, and the
    // page in the preview is told the scheme.
    void darkAppearanceEverywhere()
    {
        QFETCH(QString, appearance);
        QFETCH(bool, dark);
        ScriptedAlertPresenter alerts;
        Settings::shared().setValue(QStringLiteral("showOutline"), true);
        Settings::shared().setValue(QStringLiteral("preferredViewMode"), QStringLiteral("Split"));
        Settings::shared().setValue(QStringLiteral("appearanceMode"), appearance);
        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        manager.newDocument(QStringLiteral("# Heading\n\nText.\n"), true);
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentContentView *pane = window.mainView()->documentPane();
        QVERIFY(pane && pane->outline());

        QListWidget *list = pane->outline()->list();
        QCOMPARE(list->count(), 1);
        const QImage rows = list->viewport()->grab().toImage();
        const QRect row = list->visualItemRect(list->item(0));
        const QColor background = rows.pixelColor(row.right() - 2, row.center().y());
        QCOMPARE(background.lightnessF() < 0.5, dark);
        QVERIFY2(textContrast(rows, row) >= 4.5, qPrintable(QString::number(textContrast(rows, row))));

        QMessageBox box(&window);
        QFileDialog dialog(&window);
        for (QWidget *other : {static_cast<QWidget *>(&box), static_cast<QWidget *>(&dialog)}) {
            const QPalette palette = other->palette();
            QCOMPARE(palette.color(QPalette::Window).lightnessF() < 0.5, dark);
            QVERIFY(contrast(palette.color(QPalette::Window), palette.color(QPalette::WindowText)) >= 4.5);
        }

        QWebEnginePage *page = pane->preview()->page();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(waitForScript(page, QStringLiteral("getComputedStyle(document.documentElement).colorScheme === '%1'").arg(scheme)));

        // Back to the desktop's own scheme for whatever runs next.
        Settings::shared().setValue(QStringLiteral("appearanceMode"), QStringLiteral("Auto"));
        Settings::shared().remove(QStringLiteral("showOutline"));
        Settings::shared().remove(QStringLiteral("preferredViewMode"));
    }

    // Distraction-free hides the menu bar; leaving it brings the bar back.
    void distractionFreeDropsTheMenuBar()
    {
        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.menuBar()->isVisible());
        Settings::shared().setValue(QStringLiteral("distractionFree"), true);
        QVERIFY(!window.menuBar()->isVisible());
        Settings::shared().setValue(QStringLiteral("distractionFree"), false);
        QVERIFY(window.menuBar()->isVisible());
    }

    // Closing the window is quitting: each modified tab is asked about, last first.
    // Cancel, or a save that cannot happen, keeps everything open.
    void closingAsksAboutModifiedTabs_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<QByteArray>("firstOnDisk");
        QTest::addColumn<QByteArray>("secondOnDisk");
        // Buttons: 0 Save, 1 Don't Save, 2 Cancel. The second tab is asked first.
        QTest::newRow("save both") << QList<int>{0, 0} << true << 2 << QByteArray("one+") << QByteArray("two+");
        QTest::newRow("don't save both") << QList<int>{1, 1} << true << 2 << QByteArray("one") << QByteArray("two");
        QTest::newRow("save last, drop first") << QList<int>{0, 1} << true << 2 << QByteArray("one") << QByteArray("two+");
        QTest::newRow("cancel at once") << QList<int>{2} << false << 1 << QByteArray("one") << QByteArray("two");
        QTest::newRow("save last, then cancel") << QList<int>{0, 2} << false << 2 << QByteArray("one") << QByteArray("two+");
        QTest::newRow("dismissed counts as cancel") << QList<int>{-1} << false << 1 << QByteArray("one") << QByteArray("two");
    }

    void closingAsksAboutModifiedTabs()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, closes);
        QFETCH(int, prompts);
        QFETCH(QByteArray, firstOnDisk);
        QFETCH(QByteArray, secondOnDisk);

        ScriptedAlertPresenter alerts;
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.md"));
        const QString second = dir.filePath(QStringLiteral("second.md"));
        writeAll(first, "one");
        writeAll(second, "two");
        DocumentManager manager;
        QuitGate gate(manager);
        MainWindow window(manager, [&gate] { return gate.requestQuit(); });
        manager.openFile(first);
        manager.openFile(second);
        for (TabDocument *doc : manager.documents())
            doc->userEditedRange(static_cast<int>(doc->text().size()), 0, QStringLiteral("+"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // What the window shows behind each question: the tab it is about.
        QStringList shown;
        alerts.onAlert = [&](const AlertRequest &) {
            const DocumentContentView *pane = window.mainView()->documentPane();
            shown.append(pane && pane->isVisible() ? pane->document()->title() : QString());
        };
        alerts.alertAnswers = answers;
        QCOMPARE(window.close(), closes);
        QCOMPARE(alerts.alerts.size(), prompts);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Save changes to \"second.md\"?"));
        if (prompts > 1)
            QCOMPARE(alerts.alerts.at(1).messageText, QStringLiteral("Save changes to \"first.md\"?"));
        const QStringList asked = QStringList{QStringLiteral("second.md"), QStringLiteral("first.md")}.mid(0, prompts);
        QCOMPARE(shown, asked);
        // A stopped quit leaves the last tab asked about on show.
        if (!closes)
            QCOMPARE(window.mainView()->documentPane()->document()->title(), asked.constLast());
        QCOMPARE(window.isVisible(), !closes);
        QCOMPARE(readAll(first), firstOnDisk);
        QCOMPARE(readAll(second), secondOnDisk);
        QCOMPARE(manager.documents().size(), 2);
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
