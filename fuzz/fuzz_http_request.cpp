// Bytes a local client sends the loopback redirect server on one connection, fed in
// pieces (cut where the bytes themselves say, so a crash replays) through a socket pair
// to the server's own connection: its read loop, its queue and its writer. Twice:
// once to a server whose delegate answers every other request only at the end and in
// reverse order, with small limits; once to the real redirect handler waiting for one
// sign-in. What holds:
// - the delegate gets exactly the requests the parser frames from the whole input,
//   however it arrived, up to a refusal or a request that closes the connection;
// - the answers go out in request order, a refusal last and alone, and
//   the connection ends, and is gone, once it has nothing more to answer;
// - the handler answers each request until the flow takes one, which only the
//   registered redirect does, exactly once; the flow then calls back once and the
//   listener stops;
// - a request the parser framed, written back, frames to the same fields.
#include "FuzzCheck.h"

#include "HTTPConnection.h"
#include "HTTPRequestParser.h"
#include "HTTPServer.h"
#include "OidcAuthorizationSession.h"
#include "OidcRedirectHTTPHandler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

bool sameMessage(const HTTPRequestMessage &a, const HTTPRequestMessage &b)
{
    return a.method == b.method && a.target == b.target && a.version == b.version && a.headers == b.headers
        && a.body == b.body;
}

struct Request {
    HTTPRequestMessage message;
    bool closeAfter = false;

    bool operator==(const Request &other) const
    {
        return sameMessage(message, other.message) && closeAfter == other.closeAfter;
    }
};

// What the parser frames from the whole input: the requests, then the refusal (0 when
// none) or the end of what came.
struct Framed {
    QList<Request> requests;
    int refusal = 0;
    bool closes = false; // the connection ends after them: a refusal or a final request
};

bool isRefusal(int status)
{
    return status == 400 || status == 413 || status == 501 || status == 505;
}

Framed frame(QByteArray buffer, const HTTPRequestParser::Limits &limits)
{
    Framed framed;
    while (!buffer.isEmpty() && !framed.closes) {
        const HTTPRequestParser::Parsed parsed = HTTPRequestParser::parse(buffer, limits);
        if (parsed.kind == HTTPRequestParser::Parsed::Kind::incomplete)
            break;
        if (parsed.kind == HTTPRequestParser::Parsed::Kind::failed) {
            FUZZ_CHECK(isRefusal(parsed.status));
            framed.refusal = parsed.status;
            framed.closes = true;
            break;
        }
        FUZZ_CHECK(parsed.consumed > 0 && parsed.consumed <= buffer.size());
        FUZZ_CHECK(parsed.message.body.size() <= limits.maxBodyBytes);
        framed.requests.append({parsed.message, parsed.closeAfter});
        framed.closes = parsed.closeAfter;
        buffer.remove(0, parsed.consumed);
    }
    return framed;
}

bool isChunked(const HTTPRequestMessage &message)
{
    return message.headerValue("Transfer-Encoding").has_value();
}

// The request as it was read, in the fewest bytes: the body in one chunk when it came
// chunked (its trailer gone), as it was otherwise.
QByteArray serialized(const HTTPRequestMessage &message)
{
    QByteArray wire = message.method + ' ' + message.target + ' ' + message.version + "\r\n";
    for (const auto &[field, value] : message.headers)
        wire += field + ':' + value + "\r\n";
    wire += "\r\n";
    if (!isChunked(message))
        return wire + message.body;
    if (!message.body.isEmpty())
        wire += QByteArray::number(message.body.size(), 16) + "\r\n" + message.body + "\r\n";
    return wire + "0\r\n\r\n";
}

// Cut points that follow from the bytes themselves.
QList<qsizetype> cuts(QByteArrayView bytes, quint32 seed)
{
    quint32 state = seed;
    for (const char c : bytes)
        state = (state ^ quint8(c)) * 16777619u;
    QList<qsizetype> points;
    qsizetype at = 0;
    while (at < bytes.size()) {
        state = state * 1103515245u + 12345u;
        // Mostly short pieces, now and then a long one.
        const qsizetype step = 1 + (state >> 16) % ((state & 0x100) ? 64 : 5);
        at = std::min(at + step, bytes.size());
        points.append(at);
    }
    return points;
}

