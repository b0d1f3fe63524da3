#pragma once

// The built application as a user starts it: a home of its own past the first launch,
// the process and what it reports on stdout, and the X display it is typed into.
// For tests that define SORVANE_BINARY. Waits last as long as the test may (TestDeadline).
#include "TestDeadline.h"
#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <optional>

// Makes `home` a home past the first launch, so no welcome tab and no questions get
// in the way: the XDG folders, a private runtime folder, the settings (`settings`
// added to them) and `folders` besides.
inline bool prepareHome(const QString &home, const QStringList &folders, const QJsonObject &settings = {})
{
    const QDir dir(home);
    for (const QString &folder : QStringList{QStringLiteral(".config/sorvane"), QStringLiteral(".local/share"),
                                             QStringLiteral(".local/state"), QStringLiteral(".cache"),
                                             QStringLiteral("runtime")}
                                     + folders) {
        if (!dir.mkpath(folder))
            return false;
    }
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A build tree under /tmp counts as a temporary location; the warning about it
    // would take the keyboard from the window the tests type into.
    QJsonObject values{{QStringLiteral("hasOpenedWelcomeDoc"), true},
                       {QStringLiteral("hasPromptedForDefaultHandler"), true},
                       {QStringLiteral("hasWarnedAboutInstallLocation"), true}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
        values.insert(it.key(), it.value());
    return writeFile(dir.filePath(QStringLiteral(".config/sorvane/settings.json")), QJsonDocument(values).toJson());
}

// The environment of the application in `home`: its XDG folders and runtime folder
// there, the tabs it shows reported on stdout, on `display` (offscreen without one).
inline QProcessEnvironment launchEnvironment(const QString &home, const QString &display = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    env.insert(QStringLiteral("SORVANE_REPORT_TABS"), QStringLiteral("1"));
    return env;
}

// One run of the application, reading what it reports on stdout; killed if it is
// still running when this ends.
class LaunchedApp
{
public:
    explicit LaunchedApp(const QProcessEnvironment &environment, const QString &workingDirectory = QString())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!workingDirectory.isEmpty())
            m_process.setWorkingDirectory(workingDirectory);
    }
    ~LaunchedApp()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    LaunchedApp(const LaunchedApp &) = delete;
    LaunchedApp &operator=(const LaunchedApp &) = delete;

    // A program, with its arguments, that runs the application (which it execs).
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }
    bool start(const QStringList &arguments = {})
    {
        if (m_launcher.isEmpty())
            m_process.start(QStringLiteral(SORVANE_BINARY), arguments);
        else
            m_process.start(m_launcher.first(),
                            m_launcher.mid(1) + QStringList{QStringLiteral(SORVANE_BINARY)} + arguments);
        return m_process.waitForStarted(TestDeadline::remainingMs());
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Everything it has printed so far. QProcess takes in the pipe only while an event
    // loop runs, and a check that holds at its first try runs none: the pipe is read
    // here until it holds nothing more.
    QByteArray output()
    {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
        }
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    // The last line it reported that matches `line`.
    QRegularExpressionMatch lastLine(const QRegularExpression &line)
    {
        QRegularExpressionMatch last;
        for (auto it = line.globalMatch(QString::fromUtf8(output())); it.hasNext();)
            last = it.next();
        return last;
    }
    // The paths of the last "tabs" line.
    QStringList tabs()
    {
        QStringList paths;
        const QList<QByteArray> lines = output().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("tabs "))
                continue;
            paths.clear();
            const QJsonArray list = QJsonDocument::fromJson(line.mid(5)).array();
            for (const QJsonValue &tab : list)
                paths.append(tab.toObject().value(QStringLiteral("path")).toString());
        }
        return paths;
    }
    // SIGTERM takes the quit gate's forced path: a clean exit with the session kept.
    bool endsCleanly(int timeout = -1)
    {
        if (timeout < 0)
            timeout = TestDeadline::remainingMs();
        m_process.terminate();
        return m_process.waitForFinished(timeout) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    // As `kill -9` ends it: no handler runs, nothing is written on the way out.
    bool killed()
    {
        m_process.kill();
        return m_process.waitForFinished(TestDeadline::remainingMs());
    }
    // A run that ends by itself (a launch that hands its files over) ends with 0.
    bool exitsCleanly(int timeout = 60000)
    {
        return m_process.waitForFinished(timeout) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    QString ending() const
    {
        return QStringLiteral("state %1, exit status %2, code %3")
            .arg(int(m_process.state()))
            .arg(int(m_process.exitStatus()))
            .arg(m_process.exitCode());
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QStringList m_launcher;
};

// An X display and xdotool on it, to find the application's windows and type into
// them as a person would: the display this process was started on (xvfb-run's), or
// a private Xvfb of its own after start().
class XDisplay
{
public:
    XDisplay() : m_name(qEnvironmentVariable("DISPLAY")) {}
    ~XDisplay()
    {
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(10000);
            }
        }
    }
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    static bool canStart()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty();
    }
    // Also a window manager and the X tools that watch what it does.
    static bool canStartDesktop()
    {
        return canStart() && !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("xev")).isEmpty();
    }

    // Xvfb picks a free display itself and names it on its output; `screen` is its
    // one screen's WIDTHxHEIGHTxDEPTH. Without -noreset the server resets when its
    // last client leaves, and a launch that connects during the reset finds no display.
    bool start(const QString &screen = QStringLiteral("1280x900x24"))
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-noreset"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 screen});
        if (!m_server.waitForStarted())
            return false;
        QByteArray number;
        if (!TestDeadline::waitFor([&] { return (number += m_server.readAllStandardOutput()).contains('\n'); }))
            return false;
        m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }

    // Openbox on the display, as on a desktop: windows get a frame with a title bar,
    // and are placed and focused by it. Returns once it has taken the display.
    bool startWindowManager()
    {
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted())
            return false;
        return TestDeadline::waitFor([this] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .output.contains(QStringLiteral("window id"));
        });
    }

    QString name() const { return m_name; }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        return env;
    }

    struct Result {
        bool succeeded = false;
        QString output;
        // What the tool wrote to its error output (passed on to the test's as well).
        QByteArray errors;
    };
    // An X tool run against this display.
    Result run(const QString &program, const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(program, arguments);
        if (!tool.waitForFinished(TestDeadline::remainingMs())) {
            tool.kill();
            tool.waitForFinished();
            return {};
        }
        const QByteArray errors = tool.readAllStandardError();
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        return {tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                QString::fromUtf8(tool.readAllStandardOutput()).trimmed(), errors};
    }
    Result xdotool(const QStringList &arguments) const { return run(QStringLiteral("xdotool"), arguments); }

    // The first visible window whose name matches `pattern`, or nothing. A window that
    // closes while xdotool walks the tree (Qt's short-lived helper windows do) ends the
    // search in an X error: that search is run again, not read as "no such window".
    QString window(const QString &pattern) const
    {
        Result found;
        for (int attempt = 0; attempt < 5; ++attempt) {
            found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
            if (!found.errors.contains("X Error"))
                break;
        }
        return found.output.section(QLatin1Char('\n'), 0, 0);
    }
    QString title(const QString &window) const
    {
        return xdotool({QStringLiteral("getwindowname"), window}).output;
    }
    bool focus(const QString &window) const
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).succeeded;
    }
    bool key(const QString &keys) const { return xdotool({QStringLiteral("key"), keys}).succeeded; }
    // The application's alert on show (titled with its name alone); empty when none is.
    QString shownAlert() const { return window(QStringLiteral("^sorv\\.ane$")); }
    // Answers the alert `alert` with Escape; true once no alert shows.
    bool dismissAlert(const QString &alert) const
    {
        return focus(alert) && key(QStringLiteral("Escape"))
               && QTest::qWaitFor([&] { return shownAlert().isEmpty(); }, TestDeadline::remainingMs());
    }
    // The window whose title matches `title` once it shows, focused, with a click in the
    // editor below its text (the caret goes to the end); empty when `running` stops
    // holding first.
    template <typename Running>
    QString clickIntoEditor(const QString &title, Running running) const
    {
        QString found;
        if (!QTest::qWaitFor([&] { return !(found = window(title)).isEmpty() || !running(); }, TestDeadline::remainingMs())
            || found.isEmpty() || !focus(found))
            return {};
        const bool clicked = xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), found, QStringLiteral("200"),
                                      QStringLiteral("400"), QStringLiteral("click"), QStringLiteral("1")})
                                 .succeeded;
        return clicked ? found : QString();
    }
    bool type(const QString &text, int delay = 30) const
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay), text}).succeeded;
    }

    // Where the window's content is on the screen and its size, as the X server has them
    // (on the screen: xdotool gives the place within the window manager's frame).
    std::optional<QRect> geometry(const QString &window) const
    {
        if (window.isEmpty())
            return std::nullopt;
        const QString out = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).output;
        static const QRegularExpression pattern(
            QStringLiteral("Absolute upper-left X: +(-?\\d+).*Absolute upper-left Y: +(-?\\d+).*Width: (\\d+).*Height: (\\d+)"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = pattern.match(out);
        if (!match.hasMatch())
            return std::nullopt;
        return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                     match.captured(4).toInt());
    }
    // The window with the frame the window manager draws around it; nothing until it
    // has one.
    std::optional<QRect> frameGeometry(const QString &window) const
    {
        const std::optional<QRect> content = geometry(window);
        if (!content)
            return std::nullopt;
        const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}).output;
        static const QRegularExpression pattern(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
        const QRegularExpressionMatch match = pattern.match(out);
        if (!match.hasMatch())
            return std::nullopt;
        return content->marginsAdded(QMargins(match.captured(1).toInt(), match.captured(3).toInt(),
                                              match.captured(2).toInt(), match.captured(4).toInt()));
    }
    // The least size the application asks the window manager for.
    std::optional<QSize> minimumSize(const QString &window) const
    {
        const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")}).output;
        static const QRegularExpression pattern(QStringLiteral("minimum size: (\\d+) by (\\d+)"));
        const QRegularExpressionMatch match = pattern.match(out);
        if (!match.hasMatch())
            return std::nullopt;
        return QSize(match.captured(1).toInt(), match.captured(2).toInt());
    }

