/*
 * Tests AuthClient against an in-process IdentityPeer over real HTTP. The cases cover request
 * headers and JSON bodies, how statuses and deprecation headers become TolvernError values and log
 * events, refreshing before expiry, one-shot recovery after a 401, transport failures,
 * cancellation, teardown while a request is out, throttling, URL resolution, and the rule that a
 * bearer token is sent only with a DPoP proof. Each test builds a Fixture that owns the peer, the
 * network manager and the client, and that wires the client's hooks into fields the test reads
 * afterwards. Calls are coroutine tasks run to the end by awaitTask or by the local failure
 * helper; the test then inspects the peer's request log and the fixture's events, notices and
 * rotations. Session state goes through Fixture::stored: the client reads it through
 * currentSessionProvider and writes rotated sessions back through onSessionRefreshed.
 */
#include "../AwaitTask.h"
#include "crypto/DPoPSigner.h"
#include "IdentityPeer.h"
#include "client/AuthClient.h"
#include "crypto/SecureRandom.h"
#include "TolvernAccountLibrary.h"
#include "records/TolvernError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

namespace {

// One call of the config's logger, kept in call order so tests can compare both the event names
// and their exact field maps.
struct LogEvent {
    TolvernLogLevel level;
    QString name;
    TolvernLogFields fields;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A client of the identity peer with the hooks set as the account manager sets them:
// the stored session is `stored`, and a refresh of its refresh token replaces it.
struct Fixture {
    // Declared first, so it is destroyed last, after the client and the network manager that send
    // requests to it.
    IdentityPeer peer;
    // Held by pointer rather than by value so networkGoneWhileRequestOut can delete it with
    // reset() mid-request; the config receives only the raw pointer.
    std::unique_ptr<QNetworkAccessManager> nam = std::make_unique<QNetworkAccessManager>();
    QList<LogEvent> events;
    // One entry per onDeprecationNotice call; each entry is the whole list parsed from one reply's
    // header.
    QList<QList<TolvernDeprecationNotice>> notices;
    // The session the account manager would hold: empty until storeSession, and rewritten by
    // onSessionRefreshed when its refresh token is the one rotated.
    std::optional<StoredSession> stored;
    // Every refresh token the client reported presenting, in order, recorded whether or not it
    // matched the stored one.
    QStringList rotations;
    // Held by pointer so clientGoneWhileRequestOut can destroy the client while one of its tasks
    // is still pending.
    std::unique_ptr<AuthClient> client;

    // Meant for designated initializers such as {.installID = ...}; the defaults give a
    // memory-only signer, the peer's own base URL, no install id and both session hooks wired.
    struct Options {
        // Shared so a test can reset it to null and build a client that has no signer at all.
        std::shared_ptr<const DPoPSigner> signer = std::make_shared<DPoPSigner>(DPoPSigner::KeySource::memoryOnly);
        // Appended to the peer's base URL; absent leaves the client without a base URL.
        std::optional<QString> basePath = QString();
        // Becomes the config's install id; exchange bodies fall back to it when the call passes
        // none (requestBodies, appleExchange).
        std::optional<QString> installID;
        // False leaves currentSessionProvider and onSessionRefreshed unset, so the client has no
        // stored session to refresh from.
        bool hooks = true;
    };

    Fixture() : Fixture(Options()) {}
    explicit Fixture(Options options)
    {
        // The default empty string yields the peer's base URL unchanged; "/service/v1/" is
        // appended to it; nullopt yields an empty QUrl, which the client refuses to send to.
        const QUrl identityURL = options.basePath ? QUrl(peer.baseUrl().toString() + *options.basePath) : QUrl();
        // Only the identity URL is served by the peer; the first URL points at loopback port 1.
        // The client version "1.1.18" is what the header and body checks below expect.
        const TolvernConfig config(QUrl(QStringLiteral("http://127.0.0.1:1/")), identityURL,
                                   QStringLiteral("sorvane"), QStringLiteral("sorvane-test"), QStringLiteral("1.1.18"),
                                   QString::fromLatin1(TolvernAccountLibrary::libVersion),
                                   QUrl(QStringLiteral("sorvane://auth/callback")), AuthScheme::systemBrowser,
                                   std::nullopt, {}, nam.get(),
                                   [this](TolvernLogLevel level, const QString &name, const TolvernLogFields &fields) {
                                       // Captures this, so the config's logger is only valid while
                                       // the fixture lives.
                                       events.append({level, name, fields});
                                   },
                                   options.installID);
        // options was taken by value, so moving its signer out leaves the caller's Options
        // untouched.
        client = std::make_unique<AuthClient>(config, std::move(options.signer));
        // Set before the hooks check, so deprecation notices are recorded even for fixtures built
        // with hooks = false.
        client->onDeprecationNotice = [this](const QList<TolvernDeprecationNotice> &list) { notices.append(list); };
        if (!options.hooks)
            return;
        // Returns a copy of stored as it is at call time, so a session rewritten by
        // onSessionRefreshed is what the next read sees.
        client->currentSessionProvider = [this] { return stored; };
        // A refresh of some other token, such as requestBodies' session opened straight on the
        // peer, is recorded in rotations but leaves stored alone.
        client->onSessionRefreshed = [this](const QString &presented, const TvsResponse &response) {
            rotations << presented;
            if (stored && stored->refreshToken == presented) {
                stored->tvs = response.tvs;
                stored->refreshToken = response.refreshToken;
                stored->expiresAt = response.expiresAt;
            }
        };
    }

    // A live session of the peer, stored with its expiry `secondsLeft` from now.
    IdentityPeer::Session storeSession(qint64 secondsLeft, bool withRefreshToken = true)
    {
        // Opened on the peer, so its tvs is accepted until the test revokes it.
        const IdentityPeer::Session session = peer.openSession();
        StoredSession record;
        record.tvs = session.tvs;
        // Without this the record's refreshToken stays unset, which noRecoveryWithout uses to rule
        // out a refresh.
        if (withRefreshToken)
            record.refreshToken = session.refreshToken;
        // A negative secondsLeft gives an expiry in the past, as in the "already expired" row of
        // refreshBeforeExpiry.
        record.expiresAt = QDateTime::currentDateTimeUtc().addSecs(secondsLeft);
        record.appSlug = QStringLiteral("sorvane");
        record.issuedAt = QDateTime::currentDateTimeUtc();
        stored = record;
        return session;
    }

