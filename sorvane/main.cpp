#include "account/LoginFirstStep.h"
#include "diagnostics/CrashCapture.h"
#include "diagnostics/QtMessageLog.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "export/DocumentExporter.h"
#include "platform/AlertPresenter.h"
#include "platform/SingleInstance.h"
#include "preview/WebSchemes.h"
#include "shell/QuitGate.h"
#include "shell/ShellAccountIntegration.h"
#include "shell/ShellAccountLibrary.h"
#include "shell/ShellDiagnostics.h"
#include "shell/ShellWorkspace.h"
#include "shell/SorvaneApp.h"
#include "shell/SorvaneApplication.h"
#include "editor/EditorView.h"
#include "editor/FindReplaceBar.h"
#include "window/DocumentContentView.h"
#include "window/MainView.h"
#include "window/DocumentToolbar.h"
#include "window/GlyphButton.h"
#include "window/MainWindow.h"
#include "window/StorageNoticeBar.h"
#include "window/TabBar.h"
#include "window/TabItemView.h"
#include "preview/MarkdownPreview.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {
// Observation hooks for tests and benchmarks, off unless asked for by environment.
void reportLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void reportTabs(const DocumentManager &manager)
{
    QJsonArray tabs;
    for (TabDocument *document : manager.documents()) {
        QJsonObject tab;
        tab.insert(QStringLiteral("title"), document->title());
        tab.insert(QStringLiteral("path"), document->fileURL().toLocalFile());
        tabs.append(tab);
    }
    reportLine("tabs " + QJsonDocument(tabs).toJson(QJsonDocument::Compact));
}

// "alert <message, informative and accessory text>" as each alert comes up.
class ReportingAlertPresenter : public WidgetAlertPresenter
{
public:
    int runModal(const AlertRequest &request) override
    {
        const QJsonArray texts{request.messageText, request.informativeText, request.accessoryText};
        reportLine("alert " + QJsonDocument(texts).toJson(QJsonDocument::Compact));
        return WidgetAlertPresenter::runModal(request);
    }
};

// Launched from the file manager there is no terminal to read stderr, so a real
// display gets an alert as well.
void reportNotAnswering()
{
    const QString message = QStringLiteral("sorv.ane is already running but does not answer.");
    const QString advice = QStringLiteral("Close the running sorv.ane (or end it if it is stuck), then try again.");
    std::fprintf(stderr, "sorvane: %s %s\n", qPrintable(message), qPrintable(advice));
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        AlertPresenter::shared().runModal(AlertRequest::failure(message, advice));
}

// "preview-ready <ms since main>" once the first pane's page has taken its first
// content: the page answers a script only after the update before it has run. Then
// "preview-renderer <pid>" each time a page with another renderer process than the one
// named last has taken content (a pane for another tab, a renderer started again).
void reportFirstPreview(MainView *view, qint64 startedAt)
{
    struct Reported {
        bool ready = false;
        qint64 renderer = 0;
    };
    auto reported = std::make_shared<Reported>();
    const auto watch = [startedAt, reported](DocumentContentView *pane) {
        if (!pane)
            return;
        MarkdownPreview *preview = pane->preview();
        QObject::connect(preview, &MarkdownPreview::contentPushed, preview, [preview, startedAt, reported] {
            const QPointer<QWebEnginePage> page = preview->page();
            page->runJavaScript(QStringLiteral("document.body.offsetHeight"), [page, startedAt, reported](const QVariant &) {
                if (!reported->ready) {
                    reported->ready = true;
                    reportLine("preview-ready " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() - startedAt));
                }
                if (page && page->renderProcessPid() > 0 && page->renderProcessPid() != reported->renderer) {
                    reported->renderer = page->renderProcessPid();
                    reportLine("preview-renderer " + QByteArray::number(reported->renderer));
                }
            });
        });
    };
    watch(view->documentPane());
    QObject::connect(view, &MainView::documentPaneChanged, view, watch);
}

// "editor-loaded <ms since main> longest-stall <ms>" each time the shown editor has its
// whole text in: the longest the window thread went without turning its event loop
// since the first paint or the line before, as a 1 ms timer on that thread sees it.
void reportLoadingStalls(MainView *view, qint64 startedAt)
{
    struct Watch {
        QElapsedTimer sinceTick;
        qint64 longestNs = 0;
        QPointer<EditorView> editor;
        bool reported = false;
    };
    auto watch = std::make_shared<Watch>();
    auto *timer = new QTimer(view);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, view, [view, startedAt, watch] {
        watch->longestNs = std::max(watch->longestNs, watch->sinceTick.nsecsElapsed());
        watch->sinceTick.restart();
        DocumentContentView *pane = view->documentPane();
        EditorView *editor = pane ? pane->editor() : nullptr;
        if (editor != watch->editor) {
            watch->editor = editor;
            watch->reported = false;
        }
        if (!editor || watch->reported || editor->isLoading())
            return;
        watch->reported = true;
        reportLine("editor-loaded " + QByteArray::number(QDateTime::currentMSecsSinceEpoch() - startedAt)
                   + " longest-stall " + QByteArray::number(double(watch->longestNs) / 1e6, 'f', 1));
        watch->longestNs = 0;
    });
    watch->sinceTick.start();
    timer->start();
}

