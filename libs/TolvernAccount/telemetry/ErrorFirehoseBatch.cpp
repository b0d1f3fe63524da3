/*
 * Turns buffered error entries and the shared context into the compact JSON body of one
 * error-events POST, and supplies the helpers that format its timestamps and make its identifiers.
 * encode walks the entries in order and pairs each with the event id at the same index. Required
 * fields are always written; optional ones only when set. The events array is then wrapped in a
 * schema-1 envelope with the batch id and the context. The client makes one identifier for the
 * batch and one per event, calls encode, and checks the body against maxBodyBytes before posting.
 */
#include "ErrorFirehoseBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

QString ErrorFirehoseBatch::timeText(const QDateTime &time)
{
    // Converting to UTC first makes the literal 'Z' true whatever zone the clock reports; e.g.
    // 14:05:09.042 at UTC+2 becomes "…T12:05:09.042Z", with milliseconds always three digits.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString ErrorFirehoseBatch::newIdentifier()
{
    // WithoutBraces gives the bare 8-4-4-4-12 form, and lowercasing makes every id come out in one
    // case.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QByteArray ErrorFirehoseBatch::encode(const QList<ErrorFirehoseEntry> &entries, const ErrorFirehoseContext &context,
                                      const QString &batchId, const QStringList &eventIds)
{
    QJsonArray events;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ErrorFirehoseEntry &entry = entries.at(i);
        QJsonObject event;
        // QStringList::value returns an empty string past the end, so a shorter id list yields ""
        // ids instead of reading out of range.
        event.insert(QStringLiteral("client_event_id"), eventIds.value(i));
        event.insert(QStringLiteral("severity"), entry.severity);
        event.insert(QStringLiteral("category"), entry.category);
        // Each optional is inserted only when engaged, so the receiver sees a missing key, never a
        // JSON null.
        if (entry.specId)
            event.insert(QStringLiteral("spec_id"), *entry.specId);
        event.insert(QStringLiteral("fingerprint"), entry.fingerprint);
        event.insert(QStringLiteral("message_template"), entry.messageTemplate);
        if (entry.exceptionType)
            event.insert(QStringLiteral("exception_type"), *entry.exceptionType);
        if (entry.topFrames)
            event.insert(QStringLiteral("top_frames"), QJsonArray::fromStringList(*entry.topFrames));
        if (entry.frameDigest)
            event.insert(QStringLiteral("frame_digest"), *entry.frameDigest);
        // Breadcrumbs keep the caller's order; an engaged but empty list still writes an empty
        // array.
        if (entry.breadcrumbs) {
            QJsonArray crumbs;
            for (const BreadcrumbEntry &crumb : *entry.breadcrumbs)
                crumbs.append(QJsonObject{{QStringLiteral("ts"), crumb.ts},
                                          {QStringLiteral("level"), crumb.level},
                                          {QStringLiteral("category"), crumb.category},
                                          {QStringLiteral("msg"), crumb.msg}});
            event.insert(QStringLiteral("breadcrumbs"), crumbs);
        }
        event.insert(QStringLiteral("count"), entry.count);
        // Both seen times go through timeText, so they share the UTC millisecond format.
        event.insert(QStringLiteral("first_seen"), timeText(entry.firstSeen));
        event.insert(QStringLiteral("last_seen"), timeText(entry.lastSeen));
        event.insert(QStringLiteral("signed_in"), entry.signedIn);
        event.insert(QStringLiteral("online"), entry.online);
        if (entry.sessionUptimeSeconds)
            event.insert(QStringLiteral("session_uptime_seconds"), *entry.sessionUptimeSeconds);
        events.append(event);
    }
    QJsonObject batch{
        {QStringLiteral("schema_version"), 1},
        {QStringLiteral("batch_id"), batchId},
        {QStringLiteral("daily_token"), context.dailyToken},
        {QStringLiteral("app_slug"), context.appSlug},
        {QStringLiteral("platform"), context.platform},
        {QStringLiteral("app_version"), context.appVersion},
        {QStringLiteral("os_version"), context.osVersion},
        {QStringLiteral("events"), events},
    };
    // Compact output keeps the body small against maxBodyBytes.
    return QJsonDocument(batch).toJson(QJsonDocument::Compact);
}
