/*
 * Sends real GETs to a local HttpPeer to check HTTPResponse::fromReply. For any HTTP status it
 * should capture the status, the URL and case-insensitive headers, and feed
 * TolvernDeprecationParser. It should yield nothing when the connection is refused. fetch blocks
 * on the finished signal for up to 30 seconds and hands back an owned reply.
 */
#include "client/HTTPResponse.h"
#include "HttpPeer.h"
#include "client/TolvernDeprecationParser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_HTTPResponse : public QObject
{
    Q_OBJECT

    std::unique_ptr<QNetworkReply> fetch(const QUrl &url)
    {
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
        // The spy is attached before the check, so a finish during the wait is still caught, and
        // an already finished reply skips the wait.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            [&] { QVERIFY(finished.wait(30000)); }();
        return reply;
    }

    QNetworkAccessManager m_network;

private Q_SLOTS:
    // Rows include error statuses, so a head is expected for any HTTP reply, not only 2xx.
    void headOfARealReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("2xx") << 200;
        QTest::newRow("edge of 2xx") << 299;
        QTest::newRow("upgrade required") << 426;
        QTest::newRow("server error") << 503;
    }
    void headOfARealReply()
    {
        QFETCH(int, status);
        HttpPeer peer;
        peer.route("/api/x", {status, "{}", {{"Tolvern-Deprecation", "client; min-version=2.0, endpoint"}, {"Retry-After", "7"}}});
        const auto reply = fetch(peer.url(QStringLiteral("/api/x")));
        const std::optional<HTTPResponse> head = HTTPResponse::fromReply(reply.get());
        QVERIFY(head);
        QCOMPARE(head->statusCode, status);
        QCOMPARE(head->url, peer.url(QStringLiteral("/api/x")));
        // Lookup ignores case, and a missing header gives nullopt.
        QCOMPARE(head->value("retry-after"), std::optional<QByteArray>("7"));
        QCOMPARE(head->value("RETRY-AFTER"), std::optional<QByteArray>("7"));
        QCOMPARE(head->value("X-Missing"), std::nullopt);
        // Each comma-separated entry becomes one notice; min-version=2.0 fills the client notice
        // and the bare endpoint has empty fields.
        QCOMPARE(TolvernDeprecationParser::notices(*head),
                 (QList<TolvernDeprecationNotice>{TolvernDeprecationNotice::client(QStringLiteral("2.0"), {}, {}),
                                                  TolvernDeprecationNotice::endpoint({}, {}, {})}));
    }

    void noHeadWithoutAnHttpReply()
    {
        HttpPeer peer;
        const QUrl url = peer.url(QStringLiteral("/gone"));
        peer.refuse();
        const auto reply = fetch(url);
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        // A refused connection has no HTTP status, so no head is built.
        QCOMPARE(HTTPResponse::fromReply(reply.get()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_HTTPResponse)
#include "tst_HTTPResponse.moc"
