/*
 * Turns a snippet's body into the text to insert plus a caret offset, and converts snippets to and
 * from JSON objects. expand fills the date and time placeholders for the given moment through
 * SnippetDateFormat, then removes the first cursor marker. fromJson accepts only an object whose
 * four fields are strings and whose id is a 36-character UUID; any other keys are ignored.
 */
#include "Snippet.h"

#include "SnippetDateFormat.h"

#include <QJsonValue>

Snippet::Expansion Snippet::expand(const QDateTime &at) const
{
    QString text = body;
    text.replace(QStringLiteral("{{date}}"), SnippetDateFormat::date(at));
    text.replace(QStringLiteral("{{time}}"), SnippetDateFormat::time(at));
    text.replace(QStringLiteral("{{datetime}}"), SnippetDateFormat::datetime(at));

    static const QString cursorToken = QStringLiteral("{{cursor}}");
    // Only the first marker places the caret; any later one is kept as typed.
    const qsizetype marker = text.indexOf(cursorToken);
    // Without a marker the caret goes after the whole text. "a{{cursor}}b" gives "ab" with the
    // caret at 1.
    if (marker < 0)
        return {text, int(text.size())};
    text.remove(marker, cursorToken.size());
    return {text, int(marker)};
}

QJsonObject Snippet::jsonObject() const
{
    return {
        // The standard hyphenated text is upper case; reading takes either case.
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("trigger"), trigger},
        {QStringLiteral("body"), body},
    };
}

std::optional<Snippet> Snippet::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue trigger = object.value(QStringLiteral("trigger"));
    const QJsonValue body = object.value(QStringLiteral("body"));
    // A missing key reads as undefined rather than a string, so the whole entry is rejected.
    if (!id.isString() || !name.isString() || !trigger.isString() || !body.isString())
        return std::nullopt;
    const QString idText = id.toString();
    // Only the plain 36-character form; QUuid would also take braces.
    const QUuid uuid = QUuid::fromString(idText);
    // The braced form is 38 characters and is refused here. Text QUuid cannot parse yields a null
    // uuid and is also refused.
    if (idText.size() != 36 || uuid.isNull())
        return std::nullopt;
    Snippet snippet;
    snippet.id = uuid;
    snippet.name = name.toString();
    snippet.trigger = trigger.toString();
    snippet.body = body.toString();
    return snippet;
}
