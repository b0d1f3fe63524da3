// The main window's size and place from one launch to the next: what counts as a
// frame and as lying on a screen, how a frame is fitted to the screen it lies on, the
// frame put back on a window and recorded from it, and the built application quit and
// started again on a virtual display.
#include "LaunchedApp.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "window/MainWindowFrame.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

QJsonObject frameJson(int x, int y, int width, int height, bool maximized = false)
{
    return MainWindowFrame{QRect(x, y, width, height), maximized}.toJson();
}

} // namespace

class tst_MainWindowFrame : public QObject
{
    Q_OBJECT

    XDisplay m_display;

    // The main window's place and size on the display, as the X server has them.
    std::optional<QRect> windowGeometry() const
    {
        return m_display.geometry(m_display.window(QStringLiteral("^sorv\\.ane$")));
    }
    // Nothing while no window is found: a search that meets one of Qt's short-lived
    // helper windows as it goes finds nothing that time.
    std::optional<QSize> windowSize() const
    {
        const std::optional<QRect> geometry = windowGeometry();
        return geometry ? std::optional(geometry->size()) : std::nullopt;
    }

    static QJsonObject storedFrame(const QString &home)
    {
        return QJsonDocument::fromJson(readFile(home + QStringLiteral("/.config/sorvane/settings.json")))
            .object()
            .value(SettingsKeys::mainWindowFrame)
            .toObject();
    }

private Q_SLOTS:
    void init() { Settings::shared().remove(SettingsKeys::mainWindowFrame); }

    void frameFromJson_data()
    {
        const auto withBefore = [](QJsonObject frame, const QJsonValue &before) {
            frame.insert(QStringLiteral("beforePanels"), before);
            return frame;
        };
        const QJsonObject before{{"x", 150}, {"width", 900}, {"minimumWidth", 760}};
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<std::optional<QRect>>("frame");
        // x, width and least width of the window before panels widened it; empty for none.
        QTest::addColumn<QList<int>>("beforePanels");
        QTest::newRow("whole") << frameJson(10, 20, 1440, 880) << std::optional(QRect(10, 20, 1440, 880)) << QList<int>();
        QTest::newRow("left of the first screen") << frameJson(-1200, 0, 1000, 700)
                                                  << std::optional(QRect(-1200, 0, 1000, 700)) << QList<int>();
        QTest::newRow("nothing stored") << QJsonObject() << std::optional<QRect>() << QList<int>();
        QTest::newRow("no height") << QJsonObject{{"x", 0}, {"y", 0}, {"width", 800}} << std::optional<QRect>()
                                   << QList<int>();
        QTest::newRow("empty") << frameJson(0, 0, 0, 700) << std::optional<QRect>() << QList<int>();
        QTest::newRow("negative size") << frameJson(0, 0, 800, -5) << std::optional<QRect>() << QList<int>();
        QTest::newRow("text for a number")
            << QJsonObject{{"x", "0"}, {"y", 0}, {"width", 800}, {"height", 600}} << std::optional<QRect>() << QList<int>();
        QTest::newRow("fraction") << QJsonObject{{"x", 0.5}, {"y", 0}, {"width", 800}, {"height", 600}}
                                  << std::optional<QRect>() << QList<int>();
        QTest::newRow("huge") << QJsonObject{{"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 600}}
                              << std::optional<QRect>() << QList<int>();
        QTest::newRow("widened by panels") << withBefore(frameJson(100, 50, 1089, 700), before)
                                           << std::optional(QRect(100, 50, 1089, 700)) << QList<int>{150, 900, 760};
        QTest::newRow("before the panels no narrower") << withBefore(frameJson(100, 50, 900, 700), before)
                                                       << std::optional(QRect(100, 50, 900, 700)) << QList<int>();
        QTest::newRow("before the panels without a width")
            << withBefore(frameJson(100, 50, 1089, 700), QJsonObject{{"x", 150}, {"minimumWidth", 760}})
            << std::optional(QRect(100, 50, 1089, 700)) << QList<int>();
        QTest::newRow("before the panels as text") << withBefore(frameJson(100, 50, 1089, 700), QStringLiteral("900"))
                                                   << std::optional(QRect(100, 50, 1089, 700)) << QList<int>();
    }

    // Only a whole record of usable numbers is a frame, and only a narrower window what
    // it was before panels widened it; a hand-edited file may hold anything.
    void frameFromJson()
    {
        QFETCH(QJsonObject, json);
        QFETCH(std::optional<QRect>, frame);
        QFETCH(QList<int>, beforePanels);
        const std::optional<MainWindowFrame> read = MainWindowFrame::fromJson(json);
        QCOMPARE(read.has_value(), frame.has_value());
        if (!frame)
            return;
        QCOMPARE(read->geometry, *frame);
        QCOMPARE(read->beforePanels.has_value(), !beforePanels.isEmpty());
        if (read->beforePanels) {
            QCOMPARE((QList<int>{read->beforePanels->x, read->beforePanels->width, read->beforePanels->minimumWidth}),
                     beforePanels);
            QCOMPARE(MainWindowFrame::fromJson(read->toJson())->beforePanels, read->beforePanels);
        }
    }

    void liesOnAScreen_data()
    {
        const QList<QRect> laptop{QRect(0, 0, 1440, 900)};
        const QList<QRect> twoScreens{QRect(0, 0, 1440, 900), QRect(1440, 0, 1920, 1080)};
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<bool>("lies");
        QTest::newRow("inside") << QRect(100, 50, 900, 700) << laptop << true;
        QTest::newRow("on the second screen") << QRect(2000, 100, 1200, 800) << twoScreens << true;
        QTest::newRow("second screen unplugged") << QRect(2000, 100, 1200, 800) << laptop << false;
        QTest::newRow("far off") << QRect(5000, 5000, 900, 700) << twoScreens << false;
        QTest::newRow("corner still to take hold of") << QRect(1300, 800, 900, 700) << laptop << true;
        QTest::newRow("a sliver at the edge") << QRect(1430, 100, 900, 700) << laptop << false;
        QTest::newRow("above the top") << QRect(100, -690, 900, 700) << laptop << false;
        QTest::newRow("bigger than the screen") << QRect(-50, -20, 3000, 2000) << laptop << true;
        QTest::newRow("no screens") << QRect(0, 0, 900, 700) << QList<QRect>() << false;
    }

    // A frame counts as on a screen when enough of it shows there to see it and move it.
    void liesOnAScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(QList<QRect>, screens);
        QFETCH(bool, lies);
        QCOMPARE((MainWindowFrame{frame, false}.liesOn(screens)), lies);
    }

    // What one window leaves in the settings, the next one takes up: size, place and
    // maximised state; a frame off every screen leaves the window at its first size.
    void restoredOnTheNextWindow_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << QRect(60, 40, 700, 500) << false;
        QTest::newRow("maximized") << QRect(60, 40, 700, 500) << true;
    }
    void restoredOnTheNextWindow()
    {
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        {
            QWidget first;
            first.setGeometry(geometry);
            if (maximized)
                first.setWindowState(Qt::WindowMaximized);
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QTRY_COMPARE(first.isMaximized(), maximized);
            MainWindowFrame::store(first);
        }
        QWidget next;
        next.resize(MainWindowFrame::firstLaunchSize);
        QVERIFY(MainWindowFrame::restore(next));
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QTRY_COMPARE(next.isMaximized(), maximized);
        QCOMPARE(next.normalGeometry(), geometry);
    }

