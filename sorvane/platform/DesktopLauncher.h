#pragma once

#include "DesktopShare.h"

#include <chrono>

// The real launcher: runs xdg-open and its kin as child processes and learns how they
// ended without the window waiting. Without GNOME or KDE, xdg-open runs the application
// it chose in the foreground and ends with it, so a failure is one that comes within
// `handOffWindow`; a later ending is the application's own. The children are never
// stopped: whatever they opened stays open when sorv.ane quits.
class DesktopLauncher : public DesktopShare::Launcher
{
public:
    static constexpr std::chrono::milliseconds defaultHandOffWindow{15000};

    explicit DesktopLauncher(std::chrono::milliseconds handOffWindow = defaultHandOffWindow);

    void start(const QString &program, const QStringList &arguments, DesktopShare::FailureHandler failed) override;
    // A file manager that is not running is started by the bus, which takes a moment;
    // one that has not answered by then counts as none.
    static constexpr std::chrono::milliseconds fileManagerAnswerLimit{5000};

    void showItemsInFileManager(const QStringList &fileUris, std::function<void(bool shown)> answered) override;

private:
    std::chrono::milliseconds m_handOffWindow;
};
