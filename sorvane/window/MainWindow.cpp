#include "MainWindow.h"

#include "MainView.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace {

// Whether the web view will join this window as an OpenGL surface: on a desktop
// display whose OpenGL works (the web engine's shared context was made).
bool webViewDrawsWithOpenGL()
{
    const QString platform = QGuiApplication::platformName();
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    return (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))) && shared
        && shared->isValid();
}

} // namespace


MainWindow::MainWindow(DocumentManager &manager, QuitRequest requestQuit, QWidget *parent)
    : QMainWindow(parent)
    , m_requestQuit(std::move(requestQuit))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("sorv.ane"));
    resize(MainWindowFrame::firstLaunchSize);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { MainWindowFrame::store(*this, beforePanels()); });
    m_view = new MainView(manager, this);
    setCentralWidget(m_view);
    // The preview's web view draws through OpenGL. Joining a window made for plain
    // drawing, it has the window destroyed and made again: a second window a moment
    // after the first, at every launch. A hidden OpenGL widget, there before the window
    // is first made, makes it the right kind from the start; it never draws.
    if (webViewDrawsWithOpenGL()) {
        auto *surface = new QOpenGLWidget(this);
        surface->setObjectName(QStringLiteral("openGLSurface"));
        surface->hide();
    }
    // Where the last run left it, else the first launch's size. After the OpenGL
    // surface: a window state set before it never reaches the window manager, and a
    // maximised window would open at its normal size.
    if (const std::optional<MainWindowFrame> frame = MainWindowFrame::restore(*this))
        m_restoredBeforePanels = frame->beforePanels;
    // The minimum follows the panes, within the screen: applyMinimumSize() sets it.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    applyMinimumSize();
    const auto mirrorTitle = [this](const QString &title) {
        setWindowTitle(title.isEmpty() ? QStringLiteral("sorv.ane") : title);
    };
    connect(m_view, &QWidget::windowTitleChanged, this, mirrorTitle);
    mirrorTitle(m_view->windowTitle());
    // The chosen appearance colours the application, not only this window: alerts and
    // file dialogs are windows of their own and take the application's palette. An
    // empty palette gives the desktop's own back.
    const auto applyScheme = [](const QString &scheme) { QApplication::setPalette(MainView::paletteForColorScheme(scheme)); };
    connect(m_view, &MainView::colorSchemeChanged, this, applyScheme);
    applyScheme(m_view->colorScheme());
    connect(&Settings::shared(), &Settings::valueChanged, this, [this](const QString &key) {
        if (key == SettingsKeys::distractionFree)
            syncDistractionFree();
    });
    syncDistractionFree();
}

void MainWindow::syncDistractionFree()
{
    const bool on = Settings::shared().distractionFree();
    // Full screen without chrome: the menu bar goes too; the view drops its tab bar.
    menuBar()->setVisible(!on);
}

void MainWindow::applyMinimumSize()
{
    QSize minimum = minimumSizeHint();
    const QScreen *where = screen();
    // A window wider than its screen has its close button and its right-hand panes
    // off the edge: on a small screen the panes give up some of their room instead.
    if (where) {
        const QSize decorations = frameGeometry().size() - size();
        minimum = minimum.boundedTo(where->availableGeometry().size() - decorations);
    }
    if (minimum == minimumSize())
        return;
    const bool takenByUser = isVisible() && !isMaximized() && !isFullScreen();
    const bool widening = takenByUser && minimum.width() > width();
    if (widening)
        rememberUserWidth();
    setMinimumSize(minimum);
    if (!m_widening || !takenByUser)
        return;
    if (widening) {
        // Grown to the right past the screen's edge: it moves left instead.
        const QRect area = where ? where->availableGeometry() : QRect();
        const QRect frame = frameGeometry();
        if (where && frame.x() + frame.width() > area.x() + area.width())
            move(std::max(area.x(), area.x() + area.width() - frame.width()), y());
        m_widening->panelWidth = width();
        m_widening->panelX = x();
    } else if (minimum.width() <= m_widening->minimumWidth) {
        giveWidthBack();
    }
}

void MainWindow::keepFrameOnScreen()
{
    // The frame put back from the settings fits the screen; the window manager's title
    // bar and borders, known only a moment after the window shows, must fit there too.
    // Once: after that, where the window goes is the user's business.
    const QScreen *where = screen();
    const QSize decorations = frameGeometry().size() - size();
    if (decorations.isNull() || !where)
        return;
    m_frameSettled = true;
    if (isMaximized() || isFullScreen())
        return;
    applyMinimumSize();
    const QRect frame = frameGeometry();
    const QRect fitted = MainWindowFrame::fittedInto(frame, where->availableGeometry());
    if (fitted != frame) {
        move(fitted.topLeft());
        resize(fitted.size() - decorations);
    }
    // The width the panels took from the last run's window is handed back as if they
    // had opened in this one: when they close, or now if they no longer show.
    if (const auto before = std::exchange(m_restoredBeforePanels, std::nullopt); before && !m_widening) {
        const int leftBorder = geometry().x() - x();
        m_widening = Widening{before->width, before->x - leftBorder, before->minimumWidth, width(), x()};
        if (minimumWidth() <= before->minimumWidth)
            giveWidthBack();
    }
}

void MainWindow::rememberUserWidth()
{
    // Panels opened one after the other give back the width the user had before the
    // first; a width the user chose since then is theirs.
    if (m_widening && width() == m_widening->panelWidth)
        return;
    m_widening = Widening{width(), x(), minimumWidth(), width(), x()};
}

std::optional<MainWindowFrame::BeforePanels> MainWindow::beforePanels() const
{
    if (!m_widening || normalGeometry().width() != m_widening->panelWidth)
        return std::nullopt;
    const int leftBorder = geometry().x() - x();
    return MainWindowFrame::BeforePanels{m_widening->userX + leftBorder, m_widening->userWidth,
                                         m_widening->minimumWidth};
}

void MainWindow::giveWidthBack()
{
    const Widening widening = *m_widening;
    m_widening.reset();
    if (width() != widening.panelWidth)
        return;
    if (x() == widening.panelX)
        move(widening.userX, y());
    resize(std::max(widening.userWidth, minimumWidth()), height());
}

void MainWindow::widenForPanel(const QPoint &topLeft, int width)
{
    if (!isMaximized() && !isFullScreen())
        rememberUserWidth();
    move(topLeft);
    resize(width, height());
    if (m_widening) {
        m_widening->panelWidth = this->width();
        m_widening->panelX = x();
    }
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        applyMinimumSize();
    // Which of these first knows the window manager's frame depends on the desktop.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
    case QEvent::Paint:
    case QEvent::UpdateRequest:
        if (!m_frameSettled && isVisible())
            keepFrameOnScreen();
        break;
    default:
        break;
    }
    if (event->type() == QEvent::Show && !m_watchingScreen && windowHandle()) {
        m_watchingScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::applyMinimumSize);
    }
    if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) {
        if (!m_painted) {
            m_painted = true;
            Q_EMIT firstPaint();
        }
    }
    return handled;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window quits, once every unsaved tab was answered. Cancel or a
    // failed save keeps the window open.
    if (m_requestQuit && !m_requestQuit()) {
        event->ignore();
        return;
    }
    event->accept();
    QApplication::quit();
}