// "find-bar shown minimum-width <px>" and "find-bar hidden minimum-width <px>" as the
// shown editor's find bar comes and goes, with the window's least width once the
// layout has taken the change in.
class FindBarReport : public QObject
{
public:
    explicit FindBarReport(MainWindow *window)
        : QObject(window)
        , m_window(window)
    {
        watch(window->mainView()->documentPane());
        connect(window->mainView(), &MainView::documentPaneChanged, this, &FindBarReport::watch);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        const QByteArray state = event->type() == QEvent::Show ? "shown" : "hidden";
        // Queued behind the layout request the change made.
        QMetaObject::invokeMethod(this, [this, state] {
            reportLine("find-bar " + state + " minimum-width " + QByteArray::number(m_window->minimumWidth()));
        }, Qt::QueuedConnection);
        return false;
    }

private:
    void watch(DocumentContentView *pane)
    {
        if (pane && pane->editor())
            pane->editor()->findBar()->installEventFilter(this);
    }

    MainWindow *m_window;
};

// "<name> <state>" each time `describe` tells something new as `target` paints: what
// the window shows, once the layout has placed it. Empty states are not reported.
class PaintReport : public QObject
{
public:
    PaintReport(QWidget *target, QByteArray name, std::function<QByteArray()> describe)
        : QObject(target)
        , m_name(std::move(name))
        , m_describe(std::move(describe))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const QByteArray state = m_describe();
            if (!state.isEmpty() && state != m_last) {
                m_last = state;
                reportLine(m_name + ' ' + state);
            }
        }
        return false;
    }

private:
    QByteArray m_name;
    std::function<QByteArray()> m_describe;
    QByteArray m_last;
};

// "selected-tab <shown>/<width> <title>": how much of the selected tab shows in the tab
// bar; "outline-button <x> <y>": where the shown pane's outline toggle is in the window;
// "file-notice <text>": what the shown pane says about a file it could not read.
void reportPlaces(MainWindow *window)
{
    MainView *view = window->mainView();
    TabBar *bar = view->tabBar();
    new PaintReport(bar, "selected-tab", [bar, &manager = view->documentManager()] {
        for (TabItemView *tab : bar->tabs()) {
            if (!tab->document() || tab->document()->id() != manager.selectedId() || !tab->isVisible())
                continue;
            return QByteArray::number(tab->visibleRegion().boundingRect().width()) + '/'
                   + QByteArray::number(tab->width()) + ' ' + tab->document()->title().toUtf8();
        }
        return QByteArray();
    });
    const auto watch = [window](DocumentContentView *pane) {
        if (!pane)
            return;
        GlyphButton *button = pane->toolbar()->outlineButton();
        new PaintReport(button, "outline-button", [window, button = QPointer<GlyphButton>(button)] {
            if (!button || !button->isVisible())
                return QByteArray();
            const QPoint centre = button->mapTo(window, button->rect().center());
            return QByteArray::number(centre.x()) + ' ' + QByteArray::number(centre.y());
        });
        QLabel *notice = pane->fileNotice();
        new PaintReport(notice, "file-notice", [notice] {
            return notice->isVisible() ? notice->text().simplified().toUtf8() : QByteArray();
        });
    };
    watch(view->documentPane());
    QObject::connect(view, &MainView::documentPaneChanged, view, watch);
}
} // namespace

// For the crash tests: ends the program the way it is told, by a fault or by an
// exception nothing catches. Named in the program's symbol table (external, never
// inlined, and cold as a whole so the compiler does not split its throw into an
// unnamed part), so a crash record can show where the program died. The fault is the
// point, so a sanitizer build's undefined-behaviour check must let it reach the crash
// handler.
[[gnu::noinline, gnu::cold]] __attribute__((no_sanitize("undefined"))) void crashForTest(const QByteArray &how);

