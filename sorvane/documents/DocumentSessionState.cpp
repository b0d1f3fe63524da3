/*
 * Turns the saved session of open tabs into bytes and back. Each tab is one JSON object, built by
 * SessionDocumentState::toJson and checked by SessionDocumentState::fromJson.
 * DocumentSessionState::encode writes the whole file by hand and splices each tab's two texts in
 * as escaped UTF-8, while decode parses with QJsonDocument and hands the object to the strict
 * fromJson readers. Reading stops the whole session at the first bad key or entry and keeps only
 * the first reason it found. Dates travel as seconds since 2001-01-01 UTC.
 */
#include "DocumentSessionState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceEpochMs = 978307200000LL;

// These keys are shared by writer and reader; encode also spells "documents", "lastSavedText",
// "text" and "selectedDocumentID" out as literals, so renaming one here means changing it there
// too.
const QString kId = QStringLiteral("id");
const QString kFilePath = QStringLiteral("filePath");
const QString kBookmark = QStringLiteral("securityScopedBookmark");
const QString kText = QStringLiteral("text");
const QString kLastSavedText = QStringLiteral("lastSavedText");
const QString kIsModified = QStringLiteral("isModified");
const QString kDate = QStringLiteral("lastKnownModificationDate");
const QString kLineEnding = QStringLiteral("lineEnding");
const QString kBom = QStringLiteral("hasByteOrderMark");
const QString kEditedFrom = QStringLiteral("editedFromSHA256");
const QString kSelected = QStringLiteral("selectedDocumentID");
const QString kDocuments = QStringLiteral("documents");

// toJson calls this only for CrLf and Cr; Lf falls through to "lf" so the switch still returns for
// every value.
QString lineEndingText(SessionLineEnding ending)
{
    switch (ending) {
    case SessionLineEnding::CrLf:
        return QStringLiteral("crlf");
    case SessionLineEnding::Cr:
        return QStringLiteral("cr");
    case SessionLineEnding::Lf:
        break;
    }
    return QStringLiteral("lf");
}

// Reads keys off one object and remembers the first reason it could not.
class StrictReader
{
public:
    // error may be null; failure is then seen only through ok().
    StrictReader(const QJsonObject &object, QString *error) : m_object(object), m_error(error) {}

    bool ok() const { return m_ok; }

    // A present key of the wrong type fails; absent or null gives nothing.
    std::optional<QJsonValue> optional(const QString &key, QJsonValue::Type type)
    {
        // QJsonObject::value gives Undefined for a missing key, so absent and explicit null are
        // treated alike.
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (value.type() != type) {
            fail(QStringLiteral("\"%1\" has the wrong type").arg(key));
            return std::nullopt;
        }
        return value;
    }

    // Missing and null give different reasons. A wrong type gives the wrong-type reason, because
    // optional fails first and fail keeps only the first. For {"text": 5} the reason is "\"text\"
    // has the wrong type", and required returns an empty value whose toString is "".
    QJsonValue required(const QString &key, QJsonValue::Type type)
    {
        if (!m_object.contains(key)) {
            fail(QStringLiteral("required key \"%1\" is missing").arg(key));
            return {};
        }
        const std::optional<QJsonValue> value = optional(key, type);
        if (!value) {
            fail(QStringLiteral("required key \"%1\" is null").arg(key));
            return {};
        }
        return *value;
    }

    std::optional<QUuid> uuid(const QString &key, bool isRequired)
    {
        // A missing required id fails in required; an absent optional one gives nullopt without
        // failing.
        const std::optional<QJsonValue> value =
            isRequired ? std::optional<QJsonValue>(required(key, QJsonValue::String)) : optional(key, QJsonValue::String);
        if (!m_ok || !value)
            return std::nullopt;
        const std::optional<QUuid> id = DocumentSessionState::parseUuid(value->toString());
        if (!id)
            fail(QStringLiteral("\"%1\" is not a UUID").arg(key));
        return id;
    }

    // Later failures only clear m_ok, so the caller sees the earliest problem in key order.
    void fail(const QString &reason)
    {
        if (m_ok && m_error)
            *m_error = reason;
        m_ok = false;
    }

private:
    QJsonObject m_object;
    QString *m_error;
    bool m_ok = true;
};

} // namespace

// Example: 2001-01-01T00:00:10Z gives 10.0. Earlier dates give negative seconds.
double DocumentSessionState::referenceSeconds(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

std::optional<QDateTime> DocumentSessionState::fromReferenceSeconds(double seconds)
{
    // The bounds are checked in floating point, before any integer sees the number, so a
    // hostile file cannot make the conversion or the sum overflow.
    static const double earliest = double(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    static const double latest =
        double(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch());
    // Example: 0 seconds gives 978307200000 ms, 2001-01-01 UTC. NaN and infinities fail isfinite;
    // the result is rounded to the nearest millisecond.
    const double msSince1970 = seconds * 1000.0 + double(referenceEpochMs);
    if (!std::isfinite(msSince1970) || msSince1970 < earliest || msSince1970 > latest)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(msSince1970)), QTimeZone::utc());
}

