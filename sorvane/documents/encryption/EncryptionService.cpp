/*
 * Seals UTF-8 text with AES-256-GCM under a key derived from a passphrase, and reads such
 * envelopes back. Encrypting draws a fresh salt and nonce, derives the key with PBKDF2, seals the
 * text and prepends a header of magic, version and three length-prefixed fields. Decrypting checks
 * the magic and version, parses those fields, picks the key derivation by version, and releases
 * text only after the GCM tag verifies and the bytes decode as UTF-8. Passphrase bytes, keys and
 * the plaintext buffer sit in Wiped holders that clear them on every return path.
 */
#include "EncryptionService.h"

#include <QStringDecoder>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace {
constexpr char magic[4] = {'s', 'r', 'v', 'n'};
constexpr int writtenVersion = 2;
constexpr int saltLength = 16;
constexpr int nonceLength = 12;
constexpr int tagLength = 16;
constexpr int keyLength = 32;
constexpr const char *hkdfInfo = "sorvane-v1";

// Deleter for unique_ptr, so the cipher context is freed on each early return of the sealing and
// opening chains.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KdfContextFree {
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Key material and passphrase bytes are wiped when they go out of scope.
struct Wiped {
    QByteArray bytes;
    // Clears the bytes in place when the holder leaves scope, including on error returns; an empty
    // array has nothing to clear.
    ~Wiped()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

// Takes the oldest queued OpenSSL error and clears the rest, so the next failure does not report a
// stale entry. The fallback text is used when the queue is empty.
QString openSslText(const char *fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(fallback);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

// Callers may pass a null error pointer; the result is then only the empty optional.
void setError(EncryptionError *error, const EncryptionError &value)
{
    if (error)
        *error = value;
}

// Fetches the named algorithm from the default library context. The context holds its own
// reference to the algorithm, so the fetched handle is released at once. On success it yields a
// keyLength (32-byte) key for AES-256. A failed derive clears the error queue so it cannot surface
// in a later openSslText.
std::optional<QByteArray> runKdf(const char *name, OSSL_PARAM *params)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, name, nullptr);
    if (!kdf)
        return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(EVP_KDF_CTX_new(kdf));
    EVP_KDF_free(kdf);
    if (!ctx)
        return std::nullopt;
    QByteArray key(keyLength, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(key.data()), keyLength, params) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return key;
}

// OSSL_PARAM wants non-const buffers; a zero-length field still needs a valid pointer.
void *paramBuffer(const QByteArray &bytes)
{
    static char empty = 0;
    return bytes.isEmpty() ? static_cast<void *>(&empty) : const_cast<char *>(bytes.constData());
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}
} // namespace

// Counts below 1 are refused before reaching OpenSSL. digest is a mutable array because the string
// parameter takes char*, and a size of 0 lets OpenSSL take its length from the terminator.
std::optional<QByteArray> EncryptionService::deriveKeyPBKDF2(const QByteArray &passphrase, const QByteArray &salt,
                                                             int roundCount)
{
    if (roundCount < 1)
        return std::nullopt;
    unsigned int rounds = static_cast<unsigned int>(roundCount);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, paramBuffer(passphrase),
                                          static_cast<size_t>(passphrase.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramBuffer(salt), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &rounds),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return runKdf("PBKDF2", params);
}

// The passphrase bytes go in directly as HKDF input keying material with the fixed info label and
// no iteration count. This is reached only when reading version-1 envelopes.
std::optional<QByteArray> EncryptionService::deriveKeyHKDF(const QByteArray &passphrase, const QByteArray &salt)
{
    char digest[] = "SHA256";
    QByteArray info(hkdfInfo);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, paramBuffer(passphrase),
                                          static_cast<size_t>(passphrase.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramBuffer(salt), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return runKdf("HKDF", params);
}

// Checks only the magic; the version and fields are left to decryptWithRounds.
bool EncryptionService::isEncrypted(const QByteArray &data)
{
    return data.size() >= 4 && data.startsWith(QByteArray::fromRawData(magic, 4));
}

std::optional<QByteArray> EncryptionService::encrypt(const QString &plaintext, const QString &passphrase,
                                                     EncryptionError *error)
{
    // The app's encrypt path always uses the pbkdf2Rounds count fixed for this build.
    return encryptWithRounds(plaintext, passphrase, pbkdf2Rounds, error);
}

std::optional<QString> EncryptionService::decrypt(const QByteArray &data, const QString &passphrase,
                                                  EncryptionError *error)
{
    return decryptWithRounds(data, passphrase, pbkdf2Rounds, error);
}

std::optional<QByteArray> EncryptionService::encryptWithRounds(const QString &plaintext, const QString &passphrase,
                                                               int rounds, EncryptionError *error)
{
    // A new random salt and nonce on every call mean the same text and passphrase never give the
    // same envelope bytes.
    QByteArray salt(saltLength, '\0');
    QByteArray nonce(nonceLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), saltLength) != 1
        || RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceLength) != 1) {
        setError(error, EncryptionError::cipher(openSslText("The system could not provide random bytes.")));
        return std::nullopt;
    }

    const Wiped secret{passphrase.toUtf8()};
    const auto derived = deriveKeyPBKDF2(secret.bytes, salt, rounds);
    if (!derived) {
        setError(error, EncryptionError(EncryptionError::keyDerivationFailed));
        return std::nullopt;
    }
    const Wiped key{*derived};

    const QByteArray input = plaintext.toUtf8();
    QByteArray ciphertext(input.size(), '\0');
    unsigned char tag[tagLength];
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // The chain stops at the first failing step. The IV length is set before the key and nonce are
    // supplied. Empty input skips Update, but Final and GET_TAG still run, so an empty document
    // still gets an authenticating tag.
    const bool sealed = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key.bytes), bytesOf(nonce)) == 1
        && (input.isEmpty()
            || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(ciphertext.data()), &written,
                                 bytesOf(input), static_cast<int>(input.size())) == 1)
        && EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(ciphertext.data()) + written,
                               &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLength, tag) == 1;
    // GCM adds no padding, so a sealed text must come out exactly as long as its UTF-8 input.
    if (!sealed || written + finalWritten != input.size()) {
        setError(error, EncryptionError::cipher(openSslText("The document could not be encrypted.")));
        return std::nullopt;
    }

    QByteArray out;
    // The header is 4 magic + 1 version + 1+16 salt + 1+12 nonce + 1+16 tag = 52 bytes, which is
    // headerLength, so this reserve covers the whole envelope.
    out.reserve(headerLength + ciphertext.size());
    out.append(magic, 4);
    out.append(char(writtenVersion));
    out.append(char(saltLength)).append(salt);
    out.append(char(nonceLength)).append(nonce);
    out.append(char(tagLength)).append(reinterpret_cast<const char *>(tag), tagLength);
    out.append(ciphertext);
    return out;
}

