/*
 * Tests how DocumentSessionState writes a session of open documents to compact JSON and reads it
 * back, through encode/decode on bytes and fromJson on an already parsed object. Two builders give
 * one document with every field set and one with only the required fields. validObjectWith builds
 * a small valid file and changes a single key, so each data-driven slot checks one rule at a time.
 * The slots cover exact round trips, the file's key names and value formats, tolerance for files
 * written elsewhere, date range limits, the editedFromSHA256 rules, and rejection of malformed
 * input with a non-empty error message.
 */
#include "TestEnvironment.h"
#include "documents/DocumentSessionState.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QtTest>

#include <cmath>

namespace {

// Fixed ids let the expected JSON be written literally; jsonForm expects them upper case and
// without braces.
const QUuid firstId = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"));
const QUuid secondId = QUuid::fromString(QStringLiteral("{a1b2c3d4-0000-4abc-8def-0123456789ab}"));

// Sets every optional field so encode writes every key; the path has non-ASCII letters, the text
// has CRLF, quotes and a character outside the Basic Multilingual Plane, and the date carries
// milliseconds.
SessionDocumentState everyField()
{
    SessionDocumentState document;
    document.id = firstId;
    document.filePath = QStringLiteral("/home/user/Notes/ünïcode notes.md");
    // The explicit length of 13 keeps the embedded zero byte, where a plain C-string constructor
    // would stop.
    document.securityScopedBookmark = QByteArray("\x00\x01\xfe\xff bookmark", 13);
    document.text = QStringLiteral("# Title\r\nunsaved \"quoted\" text 😀\r\n");
    document.lastSavedText = QStringLiteral("# Title\r\n");
    document.isModified = true;
    // The 125 ms fraction checks that sub-second precision survives; jsonForm expects it as
    // 737634030.125.
    document.lastKnownModificationDate = QDateTime(QDate(2024, 5, 17), QTime(10, 20, 30, 125), QTimeZone::utc());
    document.lineEnding = SessionLineEnding::CrLf;
    document.hasByteOrderMark = true;
    // Sixty-four lower-case hex characters, the only form editedFromMark keeps as written.
    document.editedFrom = QByteArray(64, 'a');
    return document;
}

// Leaves every optional unset, so jsonForm expects just the id, isModified, lastSavedText and text
// keys.
SessionDocumentState requiredOnly()
{
    SessionDocumentState document;
    document.id = secondId;
    document.text = QStringLiteral("draft");
    document.lastSavedText = QString();
    return document;
}

// Sorted so that QCOMPARE against a literal list does not depend on the order the keys come back
// in.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// A valid file written by hand, as another build would, to break one thing at a time.
QJsonObject validObjectWith(const QString &documentKey, const QJsonValue &value)
{
    // All four required keys are present, so this object decodes as it stands; the id is upper
    // case without braces, the form encode writes.
    QJsonObject document{{QStringLiteral("id"), QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301")},
                         {QStringLiteral("text"), QStringLiteral("a")},
                         {QStringLiteral("lastSavedText"), QStringLiteral("a")},
                         {QStringLiteral("isModified"), false}};
    // An undefined value removes the key, which is how rows test a missing required field; a null
    // value is inserted as a JSON null.
    if (value.isUndefined())
        document.remove(documentKey);
    else
        document.insert(documentKey, value);
    // No selectedDocumentID key is written, which decode accepts, as the "no tabs" round trip
    // shows.
    return QJsonObject{{QStringLiteral("documents"), QJsonArray{document}}};
}

QByteArray validFileWith(const QString &documentKey, const QJsonValue &value)
{
    // toJson defaults to the indented format, so decode must also accept whitespace that encode
    // itself never writes.
    return QJsonDocument(validObjectWith(documentKey, value)).toJson();
}

} // namespace

// Registering these types lets addColumn and QFETCH carry them through the data-driven rows.
Q_DECLARE_METATYPE(DocumentSessionState)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class tst_DocumentSessionState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<DocumentSessionState>("state");
        // The selection points at the second document, the one requiredOnly builds.
        QTest::newRow("every field") << DocumentSessionState{secondId, {everyField(), requiredOnly()}};
        QTest::newRow("required fields only") << DocumentSessionState{std::nullopt, {requiredOnly()}};
        // A default state has no documents and no selection.
        QTest::newRow("no tabs") << DocumentSessionState{};
        SessionDocumentState oldMac = requiredOnly();
        oldMac.lineEnding = SessionLineEnding::Cr;
        // A date before 2001 encodes as negative seconds, here with a 1 ms fraction.
        oldMac.lastKnownModificationDate = QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 1), QTimeZone::utc());
        QTest::newRow("cr, date before 2001") << DocumentSessionState{secondId, {oldMac}};
        SessionDocumentState huge = requiredOnly();
        // 8 × 1024 × 1024 = 8388608 'x' characters, followed by escapes at the very end, so a
        // truncated or mis-escaped tail would show.
        huge.text = QString(8 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("\n\t\\\"end");
        huge.lastSavedText = huge.text;
        QTest::newRow("huge text") << DocumentSessionState{secondId, {huge}};
        // Every character JSON must escape, at the edges and between others, beside text
        // outside the Basic Multilingual Plane.
        SessionDocumentState escapes = requiredOnly();
        QString controls;
        // Each of the 32 control characters U+0000 to U+001F is followed by 'a', so every escape
        // sits between other characters, and the text ends on a quote.
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c) + QStringLiteral("a");
        escapes.text = QStringLiteral("\"quoted\" \\ back\\slash\u007f\U0001F600") + controls + QStringLiteral("\"");
        escapes.lastSavedText = QStringLiteral("\\");
        QTest::newRow("escaped characters") << DocumentSessionState{secondId, {escapes, requiredOnly()}};
        // A half of a surrogate pair, as a paste or an undo step can leave in the editor:
        // it has no UTF-8 form, yet comes back as it was.
        SessionDocumentState halves = requiredOnly();
        // Holds a lone low half, then a lone high half just before a complete pair for U+1F600
        // (D83D DE00), then a lone high half at the very end.
        halves.text = QStringLiteral("a") + QChar(0xDE00) + QStringLiteral("b") + QChar(0xD83D) + QStringLiteral("\U0001F600")
            + QChar(0xD83D);
        // A low half followed by a high half, in the wrong order, so they do not pair up.
        halves.lastSavedText = QString(QChar(0xDC00)) + QChar(0xD800);
        QTest::newRow("unpaired surrogates") << DocumentSessionState{secondId, {halves}};
        // A text may begin with U+FEFF (a file with two byte order marks opens so); a
        // JSON reader takes one at the start of a plain string for a byte order mark.
        SessionDocumentState leadingMark = requiredOnly();
        leadingMark.text = QStringLiteral("\uFEFF# Title");
        leadingMark.lastSavedText = QStringLiteral("\uFEFF");
        SessionDocumentState markWithEscapes = requiredOnly();
        // The second U+FEFF and the one after the newline check that only the position at the
        // start of the string is special.
        markWithEscapes.text = QStringLiteral("\uFEFF\uFEFFa\n\uFEFF");
        QTest::newRow("leading U+FEFF") << DocumentSessionState{secondId, {leadingMark, markWithEscapes}};
    }
    // The whole state is compared with ==, so a difference in any field of any document fails the
    // row; decode's error is printed on failure.
    void roundTrip()
    {
        QFETCH(DocumentSessionState, state);
        QString error;
        const std::optional<DocumentSessionState> decoded = DocumentSessionState::decode(state.encode(), &error);
        QVERIFY2(decoded.has_value(), qPrintable(error));
        QVERIFY(*decoded == state);
    }

    // The file's exact form: key names, omitted optionals, UUID and date formats, compact.
    void jsonForm()
    {
        const DocumentSessionState state{secondId, {everyField(), requiredOnly()}};
        const QByteArray json = state.encode();
        // A raw newline would mean an indented layout; newlines inside the text are written as
        // escapes and never appear raw.
        QVERIFY(!json.contains('\n'));
        const QJsonObject root = QJsonDocument::fromJson(json).object();
        QCOMPARE(keysOf(root), (QStringList{"documents", "selectedDocumentID"}));
        QCOMPARE(root.value("selectedDocumentID").toString(), QStringLiteral("A1B2C3D4-0000-4ABC-8DEF-0123456789AB"));

        const QJsonObject full = root.value("documents").toArray().at(0).toObject();
        QCOMPARE(keysOf(full), (QStringList{"editedFromSHA256", "filePath", "hasByteOrderMark", "id", "isModified",
                                            "lastKnownModificationDate", "lastSavedText", "lineEnding",
                                            "securityScopedBookmark", "text"}));
        QCOMPARE(full.value("editedFromSHA256").toString(), QString(64, u'a'));
        QCOMPARE(full.value("id").toString(), QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
        // The bookmark is standard Base64 of its raw bytes, so the zero byte and the high bytes
        // survive.
        QCOMPARE(full.value("securityScopedBookmark").toString(), QString::fromLatin1(everyField().securityScopedBookmark.toBase64()));
        // 2024-05-17 10:20:30.125 UTC is 737634030.125 s after 2001-01-01.
        QCOMPARE(full.value("lastKnownModificationDate").toDouble(), 737634030.125);
        // The line ending is written as a lower-case name.
        QCOMPARE(full.value("lineEnding").toString(), QStringLiteral("crlf"));
        QCOMPARE(full.value("hasByteOrderMark"), QJsonValue(true));
        QCOMPARE(full.value("isModified"), QJsonValue(true));

        const QJsonObject minimal = root.value("documents").toArray().at(1).toObject();
        // Unset optionals are left out entirely rather than written as null.
        QCOMPARE(keysOf(minimal), (QStringList{"id", "isModified", "lastSavedText", "text"}));

        const QJsonObject empty = QJsonDocument::fromJson(DocumentSessionState{}.encode()).object();
        // Even an empty state writes documents as an array, and with no selection there is no
        // selectedDocumentID key.
        QCOMPARE(keysOf(empty), QStringList{"documents"});
        QVERIFY(empty.value("documents").isArray());
    }

    // What another build wrote: lower-case UUIDs, whole-second dates, nulls for absent
    // optionals and keys this build does not know.
    void readsForeignFile()
    {
        // "future" and "tags" are unknown keys and must be ignored; filePath null must read as
        // absent; date 0 is the reference moment itself.
        const QByteArray json = R"({"future":{"a":1},"selectedDocumentID":"a1b2c3d4-0000-4abc-8def-0123456789ab",
            "documents":[{"id":"a1b2c3d4-0000-4abc-8def-0123456789ab","text":"t","lastSavedText":"s",
            "isModified":true,"lastKnownModificationDate":0,"filePath":null,"tags":["x"]}]})";
        QString error;
        const std::optional<DocumentSessionState> state = DocumentSessionState::decode(json, &error);
        QVERIFY2(state.has_value(), qPrintable(error));
        // The lower-case UUID parses to the same QUuid as the upper-case form.
        QCOMPARE(state->selectedDocumentID, std::optional<QUuid>(secondId));
        QCOMPARE(state->documents.size(), 1);
        const SessionDocumentState &document = state->documents.first();
        QCOMPARE(document.id, secondId);
        QVERIFY(!document.filePath);
        QCOMPARE(document.text, QStringLiteral("t"));
        QCOMPARE(document.lastSavedText, QStringLiteral("s"));
        QVERIFY(document.isModified);
        // Comparing in UTC checks the instant, whatever time spec decode gives the value.
        QCOMPARE(document.lastKnownModificationDate->toUTC(),
                 QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
        // With the key absent, the line ending falls back to Lf and hasByteOrderMark to false.
        QCOMPARE(document.lineEnding, SessionLineEnding::Lf);
        QVERIFY(!document.hasByteOrderMark);
    }

    // A date number no clock could hold reads as no date, and the tab is still restored.
    // Most rows overflowed 64-bit integers on the way to milliseconds.
    void dateOutOfRangeIsAbsent_data()
    {
        QTest::addColumn<double>("seconds");
        // 9223372000000000 s is 9223372000000000000 ms, just under the int64 maximum of about
        // 9.2234e18, but adding the 978307200000 ms from 1970 to 2001 pushes the sum past it.
        QTest::newRow("milliseconds sum past int64") << 9223372000000000.0;
        // 1e19 s is 1e22 ms, far past the int64 range before any offset is added.
        QTest::newRow("milliseconds past int64") << 1e19;
        QTest::newRow("milliseconds before int64") << -9223372000000000.0;
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("-1e300") << -1e300;
        // One second after the last kept value of 252423993599.5 is the first moment of year
        // 10000.
        QTest::newRow("after year 9999") << 252423993600.0;
        // Half a second before -63113904000, the value dateBoundsAreKept reads as the start of
        // year 1.
        QTest::newRow("before year 1") << -63113904000.5;
        QTest::newRow("NaN") << qQNaN();
        QTest::newRow("infinity") << qInf();
        QTest::newRow("minus infinity") << -qInf();
    }
    void dateOutOfRangeIsAbsent()
    {
        QFETCH(double, seconds);
        QString error;
        const QJsonObject object = validObjectWith(QStringLiteral("lastKnownModificationDate"), seconds);
        // fromJson is used because a QJsonObject can hold NaN and the infinities, which JSON text
        // cannot.
        const std::optional<DocumentSessionState> state = DocumentSessionState::fromJson(object, &error);
        QVERIFY2(state.has_value(), qPrintable(error));
        QCOMPARE(state->documents.size(), 1);
        QVERIFY(!state->documents.first().lastKnownModificationDate);
        QCOMPARE(state->documents.first().text, QStringLiteral("a"));
        if (std::isfinite(seconds)) { // JSON text cannot spell the others
            const std::optional<DocumentSessionState> decoded = DocumentSessionState::decode(
                QByteArray(R"({"documents":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","text":"a",)"
                           R"("lastSavedText":"a","isModified":false,"lastKnownModificationDate":)")
                + QByteArray::number(seconds, 'g', 17) + "}]}");
            QVERIFY(decoded.has_value());
            QVERIFY(!decoded->documents.first().lastKnownModificationDate);
        }
    }

    // The first and last moments that are still dates read back exactly.
    void dateBoundsAreKept_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QDateTime>("expected");
        // -63113904000 s before 2001 is the first moment of year 1, the lowest value kept.
        QTest::newRow("year 1") << -63113904000.0 << QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
        QTest::newRow("year 9999") << 252423993599.5
                                   << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 500), QTimeZone::utc());
        // A negative fraction counts backward from 2001, landing on 23:59:59.750, rather than
        // being cut toward zero.
        QTest::newRow("before 2001") << -0.25 << QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 750), QTimeZone::utc());
    }
    void dateBoundsAreKept()
    {
        QFETCH(double, seconds);
        QFETCH(QDateTime, expected);
        const std::optional<DocumentSessionState> state =
            DocumentSessionState::fromJson(validObjectWith(QStringLiteral("lastKnownModificationDate"), seconds));
        QVERIFY(state.has_value());
        QCOMPARE(state->documents.first().lastKnownModificationDate, std::optional<QDateTime>(expected));
    }

    // What a recovered text was edited from, when its file held something else: kept as
    // written; any other value still marks the tab, as not knowing what it was edited
    // from, rather than losing the whole session. A file without it reads as before.
    void editedFromMark_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        // Sixty-four zeros form a valid lower-case hex digest.
        const QString digest(64, u'0');
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << std::optional<QByteArray>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QByteArray>();
        QTest::newRow("a digest") << QJsonValue(digest) << std::optional<QByteArray>(digest.toLatin1());
        // Every invalid value below comes back as a present but empty QByteArray, unlike the
        // absent and null rows, which give no value at all.
        QTest::newRow("not known") << QJsonValue(QString()) << std::optional<QByteArray>(QByteArray());
        // The right length is not enough: upper-case hex is marked as not known rather than kept.
        QTest::newRow("upper case") << QJsonValue(QString(64, u'A')) << std::optional<QByteArray>(QByteArray());
        QTest::newRow("too short") << QJsonValue(digest.left(63)) << std::optional<QByteArray>(QByteArray());
        QTest::newRow("a number") << QJsonValue(7) << std::optional<QByteArray>(QByteArray());
        QTest::newRow("an object") << QJsonValue(QJsonObject()) << std::optional<QByteArray>(QByteArray());
    }
    void editedFromMark()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<QByteArray>, expected);
        QString error;
        const std::optional<DocumentSessionState> state =
            DocumentSessionState::fromJson(validObjectWith(QStringLiteral("editedFromSHA256"), value), &error);
        QVERIFY2(state.has_value(), qPrintable(error));
        // Comparing optionals checks both whether a value is present and what it holds.
        QCOMPARE(state->documents.first().editedFrom, expected);
    }

    void undecodable_data()
    {
        QTest::addColumn<QByteArray>("json");
        // A real encoded file, so the truncated row cuts through valid content rather than random
        // text.
        const QByteArray valid = DocumentSessionState{secondId, {everyField()}}.encode();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("SessionState");
        QTest::newRow("truncated") << valid.left(valid.size() / 2);
        QTest::newRow("top level array") << QByteArray("[]");
        QTest::newRow("documents missing") << QByteArray(R"({"selectedDocumentID":"A1B2C3D4-0000-4ABC-8DEF-0123456789AB"})");
        QTest::newRow("documents null") << QByteArray(R"({"documents":null})");
        QTest::newRow("documents an object") << QByteArray(R"({"documents":{}})");
        QTest::newRow("document a string") << QByteArray(R"({"documents":["x"]})");
        // The selection must be a UUID even when there are no documents to select.
        QTest::newRow("selection not a UUID") << QByteArray(R"({"documents":[],"selectedDocumentID":"first"})");
        QTest::newRow("id missing") << validFileWith("id", QJsonValue::Undefined);
        QTest::newRow("id a number") << validFileWith("id", 7);
        // The braced form is rejected even though QUuid::fromString accepts braces.
        QTest::newRow("id in braces") << validFileWith("id", "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
        QTest::newRow("id not a UUID") << validFileWith("id", "3F2504E0");
        QTest::newRow("text missing") << validFileWith("text", QJsonValue::Undefined);
        // Unlike filePath, a null text fails the decode.
        QTest::newRow("text null") << validFileWith("text", QJsonValue::Null);
        QTest::newRow("lastSavedText missing") << validFileWith("lastSavedText", QJsonValue::Undefined);
        QTest::newRow("isModified missing") << validFileWith("isModified", QJsonValue::Undefined);
        QTest::newRow("isModified a string") << validFileWith("isModified", "true");
        // isModified must be a JSON boolean; neither the string "true" nor the number 1 is
        // accepted.
        QTest::newRow("isModified a number") << validFileWith("isModified", 1);
        QTest::newRow("filePath a number") << validFileWith("filePath", 3);
        // The asterisk and exclamation mark fall outside the Base64 alphabet.
        QTest::newRow("bookmark not Base64") << validFileWith("securityScopedBookmark", "no*base64!");
        // A date must be a number of seconds; an ISO string fails the decode instead of reading as
        // absent, as out-of-range numbers do.
        QTest::newRow("date a string") << validFileWith("lastKnownModificationDate", "2024-01-01");
        QTest::newRow("lineEnding unknown") << validFileWith("lineEnding", "nel");
        QTest::newRow("hasByteOrderMark a string") << validFileWith("hasByteOrderMark", "yes");
    }
    // Each row must make decode fail and also fill in a non-empty error message.
    void undecodable()
    {
        QFETCH(QByteArray, json);
        QString error;
        QVERIFY(!DocumentSessionState::decode(json, &error));
        QVERIFY(!error.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_DocumentSessionState)
#include "tst_DocumentSessionState.moc"
