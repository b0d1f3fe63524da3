// The loopback HTTP server under the redirect handler, over real sockets: what framing
// it takes and what it refuses, the order of pipelined answers, the answer when no
// delegate takes a request, and its limits on clients.
#include "HTTPServer.h"
#include "RawClient.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Takes every request; answers at once with what it understood, or keeps the request
// for the test to answer.
class RecordingDelegate : public HTTPServerDelegate
{
public:
    // When set, requests go into held instead of being answered, so the test decides when and in
    // what order each one gets its response.
    bool holdRequests = false;
    // The first answer carries "Connection: close", though its request did not ask.
    bool closeFirstAnswer = false;
    // Every request handed to the delegate, in arrival order; its size also picks out the first
    // answer for closeFirstAnswer.
    QList<HTTPRequestMessage> taken;
    // QPointer lets the test notice a held request the server has since destroyed, since it then
    // reads as null; nothingAfterAnAnswerThatCloses checks this before answering the second.
    std::vector<QPointer<HTTPServerRequest>> held;
    // Counts didSendResponse calls, so a test can wait until the server reports every answer
    // written.
    int sent = 0;

    // The request is recorded before anything else, so the check taken.size() == 1 is true only
    // while answering the very first request taken.
    void didReceiveRequest(HTTPConnection *, HTTPServerRequest *request) override
    {
        taken.append(request->request());
        if (holdRequests) {
            held.emplace_back(request);
            return;
        }
        answer(request, closeFirstAnswer && taken.size() == 1);
    }
    void didSendResponse(HTTPConnection *, HTTPServerRequest *) override { ++sent; }

    // Static so tests can answer held requests themselves. The body echoes "METHOD target [body]",
    // the same text the framing rows expect; a POST to /cb with body abc gives "POST /cb [abc]".
    static void answer(HTTPServerRequest *request, bool close = false)
    {
        const HTTPRequestMessage &message = request->request();
        HTTPResponseMessage response;
        response.body = message.method + ' ' + message.target + " [" + message.body + ']';
        // No status is set, and the tests expect such answers to read as 200.
        if (close)
            response.headers = {{"Connection", "close"}};
        request->setResponse(response);
    }
};

