/*
 * Keeps an install identifier and a first-open marker in a byte store, each operation under one
 * process-wide mutex so that a read and the write that follows it are not interleaved with another
 * caller's. installID accepts the stored bytes only when they decode as strict UTF-8 and match a
 * UUID with an optional "dev_" prefix, rewrites a non-canonical spelling, and otherwise makes and
 * stores a fresh lower-case UUID. Store failures are swallowed. The first-open marker counts by
 * its presence alone.
 */
#include "TolvernInstallMetrics.h"

#include "storage/KeychainStorage.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

namespace {
// A function-local static, built on first use and shared by every instance in the process.
QMutex &processLock()
{
    static QMutex lock;
    return lock;
}

// The canonical form of a stored identifier, or nothing when it is no UUID.
std::optional<QString> canonicalID(const QByteArray &stored)
{
    // Invalid UTF-8 sets hasError, so such an item counts as no UUID and is replaced.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(stored);
    if (decoder.hasError())
        return std::nullopt;
    // \A and \z anchor the whole text, so a trailing newline or space fails; "dev_ABCDEF01-…"
    // captures the UUID without its prefix, then lower-cased.
    static const QRegularExpression uuid(QStringLiteral(
        "\\A(?:dev_)?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\\z"));
    const QRegularExpressionMatch match = uuid.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

void storeIgnoringFailure(TolvernAccountDataStorage &storage, const QString &id)
{
    try {
        storage.setData(id.toUtf8(), QString::fromLatin1(TolvernInstallMetrics::Keys::installID));
    } catch (const std::exception &) {
        // The identifier is still answered; the next call makes another.
    }
}
} // namespace

TolvernInstallMetrics::TolvernInstallMetrics(const QString &appSlug)
    : m_storage(std::make_shared<KeychainStorage>(appSlug))
{
}

TolvernInstallMetrics::TolvernInstallMetrics(std::shared_ptr<TolvernAccountDataStorage> storage)
    : m_storage(std::move(storage))
{
}

QString TolvernInstallMetrics::installID() const
{
    QMutexLocker lock(&processLock());
    const std::optional<QByteArray> stored = m_storage->getData(QString::fromLatin1(Keys::installID));
    if (stored) {
        if (const std::optional<QString> id = canonicalID(*stored)) {
            // Written only when the bytes differ from the canonical form, so an item already
            // canonical is never rewritten.
            if (id->toUtf8() != *stored)
                storeIgnoringFailure(*m_storage, *id);
            return *id;
        }
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    storeIgnoringFailure(*m_storage, fresh);
    return fresh;
}

bool TolvernInstallMetrics::shouldFireFirstOpen() const
{
    QMutexLocker lock(&processLock());
    return !m_storage->getData(QString::fromLatin1(Keys::firstOpenFired)).has_value();
}

bool TolvernInstallMetrics::markFirstOpenFired() const
{
    QMutexLocker lock(&processLock());
    const QString key = QString::fromLatin1(Keys::firstOpenFired);
    // Any readable value counts as the marker; nothing is written.
    if (m_storage->getData(key))
        return true;
    try {
        m_storage->setData(QByteArrayLiteral("1"), key);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
