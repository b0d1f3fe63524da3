/*
 * Parses JSON bytes into a TolvernJSONValue root and formats or parses ISO 8601 date-times.
 * parseDate is a hand-written scanner. It reads fixed-width fields in order, then an optional
 * fraction, then a zone, and refuses any text left over. Range checks on the calendar values are
 * left to QDate and QTime. Failures return nullopt, and TolvernJSONValue turns that into a
 * decoding error.
 */
#include "TolvernJSON.h"

#include "records/TolvernDecodingError.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTime>
#include <QTimeZone>

namespace TolvernJSON {

// A parse error or a null document becomes dataCorrupted with an empty coding path.
TolvernJSONValue parse(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        throw TolvernDecodingError(TolvernDecodingError::Kind::dataCorrupted, {},
                                   QStringLiteral("The given data was not valid JSON."));
    // The root value starts with an empty coding path, and member and element lookups extend it
    // from there.
    return TolvernJSONValue(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), {});
}

QString formatDate(const QDateTime &date)
{
    // The date is converted to UTC first, so a value held in any zone still prints with "Z". "zzz"
    // always gives three digits, for example 5 ms becomes ".005".
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

namespace {
// Reads exactly `count` ASCII digits at `pos`.
bool digits(const QString &text, qsizetype &pos, int count, int &value)
{
    // Refuses the field if fewer than count characters remain, so a short string fails here rather
    // than reading past its end.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(pos + i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Builds the number digit by digit. For example, "07" gives 0 and then 7.
        value = value * 10 + (c.unicode() - '0');
    }
    // pos moves only on success. On failure, value may hold a partial number, and the caller then
    // abandons the parse.
    pos += count;
    return true;
}

bool expect(const QString &text, qsizetype &pos, char c)
{
    if (pos >= text.size() || text.at(pos) != QLatin1Char(c))
        return false;
    ++pos;
    return true;
}
} // namespace

// Returns the instant in UTC, or nullopt on any deviation from the fixed layout.
std::optional<QDateTime> parseDate(const QString &text, FractionalSeconds fraction)
{
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month)
        || !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T')
        || !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute)
        || !expect(text, pos, ':') || !digits(text, pos, 2, second))
        return std::nullopt;

    int millis = 0;
    // In none mode a '.' is not consumed, so it then fails the zone check below. toDate therefore
    // tries required mode first.
    if (fraction == FractionalSeconds::required) {
        if (!expect(text, pos, '.'))
            return std::nullopt;
        int count = 0;
        while (pos < text.size() && text.at(pos) >= QLatin1Char('0') && text.at(pos) <= QLatin1Char('9')) {
            // Digits past the millisecond are read and dropped.
            if (count < 3)
                millis = millis * 10 + (text.at(pos).unicode() - '0');
            ++count;
            ++pos;
        }
        if (count == 0)
            return std::nullopt;
        // Scales short fractions up to milliseconds. For example, ".5" reads 5 with count 1 and
        // becomes 500, and ".1234" keeps only 123.
        for (int i = count; i < 3; ++i)
            millis *= 10;
    }

    int offsetSeconds = 0;
    if (expect(text, pos, 'Z')) {
        offsetSeconds = 0;
    } else if (pos < text.size() && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        const int sign = text.at(pos) == QLatin1Char('-') ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, pos, 2, offsetHours) || !expect(text, pos, ':') || !digits(text, pos, 2, offsetMinutes)
            || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // For example, "+05:30" gives 19800 seconds and "-01:00" gives -3600.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Any text after the zone, such as a trailing space, makes the whole string invalid.
    if (pos != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    // QDate and QTime reject out-of-range values, such as month 13, day 31 in a 30-day month, hour
    // 24 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Applies the parsed offset and then normalises to UTC, so equal instants compare equal
    // whatever zone they were written in.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

} // namespace TolvernJSON