    // Names in logging order, for comparing the sequence of events with a QStringList.
    QStringList eventNames() const
    {
        QStringList names;
        for (const LogEvent &event : events)
            names << event.name;
        return names;
    }
};

// The error a task ends with, or none when it succeeds.
template<class T>
std::optional<TolvernError> failure(QCoro::Task<T> task)
{
    // The task's value is discarded; only a TolvernError is caught, so any other exception still
    // ends the test.
    try {
        awaitTask(std::move(task));
    } catch (const TolvernError &error) {
        return error;
    }
    return std::nullopt;
}

// Calls the endpoint at `path` (code exchange, app-data token or revoke) and answers
// what `use` makes of its task.
template<class Use>
auto callEndpoint(Fixture &fixture, const QByteArray &path, const QString &tvs, Use use)
{
    // Any path other than the exchange and the app-data token is taken to be revoke; the exchange
    // ignores tvs.
    if (path == IdentityPeer::kExchange)
        return use(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt));
    // Returns whatever use returns, so one helper serves both the synchronous failure check and
    // the coroutine observer in networkGoneWhileRequestOut.
    if (path == IdentityPeer::kAppDataToken)
        return use(fixture.client->getAppDataToken(tvs));
    return use(fixture.client->revokeSession(tvs));
}

// An absent header gives an empty string; remove() strips every "Bearer " it finds, not only a
// leading one.
QString bearer(const IdentityPeer::LoggedRequest &entry)
{
    return QString::fromUtf8(entry.request.headers.value("authorization")).remove(QStringLiteral("Bearer "));
}

// Seconds in a day; sessions stored with 30 * kDays left sit far outside the refresh window, which
// refreshBeforeExpiry puts between 47 and 49 hours.
const int kDays = 24 * 3600;

} // namespace

// Lets std::optional<TolvernError> serve as a QTest data column and QFETCH type.
Q_DECLARE_METATYPE(std::optional<TolvernError>)

class tst_AuthClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headersWithAndWithoutToken();
    void requestBodies();
    // QTest pairs each slot ending in _data with the slot of the same name and runs that slot once
    // per row the _data slot adds.
    void statusMapping_data();
    void statusMapping();
    void deprecationHeader_data();
    void deprecationHeader();
    void refreshBeforeExpiry_data();
    void refreshBeforeExpiry();
    void recoveryAfter401();
    void secondRejectionEndsInSessionExpired();
    void noRecoveryWithout_data();
    void noRecoveryWithout();
    void concurrent401sShareOneRefresh();
    void transportFailures_data();
    void transportFailures();
    void cancelWhileSending();
    void clientGoneWhileRequestOut_data();
    void clientGoneWhileRequestOut();
    void networkGoneWhileRequestOut_data();
    void networkGoneWhileRequestOut();
    void throttleAnswersLikeTheService();
    void pathsResolveAgainstTheBase_data();
    void pathsResolveAgainstTheBase();
    void appleExchange_data();
    void appleExchange();
    void revoke_data();
    void revoke();
    void appDataTokenReply_data();
    void appDataTokenReply();
    void tokenNeverLeavesWithoutProof_data();
    void tokenNeverLeavesWithoutProof();
    void blockedRefreshKeepsTheRotatedSession();
};

// Nothing is stored in the fixture here, so the client has no session to refresh and exactly the
// two calls reach the peer.
void tst_AuthClient::headersWithAndWithoutToken()
{
    Fixture fixture;
    awaitTask(fixture.client->exchangeCode(QStringLiteral("code-1"), QStringLiteral("verifier-1"), std::nullopt));
    const IdentityPeer::Session session = fixture.peer.openSession();
    // The peer's default app-data answer is "adt_for_" followed by the presented tvs, so equality
    // proves which token was sent.
    QCOMPARE(awaitTask(fixture.client->getAppDataToken(session.tvs)), QStringLiteral("adt_for_") + session.tvs);

    const QList<IdentityPeer::LoggedRequest> log = fixture.peer.log();
    QCOMPARE(log.size(), 2);
    for (const IdentityPeer::LoggedRequest &entry : log) {
        QCOMPARE(entry.request.method, QByteArray("POST"));
        QCOMPARE(entry.request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(entry.request.headers.value("accept"), QByteArray("application/json"));
        // The user agent joins the library version with the config's client version in
        // parentheses.
        QCOMPARE(entry.request.headers.value("user-agent"), QByteArray("TolvernAccount/0.9.2 (1.1.18)"));
        QCOMPARE(entry.request.headers.value("tolvern-lib-version"), QByteArray("0.9.2"));
        QCOMPARE(entry.request.headers.value("tolvern-client-version"), QByteArray("1.1.18"));
    }
    // The exchange carries no token, so it goes without an authorization header and without a DPoP
    // proof.
    QCOMPARE(log.at(0).path, QByteArray(IdentityPeer::kExchange));
    QVERIFY(!log.at(0).request.headers.contains("authorization"));
    QVERIFY(!log.at(0).hasProof);

    // The app-data call sends the session token as a bearer and adds a proof bound to it.
    QCOMPARE(log.at(1).request.headers.value("authorization"), "Bearer " + session.tvs.toUtf8());
    QVERIFY(log.at(1).hasProof);
    // Signature, typ, alg, htm, htu and ath as the peer checks them.
    QCOMPARE(log.at(1).proofError, QString());
}

void tst_AuthClient::requestBodies()
{
    // install-1 is the config's install id, used by exchanges that pass none.
    Fixture fixture({.installID = QStringLiteral("install-1")});
    // No install argument: the body takes install-1 from the config.
    awaitTask(fixture.client->exchangeCode(QStringLiteral("code-1"), QStringLiteral("verifier-1"), std::nullopt));
    // The argument install-2 takes precedence over the config, and a nullopt verifier drops
    // code_verifier from the body.
    awaitTask(fixture.client->exchangeCode(QStringLiteral("code-2"), std::nullopt, QStringLiteral("install-2")));
    const IdentityPeer::Session session = fixture.peer.openSession();
    // The refresh is of a token that is not in stored, so rotations records it while stored stays
    // empty.
    const TvsResponse refreshed = awaitTask(fixture.client->refreshSerialized(session.refreshToken));
    awaitTask(fixture.client->getAppDataToken(refreshed.tvs));

    const QList<IdentityPeer::LoggedRequest> log = fixture.peer.log();
    // Two exchanges, one refresh and one app-data call, and no refresh of its own before the
    // app-data call.
    QCOMPARE(log.size(), 4);
    // Keys in their listed order; "/" escaped as the library's JSON writer does.
    QCOMPARE(log.at(0).request.body,
             QByteArray(R"({"app_slug":"sorvane","code":"code-1","code_verifier":"verifier-1","redirect_uri":"sorvane:\/\/auth\/callback","client_version":"1.1.18","install_id":"install-1"})"));
    // No code_verifier key at all when the verifier is nullopt, rather than an empty value.
    QCOMPARE(log.at(1).request.body,
             QByteArray(R"({"app_slug":"sorvane","code":"code-2","redirect_uri":"sorvane:\/\/auth\/callback","client_version":"1.1.18","install_id":"install-2"})"));
    QCOMPARE(log.at(2).path, QByteArray(IdentityPeer::kRefresh));
    // The refresh body carries the token itself and no install_id.
    QCOMPARE(log.at(2).request.body, R"({"app_slug":"sorvane","refresh_token":")" + session.refreshToken.toUtf8()
                                         + R"(","client_version":"1.1.18"})");
    // The refresh authenticates by the token in its body, so no authorization header is sent.
    QVERIFY(!log.at(2).request.headers.contains("authorization"));
    // The app-data body names only the app; the session travels in the header.
    QCOMPARE(log.at(3).request.body, QByteArray(R"({"app_slug":"sorvane"})"));
}

