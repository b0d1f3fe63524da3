/*
 * Runs the application's launch and its URL routing around one DocumentManager. The constructor
 * builds the document manager and the quit gate over it. applicationDidFinishLaunching wires
 * diagnostics and the workspace. enterApp then shows the window given to registerMainWindow and,
 * on its first call only, starts the welcome document, the install-location warning and the
 * default-editor offer, each shown after a delay taken from LaunchEnvironment. Arguments and URLs
 * are classified by URLRoute and go to a waiting sign-in, the session holder or the document
 * manager. Flags kept in Settings stop the welcome, the warning and the offer from repeating on
 * later launches.
 */
#include "AppDelegate.h"

#include "NetworkReachabilityService.h"
#include "QuitGate.h"
#include "ShellLog.h"
#include "URLRoute.h"
#include "account/LoginFirstFlowModel.h"
#include "account/LoginFirstFlowView.h"
#include "documents/DocumentAccessError.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "documents/DocumentManager.h"
#include "platform/AlertPresenter.h"
#include "platform/DesktopShare.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SorvaneScheme.h"
#include "platform/XdgMime.h"
#include "window/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

namespace {
// The MIME type asked about and registered; setAsDefaultHandler adds text/x-markdown beside it.
const QString markdownType = QStringLiteral("text/markdown");
// The content width the widening aims for; a window already this wide is left alone.
constexpr int workspaceContentWidth = 860;
} // namespace

AppDelegate::AppDelegate(const LaunchSeams &seams, const LaunchEnvironment &environment, QObject *parent)
    : QObject(parent)
    , m_documentManager(std::make_unique<DocumentManager>())
    , m_quitGate(std::make_unique<QuitGate>(*m_documentManager))
    , m_seams(seams.withDefaults())
    , m_environment(environment)
{
}

AppDelegate::~AppDelegate()
{
    // The view's parent is the main window, which this object does not own, so it is deleted here;
    // the QPointer turns this into deleting null when the view is already gone.
    delete m_loginFirstView.data();
    // The filter is removed so the window stops calling into a delegate that is being destroyed.
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
}

AppDelegate::LaunchEnvironment AppDelegate::currentEnvironment()
{
    LaunchEnvironment environment;
    const QString binary = QCoreApplication::applicationFilePath();
    // canonicalFilePath resolves symlinks and returns an empty string when the file does not
    // exist; cleanPath is then the fallback.
    const QString canonical = QFileInfo(binary).canonicalFilePath();
    environment.executablePath = canonical.isEmpty() ? QDir::cleanPath(binary) : canonical;
    // Empty unless the process runs from an AppImage; isStableLocation and revealTarget both test
    // for that.
    environment.appImagePath = qEnvironmentVariable("APPIMAGE");
    return environment;
}

QUrl AppDelegate::urlForArgument(const QString &argument)
{
    // A string SorvaneScheme accepts as a URL is parsed as one; anything else becomes a local-file
    // URL, so a '#' or '?' in a path stays part of the file name.
    if (SorvaneScheme::isURLArgument(argument))
        return QUrl(argument);
    return QUrl::fromLocalFile(argument);
}

void AppDelegate::openArguments(const QStringList &arguments)
{
    // The batch is scoped to the loop, so every open below happens inside one batch.
    const DocumentManager::OpeningBatch batch(*m_documentManager);
    for (const QString &argument : arguments) {
        // A path names a file on this machine, whatever it looks like ("//name/x.md"
        // included); only URLs get the host check.
        const URLRoute route = URLRoute::forArgument(argument);
        // Anything that is not a path is parsed again as a URL and goes through openURL's full
        // routing.
        if (route.kind == URLRoute::Kind::path)
            m_documentManager->openFile(route.url);
        else
            openURL(QUrl(argument));
    }
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    // One batch covers all the URLs, as in openArguments.
    const DocumentManager::OpeningBatch batch(*m_documentManager);
    for (const QUrl &url : urls)
        openURL(url);
}

