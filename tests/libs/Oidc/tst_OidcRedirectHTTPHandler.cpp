/*
 * Exercises a loopback HTTP listener that receives an OIDC authorization redirect and hands it to
 * the current authorization flow. Each test starts the listener, connects raw TCP clients that
 * send hand-written requests, and inspects the bytes that come back along with how often the
 * flow's completion ran. The flow helper builds a session whose redirect URI points at the
 * listener's base URL. init and cleanup keep completions from one test out of the next. Covered
 * are dual-stack binding, routing, one-shot shutdown after the redirect, limits on request size
 * and stall time, floods of idle connections, and cancellation.
 */
#include "OidcAuthorizationSession.h"
#include "OidcRedirectHTTPHandler.h"
#include "RawClient.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Reports success without opening anything and completes a dismissal at once, so a session can be
// presented, finished or cancelled without a browser.
class StubAgent : public OidcExternalUserAgent
{
public:
    bool presentExternalUserAgentRequest(const OidcExternalUserAgentRequest &, OidcExternalUserAgentSession *) override
    {
        return true;
    }
    void dismissExternalUserAgent(bool, std::function<void()> completion) override { completion(); }
};

// Each extra header must end with CRLF, because the blank line that ends the head is appended
// after them.
QByteArray get(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}
} // namespace

