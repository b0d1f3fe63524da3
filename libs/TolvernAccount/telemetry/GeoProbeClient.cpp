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
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    if (!document.isObject() || !eu.isBool())
        co_return false;
    ErrorTelemetryConsent::defaults()->setValue(userDefaultsKey, eu.toBool());
    co_return eu.toBool();
}