void AppDelegate::openURL(const QUrl &url)
{
    AccountIntegrationSeam &account = *m_seams.accountIntegration;
    const URLRoute route = URLRoute::forURL(url);
    const bool callback = route.kind == URLRoute::Kind::accountCallback;
    // resumeSignIn is asked only while a bridge exists; when it takes the callback, the app comes
    // forward and routing ends.
    if (callback && account.hasBridge() && account.resumeSignIn(url)) {
        m_seams.accountLibrary->activateForAuthReturn();
        return;
    }
    // The log names the scheme and host only: the rest may carry a sign-in code or a path.
    if (callback) {
        // The line tells a stale or stray return apart later, so it says only what is
        // known: whether a sign-in was running when the callback came.
        if (account.hasBridge() && account.signInWaiting())
            qCInfo(lcShell).noquote() << "The waiting sign-in did not take an account callback:" << route.origin;
        else
            qCInfo(lcShell).noquote() << "Dropped an account callback no sign-in was waiting for:" << route.origin;
    }
    // One the session holder does not claim either goes on as any other URL.
    if (account.handleOpenURL(url))
        return;
    // A URL the session holder declines that routes as a local file opens directly.
    if (route.kind == URLRoute::Kind::localFile) {
        m_documentManager->openFile(route.url);
        return;
    }
    // Anything else is a document the app cannot open: the user hears so, rather than
    // a link that does nothing. A file on another host is never read as a local path.
    qCInfo(lcShell).noquote() << "Cannot open a URL that is not a file on this machine:" << route.origin;
    // A file on another host gets the read-error alert built from the original URL; every other
    // kind goes to openFile unchanged, and its outcome is left to the document manager.
    if (route.kind == URLRoute::Kind::remoteFile)
        m_documentManager->showReadError(DocumentAccessError::openFailed(url));
    else
        m_documentManager->openFile(url);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Crash capture comes first, ahead of analytics and the workspace hookup.
    m_seams.diagnostics->installCrashCapture();
    m_seams.diagnostics->setupAnalytics();
    m_seams.workspace->attachDocumentManager(m_documentManager.get());
}

void AppDelegate::enterApp()
{
    // The old value is read before the flag is set: every call brings the window forward, and only
    // the first goes on to the steps below.
    const bool wasEntered = m_appEntered;
    m_appEntered = true;
    bringMainWindowForward();
    if (wasEntered)
        return;
    // openWelcomeDoc sets this flag once it has run, including when the resource cannot be read.
    if (!Settings::shared().boolValue(SettingsKeys::hasOpenedWelcomeDoc, false))
        openWelcomeDoc(false);
    // The warning must run before the offer: it sets m_warnedThisLaunch, which keeps the offer
    // quiet for the rest of this launch.
    maybeWarnAboutInstallLocation();
    promptToSetDefaultHandlerIfNeeded();
}

void AppDelegate::bringMainWindowForward()
{
    if (!m_mainWindow)
        return;
    // Only the minimized bit is cleared, so a maximized or full-screen state survives the restore.
    if (m_mainWindow->isMinimized())
        m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void AppDelegate::presentLoginFirstFlow(LoginFirstStep initialStep)
{
    const QString category = QStringLiteral("onboarding");
    AccountIntegrationSeam &account = *m_seams.accountIntegration;
    TolvernAccountBridge *bridge = account.bridge();
    SignInStateService *signInState = account.signInState();
    // Without the account objects, or without a window to parent the view to, nothing is built and
    // the attempt is only logged.
    if (!bridge || !signInState || !m_mainWindow) {
        DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Info, category,
                                          QStringLiteral("Sign-in window not presented: no account objects or main window"));
        return;
    }
    // The model is made once and reused; its step and both messages are reset below on each
    // presentation.
    if (!m_loginFirstModel)
        m_loginFirstModel = std::make_unique<LoginFirstFlowModel>(LoginFirstStep::signIn);
    // A view parented to an earlier main window is deleted and built again over the current one.
    if (m_loginFirstView && m_loginFirstView->parentWidget() != m_mainWindow)
        delete m_loginFirstView.data();
    if (!m_loginFirstView) {
        auto *view = new LoginFirstFlowView(*signInState, *bridge, *m_loginFirstModel, {}, m_mainWindow);
        // Finishing the flow removes the overlay; the model stays for the next time.
        QPointer<LoginFirstFlowView> guard(view);
        view->setOnComplete([guard] {
            if (guard)
                guard->dismiss();
        });
        NetworkReachabilityService &reachability = NetworkReachabilityService::shared();
        view->setOnline(reachability.isOnline());
        // The view is the connection's context, so the link ends when the view is destroyed.
        connect(&reachability, &NetworkReachabilityService::isOnlineChanged, view, &LoginFirstFlowView::setOnline);
        m_loginFirstView = view;
    }
    // The step is set and both messages are cleared before present, so the view never shows text
    // left over from the last time.
    m_loginFirstModel->setStep(initialStep);
    m_loginFirstModel->setErrorMessage(std::nullopt);
    m_loginFirstModel->setStatusMessage(std::nullopt);
    bringMainWindowForward();
    m_loginFirstView->present();
    DiagnosticLogBuffer::shared().add(
        DiagnosticLogBuffer::Level::Info, category,
        QStringLiteral("Presented the sign-in window step=%1")
            .arg(initialStep == LoginFirstStep::signIn ? QStringLiteral("signIn") : QStringLiteral("consentConfirm")));
}