#ifdef SCREEN_GRAB
    // The whole screen as a PNG in SORVANE_SCREENSHOT_DIR, for a person to look at;
    // nothing without that folder.
    bool grab(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("SORVANE_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return true;
        QDir().mkpath(folder);
        return run(QStringLiteral(SCREEN_GRAB), {folder + QLatin1Char('/') + name + QStringLiteral(".png")}).succeeded;
    }
#endif

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
};

// The windows a window manager takes on from now on, told apart by their ids, as the
// X server reports them (xev on the root window): every top-level window an
// application maps gets the manager's frame, however briefly it lives.
class ManagedWindows
{
public:
    explicit ManagedWindows(const XDisplay &display) : m_display(display) {}
    ~ManagedWindows()
    {
        if (m_watcher.state() != QProcess::NotRunning) {
            m_watcher.kill();
            m_watcher.waitForFinished();
        }
    }
    ManagedWindows(const ManagedWindows &) = delete;
    ManagedWindows &operator=(const ManagedWindows &) = delete;

    bool start()
    {
        m_watcher.setProcessEnvironment(m_display.environment());
        m_watcher.start(QStringLiteral("xev"), {QStringLiteral("-root"), QStringLiteral("-event"),
                                                QStringLiteral("substructure"), QStringLiteral("-event"),
                                                QStringLiteral("property")});
        return m_watcher.waitForStarted() && catchUp();
    }

