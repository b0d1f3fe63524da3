/*
 * Performs one GET and reports its end exactly once through finished(). start() checks the
 * address, sends the request with each redirect held for approval and arms an idle timer that
 * every progress notice restarts. onReadyRead keeps only 2xx bodies, enforces the byte limit and
 * writes to the sink or to memory. fail() and cancel() record why the fetch stopped and abort the
 * reply, whose own end passes through onFinished to finish(). When there is no reply, they queue
 * finish() instead.
 */
#include "UpdateFetch.h"

#include <QHostAddress>
#include <QIODevice>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

UpdateFetch::UpdateFetch(QNetworkAccessManager *network, const QUrl &url, qint64 maxBytes,
                         std::chrono::milliseconds idleTimeout, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_url(url)
    , m_maxBytes(maxBytes)
    , m_idleTimeout(idleTimeout)
    , m_idleTimer(new QTimer(this))
{
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { fail(tr("The server stopped answering.")); });
}

UpdateFetch::~UpdateFetch()
{
    // The reply is disconnected before it is aborted, so the abort's finished notice cannot reach
    // an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString UpdateFetch::refusalReason(const QUrl &url)
{
    // https is allowed for any host, and http only for this machine. Other schemes, invalid
    // addresses and addresses without a host are refused, and the message leaves out any user
    // info.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()) {
        if (scheme == QLatin1String("https"))
            return QString();
        if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
            return QString();
    }
    return tr("Updates are fetched only over https; refused “%1”.")
        .arg(url.toDisplayString(QUrl::RemoveUserInfo));
}

void UpdateFetch::start()
{
    // Cancelled before it began: finish() is on its way.
    if (m_cancelled || m_finished || m_reply)
        return;
    const QString refused = refusalReason(m_url);
    if (!refused.isEmpty()) {
        m_error = refused;
        // finished() never comes from inside start(): the caller has yet to listen.
        QTimer::singleShot(0, this, &UpdateFetch::finish);
        return;
    }
    QNetworkRequest request(m_url);
    // Every hop is checked like the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // AlwaysNetwork keeps a cached copy from standing in for the server's current file.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_reply = m_network->get(request);
    // A redirect target that is refused aborts the fetch through fail(), so its reason becomes the
    // error.
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        const QString refused = refusalReason(target);
        if (refused.isEmpty())
            Q_EMIT m_reply->redirectAllowed();
        else
            fail(refused);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateFetch::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFetch::onFinished);
    // Each progress notice restarts the timer, so it measures silence, not the length of the whole
    // transfer.
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this] { m_idleTimer->start(m_idleTimeout); });
    // The timer also covers the wait before the first byte arrives.
    m_idleTimer->start(m_idleTimeout);
}

void UpdateFetch::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    // The abort leads to onFinished, which sees m_cancelled and calls finish(). Without a reply,
    // the queued finish() does the same job.
    if (m_reply)
        m_reply->abort();
    else
        QTimer::singleShot(0, this, &UpdateFetch::finish);
}

void UpdateFetch::onReadyRead()
{
    if (!m_reply || m_finished)
        return;
    // Redirect and error pages are not part of the body.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        return;
    const QByteArray chunk = m_reply->readAll();
    // The limit is checked before the chunk counts, so bytes past it are never written. For
    // example, with a limit of 100 and 60 already received, a chunk of 50 fails the fetch.
    if (m_received + chunk.size() > m_maxBytes) {
        fail(tr("The download is larger than %1.").arg(QLocale::c().formattedDataSize(m_maxBytes)));
        return;
    }
    m_received += chunk.size();
    if (m_sink) {
        // A short write to the sink fails the fetch rather than leave a gap in the file.
        if (m_sink->write(chunk) != chunk.size()) {
            fail(tr("The download could not be written: %1").arg(m_sink->errorString()));
            return;
        }
    } else {
        m_body += chunk;
    }
    // total is -1 when the server sends no Content-Length.
    const qint64 total = m_reply->header(QNetworkRequest::ContentLengthHeader).isValid()
        ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
        : -1;
    Q_EMIT progress(m_received, total);
}

void UpdateFetch::onFinished()
{
    if (m_finished || !m_reply)
        return;
    if (!m_cancelled && m_error.isEmpty()) {
        // Reads any data the reply still holds before judging the result.
        onReadyRead();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_error.isEmpty()) {
            // Status 0 means no HTTP status was received, so the network error decides. The
            // replace removes the space left by an empty reason phrase: "404 ." becomes "404.".
            if (status != 0 && (status < 200 || status >= 300))
                m_error = tr("The server answered %1 %2.")
                              .arg(status)
                              .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                              .replace(QLatin1String(" ."), QLatin1String("."));
            else if (m_reply->error() != QNetworkReply::NoError)
                m_error = m_reply->errorString();
        }
    }
    finish();
}

void UpdateFetch::fail(const QString &error)
{
    // The first error wins. The abort below then reaches onFinished, which keeps that error
    // because it is no longer empty.
    if (m_finished || !m_error.isEmpty())
        return;
    m_error = error;
    if (m_reply)
        m_reply->abort();
    else
        QTimer::singleShot(0, this, &UpdateFetch::finish);
}

void UpdateFetch::finish()
{
    // finish() runs once. Stopping the timer prevents a later timeout, and disconnecting keeps
    // late signals from a reply that is being deleted away.
    if (m_finished)
        return;
    m_finished = true;
    m_idleTimer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_cancelled)
        m_error.clear();
    Q_EMIT finished();
}