LoginFirstFlowView *AppDelegate::loginFirstFlowView() const
{
    return m_loginFirstView;
}

void AppDelegate::registerMainWindow(QMainWindow *window)
{
    if (!window)
        return;
    // A different window replaces the old one, and the old window's filter is removed.
    if (m_mainWindow != window) {
        if (m_mainWindow)
            m_mainWindow->removeEventFilter(this);
        m_mainWindow = window;
    }
    // A window registered before enterApp stays hidden until enterApp shows it; after entry it is
    // left as it is.
    if (!m_appEntered)
        window->hide();
    // The flag is never cleared, so the filter goes on the first window registered here and later
    // calls never install it again.
    if (!m_didInstallFullScreenObserver) {
        m_didInstallFullScreenObserver = true;
        window->installEventFilter(this);
    }
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving full screen by any means ends distraction-free mode.
    if (event->type() == QEvent::WindowStateChange && watched == m_mainWindow
        && !(m_mainWindow->windowState() & Qt::WindowFullScreen)
        && Settings::shared().distractionFree())
        Settings::shared().setDistractionFree(false);
    // The base result is returned, so the state change still reaches the window.
    return QObject::eventFilter(watched, event);
}

void AppDelegate::ensureWorkspaceWidth()
{
    if (!m_mainWindow)
        return;
    // Falls back to the primary screen; with no screen at all, nothing changes.
    QScreen *screen = m_mainWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = m_mainWindow->frameGeometry();
    // The content width (geometry) goes in beside the frame so that widenedFrame keeps the
    // decorations' width.
    const QRect target = widenedFrame(frame, m_mainWindow->geometry().width(), screen->availableGeometry());
    if (target.isNull())
        return;
    // Turns the target frame width back into a content width: with a frame 610 wide around content
    // 600, the decorations take 10, so an 870 target gives 860.
    const int contentWidth = target.width() - (frame.width() - m_mainWindow->geometry().width());
    // The main window gives the width back when the sidebar goes again.
    if (auto *window = qobject_cast<MainWindow *>(m_mainWindow.data())) {
        // A MainWindow takes the move and the width through widenForPanel; any other QMainWindow
        // is moved and resized directly.
        window->widenForPanel(target.topLeft(), contentWidth);
        return;
    }
    m_mainWindow->move(target.topLeft());
    m_mainWindow->resize(contentWidth, m_mainWindow->geometry().height());
}

QRect AppDelegate::widenedFrame(const QRect &frame, int contentWidth, const QRect &visible)
{
    // Example: frame x 1000, width 610, content 600, visible x 0 and width 1440. The content
    // becomes 860 and the frame 870 wide; since 1870 passes 1440, x moves to 1440 − 870 = 570,
    // giving (570, y, 870, height).
    if (contentWidth >= workspaceContentWidth)
        return QRect();
    // On a screen narrower than 860, the content is capped at the visible width; the frame is then
    // wider by the decorations, and x clamps to the left edge of the visible area.
    const int targetContent = std::min(workspaceContentWidth, visible.width());
    const int width = targetContent + (frame.width() - contentWidth);
    int x = frame.x();
    const int visibleRight = visible.x() + visible.width();
    if (x + width > visibleRight)
        x = std::max(visible.x(), visibleRight - width);
    // A frame that starts left of the visible area is pulled in to its left edge.
    if (x < visible.x())
        x = visible.x();
    return QRect(x, frame.y(), width, frame.height());
}

bool AppDelegate::isStableLocation(const QString &executablePath, const QString &appImagePath)
{
    // An AppImage runs from a mount that goes away when it quits, like a disk image.
    if (!appImagePath.isEmpty())
        return false;
    const QString path = QDir::cleanPath(executablePath);
    // Each prefix ends in a slash and is matched against the cleaned path, so "/tmpfiles/x" is not
    // taken for /tmp.
    for (const char *prefix : {"/tmp/", "/media/", "/run/media/"}) {
        if (path.startsWith(QLatin1String(prefix)))
            return false;
    }
    return true;
}

bool AppDelegate::bundleIsInStableLocation() const
{
    return isStableLocation(m_environment.executablePath, m_environment.appImagePath);
}

void AppDelegate::openWelcomeDoc(bool force)
{
    // When the resource cannot be opened, a run that is not forced still sets the flag, so later
    // launches do not try again.
    QFile file(welcomeResource);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!force)
            Settings::shared().setValue(SettingsKeys::hasOpenedWelcomeDoc, true);
        return;
    }
    // The text is read now and captured by value, so the delayed step needs no file.
    const QString text = QString::fromUtf8(file.readAll());
    // With this object as the timer's context, the step never runs after the delegate is gone.
    QTimer::singleShot(m_environment.welcomeDelayMs, this, [this, text, force] {
        // A new, selected, clean untitled tab, beside whatever opened meanwhile.
        m_documentManager->newDocument(text, true);
        // A forced opening leaves the flag as it was.
        if (!force)
            Settings::shared().setValue(SettingsKeys::hasOpenedWelcomeDoc, true);
        Q_EMIT welcomeDocumentOpened();
    });
}

