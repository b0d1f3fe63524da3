/*
 * Tests ErrorFirehoseClient, which folds observed errors and warnings into buffered entries and
 * ships them in batches to an HTTP endpoint. Each client runs on a clock that moves only through
 * advance(), with its durations scaled by 0.01, and the tests check its State snapshot. observe()
 * turns a message into a template and folds repeats of one severity, category and template into
 * one entry. A runaway signal trips a breaker and is silenced, and the buffer moves into the
 * pending queue when its window rolls over or it reaches 50 entries. flushNow() and the start()
 * loop post a pending batch to an HttpPeer with retries and report the outcome through
 * deliveryEnded. Consent, kept in ErrorTelemetryConsent's defaults store, gates both recording and
 * sending.
 */
#include "../AwaitTask.h"
#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/GeoProbeClient.h"
#include "HttpPeer.h"
#include "MemoryTelemetryDefaults.h"
#include "TestDeadline.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Posted under the identity URL's own path: with /identity the target becomes
// /identity/api/error-events.
const QByteArray eventsPath = "/api/error-events";
// Tick 0.6 s, coalescing window 0.6 s, breaker window 0.1 s, silence 3 s.
constexpr double timeScale = 0.01;

QJsonObject bodyOf(const HttpPeer::Request &request)
{
    // A body that does not parse yields an empty object, so later value() lookups give undefined
    // values instead of failing.
    return QJsonDocument::fromJson(request.body).object();
}

QJsonObject firstEvent(const HttpPeer::Request &request)
{
    return bodyOf(request).value(QStringLiteral("events")).toArray().first().toObject();
}

// Answers the statuses in turn on `path`; the last one stays. The peer tells of a
// request before it answers it, so each reply is scripted as its request arrives.
void scriptStatuses(HttpPeer &peer, const QByteArray &path, const QList<int> &statuses)
{
    // Held by shared_ptr so the lambda, captured by value, consumes one list across all its calls.
    auto remaining = std::make_shared<QList<int>>(statuses);
    // The peer is the context object, so the connection ends with the peer. Once the list is
    // empty, the route set for the last status stays in place, which is how the last status keeps
    // answering.
    QObject::connect(&peer, &HttpPeer::requestReceived, &peer, [&peer, path, remaining] {
        if (!remaining->isEmpty())
            peer.route(path, {remaining->takeFirst(), "{}"}, "POST");
    });
}
} // namespace

namespace storage {
// Only its type is used. Entries report exceptionType as the bare "DiskFullError", without the
// storage namespace.
struct DiskFullError {};
} // namespace storage