    void fittedToTheScreen_data()
    {
        const QList<QRect> laptop{QRect(0, 0, 1280, 800)};
        // A panel along the top takes 30 pixels of the first screen.
        const QList<QRect> twoScreens{QRect(0, 30, 1440, 870), QRect(1440, 0, 1920, 1080)};
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<QRect>>("fitted");
        QTest::newRow("within") << QRect(100, 50, 900, 700) << laptop << std::optional(QRect(100, 50, 900, 700));
        QTest::newRow("a million pixels") << QRect(0, 0, 1000000, 1000000) << laptop
                                          << std::optional(QRect(0, 0, 1280, 800));
        QTest::newRow("saved on a larger monitor") << QRect(200, 100, 5000, 5000) << laptop
                                                   << std::optional(QRect(0, 0, 1280, 800));
        QTest::newRow("past the right edge") << QRect(1000, 100, 900, 700) << laptop
                                             << std::optional(QRect(380, 100, 900, 700));
        QTest::newRow("above the top, wider than the screen") << QRect(-300, -40, 1600, 500) << laptop
                                                               << std::optional(QRect(0, 0, 1280, 500));
        QTest::newRow("under the top panel") << QRect(100, 0, 900, 700) << twoScreens
                                             << std::optional(QRect(100, 30, 900, 700));
        QTest::newRow("taller than the first screen's free area") << QRect(100, 100, 900, 1000) << twoScreens
                                                                 << std::optional(QRect(100, 30, 900, 870));
        QTest::newRow("mostly on the second screen") << QRect(1300, 100, 1000, 700) << twoScreens
                                                     << std::optional(QRect(1440, 100, 1000, 700));
        QTest::newRow("larger than the second screen") << QRect(1500, 10, 3000, 2000) << twoScreens
                                                       << std::optional(QRect(1440, 0, 1920, 1080));
        QTest::newRow("on no screen") << QRect(5000, 5000, 900, 700) << twoScreens << std::optional<QRect>();
    }