class tst_OidcRedirectHTTPHandler : public QObject
{
    Q_OBJECT
private:
    // A flow waiting for "http://127.0.0.1:<port>/callback".
    // Callbacks count into members: a flow cancelled by a handler going out of scope
    // calls back after the test function has returned.
    std::shared_ptr<OidcAuthorizationSession> flow(const QUrl &base)
    {
        const OidcServiceConfiguration configuration(QUrl(QStringLiteral("https://auth.example/authorize")),
                                                     QUrl(QStringLiteral("https://auth.example/token")));
        const auto request = OidcAuthorizationRequest::create(
            configuration, QStringLiteral("sorvane"), std::nullopt, QStringLiteral("openid"),
            base.resolved(QUrl(QStringLiteral("callback"))), QStringLiteral("code"), QStringLiteral("st"),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        auto session = std::make_shared<OidcAuthorizationSession>(*request);
        session->presentAuthorization(std::make_shared<StubAgent>(), [this](auto, auto failure) {
            ++m_calls;
            // Holds the last failure, or nullopt when the flow completed without one.
            m_error = failure;
        });
        return session;
    }

    int m_calls = 0;
    std::optional<OidcError> m_error;

private Q_SLOTS:
    void init()
    {
        // Reset before every test function, so a count left by an earlier test is never mistaken
        // for one from this test.
        m_calls = 0;
        m_error.reset();
    }
    // Running pending events after each test lets deferred completions from handlers destroyed at
    // scope end fire before the next init resets the counters.
    void cleanup() { QCoreApplication::processEvents(); }

    void listensOnBothLoopbackAddressesWithOnePort()
    {
        OidcRedirectHTTPHandler handler;
        // The URL names the IPv4 loopback, yet the same port must also accept IPv6 loopback
        // connections.
        const std::optional<QUrl> base = handler.startHTTPListener();
        QVERIFY(base);
        QCOMPARE(base->host(), QStringLiteral("127.0.0.1"));
        QVERIFY(base->port() > 0);
        QCOMPARE(base->path(), QStringLiteral("/"));
        RawClient v6(quint16(base->port()), QHostAddress::LocalHostIPv6);
        if (!v6.socket.waitForConnected(5000))
            QSKIP("no IPv6 loopback here");
        v6.send(get("/callback"));
        // With no flow set, a callback gets a 400, which shows the IPv6 connection reached this
        // handler.
        QTRY_VERIFY(v6.received.startsWith("HTTP/1.1 400"));
    }

    void redirects()
    {
        OidcRedirectHTTPHandler handler(QUrl(QStringLiteral("https://tolvern.dev/signed-in")));
        const QUrl base = *handler.startHTTPListener();
        RawClient early(quint16(base.port()));
        // A callback before any flow is set is refused with a page naming the missing flow, and
        // the listener stays up for the real redirect.
        early.send(get("/callback?code=c&state=st"));
        QTRY_VERIFY(early.received.contains("No <code>currentAuthorizationFlow</code>"));
        QVERIFY(early.received.startsWith("HTTP/1.1 400 "));

        handler.setCurrentAuthorizationFlow(flow(base));
        // Two requests back to back on one connection: the foreign one first.
        RawClient browser(quint16(base.port()));
        // Both requests are pipelined on one connection. The 404 for the foreign path must come
        // first and the 302 after it, so responses keep the order of the requests.
        browser.send(get("/elsewhere?code=c") + get("/callback?code=c&state=st"));
        QTRY_VERIFY(browser.closed);
        const qsizetype notFound = browser.received.indexOf("HTTP/1.1 404 ");
        const qsizetype found = browser.received.indexOf("HTTP/1.1 302 ");
        QVERIFY(notFound == 0 && found > notFound);
        QVERIFY(browser.received.contains("Location: https://tolvern.dev/signed-in\r\n"));
        // The page arrives whole, though the listener stopped before it was written.
        QVERIFY(browser.received.endsWith("<html><body>Authorization complete.<br> Return to the app.</body></html>"));
        // The foreign request does not complete the flow; only the callback does, exactly once.
        QTRY_COMPARE(m_calls, 1);
        QVERIFY(!handler.isListening());
        RawClient late(quint16(base.port()));
        // After the one accepted redirect the port no longer accepts connections, so a fresh
        // client must end up unconnected.
        QTRY_VERIFY(late.socket.state() == QAbstractSocket::UnconnectedState);
    }

    // A local process that holds many idle connections keeps the browser out for no
    // longer than it takes to close one of them: the redirect is answered, not refused.
    void aFloodOfIdleConnectionsLeavesRoomForTheBrowser()
    {
        OidcRedirectHTTPHandler handler(QUrl(QStringLiteral("https://tolvern.dev/signed-in")));
        const QUrl base = *handler.startHTTPListener();
        handler.setCurrentAuthorizationFlow(flow(base));
        std::vector<std::unique_ptr<RawClient>> idle;
        // In batches, so the listener's backlog never drops a connection attempt.
        while (idle.size() < 300) {
            const size_t batch = idle.size();
            for (int i = 0; i < 25; ++i)
                idle.push_back(std::make_unique<RawClient>(quint16(base.port())));
            QTRY_VERIFY(std::all_of(idle.begin() + qsizetype(batch), idle.end(), [](const auto &client) {
                // A client already closed by the server passes as well as a connected one.
                return client->socket.state() == QAbstractSocket::ConnectedState || client->closed;
            }));
        }
        RawClient browser(quint16(base.port()));
        browser.send(get("/callback?code=c&state=st"));
        // No tighter than the server's own stall timeout: a server that shuts the browser
        // out answers nothing, and one that queues it behind the idle ones answers late.
        QTRY_VERIFY_WITH_TIMEOUT(browser.closed, 30000);
        // On failure, the first 40 received bytes are printed.
        QVERIFY2(browser.received.startsWith("HTTP/1.1 302 "), browser.received.left(40).constData());
        QTRY_COMPARE(m_calls, 1);
        // The browser's redirect completes the flow without error, despite the idle clients.
        QVERIFY(!m_error);
    }

    void boundedInput_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        // The head is complete but over the limit.
        QTest::newRow("head over 16 KiB") << get("/callback", "X-Pad: " + QByteArray(17000, 'a') + "\r\n")
                                          << QByteArray("HTTP/1.1 413 ");
        // The head never ends with a blank line, so the limit must apply before the head is
        // finished.
        QTest::newRow("endless head") << QByteArray("GET /callback HTTP/1.1\r\nX-Pad: ") + QByteArray(17000, 'a')
                                      << QByteArray("HTTP/1.1 413 ");
        // Only the announced length is over 64 KiB and no body is sent, so the refusal must come
        // from the header alone.
        QTest::newRow("body over 64 KiB") << get("/callback", "Content-Length: 70000\r\n")
                                          << QByteArray("HTTP/1.1 413 ");
        // Only plain decimal digits count as a length, so "+5", "-1" and "0x10" all get 400.
        QTest::newRow("signed length") << get("/callback", "Content-Length: +5\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("negative length") << get("/callback", "Content-Length: -1\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("hex length") << get("/callback", "Content-Length: 0x10\r\n") << QByteArray("HTTP/1.1 400 ");
        // Transfer-Encoding together with Content-Length is refused even though the chunked body
        // is well formed.
        QTest::newRow("chunked with a length")
            << get("/callback", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + "0\r\n\r\n"
            << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("garbage line") << QByteArray("HELLO\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    }
    void boundedInput()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        OidcRedirectHTTPHandler handler;
        const QUrl base = *handler.startHTTPListener();
        handler.setCurrentAuthorizationFlow(flow(base));
        RawClient client(quint16(base.port()));
        client.send(request);
        QTRY_VERIFY(client.closed);
        QVERIFY2(client.received.startsWith(statusLine), client.received.left(40).constData());
        // A bad request closes only its own connection: the listener keeps running and the flow is
        // not completed.
        QVERIFY(handler.isListening());
        QCOMPARE(m_calls, 0);
    }

    void aStalledRequestIsClosed()
    {
        OidcRedirectHTTPHandler handler;
        // A 100 ms stall timeout keeps the test short. The value is set before the listener
        // starts.
        handler.setStallTimeout(100);
        const QUrl base = *handler.startHTTPListener();
        RawClient client(quint16(base.port()));
        // The head lacks its closing blank line, so it never completes, and the connection is
        // closed with no response at all.
        client.send("GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QTRY_VERIFY(client.closed);
        QVERIFY(client.received.isEmpty());
        // A short body that never completes is not held for ever either.
        RawClient partial(quint16(base.port()));
        // Ten bytes are announced but only three are sent.
        partial.send(get("/callback", "Content-Length: 10\r\n") + "abc");
        QTRY_VERIFY(partial.closed);
    }

    void aFinishedFlowCountsAsNone()
    {
        OidcRedirectHTTPHandler handler;
        const QUrl base = *handler.startHTTPListener();
        const auto cancelled = flow(base);
        handler.setCurrentAuthorizationFlow(cancelled);
        cancelled->cancel();
        // The cancellation itself is the one expected completion.
        QTRY_COMPARE(m_calls, 1);
        RawClient client(quint16(base.port()));
        client.send(get("/callback?code=c&state=st"));
        // A flow that has already finished is treated as no flow: the callback gets a 400 and
        // causes no second completion.
        QTRY_VERIFY(client.received.startsWith("HTTP/1.1 400 "));
        QCOMPARE(m_calls, 1);
    }

    void cancellingFailsAWaitingFlow()
    {
        OidcRedirectHTTPHandler handler;
        const QUrl base = *handler.startHTTPListener();
        handler.setCurrentAuthorizationFlow(flow(base));
        // Cancelling the listener fails the waiting flow with code -4 and the description checked
        // below, and stops the listener.
        handler.cancelHTTPListener();
        QTRY_COMPARE(m_calls, 1);
        QCOMPARE(m_error->code, -4);
        QCOMPARE(m_error->description(), QStringLiteral("The HTTP listener was cancelled programmatically."));
        QVERIFY(!handler.isListening());
    }
};

QTEST_GUILESS_MAIN(tst_OidcRedirectHTTPHandler)
#include "tst_OidcRedirectHTTPHandler.moc"
