/*
 * Wraps a QJsonValue together with the path of keys and indexes that reached it, and offers typed
 * readers that throw TolvernDecodingError on any mismatch. member and elements create child values
 * whose path extends the parent's path. The optional readers go through optionalMember and then
 * the plain reader, so a present value with the wrong type still throws. Dates go through
 * TolvernJSON::parseDate, and integers are range-checked from the stored double.
 */
#include "TolvernJSONValue.h"

#include "records/TolvernDecodingError.h"
#include "records/TolvernJSON.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {
// Names the found JSON type for mismatch messages. Null and undefined are both reported as "null".
QString foundName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("a dictionary");
    }
    return QString();
}
} // namespace

TolvernJSONValue::TolvernJSONValue(QJsonValue value, QStringList codingPath)
    : m_value(std::move(value))
    , m_path(std::move(codingPath))
{
}

// Reports the failure at this value's own path, with the expected type and the type actually
// found.
void TolvernJSONValue::mismatch(const QString &expected) const
{
    throw TolvernDecodingError(TolvernDecodingError::Kind::typeMismatch, m_path,
                               QStringLiteral("Expected to decode %1 but found %2 instead.")
                                   .arg(expected, foundName(m_value)));
}

void TolvernJSONValue::corrupted(const QString &description) const
{
    throw TolvernDecodingError(TolvernDecodingError::Kind::dataCorrupted, m_path, description);
}

QString TolvernJSONValue::toString() const
{
    if (!m_value.isString())
        mismatch(QStringLiteral("String"));
    return m_value.toString();
}

bool TolvernJSONValue::toBool() const
{
    if (!m_value.isBool())
        mismatch(QStringLiteral("Bool"));
    return m_value.toBool();
}

// Rejects a fractional, infinite or out-of-range number with dataCorrupted rather than
// typeMismatch. For example, 1.5 fails the trunc check. 9223372036854775807 becomes 2^63 as a
// double and is refused.
qint64 TolvernJSONValue::toInteger() const
{
    if (!m_value.isDouble())
        mismatch(QStringLiteral("Int"));
    const double number = m_value.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        corrupted(QStringLiteral("Parsed JSON number <%1> does not fit in Int.").arg(number));
    return static_cast<qint64>(number);
}

// Tries the form with fractional seconds first and then the form without. A string that fits
// neither layout throws dataCorrupted with the text included.
QDateTime TolvernJSONValue::toDate() const
{
    const QString text = toString();
    if (auto date = TolvernJSON::parseDate(text, TolvernJSON::FractionalSeconds::required))
        return *date;
    if (auto date = TolvernJSON::parseDate(text, TolvernJSON::FractionalSeconds::none))
        return *date;
    corrupted(QStringLiteral("Bad ISO 8601 date: ") + text);
}

// Each element's path gets "Index n" appended. For example, the third element of "scopes" has the
// path "scopes", "Index 2".
QList<TolvernJSONValue> TolvernJSONValue::elements() const
{
    if (!m_value.isArray())
        mismatch(QStringLiteral("Array<Any>"));
    const QJsonArray array = m_value.toArray();
    QList<TolvernJSONValue> result;
    result.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        result.append(TolvernJSONValue(array.at(index), m_path + QStringList{QStringLiteral("Index %1").arg(index)}));
    return result;
}

void TolvernJSONValue::requireObject() const
{
    if (!m_value.isObject())
        mismatch(QStringLiteral("Dictionary<String, Any>"));
}

// The missing key itself is appended to the path of the keyNotFound error, so the path ends at the
// absent member.
TolvernJSONValue TolvernJSONValue::member(const QString &key) const
{
    requireObject();
    const QJsonObject object = m_value.toObject();
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        throw TolvernDecodingError(TolvernDecodingError::Kind::keyNotFound, m_path + QStringList{key},
                                   QStringLiteral("No value associated with key \"%1\".").arg(key));
    return TolvernJSONValue(found.value(), m_path + QStringList{key});
}

// An explicit null counts the same as an absent key. A value that is not an object still throws a
// type mismatch.
std::optional<TolvernJSONValue> TolvernJSONValue::optionalMember(const QString &key) const
{
    requireObject();
    const QJsonObject object = m_value.toObject();
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found.value().isNull())
        return std::nullopt;
    return TolvernJSONValue(found.value(), m_path + QStringList{key});
}

// The optional readers all share optionalOf, which returns nullopt for an absent or null key and
// otherwise calls the plain reader.
std::optional<QString> TolvernJSONValue::optionalString(const QString &key) const
{
    return optionalOf(key, &TolvernJSONValue::toString);
}

std::optional<bool> TolvernJSONValue::optionalBoolean(const QString &key) const
{
    return optionalOf(key, &TolvernJSONValue::toBool);
}

std::optional<qint64> TolvernJSONValue::optionalInteger(const QString &key) const
{
    return optionalOf(key, &TolvernJSONValue::toInteger);
}

std::optional<QDateTime> TolvernJSONValue::optionalDate(const QString &key) const
{
    return optionalOf(key, &TolvernJSONValue::toDate);
}