QString DocumentSessionState::uuidText(const QUuid &id)
{
    // Uppercase and without braces, a form parseUuid accepts back.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> DocumentSessionState::parseUuid(const QString &text)
{
    // One per thread: the file is decoded on the window thread and on the writer's.
    thread_local const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // Only the bare 36-character hyphenated form passes, in either case; braced forms that
    // QUuid::fromString would take are refused here.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

bool DocumentSessionState::isTextDigest(QStringView text)
{
    // Exactly 64 lowercase hex digits; an uppercase digest does not count.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// Optional fields are left out when they hold their default (no path, empty bookmark, no date, Lf,
// no BOM, no editedFrom); id, both texts and isModified are always written.
QJsonObject SessionDocumentState::toJson() const
{
    QJsonObject object;
    object.insert(kId, DocumentSessionState::uuidText(id));
    if (filePath)
        object.insert(kFilePath, *filePath);
    if (!securityScopedBookmark.isEmpty())
        object.insert(kBookmark, QString::fromLatin1(securityScopedBookmark.toBase64()));
    object.insert(kText, text);
    object.insert(kLastSavedText, lastSavedText);
    object.insert(kIsModified, isModified);
    if (lastKnownModificationDate)
        object.insert(kDate, DocumentSessionState::referenceSeconds(*lastKnownModificationDate));
    if (lineEnding != SessionLineEnding::Lf)
        object.insert(kLineEnding, lineEndingText(lineEnding));
    if (hasByteOrderMark)
        object.insert(kBom, true);
    if (editedFrom)
        object.insert(kEditedFrom, QString::fromLatin1(*editedFrom));
    return object;
}

std::optional<SessionDocumentState> SessionDocumentState::fromJson(const QJsonObject &object, QString *error)
{
    StrictReader reader(object, error);
    SessionDocumentState state;
    // A failed id leaves a null QUuid, but reader.ok() is then false and the state is discarded.
    state.id = reader.uuid(kId, true).value_or(QUuid());
    if (const auto path = reader.optional(kFilePath, QJsonValue::String))
        state.filePath = path->toString();
    if (const auto bookmark = reader.optional(kBookmark, QJsonValue::String)) {
        // Bad Base64 fails the tab instead of keeping a partial bookmark.
        const auto decoded = QByteArray::fromBase64Encoding(bookmark->toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            state.securityScopedBookmark = decoded.decoded;
        else
            reader.fail(QStringLiteral("\"%1\" is not Base64").arg(kBookmark));
    }
    state.text = reader.required(kText, QJsonValue::String).toString();
    state.lastSavedText = reader.required(kLastSavedText, QJsonValue::String).toString();
    state.isModified = reader.required(kIsModified, QJsonValue::Bool).toBool();
    // A number that is no date reads as no date; the tab itself is still worth restoring.
    if (const auto date = reader.optional(kDate, QJsonValue::Double))
        state.lastKnownModificationDate = DocumentSessionState::fromReferenceSeconds(date->toDouble());
    // An unknown name fails; "lf" keeps the default ending.
    if (const auto ending = reader.optional(kLineEnding, QJsonValue::String)) {
        const QString name = ending->toString();
        if (name == QLatin1String("crlf"))
            state.lineEnding = SessionLineEnding::CrLf;
        else if (name == QLatin1String("cr"))
            state.lineEnding = SessionLineEnding::Cr;
        else if (name != QLatin1String("lf"))
            reader.fail(QStringLiteral("\"%1\" has an unknown value").arg(kLineEnding));
    }
    if (const auto bom = reader.optional(kBom, QJsonValue::Bool))
        state.hasByteOrderMark = bom->toBool();
    // Any value marks the tab: one that is no digest counts as not knowing what the text
    // was edited from, so a save still asks rather than the whole session being lost.
    if (const QJsonValue mark = object.value(kEditedFrom); !mark.isUndefined() && !mark.isNull()) {
        const QString text = mark.isString() ? mark.toString() : QString();
        // Set but empty means "marked, origin unknown", which is distinct from no mark at all.
        state.editedFrom = DocumentSessionState::isTextDigest(text) ? text.toLatin1() : QByteArray();
    }
    if (!reader.ok())
        return std::nullopt;
    return state;
}

// Builds the session as a QJsonObject, the same content encode produces as bytes.
QJsonObject DocumentSessionState::toJson() const
{
    QJsonObject object;
    if (selectedDocumentID)
        object.insert(kSelected, uuidText(*selectedDocumentID));
    QJsonArray list;
    for (const SessionDocumentState &document : documents)
        list.append(document.toJson());
    object.insert(kDocuments, list);
    return object;
}

namespace {

// text as a JSON string literal in UTF-8. Written by hand because the JSON document
// classes copy a text into their own storage first and then escape it one character
// at a time: for a 50 MB paragraph that took seconds and hundreds of megabytes.
void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    // Characters needing no escape are collected into a run and converted to UTF-8 in one call
    // when an escape or the end is reached.
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(data + runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        // U+FEFF is escaped too: Qt's reader drops one at the start of a string it reads
        // without escapes, taking it for a byte order mark.
        if (c >= 0x20 && c != u'"' && c != u'\\' && c != 0xFEFF && !QChar::isSurrogate(c))
            continue;
        // A valid surrogate pair stays in the run: for U+1F600 (D83D DE00) both halves are skipped
        // and toUtf8 later writes its four bytes.
        if (QChar::isHighSurrogate(c) && i + 1 < size && data[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // Convert the run up to here before writing the escape; the run resumes after this
        // character.
        flush(i);
        runStart = i + 1;
        switch (c) {
        case u'"': out.append("\\\""); break;
        case u'\\': out.append("\\\\"); break;
        case u'\n': out.append("\\n"); break;
        case u'\r': out.append("\\r"); break;
        case u'\t': out.append("\\t"); break;
        case u'\b': out.append("\\b"); break;
        case u'\f': out.append("\\f"); break;
        default: {
            // Control characters, U+FEFF, and a surrogate without its partner: UTF-8 has
            // no form for the last, so only the escape brings it back as it was.
            const char escaped[] = {'\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF],
                                    hex[(c >> 4) & 0xF], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    // Writes the run that reaches the end of the text.
    flush(size);
    out.append('"');
}

} // namespace

QByteArray DocumentSessionState::encode() const
{
    QByteArray out;
    // Assumes about 1.5 bytes per UTF-16 unit plus 256 per tab for the small fields; reserve is
    // only a size hint, and the array still grows past it.
    qsizetype estimate = 64;
    for (const SessionDocumentState &document : documents)
        estimate += 256 + (document.text.size() + document.lastSavedText.size()) * 3 / 2;
    out.reserve(estimate);
    out.append("{\"documents\":[");
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const SessionDocumentState &document = documents.at(i);
        if (i > 0)
            out.append(',');
        // The small fields through the JSON classes; the two texts spliced in after them.
        SessionDocumentState withoutTexts = document;
        // toJson always inserts both texts, so they are emptied first and then removed as keys to
        // be spliced in below.
        withoutTexts.text.clear();
        withoutTexts.lastSavedText.clear();
        QJsonObject small = withoutTexts.toJson();
        small.remove(kText);
        small.remove(kLastSavedText);
        QByteArray head = QJsonDocument(small).toJson(QJsonDocument::Compact);
        // Compact output ends in '}' and the object is never empty, so the texts can follow after
        // a comma.
        head.chop(1);   // the closing brace; the object always holds "id"
        out.append(head);
        out.append(",\"lastSavedText\":");
        appendJsonString(out, document.lastSavedText);
        out.append(",\"text\":");
        appendJsonString(out, document.text);
        out.append('}');
    }
    out.append(']');
    // selectedDocumentID comes after the array here, while toJson leaves key order to QJsonObject;
    // decode reads both orders alike.
    if (selectedDocumentID) {
        out.append(",\"selectedDocumentID\":\"");
        out.append(uuidText(*selectedDocumentID).toLatin1());
        out.append('"');
    }
    out.append('}');
    return out;
}

std::optional<DocumentSessionState> DocumentSessionState::fromJson(const QJsonObject &object, QString *error)
{
    StrictReader reader(object, error);
    DocumentSessionState state;
    // The selected id is optional, but a present value that is not a UUID string still fails the
    // session.
    state.selectedDocumentID = reader.uuid(kSelected, false);
    const QJsonArray list = reader.required(kDocuments, QJsonValue::Array).toArray();
    // Stops before the loop when the selected id or the array is bad.
    if (!reader.ok())
        return std::nullopt;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString reason;
        std::optional<SessionDocumentState> document;
        // An entry that is not an object fails just as a bad key does.
        if (list.at(i).isObject())
            document = SessionDocumentState::fromJson(list.at(i).toObject(), &reason);
        else
            reason = QStringLiteral("not an object");
        if (!document) {
            // Prefixes the index, e.g. "documents[2]: required key \"text\" is missing"; one bad
            // tab loses the whole session.
            if (error)
                *error = QStringLiteral("documents[%1]: %2").arg(i).arg(reason);
            return std::nullopt;
        }
        state.documents.append(*document);
    }
    return state;
}

std::optional<DocumentSessionState> DocumentSessionState::decode(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error is reported with its byte offset.
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    // Valid JSON whose top level is an array or scalar is refused too.
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("the top level is not an object");
        return std::nullopt;
    }
    return fromJson(document.object(), error);
}
