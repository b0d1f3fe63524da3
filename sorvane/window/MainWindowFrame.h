#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>

#include <optional>

class QWidget;

// The main window's size and place between launches: recorded in the settings as the
// process quits, put back before the window first shows. A frame that lies on no
// screen now (a monitor unplugged since) is dropped, and the window opens at its
// first-launch size instead.
class MainWindowFrame
{
public:
    static constexpr QSize firstLaunchSize{900, 700};
    // How much of a frame must show on a screen for it to count as lying there: enough
    // to see it and take hold of it.
    static constexpr QSize leastVisible{120, 60};

    QRect geometry;
    bool maximized = false;

    // The frame of a top-level window: its size and place when not maximised.
    static MainWindowFrame of(const QWidget &window);
    QJsonObject toJson() const;
    // Nothing for anything but a whole record with a usable size.
    static std::optional<MainWindowFrame> fromJson(const QJsonObject &json);

    // True when enough of the frame shows on one of the screens' available areas.
    bool liesOn(const QList<QRect> &screens) const;

    // Puts the frame stored in the settings back on window, when there is one that lies
    // on a screen now; returns whether it did. The window is not shown yet.
    static bool restore(QWidget &window);
    // Records the window's frame in the settings.
    static void store(const QWidget &window);
};
