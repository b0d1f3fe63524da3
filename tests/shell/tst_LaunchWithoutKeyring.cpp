#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real binary on desktops that lack what the account side wants: a session bus
// with no Secret Service, a keyring that is locked with no way to show its unlock
// prompt, no session bus at all, and no network. Launched twice with one HOME, the
// second launch must stay up, open the file it was given, keep what the user types in
// its session and save it. Runs under Xvfb (xvfb-run), so that xdotool can type into
// the window.
namespace {
enum class Desktop { noSecretService, lockedKeyring, busNamesNothing, noBusAddress, noNetwork };

const QString typed = QStringLiteral("kept without a keyring");

// A private session bus that starts nothing by itself, and optionally a keyring
// daemon on it. Both end with this object.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        endKeyring();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(10000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
    }

    bool start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=" BUS_WITHOUT_SERVICES), QStringLiteral("--print-address=1"),
                        QStringLiteral("--nofork")});
        if (!m_daemon.waitForStarted())
            return false;
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(30000))
                return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }

    // A keyring with the password "throwaway", its files in `folder`, unlocked.
    bool startKeyring(const QString &folder)
    {
        QDir(folder).mkpath(QStringLiteral("data/keyrings"));
        QDir(folder).mkpath(QStringLiteral("run"));
        QFile::setPermissions(folder + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/run"));
        env.remove(QStringLiteral("DISPLAY"));
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--daemonize")});
        keyring.write("throwaway");
        keyring.closeWriteChannel();
        if (!keyring.waitForFinished(30000) || !QTest::qWaitFor([this] { return keyringOnBus(); }, 30000))
            return false;
        const QDBusReply<uint> daemon = bus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        m_keyringPid = daemon.isValid() ? daemon.value() : 0;
        return m_keyringPid > 0;
    }

    bool keyringOnBus()
    {
        return bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }

    // As a screen locker does it; unlocking would need the prompt no one can show.
    bool lockKeyring()
    {
        QDBusMessage alias = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        const QDBusReply<QDBusObjectPath> collection = bus().call(alias);
        if (!collection.isValid() || collection.value().path() == QLatin1String("/"))
            return false;
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{collection.value()});
        return bus().call(lock).type() == QDBusMessage::ReplyMessage;
    }

    void endKeyring()
    {
        if (m_keyringPid > 0)
            ::kill(pid_t(m_keyringPid), SIGTERM);
        m_keyringPid = 0;
    }

    const QString &address() const { return m_address; }

private:
    QDBusConnection bus() { return QDBusConnection::connectToBus(m_address, QStringLiteral("test-bus")); }

    QProcess m_daemon;
    QString m_address;
    qint64 m_keyringPid = 0;
};

