#pragma once

// xdg-open as it runs on a desktop without GNOME or KDE (openbox, i3, a bare X
// session): its own "generic" mode, which reads the desktop entries itself. No desktop
// is named in the environment; a display is named, since only then does xdg-open look
// for an application (no program here connects to it); there is no session bus to ask.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

inline const char *const nonGenericDesktopVariables[] = {
    "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",     "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
    "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",      "BROWSER",
    "XDG_MENU_PREFIX",
};
inline const QByteArray noSessionBus = "unix:path=/nonexistent/sorvane-test-bus";
inline const QByteArray placeholderDisplay = ":sorvane-no-display";

inline QProcessEnvironment genericDesktop(QProcessEnvironment environment)
{
    for (const char *name : nonGenericDesktopVariables)
        environment.remove(QString::fromLatin1(name));
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(placeholderDisplay));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(noSessionBus));
    return environment;
}

// The same for this process, whose children inherit it.
inline void useGenericDesktop()
{
    for (const char *name : nonGenericDesktopVariables)
        qunsetenv(name);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("DISPLAY", placeholderDisplay);
    qputenv("DBUS_SESSION_BUS_ADDRESS", noSessionBus);
}
