/*
 * Runs an OpenID provider as a node child process for tests and talks to it over HTTP. start
 * launches the server script, optionally passing a JSON config through a temporary file kept in
 * m_configFile, then blocks until the first stdout line gives an http issuer URL. url,
 * followToRedirect and denyNext all build on that issuer, so start must succeed first. A failing
 * call leaves a message in m_error and returns false or an empty URL. The destructor stops the
 * process.
 */
#include "OidcPeer.h"

#include "TestDeadline.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

OidcPeer::OidcPeer(QObject *parent)
    : QObject(parent)
{
}

OidcPeer::~OidcPeer()
{
    // Asks the process to stop and waits up to 5 seconds; if it is still running, kills it and
    // waits again.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool OidcPeer::start(const QJsonObject &config)
{
    const QString dir = QStringLiteral(SORVANE_OIDC_PEER_DIR);
    QStringList arguments{dir + QStringLiteral("/server.mjs")};
    if (!config.isEmpty()) {
        // Kept as a member so the file exists while the server may read it. It is only created
        // when config has keys.
        m_configFile = std::make_unique<QTemporaryFile>();
        if (!m_configFile->open()) {
            m_error = QStringLiteral("cannot write the provider's config file");
            return false;
        }
        m_configFile->write(QJsonDocument(config).toJson(QJsonDocument::Compact));
        // Flushed so the content is on disk before node opens the file by name.
        m_configFile->flush();
        arguments << m_configFile->fileName();
    }
    m_process.setWorkingDirectory(dir);
    m_process.setProgram(QStringLiteral("node"));
    m_process.setArguments(arguments);
    m_process.start();
    // Node and the provider take seconds to load on a busy machine: wait as long as the
    // test may, not a fixed time.
    if (!m_process.waitForStarted(TestDeadline::remainingMs())) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    // Waits for the first full line on stdout, the process exiting, or the test's remaining time
    // running out, whichever comes first.
    QEventLoop loop;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
        out += m_process.readAllStandardOutput();
        if (out.contains('\n'))
            loop.quit();
    });
    connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    giveUp.start(TestDeadline::remainingMs());
    loop.exec();
    // Disconnects the lambda, which captures locals by reference, before those locals go out of
    // scope.
    disconnect(&m_process, nullptr, &loop, nullptr);
    // With no newline, indexOf gives -1 and left(-1) keeps the whole output; the check below
    // rejects that case anyway.
    const QUrl issuer(QString::fromUtf8(out.left(out.indexOf('\n')).trimmed()));
    if (!out.contains('\n') || !issuer.isValid() || issuer.scheme() != QLatin1String("http")) {
        m_error = QStringLiteral("the provider printed no issuer (is tests/peers/oidc/node_modules "
                                 "installed? run scripts/setup): ")
                  + QString::fromUtf8(m_process.readAllStandardError());
        return false;
    }
    m_issuer = issuer;
    return true;
}

QUrl OidcPeer::url(const QString &path) const
{
    QUrl url = m_issuer;
    url.setPath(path);
    return url;
}

QUrl OidcPeer::followToRedirect(QNetworkAccessManager &nam, const QUrl &authorizationUrl)
{
    QUrl next = authorizationUrl;
    // Login and consent take two round trips each; more means the provider loops.
    for (int hop = 0; hop < 10; ++hop) {
        QNetworkRequest request(next);
        // Redirects are followed by hand so each Location header can be read, counted and compared
        // with the issuer.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = nam.get(request);
        QEventLoop loop;
        QTimer::singleShot(TestDeadline::remainingMs(), &loop, &QEventLoop::quit);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Waits only if the reply is not already finished, since a finished signal that has
        // already fired would never wake the loop.
        if (!reply->isFinished())
            loop.exec();
        const QByteArray location = reply->rawHeader("Location");
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        if (location.isEmpty()) {
            m_error = QStringLiteral("no redirect from %1 (status %2): %3")
                          .arg(next.toString())
                          .arg(status)
                          .arg(QString::fromUtf8(body.left(500)));
            return {};
        }
        // Location may be relative. Resolving it against the current URL makes it absolute; for
        // example, a path-only Location keeps the issuer's scheme, host and port.
        next = next.resolved(QUrl::fromEncoded(location));
        // The first URL whose scheme, host or port differs from the issuer's is the client's
        // redirect. It is returned without being fetched.
        if (next.scheme() != m_issuer.scheme() || next.host() != m_issuer.host() || next.port() != m_issuer.port())
            return next;
    }
    m_error = QStringLiteral("the provider kept redirecting");
    return {};
}

bool OidcPeer::denyNext(const QString &description)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url(QStringLiteral("/peer/deny")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray order =
        QJsonDocument(QJsonObject{{QStringLiteral("error_description"), description}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = nam.post(request, order);
    QEventLoop loop;
    QTimer::singleShot(TestDeadline::remainingMs(), &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    if (status != 204) {
        m_error = QStringLiteral("the provider did not take the refusal (status %1)").arg(status);
        return false;
    }
    return true;
}
