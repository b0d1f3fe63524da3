// The built application's main window on a 1280 by 800 screen with a window manager,
// as on a laptop: one window from the launch until the preview shows the document, and
// the find bar opened beside the folder sidebar, the outline and the split view keeps
// the window within the screen and hands back the width it had.
#include "LaunchedApp.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_LaunchedWindow : public QObject
{
    Q_OBJECT

    const QRect m_screen{0, 0, 1280, 800};
    XDisplay m_display;
    std::unique_ptr<QTemporaryDir> m_home;

    QString document() const { return m_home->filePath(QStringLiteral("notes.md")); }
    // The main window, titled with the document's name ("notes.md — sorv.ane"; xdotool
    // reads no further than the dash).
    QString mainWindow() const { return m_display.window(QStringLiteral("^notes\\.md")); }

    // Past the first launch with `settings`, the document on the command line; returns
    // once its preview shows the text ("preview-ready"), when the window has settled.
    void launch(LaunchedApp &app, const QJsonObject &settings)
    {
        QVERIFY(prepareHome(m_home->path(), {}, settings));
        QVERIFY(writeFile(document(), "# Notes\n\nA line of text to find.\n\n## More\n\nAnd another.\n"));
        QVERIFY(app.start({document()}));
        QVERIFY(TestDeadline::waitFor([&] { return app.output().contains("preview-ready") || !app.isRunning(); }));
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = launchEnvironment(m_home->path(), m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        return env;
    }

    // The window's least width from the app's "find-bar <state> minimum-width <px>"
    // line, once there is one; -1 before.
    static int reportedMinimum(LaunchedApp &app, const QString &state)
    {
        const QRegularExpression line(QStringLiteral("find-bar %1 minimum-width (\\d+)").arg(state));
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(app.output()));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!XDisplay::canStartDesktop())
            QSKIP("a desktop needs Xvfb, openbox, xdotool, xwininfo, xprop and xev");
        QVERIFY(m_display.start(QStringLiteral("1280x800x24")));
        QVERIFY(m_display.startWindowManager());
    }

    void init() { m_home = std::make_unique<QTemporaryDir>(); }

    // From the launch until the preview has drawn the document, the window manager
    // frames one window: the one that stays (no window made again for the web view).
    void oneWindowFromLaunch()
    {
        ManagedWindows managed(m_display);
        QVERIFY(managed.start());
        LaunchedApp app(environment(), m_home->path());
        launch(app, {{QStringLiteral("spellCheck"), false}});
        QVERIFY(managed.catchUp());
        const QString window = mainWindow();
        QVERIFY(!window.isEmpty());
        QVERIFY(m_display.grab(QStringLiteral("launched-window")));
        // xdotool names windows in decimal, xev in hexadecimal.
        QCOMPARE(managed.windows(), QStringList{QStringLiteral("0x") + QString::number(window.toULongLong(), 16)});
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    void findStaysWithinTheScreen_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("find") << QStringLiteral("ctrl+f");
        QTest::newRow("find and replace") << QStringLiteral("ctrl+h");
    }

    // With the folder sidebar, the outline and the split view, the find bar takes no
    // more width than the panes already need: the window's minimum stays, the window
    // with its frame stays on the screen, and it has the same width once the bar closes.
    void findStaysWithinTheScreen()
    {
        QFETCH(QString, keys);
        LaunchedApp app(environment(), m_home->path());
        launch(app, {{QStringLiteral("spellCheck"), false},
                     {QStringLiteral("showWorkspace"), true},
                     {QStringLiteral("showOutline"), true},
                     {QStringLiteral("preferredViewMode"), QStringLiteral("Split")}});
        QString window;
        QVERIFY(TestDeadline::waitFor([&] { return !(window = mainWindow()).isEmpty(); }));
        std::optional<QRect> frame;
        QVERIFY2(TestDeadline::waitFor([&] {
            return (frame = m_display.frameGeometry(window)) && m_screen.contains(*frame);
        }), qPrintable(frame ? QDebug::toString(*frame) : QStringLiteral("no window")));
        const std::optional<QSize> minimum = m_display.minimumSize(window);
        QVERIFY(minimum);
        const int width = m_display.geometry(window)->width();

        QVERIFY(m_display.focus(window));
        QVERIFY(m_display.key(keys));
        QVERIFY(TestDeadline::waitFor([&] { return reportedMinimum(app, QStringLiteral("shown")) >= 0; }));
        QVERIFY(m_display.type(QStringLiteral("line")));
        QVERIFY(m_display.grab(QStringLiteral("find-bar-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QCOMPARE(reportedMinimum(app, QStringLiteral("shown")), minimum->width());
        frame = m_display.frameGeometry(window);
        QVERIFY2(frame && m_screen.contains(*frame), qPrintable(QDebug::toString(frame.value_or(QRect()))));

        QVERIFY(m_display.key(QStringLiteral("Escape")));
        QVERIFY(TestDeadline::waitFor([&] { return reportedMinimum(app, QStringLiteral("hidden")) >= 0; }));
        QCOMPARE(reportedMinimum(app, QStringLiteral("hidden")), minimum->width());
        QVERIFY(TestDeadline::waitFor([&] { return m_display.geometry(window)->width() == width; }));
        QCOMPARE(m_display.geometry(window)->width(), width);
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }
};

SORVANE_TEST_MAIN(tst_LaunchedWindow)
#include "tst_LaunchedWindow.moc"