// One run of the application, reading what it reports on stdout.
class Launch
{
public:
    explicit Launch(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // A program, with its arguments, that runs the application (which it execs).
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }
    bool start(const QStringList &arguments)
    {
        if (m_launcher.isEmpty())
            m_process.start(QStringLiteral(SORVANE_BINARY), arguments);
        else
            m_process.start(m_launcher.first(),
                            m_launcher.mid(1) + QStringList{QStringLiteral(SORVANE_BINARY)} + arguments);
        return m_process.waitForStarted(60000);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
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
    bool endsCleanly()
    {
        m_process.terminate();
        return m_process.waitForFinished(60000) && m_process.exitStatus() == QProcess::NormalExit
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

bool runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

Q_DECLARE_METATYPE(Desktop)

class tst_LaunchWithoutKeyring : public QObject
{
    Q_OBJECT

    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANE_REPORT_TABS"), QStringLiteral("1"));
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        // Nothing leaves this computer: every service of the maker is a closed port.
        for (const char *variable : {"SORVANE_AUTH_URL", "SORVANE_IDENTITY_URL", "SORVANE_ANALYTICS_URL"})
            env.insert(QString::fromLatin1(variable), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    static bool prepareHome(const QString &path)
    {
        QDir home(path);
        for (const char *folder : {".config/sorvane", ".local/share", ".local/state", ".cache", "runtime", "docs"}) {
            if (!home.mkpath(QString::fromLatin1(folder)))
                return false;
        }
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Past the first launch, so no welcome tab and no questions get in the way.
        QFile settings(home.filePath(QStringLiteral(".config/sorvane/settings.json")));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true})");
        settings.close();
        QFile document(home.filePath(QStringLiteral("docs/notes.md")));
        if (!document.open(QIODevice::WriteOnly))
            return false;
        document.write("# Notes\n\n");
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (CTest runs it under xvfb-run)");
    }

    void secondLaunchKeepsTheWork_data()
    {
        QTest::addColumn<Desktop>("desktop");
        QTest::newRow("a bus with no Secret Service") << Desktop::noSecretService;
        QTest::newRow("a locked keyring, no prompter") << Desktop::lockedKeyring;
        QTest::newRow("a bus address that names nothing") << Desktop::busNamesNothing;
        QTest::newRow("no bus address") << Desktop::noBusAddress;
        // A healthy keyring, but no network at all: a namespace with nothing but lo down.
        QTest::newRow("no network") << Desktop::noNetwork;
    }
    void secondLaunchKeepsTheWork()
    {
        QFETCH(Desktop, desktop);
        QTemporaryDir home;
        QVERIFY(prepareHome(home.path()));
        QProcessEnvironment env = environment(home.path());
        PrivateBus bus;
        if (desktop == Desktop::busNamesNothing) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus-here")));
        } else if (desktop != Desktop::noBusAddress) {
            QVERIFY(bus.start());
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        }
        if (desktop == Desktop::lockedKeyring || desktop == Desktop::noNetwork)
            QVERIFY(bus.startKeyring(home.filePath(QStringLiteral("keyring"))));
        if (desktop == Desktop::lockedKeyring)
            QVERIFY(bus.lockKeyring());
        QStringList launcher;
        if (desktop == Desktop::noNetwork) {
            launcher = {QStringLiteral("unshare"), QStringLiteral("-rn")};
            if (QProcess::execute(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("true")}) != 0)
                QSKIP("this user may not make a network namespace");
        }

        // The first launch leaves what the second one reads at start-up (the analytics
        // id in the settings, the session).
        {
            Launch first(env);
            first.setLauncher(launcher);
            QVERIFY(first.start({}));
            QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("listening yes") || !first.isRunning(), 60000);
            QVERIFY2(first.isRunning(), qPrintable(first.ending()));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath(QStringLiteral(".config/sorvane/settings.json"))), 30000);
            QVERIFY2(first.endsCleanly(), qPrintable(first.ending()));
        }

        const QString document = home.filePath(QStringLiteral("docs/notes.md"));
        Launch second(env);
        second.setLauncher(launcher);
        QVERIFY(second.start({document}));
        QTRY_VERIFY_WITH_TIMEOUT(second.tabs().contains(document) || !second.isRunning(), 60000);
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));

        // Typed into the window as a person would, once the window has settled: keys
        // sent while the preview's page is still being made can land nowhere.
        QTRY_VERIFY_WITH_TIMEOUT(second.output().contains("preview-ready") || !second.isRunning(), 60000);
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        QVERIFY(runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), QStringLiteral("notes\\.md"), QStringLiteral("windowfocus"),
                         QStringLiteral("--sync")},
                        env));
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                    QStringLiteral("20"), typed},
                        env));
        const QString session = home.filePath(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json"));
        QTRY_VERIFY_WITH_TIMEOUT(contents(session).contains(typed.toUtf8()) || !second.isRunning(), 60000);
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        // And saved where it came from.
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+s")}, env));
        QTRY_VERIFY_WITH_TIMEOUT(contents(document).contains(typed.toUtf8()) || !second.isRunning(), 60000);
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        QVERIFY2(second.endsCleanly(), qPrintable(second.ending()));
    }

    // The keyring daemon ends while the editor runs; then a sign-in (from the Account
    // settings, which also records an event). The editor stays up and says, in its
    // own words, that the keyring could not be used.
    void keyringEndsWhileRunning()
    {
        QTemporaryDir home;
        QVERIFY(prepareHome(home.path()));
        QProcessEnvironment env = environment(home.path());
        PrivateBus bus;
        QVERIFY(bus.start());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QVERIFY(bus.startKeyring(home.filePath(QStringLiteral("keyring"))));

        const QString document = home.filePath(QStringLiteral("docs/notes.md"));
        Launch editor(env);
        QVERIFY(editor.start({document}));
        QTRY_VERIFY_WITH_TIMEOUT(editor.output().contains("preview-ready") || !editor.isRunning(), 60000);
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        bus.endKeyring();
        QTRY_VERIFY_WITH_TIMEOUT(!bus.keyringOnBus(), 30000);

        const auto xdotool = [&env](const QStringList &arguments) {
            return runTool(QStringLiteral("xdotool"), arguments, env);
        };
        QVERIFY(xdotool({"search", "--sync", "--onlyvisible", "--name", "notes\\.md", "windowfocus", "--sync"}));
        QVERIFY(xdotool({"key", "ctrl+comma"}));
        // The Account tab is the fifth; its sign-in buttons fill the top of the page.
        QVERIFY(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Settings", "windowfocus", "--sync"}));
        QVERIFY(xdotool({"key", "--delay", "50", "ctrl+Tab", "ctrl+Tab", "ctrl+Tab", "ctrl+Tab"}));
        QVERIFY(xdotool({"search", "--onlyvisible", "--name", "^Settings", "mousemove", "--window", "%1", "290",
                         "230", "click", "1"}));
        QVERIFY(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Sign-in failed"}));
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));

        // What the alert said, as the diagnostic log keeps it.
        const QString log = home.filePath(QStringLiteral(".local/state/Sorvane/sorvane.log"));
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains("Sign-in failed: keychainFailure(status: -25291)"), 30000);
        QVERIFY2(editor.endsCleanly(), qPrintable(editor.ending()));
    }
};

QTEST_GUILESS_MAIN(tst_LaunchWithoutKeyring)
#include "tst_LaunchWithoutKeyring.moc"
