// The AI workspace in the launched application: the sidebar in the window, the
// empty state's button and the toolbar's toggle, with the folder panel answered here.
#include "LaunchedShell.h"
#include "RecordingLauncher.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "platform/Settings.h"
#include "platform/XdgMime.h"
#include "platform/SettingsKeys.h"
#include "shell/ShellWorkspace.h"
#include "shell/SorvaneApp.h"
#include "shell/SorvaneCommands.h"
#include "window/DocumentContentView.h"
#include "window/DocumentToolbar.h"
#include "window/EmptyStateView.h"
#include "window/GlyphButton.h"
#include "window/MainView.h"
#include "window/MainWindow.h"
#include "workspace/AgentWorkspaceService.h"
#include "workspace/AgentWorkspaceSidebar.h"
#include "workspace/QuickOpenPanel.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QPushButton>
#include <QtTest>

namespace {

class Fixture : public LaunchedShell
{
public:
    explicit Fixture(bool withWorkspace = true)
        : LaunchedShell({}, {SettingsKeys::agentWorkspaceFavorites, SettingsKeys::agentWorkspaceSeenAgentDocs},
                        withWorkspace)
    {
    }

    MainView &view() const { return *window().mainView(); }
    EmptyStateView &emptyState() const { return *view().emptyState(); }
    AgentWorkspaceSidebar *sidebar() const { return view().findChild<AgentWorkspaceSidebar *>(); }
};

} // namespace

