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
    bool showItemsInFileManager(const QStringList &fileUris) override;

private:
    std::chrono::milliseconds m_handOffWindow;
};