void tst_AuthClient::statusMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<TolvernError>>("error");
    QTest::addColumn<QString>("event");
    QTest::addColumn<TolvernLogFields>("fields");

    // A decodable TvsResponse from a separate IdentityPeer, expiring in a day, used as the body of
    // the 2xx rows.
    const QByteArray session = IdentityPeer().tvsResponse({QStringLiteral("tvs_x"), QStringLiteral("rt_x"),
                                                           QDateTime::currentDateTimeUtc().addDays(1)});
    const QString endpoint = QString::fromLatin1(IdentityPeer::kExchange);
    // Builds the expected log fields; the "code" key is added only when given, so fields("500",
    // "server", "invalid_grant") has four keys and fields("500", "server") has three.
    auto fields = [&](const char *status, const char *cls, std::optional<QString> code = std::nullopt) {
        TolvernLogFields result{{QStringLiteral("endpoint"), endpoint},
                                {QStringLiteral("status"), QString::fromLatin1(status)},
                                {QStringLiteral("class"), QString::fromLatin1(cls)}};
        if (code)
            result.insert(QStringLiteral("code"), *code);
        return result;
    };
    // 200 and 299 both count as success: no error and no log event.
    QTest::newRow("200") << 200 << session << std::optional<TolvernError>() << QString() << TolvernLogFields();
    QTest::newRow("299") << 299 << session << std::optional<TolvernError>() << QString() << TolvernLogFields();
    // 300 falls outside the 2xx range and is reported as a server failure.
    QTest::newRow("300 is a failure") << 300 << QByteArray() << std::optional(TolvernError::serverError(300))
                                      << QStringLiteral("request_server_failed") << fields("300", "server");
    QTest::newRow("500 with a code")
        << 500 << QByteArray(R"({"error":"invalid_grant"})")
        << std::optional(TolvernError::serverError(500, QStringLiteral("invalid_grant")))
        << QStringLiteral("request_server_failed") << fields("500", "server", QStringLiteral("invalid_grant"));
    // An empty error code still goes into the error as QString(), but the log leaves out the
    // "code" key.
    QTest::newRow("500 with an empty code")
        << 500 << QByteArray(R"({"error":""})") << std::optional(TolvernError::serverError(500, QString()))
        << QStringLiteral("request_server_failed") << fields("500", "server");
    // A body that is not JSON gives a server error with no code.
    QTest::newRow("500 not JSON") << 500 << QByteArray("<html>oops</html>")
                                  << std::optional(TolvernError::serverError(500)) << QStringLiteral("request_server_failed")
                                  << fields("500", "server");
    // The exchange carries no token, so a 401 maps straight to sessionExpired with class "auth",
    // with no refresh and no retry.
    QTest::newRow("401 without a token is not retried")
        << 401 << QByteArray(R"({"error":"expired"})") << std::optional(TolvernError::sessionExpired())
        << QStringLiteral("request_auth_failed") << fields("401", "auth", QStringLiteral("expired"));
    // A 426 with no deprecation header gives clientKilled without a replacement URL.
    QTest::newRow("426 without header") << 426 << QByteArray() << std::optional(TolvernError::clientKilled())
                                        << QStringLiteral("client_killed") << fields("426", "clientKilled");
    // A 2xx that fails to decode logs no status; "field" names the type that was being decoded.
    QTest::newRow("2xx that does not decode")
        << 200 << QByteArray(R"({"ok":true})") << std::optional(TolvernError::malformedResponse(QStringLiteral("TvsResponse")))
        << QStringLiteral("request_decode_failed")
        << TolvernLogFields{{QStringLiteral("endpoint"), endpoint},
                            {QStringLiteral("class"), QStringLiteral("decode")},
                            {QStringLiteral("field"), QStringLiteral("TvsResponse")}};
}

void tst_AuthClient::statusMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<TolvernError>, error);
    QFETCH(QString, event);
    QFETCH(TolvernLogFields, fields);

    Fixture fixture;
    // A stored session gives the client something to recover with, so the single request in the
    // log shows that not even the 401 row was retried.
    fixture.storeSession(30 * kDays);
    fixture.peer.enqueue(IdentityPeer::kExchange, IdentityPeer::jsonReply(status, body));
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)), error);
    QCOMPARE(fixture.peer.log().size(), 1);
    // An empty event column means that no event of any kind may be logged.
    if (event.isEmpty()) {
        QVERIFY(fixture.events.isEmpty());
    } else {
        QCOMPARE(fixture.eventNames(), QStringList{event});
        QCOMPARE(fixture.events.at(0).fields, fields);
    }
}

