/*
 * Keeps one P-256 signing key per signer and signs DPoP proofs with it. Under a process-wide lock,
 * makeKey loads the PKCS#8 key from the Secret Service, or makes and stores one, and falls back to
 * an in-memory key; it computes the public JWK and thumbprint once into an immutable Key held by
 * shared_ptr. currentKey compares the signer's generation with a process-wide counter that
 * discardKeyringKey bumps, and rebuilds the key when they differ. generateProof takes the key
 * once, serialises the header and claims, signs them with ES256 and turns OpenSSL's DER signature
 * into the 64-byte JOSE form.
 */
#include "DPoPSigner.h"

#include "crypto/Base64URL.h"
#include "storage/SecretServiceItems.h"
#include "crypto/SecureRandom.h"
#include "records/TolvernError.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// lookup, store and clear all use this one set, so they address the same item.
SecretServiceItems::Attributes keyAttributes()
{
    return {
        {QStringLiteral("service"), QLatin1String(DPoPSigner::kService)},
        {QStringLiteral("application_tag"), QLatin1String(DPoPSigner::kApplicationTag)},
        {QStringLiteral("key_class"), QLatin1String(DPoPSigner::kKeyClass)},
    };
}

// Held across load-or-create, so two signers of one process never make two keys.
QMutex &keyringLock()
{
    static QMutex lock;
    return lock;
}

// fromPkcs8 treats a key of any other type or curve as absent.
bool isP256(EVP_PKEY *key)
{
    char group[64] = {};
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC
           && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) == 1
           && qstrcmp(group, "prime256v1") == 0;
}

PKey fromPkcs8(const QByteArray &der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    // Null on malformed DER; the info structure is freed once the key has been taken from it.
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, der.size());
    if (!info)
        return PKey(nullptr, EVP_PKEY_free);
    PKey key(EVP_PKCS82PKEY(info), EVP_PKEY_free);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key && !isP256(key.get()))
        key.reset();
    return key;
}

QByteArray toPkcs8(EVP_PKEY *key)
{
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(key);
    if (!info)
        return {};
    unsigned char *buffer = nullptr;
    // With a null buffer, i2d allocates one; the bytes are copied out, then wiped and freed by
    // OPENSSL_clear_free.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &buffer);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char *>(buffer), length);
    OPENSSL_clear_free(buffer, length);
    return der;
}

QByteArray uncompressedPoint(EVP_PKEY *key)
{
    // An uncompressed P-256 point is 65 bytes: 0x04, then 32 bytes of x and 32 of y. publicJWK
    // rejects any other size or prefix.
    QByteArray point(65, '\0');
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char *>(point.data()), point.size(), &length)
        != 1)
        throw TolvernError::dpopUnavailable(QStringLiteral("public_key_export_failed"));
    point.truncate(static_cast<qsizetype>(length));
    return point;
}

// The keyring key, or none when there is none or the Secret Service cannot be reached;
// `status` tells which.
PKey loadKeyringKey(std::int32_t &status)
{
    SecretServiceItems::Lookup found = SecretServiceItems::lookup(keyAttributes());
    status = found.status;
    // A found item that does not parse as a P-256 key also gives a null key with status success,
    // and makeKey answers that by making a new key. The secret is wiped whatever the outcome.
    PKey key = found.status == SecretServiceItems::success ? fromPkcs8(found.secret) : PKey(nullptr, EVP_PKEY_free);
    OPENSSL_cleanse(found.secret.data(), found.secret.size());
    return key;
}

// A new key, stored in the keyring; none when it cannot be stored there.
PKey createKeyringKey()
{
    PKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        return key;
    QByteArray der = toPkcs8(key.get());
    // The key is kept only if its DER was produced and stored, so makeKey never reports a keyring
    // backend for a key that is not in the keyring.
    const bool stored = !der.isEmpty()
                        && SecretServiceItems::store(keyAttributes(), QStringLiteral("Device key for signed requests"), der)
                               == SecretServiceItems::success;
    OPENSSL_cleanse(der.data(), der.size());
    if (!stored)
        key.reset();
    return key;
}

// Reads one DER length at `pos`; false when it is malformed or runs past the end.
bool readLength(const QByteArray &der, qsizetype &pos, qsizetype &length)
{
    if (pos >= der.size())
        return false;
    const auto first = static_cast<unsigned char>(der.at(pos++));
    if (!(first & 0x80)) {
        length = first;
        return true;
    }
    const int count = first & 0x7f;
    // Short form: a first byte below 0x80 is the length itself. Long form: 0x81 to 0x84 say how
    // many big-endian bytes follow, e.g. 0x81 0x46 gives 70. 0x80 and longer forms are rejected.
    if (count == 0 || count > 4 || pos + count > der.size())
        return false;
    length = 0;
    for (int i = 0; i < count; ++i)
        length = (length << 8) | static_cast<unsigned char>(der.at(pos++));
    return true;
}

