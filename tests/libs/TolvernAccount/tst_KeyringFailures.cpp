#include "crypto/DPoPSigner.h"
#include "storage/SecretServiceItems.h"
#include "storage/KeychainStorage.h"
#include "records/StoredSession.h"
#include "TolvernAccountLibrary.h"
#include "TolvernAccountManager.h"
#include "records/TolvernError.h"
#include "storage/TolvernInstallMetrics.h"

#include "AwaitTask.h"
#include "BrowserStandIn.h"
#include "KeyringCollection.h"
#include "UnreachableConfig.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <memory>

// The library over a keyring it cannot use, one way per process, chosen by CTest
// through TOLVERN_KEYRING_FAILURE:
//   "none":   no Secret Service (the bus address names a missing socket);
//   "gone":   a keyring that held items, whose daemon then ended, on a bus that
//             cannot start another;
//   "locked": the throwaway keyring locked, with no display for the unlock prompt;
//   "failing": a Secret Service that answers every call with an error of its own.
namespace {
QString mode()
{
    return qEnvironmentVariable("TOLVERN_KEYRING_FAILURE");
}

// Every unlock prompt the keyring is asked to show, as the bus carries it.
class PromptWatch
{
public:
    bool start()
    {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'"),
                         QStringLiteral("type='signal',interface='dev.tolvern.test.Watch'")});
        return m_monitor.waitForStarted() && settle();
    }
    // The prompts shown so far; every call made before has reached the monitor.
    int count()
    {
        return settle() ? int(m_output.count("member=Prompt")) : -1;
    }
    ~PromptWatch()
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }

private:
    // Marks the bus and waits for the monitor to print the mark: what came before
    // it has been printed too.
    bool settle()
    {
        const QString mark = QStringLiteral("Mark") + QUuid::createUuid().toString(QUuid::Id128);
        for (int attempt = 0; attempt < 600; ++attempt) {
            QDBusConnection::sessionBus().send(
                QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("dev.tolvern.test.Watch"), mark));
            if (m_monitor.waitForReadyRead(100))
                m_output += m_monitor.readAll();
            if (m_output.contains(mark.toLatin1()))
                return true;
        }
        return false;
    }

    QProcess m_monitor;
    QByteArray m_output;
};

// Owns the Secret Service's name and answers everything on it with an error. Its
// answers come from a thread of its own: the library's calls block this one.
class FailingService : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                 QStringLiteral("refused by the test")));
        return true;
    }
    QString introspect(const QString &) const override { return QString(); }
};

