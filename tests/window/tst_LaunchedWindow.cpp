// The built application's main window on a 1280 by 800 screen with a window manager,
// as on a laptop: one window from the launch until the preview shows the document.
#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_LaunchedWindow : public QObject
{
    Q_OBJECT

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
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("preview-ready") || !app.isRunning(), 120000);
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = launchEnvironment(m_home->path(), m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        return env;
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
};

SORVANE_TEST_MAIN(tst_LaunchedWindow)
#include "tst_LaunchedWindow.moc"
