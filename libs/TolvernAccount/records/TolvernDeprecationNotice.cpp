/*
 * Builds, compares and prints the two kinds of deprecation notice. Each factory sets the kind and
 * fills only the fields of its own case, leaving the other case's fields at their defaults.
 * Equality compares every field, so those defaults are part of what makes two notices equal.
 * toString produces a heap-allocated readable form for test output.
 */
#include "TolvernDeprecationNotice.h"

#include <cstring>

// minVersion stays empty and currentVersion stays nullopt.
TolvernDeprecationNotice TolvernDeprecationNotice::endpoint(std::optional<QUrl> replacement,
                                                            std::optional<QDateTime> expires,
                                                            std::optional<QString> reason)
{
    TolvernDeprecationNotice notice;
    notice.kind = Case::endpoint;
    notice.replacement = std::move(replacement);
    notice.expires = std::move(expires);
    notice.reason = std::move(reason);
    return notice;
}

// replacement and expires stay nullopt.
TolvernDeprecationNotice TolvernDeprecationNotice::client(const QString &minVersion,
                                                          std::optional<QString> currentVersion,
                                                          std::optional<QString> reason)
{
    TolvernDeprecationNotice notice;
    notice.kind = Case::client;
    notice.minVersion = minVersion;
    notice.currentVersion = std::move(currentVersion);
    notice.reason = std::move(reason);
    return notice;
}

bool TolvernDeprecationNotice::operator==(const TolvernDeprecationNotice &other) const
{
    return kind == other.kind && replacement == other.replacement && expires == other.expires
        && minVersion == other.minVersion && currentVersion == other.currentVersion && reason == other.reason;
}

// Returns a new[] buffer that the caller owns and must free with delete[]. For example, a client
// notice with minVersion "2.0" and nothing else prints as "client(minVersion: 2.0, currentVersion:
// nil, reason: nil)".
char *toString(const TolvernDeprecationNotice &notice)
{
    auto text = [](const std::optional<QString> &value) { return value ? *value : QStringLiteral("nil"); };
    QString out;
    if (notice.kind == TolvernDeprecationNotice::Case::endpoint) {
        out = QStringLiteral("endpoint(replacement: %1, expires: %2, reason: %3)")
                  .arg(notice.replacement ? notice.replacement->toString() : QStringLiteral("nil"),
                       notice.expires ? notice.expires->toString(Qt::ISODateWithMs) : QStringLiteral("nil"),
                       text(notice.reason));
    } else {
        out = QStringLiteral("client(minVersion: %1, currentVersion: %2, reason: %3)")
                  .arg(notice.minVersion, text(notice.currentVersion), text(notice.reason));
    }
    const QByteArray utf8 = out.toUtf8();
    char *copy = new char[size_t(utf8.size()) + 1];
    // Copies size + 1 bytes so that the terminating NUL after QByteArray's data is included.
    std::memcpy(copy, utf8.constData(), size_t(utf8.size()) + 1);
    return copy;
}