QString AppDelegate::revealTarget() const
{
    // When the app runs from an AppImage, this points at the image file rather than at the binary
    // inside its mount.
    return m_environment.appImagePath.isEmpty() ? m_environment.executablePath : m_environment.appImagePath;
}

void AppDelegate::maybeWarnAboutInstallLocation()
{
    Settings &settings = Settings::shared();
    // Skipped when any earlier launch already warned, or when the location is stable.
    if (settings.boolValue(SettingsKeys::hasWarnedAboutInstallLocation, false) || bundleIsInStableLocation())
        return;
    // Recorded before anything shows: quitting during the delay loses the warning.
    settings.setValue(SettingsKeys::hasWarnedAboutInstallLocation, true);
    // Marks this launch so promptToSetDefaultHandlerIfNeeded stays quiet until the next one.
    m_warnedThisLaunch = true;
    QTimer::singleShot(m_environment.installWarningDelayMs, this, [this] {
        AlertRequest request;
        request.messageText = QStringLiteral("Move sorv.ane to a lasting folder");
        request.informativeText = QStringLiteral(
            "sorv.ane is running from a temporary folder. Build or install it in a lasting folder so file "
            "associations and updates keep working after a restart.");
        request.buttons = {QStringLiteral("Show in File Manager"), QStringLiteral("Later")};
        request.style = AlertRequest::Style::Warning;
        Q_EMIT installLocationWarningShown();
        // A result of 0, the first button, reveals the executable or image in the file manager.
        if (AlertPresenter::shared().runModal(request) == 0)
            DesktopShare::showInFileManager(revealTarget());
    });
}

void AppDelegate::promptToSetDefaultHandlerIfNeeded()
{
    if (Settings::shared().boolValue(SettingsKeys::hasPromptedForDefaultHandler, false))
        return;
    // A copy on a temporary mount never offers itself; a later launch from a stable
    // place asks. The warning and the offer never share a launch.
    if (!bundleIsInStableLocation() || m_warnedThisLaunch)
        return;
    // The query answers through a callback, which can come after this delegate is gone; the
    // QPointer is checked before any use.
    QPointer<AppDelegate> self(this);
    XdgMime::queryDefault(markdownType, [self](const QString &current) {
        // No application for Markdown files at all (or no way to ask): nothing to
        // offer against, and nothing recorded, so a later launch asks again.
        if (!self || current.isEmpty() || current == desktopId)
            return;
        // The prompt waits for the delay, and self is checked again because the delegate may be
        // destroyed during it.
        QTimer::singleShot(self->m_environment.defaultHandlerDelayMs, self, [self] {
            if (self)
                self->showDefaultHandlerPrompt();
        });
    });
}

void AppDelegate::showDefaultHandlerPrompt()
{
    // Another launch path may have answered meanwhile.
    if (Settings::shared().boolValue(SettingsKeys::hasPromptedForDefaultHandler, false))
        return;
    AlertRequest request;
    request.messageText = QStringLiteral("Set sorv.ane as your default Markdown editor?");
    request.informativeText = QStringLiteral("Double-clicking .md files will open them in sorv.ane.");
    request.buttons = {QStringLiteral("Set as Default"), QStringLiteral("Not Now")};
    const int answer = AlertPresenter::shared().runModal(request);
    // Set after the dialog returns, whichever button was pressed, so this offer is not repeated
    // once it has been answered.
    Settings::shared().setValue(SettingsKeys::hasPromptedForDefaultHandler, true);
    // Every answer other than 0 is tracked as not_now.
    m_seams.diagnostics->track(QStringLiteral("default_handler_prompt_viewed"),
                               {{QStringLiteral("choice"),
                                 answer == 0 ? QStringLiteral("set_default") : QStringLiteral("not_now")}});
    if (answer == 0)
        setAsDefaultHandler();
}

void AppDelegate::setAsDefaultHandler()
{
    // Registers the desktop entry for both Markdown MIME names; success shows nothing, and a
    // failure shows an alert with describeFailure's text.
    XdgMime::setDefault(desktopId, {markdownType, QStringLiteral("text/x-markdown")},
                        [](const XdgMime::Result &result) {
                            if (result.succeeded())
                                return;
                            AlertPresenter::shared().runModal(AlertRequest::failure(
                                QStringLiteral("Could not set default"), XdgMime::describeFailure(result)));
                        });
}
