#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>

#include <optional>

class QWidget;

// The main window's size and place between launches: recorded in the settings as the
// process quits, put back before the window first shows. Both ways the frame is fitted
// to the screen it lies on, so a frame saved on a larger monitor (or edited by hand)
// never opens a window larger than the screen. A frame that lies on no screen now (a
// monitor unplugged since) is dropped, and the window opens at its first-launch size
// instead, within the primary screen.
class MainWindowFrame
{
public:
    static constexpr QSize firstLaunchSize{900, 700};
    // How much of a frame must show on a screen for it to count as lying there: enough
    // to see it and take hold of it.
    static constexpr QSize leastVisible{120, 60};

    // The place and width the window had before a panel (the outline, the workspace
    // sidebar) widened it, given back when the panels close, in a later run too; and
    // the window's least width then, which tells when they have closed.
    struct BeforePanels {
        int x = 0;
        int width = 0;
        int minimumWidth = 0;
        friend bool operator==(const BeforePanels &, const BeforePanels &) = default;
    };

    QRect geometry;
    bool maximized = false;
    std::optional<BeforePanels> beforePanels;

    // The frame of a top-level window: its size and place when not maximised.
    static MainWindowFrame of(const QWidget &window);
    QJsonObject toJson() const;
    // Nothing for anything but a whole record with a usable size.
    static std::optional<MainWindowFrame> fromJson(const QJsonObject &json);

    // True when enough of the frame shows on one of the screens' available areas.
    bool liesOn(const QList<QRect> &screens) const;
    // The frame no larger than the available area of the screen it lies on (of those,
    // the one it overlaps most) and moved to lie wholly on it; nothing when it lies on
    // none.
    std::optional<MainWindowFrame> fittedTo(const QList<QRect> &screens) const;
    // `geometry` no larger than `area` and moved onto it.
    static QRect fittedInto(const QRect &geometry, const QRect &area);

    // Puts the frame stored in the settings back on window, fitted, when there is one
    // that lies on a screen now, and returns it. Otherwise the window keeps its size,
    // made no larger than the primary screen. The window is not shown yet.
    static std::optional<MainWindowFrame> restore(QWidget &window);
    // Records the window's frame in the settings, fitted to the screen it lies on (the
    // primary screen when it lies on none), with what it was before panels widened it.
    static void store(const QWidget &window, const std::optional<BeforePanels> &beforePanels = std::nullopt);
};
