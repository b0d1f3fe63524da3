/*
 * Moves response fields between three forms: wire parameters from a server, a QVariantMap of typed
 * fields keyed by field name, and a JSON archive keyed by parameter name. remainingParameters
 * applies each mapping's conversion and keeps a value only when it then has the mapping's type,
 * returning the rest as extras. refusesNumber lets a caller reject a response before that, when a
 * mapped number cannot be converted. encode and decode write and read the archive, and
 * archiveResponse and restoreResponse wrap them with the request's archive and the extras.
 */
#include "OidcFieldMapping.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace {
// Strings holding digits do not count, so "3600" never reaches a date conversion.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// The date `msSince1970` milliseconds (taken whole) after 1970-01-01 00:00 UTC, or none
// when the number is no date at all: not finite, or outside the years 1 to 9999. The
// bounds are checked while it is still a double: converting one that no integer holds
// is undefined, and a server or a stored file may send anything.
std::optional<QDateTime> dateAt(double msSince1970)
{
    // Bounds computed once, in milliseconds from 1970.
    static const double earliest =
        double(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    static const double latest =
        double(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch());
    // Truncates toward zero: -1.5 becomes -1, and NaN stays NaN.
    const double whole = std::trunc(msSince1970);
    // Written as a negated range so NaN, which fails every comparison, is refused too; infinities
    // fall outside the bounds.
    if (!(whole >= earliest && whole <= latest))
        return std::nullopt;
    // The bounds above keep this cast within qint64.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(whole), QTimeZone::utc());
}

// A number converted to a date, or the number unchanged when it is no date, so that it
// has the wrong type for the field.
QVariant dateOrUnchanged(const QVariant &number, double msSince1970)
{
    const std::optional<QDateTime> date = dateAt(msSince1970);
    // refusesNumber sees a returned number as a refusal.
    return date ? QVariant(*date) : number;
}
} // namespace

OidcFieldMapping::OidcFieldMapping(const QString &name, Type type, Conversion conversion)
    : m_name(name)
    , m_type(type)
    , m_conversion(std::move(conversion))
{
}

// Array accepts both QVariantList and QStringList, and Number accepts an integer as well as a
// double.
bool OidcFieldMapping::hasType(const QVariant &value, Type type)
{
    switch (type) {
    case Type::String: return value.typeId() == QMetaType::QString;
    case Type::URL: return value.typeId() == QMetaType::QUrl;
    case Type::Date: return value.typeId() == QMetaType::QDateTime;
    case Type::Number: return isNumber(value);
    case Type::Array: return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
    case Type::Map: return value.typeId() == QMetaType::QVariantMap;
    }
    return false;
}

bool OidcFieldMapping::isJSONType(const QVariant &value)
{
    // Booleans, URLs and dates are not JSON types here, so such extras are left out of an archive.
    return hasType(value, Type::Map) || hasType(value, Type::Array) || hasType(value, Type::String) || isNumber(value);
}

QVariantMap OidcFieldMapping::remainingParameters(const Map &map, const QVariantMap &parameters, QVariantMap &instance)
{
    QVariantMap remaining;
    // Each parameter lands in exactly one place: the instance under its field name, or the
    // remaining map under its own name.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        QVariant value = it.value();
        const auto entry = map.constFind(it.key());
        if (entry != map.constEnd()) {
            if (entry->m_conversion)
                value = entry->m_conversion(value);
            if (hasType(value, entry->m_type)) {
                instance.insert(entry->m_name, value);
                continue;
            }
        }
        // A mapped value that failed the check goes to the remaining map as converted, not as
        // received.
        remaining.insert(it.key(), value);
    }
    return remaining;
}

void OidcFieldMapping::encode(QJsonObject &archive, const Map &map, const QVariantMap &instance)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Fields missing from the instance get no key in the archive.
        const QVariant value = instance.value(it->m_name);
        if (!value.isValid())
            continue;
        switch (it->m_type) {
        // URLs go out as fully encoded strings, dates as whole milliseconds since 1970.
        case Type::URL: archive.insert(it.key(), value.toUrl().toString(QUrl::FullyEncoded)); break;
        case Type::Date: archive.insert(it.key(), value.toDateTime().toMSecsSinceEpoch()); break;
        default: archive.insert(it.key(), QJsonValue::fromVariant(value)); break;
        }
    }
}

