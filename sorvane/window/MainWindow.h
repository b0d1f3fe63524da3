#pragma once

#include "MainWindowFrame.h"

#include <QMainWindow>

#include <functional>
#include <optional>

class DocumentManager;
class MainView;

// The one main window: MainView as its content, its title mirrored from the view's.
// The shell fills its menu bar, which distraction-free mode hides. Closing it is
// quitting: there is nothing to come back to, so the close button goes through the
// quit gate.
//
// Its minimum size is what the panes shown need side by side, never more than its
// screen offers. A panel that makes the window wider (the outline, the workspace
// sidebar) hands the width back when the panels are closed again, unless the user has
// resized the window meanwhile; after a relaunch too, through the stored frame.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Asks every way out whether the application may quit now (the shell's quit gate).
    using QuitRequest = std::function<bool()>;

    MainWindow(DocumentManager &manager, QuitRequest requestQuit, QWidget *parent = nullptr);

    MainView *mainView() const { return m_view; }

    // Moves and widens the window for a panel about to show: `topLeft` of the frame and
    // `width` of the content. The width the user had comes back when it closes.
    void widenForPanel(const QPoint &topLeft, int width);

Q_SIGNALS:
    // The first paint of the window, once.
    void firstPaint();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void syncDistractionFree();
    void applyMinimumSize();
    void keepFrameOnScreen();
    void rememberUserWidth();
    void giveWidthBack();
    // What the window was before the panels that widened it, for the next launch:
    // nothing once the user has chosen another width.
    std::optional<MainWindowFrame::BeforePanels> beforePanels() const;

    QuitRequest m_requestQuit;
    MainView *m_view = nullptr;
    bool m_painted = false;
    bool m_watchingScreen = false;
    bool m_frameSettled = false;
    // What the window was before a panel widened it, and what the panels made it.
    struct Widening {
        int userWidth = 0;
        int userX = 0;
        int minimumWidth = 0;
        int panelWidth = 0;
        int panelX = 0;
    };
    std::optional<Widening> m_widening;
    // The last run's, taken up once the window manager's frame is known.
    std::optional<MainWindowFrame::BeforePanels> m_restoredBeforePanels;
};