void tst_AuthClient::deprecationHeader_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<TolvernError>>("error");
    QTest::addColumn<int>("noticeCount");
    QTest::addColumn<QString>("event");

    const QByteArray session = IdentityPeer().tvsResponse({QStringLiteral("tvs_x"), QStringLiteral("rt_x"),
                                                           QDateTime::currentDateTimeUtc().addDays(1)});
    // Two endpoint notices: the first has no replacement, so the killed client's URL comes from
    // the second, and both are reported.
    QTest::newRow("426 takes the first replacement there is")
        << 426 << QByteArray("endpoint;reason=retired, endpoint;replacement=https://id.example.com/v2/exchange")
        << QByteArray()
        << std::optional(TolvernError::clientKilled(QUrl(QStringLiteral("https://id.example.com/v2/exchange")))) << 2
        << QStringLiteral("client_killed");
    // min-version 2.0.0 is above the client's 1.1.18, so the body "not json" is never decoded and
    // requiresUpgrade is thrown instead.
    QTest::newRow("2xx with a blocking client notice is discarded unread")
        << 200 << QByteArray("client;min-version=2.0.0;current=2.1.0") << QByteArray("not json")
        << std::optional(TolvernError::requiresUpgrade(QStringLiteral("2.0.0"))) << 1 << QStringLiteral("requires_upgrade");
    // Passing means versions are compared part by part as numbers: 1.1.18 is above 1.1.9 because
    // 18 > 9, though as text "1.1.18" sorts first.
    QTest::newRow("client notice below our version passes")
        << 200 << QByteArray("client;min-version=1.1.9") << session << std::optional<TolvernError>() << 1 << QString();
    // An endpoint notice with only an expiry is reported but does not stop a successful reply.
    QTest::newRow("endpoint notice on a success passes")
        << 200 << QByteArray("endpoint;expires=2027-01-01") << session << std::optional<TolvernError>() << 1 << QString();
    // A blocking notice takes precedence over the 500's server error; 1.2 is above 1.1.18.
    QTest::newRow("500 with a blocking notice is requiresUpgrade")
        << 500 << QByteArray("client;min-version=1.2") << QByteArray() << std::optional(TolvernError::requiresUpgrade(QStringLiteral("1.2")))
        << 1 << QStringLiteral("requires_upgrade");
}

void tst_AuthClient::deprecationHeader()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<TolvernError>, error);
    QFETCH(int, noticeCount);
    QFETCH(QString, event);

    Fixture fixture;
    // The header goes on the single queued exchange reply.
    fixture.peer.enqueue(IdentityPeer::kExchange,
                         IdentityPeer::jsonReply(status, body, {{"Tolvern-Deprecation", header}}));
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)), error);
    // The notice callback fires once for the one reply, whether the call succeeds or fails.
    QCOMPARE(fixture.notices.size(), 1);
    QCOMPARE(fixture.notices.at(0).size(), noticeCount);
    QCOMPARE(fixture.eventNames(), event.isEmpty() ? QStringList() : QStringList{event});
    if (!event.isEmpty())
        QCOMPARE(fixture.events.at(0).fields.value(QStringLiteral("status")), QString::number(status));
}

void tst_AuthClient::refreshBeforeExpiry_data()
{
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<bool>("refreshes");
    // The rows bracket the refresh threshold, which lies between 47 and 49 hours before expiry; an
    // expired session refreshes too.
    QTest::newRow("47 hours left") << qint64(47 * 3600) << true;
    QTest::newRow("49 hours left") << qint64(49 * 3600) << false;
    QTest::newRow("already expired") << qint64(-3600) << true;
}

void tst_AuthClient::refreshBeforeExpiry()
{
    QFETCH(qint64, secondsLeft);
    QFETCH(bool, refreshes);

    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(secondsLeft);
    // The client reads the stored session through the provider and refreshes it first when it is
    // close to expiry.
    const QString token = awaitTask(fixture.client->getAppDataToken(session.tvs));

    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), refreshes ? 1 : 0);
    const QList<IdentityPeer::LoggedRequest> calls = fixture.peer.requestsTo(IdentityPeer::kAppDataToken);
    QCOMPARE(calls.size(), 1);
    const QString sent = bearer(calls.at(0));
    // The stored tvs is sent only when no refresh happened.
    QCOMPARE(sent == session.tvs, !refreshes);
    // Either way the bearer matches stored, untouched or rewritten through onSessionRefreshed.
    QCOMPARE(sent, fixture.stored->tvs);
    QCOMPARE(token, QStringLiteral("adt_for_") + sent);
    // A refresh presents the stored refresh token exactly once.
    QCOMPARE(fixture.rotations, refreshes ? QStringList{session.refreshToken} : QStringList());
}

void tst_AuthClient::recoveryAfter401()
{
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    // The peer now answers this tvs with 401; the 30-day expiry rules out a refresh before the
    // call, so only the 401 can lead to one.
    fixture.peer.revokeToken(session.tvs);
    // Every reply the peer gives from now on carries this header.
    fixture.peer.setDeprecationHeader("endpoint;reason=moving");

    const QString token = awaitTask(fixture.client->getAppDataToken(session.tvs));
    // The 401, the refresh and the retry each had their notice read.
    QCOMPARE(fixture.notices.size(), 3);
    // The first attempt with the revoked token, then one retry with the refreshed one.
    const QList<IdentityPeer::LoggedRequest> calls = fixture.peer.requestsTo(IdentityPeer::kAppDataToken);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(bearer(calls.at(0)), session.tvs);
    QCOMPARE(bearer(calls.at(1)), fixture.stored->tvs);
    // The retry's proof checks out against the new token, so a new proof is signed for each
    // attempt.
    QCOMPARE(calls.at(1).proofError, QString());
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), 1);
    QCOMPARE(token, QStringLiteral("adt_for_") + fixture.stored->tvs);
}