class tst_ErrorFirehoseClient : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryTelemetryDefaults> m_defaults;
    // The client's only clock: the lambda in makeClient reads it on each call, so advance() moves
    // time for the client.
    QDateTime m_now;
    QNetworkAccessManager m_network;

    // Tests that never deliver keep the default identity URL; delivery tests pass the peer's URL.
    std::unique_ptr<ErrorFirehoseClient> makeClient(const QUrl &identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/")))
    {
        // The client's durations are multiplied by timeScale, so the 300 s breaker silence passes
        // in 3 s of this clock.
        auto client = std::make_unique<ErrorFirehoseClient>([this] { return m_now; }, timeScale);
        client->configure("sorvane", QStringLiteral("linux"), "1.1.18", QStringLiteral("6.1.0"), "install-1",
                          identityURL, &m_network);
        return client;
    }

    void advance(double seconds) { m_now = m_now.addMSecs(qint64(seconds * 1000)); }

    // Sends what is held through one flush and waits for its delivery to end.
    bool flushAndDeliver(ErrorFirehoseClient &client)
    {
        // The spy is attached before flushNow() so that an emission during the call is caught.
        QSignalSpy ended(&client, &ErrorFirehoseClient::deliveryEnded);
        client.flushNow();
        // A dropped batch ends its delivery before flushNow() returns.
        if (ended.isEmpty() && !ended.wait(30000))
            return false;
        // The first argument of deliveryEnded tells whether the batch was finished with.
        return ended.first().first().toBool();
    }

private Q_SLOTS:
    void init()
    {
        // init runs before each test function, so a fresh store keeps one test's consent out of
        // the next.
        m_defaults = std::make_shared<MemoryTelemetryDefaults>();
        ErrorTelemetryConsent::setDefaults(m_defaults);
        // An explicit choice: consent is settled and on unless a test says otherwise.
        ErrorTelemetryConsent::setEnabled(true);
        // The 10 ms in this start time shows up as .010 in first_seen on the wire.
        m_now = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
    }

    void consentOffRecordsNothing()
    {
        ErrorTelemetryConsent::setEnabled(false);
        auto client = makeClient();
        // Taken before the observation; the same value afterwards shows that consent off did not
        // roll the window either.
        const QDateTime windowStart = client->state().windowStart;
        advance(10);
        client->observe("error", "io", "disk full");
        const ErrorFirehoseClient::State state = client->state();
        QVERIFY(state.buffer.isEmpty());
        QVERIFY(state.pendingBatches.isEmpty());
        QCOMPARE(state.circuitBreakers, 0);
        QCOMPARE(state.windowStart, windowStart);
    }

    void entryCarriesTheObservation()
    {
        auto client = makeClient();
        // Signed in, offline, and 59 s of uptime, which the entry records as 30. Likewise, 95
        // arrives as 90 in batchOnTheWire.
        client->updateContext(true, false, 59);
        client->observe("error", "io", "Saving /home/jo/a.md failed", &typeid(storage::DiskFullError),
                        QStringLiteral("check-7"), QStringList{"save() -> Bool", "b", "c", "d"});
        const QList<ErrorFirehoseEntry> buffer = client->state().buffer;
        QCOMPARE(buffer.size(), 1);
        const ErrorFirehoseEntry &entry = buffer.first();
        // The path becomes <path> and the text is lower-cased.
        QCOMPARE(entry.messageTemplate, QStringLiteral("saving <path> failed"));
        QCOMPARE(entry.exceptionType, std::optional<QString>(QStringLiteral("DiskFullError")));
        // Four frames are given and the first three kept.
        QCOMPARE(entry.topFrames, std::optional<QStringList>(QStringList{"save() -> Bool", "b", "c"}));
        // The digest and the fingerprint are checked only for their lengths, 12 and 16 characters.
        QCOMPARE(entry.frameDigest->size(), 12);
        QCOMPARE(entry.specId, std::optional<QString>(QStringLiteral("check-7")));
        QVERIFY(entry.signedIn);
        QVERIFY(!entry.online);
        QCOMPARE(entry.sessionUptimeSeconds, std::optional<int>(30));
        QCOMPARE(entry.fingerprint.size(), 16);
    }

    void repeatsFoldIntoOneEntry_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Each pair differs only in a part the template replaces (an address, UUID, number or
        // path) or in case and whitespace, so both fold into one entry.
        QTest::newRow("e-mail") << "Mail to a@b.org failed" << "Mail to zed@example.com failed";
        QTest::newRow("uuid") << "Lost 0190abcd-ef12-4a3b-9c8d-0123456789ab" << "Lost 11111111-2222-3333-4444-555555555555";
        QTest::newRow("number") << "Wrote 4096 bytes" << "Wrote 123456 bytes";
        QTest::newRow("path") << "Cannot open /a/b.md" << "Cannot open /c/d/e.md";
        QTest::newRow("case and spacing") << "Disk  FULL now" << "disk full\tnow";
    }
    void repeatsFoldIntoOneEntry()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        auto client = makeClient();
        client->observe("warn", "io", first);
        // 0.2 s apart: firstSeen keeps the first observation's time and lastSeen takes the
        // second's.
        advance(0.2);
        client->observe("warn", "io", second);
        const QList<ErrorFirehoseEntry> buffer = client->state().buffer;
        QCOMPARE(buffer.size(), 1);
        QCOMPARE(buffer.first().count, 2);
        QCOMPARE(buffer.first().lastSeen, m_now);
        QCOMPARE(buffer.first().firstSeen, m_now.addMSecs(-200));
    }

    void differentCategoriesStayApart()
    {
        auto client = makeClient();
        // Category and severity each keep otherwise equal messages in separate entries.
        client->observe("warn", "io", "disk full");
        client->observe("warn", "net", "disk full");
        client->observe("error", "io", "disk full");
        QCOMPARE(client->state().buffer.size(), 3);
    }

    void breadcrumbsReplacedOnlyWhenGiven()
    {
        auto client = makeClient();
        // The fields are ts, level, category and msg, in the order the wire names them in
        // breadcrumbsArriveScrubbed.
        const QList<BreadcrumbEntry> first{{"t1", "info", "nav", "opened"}};
        QList<BreadcrumbEntry> eleven;
        for (int i = 0; i < 11; ++i)
            eleven.append({QStringLiteral("t%1").arg(i), "info", "nav", QStringLiteral("step %1").arg(i)});
        client->observe("warn", "io", "disk full", nullptr, std::nullopt, std::nullopt, first);
        QCOMPARE(client->state().buffer.first().breadcrumbs->first().msg, QStringLiteral("opened"));
        // Eleven are given and the first ten kept, so the last kept message is "step 9".
        client->observe("warn", "io", "disk full", nullptr, std::nullopt, std::nullopt, eleven);
        QCOMPARE(client->state().buffer.first().breadcrumbs->size(), 10);
        QCOMPARE(client->state().buffer.first().breadcrumbs->last().msg, QStringLiteral("step 9"));
        // With no breadcrumbs given, the entry keeps its ten while the count still rises to 3.
        client->observe("warn", "io", "disk full");
        QCOMPARE(client->state().buffer.first().breadcrumbs->size(), 10);
        QCOMPARE(client->state().buffer.first().count, 3);
    }

    void circuitBreakerSilencesARunawaySignal()
    {
        auto client = makeClient();
        // A hundred observations at one instant are all counted; only the 101st passes the limit.
        for (int i = 0; i < 100; ++i)
            client->observe("error", "io", "disk full");
        QCOMPARE(client->state().buffer.size(), 1);
        QCOMPARE(client->state().buffer.first().count, 100);
        const QDateTime windowStart = client->state().windowStart;

        // The 101st trips the breaker: not counted, and the entry leaves at once.
        client->observe("error", "io", "disk full");
        ErrorFirehoseClient::State state = client->state();
        QVERIFY(state.buffer.isEmpty());
        QCOMPARE(state.pendingBatches.size(), 1);
        QCOMPARE(state.pendingBatches.first().first().count, 100);
        // The breaker's drain leaves windowStart alone, unlike the fiftieth-entry drain, which
        // restarts it.
        QCOMPARE(state.windowStart, windowStart);

        // Silenced for 300 (scaled) seconds, other signals still count.
        advance(2.9);
        client->observe("error", "io", "disk full");
        client->observe("error", "io", "other trouble");
        state = client->state();
        QCOMPARE(state.buffer.size(), 1);
        QCOMPARE(state.buffer.first().messageTemplate, QStringLiteral("other trouble"));

        // 3.1 s in all: the silence is over, and disk full starts a fresh entry with count 1.
        advance(0.2);
        client->observe("error", "io", "disk full");
        state = client->state();
        QCOMPARE(state.buffer.size(), 2);
        QCOMPARE(state.buffer.last().count, 1);
    }

    void breakerWindowRestarts()
    {
        auto client = makeClient();
        // 150 observations spread over windows of the breaker never trip it.
        for (int i = 0; i < 150; ++i) {
            // The 0.11 s step passes the 0.1 s breaker window, so 90 observations fall in one
            // window and 60 in the next, neither above 100. Both lie within one 0.6 s coalescing
            // window, so all 150 fold together.
            if (i == 90)
                advance(0.11);
            client->observe("error", "io", "disk full");
        }
        QCOMPARE(client->state().buffer.first().count, 150);
    }

    void fiftiethSignalDrainsAtOnce()
    {
        auto client = makeClient();
        for (int i = 0; i < 49; ++i)
            client->observe("warn", "io", QStringLiteral("signal %1").arg(QChar(u'a' + i % 26)) + QString(i / 26 + 1, u'x'));
        QCOMPARE(client->state().buffer.size(), 49);
        // 0.1 s keeps the coalescing window open, so the drain comes from reaching 50 entries, not
        // from a rollover.
        advance(0.1);
        client->observe("warn", "io", "the fiftieth");
        const ErrorFirehoseClient::State state = client->state();
        QVERIFY(state.buffer.isEmpty());
        QCOMPARE(state.pendingBatches.size(), 1);
        QCOMPARE(state.pendingBatches.first().size(), 50);
        // The batch keeps the buffer's order, with the first observation first.
        QCOMPARE(state.pendingBatches.first().first().messageTemplate, QStringLiteral("signal ax"));
        // This drain restarts the window at the current time.
        QCOMPARE(state.windowStart, m_now);
    }

    void oldWindowRollsOverFirst()
    {
        auto client = makeClient();
        client->observe("warn", "io", "disk full");
        // Exactly 0.6 s later is still inside the window and folds. At 0.61 s the window is past,
        // so the old entry is queued before the new observation starts a fresh buffer.
        advance(0.6);
        client->observe("warn", "io", "disk full");
        QCOMPARE(client->state().buffer.first().count, 2);
        advance(0.01);
        client->observe("warn", "io", "disk full");
        const ErrorFirehoseClient::State state = client->state();
        QCOMPARE(state.pendingBatches.size(), 1);
        QCOMPARE(state.pendingBatches.first().first().count, 2);
        QCOMPARE(state.buffer.size(), 1);
        QCOMPARE(state.buffer.first().count, 1);
        QCOMPARE(state.windowStart, m_now);
    }

    void fullQueueDropsTheOldestBatch()
    {
        auto client = makeClient();
        // Each 0.61 s step closes a window: the observations for b through k each queue the
        // previous window's entry (a through j). "last" then queues k as an eleventh batch, so a
        // is dropped.
        for (int batch = 0; batch < 11; ++batch) {
            client->observe("warn", "io", QStringLiteral("batch %1 first").arg(QChar(u'a' + batch)));
            advance(0.61);
        }
        client->observe("warn", "io", "last");
        const ErrorFirehoseClient::State state = client->state();
        QCOMPARE(state.pendingBatches.size(), 10);
        QCOMPARE(state.pendingBatches.first().first().messageTemplate, QStringLiteral("batch b first"));
        QCOMPARE(state.pendingBatches.last().first().messageTemplate, QStringLiteral("batch k first"));
    }

    void facadeEvents_data()
    {
        QTest::addColumn<TolvernLogLevel>("level");
        QTest::addColumn<TolvernLogFields>("fields");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("messageTemplate");
        // Debug and info facade events are not recorded, as the empty expected columns mark.
        QTest::newRow("debug") << TolvernLogLevel::debug << TolvernLogFields{} << "" << "" << "";
        QTest::newRow("info") << TolvernLogLevel::info << TolvernLogFields{{"class", "server"}} << "" << "" << "";
        // Warning maps to "warn". The fields follow the event name after a colon as key=value
        // pairs in key order, and the class field supplies the category.
        QTest::newRow("warning, sorted fields")
            << TolvernLogLevel::warning << TolvernLogFields{{"status", "500"}, {"class", "server"}} << "warn" << "server"
            << "request_server_failed: class=server status=500";
        // With neither a class nor a category field, the category is "auth".
        QTest::newRow("error, no fields") << TolvernLogLevel::error << TolvernLogFields{} << "error" << "auth"
                                          << "request_server_failed";
        QTest::newRow("category field") << TolvernLogLevel::warning << TolvernLogFields{{"category", "export"}} << "warn"
                                        << "export" << "request_server_failed: category=export";
        // Both fields stay in the message, but class decides the category.
        QTest::newRow("class wins over category")
            << TolvernLogLevel::warning << TolvernLogFields{{"category", "export"}, {"class", "decode"}} << "warn"
            << "decode" << "request_server_failed: category=export class=decode";
    }
    void facadeEvents()
    {
        QFETCH(QString, severity);
        QFETCH(TolvernLogLevel, level);
        QFETCH(TolvernLogFields, fields);
        auto client = makeClient();
        client->observeFromFacade(level, "request_server_failed", fields);
        const QList<ErrorFirehoseEntry> buffer = client->state().buffer;
        if (severity.isEmpty()) {
            QVERIFY(buffer.isEmpty());
            // An ignored facade event also leaves the breaker count at zero.
            QCOMPARE(client->state().circuitBreakers, 0);
            return;
        }
        QCOMPARE(buffer.size(), 1);
        QCOMPARE(buffer.first().severity, severity);
        QTEST(buffer.first().category, "category");
        QTEST(buffer.first().messageTemplate, "messageTemplate");
        // Facade events carry no exception type and no frames.
        QCOMPARE(buffer.first().exceptionType, std::nullopt);
        QCOMPARE(buffer.first().topFrames, std::nullopt);
    }

    void observationsFromManyThreads()
    {
        auto client = makeClient();
        QList<QThread *> threads;
        // Four threads of 25 make exactly the 100 that fold without tripping the breaker, so any
        // lost increment shows as a count below 100.
        for (int t = 0; t < 4; ++t)
            threads.append(QThread::create([&client] {
                for (int i = 0; i < 25; ++i)
                    client->observe("warn", "io", "disk full");
            }));
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        QCOMPARE(client->state().buffer.first().count, 100);
    }

    void deliveries_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("finished");
        // 2xx counts as delivered, and 400 and 413 finish the delivery without a retry. 429, 404
        // and 5xx are retried, with at most four attempts in all.
        QTest::newRow("200") << QList<int>{200} << false << 1 << true;
        QTest::newRow("202") << QList<int>{202} << false << 1 << true;
        QTest::newRow("201 is accepted") << QList<int>{201} << false << 1 << true;
        QTest::newRow("204 is accepted") << QList<int>{204} << false << 1 << true;
        QTest::newRow("400 refused for good") << QList<int>{400} << false << 1 << true;
        QTest::newRow("413 refused for good") << QList<int>{413} << false << 1 << true;
        QTest::newRow("429 then 200") << QList<int>{429, 200} << false << 2 << true;
        QTest::newRow("404, 503 then 202") << QList<int>{404, 503, 202} << false << 3 << true;
        QTest::newRow("500 four times") << QList<int>{500, 500, 500, 500} << false << 4 << false;
        // With no scripted statuses the peer refuses connections, and all four attempts fail.
        QTest::newRow("refused connection") << QList<int>{} << true << 4 << false;
    }
    void deliveries()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, refused);
        QFETCH(int, attempts);
        QFETCH(bool, finished);
        HttpPeer peer;
        if (!statuses.isEmpty())
            scriptStatuses(peer, eventsPath, statuses);
        auto client = makeClient(peer.url(QStringLiteral("/")));
        QList<double> waits;
        // The observer is told each wait before a retry, in seconds. No wait follows the last
        // attempt, hence attempts - 1 waits.
        client->setRetryWaitObserver([&waits](double seconds) { waits.append(seconds); });
        if (refused)
            peer.refuse();
        client->observe("error", "io", "disk full");
        client->observe("warn", "net", "offline");

        QCOMPARE(flushAndDeliver(*client), finished);
        QCOMPARE(waits.size(), attempts - 1);
        // The n-th wait must lie within 10 s of 30, 60 or 120 s.
        const double low[] = {20, 50, 110};
        const double high[] = {40, 70, 130};
        for (int i = 0; i < waits.size(); ++i) {
            QVERIFY2(waits[i] >= low[i] && waits[i] <= high[i], qPrintable(QString::number(waits[i])));
        }
        // A batch that still failed goes back to the front of the queue.
        QCOMPARE(client->state().pendingBatches.size(), finished ? 0 : 1);

        if (refused)
            return;
        const QList<HttpPeer::Request> requests = peer.requests();
        // Every attempt reached the peer as a request of its own.
        QCOMPARE(requests.size(), attempts);
        const QJsonObject first = bodyOf(requests.first());
        QCOMPARE(first.value("events").toArray().size(), 2);
        for (const HttpPeer::Request &request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, eventsPath);
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            // Events are posted without an authorization header.
            QVERIFY(!request.headers.contains("authorization"));
            const QJsonObject body = bodyOf(request);
            // All attempts of one delivery resend the same batch_id and the same client_event_id
            // for each event.
            QCOMPARE(body.value("batch_id"), first.value("batch_id"));
            QCOMPARE(body.value("events").toArray().at(0).toObject().value("client_event_id"),
                     first.value("events").toArray().at(0).toObject().value("client_event_id"));
            QCOMPARE(body.value("events").toArray().at(1).toObject().value("client_event_id"),
                     first.value("events").toArray().at(1).toObject().value("client_event_id"));
        }
        if (!finished) {
            // The next tick tries the batch again, under new identifiers.
            peer.route(eventsPath, {200, "{}"}, "POST");
            QVERIFY(flushAndDeliver(*client));
            // A later tick gives the batch a new batch_id, and both events are still in it.
            QVERIFY(bodyOf(peer.requests().last()).value("batch_id") != first.value("batch_id"));
            QCOMPARE(bodyOf(peer.requests().last()).value("events").toArray().size(), 2);
        }
    }

    void batchOnTheWire()
    {
        HttpPeer peer;
        // The identity URL carries a path, and the events path is appended to it.
        peer.route("/identity/api/error-events", {200, "{}"}, "POST");
        auto client = makeClient(peer.url(QStringLiteral("/identity")));
        client->observe("warn", "io", "disk full");
        // The later "Saving failed" with the same severity and category folds into this entry,
        // giving count 2. The spec_id and breadcrumbs given here stay, though the repeat gives
        // neither.
        client->observe("error", "io", "Saving failed", &typeid(storage::DiskFullError), QStringLiteral("check-7"),
                        QStringList{"save()"}, QList<BreadcrumbEntry>{{"t", "info", "nav", "opened"}});
        // The repeat after this call gives the folded entry an uptime of 90. The minimal entry,
        // observed before any updateContext, has no uptime key at all.
        client->updateContext(false, true, 95);
        client->observe("error", "io", "Saving failed", &typeid(storage::DiskFullError), std::nullopt,
                        QStringList{"save()"});
        QVERIFY(flushAndDeliver(*client));
        QCOMPARE(peer.requests().size(), 1);
        const QJsonObject body = bodyOf(peer.requests().first());
        QCOMPARE(body.value("schema_version").toInt(), 1);
        // batch_id must be a random (version 4) UUID written in lower case.
        QVERIFY(QUuid::fromString(body.value("batch_id").toString()).version() == QUuid::Random);
        QCOMPARE(body.value("batch_id").toString(), body.value("batch_id").toString().toLower());
        QCOMPARE(body.value("daily_token").toString(), client->state().dailyToken);
        QCOMPARE(body.value("daily_token").toString().size(), 16);
        QCOMPARE(body.value("app_slug").toString(), QStringLiteral("sorvane"));
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(body.value("app_version").toString(), QStringLiteral("1.1.18"));
        QCOMPARE(body.value("os_version").toString(), QStringLiteral("6.1.0"));

        const QJsonArray events = body.value("events").toArray();
        QCOMPARE(events.size(), 2);
        const QJsonObject minimal = events.at(0).toObject();
        const QStringList minimalKeys = minimal.keys();
        // The minimal event carries exactly these ten keys: fields with no value are left out, not
        // sent as null.
        QCOMPARE(QSet<QString>(minimalKeys.cbegin(), minimalKeys.cend()),
                 (QSet<QString>{"client_event_id", "severity", "category", "fingerprint", "message_template", "count",
                                "first_seen", "last_seen", "signed_in", "online"}));
        // UTC with milliseconds and a Z suffix.
        QCOMPARE(minimal.value("first_seen").toString(), QStringLiteral("2026-05-06T07:08:09.010Z"));
        QCOMPARE(minimal.value("signed_in"), QJsonValue(false));
        QCOMPARE(minimal.value("online"), QJsonValue(true));

        const QJsonObject full = events.at(1).toObject();
        QCOMPARE(full.value("spec_id").toString(), QStringLiteral("check-7"));
        QCOMPARE(full.value("exception_type").toString(), QStringLiteral("DiskFullError"));
        QCOMPARE(full.value("top_frames").toArray(), QJsonArray{"save()"});
        // As in the buffer, the digest has 12 characters.
        QCOMPARE(full.value("frame_digest").toString().size(), 12);
        QCOMPARE(full.value("breadcrumbs").toArray().size(), 1);
        QCOMPARE(full.value("count").toInt(), 2);
        QCOMPARE(full.value("session_uptime_seconds").toInt(), 90);
        QVERIFY(full.value("client_event_id") != minimal.value("client_event_id"));
    }

    void breadcrumbsArriveScrubbed()
    {
        HttpPeer peer;
        peer.route(eventsPath, {200, "{}"}, "POST");
        auto client = makeClient(peer.url(QStringLiteral("/")));
        // Both category and msg carry addresses, and msg also carries a path; ts and level must
        // arrive unchanged.
        client->observe("warn", "io", "disk full", nullptr, std::nullopt, std::nullopt,
                        QList<BreadcrumbEntry>{{"2026-05-06T07:08:09Z", "info", "Mail jo@example.org",
                                                "Opened /home/jo/Secret Plans.md for Jo.Doe@mail.example.com"}});
        QVERIFY(flushAndDeliver(*client));
        const QJsonObject crumb = firstEvent(peer.requests().first()).value("breadcrumbs").toArray().first().toObject();
        QCOMPARE(crumb.value("category").toString(), QStringLiteral("Mail <email>"));
        // The path placeholder stops at the space, so "Plans.md" survives after <path>.
        QCOMPARE(crumb.value("msg").toString(), QStringLiteral("Opened <path> Plans.md for <email>"));
        QCOMPARE(crumb.value("ts").toString(), QStringLiteral("2026-05-06T07:08:09Z"));
        QCOMPARE(crumb.value("level").toString(), QStringLiteral("info"));
    }

    void bodySizeLimit_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("sent");
        // 262144 bytes (256 KiB) is sent. One byte more and the batch is dropped, with no request
        // made and nothing left queued.
        QTest::newRow("262144 bytes") << 0 << true;
        QTest::newRow("262145 bytes") << 1 << false;
    }
    void bodySizeLimit()
    {
        QFETCH(int, extra);
        QFETCH(bool, sent);
        HttpPeer peer;
        peer.route(eventsPath, {200, "{}"}, "POST");
        auto client = makeClient(peer.url(QStringLiteral("/")));
        // Measure a body once, then grow a breadcrumb to the byte ("z": no placeholder
        // rule touches it).
        const auto observeWithCrumb = [&client](qsizetype length) {
            client->observe("warn", "io", "disk full", nullptr, std::nullopt, std::nullopt,
                            QList<BreadcrumbEntry>{{"t", "info", "nav", QString(length, u'z')}});
        };
        observeWithCrumb(1000);
        QVERIFY(flushAndDeliver(*client));
        const qsizetype measured = peer.requests().first().body.size();
        // Grows the crumb by exactly the bytes missing to the limit. If the first body measured
        // 1500 bytes, the crumb becomes 261644 characters and the body 262144 bytes, plus extra.
        observeWithCrumb(1000 + (262144 - measured) + extra);
        // Even the dropped batch ends its delivery as finished.
        QVERIFY(flushAndDeliver(*client));
        QCOMPARE(peer.requests().size(), sent ? 2 : 1);
        if (sent)
            QCOMPARE(peer.requests().last().body.size(), 262144);
        QVERIFY(client->state().pendingBatches.isEmpty());
    }

    // Nothing leaves before consent is settled, and what was held is dropped when
    // consent turns out off or is switched off.
    void heldSignalsFollowConsent_data()
    {
        QTest::addColumn<QByteArray>("geoReply");
        QTest::addColumn<int>("choice"); // -1 none, 0 off, 1 on
        QTest::addColumn<bool>("sent");
        // An EU answer with no choice sends nothing and drops what was held. Outside the EU, the
        // held signals go out without any choice.
        QTest::newRow("EU answer") << QByteArray(R"({"eu":true})") << -1 << false;
        QTest::newRow("outside the EU") << QByteArray(R"({"eu":false})") << -1 << true;
        QTest::newRow("EU user opts in") << QByteArray(R"({"eu":true})") << 1 << true;
        QTest::newRow("switched off") << QByteArray() << 0 << false;
        QTest::newRow("switched off outside the EU") << QByteArray(R"({"eu":false})") << 0 << false;
    }
    void heldSignalsFollowConsent()
    {
        QFETCH(QByteArray, geoReply);
        QFETCH(int, choice);
        QFETCH(bool, sent);
        // Replaces the store init filled, so no choice is recorded and consent starts unsettled.
        m_defaults = std::make_shared<MemoryTelemetryDefaults>();
        ErrorTelemetryConsent::setDefaults(m_defaults);
        HttpPeer peer;
        peer.route(eventsPath, {200, "{}"}, "POST");
        auto client = makeClient(peer.url(QStringLiteral("/")));
        client->start();

        // Unsettled: observed, held through ticks, not sent.
        client->observe("warn", "io", "disk full");
        // flushed is emitted on each tick of the loop started above.
        QSignalSpy ticks(client.get(), &ErrorFirehoseClient::flushed);
        QVERIFY(QTest::qWaitFor([&ticks] { return ticks.size() >= 2; }, 30000));
        QCOMPARE(peer.requestCount(eventsPath), 0);
        // A tick moved the buffered entry into the queue, where it stays unsent.
        QCOMPARE(client->state().pendingBatches.size(), 1);
        client->observe("warn", "io", "disk full again");

        if (!geoReply.isEmpty()) {
            peer.route("/api/geo", {200, geoReply});
            // awaitTask waits for the probe to finish before any choice is made below.
            awaitTask(GeoProbeClient::probe(&m_network, peer.url(QStringLiteral("/"))));
        }
        if (choice >= 0)
            ErrorTelemetryConsent::setEnabled(choice == 1);

        if (sent) {
            QVERIFY(QTest::qWaitFor([&peer] { return peer.requestCount(eventsPath) >= 1; }, 30000));
            // Waits first for a send, then for the queue to empty, which covers both held
            // observations.
            QVERIFY(QTest::qWaitFor([&client] { return client->state().pendingBatches.isEmpty(); }, 30000));
        } else {
            const qsizetype seen = ticks.size();
            // Two more ticks pass with nothing sent, and by then the queue and the buffer are both
            // empty.
            QVERIFY(QTest::qWaitFor([&ticks, seen] { return ticks.size() >= seen + 2; }, 30000));
            QCOMPARE(peer.requestCount(eventsPath), 0);
            QVERIFY(client->state().pendingBatches.isEmpty());
            QVERIFY(client->state().buffer.isEmpty());
        }
    }

    void secondStartLaunchesNoSecondLoop()
    {
        auto client = makeClient();
        QElapsedTimer timer;
        timer.start();
        client->start();
        // A second start() must not launch another loop, and isStarted stays true.
        client->start();
        QVERIFY(client->state().isStarted);
        QList<qint64> at;
        connect(client.get(), &ErrorFirehoseClient::flushed, this, [&] { at.append(timer.elapsed()); });
        QVERIFY(TestDeadline::waitFor([&at] { return at.size() >= 4; }));
        // Two loops would tick twice an interval: their fourth tick comes after two. One
        // loop's comes after four at the earliest (a timer may fire a little early, a
        // busy machine only makes it later), so never before three.
        const qint64 interval = qint64(ErrorFirehoseClient::flushIntervalSeconds * timeScale * 1000);
        QVERIFY2(at[3] >= 3 * interval, qPrintable(QString::number(at[3])));
    }

    // A delivery ends when what it waits on goes, which Qt deletes without the signal
    // awaited: the client during the wait before a retry, or the network manager (with
    // its replies) while the request is out. Left waiting, the delivery would never
    // resume and its frame, which holds the retry observer here, would be lost.
    void deliveryEndsWhenWhatItWaitsOnGoes_data()
    {
        QTest::addColumn<bool>("networkGoes");
        QTest::newRow("client gone while waiting to retry") << false;
        QTest::newRow("network gone with the request out") << true;
    }
    void deliveryEndsWhenWhatItWaitsOnGoes()
    {
        QFETCH(bool, networkGoes);
        HttpPeer peer;
        // With networkGoes the peer would answer 200 but stalls, so the request stays out.
        // Otherwise it answers 500 and the client enters its wait before a retry.
        peer.route(eventsPath, {networkGoes ? 200 : 500, "{}", {}, -1, /*stall=*/networkGoes}, "POST");
        auto network = std::make_unique<QNetworkAccessManager>();
        // Real waits: the first retry is 20 s or more away, far past this test.
        auto client = std::make_unique<ErrorFirehoseClient>([this] { return m_now; }, 1.0);
        client->configure("sorvane", QStringLiteral("linux"), "1.1.18", QStringLiteral("6.1.0"), "install-1",
                          peer.url(QStringLiteral("/")), network.get());
        // After the reset below, the observer holds the only owner of held. The weak pointer
        // therefore expires exactly when the observer, and the delivery frame holding it, is
        // destroyed.
        auto held = std::make_shared<int>();
        const std::weak_ptr<int> frameAlive = held;
        int waits = 0;
        client->setRetryWaitObserver([held, &waits](double) { ++waits; });
        held.reset();
        QSignalSpy ended(client.get(), &ErrorFirehoseClient::deliveryEnded);
        client->observe("error", "io", "disk full");
        client->flushNow();

        if (networkGoes) {
            QVERIFY(QTest::qWaitFor([&peer] { return peer.requestCount(eventsPath) == 1; }, 30000));
            // Destroying the manager takes the stalled reply with it.
            network.reset();
            // Ended on the spot; the batch goes back for the next tick.
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().first().toBool(), false);
            QCOMPARE(client->state().pendingBatches.size(), 1);
            QCOMPARE(waits, 0);
            client.reset();
        } else {
            // One wait observed means the delivery now sits in its wait before the retry.
            QVERIFY(QTest::qWaitFor([&waits] { return waits == 1; }, 30000));
            // The frame is still alive while it waits.
            QVERIFY(!frameAlive.expired());
            client.reset();
            // Destroying the client ends the delivery without emitting deliveryEnded.
            QVERIFY(ended.isEmpty());
        }
        // In both cases the frame, and the observer it held, are gone.
        QVERIFY(frameAlive.expired());
    }

    // The loop goes with its client. Its tick here is far longer than the rest of the
    // run, so a loop that outlived the client would still be waiting when the process
    // ends, which the leak check of scripts/sanitize reports.
    void loopEndsWithItsClient()
    {
        auto client = std::make_unique<ErrorFirehoseClient>([this] { return m_now; }, 1.0);
        // Scale 1.0 makes the tick long, so no tick fires before the reset just below.
        client->start();
        QVERIFY(client->state().isStarted);
        client.reset();
    }
};

QTEST_GUILESS_MAIN(tst_ErrorFirehoseClient)
#include "tst_ErrorFirehoseClient.moc"
