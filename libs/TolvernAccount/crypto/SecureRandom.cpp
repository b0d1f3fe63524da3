/*
 * Fills buffers from OpenSSL's RAND_bytes, or from a replacement that setSource installs for the
 * whole process. fill copies the replacement under the mutex and calls it outside, so a slow
 * source does not hold the lock and setSource may run meanwhile.
 */
#include "SecureRandom.h"

#include "crypto/Base64URL.h"
#include "records/TolvernError.h"

#include <QMutex>
#include <QMutexLocker>

#include <openssl/rand.h>

#include <stdexcept>

namespace SecureRandom {

namespace {
QMutex sourceMutex;
Source replacedSource;

bool fill(unsigned char *out, int count)
{
    Source source;
    {
        QMutexLocker lock(&sourceMutex);
        source = replacedSource;
    }
    if (source)
        return source(out, count);
    return RAND_bytes(out, count) == 1;
}
} // namespace

QByteArray bytes(int count)
{
    if (count < 0)
        throw std::invalid_argument("SecureRandom::bytes: negative count");
    QByteArray out(count, Qt::Uninitialized);
    // A zero count returns an empty array without touching the source; any failing fill throws
    // instead of returning unfilled bytes.
    if (count > 0 && !fill(reinterpret_cast<unsigned char *>(out.data()), count))
        throw TolvernError::dpopUnavailable(QStringLiteral("random_unavailable"));
    return out;
}

QString urlSafeString(int byteCount)
{
    return Base64URL::encode(bytes(byteCount));
}

void setSource(Source source)
{
    QMutexLocker lock(&sourceMutex);
    replacedSource = std::move(source);
}

} // namespace SecureRandom