std::optional<QString> EncryptionService::decryptWithRounds(const QByteArray &data, const QString &passphrase,
                                                            int rounds, EncryptionError *error)
{
    // Data shorter than the 52-byte header is rejected before any field is read.
    if (data.size() < headerLength || !isEncrypted(data)) {
        setError(error, EncryptionError(EncryptionError::notSorvaneEncrypted));
        return std::nullopt;
    }
    // The version byte follows the four magic bytes. 2 selects PBKDF2, 1 selects HKDF, and
    // anything else is refused.
    const int version = static_cast<unsigned char>(data.at(4));
    if (version != 1 && version != 2) {
        setError(error, EncryptionError(EncryptionError::unsupportedVersion));
        return std::nullopt;
    }

    // Each field is a length byte and that many bytes; a length that runs past the
    // end marks a damaged or forged file, reported like any other non-envelope.
    qsizetype offset = 5;
    // Example for a written envelope: at offset 5 the length byte 16 takes the salt from bytes 6
    // to 21 and moves offset to 22. The nonce length 12 then moves it to 35, and the tag length 16
    // moves it to 52, where the ciphertext starts.
    const auto field = [&](QByteArray *out) {
        if (offset >= data.size())
            return false;
        const qsizetype length = static_cast<unsigned char>(data.at(offset));
        // The length is compared with the bytes left after its own length byte. Example: size 40,
        // offset 35, length 16 gives 16 > 4, so parsing fails.
        if (length > data.size() - offset - 1)
            return false;
        *out = data.mid(offset + 1, length);
        offset += 1 + length;
        return true;
    };
    QByteArray salt, nonce, tag;
    if (!field(&salt) || !field(&nonce) || !field(&tag)) {
        setError(error, EncryptionError(EncryptionError::notSorvaneEncrypted));
        return std::nullopt;
    }
    // Everything after the three fields is ciphertext; it may be empty for an empty document.
    const QByteArray ciphertext = data.mid(offset);

    // GCM accepts shorter tags, but a short tag is easier to forge; only the full
    // 16 bytes authenticate. An empty nonce is refused by the cipher.
    if (tag.size() != tagLength) {
        setError(error, EncryptionError::cipher(EncryptionError::authenticationFailedText()));
        return std::nullopt;
    }
    if (nonce.isEmpty()) {
        setError(error, EncryptionError::cipher(QStringLiteral("The cipher refused a nonce of that length.")));
        return std::nullopt;
    }

    const Wiped secret{passphrase.toUtf8()};
    // rounds matters only for version 2; a version-1 file derives with HKDF whatever count is
    // passed.
    const auto derived = version == 2 ? deriveKeyPBKDF2(secret.bytes, salt, rounds) : deriveKeyHKDF(secret.bytes, salt);
    if (!derived) {
        setError(error, EncryptionError(EncryptionError::keyDerivationFailed));
        return std::nullopt;
    }
    const Wiped key{*derived};

    // The plaintext buffer is as long as the ciphertext and is wiped on every exit, including an
    // authentication failure.
    Wiped plain{QByteArray(ciphertext.size(), '\0')};
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // The nonce length comes from the file, not from nonceLength. The expected tag must be set
    // after Update and before Final, which compares against it.
    const bool prepared = ctx
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key.bytes), bytesOf(nonce)) == 1
        && (ciphertext.isEmpty()
            || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()), &written,
                                 bytesOf(ciphertext), static_cast<int>(ciphertext.size())) == 1)
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLength, const_cast<char *>(tag.constData())) == 1;
    if (!prepared) {
        setError(error, EncryptionError::cipher(openSslText("The cipher refused this document's parameters.")));
        return std::nullopt;
    }
    // Nothing decrypted leaves this function until the tag has been checked.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()) + written,
                            &finalWritten) != 1) {
        // A wrong passphrase and altered bytes both fail here with the same authentication text.
        ERR_clear_error();
        setError(error, EncryptionError::cipher(EncryptionError::authenticationFailedText()));
        return std::nullopt;
    }

    // Invalid UTF-8 sets hasError, and such text is refused rather than returned with replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(plain.bytes);
    if (decoder.hasError()) {
        setError(error, EncryptionError(EncryptionError::invalidEncoding));
        return std::nullopt;
    }
    return text;
}