struct Answer {
    int status = 0;
    HTTPHeaders headers;
    QByteArray body;
};

// The answers in what the server wrote; false when the last one is not whole yet.
bool readAnswers(QByteArray stream, QList<Answer> *answers)
{
    answers->clear();
    while (!stream.isEmpty()) {
        const qsizetype headEnd = stream.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = stream.first(headEnd).split('\n');
        FUZZ_CHECK(lines.constFirst().startsWith("HTTP/1.1 "));
        Answer answer;
        answer.status = lines.constFirst().mid(9, 3).toInt();
        qsizetype length = -1;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            FUZZ_CHECK(colon > 0);
            answer.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
            if (line.first(colon).compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = line.sliced(colon + 1).trimmed().toLongLong();
        }
        FUZZ_CHECK(length >= 0);
        if (stream.size() < headEnd + 4 + length)
            return false;
        answer.body = stream.mid(headEnd + 4, length);
        answers->append(answer);
        stream.remove(0, headEnd + 4 + length);
    }
    return true;
}

// The client's end of a socket pair whose other end a server takes as an accepted
// socket. Every piece is read by the server before the next goes.
class Client
{
public:
    Client()
    {
        int fds[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        m_fd = fds[1];
        FUZZ_CHECK(::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0);
        m_socket = new QTcpSocket;
        FUZZ_CHECK(m_socket->setSocketDescriptor(fds[0]));
        // What the server writes wakes the loop, as the server's own socket does.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { receive(); });
    }
    ~Client()
    {
        if (m_fd >= 0)
            close();
    }

    QTcpSocket *takeSocket() { return m_socket; }

    void send(QByteArrayView bytes, quint32 seed)
    {
        qsizetype from = 0;
        for (const qsizetype to : cuts(bytes, seed)) {
            // A server that closed takes nothing more; the bytes are dropped.
            (void)::send(m_fd, bytes.data() + from, size_t(to - from), MSG_NOSIGNAL);
            from = to;
            settle();
        }
    }

    // Runs the loop until the server has read every byte sent and acted on it.
    void settle()
    {
        for (;;) {
            QCoreApplication::processEvents();
            receive();
            const int fd = m_socket ? int(m_socket->socketDescriptor()) : -1;
            int queued = 0;
            if (fd < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
                break;
            FUZZ_CHECK(::ioctl(fd, FIONREAD, &queued) == 0);
            if (queued == 0 && m_socket->bytesAvailable() == 0)
                break;
        }
        // Requests reach the delegate through the loop.
        QCoreApplication::processEvents();
        receive();
    }

    // Waits for the server to end the connection.
    void waitForEnd()
    {
        while (!m_ended) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            receive();
        }
    }

    template<class Condition>
    void waitFor(Condition done)
    {
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            receive();
        }
    }

    void close()
    {
        m_notifier.reset();
        ::close(m_fd);
        m_fd = -1;
    }

    QByteArray received;
    bool ended() const { return m_ended; }

private:
    void receive()
    {
        if (m_fd < 0 || m_ended)
            return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_ended = true;
                m_notifier->setEnabled(false);
            }
            return;
        }
    }

    int m_fd = -1;
    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_ended = false;
};

// Hands an accepted socket to a server the way its listener does.
struct Accepting : HTTPServer {
    using HTTPServer::handleNewConnection;
};

HTTPConnection *accept(HTTPServer *server, Client &client)
{
    const auto handle = &Accepting::handleNewConnection;
    QTcpSocket *socket = client.takeSocket();
    (server->*handle)(socket);
    auto *connection = qobject_cast<HTTPConnection *>(socket->parent());
    FUZZ_CHECK(connection && server->connections().contains(connection));
    return connection;
}

// Ends the run: the connection must be gone, its requests with it.
void drain(const QPointer<HTTPConnection> &connection)
{
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!connection)
            return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Takes every request; answers the even ones at once and keeps the odd ones for the
// end, so answers are set out of order.
class HoldingDelegate : public HTTPServerDelegate
{
public:
    QList<Request> taken;
    QList<QPointer<HTTPServerRequest>> held;
    int sent = 0;

