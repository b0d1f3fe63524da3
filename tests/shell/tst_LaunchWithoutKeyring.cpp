#include "HttpPeer.h"
#include "LaunchedApp.h"
#include "PrivateBus.h"
#include "SecretServicePeer.h"
#include "TestDeadline.h"
#include "TestFiles.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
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
// its session and save it. And a keyring that ends while the editor runs: a sign-in,
// pressed through the accessibility bus as a screen reader would, shows the keyring
// message. And a keyring whose unlock or new-keyring prompt nobody answers: the window
// comes first and takes the keys, and the prompt is asked for only for a stored
// sign-in. Runs under Xvfb (xvfb-run), so that xdotool can type into the window.
namespace {
enum class Desktop { noSecretService, lockedKeyring, busNamesNothing, noBusAddress, noNetwork };

const QString typed = QStringLiteral("kept without a keyring");

// A private session bus that starts nothing by itself, and optionally a keyring
// daemon on it. Both end with this object.
class KeyringBus
{
public:
    ~KeyringBus()
    {
        endKeyring();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
    }

    bool start() { return m_bus.start(); }

    // A keyring with the password "throwaway", its files in `folder`, unlocked.
    bool startKeyring(const QString &folder)
    {
        QDir(folder).mkpath(QStringLiteral("data/keyrings"));
        QDir(folder).mkpath(QStringLiteral("run"));
        QFile::setPermissions(folder + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess keyring;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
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

    QString address() const { return m_bus.address(); }

private:
    QDBusConnection bus() { return QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("test-bus")); }

    PrivateBus m_bus;
    qint64 m_keyringPid = 0;
};

// An object on the accessibility bus: the bus name of its application and its path.
struct AccessibleRef {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const AccessibleRef &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AccessibleRef &object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}
} // namespace

Q_DECLARE_METATYPE(AccessibleRef)

namespace {
// The desktop's accessibility bus on the private session bus, read the way a screen
// reader reads the application: its windows, their widgets by role and name, and the
// widgets' actions. The test finds and presses what a person would, without pixels.
class Accessibility
{
public:
    static QString launcherPath() { return QStringLiteral("/usr/libexec/at-spi-bus-launcher"); }

