/*
 * Checks a static table of field mappings that moves OIDC parameters into a variant map of named
 * fields and back again. remainingParameters writes each mapped value whose type and conversion
 * fit into the instance under its field name, and returns every other entry. refusesNumber reports
 * the numbers that no date can hold. encode and decode carry the same fields through a JSON
 * archive. The tests cover relative and epoch dates, URLs, wrong value types, numbers out of date
 * range and a lossless round trip.
 */
#include "OidcFieldMapping.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

#include <limits>

namespace {
// Built once as a function-local static and shared by every call. Keys are the parameter names on
// the wire, and each maps to a field name, a type and, for dates and URLs, a conversion.
const OidcFieldMapping::Map &fields()
{
    static const OidcFieldMapping::Map map = {
        {QStringLiteral("code"), OidcFieldMapping(QStringLiteral("authorizationCode"), OidcFieldMapping::Type::String)},
        {QStringLiteral("expires_in"), OidcFieldMapping(QStringLiteral("accessTokenExpirationDate"),
                                                        OidcFieldMapping::Type::Date,
                                                        OidcFieldMapping::dateSinceNowConversion)},
        {QStringLiteral("iat"), OidcFieldMapping(QStringLiteral("issuedAt"), OidcFieldMapping::Type::Date,
                                                 OidcFieldMapping::dateEpochConversion)},
        {QStringLiteral("jwks_uri"), OidcFieldMapping(QStringLiteral("jwksURL"), OidcFieldMapping::Type::URL,
                                                      OidcFieldMapping::URLConversion)},
    };
    return map;
}
} // namespace