void crashForTest(const QByteArray &how)
{
    if (how == "segv") {
        // A volatile pointer, so the compiler cannot see the null and trap instead.
        static int *volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (how == "exception")
        throw std::runtime_error("crash test");
}

int main(int argc, char **argv)
{
    SorvaneApp::prepareProcess();
    // First, so that Qt's warnings while starting up reach the diagnostic log too.
    QtMessageLog::install();
    // Before anything that could throw or crash: a start-up that dies leaves its record.
    CrashCapture::install();
#ifdef QT_NO_DEBUG
    // The web engine's start-up notes and other chatter go to the log file only.
    QtMessageLog::setQuietConsole(true);
#endif
    // The web engine that draws exports shares its GL contexts; this must precede the app.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    // Web view schemes must be known before the application object exists.
    registerWebSchemes();

    SorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("sorv.ane"));
    QApplication::setOrganizationDomain(QStringLiteral("tolvern.dev"));
    QApplication::setDesktopFileName(QStringLiteral("sorvane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/AppIcon.svg")));
    // The window asks about unsaved tabs itself before it lets the app go.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt saw none of these: each names a file or a link.
    const QStringList arguments = SorvaneApplication::fileArguments(argc, argv, QDir::currentPath());
    // A second launch hands its files to the running window and is done. One that
    // cannot must not run beside it: two owners of one session overwrite each other.
    SingleInstance instance;
    SingleInstance::HandOff handed = instance.handOff(arguments);
    if (handed == SingleInstance::HandOff::noneRunning
        && instance.listen() == SingleInstance::Listen::taken) // another launch won the race
        handed = instance.handOff(arguments);
    if (handed == SingleInstance::HandOff::delivered)
        return 0;
    if (handed == SingleInstance::HandOff::noAnswer) {
        reportNotAnswering();
        return 1;
    }

    // Made before the manager so it outlives it: exports still running hold the manager weakly.
    DocumentExporter exporter;
    // The subsystems start-up calls into; they outlive the app object.
    ShellDiagnostics diagnostics;
    ShellWorkspace workspace;
    ShellAccountLibrary accountLibrary;
    ShellAccountIntegration accountIntegration;
    LaunchSeams seams;
    seams.diagnostics = &diagnostics;
    seams.workspace = &workspace;
    seams.accountLibrary = &accountLibrary;
    seams.accountIntegration = &accountIntegration;
    const QByteArray crashTest = qgetenv("SORVANE_CRASH_TEST");
    if (crashTest == "exception-at-start")
        crashForTest("exception");
    SorvaneApp sorvane(seams);
    // An export refused for want of a sign-in opens the sign-in window.
    accountIntegration.setSignInPresenter([delegate = QPointer<AppDelegate>(&sorvane.delegate())] {
        if (delegate)
            delegate->presentLoginFirstFlow(LoginFirstStep::signIn);
    });
    DocumentManager &manager = sorvane.delegate().documentManager();
    sorvane.setDocumentExporter(&exporter);
    // Logout and SIGTERM reach the same gate as the window's Quit and close button.
    sorvane.delegate().quitGate().installTerminationHandler();
    const bool reportPaint = qEnvironmentVariableIsSet("SORVANE_REPORT_FIRST_PAINT");
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &sorvane, [&sorvane, reportPaint](const QStringList &arguments) {
        QElapsedTimer clock;
        clock.start();
        sorvane.openArguments(arguments);
        if (!reportPaint)
            return;
        // "handed-over <arguments> tabs <open tabs> ms <ms>" once the window has caught
        // up with what opening them queued (old panes to delete, layouts, paints).
        QMetaObject::invokeMethod(&sorvane, [&sorvane, clock, count = arguments.size()] {
            reportLine("handed-over " + QByteArray::number(count) + " tabs "
                       + QByteArray::number(sorvane.delegate().documentManager().documents().size()) + " ms "
                       + QByteArray::number(clock.elapsed()));
        }, Qt::QueuedConnection);
    });

    const bool reportTabsAndAlerts = qEnvironmentVariableIsSet("SORVANE_REPORT_TABS");
    if (reportTabsAndAlerts) {
        static ReportingAlertPresenter reportingAlerts;
        AlertPresenter::setShared(&reportingAlerts);
        QObject::connect(&manager, &DocumentManager::documentsChanged, &manager, [&manager] { reportTabs(manager); });
        reportLine("listening " + QByteArray(instance.isListening() ? "yes" : "no"));
        QObject::connect(&manager.sessionKeeper(), &DocumentSessionKeeper::storageTroubleChanged, &manager, [&manager] {
            const auto trouble = manager.sessionKeeper().storageTrouble();
            reportLine("storage-trouble " + (trouble ? QFile::encodeName(trouble->path) : QByteArray()));
        });
    }

    sorvane.launch(arguments);
    // "launched <layout direction>" once launching is done, after any alert it raised
    // was answered.
    if (reportTabsAndAlerts)
        reportLine("launched " + QByteArray(QGuiApplication::isRightToLeft() ? "right-to-left" : "left-to-right"));
    if (!crashTest.isEmpty())
        QTimer::singleShot(0, &app, [crashTest] { crashForTest(crashTest); });
    if (reportPaint) {
        MainWindow *window = sorvane.mainWindow();
        QObject::connect(window, &MainWindow::firstPaint, &app, [startedAt, window] {
            const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - startedAt;
            // "storage-notice <JSON string>": what the strip over the documents says at
            // first sight; before "first-paint", so it is there once that is.
            if (StorageNoticeBar *notice = window->mainView()->storageNotice(); !notice->text().isEmpty())
                reportLine("storage-notice "
                           + QJsonDocument(QJsonArray{notice->text()}).toJson(QJsonDocument::Compact).sliced(1).chopped(1));
            reportLine("first-paint " + QByteArray::number(elapsed));
            // Not sooner: asking a pane for its preview makes it.
            reportFirstPreview(window->mainView(), startedAt);
            reportLoadingStalls(window->mainView(), startedAt);
        });
        new FindBarReport(window);
        reportPlaces(window);
    }
    sorvane.delegate().quitGate().mainLoopStarting();
    return QApplication::exec();
}