void tst_AuthClient::secondRejectionEndsInSessionExpired()
{
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    // Two queued 401s: the first leads to a refresh through the peer's default answer, and the
    // retry meets the second.
    fixture.peer.enqueue(IdentityPeer::kAppDataToken, IdentityPeer::jsonReply(401, "{}"));
    fixture.peer.enqueue(IdentityPeer::kAppDataToken, IdentityPeer::jsonReply(401, "{}"));
    // A 401 after recovery ends the call as sessionExpired instead of refreshing again.
    QCOMPARE(failure(fixture.client->getAppDataToken(session.tvs)), std::optional(TolvernError::sessionExpired()));
    QCOMPARE(fixture.peer.count(IdentityPeer::kAppDataToken), 2);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), 1);
}

void tst_AuthClient::noRecoveryWithout_data()
{
    // Each row takes away one thing recovery needs; the last row lets the refresh be tried and
    // fail.
    QTest::addColumn<QString>("missing");
    QTest::newRow("a session provider") << QStringLiteral("provider");
    QTest::newRow("a refresh token") << QStringLiteral("refresh token");
    QTest::newRow("auth recovery") << QStringLiteral("recovery");
    QTest::newRow("a usable refresh token") << QStringLiteral("spent");
}

void tst_AuthClient::noRecoveryWithout()
{
    QFETCH(QString, missing);
    // The "provider" row builds the fixture without hooks.
    Fixture fixture({.hooks = missing != QLatin1String("provider")});
    // The "refresh token" row stores the session without its refresh token.
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays, missing != QLatin1String("refresh token"));
    fixture.peer.revokeToken(session.tvs);
    // The "spent" row lets the refresh go out and answers it with invalid_grant.
    if (missing == QLatin1String("spent"))
        fixture.peer.enqueue(IdentityPeer::kRefresh, IdentityPeer::jsonReply(400, R"({"error":"invalid_grant"})"));

    // The "recovery" row turns recovery off through the call's own flag.
    const bool recovery = missing != QLatin1String("recovery");
    // performWithAuthRecovery hands back the raw reply and leaves status mapping to the caller.
    const AuthClient::Reply reply = awaitTask(fixture.client->performWithAuthRecovery(
        QString::fromLatin1(IdentityPeer::kAppDataToken), QStringLiteral("POST"), QByteArray("{}"), session.tvs, recovery));
    // The first 401 comes back as it is; the caller's mapping makes it sessionExpired.
    QCOMPARE(reply.response.statusCode, 401);
    // No row retries the call, whether or not a refresh was tried.
    QCOMPARE(fixture.peer.count(IdentityPeer::kAppDataToken), 1);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), missing == QLatin1String("spent") ? 1 : 0);
    // mapStatusError throws for a 401; QFAIL is reached only if it returns normally.
    try {
        fixture.client->mapStatusError(reply.response, reply.data, QString::fromLatin1(IdentityPeer::kAppDataToken));
        QFAIL("a 401 must be mapped");
    } catch (const TolvernError &error) {
        QCOMPARE(error, TolvernError::sessionExpired());
    }
}

void tst_AuthClient::concurrent401sShareOneRefresh()
{
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    fixture.peer.revokeToken(session.tvs);
    // The peer keeps refresh requests open until release() is called.
    fixture.peer.holdRefreshes();

    // Neither task is awaited yet; qWaitFor below spins the event loop while both reach their 401.
    auto first = fixture.client->getAppDataToken(session.tvs);
    auto second = fixture.client->getAppDataToken(session.tvs);
    // Both have had their 401 while the one refresh is held open.
    QVERIFY(QTest::qWaitFor([&] {
        // One held refresh after two 401s means the second caller joined the first caller's
        // refresh instead of sending its own.
        return fixture.peer.count(IdentityPeer::kAppDataToken) == 2 && fixture.peer.heldRefreshes() == 1;
    }));
    // Lets the single refresh answer, after which both callers retry with the rotated token.
    fixture.peer.release();
    const QString a = awaitTask(std::move(first));
    const QString b = awaitTask(std::move(second));
    QCOMPARE(a, QStringLiteral("adt_for_") + fixture.stored->tvs);
    QCOMPARE(b, a);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), 1);
    // Two 401s and two retries.
    QCOMPARE(fixture.peer.count(IdentityPeer::kAppDataToken), 4);
    // Only one rotation, of the stored refresh token.
    QCOMPARE(fixture.rotations, QStringList{session.refreshToken});
}

void tst_AuthClient::transportFailures_data()
{
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("errorCode");
    // The expected error code is the QNetworkReply error enum written as a decimal string.
    QTest::newRow("closed port") << true << QString::number(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("connection dropped") << false << QString::number(QNetworkReply::RemoteHostClosedError);
}

void tst_AuthClient::transportFailures()
{
    QFETCH(bool, closedPort);
    QFETCH(QString, errorCode);
    Fixture fixture;
    // The peer's server refuses the connection, so no request reaches it.
    if (closedPort)
        fixture.peer.http().refuse();
    else {
        // Qt sends a request again, once, when its connection closes before any reply.
        fixture.peer.enqueue(IdentityPeer::kExchange, IdentityPeer::dropped());
        // Two drops, since a single drop would be answered on Qt's resend by the peer's default
        // reply.
        fixture.peer.enqueue(IdentityPeer::kExchange, IdentityPeer::dropped());
    }
    // A refused and a dropped connection both end as networkUnavailable.
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
             std::optional(TolvernError::networkUnavailable()));
    QCOMPARE(fixture.eventNames(), QStringList{QStringLiteral("request_transport_failed")});
    QCOMPARE(fixture.events.at(0).level, TolvernLogLevel::warning);
    // error_code and url_error both hold the same enum number.
    QCOMPARE(fixture.events.at(0).fields,
             (TolvernLogFields{{QStringLiteral("endpoint"), QString::fromLatin1(IdentityPeer::kExchange)},
                               {QStringLiteral("class"), QStringLiteral("transport")},
                               {QStringLiteral("error_domain"), QStringLiteral("QNetworkReply")},
                               {QStringLiteral("error_code"), errorCode},
                               {QStringLiteral("url_error"), errorCode}}));
}

