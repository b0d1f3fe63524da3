#include "AccountTestBridge.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "storage/SecretServiceItems.h"
#include "storage/TolvernInstallMetrics.h"
#include "account/AccountSessionManager.h"
#include "account/AccountSessionStorage.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace AccountTest;

namespace {

// A store that can hide the library's session item from every reader.
class HidingStorage : public InMemoryStorage
{
public:
    bool hideSession = false;
    // Only the session key is hidden; every other key still reads from memory, and the flag can be
    // set partway through a test.
    std::optional<QByteArray> getData(const QString &key) override
    {
        if (hideSession && key == QLatin1String(KeychainStorage::Keys::session))
            return std::nullopt;
        return InMemoryStorage::getData(key);
    }
};

// A store whose items are kept but locked, until the test answers the one question
// the store is asked (as the desktop's unlock prompt would be answered).
class LockedStorage : public InMemoryStorage
{
public:
    // Items stay stored while locked; only reads see nothing.
    bool locked = true;
    int asked = 0;

    std::optional<QByteArray> getData(const QString &key) override
    {
        return locked ? std::nullopt : InMemoryStorage::getData(key);
    }
    // An item counts as locked only if it exists, so an empty store looks empty rather than
    // locked.
    bool isLocked(const QString &key) override { return locked && InMemoryStorage::getData(key).has_value(); }
    // Counts each question, waits until answer is called unless it was called earlier, then throws
    // a keyring failure if the store is still locked.
    QCoro::Task<void> ensureUsable() override
    {
        ++asked;
        co_await Answer{this};
        if (locked)
            throw TolvernError::keychainFailure(SecretServiceItems::interactionNotAllowed);
    }
    // m_answered is set before resuming, so any later ensureUsable passes straight through;
    // exchange clears the waiter so a second answer cannot resume the same coroutine again.
    void answer(bool unlock)
    {
        m_answered = true;
        locked = !unlock;
        if (m_waiter)
            std::exchange(m_waiter, {}).resume();
    }

private:
    struct Answer {
        LockedStorage *storage;
        bool await_ready() const noexcept { return storage->m_answered; }
        void await_suspend(std::coroutine_handle<> waiter) { storage->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    bool m_answered = false;
    std::coroutine_handle<> m_waiter;
};

// True once what was queued before this call has run.
bool drained()
{
    // The lambda is queued behind everything already posted to qApp, and qWaitFor spins the event
    // loop for up to 30 seconds until it has run.
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 30000);
}

TolvernAccountSession record(const QString &token, const QString &id)
{
    // The email is fixed and expiresAt is left empty; only the token and the id vary between
    // records.
    return TolvernAccountSession{token, id, QStringLiteral("a@example.com"), std::nullopt};
}

const QString testMark = QStringLiteral("--- next test ---");

// Whether the shared log has this auth line with an error since the current test began.
bool logged(const QString &level, const QString &message)
{
    // The search runs from the end for the newest marker, so lines from earlier tests are ignored;
    // if no marker is found, the whole log is searched.
    QList<DiagnosticLogEntry> entries = DiagnosticLogBuffer::shared().entries();
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (entries.at(i).msg == testMark) {
            entries = entries.mid(i + 1);
            break;
        }
    }
    return std::any_of(entries.begin(), entries.end(), [&](const DiagnosticLogEntry &entry) {
        // Needs the level, the auth category, the exact message and an attached exception message
        // together.
        return entry.level == level && entry.category == QLatin1String("auth") && entry.msg == message
               && entry.exceptionMessage.has_value();
    });
}

QString anonymousID()
{
    // Compared before and after an action to tell whether analytics was reset.
    return Settings::shared().stringValue(SettingsKeys::analyticsAnonymousId);
}

// A separate process, at a path fixed at build time, reports the device key it finds; a timeout or
// a non-zero exit gives "probe failed", which never equals an expected thumbprint.
QString probeThumbprint()
{
    QProcess process;
    process.start(QStringLiteral(DPOP_PROBE_PATH), {QStringLiteral("1")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("probe failed");
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_AccountSessionManager : public QObject
{
    Q_OBJECT

    IdentityPeer *m_identity = nullptr;
    // One network manager outlives every bridge; launchRestoreOutlivedByItsObjects checks that no
    // replies are left under it.
    QNetworkAccessManager m_network;
    // Kept so tests can read back what the bridge stored.
    std::shared_ptr<TolvernAccountDataStorage> m_storage;
    std::unique_ptr<TolvernAccountBridge> m_bridge;
    std::unique_ptr<AccountSessionManager> m_holder;
    // Its observer is installed for the life of the test object; init empties its events before
    // each test.
    TrackedEvents m_tracked;

    TolvernAccountBridge &makeBridge(std::shared_ptr<TolvernAccountDataStorage> storage,
                                     DPoPSigner::KeySource keySource = DPoPSigner::KeySource::memoryOnly)
    {
        m_storage = std::move(storage);
        TolvernAccountManager::Dependencies made = dependencies(m_storage);
        made.dpopKeySource = keySource;
        m_bridge = std::make_unique<TolvernAccountBridge>(config(&m_network, m_identity->baseUrl()), made);
        return *m_bridge;
    }

    // The holder attached to a bridge whose store holds a session of the stand-in.
    // Without a refresh token the launch restore sends nothing, so the test's own
    // requests meet no renewal under way.
    void attachSignedIn(std::shared_ptr<TolvernAccountDataStorage> storage = std::make_shared<InMemoryStorage>(),
                        DPoPSigner::KeySource keySource = DPoPSigner::KeySource::memoryOnly)
    {
        // Thirty days ahead, so the stored session has not expired when the launch restore reads
        // it.
        StoredSession session = stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(30));
        session.refreshToken.reset();
        store(*storage, session);
        makeBridge(std::move(storage), keySource);
        // Attaching starts the launch restore.
        m_holder->attach(*m_bridge);
    }

private Q_SLOTS:
    void init()
    {
        m_identity = new IdentityPeer(this);
        m_holder = std::make_unique<AccountSessionManager>();
        m_tracked.events.clear();
        DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Info, QStringLiteral("test"), testMark);
    }

    void cleanup()
    {
        m_holder.reset();
        m_bridge.reset();
        delete m_identity;
        m_identity = nullptr;
        // Without this, the next test would start with the previous test's session where analytics
        // reads it.
        AccountSessionStorage::setCurrent(std::nullopt);
    }

    void sessionRecordJSON_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QByteArray>("written");
        // Keys are written in sorted order, as QJsonObject keeps them; a null e-mail is left out
        // when written, and a missing token or a non-string id fails decoding.
        QTest::newRow("all fields") << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\",\"email\":\"a@b.c\",\"expiresAt\":\"x\"}")
                                    << true << QByteArray("{\"email\":\"a@b.c\",\"expiresAt\":\"x\",\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\"}");
        QTest::newRow("optionals missing") << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\"}")
                                           << true << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\"}");
        QTest::newRow("null e-mail") << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\",\"email\":null}")
                                     << true << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":\"ta_1\"}");
        QTest::newRow("token missing") << QByteArray("{\"tolvernAccountID\":\"ta_1\"}") << false << QByteArray();
        QTest::newRow("id not a string") << QByteArray("{\"sessionToken\":\"tvs_1\",\"tolvernAccountID\":7}") << false << QByteArray();
    }

    void sessionRecordJSON()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QByteArray, written);
        const std::optional<TolvernAccountSession> session =
            TolvernAccountSession::fromJSON(QJsonDocument::fromJson(json).object());
        QCOMPARE(session.has_value(), decodes);
        if (decodes)
            QCOMPARE(QJsonDocument(session->toJSON()).toJson(QJsonDocument::Compact), written);
    }

    void adoptSession_data()
    {
        // Records adopted in order: "usable", "badToken", "badID" or "none".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("authenticated");
        // notifications counts only flips of isAuthenticated: "usable, usable, none" goes false,
        // true, false for 2, while an unusable record adopted while signed out flips nothing, for
        // 0.
        QTest::newRow("usable") << QStringList{"usable"} << 1 << true;
        QTest::newRow("token without tvs_") << QStringList{"badToken"} << 0 << false;
        QTest::newRow("id without ta_") << QStringList{"badID"} << 0 << false;
        QTest::newRow("none while signed out") << QStringList{"none"} << 0 << false;
        QTest::newRow("two usable in a row") << QStringList{"usable", "usable"} << 1 << true;
        QTest::newRow("usable then none") << QStringList{"usable", "usable", "none"} << 2 << false;
        QTest::newRow("usable then unusable") << QStringList{"usable", "badID"} << 2 << false;
    }

    void adoptSession()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, notifications);
        QFETCH(bool, authenticated);
        QSignalSpy changed(m_holder.get(), &AccountSessionManager::sessionDidChange);
        QSignalSpy sessionAssigned(m_holder.get(), &AccountSessionManager::sessionAssigned);
        QSignalSpy authAssigned(m_holder.get(), &AccountSessionManager::isAuthenticatedAssigned);
        std::optional<TolvernAccountSession> last;
        for (const QString &step : steps) {
            // The bad token lacks the "tvs_" prefix; the bad id has "TA_", so the prefix check is
            // case-sensitive.
            if (step == QLatin1String("usable"))
                last = record(QStringLiteral("tvs_abc"), QStringLiteral("ta_abc"));
            else if (step == QLatin1String("badToken"))
                last = record(QStringLiteral("tok_abc"), QStringLiteral("ta_abc"));
            else if (step == QLatin1String("badID"))
                last = record(QStringLiteral("tvs_abc"), QStringLiteral("TA_abc"));
            else
                last = std::nullopt;
            m_holder->adoptSession(last);
        }
        QCOMPARE(changed.count(), notifications);
        // Every assignment is announced, also of an equal value.
        QCOMPARE(sessionAssigned.count(), steps.size());
        QCOMPARE(authAssigned.count(), steps.size());
        QCOMPARE(m_holder->isAuthenticated(), authenticated);
        // Kept, usable or not, where analytics reads it.
        QCOMPARE(m_holder->session(), last);
        QCOMPARE(AccountSessionStorage::current(), last);
    }

    void handleOpenURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("claimed");
        // Only the sorvane scheme with a host of exactly auth, auth-callback or signed-in is
        // claimed; "sorvane:auth/callback" has no "//" and so no host.
        QTest::newRow("auth with path and query") << "sorvane://auth/callback?code=abc&state=xyz" << true;
        QTest::newRow("auth-callback") << "sorvane://auth-callback" << true;
        QTest::newRow("signed-in alone") << "sorvane://signed-in" << true;
        QTest::newRow("other host") << "sorvane://open/notes.md" << false;
        QTest::newRow("host that only starts like one") << "sorvane://authx/callback" << false;
        QTest::newRow("no host") << "sorvane:auth/callback" << false;
        QTest::newRow("file URL") << "file:///home/u/auth.md" << false;
        QTest::newRow("web URL with the host") << "https://auth/callback" << false;
    }

    void handleOpenURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, claimed);
        QCOMPARE(AccountSessionManager::handleOpenURL(QUrl(url)), claimed);
    }

    void launchRestoreAdoptsTheSession()
    {
        QSignalSpy changed(m_holder.get(), &AccountSessionManager::sessionDidChange);
        attachSignedIn();
        QTRY_VERIFY(m_holder->isAuthenticated());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_holder->tolvernAccountID(), accountID);
        QCOMPARE(m_holder->accountEmail(), email);
        const std::optional<StoredSession> library = storedSession(*m_storage);
        QVERIFY(library);
        QCOMPARE(m_holder->session()->sessionToken, library->tvs);
        // The stored record has an expiry, but the holder's session carries none.
        QCOMPARE(m_holder->session()->expiresAt, std::nullopt);
        QCOMPARE(AccountSessionStorage::current(), m_holder->session());
        QCOMPARE(m_holder->bridge(), m_bridge.get());
    }

    // A launch whose refresh the service refuses for good: the session is gone, and the
    // log says so with the refusal. A refresh that reaches no verdict keeps the session
    // and is no failure.
    void aRefusedLaunchRestoreIsLogged_data()
    {
        QTest::addColumn<int>("daysLeft"); // of the stored session; below 0 expired
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal"); // the logged error's text; empty: no line
        // A stored session one day past expiry forces a refresh; the valid one still sends one
        // because its refresh token is kept. A 503 reaches no verdict, so the session is held
        // offline.
        QTest::newRow("expired, refresh answered 401")
            << -1 << 401 << QByteArray("{}") << "Your session expired. Please sign in again.";
        QTest::newRow("expired, refresh token spent")
            << -1 << 400 << QByteArray(R"({"error":"invalid_grant"})") << "Server error (400 \u2014 invalid_grant).";
        QTest::newRow("valid, revoked at the service")
            << 30 << 401 << QByteArray(R"({"error":"invalid_token"})") << "Your session expired. Please sign in again.";
        QTest::newRow("expired, the service down for a while")
            << -1 << 503 << QByteArray(R"({"error":"maintenance"})") << QString();
    }
    void aRefusedLaunchRestoreIsLogged()
    {
        QFETCH(int, daysLeft);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        // Queued before attach, so the restore's first refresh meets this reply.
        m_identity->enqueue(IdentityPeer::kRefresh, IdentityPeer::jsonReply(status, body));
        auto storage = std::make_shared<InMemoryStorage>();
        store(*storage, stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(daysLeft)));
        makeBridge(storage);
        m_holder->attach(*m_bridge);

        const QString line = QStringLiteral("launch session-restore failed step=restore");
        if (refusal.isEmpty()) {
            // Held offline on the stored session: the restore has ended once it is adopted.
            QTRY_VERIFY_WITH_TIMEOUT(m_holder->isAuthenticated(), 30000);
            QVERIFY(m_bridge->manager().isOffline());
            QVERIFY(!logged(QStringLiteral("warn"), line));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("warn"), line), 30000);
        const QList<DiagnosticLogEntry> entries = DiagnosticLogBuffer::shared().entries();
        // The newest entry with that message; logged has already proved that one exists, so the
        // iterator is valid.
        const auto entry = std::find_if(entries.rbegin(), entries.rend(),
                                        [&line](const DiagnosticLogEntry &each) { return each.msg == line; });
        QCOMPARE(entry->exceptionMessage, std::optional(refusal));
        // A refusal removes the stored session from the store.
        QVERIFY(!storedSession(*storage));
        QTRY_COMPARE(m_bridge->manager().state().kind(), TolvernAccountManager::State::Kind::signedOut);
        // The holder hears of the library's state on a later turn of the event loop.
        QTRY_VERIFY(!m_holder->isAuthenticated());
    }

    void signedInWithoutSessionItemAdoptsNothing()
    {
        // The holder still learns the account id and e-mail but has no session record, so it stays
        // unauthenticated and never notifies.
        auto storage = std::make_shared<HidingStorage>();
        // Without a refresh token the restore reads the item once and asks nothing more.
        StoredSession session = stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(30));
        session.refreshToken.reset();
        store(*storage, session);
        makeBridge(storage);
        // Hidden as soon as the library reports the account, before the holder maps it.
        auto hide = m_bridge->manager().onStateChange([storage](const TolvernAccountManager::State &state) {
            if (state.kind() == TolvernAccountManager::State::Kind::signedIn)
                storage->hideSession = true;
        });
        QSignalSpy changed(m_holder.get(), &AccountSessionManager::sessionDidChange);
        m_holder->attach(*m_bridge);
        QTRY_COMPARE(m_holder->tolvernAccountID(), accountID);
        QCOMPARE(m_holder->accountEmail(), email);
        QVERIFY(!m_holder->isAuthenticated());
        QCOMPARE(m_holder->session(), std::nullopt);
        QCOMPARE(changed.count(), 0);
    }

    void signedOutResetsAnalyticsOnlyAfterAnAccount()
    {
        // Attached while signed out: the signed-out report finds no account to forget.
        makeBridge(std::make_shared<InMemoryStorage>());
        const QString anonymous = anonymousID();
        QSignalSpy assigned(m_holder.get(), &AccountSessionManager::sessionAssigned);
        m_holder->attach(*m_bridge);
        // At least one, because an assignment may be announced more than once.
        QTRY_VERIFY(assigned.count() >= 1);
        QCOMPARE(anonymousID(), anonymous);

        // After a signed-in account it does.
        m_holder = std::make_unique<AccountSessionManager>();
        attachSignedIn();
        QTRY_VERIFY(m_holder->isAuthenticated());
        const QString before = anonymousID();
        awaitTask(m_bridge->manager().signOut());
        QTRY_VERIFY(m_holder->tolvernAccountID().isEmpty());
        QVERIFY(m_holder->accountEmail().isEmpty());
        QVERIFY(!m_holder->isAuthenticated());
        QVERIFY(anonymousID() != before);
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("serviceUp");
        QTest::newRow("service answers") << true;
        QTest::newRow("service down") << false;
    }

    void signOut()
    {
        QFETCH(bool, serviceUp);
        attachSignedIn();
        QTRY_VERIFY(m_holder->isAuthenticated());
        const QString token = m_holder->session()->sessionToken;
        const QString anonymous = anonymousID();
        // A refused request makes the revoke fail; the local sign-out still finishes, and only
        // then is the warning logged.
        if (!serviceUp)
            m_identity->http().refuse();
        QSignalSpy changed(m_holder.get(), &AccountSessionManager::sessionDidChange);

        m_holder->signOut();
        // Returns at once; the work is queued.
        QVERIFY(m_holder->isAuthenticated());
        QTRY_VERIFY(!m_holder->isAuthenticated());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_holder->session(), std::nullopt);
        QTRY_VERIFY(anonymousID() != anonymous);
        QTRY_VERIFY(m_holder->tolvernAccountID().isEmpty());
        QCOMPARE(storedSession(*m_storage), std::nullopt);
        QCOMPARE(logged(QStringLiteral("warn"), QStringLiteral("sign-out request failed (continuing local clear)")),
                 !serviceUp);
        if (serviceUp) {
            // Revoked with the session's bearer and a proof bound to it.
            const QList<IdentityPeer::LoggedRequest> revokes = m_identity->requestsTo(IdentityPeer::kRevoke);
            QCOMPARE(revokes.size(), 1);
            // The bearer is the session token itself, found at the end of the authorization
            // header.
            QVERIFY(revokes.first().request.headers.value("authorization").endsWith(token.toUtf8()));
            QVERIFY(revokes.first().hasProof);
            QCOMPARE(revokes.first().proofError, QString());
            QVERIFY(!m_identity->isLive(token));
        }
    }

    void resetClearsLocalData_data()
    {
        QTest::addColumn<bool>("withBridge");
        QTest::addColumn<bool>("serviceUp");
        QTest::newRow("signed in") << true << true;
        QTest::newRow("service down") << true << false;
        QTest::newRow("no bridge") << false << true;
    }

    void resetClearsLocalData()
    {
        QFETCH(bool, withBridge);
        QFETCH(bool, serviceUp);
        KeychainStorage keyring(QStringLiteral("sorvane"));
        // Read before the reset to show afterwards that the install id survives it.
        const QString installID = TolvernInstallMetrics(QStringLiteral("sorvane")).installID();
        QString thumbprint;
        QString token;
        if (withBridge) {
            // A keyring store and a keyring-backed key source, so the device key lives where the
            // probe can find it.
            attachSignedIn(std::make_shared<KeychainStorage>(QStringLiteral("sorvane")),
                           DPoPSigner::KeySource::keyringOrMemory);
            QTRY_VERIFY(m_holder->isAuthenticated());
            token = m_holder->session()->sessionToken;
            thumbprint = m_bridge->manager().dpopThumbprint().value_or(QString());
            QVERIFY(!thumbprint.isEmpty());
        } else {
            // Without a bridge the session is written straight to the keyring, so the reset must
            // clear it on its own.
            store(keyring, stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(30)));
        }
        // Extra items and a setting are seeded to check that the reset wipes them too.
        keyring.setData("auth-state", QLatin1String(KeychainStorage::Keys::oidcAuthState));
        keyring.setData("jkt", QLatin1String(KeychainStorage::Keys::dpopJwkThumbprint));
        Settings::shared().setValue(SettingsKeys::hasOpenedWelcomeDoc, true);
        if (!serviceUp)
            m_identity->http().refuse();

        awaitTask(m_holder->resetAndClearLocalData());

        for (const char *key : {KeychainStorage::Keys::session, KeychainStorage::Keys::oidcAuthState,
                                KeychainStorage::Keys::dpopJwkThumbprint})
            QCOMPARE(keyring.getData(QLatin1String(key)), std::nullopt);
        QVERIFY(!Settings::shared().contains(SettingsKeys::hasOpenedWelcomeDoc));
        QCOMPARE(m_tracked.count(QStringLiteral("local_data_reset")), 1);
        // The reset event carries only the app slug.
        QCOMPARE(m_tracked.events.last().second, (QVariantMap{{QStringLiteral("app_slug"), QStringLiteral("sorvane")}}));
        // The install stays the same install.
        QCOMPARE(TolvernInstallMetrics(QStringLiteral("sorvane")).installID(), installID);
        QCOMPARE(logged(QStringLiteral("warn"), QStringLiteral("reset: sign-out request failed (continuing local wipe)")),
                 withBridge && !serviceUp);
        if (!withBridge) {
            // With no bridge, no revoke is ever sent.
            QCOMPARE(m_identity->count(IdentityPeer::kRevoke), 0);
            return;
        }
        if (serviceUp)
            QVERIFY(!m_identity->isLive(token));
        QTRY_VERIFY(!m_holder->isAuthenticated());
        // A new device key, the one a sign-in now and the next launch both use.
        const QString renewed = m_bridge->manager().dpopThumbprint().value_or(QString());
        QVERIFY(!renewed.isEmpty());
        QVERIFY(renewed != thumbprint);
        // The probe prints "keyring " followed by the thumbprint it finds, so a fresh process sees
        // the same renewed key.
        QCOMPARE(probeThumbprint(), QStringLiteral("keyring ") + renewed);
    }

    void attachRemovesLegacyItem()
    {
        const SecretServiceItems::Attributes legacy{
            {QStringLiteral("service"), QString::fromLatin1(AccountSessionStorage::legacyService)},
            {QStringLiteral("account"), QString::fromLatin1(AccountSessionStorage::legacyAccount)}};
        // An item under the legacy service and account attributes, which attach must delete.
        QCOMPARE(SecretServiceItems::store(legacy, QStringLiteral("old session"), "tvs_old"), SecretServiceItems::success);
        makeBridge(std::make_shared<InMemoryStorage>());
        m_holder->attach(*m_bridge);
        QCOMPARE(SecretServiceItems::lookup(legacy).status, SecretServiceItems::itemNotFound);
        // Missing is no failure.
        AccountSessionStorage::clearLegacyKeychain();
    }

    // A sign-in kept in a locked keyring: start-up reads nothing and asks nobody; the
    // desktop is asked once the window has shown, whichever comes first, and its answer
    // decides whether the launch restore happens. Never a second question.
    void aLockedSignInIsAskedForOnceTheWindowShows_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("shownFirst");
        QTest::addColumn<bool>("unlock");
        // shownFirst means the window shows before attach; with nothing stored, nobody is ever
        // asked.
        QTest::newRow("unlocked") << true << false << true;
        QTest::newRow("dismissed") << true << false << false;
        QTest::newRow("window up before the restore ends") << true << true << true;
        QTest::newRow("nothing stored") << false << false << true;
    }
    void aLockedSignInIsAskedForOnceTheWindowShows()
    {
        QFETCH(bool, stored);
        QFETCH(bool, shownFirst);
        QFETCH(bool, unlock);
        auto storage = std::make_shared<LockedStorage>();
        if (stored) {
            StoredSession session = AccountTest::stored(m_identity->openSession(),
                                                        QDateTime::currentDateTimeUtc().addDays(30));
            session.refreshToken.reset();
            store(*storage, session);
        }
        makeBridge(storage);
        QSignalSpy unlocked(m_holder.get(), &AccountSessionManager::keyringUnlocked);
        if (shownFirst)
            m_holder->mainWindowShown();
        m_holder->attach(*m_bridge);
        QVERIFY(drained());
        QVERIFY(!m_holder->isAuthenticated());
        // Attach alone asks nobody; it asks only when the window was already up and something is
        // stored.
        QCOMPARE(storage->asked, shownFirst && stored ? 1 : 0);

        m_holder->mainWindowShown();
        // Showing the window after attach asks once, and only when something is stored.
        QCOMPARE(storage->asked, stored ? 1 : 0);
        if (!stored)
            return;
        // Resumes the waiting ensureUsable, which throws if the keyring stays locked.
        storage->answer(unlock);
        if (unlock) {
            QTRY_VERIFY_WITH_TIMEOUT(m_holder->isAuthenticated(), 30000);
            QCOMPARE(m_holder->tolvernAccountID(), accountID);
            QCOMPARE(unlocked.count(), 1);
        } else {
            QVERIFY(drained());
            QVERIFY(!m_holder->isAuthenticated());
            QCOMPARE(unlocked.count(), 0);
        }
        m_holder->mainWindowShown();
        // A later show asks nothing more, whatever the answer was.
        QCOMPARE(storage->asked, 1);
    }

    // A holder or a bridge of its own (a window's, a test's) may end while the launch
    // restore still waits on the service or on the event queue: the restore then ends
    // without touching what is gone, and what still lives keeps the account.
    void launchRestoreOutlivedByItsObjects_data()
    {
        QTest::addColumn<bool>("bridgeGoes");
        QTest::addColumn<bool>("asksService");
        // asksService keeps the refresh token, so the restore sends one refresh before adopting.
        QTest::newRow("holder goes, stored session") << false << false;
        QTest::newRow("holder goes, session renewed first") << false << true;
        QTest::newRow("holder and bridge go while the service answers") << true << true;
    }

    void launchRestoreOutlivedByItsObjects()
    {
        QFETCH(bool, bridgeGoes);
        QFETCH(bool, asksService);
        auto storage = std::make_shared<InMemoryStorage>();
        StoredSession session = stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(30));
        if (!asksService)
            session.refreshToken.reset();
        store(*storage, session);
        makeBridge(storage);
        m_holder->attach(*m_bridge);
        // The holder is destroyed right after attach, while the restore is still pending.
        m_holder.reset();
        if (bridgeGoes)
            m_bridge.reset();

        // Exactly one refresh when the token was kept, and none otherwise.
        QTRY_COMPARE(m_identity->count(IdentityPeer::kRefresh), asksService ? 1 : 0);
        // Every reply delivered and released, then whatever they queued has run.
        QTRY_VERIFY(m_network.findChildren<QNetworkReply *>().isEmpty());
        bool drained = false;
        // The same queued-flag wait as drained(), posted to the test object instead of qApp.
        QMetaObject::invokeMethod(this, [&drained] { drained = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(drained);
        if (bridgeGoes)
            return;
        // The surviving bridge still holds the account after the holder has gone.
        const std::optional<TolvernAccountBridge::Session> kept = m_bridge->currentSession();
        QVERIFY(kept);
        QCOMPARE(kept->accountID, accountID);
    }
};

SORVANE_TEST_MAIN(tst_AccountSessionManager)
#include "tst_AccountSessionManager.moc"
