/*
 * Saves the main window's place, size, maximised state and pre-panel width as a JSON object in the
 * settings, and puts them back on the next launch. Reading validates every number, then fittedTo
 * picks, among the screens where liesOn holds, the one the frame overlaps most, and fittedInto
 * clamps the frame onto it. restore applies the fitted frame to a window not yet shown. store fits
 * the window's current frame the same way before writing it.
 */
#include "MainWindowFrame.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QGuiApplication>
#include <QJsonValue>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

MainWindowFrame MainWindowFrame::of(const QWidget &window)
{
    // The normal geometry survives maximising, so a maximised window comes back
    // maximised and still un-maximises to where the user had it.
    const QRect normal = window.normalGeometry();
    // The current geometry is the fallback when the window has no valid normal geometry.
    return {normal.isValid() ? normal : window.geometry(), window.isMaximized(), std::nullopt};
}

QJsonObject MainWindowFrame::toJson() const
{
    QJsonObject json{{QStringLiteral("x"), geometry.x()},
                     {QStringLiteral("y"), geometry.y()},
                     {QStringLiteral("width"), geometry.width()},
                     {QStringLiteral("height"), geometry.height()},
                     {QStringLiteral("maximized"), maximized}};
    // The key is written only when there is a record, and fromJson reads its absence as none.
    if (beforePanels)
        json.insert(QStringLiteral("beforePanels"),
                    QJsonObject{{QStringLiteral("x"), beforePanels->x},
                                {QStringLiteral("width"), beforePanels->width},
                                {QStringLiteral("minimumWidth"), beforePanels->minimumWidth}});
    return json;
}

namespace {

// The whole numbers of a sane size under `keys`, or nothing: a hand-edited file may
// hold anything.
template<size_t count>
std::optional<std::array<int, count>> wholeNumbers(const QJsonObject &json, const char *const (&keys)[count])
{
    constexpr double limit = 1 << 20;
    std::array<int, count> numbers{};
    for (size_t i = 0; i < count; ++i) {
        const QJsonValue value = json.value(QLatin1String(keys[i]));
        const double number = value.toDouble(limit * 2);
        // The range first: a number too large for an integer must never be cast to one.
        if (!value.isDouble() || !(number > -limit && number < limit) || number != std::trunc(number))
            return std::nullopt;
        numbers[i] = int(number);
    }
    return numbers;
}

} // namespace

std::optional<MainWindowFrame> MainWindowFrame::fromJson(const QJsonObject &json)
{
    const auto numbers = wholeNumbers(json, {"x", "y", "width", "height"});
    // The indices follow the keys: x, y, width, height.
    if (!numbers || (*numbers)[2] <= 0 || (*numbers)[3] <= 0)
        return std::nullopt;
    MainWindowFrame frame{QRect((*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]),
                          json.value(QStringLiteral("maximized")).toBool(false), std::nullopt};
    // Only a narrower window than this one was before the panels.
    const auto before = wholeNumbers(json.value(QStringLiteral("beforePanels")).toObject(), {"x", "width", "minimumWidth"});
    // A bad or too-wide before-panels record is dropped on its own. The frame itself is still
    // returned.
    if (before && (*before)[1] > 0 && (*before)[1] < frame.geometry.width() && (*before)[2] >= 0)
        frame.beforePanels = BeforePanels{(*before)[0], (*before)[1], (*before)[2]};
    return frame;
}

bool MainWindowFrame::liesOn(const QList<QRect> &screens) const
{
    for (const QRect &screen : screens) {
        const QRect shown = geometry.intersected(screen);
        // Taking the smaller of the two sizes lets a small window count when it shows whole. A
        // window 100 wide that shows all 100 columns passes although 100 < 120.
        if (shown.width() >= std::min(leastVisible.width(), geometry.width())
            && shown.height() >= std::min(leastVisible.height(), geometry.height()))
            return true;
    }
    return false;
}

std::optional<MainWindowFrame> MainWindowFrame::fittedTo(const QList<QRect> &screens) const
{
    const QRect *home = nullptr;
    qint64 overlap = 0;
    for (const QRect &screen : screens) {
        if (!liesOn({screen}))
            continue;
        const QRect shown = geometry.intersected(screen);
        const qint64 area = qint64(shown.width()) * shown.height();
        // A later screen replaces the chosen one only with a strictly larger overlap, so a tie
        // keeps the earlier screen.
        if (!home || area > overlap) {
            home = &screen;
            overlap = area;
        }
    }
    if (!home)
        return std::nullopt;
    MainWindowFrame fitted{fittedInto(geometry, *home), maximized, std::nullopt};
    // The pre-panel width and x are fitted into the same screen, using a one-pixel-high rectangle
    // at the window's y. If fitting shrank the window to no more than that width, the record is
    // not kept.
    if (beforePanels && beforePanels->width < fitted.geometry.width()) {
        const QRect before = fittedInto(QRect(beforePanels->x, geometry.y(), beforePanels->width, 1), *home);
        fitted.beforePanels = BeforePanels{before.x(), before.width(), beforePanels->minimumWidth};
    }
    return fitted;
}

QRect MainWindowFrame::fittedInto(const QRect &geometry, const QRect &area)
{
    // A window larger than its screen cannot be taken hold of, and one of tens of
    // thousands of pixels takes the graphics driver down with it.
    const QSize size = geometry.size().boundedTo(area.size());
    // boundedTo keeps size within the area, so the clamp's upper bound is never below its lower
    // one. In an area 1920 wide at x 0, a window 400 wide at x 1800 moves to x 1520.
    const int x = std::clamp(geometry.x(), area.x(), area.x() + area.width() - size.width());
    const int y = std::clamp(geometry.y(), area.y(), area.y() + area.height() - size.height());
    return QRect(QPoint(x, y), size);
}

namespace {

QList<QRect> availableAreas()
{
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    return screens;
}

} // namespace

std::optional<MainWindowFrame> MainWindowFrame::restore(QWidget &window)
{
    const std::optional<MainWindowFrame> stored =
        fromJson(Settings::shared().storedValue(SettingsKeys::mainWindowFrame).toObject());
    const std::optional<MainWindowFrame> frame = stored ? stored->fittedTo(availableAreas()) : std::nullopt;
    if (!frame) {
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            window.resize(window.size().boundedTo(primary->availableGeometry().size()));
        return std::nullopt;
    }
    window.setGeometry(frame->geometry);
    // The geometry is set before maximising, so un-maximising returns to it.
    if (frame->maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return frame;
}

void MainWindowFrame::store(const QWidget &window, const std::optional<BeforePanels> &beforePanels)
{
    MainWindowFrame frame = of(window);
    frame.beforePanels = beforePanels;
    if (const std::optional<MainWindowFrame> fitted = frame.fittedTo(availableAreas()))
        frame = *fitted;
    else if (const QScreen *primary = QGuiApplication::primaryScreen()) {
        frame.geometry = fittedInto(frame.geometry, primary->availableGeometry());
        frame.beforePanels.reset();
    }
    Settings::shared().setValue(SettingsKeys::mainWindowFrame, frame.toJson());
}