void tst_AuthClient::cancelWhileSending()
{
    Fixture fixture;
    // stall makes the peer take the request and never answer it.
    HttpPeer::Reply stalled;
    stalled.stall = true;
    fixture.peer.enqueue(IdentityPeer::kExchange, stalled);
    // The same token is used for both calls, so the second one begins already cancelled.
    const CancelToken cancel = CancelToken::create();
    auto call = fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt, cancel);
    // Cancels only once the request has reached the peer.
    QVERIFY(QTest::qWaitFor([&] { return fixture.peer.count(IdentityPeer::kExchange) == 1; }));
    // Ends the call without waiting for the stalled reply.
    cancel.cancel();
    QCOMPARE(failure(std::move(call)), std::optional(TolvernError::networkUnavailable()));

    // Cancelled before it starts: nothing is sent.
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt, cancel)),
             std::optional(TolvernError::networkUnavailable()));
    // Still one: the second call was turned down before anything was sent.
    QCOMPARE(fixture.peer.count(IdentityPeer::kExchange), 1);
}

void tst_AuthClient::clientGoneWhileRequestOut_data()
{
    QTest::addColumn<QByteArray>("path");
    // One row per endpoint that callEndpoint can reach.
    QTest::newRow("code exchange") << QByteArray(IdentityPeer::kExchange);
    QTest::newRow("app-data token") << QByteArray(IdentityPeer::kAppDataToken);
    QTest::newRow("revoke") << QByteArray(IdentityPeer::kRevoke);
}

// The client may end (its manager did) while a request is out: the call then ends as
// unreachable when the answer comes, and reads nothing of the client.
void tst_AuthClient::clientGoneWhileRequestOut()
{
    QFETCH(QByteArray, path);
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    // The request leaves from the event loop, after the client has gone.
    const auto endsAfterTheClient = [&fixture](auto call) {
        // The client is gone before failure() runs the event loop that sends the request.
        fixture.client.reset();
        return failure(std::move(call));
    };
    const std::optional<TolvernError> outcome = callEndpoint(fixture, path, session.tvs, endsAfterTheClient);
    QCOMPARE(outcome, std::optional(TolvernError::networkUnavailable()));
    // The request still reaches the peer after the client has gone.
    QCOMPARE(fixture.peer.count(path), 1);
}

void tst_AuthClient::networkGoneWhileRequestOut_data()
{
    // Same three endpoints as clientGoneWhileRequestOut.
    clientGoneWhileRequestOut_data();
}

// The network manager may be deleted while a request is out, and Qt deletes its replies
// then without a finished signal: the call ends as unreachable at once instead of
// waiting for ever (a revoke nobody awaits would be lost with its frame).
void tst_AuthClient::networkGoneWhileRequestOut()
{
    QFETCH(QByteArray, path);
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    HttpPeer::Reply stalled;
    stalled.stall = true;
    // Stalled, so the request is still out when the manager is deleted.
    fixture.peer.enqueue(path, stalled);
    std::optional<TolvernError> outcome;
    bool ended = false;
    // Records the outcome and marks the end, so the test can check completion right after deleting
    // the manager without awaiting anything.
    const auto observe = [&](auto call) -> QCoro::Task<void> {
        try {
            co_await std::move(call);
        } catch (const TolvernError &error) {
            outcome = error;
        }
        ended = true;
    };
    // The observer's task is kept in a local for the rest of the test.
    QCoro::Task<void> observing = callEndpoint(fixture, path, session.tvs, observe);
    // Waits up to 30 seconds for the request to reach the peer.
    QVERIFY(QTest::qWaitFor([&] { return fixture.peer.count(path) == 1; }, 30000));
    QVERIFY(!ended);
    // No event loop runs between this reset and the next check, so the call must end during the
    // deletion itself.
    fixture.nam.reset();
    QVERIFY(ended);
    QCOMPARE(outcome, std::optional(TolvernError::networkUnavailable()));
}

void tst_AuthClient::throttleAnswersLikeTheService()
{
    Fixture fixture;
    // A POST is never retried, whatever Retry-After says.
    fixture.peer.enqueue(IdentityPeer::kExchange,
                         IdentityPeer::jsonReply(429, R"({"error":"slow_down"})", {{"Retry-After", "2"}}));
    // 429 maps to a server error carrying the service's code, after exactly one request.
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
             std::optional(TolvernError::serverError(429, QStringLiteral("slow_down"))));
    QCOMPARE(fixture.peer.count(IdentityPeer::kExchange), 1);

    // Four more failures open the circuit: the next call is refused without being sent.
    for (int i = 0; i < 4; ++i) {
        fixture.peer.enqueue(IdentityPeer::kExchange, IdentityPeer::jsonReply(503, "{}"));
        // Each 503 is sent and failed in turn, so the count climbs to five.
        QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
                 std::optional(TolvernError::serverError(503)));
    }
    // The 429 and four 503s make five failures; the sixth call is refused locally with the code
    // client_throttled.
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
             std::optional(TolvernError::serverError(503, QStringLiteral("client_throttled"))));
    // Five, not six: the refused call never reached the peer.
    QCOMPARE(fixture.peer.count(IdentityPeer::kExchange), 5);
}

void tst_AuthClient::pathsResolveAgainstTheBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("sent");
    // A base URL with its own path, with and without a trailing slash; the last row has no base
    // URL at all.
    QTest::newRow("base with a path of its own") << QStringLiteral("/service/v1/") << true;
    QTest::newRow("base without a slash") << QStringLiteral("/service") << true;
    QTest::newRow("no base at all") << QString() << false;
}

void tst_AuthClient::pathsResolveAgainstTheBase()
{
    QFETCH(QString, base);
    QFETCH(bool, sent);
    // A null base column becomes nullopt, leaving the client without a base URL.
    Fixture fixture({.basePath = base.isNull() ? std::nullopt : std::optional<QString>(base)});
    const std::optional<TolvernError> error =
        failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt));
    if (sent) {
        // "/api/..." replaces the base URL's own path.
        QCOMPARE(error, std::nullopt);
        // In both sent rows the target is the bare endpoint path, so neither "/service/v1/" nor
        // "/service" survives.
        QCOMPARE(fixture.peer.log().value(0).request.target, QByteArray(IdentityPeer::kExchange));
    } else {
        // Without a base URL the call fails as malformedResponse("url") before anything is sent or
        // logged.
        QCOMPARE(error, std::optional(TolvernError::malformedResponse(QStringLiteral("url"))));
        QVERIFY(fixture.peer.log().isEmpty());
        QVERIFY(fixture.events.isEmpty());
    }
}