class FailingServiceHost
{
public:
    // Connects and registers from the service's own thread, which then answers.
    bool start()
    {
        m_thread.start();
        m_service.moveToThread(&m_thread);
        bool registered = false;
        QMetaObject::invokeMethod(
            &m_service,
            [this, &registered] {
                QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName());
                registered = bus.registerVirtualObject(QStringLiteral("/"), &m_service, QDBusConnection::SubPath)
                             && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
            },
            Qt::BlockingQueuedConnection);
        return registered;
    }
    ~FailingServiceHost()
    {
        QMetaObject::invokeMethod(
            &m_service, [] { QDBusConnection::disconnectFromBus(connectionName()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    static QString connectionName() { return QStringLiteral("failing-secret-service"); }

    QThread m_thread;
    FailingService m_service;
};

// A keyring daemon started by the user after the first one ended: the same files,
// unlocked with their password.
class RestartedKeyring
{
public:
    bool start()
    {
        if (!m_runtime.isValid())
            return false;
        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--daemonize")});
        daemon.write("throwaway");
        daemon.closeWriteChannel();
        if (!daemon.waitForFinished(30000))
            return false;
        const auto owned = [] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        };
        if (!QTest::qWaitFor(owned, 30000))
            return false;
        const QDBusReply<uint> pid =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        m_pid = pid.isValid() ? pid_t(pid.value()) : 0;
        return m_pid > 0;
    }
    ~RestartedKeyring()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

private:
    QTemporaryDir m_runtime;
    pid_t m_pid = 0;
};

const QString slug = QStringLiteral("failures");
const QString heldKey = QStringLiteral("held");
const QString sessionKey = QString::fromLatin1(KeychainStorage::Keys::session);

bool isFailure(std::int32_t status)
{
    return status != SecretServiceItems::success && status != SecretServiceItems::itemNotFound;
}
} // namespace

class tst_KeyringFailures : public QObject
{
    Q_OBJECT

    std::optional<KeyringCollection> m_collection;
    std::optional<FailingServiceHost> m_failingService;
    std::optional<RestartedKeyring> m_restarted;
    PromptWatch m_prompts;
    QString m_deviceThumbprint;
    QNetworkAccessManager m_network;

    // What each call answers in this set-up: exactly "no service" where there is
    // none, the service's own failure where it fails; a locked keyring refuses in
    // its own words.
    void verifyRefusal(std::int32_t status)
    {
        QVERIFY2(isFailure(status), qPrintable(QString::number(status)));
        if (mode() == QLatin1String("failing"))
            QCOMPARE(status, SecretServiceItems::otherFailure);
        else if (mode() != QLatin1String("locked"))
            QCOMPARE(status, SecretServiceItems::notAvailable);
    }

    // The manager over the keyring, signing with a key of this process.
    std::unique_ptr<TolvernAccountManager> keyringManager()
    {
        TolvernAccountManager::Dependencies dependencies;
        dependencies.storage = std::make_shared<KeychainStorage>(slug);
        dependencies.dpopKeySource = DPoPSigner::KeySource::memoryOnly;
        return std::make_unique<TolvernAccountManager>(unreachableConfig(slug, m_network), dependencies);
    }

    // A sign-in now gets past the keyring: it goes on to the authority, which nothing
    // answers here, and fails there instead.
    void verifySignInGetsPastTheKeyring()
    {
        BrowserStandIn browser;
        const auto manager = keyringManager();
        try {
            awaitTask(manager->signInViaSystemBrowser(std::nullopt));
            QFAIL("signed in with no authority to answer");
        } catch (const TolvernError &error) {
            QVERIFY2(error.kind() != TolvernError::Case::keychainFailure, qPrintable(error.errorDescription()));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (mode().isEmpty())
            QSKIP("TOLVERN_KEYRING_FAILURE unset: run by its CTest entries");
        if (mode() == QLatin1String("none"))
            return;
        if (mode() == QLatin1String("failing")) {
            m_failingService.emplace();
            QVERIFY(m_failingService->start());
            return;
        }
        // Items and a device key kept while the keyring worked.
        KeychainStorage(slug).setData("kept", heldKey);
        const DPoPSigner signer;
        QCOMPARE(signer.backend(), DPoPSigner::Backend::keyring);
        m_deviceThumbprint = signer.jktThumbprint();

        if (mode() == QLatin1String("locked")) {
            m_collection.emplace();
            QVERIFY(m_prompts.start());
            QVERIFY(m_collection->lock());
        } else {
            const QDBusReply<uint> daemon =
                QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
            QVERIFY(daemon.isValid() && daemon.value() > 0);
            QCOMPARE(::kill(pid_t(daemon.value()), SIGTERM), 0);
            QTRY_VERIFY_WITH_TIMEOUT(
                !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(),
                30000);
        }
    }

    void storingThrowsTheKeyringStatus()
    {
        KeychainStorage storage(slug);
        try {
            storage.setData("new", QStringLiteral("written"));
            QFAIL("stored into a keyring that cannot be used");
        } catch (const TolvernError &error) {
            QCOMPARE(error.kind(), TolvernError::Case::keychainFailure);
            verifyRefusal(error.keychainStatus());
        }
        try {
            storage.setJSON(StoredSession{}, sessionKey);
            QFAIL("stored a session into a keyring that cannot be used");
        } catch (const TolvernError &error) {
            QCOMPARE(error.kind(), TolvernError::Case::keychainFailure);
        }
    }

    // A read that fails is told apart from a missing item, and reads as nothing.
    void readingTellsAFailureFromAbsence()
    {
        KeychainStorage storage(slug);
        verifyRefusal(storage.lookup(heldKey).status);
        QCOMPARE(storage.getData(heldKey), std::nullopt);
        QCOMPARE(storage.getJSON<StoredSession>(sessionKey), std::nullopt);
    }

    void deletingIsQuiet()
    {
        KeychainStorage storage(slug);
        storage.deleteData(heldKey);
        storage.deleteData(QStringLiteral("never"));
        verifyRefusal(SecretServiceItems::clear(storage.attributes(heldKey)));
    }

    // Requests are still signed, with a key of this process; a device key the
    // keyring holds is never replaced because it could not be read.
    void deviceKeyFallsBackToMemory()
    {
        const DPoPSigner signer;
        QCOMPARE(signer.backend(), DPoPSigner::Backend::inMemory);
        QVERIFY(!signer.generateProof(QUrl("https://id.example.test/api"), QStringLiteral("GET")).isEmpty());
        if (!m_deviceThumbprint.isEmpty())
            QVERIFY(signer.jktThumbprint() != m_deviceThumbprint);
    }

    void installMetricsDoWithout()
    {
        const TolvernInstallMetrics metrics(std::make_shared<KeychainStorage>(slug));
        const QString id = metrics.installID();
        QVERIFY2(QRegularExpression(QStringLiteral("\\A[0-9a-f-]{36}\\z")).match(id).hasMatch(), qPrintable(id));
        QVERIFY(metrics.shouldFireFirstOpen());
        QVERIFY(!metrics.markFirstOpenFired());
    }

    // Said before the browser opens: a sign-in nobody could keep is not started.
    void signInStopsBeforeTheBrowser()
    {
        BrowserStandIn browser;
        const auto manager = keyringManager();
        try {
            awaitTask(manager->signInViaSystemBrowser(std::nullopt));
            QFAIL("signed in without a keyring");
        } catch (const TolvernError &error) {
            QCOMPARE(error.kind(), TolvernError::Case::keychainFailure);
            verifyRefusal(error.keychainStatus());
            QCOMPARE(manager->state(), TolvernAccountManager::State::failed(error));
        }
        QVERIFY(browser.opened.isEmpty());
    }

    // One unlock prompt in the whole run: the failed store above asked; the sign-in,
    // further calls and a further sign-in only look whether it is unlocked now.
    void aLockedKeyringAsksOnce()
    {
        if (mode() != QLatin1String("locked"))
            QSKIP("only a locked keyring prompts");
        QCOMPARE(m_prompts.count(), 1);
        for (int i = 0; i < 3; ++i) {
            KeychainStorage storage(slug);
            QCOMPARE(storage.getData(heldKey), std::nullopt);
            QVERIFY_THROWS_EXCEPTION(TolvernError, storage.setData("again", heldKey));
            const DPoPSigner signer;
            QCOMPARE(signer.backend(), DPoPSigner::Backend::inMemory);
            verifyRefusal(awaitTask(SecretServiceItems::ensureUsable()));
        }
        QCOMPARE(KeychainStorage(slug).getData(heldKey), std::nullopt);
        QCOMPARE(m_prompts.count(), 1);
    }

    // Unlocked from outside, the keyring is used again at once, and still holds what
    // it held: the items and the device key.
    void unlockedElsewhereWorksAgain()
    {
        if (mode() != QLatin1String("locked"))
            QSKIP("only a locked keyring comes back within the run");
        const DPoPSigner signedWhileLocked;
        QCOMPARE(signedWhileLocked.backend(), DPoPSigner::Backend::inMemory);
        QVERIFY(m_collection->unlock());
        KeychainStorage storage(slug);
        QCOMPARE(storage.getData(heldKey), std::optional<QByteArray>("kept"));
        storage.setData("new", QStringLiteral("written"));
        QCOMPARE(storage.getData(QStringLiteral("written")), std::optional<QByteArray>("new"));
        const DPoPSigner signer;
        QCOMPARE(signer.backend(), DPoPSigner::Backend::keyring);
        QCOMPARE(signer.jktThumbprint(), m_deviceThumbprint);
        // A signer of the locked time moves to the device key when asked to.
        signedWhileLocked.retryKeyring();
        QCOMPARE(signedWhileLocked.backend(), DPoPSigner::Backend::keyring);
        QCOMPARE(signedWhileLocked.jktThumbprint(), m_deviceThumbprint);
        // The next sign-in uses it, without another prompt.
        QCOMPARE(awaitTask(SecretServiceItems::ensureUsable()), SecretServiceItems::success);
        verifySignInGetsPastTheKeyring();
        QCOMPARE(m_prompts.count(), 1);
    }

    // The user starts a keyring again after the first one ended: the next sign-in
    // uses it, with what it held.
    void startedAgainWorksAgain()
    {
        if (mode() != QLatin1String("gone"))
            QSKIP("only an ended keyring can be started again within the run");
        QCOMPARE(awaitTask(SecretServiceItems::ensureUsable()), SecretServiceItems::notAvailable);
        m_restarted.emplace();
        QVERIFY(m_restarted->start());
        QCOMPARE(awaitTask(SecretServiceItems::ensureUsable()), SecretServiceItems::success);
        QCOMPARE(KeychainStorage(slug).getData(heldKey), std::optional<QByteArray>("kept"));
        verifySignInGetsPastTheKeyring();
        const DPoPSigner signer;
        QCOMPARE(signer.backend(), DPoPSigner::Backend::keyring);
        QCOMPARE(signer.jktThumbprint(), m_deviceThumbprint);
    }
};

QTEST_MAIN(tst_KeyringFailures)
#include "tst_KeyringFailures.moc"