    void didReceiveRequest(HTTPConnection *, HTTPServerRequest *request) override
    {
        taken.append({request->request(), false});
        if (taken.size() % 2 == 0)
            held.append(request);
        else
            answer(request, taken.size() - 1);
    }
    void didSendResponse(HTTPConnection *, HTTPServerRequest *) override { ++sent; }

    static void answer(HTTPServerRequest *request, qsizetype index)
    {
        HTTPResponseMessage response;
        response.body = QByteArray::number(index);
        request->setResponse(response);
    }
    void answerHeldInReverse()
    {
        for (qsizetype i = held.size() - 1; i >= 0; --i) {
            if (held.at(i))
                answer(held.at(i), 2 * i + 1);
        }
    }
};

constexpr HTTPRequestParser::Limits smallLimits{512, 128};

void pipelinedToADelegate(QByteArrayView bytes)
{
    const Framed framed = frame(bytes.toByteArray(), smallLimits);
    HTTPServer server;
    server.setLimits({smallLimits.maxHeadBytes, smallLimits.maxBodyBytes, 3600 * 1000});
    HoldingDelegate delegate;
    server.setDelegate(&delegate);
    Client client;
    const QPointer<HTTPConnection> connection = accept(&server, client);

    client.send(bytes, 2166136261u);
    client.settle();
    FUZZ_CHECK(delegate.taken.size() == framed.requests.size());
    for (qsizetype i = 0; i < framed.requests.size(); ++i)
        FUZZ_CHECK(sameMessage(delegate.taken.at(i).message, framed.requests.at(i).message));
    delegate.answerHeldInReverse();

    const qsizetype expected = framed.requests.size() + (framed.refusal ? 1 : 0);
    QList<Answer> answers;
    if (framed.closes) {
        client.waitForEnd();
        FUZZ_CHECK(readAnswers(client.received, &answers));
    } else {
        client.waitFor([&] { return readAnswers(client.received, &answers) && answers.size() == expected; });
        client.close();
    }
    FUZZ_CHECK(answers.size() == expected);
    for (qsizetype i = 0; i < framed.requests.size(); ++i)
        FUZZ_CHECK(answers.at(i).status == 200 && answers.at(i).body == QByteArray::number(i));
    if (framed.refusal) {
        // Refused, though not always with the same status: a head over the limit that
        // also holds a bare line break is "too large" (413) when it comes in pieces and
        // "bad" (400) when the break has come too.
        FUZZ_CHECK(isRefusal(answers.constLast().status) && answers.constLast().body.isEmpty());
        HTTPResponseMessage refusal;
        refusal.headers = answers.constLast().headers;
        FUZZ_CHECK(refusal.closesConnection());
    }
    drain(connection);
    FUZZ_CHECK(delegate.sent == framed.requests.size());
    FUZZ_CHECK(server.connections().isEmpty());
}

class StubAgent : public OidcExternalUserAgent
{
public:
    bool presentExternalUserAgentRequest(const OidcExternalUserAgentRequest &, OidcExternalUserAgentSession *) override
    {
        return true;
    }
    void dismissExternalUserAgent(bool, std::function<void()> completion) override { completion(); }
};

// The sign-in waiting for its redirect, with what the handler asked of it.
class WatchedFlow : public OidcExternalUserAgentSession
{
public:
    explicit WatchedFlow(std::shared_ptr<OidcAuthorizationSession> flow)
        : m_flow(std::move(flow))
    {
    }
    void cancel(std::function<void()> completion) override { m_flow->cancel(std::move(completion)); }
    bool resumeExternalUserAgentFlowWithURL(const QUrl &url) override
    {
        const bool taken = m_flow->resumeExternalUserAgentFlowWithURL(url);
        resumed.append({url, taken});
        return taken;
    }
    void failExternalUserAgentFlowWithError(const OidcError &error) override
    {
        m_flow->failExternalUserAgentFlowWithError(error);
    }
    bool isFinished() const override { return m_flow->isFinished(); }

    QList<std::pair<QUrl, bool>> resumed;

private:
    std::shared_ptr<OidcAuthorizationSession> m_flow;
};