    ~Accessibility()
    {
        if (m_launcher.state() != QProcess::NotRunning) {
            m_launcher.terminate();
            m_launcher.waitForFinished(10000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-session"));
    }

    bool start(const QProcessEnvironment &environment)
    {
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
        m_launcher.setProcessEnvironment(environment);
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(launcherPath(), {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted())
            return false;
        QDBusConnection session = QDBusConnection::connectToBus(
            environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("a11y-session"));
        QString address;
        const auto announced = [&] {
            const QDBusReply<QString> reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                QStringLiteral("GetAddress")));
            if (reply.isValid())
                address = reply.value();
            return !address.isEmpty();
        };
        if (!QTest::qWaitFor(announced, 30000))
            return false;
        m_bus = QDBusConnection::connectToBus(address, QStringLiteral("a11y-bus"));
        return m_bus.isConnected();
    }

    // The top-level windows of every application on the bus.
    QList<AccessibleRef> windows()
    {
        QList<AccessibleRef> found;
        const AccessibleRef desktop{QStringLiteral("org.a11y.atspi.Registry"),
                                    QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
        for (const AccessibleRef &application : children(desktop))
            found += children(application);
        return found;
    }

    std::optional<AccessibleRef> window(const QString &name)
    {
        for (const AccessibleRef &candidate : windows()) {
            if (this->name(candidate) == name)
                return candidate;
        }
        return std::nullopt;
    }

    // The first object under `root`, breadth first, with this role and name.
    std::optional<AccessibleRef> find(const AccessibleRef &root, const QString &role, const QString &name)
    {
        QList<AccessibleRef> queue{root};
        for (qsizetype i = 0; i < queue.size() && i < 5000; ++i) {
            const AccessibleRef &node = queue.at(i);
            if (roleName(node) == role && this->name(node) == name)
                return node;
            queue += children(node);
        }
        return std::nullopt;
    }

    // The names of everything under `root` that shows text of its own.
    QStringList texts(const AccessibleRef &root)
    {
        QStringList found;
        QList<AccessibleRef> queue{root};
        for (qsizetype i = 0; i < queue.size() && i < 5000; ++i) {
            if (roleName(queue.at(i)) == QLatin1String("label"))
                found.append(name(queue.at(i)));
            queue += children(queue.at(i));
        }
        return found;
    }

    // The widget's first action, as a screen reader's "activate" runs it.
    bool activate(const AccessibleRef &object)
    {
        const QDBusReply<bool> reply = m_bus.call(call(object, "org.a11y.atspi.Action", "DoAction") << 0);
        return reply.isValid() && reply.value();
    }

    QString name(const AccessibleRef &object)
    {
        const QDBusReply<QDBusVariant> reply =
            m_bus.call(call(object, "org.freedesktop.DBus.Properties", "Get")
                       << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name"));
        return reply.isValid() ? reply.value().variant().toString() : QString();
    }

private:
    static QDBusMessage call(const AccessibleRef &object, const char *interface, const char *method)
    {
        return QDBusMessage::createMethodCall(object.service, object.path.path(), QString::fromLatin1(interface),
                                              QString::fromLatin1(method));
    }
    QList<AccessibleRef> children(const AccessibleRef &object)
    {
        const QDBusReply<QList<AccessibleRef>> reply =
            m_bus.call(call(object, "org.a11y.atspi.Accessible", "GetChildren"));
        return reply.isValid() ? reply.value() : QList<AccessibleRef>();
    }
    QString roleName(const AccessibleRef &object)
    {
        const QDBusReply<QString> reply = m_bus.call(call(object, "org.a11y.atspi.Accessible", "GetRoleName"));
        return reply.isValid() ? reply.value() : QString();
    }

    QProcess m_launcher;
    QDBusConnection m_bus{QString()};
};

// Every file under `folder` that holds `needle`, but for those under `except`.
QStringList filesHolding(const QString &folder, const QByteArray &needle, const QString &except)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(except))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

// The events an analytics stand-in received, by their capture name.
QList<QJsonObject> captured(const HttpPeer &peer)
{
    QList<QJsonObject> events;
    for (const HttpPeer::Request &request : peer.requests()) {
        const QJsonArray batch = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("batch")).toArray();
        for (const QJsonValue &item : batch)
            events.append(item.toObject());
    }
    return events;
}

std::optional<QJsonObject> capturedEvent(const HttpPeer &peer, const QString &name)
{
    for (const QJsonObject &event : captured(peer)) {
        if (event.value(QStringLiteral("event")).toString() == name)
            return event;
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(Desktop)
Q_DECLARE_METATYPE(SecretServicePeer::Keyring)

class tst_LaunchWithoutKeyring : public QObject
{
    Q_OBJECT

    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env = launchEnvironment(home, m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        // Nothing leaves this computer: every service of the maker is a closed port.
        for (const char *variable : {"SORVANE_AUTH_URL", "SORVANE_IDENTITY_URL", "SORVANE_ANALYTICS_URL"})
            env.insert(QString::fromLatin1(variable), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // Past the first launch, with a document to open.
    static bool prepareHomeWithNotes(const QString &path)
    {
        return prepareHome(path, {QStringLiteral("docs")})
               && writeFile(QDir(path).filePath(QStringLiteral("docs/notes.md")), "# Notes\n\n");
    }

    // The editor's window, found once it shows, with the keyboard.
    bool focusNotes() const
    {
        return m_display
            .xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("notes\\.md"), QStringLiteral("windowfocus"),
                      QStringLiteral("--sync")})
            .succeeded;
    }

    // The display xvfb-run started this test on.
    XDisplay m_display;

private Q_SLOTS:
    void initTestCase()
    {
        if (m_display.name().isEmpty())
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
        QVERIFY(prepareHomeWithNotes(home.path()));
        QProcessEnvironment env = environment(home.path());
        KeyringBus bus;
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
            LaunchedApp first(env);
            first.setLauncher(launcher);
            QVERIFY(first.start({}));
            QVERIFY(TestDeadline::waitFor([&] {
                return first.output().contains("listening yes") || !first.isRunning();
            }));
            QVERIFY2(first.isRunning(), qPrintable(first.ending()));
            QVERIFY(TestDeadline::waitFor([&] {
                return QFile::exists(home.filePath(QStringLiteral(".config/sorvane/settings.json")));
            }));
            QVERIFY2(first.endsCleanly(), qPrintable(first.ending()));
        }

        const QString document = home.filePath(QStringLiteral("docs/notes.md"));
        LaunchedApp second(env);
        second.setLauncher(launcher);
        QVERIFY(second.start({document}));
        QVERIFY(TestDeadline::waitFor([&] { return second.tabs().contains(document) || !second.isRunning(); }));
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));

        // Typed into the window as a person would, once the window has settled: keys
        // sent while the preview's page is still being made can land nowhere.
        QVERIFY(TestDeadline::waitFor([&] {
            return second.output().contains("preview-ready") || !second.isRunning();
        }));
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        QVERIFY(focusNotes());
        QVERIFY(m_display.type(typed, 20));
        const QString session = home.filePath(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json"));
        QVERIFY(TestDeadline::waitFor([&] {
            return readFile(session).contains(typed.toUtf8()) || !second.isRunning();
        }));
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        // And saved where it came from.
        QVERIFY(m_display.key(QStringLiteral("ctrl+s")));
        QVERIFY(TestDeadline::waitFor([&] {
            return readFile(document).contains(typed.toUtf8()) || !second.isRunning();
        }));
        QVERIFY2(second.isRunning(), qPrintable(second.ending()));
        QVERIFY2(second.endsCleanly(), qPrintable(second.ending()));
    }

    // A Secret Service whose prompts stay up, as a desktop's does while nobody answers
    // it (the stand-in's take no keys). The window shows with the file, takes what is
    // typed and keeps it in the session while a prompt is pending; there is one only
    // for a sign-in kept in the locked keyring, asked for once the window is up.
    void theWindowDoesNotWaitForTheKeyring_data()
    {
        QTest::addColumn<SecretServicePeer::Keyring>("keyring");
        QTest::addColumn<bool>("signInStored");
        QTest::newRow("no keyring yet") << SecretServicePeer::Keyring::missing << false;
        QTest::newRow("a locked keyring, nothing stored") << SecretServicePeer::Keyring::locked << false;
        QTest::newRow("a locked keyring holding the sign-in") << SecretServicePeer::Keyring::locked << true;
    }
    void theWindowDoesNotWaitForTheKeyring()
    {
        QFETCH(SecretServicePeer::Keyring, keyring);
        QFETCH(bool, signInStored);
        QTemporaryDir home;
        QVERIFY(prepareHomeWithNotes(home.path()));
        QProcessEnvironment env = environment(home.path());
        KeyringBus bus;
        QVERIFY(bus.start());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QList<SecretServicePeer::Item> items;
        if (signInStored) {
            items.append({{{QStringLiteral("service"), QStringLiteral("com.tolvern.account.sorvane")},
                           {QStringLiteral("account"), QStringLiteral("tolvern_session")},
                           {QStringLiteral("xdg:schema"), QStringLiteral("com.tolvern.account.Item")}},
                          QByteArray("{}")});
        }
        SecretServicePeer keyringService(keyring, items);
        QVERIFY(keyringService.start(bus.address()));

        const QString document = home.filePath(QStringLiteral("docs/notes.md"));
        LaunchedApp editor(env);
        QVERIFY(editor.start({document}));
        QVERIFY(TestDeadline::waitFor([&] { return editor.tabs().contains(document) || !editor.isRunning(); }));
        QVERIFY(TestDeadline::waitFor([&] {
            return editor.output().contains("preview-ready") || !editor.isRunning();
        }));
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        if (signInStored) {
            QVERIFY(TestDeadline::waitFor([&] { return keyringService.promptsShown() == 1; }));
            QCOMPARE(keyringService.promptsShown(), 1);
        }

        QVERIFY(focusNotes());
        QVERIFY(m_display.type(typed, 20));
        const QString session = home.filePath(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json"));
        QVERIFY(TestDeadline::waitFor([&] {
            return readFile(session).contains(typed.toUtf8()) || !editor.isRunning();
        }));
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        // Still up and unanswered; nothing else was asked for.
        QCOMPARE(keyringService.promptsShown(), signInStored ? 1 : 0);
        QCOMPARE(keyringService.promptsPending(), signInStored ? 1 : 0);
        QCOMPARE(keyringService.keyring(), keyring);
        QVERIFY2(editor.endsCleanly(), qPrintable(editor.ending()));
    }

    // The keyring daemon ends while the editor runs; then the settings are opened (an
    // event) and a sign-in is started from the Account tab (more events). The editor
    // stays up, says in its own words that the keyring could not be used, and the
    // events after the keyring went go without the install id, which no plain file
    // takes over; nor does the session.
    void keyringEndsWhileRunning()
    {
        if (!QFile::exists(Accessibility::launcherPath()))
            QSKIP("pressing the sign-in button needs the accessibility bus (at-spi2-core)");
        QTemporaryDir home;
        QVERIFY(prepareHomeWithNotes(home.path()));
        QProcessEnvironment env = environment(home.path());
        KeyringBus bus;
        QVERIFY(bus.start());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QVERIFY(bus.startKeyring(home.filePath(QStringLiteral("keyring"))));
        Accessibility accessibility;
        QVERIFY(accessibility.start(env));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        HttpPeer analytics;
        analytics.route("/batch", {200, "{}"}, "POST");
        env.insert(QStringLiteral("SORVANE_ANALYTICS_URL"), analytics.url(QStringLiteral("/")).toString());

        const QString document = home.filePath(QStringLiteral("docs/notes.md"));
        LaunchedApp editor(env);
        QVERIFY(editor.start({document}));
        QVERIFY(TestDeadline::waitFor([&] {
            return editor.output().contains("preview-ready") || !editor.isRunning();
        }));
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        // While the keyring lasted, events named the install by the analytics id.
        QVERIFY(TestDeadline::waitFor([&] {
            return capturedEvent(analytics, QStringLiteral("sorvane_app_relaunched"));
        }));
        const QJsonObject relaunched = *capturedEvent(analytics, QStringLiteral("sorvane_app_relaunched"));
        const QString anonymous = relaunched.value(QStringLiteral("distinct_id")).toString();
        const QString installID =
            relaunched.value(QStringLiteral("properties")).toObject().value(QStringLiteral("install_id")).toString();
        QVERIFY2(anonymous.startsWith(QLatin1String("dev_")), qPrintable(anonymous));
        QCOMPARE(installID, anonymous.mid(4).toLower());
        analytics.clearRequests();

        bus.endKeyring();
        QVERIFY(TestDeadline::waitFor([&] { return !bus.keyringOnBus(); }));

        QVERIFY(focusNotes());
        QVERIFY(m_display.key(QStringLiteral("ctrl+comma")));
        std::optional<AccessibleRef> settings;
        QVERIFY(TestDeadline::waitFor([&] { return (settings = accessibility.window(QStringLiteral("Settings"))); }));
        std::optional<AccessibleRef> accountTab;
        QVERIFY(TestDeadline::waitFor([&] {
            return (accountTab = accessibility.find(*settings, QStringLiteral("page tab"), QStringLiteral("Account")));
        }));
        QVERIFY(accessibility.activate(*accountTab));
        std::optional<AccessibleRef> signIn;
        QVERIFY(TestDeadline::waitFor([&] {
            return (signIn = accessibility.find(*settings, QStringLiteral("push button"),
                                                QStringLiteral("Continue with email")));
        }));
        QVERIFY(accessibility.activate(*signIn));

        // The alert, as it reads: the library's text and how to fix it.
        std::optional<AccessibleRef> alert;
        QVERIFY(TestDeadline::waitFor([&] {
            return (alert = accessibility.window(QStringLiteral("Sign-in failed"))) || !editor.isRunning();
        }));
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        const QString message = QStringLiteral(
            "Couldn't read your stored sign-in (-25291). sorv.ane keeps your sign-in in the system keyring and "
            "couldn't use it. Start or unlock your keyring, then try again.");
        QVERIFY2(TestDeadline::waitFor([&] {
            return accessibility.texts(*alert).contains(message);
        }), qPrintable(accessibility.texts(*alert).join(QLatin1Char('|'))));

        // The events after the keyring went: sent, without the install id.
        QVERIFY(TestDeadline::waitFor([&] { return capturedEvent(analytics, QStringLiteral("sorvane_auth_failed")); }));
        for (const char *name : {"sorvane_settings_viewed", "sorvane_auth_started", "sorvane_auth_failed"}) {
            const std::optional<QJsonObject> event = capturedEvent(analytics, QString::fromLatin1(name));
            QVERIFY2(event, name);
            QVERIFY2(!event->value(QStringLiteral("properties")).toObject().contains(QStringLiteral("install_id")), name);
        }
        QVERIFY2(editor.isRunning(), qPrintable(editor.ending()));
        // Neither the install id nor the session found another home than the keyring.
        const QString keyringFiles = home.filePath(QStringLiteral("keyring"));
        for (const QByteArray &needle : {installID.toUtf8(), QByteArray("tolvern_install_id"),
                                         QByteArray("tolvern_session")})
            QCOMPARE(filesHolding(home.path(), needle, keyringFiles), QStringList());
        QVERIFY2(editor.endsCleanly(), qPrintable(editor.ending()));
    }
};

QTEST_GUILESS_MAIN(tst_LaunchWithoutKeyring)
#include "tst_LaunchWithoutKeyring.moc"