class tst_ShellWorkspace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // From a fresh launch the workspace is there: its menu row, the sidebar in the
    // window (hidden until switched on), the empty state's button.
    // Quick Open hands the chosen file to the desktop's application for it. When that
    // is this application, the file opens here at once: handing it over would start a
    // second copy only to pass the file back, seconds later on a busy machine, with
    // nothing shown meanwhile.
    void quickOpenOpensHereWhenThisIsTheEditor_data()
    {
        QTest::addColumn<QString>("defaultEditor"); // xdg-mime's answer; empty: the tool fails
        QTest::addColumn<bool>("here");
        QTest::newRow("this application") << "sorvane.desktop" << true;
        QTest::newRow("another editor") << "other-editor.desktop" << false;
        QTest::newRow("no answer") << "" << false;
    }
    void quickOpenOpensHereWhenThisIsTheEditor()
    {
        QFETCH(QString, defaultEditor);
        QFETCH(bool, here);
        QStringList asked;
        XdgMime::setRunner([&](const QStringList &arguments, const XdgMime::Completion &completion) {
            asked.append(arguments.join(QLatin1Char(' ')));
            XdgMime::Result result;
            result.started = true;
            result.exitCode = defaultEditor.isEmpty() ? 4 : 0;
            result.output = defaultEditor;
            completion(result);
        });
        const auto restore = qScopeGuard([] { XdgMime::setRunner({}); });
        RecordingLauncher launcher;
        const QString path = QDir::homePath() + QStringLiteral("/notes/plan.md");
        QVERIFY(writeFile(path, "# plan\n"));
        Fixture f;
        f.workspace->showQuickOpen();
        QuickOpenPanel *panel = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<QuickOpenPanel *>(window))
                panel = found;
        }
        QVERIFY(panel);
        QTest::keyClicks(panel->searchField(), QStringLiteral("plan"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->resultList()->count() > 0, 60000);
        QTest::keyClick(panel->searchField(), Qt::Key_Return);

        const auto opened = [&f, &path] {
            for (TabDocument *document : f.manager().documents()) {
                if (document->fileURL().toLocalFile() == path)
                    return true;
            }
            return false;
        };
        if (here) {
            QTRY_VERIFY_WITH_TIMEOUT(opened(), 60000);
            QVERIFY(launcher.started.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(launcher.started, (QList<QStringList>{{"xdg-open", path}}), 60000);
            QVERIFY(!opened());
        }
        QCOMPARE(asked, QStringList{"query default text/markdown"});
    }

    void presentAfterLaunch()
    {
        Fixture f;
        QVERIFY(f.workspace->exists());
        QVERIFY(f.app->commands()->action(QStringLiteral("Show AI Workspace"))->isVisible());
        QVERIFY(f.sidebar());
        QVERIFY(!f.view().isWorkspaceSidebarShown());
        Settings::shared().setValue(SettingsKeys::showWorkspace, true);
        QVERIFY(f.view().isWorkspaceSidebarShown());
        QVERIFY(f.sidebar()->isVisible());
        QCOMPARE(f.sidebar()->width(), MainView::workspaceSidebarWidth);
    }

    // The empty state's button: with no folder it runs the picker and shows the
    // sidebar even when the picker is cancelled; once a folder is chosen it reads
    // "Show AI Workspace" and only shows the sidebar.
    void emptyStateButton()
    {
        Fixture f;
        QPushButton *button = f.emptyState().workspaceButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Set AI Working Directory\u2026"));
        QCOMPARE(button->toolTip(), QStringLiteral("Browse a project's AGENTS.md, CLAUDE.md, and every markdown file"));

        button->click();
        QCOMPARE(f.alerts.folderPanels.size(), 1);
        QVERIFY(Settings::shared().showWorkspace());
        QVERIFY(f.view().isWorkspaceSidebarShown());
        QVERIFY(f.sidebar()->emptyPrompt()->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Set AI Working Directory\u2026"));

        writeFile(f.dir.filePath("project/a.md"), "# a\n");
        Settings::shared().setValue(SettingsKeys::showWorkspace, false);
        f.alerts.folderAnswers = {f.dir.filePath("project")};
        button->click();
        QCOMPARE(f.workspace->agentWorkspace().rootPath(), f.dir.filePath("project"));
        QVERIFY(Settings::shared().showWorkspace());
        QCOMPARE(button->text(), QStringLiteral("Show AI Workspace"));
        QVERIFY(f.sidebar()->folderBar()->isVisible());

        Settings::shared().setValue(SettingsKeys::showWorkspace, false);
        button->click();
        QCOMPARE(f.alerts.folderPanels.size(), 2);
        QVERIFY(Settings::shared().showWorkspace());
        QVERIFY(QTest::qWaitFor([&] { return !f.workspace->agentWorkspace().isScanning(); }, 10000));
    }

    // The document toolbar's toggle flips "showWorkspace" and is lit while it is on.
    void toolbarToggle()
    {
        Fixture f;
        f.manager().newDocument(QString(), false);
        GlyphButton *toggle = f.view().documentPane()->toolbar()->workspaceButton();
        QVERIFY(toggle->isVisible());
        QCOMPARE(toggle->toolTip(), QStringLiteral("Toggle AI workspace (Ctrl+Alt+0)"));
        QVERIFY(!toggle->isHighlighted());
        toggle->click();
        QVERIFY(Settings::shared().showWorkspace());
        QVERIFY(toggle->isHighlighted());
        QVERIFY(f.view().isWorkspaceSidebarShown());
        toggle->click();
        QVERIFY(!Settings::shared().showWorkspace());
        QVERIFY(!toggle->isHighlighted());
    }

    // Without the workspace neither control shows.
    void absentWithoutWorkspace()
    {
        Fixture f(false);
        QVERIFY(!f.emptyState().workspaceButton()->isVisible());
        f.manager().newDocument(QString(), false);
        QVERIFY(!f.view().documentPane()->toolbar()->workspaceButton()->isVisible());
    }

    void widenedForTheSidebarAndBack_data()
    {
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<bool>("atTheRightEdge");
        QTest::addColumn<int>("resizedTo");
        QTest::newRow("editor") << QStringLiteral("Editor") << false << 0;
        QTest::newRow("split, moved left to fit") << QStringLiteral("Split") << true << 0;
        QTest::newRow("editor, the window widened by the user meanwhile") << QStringLiteral("Editor") << false << 1200;
    }

    // Switched on, the sidebar widens the window (moving it left where the screen
    // ends); switched off, the window gets back the place and width the user had, unless
    // the user has chosen another width since.
    void widenedForTheSidebarAndBack()
    {
        QFETCH(QString, viewMode);
        QFETCH(bool, atTheRightEdge);
        QFETCH(int, resizedTo);
        Fixture f;
        Settings::shared().setValue(SettingsKeys::preferredViewMode, viewMode);
        f.manager().newDocument(QStringLiteral("# Notes"), true);
        MainWindow &window = f.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect screen = window.screen()->availableGeometry();
        // Where the user put the frame and how large they made the window.
        window.resize(700, 500);
        QTRY_COMPARE(window.size(), QSize(700, 500));
        const int frameWidth = window.frameGeometry().width();
        window.move(atTheRightEdge ? screen.right() + 1 - frameWidth : screen.x() + 100, screen.y() + 50);
        const QRect user(window.pos(), window.size());
        QTRY_COMPARE(window.frameGeometry().right(), user.x() + frameWidth - 1);

        Settings::shared().setValue(SettingsKeys::showWorkspace, true);
        QTRY_VERIFY(window.width() > user.width());
        // The window's minimum has taken the sidebar in.
        QTRY_VERIFY(window.minimumWidth() >= f.view().minimumContentSize().width());
        QVERIFY(screen.contains(window.frameGeometry()));
        QCOMPARE(window.x() < user.x(), atTheRightEdge);
        if (resizedTo) {
            window.resize(resizedTo, user.height());
            QTRY_COMPARE(window.width(), resizedTo);
        }

        Settings::shared().setValue(SettingsKeys::showWorkspace, false);
        QTRY_VERIFY(!f.view().isWorkspaceSidebarShown());
        if (resizedTo)
            QTRY_COMPARE(window.width(), resizedTo);
        else
            QTRY_COMPARE(QRect(window.pos(), window.size()), user);
    }
};

SORVANE_TEST_MAIN(tst_ShellWorkspace)
#include "tst_ShellWorkspace.moc"
