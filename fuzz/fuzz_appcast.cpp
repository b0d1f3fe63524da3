// Any bytes as the update feed, and the signature check of a downloaded update. A feed
// either reads or says why not; every item it offers has a version and an absolute
// download address, and the update chosen is the newest allowed one above the running
// version. A signature verifies only for the exact bytes and key it was made with.
#include "FuzzCheck.h"

#include "platform/update/AppcastFeed.h"
#include "platform/update/UpdateSignature.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace {

const QUrl feedUrl(QStringLiteral("https://updates.example/sorvane/appcast.xml"));

struct KeyPair {
    QByteArray publicKey;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

const KeyPair &keyPair()
{
    static const KeyPair pair = [] {
        KeyPair made;
        made.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        FUZZ_CHECK(made.key);
        size_t length = 32;
        made.publicKey.resize(32);
        FUZZ_CHECK(EVP_PKEY_get_raw_public_key(made.key.get(), reinterpret_cast<unsigned char *>(made.publicKey.data()),
                                               &length) == 1 && length == 32);
        return made;
    }();
    return pair;
}

QByteArray sign(QByteArrayView message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    FUZZ_CHECK(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, keyPair().key.get()) == 1);
    QByteArray signature(64, '\0');
    size_t length = 64;
    static const unsigned char nothing = 0;
    FUZZ_CHECK(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                              message.isEmpty() ? &nothing : reinterpret_cast<const unsigned char *>(message.data()),
                              size_t(message.size())) == 1);
    return signature;
}

void checkFeed(const QByteArray &xml)
{
    const auto parsed = AppcastFeed::parse(xml, feedUrl);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().isEmpty());
        return;
    }
    const QList<AppcastItem> &items = *parsed;
    for (const AppcastItem &item : items) {
        FUZZ_CHECK(!item.version.isNull());
        FUZZ_CHECK(item.enclosureUrl.isValid() && !item.enclosureUrl.isRelative());
        FUZZ_CHECK(item.length >= -1);
        FUZZ_CHECK(!item.shortVersion.isEmpty() || item.versionText.isEmpty());
        // A signature from the feed never passes for bytes and a key it was not made with.
        if (const std::optional<QByteArray> signature = UpdateSignature::decodeSignature(item.signature)) {
            FUZZ_CHECK(signature->size() == UpdateSignature::signatureSize);
            FUZZ_CHECK(!UpdateSignature::verify(keyPair().publicKey, xml, *signature));
        }
        if (const std::optional<QByteArray> key = UpdateSignature::decodePublicKey(item.signature))
            FUZZ_CHECK(key->size() == UpdateSignature::publicKeySize);
    }
    const QVersionNumber running(1, 2);
    const QSet<QString> channels{QStringLiteral("beta")};
    const std::optional<AppcastItem> best = AppcastFeed::bestUpdate(items, running, channels);
    for (const AppcastItem &item : items) {
        const bool allowed = item.channel.isEmpty() || channels.contains(item.channel);
        const bool newer = QVersionNumber::compare(item.version.normalized(), running) > 0;
        if (allowed && newer) {
            FUZZ_CHECK(best);
            FUZZ_CHECK(QVersionNumber::compare(item.version.normalized(), best->version.normalized()) <= 0);
        }
    }
    if (best) {
        FUZZ_CHECK(best->channel.isEmpty() || channels.contains(best->channel));
        FUZZ_CHECK(QVersionNumber::compare(best->version.normalized(), running) > 0);
    }
}

void checkSignature(const QByteArray &bytes)
{
    const QByteArray signature = sign(bytes);
    const QByteArray &key = keyPair().publicKey;
    FUZZ_CHECK(UpdateSignature::verify(key, bytes, signature));
    const std::optional<QByteArray> decoded = UpdateSignature::decodeSignature(QString::fromLatin1(signature.toBase64()));
    FUZZ_CHECK(decoded && *decoded == signature);
    // One more byte, one byte less, one bit changed: refused.
    FUZZ_CHECK(!UpdateSignature::verify(key, bytes + 'x', signature));
    if (!bytes.isEmpty()) {
        FUZZ_CHECK(!UpdateSignature::verify(key, bytes.chopped(1), signature));
        QByteArray changed = bytes;
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
        FUZZ_CHECK(!UpdateSignature::verify(key, changed, signature));
    }
    QByteArray flipped = signature;
    flipped[0] = char(flipped[0] ^ 0x80);
    FUZZ_CHECK(!UpdateSignature::verify(key, bytes, flipped));
    FUZZ_CHECK(!UpdateSignature::verify(key.first(31), bytes, signature));
    FUZZ_CHECK(!UpdateSignature::verify(key, bytes, signature.first(63)));
    // The bytes as a signature under our key: refused. (As a key they may verify: a
    // small-order key such as 32 zero bytes passes some messages with a zero signature,
    // which is why the key is the build's own and never read from outside.)
    FUZZ_CHECK(!UpdateSignature::verify(key, bytes, bytes.left(64).leftJustified(64, '\0'))
               || bytes.left(64).leftJustified(64, '\0') == signature);
    UpdateSignature::verify(bytes.left(32).leftJustified(32, '\0'), bytes, bytes.left(64).leftJustified(64, '\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkFeed(bytes);
    checkSignature(bytes);
    return 0;
}