class tst_OidcFieldMapping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mappedValuesFillFieldsOthersRemain()
    {
        // Read before the call so the expiry can be bracketed between two clock readings, because
        // the conversion reads the clock itself at some moment in between.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVariantMap instance;
        const QVariantMap remaining = OidcFieldMapping::remainingParameters(
            fields(),
            {{"code", "c0de"}, {"expires_in", 3600.9}, {"iat", 86400}, {"jwks_uri", "https://id.example/jwks"},
             {"unknown", "u"}},
            instance);
        QCOMPARE(instance.value("authorizationCode").toString(), QStringLiteral("c0de"));
        const QDateTime expiry = instance.value("accessTokenExpirationDate").toDateTime();
        // With 3600.9 seconds the expiry must not pass the later reading plus 3600, so the 0.9 is
        // not rounded up to a further second.
        QVERIFY(expiry >= before.addSecs(3600) && expiry <= QDateTime::currentDateTimeUtc().addSecs(3600));
        // iat counts from the epoch, not from now: 86400 seconds is one day, which gives
        // 1970-01-02 00:00 UTC.
        QCOMPARE(instance.value("issuedAt").toDateTime(), QDateTime::fromSecsSinceEpoch(86400, Qt::UTC));
        QCOMPARE(instance.value("jwksURL").toUrl(), QUrl("https://id.example/jwks"));
        // Mapped keys are consumed even though they became fields, so only the unknown key is
        // returned.
        QCOMPARE(remaining, (QVariantMap{{"unknown", "u"}}));
    }

    // A redirect's values are strings: a mapped one of another type is no error, it
    // lands among the remaining parameters.
    void wrongTypesLandAmongTheRemaining()
    {
        QVariantMap instance;
        const QVariantMap remaining =
            OidcFieldMapping::remainingParameters(fields(), {{"code", 42}, {"expires_in", "3600"}}, instance);
        // A number for a String field and a text for a Date field both fail their mapping, so no
        // field is written.
        QVERIFY(instance.isEmpty());
        QCOMPARE(remaining, (QVariantMap{{"code", 42}, {"expires_in", "3600"}}));
    }

    // Numbers from a server or a stored file that no date holds: the field stays empty
    // and the response is malformed, whatever the number would wrap to as an integer.
    void numbersNoDateHolds_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QVariant>("number");
        QTest::addColumn<bool>("isDate");
        QTest::newRow("1e300 s from now") << "expires_in" << QVariant(1e300) << false;
        QTest::newRow("-1e300 s from now") << "expires_in" << QVariant(-1e300) << false;
        // The largest qint64 taken as seconds from now must be refused, not wrapped into some
        // date.
        QTest::newRow("largest integer s from now") << "expires_in" << QVariant(std::numeric_limits<qint64>::max())
                                                    << false;
        QTest::newRow("1e300 s after 1970") << "iat" << QVariant(1e300) << false;
        QTest::newRow("smallest integer s after 1970") << "iat" << QVariant(std::numeric_limits<qint64>::min())
                                                       << false;
        QTest::newRow("infinity s after 1970") << "iat" << QVariant(std::numeric_limits<double>::infinity()) << false;
        QTest::newRow("NaN s after 1970") << "iat" << QVariant(std::numeric_limits<double>::quiet_NaN()) << false;
        // The row names set the accepted range: the first second of year 10000 is refused, while
        // one second earlier (the last second of 9999) is accepted.
        QTest::newRow("year 10000") << "iat" << QVariant(253402300800.0) << false;
        QTest::newRow("last second of 9999") << "iat" << QVariant(253402300799.0) << true;
        // A negative epoch value is accepted as long as it stays within year 1.
        QTest::newRow("year 1") << "iat" << QVariant(-62135596800.0) << true;
        // A negative relative time is no overflow: a token that expired an hour ago still gets a
        // date.
        QTest::newRow("expired an hour ago") << "expires_in" << QVariant(-3600) << true;
    }
    void numbersNoDateHolds()
    {
        QFETCH(QString, parameter);
        QFETCH(QVariant, number);
        QFETCH(bool, isDate);
        QVariantMap instance;
        const QVariantMap remaining = OidcFieldMapping::remainingParameters(fields(), {{parameter, number}}, instance);
        // An accepted number fills exactly one field, and refusesNumber must agree with what
        // remainingParameters did for the same input.
        QCOMPARE(instance.isEmpty(), !isDate);
        QCOMPARE(OidcFieldMapping::refusesNumber(fields(), {{parameter, number}}), !isDate);
        if (!isDate) {
            // A refused number comes back unchanged, with its original variant type, so a double
            // is not narrowed to an integer on the way.
            QCOMPARE(remaining.value(parameter).typeId(), number.typeId());
        } else {
            // The instance holds a single entry here, so first() is the converted date.
            const QDateTime date = instance.first().toDateTime();
            QVERIFY(date.isValid());
            QVERIFY(date.date().year() >= 1 && date.date().year() <= 9999);
        }
    }

    void storedNumbersNoDateHoldsReadAsNoDate_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("isDate");
        // Stored dates are milliseconds since the epoch, as the accepted row shows, not the
        // seconds a server sends.
        QTest::newRow("1e300 ms") << QJsonValue(1e300) << false;
        QTest::newRow("-1e300 ms") << QJsonValue(-1e300) << false;
        QTest::newRow("largest integer ms") << QJsonValue(std::numeric_limits<qint64>::max()) << false;
        QTest::newRow("a date") << QJsonValue(1700000000123.0) << true;
    }
    void storedNumbersNoDateHoldsReadAsNoDate()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, isDate);
        // Through text, as the state is stored.
        const QJsonObject archive =
            QJsonDocument::fromJson(QJsonDocument(QJsonObject{{"expires_in", stored}}).toJson()).object();
        QVariantMap decoded;
        OidcFieldMapping::decode(archive, fields(), decoded);
        // A refused stored number leaves the field absent rather than holding an invalid date.
        QCOMPARE(decoded.contains("accessTokenExpirationDate"), isDate);
        if (isDate)
            QCOMPARE(decoded.value("accessTokenExpirationDate").toDateTime(),
                     QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    }

    void archivesRoundTrip()
    {
        // Holds a string, a date with milliseconds and a URL with a percent-encoded plus sign,
        // each of which a lossy encoding could alter.
        QVariantMap instance{{"authorizationCode", "c0de"},
                             {"accessTokenExpirationDate", QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)},
                             {"jwksURL", QUrl("https://id.example/jwks?x=a%2Bb")}};
        QJsonObject archive;
        OidcFieldMapping::encode(archive, fields(), instance);
        QVariantMap decoded;
        OidcFieldMapping::decode(archive, fields(), decoded);
        // Equality also requires that the unmapped-in-instance field issuedAt stays missing after
        // the round trip, instead of appearing empty.
        QCOMPARE(decoded, instance);
    }
};

QTEST_GUILESS_MAIN(tst_OidcFieldMapping)
#include "tst_OidcFieldMapping.moc"
