// The account library's records from bytes an identity service or the keyring handed
// back: the first byte picks the reader, the rest is its input. A record either decodes
// or is refused with the library's decoding error (nothing else is thrown); what
// decodes writes back to itself, and a date that reads formats back to the same instant.
// The region probe's reply gives a region only from a JSON object's boolean "eu".
#include "FuzzCheck.h"

#include "TolvernAccount.h"
#include "client/TolvernDeprecationParser.h"
#include "records/StoredSession.h"
#include "records/TolvernDecodingError.h"
#include "records/TolvernJSON.h"
#include "records/TvsResponse.h"
#include "telemetry/GeoProbeClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

namespace {

// Decoded, written and decoded again: the same record and the same bytes.
template<class T>
void roundTrip(const QByteArray &json)
{
    std::optional<T> record;
    try {
        record = TolvernJSON::decode<T>(json);
    } catch (const TolvernDecodingError &error) {
        FUZZ_CHECK(*error.what() != '\0');
        return;
    }
    const QByteArray written = TolvernJSON::encode(*record);
    T again;
    try {
        again = TolvernJSON::decode<T>(written);
    } catch (const TolvernDecodingError &) {
        FUZZ_CHECK(!"a written record does not read back");
    }
    FUZZ_CHECK(again == *record);
    FUZZ_CHECK(TolvernJSON::encode(again) == written);
}

void identityReply(const QByteArray &json)
{
    try {
        const TvsResponse reply = TolvernJSON::decode<TvsResponse>(json);
        // A required date is a date.
        FUZZ_CHECK(reply.expiresAt.isValid());
        FUZZ_CHECK(!reply.appDataTokenExpiresAt || reply.appDataTokenExpiresAt->isValid());
    } catch (const TolvernDecodingError &error) {
        FUZZ_CHECK(*error.what() != '\0');
    }
}

void deprecationHeader(const QString &value)
{
    const QList<TolvernDeprecationNotice> notices = TolvernDeprecationParser::parse(value);
    FUZZ_CHECK(notices.size() <= value.count(QLatin1Char(',')) + 1);
    for (const TolvernDeprecationNotice &notice : notices) {
        if (notice.kind == TolvernDeprecationNotice::Case::client)
            FUZZ_CHECK(!notice.minVersion.isEmpty());
        FUZZ_CHECK(!notice.replacement || notice.replacement->isValid());
        FUZZ_CHECK(!notice.expires || notice.expires->isValid());
    }
}

void date(const QString &text)
{
    for (const auto fraction : {TolvernJSON::FractionalSeconds::none, TolvernJSON::FractionalSeconds::required}) {
        const std::optional<QDateTime> instant = TolvernJSON::parseDate(text, fraction);
        if (!instant)
            continue;
        FUZZ_CHECK(instant->isValid());
        const QString written = TolvernJSON::formatDate(*instant);
        const std::optional<QDateTime> again = TolvernJSON::parseDate(written, TolvernJSON::FractionalSeconds::required);
        FUZZ_CHECK(again && *again == *instant);
    }
}

void regionReply(const QByteArray &body)
{
    const std::optional<bool> isEU = GeoProbeClient::regionFromReply(body);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    FUZZ_CHECK(isEU.has_value() == (document.isObject() && eu.isBool()));
    FUZZ_CHECK(!isEU || *isEU == eu.toBool());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0: roundTrip<StoredSession>(input); break;
    case 1: roundTrip<TolvernAccount>(input); break;
    case 2: identityReply(input); break;
    case 3: deprecationHeader(QString::fromUtf8(input)); break;
    case 4: date(QString::fromUtf8(input)); break;
    case 5: regionReply(input); break;
    }
    return 0;
}
