#pragma once

// The built application as a user starts it: a home of its own past the first launch,
// the process and what it reports on stdout, and the X display it is typed into.
// For tests that define SORVANE_BINARY.
#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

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
        return m_process.waitForStarted(60000);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Everything it has printed so far.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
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
    bool endsCleanly(int timeout = 60000)
    {
        m_process.terminate();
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
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(10000);
        }
    }
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    static bool canStart()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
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
        if (!QTest::qWaitFor([&] { return (number += m_server.readAllStandardOutput()).contains('\n'); }, 30000))
            return false;
        m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }

    QString name() const { return m_name; }

    struct Result {
        bool succeeded = false;
        QString output;
    };
    Result xdotool(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(60000)) {
            tool.kill();
            tool.waitForFinished();
            return {};
        }
        return {tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                QString::fromUtf8(tool.readAllStandardOutput()).trimmed()};
    }

    // The first visible window whose name matches `pattern`, or nothing.
    QString window(const QString &pattern) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
            .output.section(QLatin1Char('\n'), 0, 0);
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
    bool type(const QString &text, int delay = 30) const
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay), text}).succeeded;
    }

private:
    QProcess m_server;
    QString m_name;
};
