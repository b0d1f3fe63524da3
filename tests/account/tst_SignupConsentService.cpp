// The consent records of a new Apple account against the identity stand-in: the
// proofs and headers on the wire, the answer for every kind of reply, the marketing
// capture's opt-in rules, and the sessions that must never reach the service.
#include "ConsentTestBench.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using namespace ConsentTestBench;

// Registers std::optional<QString> so that it can serve as a QTest data column in submit_data.
Q_DECLARE_METATYPE(std::optional<QString>)

class tst_SignupConsentService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsCarryTheSessionAndItsProof();
    void submit_data();
    void submit();
    void refusedWithoutRequest_data();
    void refusedWithoutRequest();
    void expiringSession_data();
    void expiringSession();
    void consentMethod_data();
    void consentMethod();
    void captureURL_data();
    void captureURL();
    void bridgeGoneWhileARecordIsOut();
};

void tst_SignupConsentService::recordsCarryTheSessionAndItsProof()
{
    // Signing in against a new-user answer makes the session a new account, with an id and an
    // e-mail.
    Bench bench;
    // The stand-in's own answer: a new account of its making.
    bench.peer.setAppleIsNewUser(true);
    QVERIFY(bench.signIn());
    Bench::setRegion(QStringLiteral("US"));
    // The session is copied before submitting, so its token can be compared with each bearer
    // header.
    const TolvernAccountBridge::Session session = *bench.bridge->currentSession();
    const QString tvs = session.tvs;

    // awaitTask runs the returned task to completion and gives back its acceptance; true with an
    // untouched US box yields default_checked.
    QVERIFY(awaitTask(SignupConsentService::submit(*bench.bridge, true, false)));

    QCOMPARE(wireOrder(bench.peer), (QStringList{"terms", "privacy", "capture"}));
    // Both records, terms and privacy, must carry the same method, headers, proof and body shape,
    // so one loop checks them all.
    const QList<IdentityPeer::LoggedRequest> consents = bench.peer.requestsTo(IdentityPeer::kConsents);
    for (const IdentityPeer::LoggedRequest &entry : consents) {
        QCOMPARE(entry.request.method, QByteArray("POST"));
        QCOMPARE(entry.request.headers.value("authorization"), "Bearer " + tvs.toUtf8());
        QCOMPARE(entry.request.headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(entry.hasProof);
        // htm, htu, ath and the signature, checked by the stand-in.
        QCOMPARE(entry.proofError, QString());
        QCOMPARE(entry.proofThumbprint, bench.bridge->manager().dpopThumbprint().value_or(QString()));
        const QJsonObject body = bodyOf(entry);
        // The body has exactly four keys, only three of which are checked by value here.
        QCOMPARE(body.size(), 4);
        QCOMPARE(body.value("version").toString(), QStringLiteral("v1-2026-06"));
        QCOMPARE(body.value("surface").toString(), QStringLiteral("sorvane_mac_siwa_confirm"));
        QCOMPARE(body.value("verbatim_text").toString(),
                 QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy"));
    }

    // The capture goes out with neither a bearer nor a proof, and its whole body is compared at
    // once, so an extra or missing key fails.
    const IdentityPeer::LoggedRequest capture = bench.peer.requestsTo(IdentityPeer::kContactsCapture).value(0);
    QVERIFY(!capture.request.headers.contains("authorization"));
    QVERIFY(!capture.request.headers.contains("dpop"));
    QCOMPARE(capture.request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject expected{
        {"email", session.email},
        {"list_slug", "sorvane_marketing"},
        {"app_slug", "sorvane"},
        {"source_type", "signup"},
        {"consent_method", "default_checked"},
        {"consent_text", "Send me app updates & offers from Tolvern Studios"},
        {"consent_version", "v1-2026-06"},
        {"tolvern_account_id", session.accountID},
    };
    // The ta_ prefix matters, because submit_data shows that the account id is omitted from the
    // capture without it.
    QVERIFY(session.accountID.startsWith(QLatin1String("ta_")));
    QCOMPARE(bodyOf(capture), expected);
}

// Replies are statuses; 0 drops the connection, -1 leaves the stand-in's own answer.
void tst_SignupConsentService::submit_data()
{
    // answer is the submission's result; wire is the order of the requests the peer saw; logged
    // lists the expected consent log lines, where a trailing * matches any text after the prefix.
    QTest::addColumn<int>("terms");
    QTest::addColumn<int>("privacy");
    QTest::addColumn<int>("capture");
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("touched");
    QTest::addColumn<std::optional<QString>>("accountID");
    QTest::addColumn<std::optional<QString>>("email");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("wire");
    // The capture's e-mail, method and account id; empty when none is sent.
    QTest::addColumn<QString>("sentEmail");
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QString>("sentAccountID");
    QTest::addColumn<QStringList>("logged");

    // The defaults sign in as the new account, whose id and e-mail the capture then echoes.
    const std::optional<QString> id = newAccountID;
    const std::optional<QString> email = newAccountEmail;
    const QStringList both{"terms", "privacy"};
    const QStringList all{"terms", "privacy", "capture"};

    // The capture goes out only when the box is checked and both records are accepted; opting out
    // sends just the two records and still succeeds.
    QTest::newRow("opted out") << -1 << -1 << -1 << "US" << false << true << id << email << true << both
                               << "" << "" << "" << QStringList();
    QTest::newRow("US, left checked") << -1 << -1 << -1 << "US" << true << false << id << email << true << all
                                      << newAccountEmail << "default_checked" << newAccountID << QStringList();
    QTest::newRow("US, unchecked and checked again")
        << -1 << -1 << -1 << "US" << true << true << id << email << true << all << newAccountEmail
        << "explicit_checkbox" << newAccountID << QStringList();
    QTest::newRow("elsewhere, checked") << -1 << -1 << -1 << "FR" << true << true << id << email << true << all
                                        << newAccountEmail << "explicit_checkbox" << newAccountID << QStringList();
    QTest::newRow("no region, checked untouched")
        << -1 << -1 << -1 << "" << true << false << id << email << true << all << newAccountEmail
        << "explicit_checkbox" << newAccountID << QStringList();
    // A 409, or a 201 or 204, counts as accepted, but a 302 does not, so a redirect fails the
    // submission.
    QTest::newRow("both 409") << 409 << 409 << -1 << "US" << true << false << id << email << true << all
                              << newAccountEmail << "default_checked" << newAccountID << QStringList();
    QTest::newRow("201 is accepted") << 201 << 204 << -1 << "FR" << false << false << id << email << true << both
                                     << "" << "" << "" << QStringList();
    // A refused terms record does not stop privacy from being sent, but it fails the submission
    // and blocks the capture; every refusal is logged with its status.
    QTest::newRow("terms 500 still sends privacy")
        << 500 << -1 << -1 << "US" << true << false << id << email << false << both << "" << "" << ""
        << QStringList{"warn Consent terms failed: 500"};
    QTest::newRow("privacy 400") << -1 << 400 << -1 << "US" << true << false << id << email << false << both << ""
                                 << "" << "" << QStringList{"warn Consent privacy failed: 400"};
    QTest::newRow("both refused") << 503 << 401 << -1 << "FR" << true << true << id << email << false << both << ""
                                  << "" << ""
                                  << QStringList{"warn Consent terms failed: 503", "warn Consent privacy failed: 401"};
    QTest::newRow("redirect is no acceptance")
        << 302 << -1 << -1 << "FR" << false << false << id << email << false << both << "" << "" << ""
        << QStringList{"warn Consent terms failed: 302"};
    // A dropped connection is retried once, so terms appears twice; the error line ends with text
    // that varies, hence the *.
    QTest::newRow("terms dropped") << 0 << -1 << -1 << "FR" << true << true << id << email << false
                                   << QStringList{"terms", "terms", "privacy"} << ""
                                   << "" << "" << QStringList{"warn Consent terms error: *"};
    // A capture failure is only logged; the submission still succeeds, and a dropped capture is
    // retried once, like a dropped record.
    QTest::newRow("capture 400 changes nothing")
        << -1 << -1 << 400 << "FR" << true << true << id << email << true << all << newAccountEmail
        << "explicit_checkbox" << newAccountID << QStringList{"warn Marketing capture failed: 400"};
    QTest::newRow("capture dropped changes nothing")
        << -1 << -1 << 0 << "FR" << true << true << id << email << true
        << QStringList{"terms", "privacy", "capture", "capture"} << newAccountEmail
        << "explicit_checkbox" << newAccountID << QStringList{"warn Marketing capture error: *"};
    // An e-mail that is all whitespace sends no capture even though the box is checked, and the
    // submission still succeeds.
    QTest::newRow("e-mail of spaces") << -1 << -1 << -1 << "US" << true << false << id
                                      << std::optional<QString>(QStringLiteral(" \t \n ")) << true << both << ""
                                      << "" << "" << QStringList();
    // A padded address is expected to go out as the same newAccountEmail the other rows send.
    QTest::newRow("e-mail trimmed") << -1 << -1 << -1 << "FR" << true << true << id
                                    << std::optional<QString>(QStringLiteral("  fern@example.com\n")) << true << all
                                    << newAccountEmail << "explicit_checkbox" << newAccountID << QStringList();
    // An id without ta_, or an empty one, still sends the capture, but without the
    // tolvern_account_id key.
    QTest::newRow("account id without ta_")
        << -1 << -1 << -1 << "FR" << true << true << std::optional<QString>(QStringLiteral("acct_42")) << email
        << true << all << newAccountEmail << "explicit_checkbox" << "" << QStringList();
    QTest::newRow("empty account id") << -1 << -1 << -1 << "FR" << true << true << std::optional<QString>(QString()) << email
                                   << true << all << newAccountEmail << "explicit_checkbox" << "" << QStringList();
}

void tst_SignupConsentService::submit()
{
    QFETCH(int, terms);
    QFETCH(int, privacy);
    QFETCH(int, capture);
    QFETCH(QString, region);
    QFETCH(bool, checked);
    QFETCH(bool, touched);
    QFETCH(std::optional<QString>, accountID);
    QFETCH(std::optional<QString>, email);
    QFETCH(bool, answer);
    QFETCH(QStringList, wire);
    QFETCH(QString, sentEmail);
    QFETCH(QString, sentMethod);
    QFETCH(QString, sentAccountID);
    QFETCH(QStringList, logged);

    Bench bench;
    QVERIFY(bench.signInNewAccount(accountID, email));
    Bench::setRegion(region);
    // One consents queue answers terms and then privacy in order, so overriding only privacy puts
    // a 200 in front of it: privacy=400 queues 200, then 400. Overriding only terms queues that
    // one reply alone.
    if (terms >= 0 || privacy >= 0)
        enqueueReply(bench.peer, IdentityPeer::kConsents, terms >= 0 ? terms : 200);
    if (privacy >= 0)
        enqueueReply(bench.peer, IdentityPeer::kConsents, privacy);
    if (capture >= 0)
        enqueueReply(bench.peer, IdentityPeer::kContactsCapture, capture);
    const qsizetype mark = logMark();

    QCOMPARE(awaitTask(SignupConsentService::submit(*bench.bridge, checked, touched)), answer);

    QCOMPARE(wireOrder(bench.peer), wire);
    // With no capture, value(0) is a default entry, and each field is expected to read as an empty
    // string.
    const QJsonObject sent = bodyOf(bench.peer.requestsTo(IdentityPeer::kContactsCapture).value(0));
    QCOMPARE(sent.value("email").toString(), sentEmail);
    QCOMPARE(sent.value("consent_method").toString(), sentMethod);
    QCOMPARE(sent.value("tolvern_account_id").toString(), sentAccountID);
    // Tells an absent key apart from a key with an empty value.
    QCOMPARE(sent.contains("tolvern_account_id"), !sentAccountID.isEmpty());

    const QStringList lines = consentLines(mark);
    QCOMPARE(lines.size(), logged.size());
    for (qsizetype i = 0; i < logged.size(); ++i) {
        const QString &want = logged.at(i);
        // The prefix before * must match, and the line must be longer than the pattern, so at
        // least two characters follow the prefix.
        if (want.endsWith(QLatin1Char('*')))
            QVERIFY2(lines.at(i).startsWith(want.chopped(1)) && lines.at(i).size() > want.size(), qPrintable(lines.at(i)));
        else
            QCOMPARE(lines.at(i), want);
    }
}

void tst_SignupConsentService::refusedWithoutRequest_data()
{
    QTest::addColumn<bool>("signIn");
    QTest::addColumn<QString>("token");

    QTest::newRow("signed out") << false << QString();
    // A session whose token lacks the tvs_ prefix still signs in, but the service refuses to use
    // it.
    QTest::newRow("token without tvs_") << true << QStringLiteral("session-9f2c");
}

void tst_SignupConsentService::refusedWithoutRequest()
{
    QFETCH(bool, signIn);
    QFETCH(QString, token);

    Bench bench;
    if (signIn) {
        bench.enqueueAppleSession(token, QStringLiteral("rt_consent"), QDateTime::currentDateTimeUtc().addDays(30));
        QVERIFY(bench.signIn());
        // Confirms that the sign-in kept the token unchanged, so the refusal comes from the
        // service's own check.
        QCOMPARE(bench.bridge->currentSession()->tvs, token);
    }
    const qsizetype mark = logMark();

    QVERIFY(!awaitTask(SignupConsentService::submit(*bench.bridge, true, false)));

    QCOMPARE(wireOrder(bench.peer), QStringList());
    // Both cases end with this single info line and no request on the wire.
    QCOMPARE(consentLines(mark), QStringList{"info Missing TVS; consent capture not available."});
}

// A session that has expired is renewed first; when it cannot be, nothing is sent
// rather than a token the service would refuse.
void tst_SignupConsentService::expiringSession_data()
{
    QTest::addColumn<int>("refresh");
    QTest::addColumn<bool>("answer");

    QTest::newRow("renewed") << -1 << true;
    QTest::newRow("renewal refused") << 400 << false;
    QTest::newRow("renewal dropped") << 0 << false;
}

void tst_SignupConsentService::expiringSession()
{
    QFETCH(int, refresh);
    QFETCH(bool, answer);

    Bench bench;
    const IdentityPeer::Session issued = bench.peer.openSession();
    // The session was issued by the peer but marked as having expired 60 seconds ago, so the
    // submission has to renew it first.
    bench.enqueueAppleSession(issued.tvs, issued.refreshToken, QDateTime::currentDateTimeUtc().addSecs(-60));
    QVERIFY(bench.signIn());
    if (refresh == 400)
        bench.peer.enqueue(IdentityPeer::kRefresh, IdentityPeer::jsonReply(400, "{\"error\":\"invalid_grant\"}"));
    else if (refresh == 0)
        enqueueReply(bench.peer, IdentityPeer::kRefresh, 0);

    // An unchecked box sends no capture, so a renewed session leads to exactly the two records.
    QCOMPARE(awaitTask(SignupConsentService::submit(*bench.bridge, false, false)), answer);

    const QList<IdentityPeer::LoggedRequest> consents = bench.peer.requestsTo(IdentityPeer::kConsents);
    QCOMPARE(consents.size(), answer ? 2 : 0);
    for (const IdentityPeer::LoggedRequest &entry : consents) {
        const QByteArray bearer = entry.request.headers.value("authorization");
        QVERIFY(bearer != "Bearer " + issued.tvs.toUtf8());
        // mid(7) drops "Bearer " (seven characters); the remaining token must be one the peer
        // reports as live, not the expired one.
        QVERIFY(bench.peer.isLive(QString::fromUtf8(bearer.mid(7))));
        QCOMPARE(entry.proofError, QString());
    }
}

void tst_SignupConsentService::consentMethod_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("touched");
    QTest::addColumn<QString>("method");

    // Only an exactly upper-case US region, with the box checked and untouched, gives
    // default_checked; touching it, unchecking it, another region, lower case or no region all
    // give explicit_checkbox.
    QTest::newRow("US, untouched") << "US" << true << false << "default_checked";
    QTest::newRow("US, touched") << "US" << true << true << "explicit_checkbox";
    QTest::newRow("US, unchecked") << "US" << false << false << "explicit_checkbox";
    QTest::newRow("Canada, untouched") << "CA" << true << false << "explicit_checkbox";
    QTest::newRow("lower-case us") << "us" << true << false << "explicit_checkbox";
    QTest::newRow("no region") << "" << true << false << "explicit_checkbox";
}

void tst_SignupConsentService::consentMethod()
{
    QFETCH(QString, region);
    QFETCH(bool, checked);
    QFETCH(bool, touched);
    QFETCH(QString, method);

    Bench::setRegion(region);
    QCOMPARE(SignupConsentService::consentMethod(checked, touched), method);
    // Resets the service-wide region source, so this row's region does not carry into later tests.
    SignupConsentService::setRegionSource({});
}

// Only https, or plain http to this machine, may replace the built-in service.
void tst_SignupConsentService::captureURL_data()
{
    QTest::addColumn<QByteArray>("configured");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warned");

    // An accepted base keeps its own path and gains the API path after it, without doubling a
    // trailing slash; a rejected base falls back to the built-in address and warns.
    const QString builtIn = QStringLiteral("https://marketing.tolvern.dev/api/v1/contacts/capture");
    QTest::newRow("unset") << QByteArray() << builtIn << false;
    QTest::newRow("https") << QByteArray("https://mkt.example.org/") << "https://mkt.example.org/api/v1/contacts/capture"
                           << false;
    QTest::newRow("https with a path") << QByteArray("https://example.org/base")
                                       << "https://example.org/base/api/v1/contacts/capture" << false;
    QTest::newRow("http loopback") << QByteArray("http://127.0.0.1:8123") << "http://127.0.0.1:8123/api/v1/contacts/capture"
                                   << false;
    QTest::newRow("http localhost") << QByteArray("http://localhost:8123")
                                    << "http://localhost:8123/api/v1/contacts/capture" << false;
    QTest::newRow("http IPv6 loopback") << QByteArray("http://[::1]:8123") << "http://[::1]:8123/api/v1/contacts/capture"
                                        << false;
    QTest::newRow("http elsewhere") << QByteArray("http://mkt.example.org") << builtIn << true;
    // Matching is on the whole host, so a name that merely begins with localhost is not loopback.
    QTest::newRow("http to a name ending in localhost") << QByteArray("http://localhost.example.org") << builtIn << true;
    QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1") << builtIn << true;
    QTest::newRow("no host") << QByteArray("https:///path") << builtIn << true;
}

void tst_SignupConsentService::captureURL()
{
    QFETCH(QByteArray, configured);
    QFETCH(QString, url);
    QFETCH(bool, warned);

    // The variable is saved first and restored before the comparison, so a failing row does not
    // leave it set for later rows.
    const QByteArray saved = qgetenv(SignupConsentService::marketingURLVariable);
    qputenv(SignupConsentService::marketingURLVariable, configured);
    const QRegularExpression warning("Ignoring.*SORVANE_MARKETING_URL");
    // The warning is either expected or forbidden, and this is set up before captureURL runs,
    // because that call is where it would be emitted.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, warning);
    else
        QTest::failOnWarning(warning);
    const QUrl resolved = SignupConsentService::captureURL();
    qputenv(SignupConsentService::marketingURLVariable, saved);

    QCOMPARE(resolved.toString(), url);
}

// The sign-in window may close, taking its bridge along, while a record is out: the
// submission then ends unaccepted and sends nothing more.
void tst_SignupConsentService::bridgeGoneWhileARecordIsOut()
{
    Bench bench;
    bench.peer.setAppleIsNewUser(true);
    QVERIFY(bench.signIn());
    Bench::setRegion(QStringLiteral("US"));
    // submit returns its task before any reply arrives, so the bridge can be destroyed while the
    // terms record is still out.
    auto submitting = SignupConsentService::submit(*bench.bridge, true, false);
    bench.bridge.reset();
    QVERIFY(!awaitTask(std::move(submitting)));
    // Terms may or may not have reached the peer, so only the absence of privacy and capture is
    // checked.
    const QStringList sent = wireOrder(bench.peer);
    QVERIFY2(!sent.contains(QStringLiteral("privacy")) && !sent.contains(QStringLiteral("capture")),
             qPrintable(sent.join(QLatin1Char(','))));
}

SORVANE_TEST_MAIN(tst_SignupConsentService)
#include "tst_SignupConsentService.moc"