void tst_AuthClient::appleExchange_data()
{
    QTest::addColumn<std::optional<QString>>("identityToken");
    QTest::addColumn<std::optional<QString>>("installArgument");
    QTest::addColumn<std::optional<QString>>("installConfig");
    QTest::addColumn<QByteArray>("expectedBody");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<TolvernError>>("error");

    const std::optional<QString> none;
    // No identity token and no install id anywhere: the body holds only the slug and the code.
    QTest::newRow("bare") << none << none << none
                          << QByteArray(R"({"app_slug":"sorvane","authorization_code":"ac-1"})") << QByteArray(R"({"ok":true})")
                          << std::optional<TolvernError>();
    // The identity token and the config's install id both go into the body; a reply with ok false
    // and is_new_user still decodes.
    QTest::newRow("config's install id")
        << std::optional<QString>(QStringLiteral("idt")) << none << std::optional<QString>(QStringLiteral("inst-c"))
        << QByteArray(R"({"app_slug":"sorvane","authorization_code":"ac-1","identity_token":"idt","install_id":"inst-c"})")
        << QByteArray(R"({"ok":false,"is_new_user":true})") << std::optional<TolvernError>();
    // The install id passed to the call takes precedence over the config's.
    QTest::newRow("argument wins")
        << none << std::optional<QString>(QStringLiteral("inst-a")) << std::optional<QString>(QStringLiteral("inst-c"))
        << QByteArray(R"({"app_slug":"sorvane","authorization_code":"ac-1","install_id":"inst-a"})")
        << QByteArray(R"({"ok":true})") << std::optional<TolvernError>();
    // A reply without "ok" fails to decode, though it has a tvs.
    QTest::newRow("reply without ok") << none << none << none
                                      << QByteArray(R"({"app_slug":"sorvane","authorization_code":"ac-1"})")
                                      << QByteArray(R"({"tvs":"tvs_1"})")
                                      << std::optional(TolvernError::malformedResponse(QStringLiteral("AppleAuthcodeResponse")));
}

void tst_AuthClient::appleExchange()
{
    QFETCH(std::optional<QString>, identityToken);
    QFETCH(std::optional<QString>, installArgument);
    QFETCH(std::optional<QString>, installConfig);
    QFETCH(QByteArray, expectedBody);
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<TolvernError>, error);

    Fixture fixture({.installID = installConfig});
    fixture.peer.enqueue(IdentityPeer::kAppleAuthcode, IdentityPeer::jsonReply(200, reply));
    std::optional<AppleAuthcodeResponse> answer;
    std::optional<TolvernError> thrown;
    try {
        // exchangeAppleAuthCode is awaited directly so both the answer and a thrown error can be
        // kept.
        answer = awaitTask(fixture.client->exchangeAppleAuthCode(QStringLiteral("ac-1"), identityToken, installArgument));
    } catch (const TolvernError &caught) {
        thrown = caught;
    }
    QCOMPARE(thrown, error);
    // The body is checked in every row, including the failing one, so the request goes out
    // whatever the reply.
    QCOMPARE(fixture.peer.requestsTo(IdentityPeer::kAppleAuthcode).value(0).request.body, expectedBody);
    // This exchange sends no token and so no proof.
    QVERIFY(!fixture.peer.log().at(0).hasProof);
    // A reply of only ok true leaves every optional field of the answer empty.
    if (answer && reply == R"({"ok":true})") {
        QVERIFY(answer->ok);
        QVERIFY(!answer->tvs && !answer->email && !answer->expiresAt && !answer->isNewUser && !answer->tolvernAccountId);
    }
}

void tst_AuthClient::revoke_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<TolvernError>>("error");
    // Revoke succeeds on any decodable 200, whatever ok says.
    QTest::newRow("ok false is still success") << 200 << QByteArray(R"({"ok":false})") << std::optional<TolvernError>();
    // An empty 200 body is malformed, reported as EmptyResponse.
    QTest::newRow("empty body") << 200 << QByteArray()
                                << std::optional(TolvernError::malformedResponse(QStringLiteral("EmptyResponse")));
    // Revoke does no auth recovery, so a 401 is sessionExpired straight away.
    QTest::newRow("401 is not recovered") << 401 << QByteArray(R"({"error":"invalid_token"})")
                                          << std::optional(TolvernError::sessionExpired());
}

void tst_AuthClient::revoke()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<TolvernError>, error);

    Fixture fixture;
    // Close to expiry: a call with auth recovery would refresh first.
    const IdentityPeer::Session session = fixture.storeSession(3600);
    fixture.peer.enqueue(IdentityPeer::kRevoke, IdentityPeer::jsonReply(status, body));
    QCOMPARE(failure(fixture.client->revokeSession(session.tvs)), error);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRevoke), 1);
    // One hour is inside the refresh window, yet revoke sends no refresh.
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), 0);
    const IdentityPeer::LoggedRequest sent = fixture.peer.log().at(0);
    // The body is empty; the token travels only in the header, with a valid proof.
    QVERIFY(sent.request.body.isEmpty());
    QCOMPARE(bearer(sent), session.tvs);
    QVERIFY(sent.hasProof);
    QCOMPARE(sent.proofError, QString());
}

void tst_AuthClient::appDataTokenReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("decodes");
    // expires_at is required and must carry a time; fractional seconds are accepted and a date
    // alone is not.
    QTest::newRow("complete") << QByteArray(R"({"ok":true,"app_data_token":"adt","expires_at":"2027-01-01T00:00:00Z"})") << true;
    QTest::newRow("fractional date") << QByteArray(R"({"ok":true,"app_data_token":"adt","expires_at":"2027-01-01T00:00:00.250Z"})") << true;
    QTest::newRow("no expiry") << QByteArray(R"({"ok":true,"app_data_token":"adt"})") << false;
    QTest::newRow("bare date") << QByteArray(R"({"ok":true,"app_data_token":"adt","expires_at":"2027-01-01"})") << false;
}

