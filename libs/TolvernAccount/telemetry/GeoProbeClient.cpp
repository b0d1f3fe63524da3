/*
 * Sends one GET to the identity service's api/geo and decodes a boolean "eu" from the body. The
 * answer is stored under the same key ErrorTelemetryConsent reads as the resolved region. That
 * stored value is what lets isSettled() and isEnabled() change once the probe answers.
 */
#include "GeoProbeClient.h"

#include "client/SignalOrGone.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/ErrorFirehoseURL.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

std::optional<bool> GeoProbeClient::cachedIsEU()
{
    return ErrorTelemetryConsent::storedBool(userDefaultsKey);
}

QCoro::Task<bool> GeoProbeClient::probe(QNetworkAccessManager *network, QUrl identityURL)
{
    QNetworkRequest request(ErrorFirehoseURL::appendingPath(identityURL, QStringLiteral("api/geo")));
    request.setTransferTimeout(60000);
    // The deleter defers deletion to the event loop, so the reply is disposed of on every
    // co_return.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    SignalOrGone finished(reply.get(), &QNetworkReply::finished);
    if (!co_await finished) {
        // Deleted with its network manager: no answer this time.
        (void)reply.release();
        co_return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport error has no status; an HTTP error status still carries a body to decode.
    if (!status.isValid())
        co_return false;
    // A false return means either a non-EU answer or a failure. Only the answer is stored, so
    // cachedIsEU() can tell the two apart.
    const std::optional<bool> isEU = regionFromReply(reply->readAll());
    if (!isEU)
        co_return false;
    ErrorTelemetryConsent::defaults()->setValue(userDefaultsKey, *isEU);
    co_return *isEU;
}

std::optional<bool> GeoProbeClient::regionFromReply(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    // Example: {"eu":true} gives true, while {"eu":"yes"}, a JSON array or unparsable text give
    // none.
    if (!document.isObject() || !eu.isBool())
        return std::nullopt;
    return eu.toBool();
}
