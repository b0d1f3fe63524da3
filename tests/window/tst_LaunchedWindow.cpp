// The built application's main window on a 1280 by 800 screen with a window manager,
// as on a laptop: one window from the launch until the preview shows the document, and
// the find bar opened beside the folder sidebar, the outline and the split view keeps
// the window within the screen and hands back the width it had. A tab the last session
// left of a file that can no longer be read says why and saves nothing over the file.
#include "LaunchedApp.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>

class tst_LaunchedWindow : public QObject
{
    Q_OBJECT

    const QRect m_screen{0, 0, 1280, 800};
    // A step may take as long as the test has left on a machine busy with other work.
    static int patience() { return TestDeadline::remainingMs(); }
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
        relaunch(app);
    }
    // The same home as the last run left it.
    static void relaunch(LaunchedApp &app, const QStringList &arguments)
    {
        QVERIFY(app.start(arguments));
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("preview-ready") || !app.isRunning(), patience());
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
    }
    void relaunch(LaunchedApp &app) { relaunch(app, {document()}); }

    // The main window once the window manager has framed it within the screen.
    QString settledWindow()
    {
        QString window;
        if (!QTest::qWaitFor([&] { return !(window = mainWindow()).isEmpty(); }, patience()))
            return {};
        std::optional<QRect> frame;
        if (!QTest::qWaitFor([&] { return (frame = m_display.frameGeometry(window)) && m_screen.contains(*frame); }, patience()))
            return {};
        return window;
    }

    // A click on the shown pane's outline toggle, where the app last drew it.
    bool toggleOutline(LaunchedApp &app, const QString &window) const
    {
        static const QRegularExpression line(QStringLiteral("outline-button (\\d+) (\\d+)"));
        const QRegularExpressionMatch place = lastReport(app, line);
        return place.hasMatch() && m_display.focus(window)
            && m_display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, place.captured(1),
                                  place.captured(2), QStringLiteral("click"), QStringLiteral("1")})
                   .succeeded;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = launchEnvironment(m_home->path(), m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        return env;
    }

    // The last line of what the app reported that matches `line`.
    static QRegularExpressionMatch lastReport(LaunchedApp &app, const QRegularExpression &line) { return app.lastLine(line); }

    // The page renderer the preview named last ("preview-renderer <pid>"); 0 before.
    static qint64 reportedRenderer(LaunchedApp &app)
    {
        static const QRegularExpression line(QStringLiteral("preview-renderer (\\d+)"));
        return lastReport(app, line).captured(1).toLongLong();
    }

    // The title of the selected tab and whether the tab bar shows it whole, from the
    // app's last "selected-tab <shown>/<width> <title>" line; empty before one.
    static QString selectedTabInView(LaunchedApp &app)
    {
        static const QRegularExpression line(QStringLiteral("selected-tab (\\d+)/(\\d+) ([^\\n]+)"));
        const QRegularExpressionMatch last = lastReport(app, line);
        if (!last.hasMatch())
            return {};
        const bool whole = last.captured(1).toInt() > 0 && last.captured(1) == last.captured(2);
        return last.captured(3)
            + (whole ? QStringLiteral(" (whole)") : QStringLiteral(" (%1 of %2 shown)").arg(last.captured(1), last.captured(2)));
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
        const QString window = settledWindow();
        QVERIFY(!window.isEmpty());
        const std::optional<QSize> minimum = m_display.minimumSize(window);
        QVERIFY(minimum);
        const int width = m_display.geometry(window).value_or(QRect()).width();

        QVERIFY(m_display.focus(window));
        QVERIFY(m_display.key(keys));
        QTRY_VERIFY_WITH_TIMEOUT(reportedMinimum(app, QStringLiteral("shown")) >= 0, patience());
        QVERIFY(m_display.type(QStringLiteral("line")));
        QVERIFY(m_display.grab(QStringLiteral("find-bar-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QCOMPARE(reportedMinimum(app, QStringLiteral("shown")), minimum->width());
        const std::optional<QRect> frame = m_display.frameGeometry(window);
        QVERIFY2(frame && m_screen.contains(*frame), qPrintable(QDebug::toString(frame.value_or(QRect()))));

        QVERIFY(m_display.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(reportedMinimum(app, QStringLiteral("hidden")) >= 0, patience());
        QCOMPARE(reportedMinimum(app, QStringLiteral("hidden")), minimum->width());
        QTRY_COMPARE_WITH_TIMEOUT(m_display.geometry(window).value_or(QRect()).width(), width, patience());
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    void selectedTabInView_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("light") << QStringLiteral("Light");
        QTest::newRow("dark") << QStringLiteral("Dark");
    }

    // Ten tabs beside the folder sidebar in a 900-pixel window: however a tab comes to be
    // selected (opened last, a new tab, the next and the previous tab, a file handed over
    // by another launch), the tab bar shows it whole.
    void selectedTabInView()
    {
        QFETCH(QString, appearance);
        QStringList files;
        for (int i = 1; i <= 10; ++i) {
            files << m_home->filePath(QStringLiteral("chapter-%1.md").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(writeFile(files.last(), "# Chapter\n\nText.\n"));
        }
        QVERIFY(prepareHome(m_home->path(), {}, {{QStringLiteral("spellCheck"), false},
                                                  {QStringLiteral("showWorkspace"), true},
                                                  {QStringLiteral("appearanceMode"), appearance},
                                                  {QStringLiteral("preferredViewMode"), QStringLiteral("Split")}}));
        LaunchedApp app(environment(), m_home->path());
        relaunch(app, files);
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = m_display.window(QStringLiteral("^chapter-10\\.md"))).isEmpty(), patience());
        QTRY_COMPARE_WITH_TIMEOUT(m_display.geometry(window).value_or(QRect()).width(), 900, patience());
        const auto inView = [](const QString &title) { return title + QStringLiteral(" (whole)"); };
        QTRY_COMPARE_WITH_TIMEOUT(selectedTabInView(app), inView(QStringLiteral("chapter-10.md")), patience());
        QVERIFY(m_display.focus(window));

        const QString handed = m_home->filePath(QStringLiteral("handed-over.md"));
        QVERIFY(writeFile(handed, "# Handed over\n"));
        struct Step {
            QString keys; // empty: the file handed over by a second launch
            QString selected;
        };
        const QList<Step> steps{{QStringLiteral("ctrl+t"), QStringLiteral("Untitled")},
                                {QStringLiteral("ctrl+Next"), QStringLiteral("chapter-01.md")},
                                {QStringLiteral("ctrl+Prior"), QStringLiteral("Untitled")},
                                {QStringLiteral("ctrl+Prior"), QStringLiteral("chapter-10.md")},
                                {QString(), QStringLiteral("handed-over.md")}};
        for (const Step &step : steps) {
            if (step.keys.isEmpty()) {
                LaunchedApp second(environment(), m_home->path());
                QVERIFY(second.start({handed}));
                QVERIFY2(second.exitsCleanly(), qPrintable(second.ending()));
            } else {
                QVERIFY(m_display.key(step.keys));
            }
            QTRY_COMPARE_WITH_TIMEOUT(selectedTabInView(app), inView(step.selected), patience());
        }
        QVERIFY(m_display.grab(QStringLiteral("ten-tabs-") + appearance.toLower()));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    // Twenty files that are not there, handed over with one that is: the running window
    // opens that one and says the twenty in one alert; once it is closed no other
    // follows, and the window goes on taking files.
    void missingFilesHandedOverAreSaidOnce()
    {
        LaunchedApp app(environment(), m_home->path());
        launch(app, {{QStringLiteral("spellCheck"), false}});
        QVERIFY(!settledWindow().isEmpty());
        QStringList arguments;
        for (int i = 0; i < 20; ++i)
            arguments << m_home->filePath(QStringLiteral("gone-%1.md").arg(i));
        const QString there = m_home->filePath(QStringLiteral("there.md"));
        QVERIFY(writeFile(there, "# There\n"));
        arguments << there;
        const auto handOver = [&](const QStringList &files) {
            LaunchedApp second(environment(), m_home->path());
            return second.start(files) && second.exitsCleanly();
        };
        // The alerts are titled with the application's name alone. A window that goes
        // while xdotool looks through them makes it fail: asked until two answers agree.
        const auto alerts = [&] {
            QStringList last;
            for (int attempt = 0; attempt < 10; ++attempt) {
                const QStringList now = m_display
                                            .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--name"), QStringLiteral("^sorv\\.ane$")})
                                            .output.split(u'\n', Qt::SkipEmptyParts);
                if (attempt > 0 && now == last)
                    break;
                last = now;
            }
            return last;
        };
        QVERIFY(handOver(arguments));
        bool shown = false;
        QTRY_VERIFY2_WITH_TIMEOUT(shown || (shown = app.tabs().contains(there) && alerts().size() == 1),
                                  qPrintable(QStringLiteral("%1 alerts, tabs %2").arg(alerts().size()).arg(app.tabs().join(u' '))),
                                  patience());
        QVERIFY(m_display.grab(QStringLiteral("missing-files-alert")));
        QVERIFY(m_display.focus(alerts().first()));
        QVERIFY(m_display.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(alerts().isEmpty(), patience());

        const QString next = m_home->filePath(QStringLiteral("next.md"));
        QVERIFY(writeFile(next, "# Next\n"));
        QVERIFY(handOver({next}));
        QTRY_VERIFY_WITH_TIMEOUT(app.tabs().contains(next), patience());
        QVERIFY(alerts().isEmpty());
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    // Beside the folder sidebar the outline widens the window; quit and started again,
    // the window closes the outline back to the width it had before it.
    void outlineWidthGivenBackAfterARelaunch()
    {
        int before = 0;
        {
            LaunchedApp app(environment(), m_home->path());
            launch(app, {{QStringLiteral("spellCheck"), false},
                         {QStringLiteral("showWorkspace"), true},
                         {QStringLiteral("preferredViewMode"), QStringLiteral("Split")}});
            const QString window = settledWindow();
            QVERIFY(!window.isEmpty());
            before = m_display.geometry(window).value_or(QRect()).width();
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("outline-button"), patience());
            QVERIFY(toggleOutline(app, window));
            QTRY_VERIFY_WITH_TIMEOUT(m_display.geometry(window).value_or(QRect()).width() > before, patience());
            QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
        }
        LaunchedApp app(environment(), m_home->path());
        relaunch(app);
        const QString window = settledWindow();
        QVERIFY(!window.isEmpty());
        const int widened = m_display.geometry(window).value_or(QRect()).width();
        QVERIFY2(widened > before, qPrintable(QStringLiteral("%1, was %2").arg(widened).arg(before)));
        QVERIFY(toggleOutline(app, window));
        QTRY_COMPARE_WITH_TIMEOUT(m_display.geometry(window).value_or(QRect()).width(), before, patience());
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    // The writer types, the preview's page renderer is killed (as the system does when
    // memory runs out), the page comes back: what they type next still goes into the
    // document, without a click to find the editor again.
    void typingGoesOnAfterThePreviewRendererEnds()
    {
        LaunchedApp app(environment(), m_home->path());
        launch(app, {{QStringLiteral("spellCheck"), false}, {QStringLiteral("preferredViewMode"), QStringLiteral("Split")}});
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = mainWindow()).isEmpty(), patience());
        QTRY_VERIFY_WITH_TIMEOUT(reportedRenderer(app) > 0, patience());
        const qint64 ended = reportedRenderer(app);
        QVERIFY(m_display.focus(window));
        // Below the text in the editor's half: the caret goes to the end.
        QVERIFY(m_display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("200"),
                                   QStringLiteral("400"), QStringLiteral("click"), QStringLiteral("1")})
                    .succeeded);
        QVERIFY(m_display.type(QStringLiteral("first ")));
        QCOMPARE(::kill(pid_t(ended), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(reportedRenderer(app) != ended, patience());

        QVERIFY(m_display.type(QStringLiteral("second")));
        QVERIFY(m_display.key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(document()).endsWith("first second"), readFile(document()).constData(), patience());
        QVERIFY(m_display.grab(QStringLiteral("typing-after-renderer-end")));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }

    void unreadFileFromTheSession_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("said");
        QTest::newRow("100 MB file") << false << QStringLiteral("64 MB");
        QTest::newRow("FIFO") << true << QString();
    }

    // The last session left a clean, empty tab of big.md, which is now a 100 MB file or a
    // FIFO. The window says why the tab does not show it; typed into and saved, the tab
    // asks first, and the file stays as it is.
    void unreadFileFromTheSession()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, said);
        const QString support = QStringLiteral(".local/share/dev.tolvern.sorvane");
        QVERIFY(prepareHome(m_home->path(), {support},
                            {{QStringLiteral("spellCheck"), false},
                             {QStringLiteral("preferredViewMode"), QStringLiteral("Editor")}}));
        const QString big = m_home->filePath(QStringLiteral("big.md"));
        if (fifo) {
            QCOMPARE(::mkfifo(QFile::encodeName(big).constData(), 0600), 0);
        } else {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(100) * 1024 * 1024));   // sparse
        }
        const auto state = [&] { return fileState(big); };
        const QString before = state();
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QJsonObject entry{{QStringLiteral("id"), id},
                                {QStringLiteral("filePath"), QFileInfo(big).canonicalFilePath()},
                                {QStringLiteral("text"), QString()},
                                {QStringLiteral("lastSavedText"), QString()},
                                {QStringLiteral("isModified"), false}};
        QVERIFY(writeFile(m_home->filePath(support + QStringLiteral("/SessionState.json")),
                          QJsonDocument(QJsonObject{{QStringLiteral("selectedDocumentID"), id},
                                                    {QStringLiteral("documents"), QJsonArray{entry}}})
                              .toJson(QJsonDocument::Compact)));

        LaunchedApp app(environment(), m_home->path());
        QVERIFY(app.start());
        QVERIFY2(!m_display.clickIntoEditor(QStringLiteral("^big\\.md"), [&] { return app.isRunning(); }).isEmpty(),
                 qPrintable(app.ending()));
        QVERIFY(m_display.type(QStringLiteral("X")));
        QVERIFY(m_display.key(QStringLiteral("ctrl+s")));

        // The save asks rather than writing; the file is as it was.
        QString asked;
        QTRY_VERIFY_WITH_TIMEOUT(!(asked = m_display.shownAlert()).isEmpty() || state() != before, patience());
        QCOMPARE(state(), before);
        QVERIFY(m_display.grab(QStringLiteral("unread-file-") + (fifo ? QStringLiteral("fifo") : QStringLiteral("large"))));

        // The window said why, in the open command's words, before anything was saved.
        static const QRegularExpression line(QStringLiteral("file-notice ([^\\n]+)"));
        const QString notice = lastReport(app, line).captured(1);
        QVERIFY2(notice.startsWith(QStringLiteral("sorv.ane could not open \"big.md\"")), qPrintable(notice));
        QVERIFY2(notice.contains(said), qPrintable(notice));

        // Cancelled: still nothing written.
        QVERIFY(m_display.dismissAlert(asked));
        QCOMPARE(state(), before);
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
        QCOMPARE(state(), before);
    }
};

SORVANE_TEST_MAIN(tst_LaunchedWindow)
#include "tst_LaunchedWindow.moc"