void toTheRedirectHandler(QByteArrayView bytes, bool successPage)
{
    const Framed framed = frame(bytes.toByteArray(), {OidcRedirectHTTPHandler::maxHeadBytes,
                                                      OidcRedirectHTTPHandler::maxBodyBytes});
    const QUrl success(QStringLiteral("https://tolvern.dev/signed-in"));
    auto *handler = new OidcRedirectHTTPHandler(successPage ? std::optional<QUrl>(success) : std::nullopt);
    handler->setStallTimeout(3600 * 1000);
    const std::optional<QUrl> base = handler->startHTTPListener();
    FUZZ_CHECK(base);
    const QUrl redirect = base->resolved(QUrl(QStringLiteral("callback")));

    const OidcServiceConfiguration configuration(QUrl(QStringLiteral("https://auth.example/authorize")),
                                                 QUrl(QStringLiteral("https://auth.example/token")));
    const auto request = OidcAuthorizationRequest::create(configuration, QStringLiteral("sorvane"), std::nullopt,
                                                          QStringLiteral("openid"), redirect, QStringLiteral("code"),
                                                          QStringLiteral("st"), std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt);
    auto session = std::make_shared<OidcAuthorizationSession>(*request);
    int callbacks = 0;
    session->presentAuthorization(std::make_shared<StubAgent>(), [&callbacks](auto, auto) { ++callbacks; });
    auto flow = std::make_shared<WatchedFlow>(session);
    handler->setCurrentAuthorizationFlow(flow);

    auto *server = handler->findChild<HTTPServer *>();
    FUZZ_CHECK(server);
    Client client;
    const QPointer<HTTPConnection> connection = accept(server, client);
    client.send(bytes, 16777619u);
    client.settle();

    // Each request the flow was asked about, until one was taken.
    const qsizetype asked = flow->resumed.size();
    const bool taken = asked > 0 && flow->resumed.constLast().second;
    FUZZ_CHECK(asked <= framed.requests.size());
    for (qsizetype i = 0; i + 1 < asked; ++i)
        FUZZ_CHECK(!flow->resumed.at(i).second);
    if (!taken)
        FUZZ_CHECK(asked == framed.requests.size());
    for (const auto &[url, accepted] : std::as_const(flow->resumed)) {
        if (accepted)
            FUZZ_CHECK(url.scheme() == QLatin1String("http") && url.host() == base->host()
                       && url.port() == base->port() && url.path() == QLatin1String("/callback"));
    }

    QList<Answer> answers;
    const bool ends = taken || framed.closes;
    if (ends) {
        client.waitForEnd();
        FUZZ_CHECK(readAnswers(client.received, &answers));
    } else {
        client.waitFor([&] { return readAnswers(client.received, &answers) && answers.size() == asked; });
        client.close();
    }
    FUZZ_CHECK(answers.size() == asked + (!taken && framed.refusal ? 1 : 0));
    for (qsizetype i = 0; i < asked; ++i) {
        const int status = answers.at(i).status;
        if (flow->resumed.at(i).second)
            FUZZ_CHECK(status == (successPage ? 302 : 200));
        else
            FUZZ_CHECK(status == 404);
    }
    if (!taken && framed.refusal)
        FUZZ_CHECK(isRefusal(answers.constLast().status));
    FUZZ_CHECK(handler->isListening() == !taken);

    drain(connection);
    QCoreApplication::processEvents();
    FUZZ_CHECK(callbacks == (taken ? 1 : 0));
    delete handler;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A flow still waiting is failed when its listener goes; one that took its redirect is not called again.
    FUZZ_CHECK(callbacks == 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(silent);
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    pipelinedToADelegate(bytes);
    toTheRedirectHandler(bytes, size % 2 == 1);

    for (const Request &request : frame(bytes.toByteArray(), smallLimits).requests) {
        const QByteArray wire = serialized(request.message);
        const HTTPRequestParser::Parsed again = HTTPRequestParser::parse(wire, smallLimits);
        FUZZ_CHECK(again.kind == HTTPRequestParser::Parsed::Kind::complete);
        FUZZ_CHECK(again.consumed == wire.size());
        FUZZ_CHECK((Request{again.message, again.closeAfter} == request));
    }
    return 0;
}