// extraHeaders must end each field with CRLF; the blank line closing the head is always added
// after them.
QByteArray get(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// The body is appended as raw bytes after the blank line, so headers and body can disagree on
// purpose.
QByteArray post(const QByteArray &headers, const QByteArray &body)
{
    return "POST /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

// The status codes of the responses in a received stream, in order.
QList<int> statuses(const QByteArray &received)
{
    // Finds each "HTTP/1.1 " marker and reads the three bytes after it, at offset 9, the marker's
    // length, as the code, so "HTTP/1.1 400 Bad Request" gives 400. A marker inside a body would
    // count too, but none of the echoed bodies contain one.
    QList<int> codes;
    qsizetype at = 0;
    while ((at = received.indexOf("HTTP/1.1 ", at)) >= 0) {
        codes.append(received.mid(at + 9, 3).toInt());
        at += 9;
    }
    return codes;
}

} // namespace

class tst_HTTPServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs pending events after each test so anything the finished test's server and clients left
    // queued is handled before the next test starts.
    void cleanup() { QCoreApplication::processEvents(); }

    // Each row is the raw bytes sent, the status expected first in the reply, and the echo
    // expected from the delegate; an empty echo means the request must be refused.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // What the delegate got, "METHOD target [body]"; empty when nothing was taken.
        QTest::addColumn<QByteArray>("taken");

        QTest::newRow("plain get") << get("/cb?code=1") << 200 << QByteArray("GET /cb?code=1 []");
        // Empty lines before the request line are skipped.
        QTest::newRow("empty lines before it") << "\r\n\r\n" + get("/cb") << 200 << QByteArray("GET /cb []");
        QTest::newRow("absolute form") << QByteArray("GET http://127.0.0.1/cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                       << 200 << QByteArray("GET http://127.0.0.1/cb []");
        // HTTP/1.0 needs no Host field, unlike the HTTP/1.1 "no host" row below.
        QTest::newRow("http/1.0 without host") << QByteArray("GET /cb HTTP/1.0\r\n\r\n") << 200
                                               << QByteArray("GET /cb []");
        QTest::newRow("length") << post("Content-Length: 3\r\n", "abc") << 200 << QByteArray("POST /cb [abc]");
        // Repeated Content-Length values, as separate fields or as a list, pass only when all are
        // equal; the differing rows expect 400.
        QTest::newRow("same length twice") << post("Content-Length: 3\r\nContent-Length: 3\r\n", "abc") << 200
                                           << QByteArray("POST /cb [abc]");
        QTest::newRow("same length as a list") << post("Content-Length: 3, 3\r\n", "abc") << 200
                                               << QByteArray("POST /cb [abc]");
        // Chunk sizes are hex: 3 then 2 bytes give "abcde", ended by the zero-size chunk and its
        // blank line.
        QTest::newRow("chunked") << post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n") << 200
                                 << QByteArray("POST /cb [abcde]");
        // A is hex for 10, the ten digits that follow. The extension and the X-Sum trailer are
        // dropped, and "Chunked" shows the coding name matches without regard to case.
        QTest::newRow("chunked with extension and trailer")
            << post("Transfer-Encoding: Chunked\r\n", "A;name=v\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n") << 200
            << QByteArray("POST /cb [0123456789]");

        const QByteArray none;
        // Framing two readers could disagree on: refused, and nothing of it is taken.
        QTest::newRow("length and chunked")
            << post("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + get("/smuggled")) << 400 << none;
        QTest::newRow("differing lengths") << post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd") << 400 << none;
        QTest::newRow("differing lengths in a list") << post("Content-Length: 3, 4\r\n", "abcd") << 400 << none;
        QTest::newRow("empty length") << post("Content-Length: \r\n", "") << 400 << none;
        // A length must be plain decimal digits: a sign or a 0x prefix is refused.
        QTest::newRow("signed length") << post("Content-Length: +3\r\n", "abc") << 400 << none;
        QTest::newRow("hex length") << post("Content-Length: 0x3\r\n", "abc") << 400 << none;
        // chunked must be the final coding and may appear only once.
        QTest::newRow("chunked not last") << post("Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n") << 400 << none;
        QTest::newRow("chunked twice") << post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n")
                                       << 400 << none;
        // gzip before chunked is a coding the server does not undo, answered 501 rather than 400.
        QTest::newRow("coding it cannot undo") << post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n") << 501 << none;
        QTest::newRow("transfer coding in http/1.0")
            << QByteArray("POST /cb HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400 << none;
        QTest::newRow("chunk size not hex") << post("Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n") << 400 << none;
        // A size of 2 followed by three bytes leaves the chunk's closing CRLF out of place.
        QTest::newRow("chunk longer than its size") << post("Transfer-Encoding: chunked\r\n", "2\r\nabc\r\n0\r\n\r\n")
                                                    << 400 << none;
        // Every line must end in CRLF; a lone CR inside a field or a lone LF ending a line is
        // refused.
        QTest::newRow("bare CR in a field") << get("/cb", "X-A: 1\rX-B: 2\r\n") << 400 << none;
        QTest::newRow("bare LF ending a line") << QByteArray("GET /cb HTTP/1.1\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        // A continuation line starting with white space, an old folding form, is refused.
        QTest::newRow("folded field") << get("/cb", "X-A: 1\r\n  continued\r\n") << 400 << none;
        QTest::newRow("white space before the fields")
            << QByteArray("GET /cb HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("white space before the colon") << get("/cb", "X-A : 1\r\n") << 400 << none;
        QTest::newRow("empty field name") << get("/cb", ": 1\r\n") << 400 << none;
        // The explicit length 10 keeps the NUL; a plain C string would end at it.
        QTest::newRow("NUL in a value") << get("/cb", QByteArray("X-A: a\0b\r\n", 10)) << 400 << none;
        QTest::newRow("no host") << QByteArray("GET /cb HTTP/1.1\r\n\r\n") << 400 << none;
        // get already adds a Host, so this makes two of them.
        QTest::newRow("two hosts") << get("/cb", "Host: evil.example\r\n") << 400 << none;
        QTest::newRow("host with a path") << QByteArray("GET /cb HTTP/1.1\r\nHost: a/b\r\n\r\n") << 400 << none;
        QTest::newRow("two spaces in the request line")
            << QByteArray("GET  /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("space in the target") << QByteArray("GET /c b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("version in lower case") << QByteArray("GET /cb http/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("no version") << QByteArray("GET /cb\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("method that is no token") << QByteArray("G(T /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        QTest::newRow("asterisk for a get") << QByteArray("GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 400 << none;
        // A major version other than 1 gets 505, not 400.
        QTest::newRow("another major version") << QByteArray("GET /cb HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n") << 505 << none;
        // About 17000 bytes of padding take the head past the server's limit.
        QTest::newRow("head over the limit") << get("/cb", "X-Pad: " + QByteArray(17000, 'a') + "\r\n") << 413 << none;
        // The declared length alone is refused; no body bytes are sent.
        QTest::newRow("body over the limit") << post("Content-Length: 70000\r\n", "") << 413 << none;
        // One chunk of 0x10000 = 65536 bytes, then a header announcing 0x10 = 16 more, passes the
        // limit before the body ends, so the refusal needs no final chunk.
        QTest::newRow("chunks over the limit")
            << post("Transfer-Encoding: chunked\r\n", "10000\r\n" + QByteArray(0x10000, 'a') + "\r\n10\r\n") << 413 << none;
    }

    // One request over a fresh connection: the answer, and what reached the delegate.
    // A refused request closes the connection.
    void framing()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, taken);
        RecordingDelegate delegate;
        HTTPServer server;
        server.setDelegate(&delegate);
        QVERIFY(server.start());
        RawClient client(server.port());
        client.send(request);
        // On a refusal exactly one status arrives, the connection closes and the delegate is
        // handed nothing.
        if (taken.isEmpty()) {
            QTRY_VERIFY(client.closed);
            QCOMPARE(statuses(client.received), QList<int>{status});
            QVERIFY(delegate.taken.isEmpty());
        } else {
            // An accepted request is checked by its echo ending the stream and a single delegate
            // call.
            QTRY_VERIFY(client.received.endsWith(taken));
            QCOMPARE(delegate.taken.size(), 1);
        }
        // Both branches then check the first status line, showing the first 40 bytes on failure.
        QVERIFY2(client.received.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 client.received.left(40).constData());
    }

    // Requests sent back to back are answered in the order they came, whatever order
    // the delegate answers them in.
    void pipelinedAnswersKeepTheirOrder()
    {
        RecordingDelegate delegate;
        // Held requests let all three be taken before any is answered.
        delegate.holdRequests = true;
        HTTPServer server;
        server.setDelegate(&delegate);
        QVERIFY(server.start());
        RawClient client(server.port());
        // Three requests in one write, the middle one with a body, so the server has to find each
        // boundary in a single buffer.
        client.send(get("/first") + post("Content-Length: 2\r\n", "hi") + get("/third"));
        QTRY_COMPARE(delegate.held.size(), size_t(3));
        // Answering the third and second first must send nothing: the first's answer comes first,
        // so those behind it wait.
        RecordingDelegate::answer(delegate.held[2]);
        RecordingDelegate::answer(delegate.held[1]);
        // Gives the server a chance to write anything early before checking that nothing came.
        QCoreApplication::processEvents();
        QVERIFY(client.received.isEmpty());
        // Answering the first releases all three.
        RecordingDelegate::answer(delegate.held[0]);
        QTRY_COMPARE(statuses(client.received).size(), 3);
        const qsizetype first = client.received.indexOf("GET /first []");
        const qsizetype second = client.received.indexOf("POST /cb [hi]");
        const qsizetype third = client.received.indexOf("GET /third []");
        // first > 0 because the status line and headers come before the first body.
        QVERIFY(first > 0 && second > first && third > second);
        QTRY_COMPARE(delegate.sent, 3);
        QVERIFY(!client.closed); // persistent until told otherwise
    }

    // Once a response says close, nothing more is answered on that connection, though a
    // request behind it was already read or even taken by the delegate.
    void nothingAfterAnAnswerThatCloses_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<int>("taken");
        // Answered inside didReceiveRequest, the closing answer comes before the second request is
        // handed on, so only one is taken.
        QTest::newRow("answered at once") << false << 1;
        // Held, both requests are taken before the closing answer is given.
        QTest::newRow("answered once both were taken") << true << 2;
    }
    void nothingAfterAnAnswerThatCloses()
    {
        QFETCH(bool, hold);
        QFETCH(int, taken);
        RecordingDelegate delegate;
        delegate.holdRequests = hold;
        delegate.closeFirstAnswer = true;
        HTTPServer server;
        server.setDelegate(&delegate);
        QVERIFY(server.start());
        RawClient client(server.port());
        client.send(get("/first") + get("/second"));
        if (hold) {
            QTRY_COMPARE(delegate.held.size(), size_t(2));
            RecordingDelegate::answer(delegate.held[0], true);
            // The second request may already be destroyed once the first answer closes the
            // connection; its QPointer then reads null and it is skipped.
            if (delegate.held[1])
                RecordingDelegate::answer(delegate.held[1]);
        }
        QTRY_VERIFY(client.closed);
        QCOMPARE(statuses(client.received), QList<int>{200});
        QVERIFY(client.received.endsWith("GET /first []"));
        QCOMPARE(delegate.taken.size(), taken);
    }

    void withoutDelegate_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stays");
        // HTTP/1.1 with no delegate gets 500 and the connection stays open.
        QTest::newRow("http/1.1") << get("/cb") << 500 << true;
        // This HTTP/1.0 request gets 505, and the connection closes.
        QTest::newRow("http/1.0") << QByteArray("GET /cb HTTP/1.0\r\n\r\n") << 505 << false;
        // Connection: close in the request closes it after the 500.
        QTest::newRow("http/1.1 asking to close") << get("/cb", "Connection: close\r\n") << 500 << false;
    }

    // A request no delegate takes still gets an answer, with an empty body.
    void withoutDelegate()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, stays);
        HTTPServer server;
        QVERIFY(server.start());
        RawClient client(server.port());
        client.send(request);
        // The answer has no body, so it ends with the blank line after its head.
        QTRY_VERIFY(client.received.endsWith("\r\n\r\n"));
        QVERIFY2(client.received.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), client.received.constData());
        QVERIFY(client.received.contains("Content-Length: 0\r\n"));
        if (stays) {
            client.send(get("/again"));
            // A second request on a connection that stays open gets the same status, two in all.
            QTRY_COMPARE(statuses(client.received), (QList<int>{status, status}));
            QVERIFY(!client.closed);
        } else {
            QTRY_VERIFY(client.closed);
        }
    }

    // Once a request is refused, nothing after it on that connection is read.
    void nothingAfterARefusal()
    {
        RecordingDelegate delegate;
        HTTPServer server;
        server.setDelegate(&delegate);
        QVERIFY(server.start());
        RawClient client(server.port());
        // The middle request has white space before a colon, a framing refusal; the third, already
        // in the same write, must never be read.
        client.send(get("/ok") + get("/bad", "X-A : 1\r\n") + get("/after"));
        QTRY_VERIFY(client.closed);
        // Only /ok reaches the delegate; /after gets no status at all.
        QCOMPARE(statuses(client.received), (QList<int>{200, 400}));
        QCOMPARE(delegate.taken.size(), 1);
        QCOMPARE(delegate.taken.first().target, QByteArray("/ok"));
    }

    void bothAddressesShareThePort()
    {
        HTTPServer server;
        QVERIFY(server.start());
        QVERIFY(server.hasIPv4Socket());
        QVERIFY(server.port() > 0);
        // Without an IPv6 loopback socket there is nothing more to check.
        if (!server.hasIPv6Socket())
            QSKIP("no IPv6 loopback here");
        RawClient v6(server.port(), QHostAddress::LocalHostIPv6);
        v6.send(get("/cb"));
        // No delegate is set, so a 500 shows the IPv6 socket reaches this server.
        QTRY_VERIFY(v6.received.startsWith("HTTP/1.1 500 "));
    }

    // A port held on both addresses by another server: code 1 of the server's domain.
    void aTakenPortFails()
    {
        HTTPServer first;
        QVERIFY(first.start());
        HTTPServer second;
        // The second server asks for the first's port outright.
        second.setPort(first.port());
        // Only when the first holds both addresses is the second sure to fail on both.
        if (!first.hasIPv6Socket())
            QSKIP("no IPv6 loopback here: the second could still bind ::1");
        OidcError error;
        QVERIFY(!second.start(&error));
        QCOMPARE(error.domain, QStringLiteral("TCPServerErrorDomain"));
        QCOMPARE(error.code, 1);
        // After the failure the second holds neither socket.
        QVERIFY(!second.hasIPv4Socket() && !second.hasIPv6Socket());
    }

    // A new client to a full table takes the place of the one idle longest; the others
    // stay served.
    void aNewClientTakesTheLongestIdlePlace()
    {
        HTTPServer server;
        QVERIFY(server.start());
        std::vector<std::unique_ptr<RawClient>> idle;
        // The table is filled to maxConnections, waiting for each client to register before the
        // next connects.
        for (int i = 0; i < HTTPServer::maxConnections; ++i) {
            idle.push_back(std::make_unique<RawClient>(server.port()));
            QTRY_COMPARE(server.connections().size(), i + 1);
        }
        // The first one spoke last, so the second is the one idle longest.
        idle.front()->send(get("/cb"));
        QTRY_VERIFY(idle.front()->received.startsWith("HTTP/1.1 500 "));
        // Connecting to the full table drops idle[1] without sending it anything.
        RawClient extra(server.port());
        QTRY_VERIFY(idle[1]->closed);
        QVERIFY(idle[1]->received.isEmpty());
        // The table stays at maxConnections, extra having taken the freed place.
        QCOMPARE(server.connections().size(), HTTPServer::maxConnections);
        extra.send(get("/cb"));
        QTRY_VERIFY(extra.received.startsWith("HTTP/1.1 500 "));
        // Every client but idle[1] stays open.
        for (size_t i = 0; i < idle.size(); ++i)
            QVERIFY2(i == 1 || !idle[i]->closed, qPrintable(QString::number(i)));
        idle.back()->send(get("/cb"));
        QTRY_VERIFY(idle.back()->received.startsWith("HTTP/1.1 500 "));
        // Destroying the clients closes them; the server drops their connections and only extra is
        // left.
        idle.clear();
        QTRY_COMPARE(server.connections().size(), 1);
    }

    // A request sent in pieces is read whole; a client that stops half-way is closed.
    void slowClients()
    {
        RecordingDelegate delegate;
        HTTPServer server;
        server.setDelegate(&delegate);
        QVERIFY(server.start());
        RawClient client(server.port());
        const QByteArray request = post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n");
        // The request goes out in 7-byte pieces, each written and processed before the next, so
        // the head and chunks arrive split at arbitrary points.
        for (qsizetype at = 0; at < request.size(); at += 7) {
            client.send(request.mid(at, 7));
            QVERIFY(client.socket.waitForBytesWritten(5000));
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(client.received.endsWith("POST /cb [hello]"));

        // A second server with a 100 ms stall timeout closes a connection that stops sending.
        HTTPServer impatient;
        HTTPConnection::Limits limits;
        limits.stallTimeoutMs = 100;
        impatient.setLimits(limits);
        impatient.setDelegate(&delegate);
        QVERIFY(impatient.start());
        RawClient stalled(impatient.port());
        // chopped(2) removes the final CRLF, so the head never ends.
        stalled.send(get("/cb").chopped(2));
        QTRY_VERIFY(stalled.closed);
        QVERIFY(stalled.received.isEmpty());
        // The stalled request never reaches the delegate, which holds only the one from the first
        // part.
        QCOMPARE(delegate.taken.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_HTTPServer)
#include "tst_HTTPServer.moc"