    // A frame is made to fit the free area of the screen it lies on (the one it covers
    // most): no larger, and moved onto it, so the window can be seen and taken hold of.
    void fittedToTheScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<QRect>, fitted);
        const std::optional<MainWindowFrame> result = MainWindowFrame{frame, true}.fittedTo(screens);
        QCOMPARE(result.has_value(), fitted.has_value());
        if (fitted) {
            QCOMPARE(result->geometry, *fitted);
            QVERIFY(result->maximized);
        }
    }

    void restoredAndStoredWithinTheScreen_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QRect>("window");
        QTest::newRow("a million pixels") << frameJson(0, 0, 1000000, 1000000) << QRect(0, 0, 1000000, 1000000);
        QTest::newRow("saved on a larger monitor") << frameJson(300, 200, 5000, 5000) << QRect(300, 200, 5000, 5000);
        QTest::newRow("half past the right edge") << frameJson(1700, 100, 800, 600) << QRect(1700, 100, 800, 600);
    }

    // What the settings hold opens a window that fits the screen, and what a window
    // larger than the screen leaves in the settings fits it too.
    void restoredAndStoredWithinTheScreen()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QRect, window);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        Settings::shared().setValue(SettingsKeys::mainWindowFrame, stored);
        QWidget restored;
        restored.resize(MainWindowFrame::firstLaunchSize);
        QVERIFY(MainWindowFrame::restore(restored));
        QVERIFY2(screen.contains(restored.geometry()), qPrintable(QDebug::toString(restored.geometry())));
        QCOMPARE(restored.size(), MainWindowFrame::fromJson(stored)->geometry.size().boundedTo(screen.size()));

        QWidget large;
        large.setGeometry(window);
        MainWindowFrame::store(large);
        const std::optional<MainWindowFrame> written =
            MainWindowFrame::fromJson(Settings::shared().storedValue(SettingsKeys::mainWindowFrame).toObject());
        QVERIFY(written);
        QVERIFY2(screen.contains(written->geometry), qPrintable(QDebug::toString(written->geometry)));
    }

    void offScreenFrameIsDropped()
    {
        Settings::shared().setValue(SettingsKeys::mainWindowFrame, frameJson(50000, 50000, 1000, 800));
        QWidget window;
        window.resize(MainWindowFrame::firstLaunchSize);
        QVERIFY(!MainWindowFrame::restore(window));
        QCOMPARE(window.size(), MainWindowFrame::firstLaunchSize);
    }

    // The built application on a display: its first launch at 900 x 700; resized and
    // moved, quit and started again, it comes back where it was; a frame stored for a
    // screen that is gone gives the first launch's size again.
    void builtApplicationKeepsItsFrame()
    {
        if (!XDisplay::canStart())
            QSKIP("a real window needs Xvfb and xdotool");
        QVERIFY(m_display.start(QStringLiteral("1600x1000x24")));
        QTemporaryDir home;
        QVERIFY(prepareHome(home.path(), {}));
        const QProcessEnvironment environment = launchEnvironment(home.path(), m_display.name());

        std::optional<QRect> shown;
        {
            LaunchedApp first(environment);
            QVERIFY(first.start());
            QVERIFY(TestDeadline::waitFor([&] { return (shown = windowGeometry()).has_value(); }));
            QVERIFY(TestDeadline::waitFor([&] { return windowSize() == MainWindowFrame::firstLaunchSize; }));
            QString window;
            QVERIFY(TestDeadline::waitFor([&] { return !(window = m_display.window(QStringLiteral("^sorv\\.ane$"))).isEmpty(); }));
            QVERIFY(m_display.xdotool({QStringLiteral("windowsize"), window, QStringLiteral("1440"), QStringLiteral("880")})
                        .succeeded);
            QVERIFY(m_display.xdotool({QStringLiteral("windowmove"), window, QStringLiteral("70"), QStringLiteral("45")})
                        .succeeded);
            QVERIFY(TestDeadline::waitFor([&] { return windowGeometry() == std::optional(QRect(70, 45, 1440, 880)); }));
            QVERIFY2(first.endsCleanly(), qPrintable(first.ending()));
        }
        QCOMPARE(storedFrame(home.path()), frameJson(70, 45, 1440, 880));
        {
            LaunchedApp again(environment);
            QVERIFY(again.start());
            QVERIFY(TestDeadline::waitFor([&] { return windowGeometry().has_value(); }));
            QVERIFY(TestDeadline::waitFor([&] { return windowGeometry() == std::optional(QRect(70, 45, 1440, 880)); }));
            QVERIFY2(again.endsCleanly(), qPrintable(again.ending()));
        }

        QVERIFY(prepareHome(home.path(), {}, {{SettingsKeys::mainWindowFrame, frameJson(3000, 200, 1200, 800)}}));
        LaunchedApp unplugged(environment);
        QVERIFY(unplugged.start());
        QVERIFY(TestDeadline::waitFor([&] { return windowGeometry().has_value(); }));
        std::optional<QSize> size;
        QVERIFY2(TestDeadline::waitFor([&] { return (size = windowSize()) == MainWindowFrame::firstLaunchSize; }),
                 qPrintable(size ? QDebug::toString(*size) : QStringLiteral("no window")));
        QVERIFY2(unplugged.endsCleanly(), qPrintable(unplugged.ending()));
    }

    void builtApplicationFitsALargerFrame_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QJsonObject>("stored");
        QTest::newRow("a million pixels on a laptop") << QSize(1280, 800) << frameJson(0, 0, 1000000, 1000000);
        QTest::newRow("a larger monitor's frame on a laptop") << QSize(1600, 1000) << frameJson(100, 50, 5000, 5000);
    }

    // The built application on a desktop with a window manager, its stored frame far
    // larger than the screen: the window with its title bar and borders fits the screen,
    // and the frame it leaves for the next launch fits too.
    void builtApplicationFitsALargerFrame()
    {
        QFETCH(QSize, screen);
        QFETCH(QJsonObject, stored);
        if (!XDisplay::canStartDesktop())
            QSKIP("a desktop needs Xvfb, openbox, xdotool, xwininfo, xprop and xev");
        XDisplay display;
        QVERIFY(display.start(QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())));
        QVERIFY(display.startWindowManager());
        QTemporaryDir home;
        QVERIFY(prepareHome(home.path(), {}, {{SettingsKeys::mainWindowFrame, stored}}));
        LaunchedApp app(launchEnvironment(home.path(), display.name()));
        QVERIFY(app.start());
        QString window;
        QVERIFY(TestDeadline::waitFor([&] {
            return !(window = display.window(QStringLiteral("^sorv\\.ane$"))).isEmpty() || !app.isRunning();
        }));
        const QRect area(QPoint(0, 0), screen);
        std::optional<QRect> frame;
        QVERIFY2(TestDeadline::waitFor([&] {
            return ((frame = display.frameGeometry(window)) && area.contains(*frame)) || !app.isRunning();
        }), qPrintable(frame ? QDebug::toString(*frame) : QStringLiteral("no window")));
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
        QVERIFY(display.grab(QStringLiteral("larger-frame-") + QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));

        const std::optional<MainWindowFrame> written = MainWindowFrame::fromJson(storedFrame(home.path()));
        QVERIFY(written);
        QVERIFY2(area.contains(written->geometry), qPrintable(QDebug::toString(written->geometry)));
    }

    // The built application on a desktop, quit while maximised: it opens maximised
    // again, and quitting once more keeps it so, with the frame it un-maximises to.
    void builtApplicationOpensMaximized()
    {
        if (!XDisplay::canStartDesktop())
            QSKIP("a desktop needs Xvfb, openbox, xdotool, xwininfo, xprop and xev");
        XDisplay display;
        QVERIFY(display.start(QStringLiteral("1280x800x24")));
        QVERIFY(display.startWindowManager());
        QTemporaryDir home;
        const QJsonObject stored = frameJson(100, 80, 900, 700, true);
        QVERIFY(prepareHome(home.path(), {}, {{SettingsKeys::mainWindowFrame, stored}}));
        LaunchedApp app(launchEnvironment(home.path(), display.name()));
        QVERIFY(app.start());
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = display.window(QStringLiteral("^sorv\\.ane$"))).isEmpty() || !app.isRunning(),
                                 TestDeadline::remainingMs());
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
        const auto state = [&] {
            return display.run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
                .output;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(state().contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"))
                                      && state().contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")),
                                  qPrintable(state()), TestDeadline::remainingMs());
        QTRY_COMPARE_WITH_TIMEOUT(display.frameGeometry(window).value_or(QRect()).width(), 1280,
                                  TestDeadline::remainingMs());
        QVERIFY(display.grab(QStringLiteral("maximized-again")));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
        QCOMPARE(storedFrame(home.path()), stored);
    }
};

SORVANE_TEST_MAIN(tst_MainWindowFrame)
#include "tst_MainWindowFrame.moc"