QByteArray readInteger(const QByteArray &der, qsizetype &pos, int componentLength)
{
    if (pos >= der.size())
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    if (static_cast<unsigned char>(der.at(pos)) != 0x02)
        throw TolvernError::dpopUnavailable(QStringLiteral("der_not_integer"));
    ++pos;
    qsizetype length = 0;
    if (!readLength(der, pos, length) || length > der.size() - pos)
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    QByteArray value = der.mid(pos, length);
    pos += length;
    // DER prefixes a zero byte when the top bit is set, so a 32-byte r can arrive as 33 bytes and
    // loses that byte here. A 31-byte value gets one zero byte in front to make 32.
    while (value.size() > componentLength && value.at(0) == '\0')
        value.remove(0, 1);
    if (value.size() > componentLength)
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    return QByteArray(componentLength - value.size(), '\0') + value;
}

} // namespace

// Never changed after makeKey, so a proof holding the shared_ptr keeps one consistent key even if
// the signer swaps m_key meanwhile.
struct DPoPSigner::Key {
    PKey pkey{nullptr, EVP_PKEY_free};
    Backend backend = Backend::inMemory;
    QMap<QString, QString> publicJWK;
    QString thumbprint;
};

namespace {
// Bumped by each discard; a signer that saw an older value takes a new key.
std::atomic<quint64> &keyGeneration()
{
    // Starts at 0 for the process; each signer records the value it built its key under.
    static std::atomic<quint64> generation{0};
    return generation;
}
} // namespace

std::shared_ptr<const DPoPSigner::Key> DPoPSigner::makeKey(KeySource source)
{
    auto key = std::make_shared<Key>();
    if (source == KeySource::keyringOrMemory) {
        QMutexLocker locker(&keyringLock());
        std::int32_t status = SecretServiceItems::success;
        key->pkey = loadKeyringKey(status);
        // Not when the keyring could not be read: it may hold the device's key, which
        // a new one would replace for good.
        if (!key->pkey && (status == SecretServiceItems::itemNotFound || status == SecretServiceItems::success))
            key->pkey = createKeyringKey();
        if (key->pkey)
            key->backend = Backend::keyring;
    }
    // Reached for memoryOnly, or when the keyring gave no key. Only a failed key generation throws
    // here.
    if (!key->pkey) {
        key->pkey = PKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        key->backend = Backend::inMemory;
        if (!key->pkey)
            throw TolvernError::dpopUnavailable(QStringLiteral("key_create_failed"));
    }
    // The JWK and thumbprint are computed once per key, so the accessors below only read them.
    key->publicJWK = publicJWK(uncompressedPoint(key->pkey.get()));
    key->thumbprint = jwkThumbprint(key->publicJWK);
    return key;
}

DPoPSigner::DPoPSigner(KeySource source)
    : m_source(source)
    , m_generation(keyGeneration().load())
{
    m_key = makeKey(source);
}

std::shared_ptr<const DPoPSigner::Key> DPoPSigner::currentKey() const
{
    const std::lock_guard locker(m_mutex);
    const quint64 generation = keyGeneration().load();
    // Only TolvernError is caught, and m_generation moves only when a new key is made.
    if (generation != m_generation) {
        try {
            m_key = makeKey(m_source);
            m_generation = generation;
        } catch (const TolvernError &) {
            // The old key signs on; the next use tries again.
        }
    }
    return m_key;
}

void DPoPSigner::retryKeyring() const
{
    if (m_source != KeySource::keyringOrMemory)
        return;
    const std::lock_guard locker(m_mutex);
    if (m_key && m_key->backend == Backend::keyring)
        return;
    try {
        std::shared_ptr<const Key> key = makeKey(m_source);
        // An in-memory result is dropped, so a keyring that is still unusable does not change this
        // signer's thumbprint.
        if (key->backend == Backend::keyring)
            m_key = std::move(key);
    } catch (const TolvernError &) {
        // The key of this signer signs on.
    }
}

void DPoPSigner::discardKeyringKey()
{
    // Clearing and bumping under the keyring lock means the first signer to rebuild afterwards
    // creates and stores the new key. The other signers then load that same key instead of making
    // their own.
    QMutexLocker locker(&keyringLock());
    SecretServiceItems::clear(keyAttributes());
    ++keyGeneration();
}

QMap<QString, QString> DPoPSigner::publicJWK() const
{
    // Like the two accessors below, this goes through currentKey, so it may rebuild the key after
    // a discard.
    return currentKey()->publicJWK;
}