void tst_AuthClient::appDataTokenReply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, decodes);
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    fixture.peer.enqueue(IdentityPeer::kAppDataToken, IdentityPeer::jsonReply(200, body));
    const std::optional<TolvernError> error = failure(fixture.client->getAppDataToken(session.tvs));
    // A decoded reply needs no further checks.
    if (decodes) {
        QCOMPARE(error, std::nullopt);
        return;
    }
    QCOMPARE(error, std::optional(TolvernError::malformedResponse(QStringLiteral("AppDataTokenResponse"))));
    // A decode failure logs exactly one event, naming the type.
    QCOMPARE(fixture.eventNames(), QStringList{QStringLiteral("request_decode_failed")});
    QCOMPARE(fixture.events.at(0).fields.value(QStringLiteral("field")), QStringLiteral("AppDataTokenResponse"));
}

void tst_AuthClient::tokenNeverLeavesWithoutProof_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("sentToPath");
    QTest::addColumn<int>("refreshes");
    // With 47 hours left a refresh would precede the call.
    QTest::newRow("no signer, app-data token") << QStringLiteral("none") << QStringLiteral("appData")
                                               << QStringLiteral("no_signer") << 0 << 0;
    // With no signer, revoke is also turned down before sending, and neither row refreshes despite
    // 47 hours left, so the signer check comes before any refresh.
    QTest::newRow("no signer, revoke") << QStringLiteral("none") << QStringLiteral("revoke")
                                       << QStringLiteral("no_signer") << 0 << 0;
    // The refresh sends no token and so goes out without randomness; the app-data call then fails
    // on its proof before being sent.
    QTest::newRow("signer without randomness") << QStringLiteral("failing") << QStringLiteral("appData")
                                               << QStringLiteral("random_unavailable") << 0 << 1;
    // The first proof succeeds and its request meets a 401; the refresh goes out, and the retry
    // fails for want of randomness.
    QTest::newRow("signer failing on the retry after a 401")
        << QStringLiteral("fails after one") << QStringLiteral("appData") << QStringLiteral("random_unavailable") << 1 << 1;
}

void tst_AuthClient::tokenNeverLeavesWithoutProof()
{
    QFETCH(QString, signer);
    QFETCH(QString, operation);
    QFETCH(QString, reason);
    QFETCH(int, sentToPath);
    QFETCH(int, refreshes);

    Fixture::Options options;
    // A null signer means the client has none.
    if (signer == QLatin1String("none"))
        options.signer.reset();
    Fixture fixture(options);
    const bool lateFailure = signer == QLatin1String("fails after one");
    // 47 hours left lies inside the refresh window; 30 days keeps the late-failure row out of it,
    // so only the 401 leads to a refresh.
    const IdentityPeer::Session session = fixture.storeSession(lateFailure ? 30 * kDays : 47 * 3600);
    if (lateFailure)
        fixture.peer.revokeToken(session.tvs);
    int draws = 0;
    if (signer != QLatin1String("none")) {
        // The source reports failure on every draw, except that in the late-failure row the first
        // draw succeeds and every later one fails.
        SecureRandom::setSource([&draws, lateFailure](unsigned char *out, int count) {
            if (!lateFailure || draws++ > 0)
                return false;
            std::fill(out, out + count, 0x5a);
            return true;
        });
    }
    const std::optional<TolvernError> error =
        operation == QLatin1String("revoke") ? failure(fixture.client->revokeSession(session.tvs))
                                             : failure(fixture.client->getAppDataToken(session.tvs));
    // Restored before any QCOMPARE can return early, since the source refers to the local draws.
    SecureRandom::setSource({});

    // The error carries the reason that no proof could be made.
    QCOMPARE(error, std::optional(TolvernError::dpopUnavailable(reason)));
    const QByteArray path = operation == QLatin1String("revoke") ? IdentityPeer::kRevoke : IdentityPeer::kAppDataToken;
    QCOMPARE(fixture.peer.count(path), sentToPath);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), refreshes);
    // Every logged request that carried a token also carried a proof.
    for (const IdentityPeer::LoggedRequest &entry : fixture.peer.log())
        QVERIFY(!entry.request.headers.contains("authorization") || entry.hasProof);

    // Calls without a session token need no proof.
    QCOMPARE(failure(fixture.client->exchangeCode(QStringLiteral("c"), std::nullopt, std::nullopt)), std::nullopt);
}

void tst_AuthClient::blockedRefreshKeepsTheRotatedSession()
{
    Fixture fixture;
    const IdentityPeer::Session session = fixture.storeSession(30 * kDays);
    // A second peer session that the queued refresh reply hands back as the rotated one.
    const IdentityPeer::Session next = fixture.peer.openSession();
    fixture.peer.enqueue(IdentityPeer::kRefresh,
                         IdentityPeer::jsonReply(200, fixture.peer.tvsResponse(next),
                                                 {{"Tolvern-Deprecation", "client;min-version=9.0"}}));

    // The blocking notice makes the refresh throw requiresUpgrade, though the reply itself was a
    // success.
    QCOMPARE(failure(fixture.client->refreshSerialized(session.refreshToken)),
             std::optional(TolvernError::requiresUpgrade(QStringLiteral("9.0"))));
    // The service spent the old refresh token: the new session is what is kept.
    QCOMPARE(fixture.rotations, QStringList{session.refreshToken});
    // stored was rewritten to the new session before the error was thrown.
    QCOMPARE(fixture.stored->tvs, next.tvs);
    QCOMPARE(fixture.stored->refreshToken, std::optional(next.refreshToken));
    // And the spent token is never presented again.
    QCOMPARE(awaitTask(fixture.client->refreshSerialized(session.refreshToken)).tvs, next.tvs);
    QCOMPARE(fixture.peer.count(IdentityPeer::kRefresh), 1);
}

// Builds a main with a QCoreApplication, not a GUI application, and runs every test slot.
QTEST_GUILESS_MAIN(tst_AuthClient)
#include "tst_AuthClient.moc"