    // Returns once every event the display made before this call has been read.
    bool catchUp()
    {
        // A mark on the root window comes back after everything before it. xev may not
        // be listening yet when it has just started: the mark is set again until one
        // comes back.
        m_output += m_watcher.readAllStandardOutput();
        const qsizetype before = m_output.count("(_SORVANE_TEST_MARK)");
        const QStringList mark{QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_SORVANE_TEST_MARK"),
                               QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("_SORVANE_TEST_MARK"),
                               QStringLiteral("mark")};
        while (TestDeadline::remainingMs() > 0) {
            if (!m_display.run(QStringLiteral("xprop"), mark).succeeded)
                return false;
            if (QTest::qWaitFor([&] {
                    m_output += m_watcher.readAllStandardOutput();
                    return m_output.count("(_SORVANE_TEST_MARK)") > before;
                }, 1000))
                return true;
        }
        return false;
    }

    // The windows given a frame so far (reparented from the root into another window).
    QStringList windows()
    {
        m_output += m_watcher.readAllStandardOutput();
        // Of xev's reports only a reparenting names an event window, a window and a parent.
        static const QRegularExpression reparent(
            QStringLiteral("event (0x[0-9a-f]+), window (0x[0-9a-f]+), parent (0x[0-9a-f]+)"));
        QStringList ids;
        const QString text = QString::fromLatin1(m_output);
        for (auto it = reparent.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // Back to the root is the manager letting go of it.
            if (match.captured(3) != match.captured(1) && !ids.contains(match.captured(2)))
                ids << match.captured(2);
        }
        return ids;
    }

private:
    const XDisplay &m_display;
    QProcess m_watcher;
    QByteArray m_output;
};