QString DPoPSigner::jktThumbprint() const
{
    return currentKey()->thumbprint;
}

DPoPSigner::Backend DPoPSigner::backend() const
{
    return currentKey()->backend;
}

DPoPSigner::~DPoPSigner() = default;

QString DPoPSigner::jwkThumbprint(const QMap<QString, QString> &jwk)
{
    QStringList members;
    // The members in the lexicographic order RFC 7638 asks for; missing members are left out and
    // values are inserted as they are.
    for (const char *name : {"crv", "kty", "x", "y"}) {
        const QString key = QLatin1String(name);
        if (jwk.contains(key))
            members << QLatin1Char('"') + key + QStringLiteral("\":\"") + jwk.value(key) + QLatin1Char('"');
    }
    const QByteArray canonical = (QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
    return Base64URL::encode(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256));
}

QMap<QString, QString> DPoPSigner::publicJWK(const QByteArray &uncompressedPoint)
{
    if (uncompressedPoint.size() != 65 || uncompressedPoint.at(0) != '\x04')
        throw TolvernError::dpopUnavailable(QStringLiteral("public_key_format"));
    return {
        {QStringLiteral("kty"), QStringLiteral("EC")},
        {QStringLiteral("crv"), QStringLiteral("P-256")},
        {QStringLiteral("x"), Base64URL::encode(uncompressedPoint.mid(1, 32))},
        {QStringLiteral("y"), Base64URL::encode(uncompressedPoint.mid(33, 32))},
    };
}

QByteArray DPoPSigner::derToJoseECDSA(const QByteArray &der, int componentLength)
{
    // Expects a SEQUENCE (0x30) and its length, then two INTEGERs, r and s. Each is fixed at
    // componentLength bytes and the two are joined.
    if (der.size() < 3 || static_cast<unsigned char>(der.at(0)) != 0x30)
        throw TolvernError::dpopUnavailable(QStringLiteral("der_not_sequence"));
    qsizetype pos = 1;
    qsizetype sequenceLength = 0;
    if (!readLength(der, pos, sequenceLength))
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    const QByteArray r = readInteger(der, pos, componentLength);
    const QByteArray s = readInteger(der, pos, componentLength);
    return r + s;
}

QByteArray DPoPSigner::sign(const Key &key, const QByteArray &data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
    // The first EVP_DigestSign call, with a null buffer, reports the largest signature size. The
    // second writes the signature and sets its real length, which varies with the DER integers, so
    // the buffer is truncated.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.pkey.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &length, input, data.size()) != 1)
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    QByteArray der(static_cast<qsizetype>(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &length, input, data.size()) != 1)
        throw TolvernError::dpopUnavailable(QStringLiteral("sign_failed"));
    der.truncate(static_cast<qsizetype>(length));
    // 32 bytes per component for P-256, giving 64 bytes.
    return derToJoseECDSA(der, 32);
}

QString DPoPSigner::generateProof(const QUrl &htu, const QString &htm, const std::optional<QString> &accessToken) const
{
    // DPoP's htu leaves out query and fragment; when the stripped form is empty, the whole URL is
    // used.
    QString htuText = htu.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (htuText.isEmpty())
        htuText = htu.toString(QUrl::FullyEncoded);

    // Taken once, so the header's jwk and the signature come from the same key even if a discard
    // lands mid-call.
    const std::shared_ptr<const Key> key = currentKey();
    QJsonObject jwk;
    for (auto it = key->publicJWK.cbegin(); it != key->publicJWK.cend(); ++it)
        jwk.insert(it.key(), it.value());
    const QJsonObject header{
        {QStringLiteral("typ"), QStringLiteral("dpop+jwt")},
        {QStringLiteral("alg"), QStringLiteral("ES256")},
        {QStringLiteral("jwk"), jwk},
    };
    QJsonObject claims{
        {QStringLiteral("htm"), htm.toUpper()},
        {QStringLiteral("htu"), htuText},
        {QStringLiteral("iat"), QDateTime::currentSecsSinceEpoch()},
        {QStringLiteral("jti"), SecureRandom::urlSafeString(16)},
    };
    if (accessToken) {
        claims.insert(QStringLiteral("ath"),
                      Base64URL::encode(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256)));
    }
    // QJsonObject keeps its keys sorted and QJsonDocument leaves "/" unescaped: the
    // compact form is the sorted-keys serialisation proofs use.
    const QString signingInput =
        Base64URL::encode(QJsonDocument(header).toJson(QJsonDocument::Compact)) + QLatin1Char('.')
        + Base64URL::encode(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The 64-byte r || s becomes 86 characters.
    return signingInput + QLatin1Char('.') + Base64URL::encode(sign(*key, signingInput.toUtf8()));
}