void OidcFieldMapping::decode(const QJsonObject &archive, const Map &map, QVariantMap &instance)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // A missing key reads as undefined and fails every test below, leaving the field unset.
        const QJsonValue value = archive.value(it.key());
        switch (it->m_type) {
        case Type::String:
            if (value.isString())
                instance.insert(it->m_name, value.toString());
            break;
        case Type::URL:
            // An unparsable string still inserts a QUrl, one that is not valid.
            if (value.isString())
                instance.insert(it->m_name, QUrl(value.toString(), QUrl::StrictMode));
            break;
        case Type::Date:
            if (value.isDouble()) {
                // A stored number that is no date reads as no date, like any value of another type.
                if (const std::optional<QDateTime> date = dateAt(value.toDouble()))
                    instance.insert(it->m_name, *date);
            }
            break;
        case Type::Number:
            // Every stored number comes back as a double, whatever integer type went in.
            if (value.isDouble())
                instance.insert(it->m_name, value.toDouble());
            break;
        case Type::Array:
            if (value.isArray())
                instance.insert(it->m_name, value.toArray().toVariantList());
            break;
        case Type::Map:
            if (value.isObject())
                instance.insert(it->m_name, value.toObject().toVariantMap());
            break;
        }
    }
}

QVariant OidcFieldMapping::URLConversion(const QVariant &value)
{
    // Any other value stays as it is and then fails the URL type check.
    if (value.typeId() == QMetaType::QString)
        return QUrl(value.toString());
    return value;
}

QVariant OidcFieldMapping::dateSinceNowConversion(const QVariant &value)
{
    if (!isNumber(value))
        return value;
    // Example: 3600 at a current time of T ms gives T + 3600000 ms; 1.9 counts as 1 second.
    const double seconds = std::trunc(value.toDouble());
    return dateOrUnchanged(value, seconds * 1000.0 + double(QDateTime::currentMSecsSinceEpoch()));
}

QVariant OidcFieldMapping::dateEpochConversion(const QVariant &value)
{
    if (!isNumber(value))
        return value;
    const double seconds = std::trunc(value.toDouble());
    // Example: 86400 gives 1970-01-02 00:00 UTC.
    return dateOrUnchanged(value, seconds * 1000.0);
}

bool OidcFieldMapping::refusesNumber(const Map &map, const QVariantMap &parameters)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto found = parameters.constFind(it.key());
        // Only numbers under a mapping with a conversion are tested; a string, or a field without
        // a conversion, is never refused here.
        if (found == parameters.constEnd() || !isNumber(*found) || !it->m_conversion)
            continue;
        // The result is only tested here; remainingParameters runs the conversion again.
        if (!hasType(it->m_conversion(*found), it->m_type))
            return true;
    }
    return false;
}

QJsonObject OidcFieldMapping::archiveResponse(const QJsonObject &requestArchive, const Map &map,
                                              const QVariantMap &fields, const QVariantMap &additionalParameters)
{
    // The request's archive nests under "request"; restoreResponse leaves it for the caller to
    // read.
    QJsonObject archive{{QStringLiteral("request"), requestArchive}};
    encode(archive, map, fields);
    QVariantMap extras;
    for (auto it = additionalParameters.constBegin(); it != additionalParameters.constEnd(); ++it) {
        // Extras of other types are dropped, so a restored response may have fewer extras than the
        // archived one.
        if (isJSONType(it.value()))
            extras.insert(it.key(), it.value());
    }
    archive.insert(QStringLiteral("additionalParameters"), QJsonObject::fromVariantMap(extras));
    return archive;
}

void OidcFieldMapping::restoreResponse(const QJsonObject &archive, const Map &map, QVariantMap &fields,
                                       QVariantMap &additionalParameters)
{
    decode(archive, map, fields);
    // A missing or non-object entry gives an empty extras map.
    additionalParameters = archive.value(QStringLiteral("additionalParameters")).toObject().toVariantMap();
}

std::optional<QString> OidcFieldMapping::stringField(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    // A present field is read with toString, whatever type it holds.
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QDateTime> OidcFieldMapping::dateField(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    return value.isValid() ? std::optional<QDateTime>(value.toDateTime()) : std::nullopt;
}

QString OidcFieldMapping::describe(const QVariantMap &additionalParameters)
{
    // QJsonObject keeps keys sorted, so the extras print in key order on one line.
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(additionalParameters)).toJson(QJsonDocument::Compact));
}
