#include "MainWindowFrame.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QGuiApplication>
#include <QJsonValue>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

MainWindowFrame MainWindowFrame::of(const QWidget &window)
{
    // The normal geometry survives maximising, so a maximised window comes back
    // maximised and still un-maximises to where the user had it.
    const QRect normal = window.normalGeometry();
    return {normal.isValid() ? normal : window.geometry(), window.isMaximized()};
}

QJsonObject MainWindowFrame::toJson() const
{
    return {{QStringLiteral("x"), geometry.x()},
            {QStringLiteral("y"), geometry.y()},
            {QStringLiteral("width"), geometry.width()},
            {QStringLiteral("height"), geometry.height()},
            {QStringLiteral("maximized"), maximized}};
}

std::optional<MainWindowFrame> MainWindowFrame::fromJson(const QJsonObject &json)
{
    // A hand-edited file may hold anything: only whole numbers of a sane size count.
    constexpr double limit = 1 << 20;
    int numbers[4];
    const char *keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue value = json.value(QLatin1String(keys[i]));
        const double number = value.toDouble(limit * 2);
        // The range first: a number too large for an integer must never be cast to one.
        if (!value.isDouble() || !(number > -limit && number < limit) || number != std::trunc(number))
            return std::nullopt;
        numbers[i] = int(number);
    }
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return MainWindowFrame{QRect(numbers[0], numbers[1], numbers[2], numbers[3]),
                           json.value(QStringLiteral("maximized")).toBool(false)};
}

bool MainWindowFrame::liesOn(const QList<QRect> &screens) const
{
    for (const QRect &screen : screens) {
        const QRect shown = geometry.intersected(screen);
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
        if (!home || area > overlap) {
            home = &screen;
            overlap = area;
        }
    }
    if (!home)
        return std::nullopt;
    return MainWindowFrame{fittedInto(geometry, *home), maximized};
}

QRect MainWindowFrame::fittedInto(const QRect &geometry, const QRect &area)
{
    // A window larger than its screen cannot be taken hold of, and one of tens of
    // thousands of pixels takes the graphics driver down with it.
    const QSize size = geometry.size().boundedTo(area.size());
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

bool MainWindowFrame::restore(QWidget &window)
{
    const std::optional<MainWindowFrame> stored =
        fromJson(Settings::shared().storedValue(SettingsKeys::mainWindowFrame).toObject());
    const std::optional<MainWindowFrame> frame = stored ? stored->fittedTo(availableAreas()) : std::nullopt;
    if (!frame) {
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            window.resize(window.size().boundedTo(primary->availableGeometry().size()));
        return false;
    }
    window.setGeometry(frame->geometry);
    if (frame->maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return true;
}

void MainWindowFrame::store(const QWidget &window)
{
    MainWindowFrame frame = of(window);
    if (const std::optional<MainWindowFrame> fitted = frame.fittedTo(availableAreas()))
        frame = *fitted;
    else if (const QScreen *primary = QGuiApplication::primaryScreen())
        frame.geometry = fittedInto(frame.geometry, primary->availableGeometry());
    Settings::shared().setValue(SettingsKeys::mainWindowFrame, frame.toJson());
}
