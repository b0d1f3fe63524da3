/*
 * Checks the encrypted envelope that EncryptionService writes and reads. The envelope is the four
 * bytes "srvn", a version byte, then salt, nonce and tag, each preceded by a one-byte length, and
 * finally the AES-256-GCM ciphertext. Helpers in the anonymous namespace derive keys, seal text
 * and assemble envelopes byte by byte on their own, so the tests can feed decrypt and
 * decryptWithRounds both well-formed and deliberately damaged data. The slots cover round trips
 * with their fixed offsets, fresh randomness on each call, reading versions 1 and 2, each
 * rejection with its error kind and message, the prefix test of isEncrypted, and the round count
 * that encrypt and decrypt use.
 */
#include "TestEnvironment.h"

#include "documents/encryption/EncryptionService.h"

#include <QApplication>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/kdf.h>

// Envelopes are built here with OpenSSL's own calls (PBKDF2 through PKCS5, HKDF
// through the EVP_PKEY interface, not the code under test), and the derived keys
// are checked against values computed once with python3's hashlib/hmac.
//
// A derivation at the app's full cost takes long under the memory checks (OpenSSL
// allocates in every round), so only the cases about that cost pay it; the cases
// about the envelope's layout and its errors derive with fewer rounds.
namespace {
// A 16-byte salt and a 12-byte nonce match what encryptWithRounds writes, so the fixed envelopes
// share its offsets: salt at 6 to 21, nonce length at 22, nonce at 23 to 34, tag length at 35.
const QByteArray fixedSalt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
const QByteArray fixedNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
// The check mark makes the UTF-8 encoding matter; every derivation here uses toUtf8() so the bytes
// agree with what the service derives from the QString.
const QString fixedPassphrase = QStringLiteral("correct horse ✓");
// The count every file the app wrote was made with: a change would leave them unreadable.
constexpr int appRounds = 210000;
// Passed to every WithRounds call and used as pbkdf2Key's default, so helper-built envelopes open
// through decryptWithRounds(..., cheapRounds).
constexpr int cheapRounds = 1000;
// python3: hashlib.pbkdf2_hmac('sha256', passphrase, salt, 210000, 32)
const QByteArray pythonPbkdf2Key =
    QByteArray::fromHex("b1a4363d3b1d9b4aae5c1d1e56683153980fc0d9e2bebe722fad8dc4e8d9398c");
// python3: hashlib.pbkdf2_hmac('sha256', passphrase, salt, 1000, 32)
const QByteArray pythonCheapPbkdf2Key =
    QByteArray::fromHex("79153f64c641de20c263710b67e03953c65c97d70aab7f9e496ab365b249be38");
// python3: HKDF-SHA256 (RFC 5869 with hmac) over passphrase, salt, info "sorvane-v1"
const QByteArray pythonHkdfKey =
    QByteArray::fromHex("eb817375f583d9ff0aea116e756168adc138da09e1a26bb468923795a0bb8818");

// PBKDF2-HMAC-SHA256 producing 32 bytes, the AES-256 key size; the return value is not checked, so
// a failed call would leave the all-zero buffer.
QByteArray pbkdf2Key(const QByteArray &passphrase, const QByteArray &salt, int rounds = cheapRounds)
{
    QByteArray key(32, '\0');
    PKCS5_PBKDF2_HMAC(passphrase.constData(), int(passphrase.size()),
                      reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), rounds,
                      EVP_sha256(), 32, reinterpret_cast<unsigned char *>(key.data()));
    return key;
}

// HKDF-SHA256 with the salt, the passphrase as input key and the 10-byte info literal, producing
// 32 bytes. The version 1 rows seal with pythonHkdfKey directly, so this result only feeds the
// comparison in independentKeysMatchPython.
QByteArray hkdfKey(const QByteArray &passphrase, const QByteArray &salt)
{
    QByteArray key(32, '\0');
    size_t length = 32;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()));
    EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char *>(passphrase.constData()),
                               int(passphrase.size()));
    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char *>("sorvane-v1"), 10);
    EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char *>(key.data()), &length);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// GCM output kept split because the envelope stores the tag ahead of the ciphertext.
struct Sealed {
    QByteArray ciphertext;
    QByteArray tag;
};

Sealed seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain)
{
    // GCM adds no padding, so the ciphertext is exactly as long as the plaintext; the tag is the
    // full 16 bytes.
    Sealed out{QByteArray(plain.size(), '\0'), QByteArray(16, '\0')};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The IV length is set before the key and nonce are given, which lets callers seal with nonces
    // other than 12 bytes, such as the 16-byte row below.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    // An empty plaintext gets no update call; len stays 0 and the tag alone covers the empty
    // message.
    if (!plain.isEmpty())
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.ciphertext.data()), &len,
                          reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    // Written at offset len after the update; GCM emits nothing here, but the tag can only be read
    // once Final has run.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.ciphertext.data()) + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.tag.data());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// No length is validated and each one is stored as a single char, so callers can build
// inconsistent layouts on purpose. With a 16-byte salt, 12-byte nonce and 16-byte tag the header
// comes to 4+1+1+16+1+12+1+16 = 52 bytes.
QByteArray envelope(char version, const QByteArray &salt, const QByteArray &nonce, const QByteArray &tag,
                    const QByteArray &ciphertext)
{
    QByteArray out("srvn");
    out.append(version);
    out.append(char(salt.size())).append(salt);
    out.append(char(nonce.size())).append(nonce);
    out.append(char(tag.size())).append(tag);
    return out.append(ciphertext);
}

// A version 2 envelope of `plain` under the fixed salt, nonce and passphrase.
QByteArray fixedV2(const QByteArray &plain, int rounds = cheapRounds)
{
    const Sealed s = seal(pbkdf2Key(fixedPassphrase.toUtf8(), fixedSalt, rounds), fixedNonce, plain);
    return envelope(2, fixedSalt, fixedNonce, s.tag, s.ciphertext);
}
} // namespace

class tst_EncryptionService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins both PBKDF2 counts and HKDF to precomputed values, so a failure in the service's tests
    // can't come from these helpers. Only this slot and the next one derive at appRounds.
    void independentKeysMatchPython()
    {
        // Guards the envelope builder below: OpenSSL's derivations agree with python's.
        QCOMPARE(pbkdf2Key(fixedPassphrase.toUtf8(), fixedSalt, appRounds).toHex(), pythonPbkdf2Key.toHex());
        QCOMPARE(pbkdf2Key(fixedPassphrase.toUtf8(), fixedSalt).toHex(), pythonCheapPbkdf2Key.toHex());
        QCOMPARE(hkdfKey(fixedPassphrase.toUtf8(), fixedSalt).toHex(), pythonHkdfKey.toHex());
    }

    // The app's own calls derive at the full cost: what encrypt() writes opens with that
    // count and no other, and an envelope built independently with it opens through
    // decrypt(). The rounds given to the other calls are the ones they derive with.
    void theAppDerivesAtTheFullCost()
    {
        const QString text = QStringLiteral("Known text — ünïcödé ✓\n");
        EncryptionError error;
        const auto written = EncryptionService::encrypt(text, fixedPassphrase, &error);
        QVERIFY2(written, qPrintable(error.localizedDescription()));
        // Opening at appRounds succeeds and opening at cheapRounds fails authentication, which
        // shows encrypt used exactly appRounds.
        QCOMPARE(EncryptionService::decryptWithRounds(*written, fixedPassphrase, appRounds), std::optional(text));
        QVERIFY(!EncryptionService::decryptWithRounds(*written, fixedPassphrase, cheapRounds, &error));
        QCOMPARE(error.localizedDescription(), EncryptionError::authenticationFailedText());

        // Plain decrypt must also derive at appRounds to open an envelope built independently at
        // that count.
        const auto read = EncryptionService::decrypt(fixedV2(text.toUtf8(), appRounds), fixedPassphrase, &error);
        QVERIFY2(read, qPrintable(error.localizedDescription()));
        QCOMPARE(*read, text);

        // No derivation without a round.
        error = EncryptionError(EncryptionError::invalidEncoding);
        QVERIFY(!EncryptionService::encryptWithRounds(text, fixedPassphrase, 0, &error));
        QCOMPARE(int(error.kind()), int(EncryptionError::keyDerivationFailed));
    }

    void roundTrip_data()
    {
        // The rows cover an empty string, ASCII, and multi-byte text with a byte-order mark and an
        // embedded NUL. The last row is exactly 1024*1024 QChars, which is more than that in UTF-8
        // because of the umlauts.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("# Notes\n\nPlain *ASCII* text.\n");
        QTest::newRow("multi-byte") << QStringLiteral("\uFEFFGrüße — 日本語 😀 \u0000 end");
        QString big;
        big.reserve(1024 * 1024);
        while (big.size() < 1024 * 1024)
            big += QStringLiteral("Line %1 of a long document with ünïcödé.\n").arg(big.size());
        big.truncate(1024 * 1024);
        QTest::newRow("1 MB") << big;
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        EncryptionError error;
        const QString passphrase = QStringLiteral("pässphrase");
        const auto data = EncryptionService::encryptWithRounds(text, passphrase, cheapRounds, &error);
        QVERIFY2(data, qPrintable(error.localizedDescription()));
        // 52 header bytes plus one ciphertext byte per UTF-8 byte; for "ascii" that is 52 + 30 =
        // 82.
        QCOMPARE(data->size(), 52 + text.toUtf8().size());
        QCOMPARE(data->left(6), QByteArray("srvn\x02\x10", 6));
        QCOMPARE(quint8(data->at(5)), quint8(16));
        // The nonce length byte sits at 22, right after the 16-byte salt starting at 6; the tag
        // length sits at 35, after the 12-byte nonce.
        QCOMPARE(quint8(data->at(22)), quint8(12));
        QCOMPARE(quint8(data->at(35)), quint8(16));
        QVERIFY(EncryptionService::isEncrypted(*data));
        if (!text.isEmpty())
            QVERIFY(!data->contains(text.toUtf8().left(16)));

        const auto back = EncryptionService::decryptWithRounds(*data, passphrase, cheapRounds, &error);
        QVERIFY2(back, qPrintable(error.localizedDescription()));
        // Compared as UTF-8 bytes, so a change to the NUL or byte-order mark in the multi-byte row
        // would show up.
        QCOMPARE(back->toUtf8(), text.toUtf8());
    }

    void freshSaltAndNonceEachTime()
    {
        const QString text = QStringLiteral("same");
        const auto first = EncryptionService::encryptWithRounds(text, QStringLiteral("pw"), cheapRounds);
        const auto second = EncryptionService::encryptWithRounds(text, QStringLiteral("pw"), cheapRounds);
        QVERIFY(first && second);
        // Bytes 6 to 21 are the salt and bytes 23 to 34 are the nonce; both must differ between
        // two calls with identical input.
        QVERIFY(first->mid(6, 16) != second->mid(6, 16));
        QVERIFY(first->mid(23, 12) != second->mid(23, 12));
        QVERIFY(*first != *second);
    }

    void fixedEnvelopeDecrypts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("Known text — ünïcödé ✓\n");
        QTest::newRow("version 2, PBKDF2") << fixedV2(text.toUtf8()) << text;
        // Version 1 is sealed with the HKDF key, yet it is read with cheapRounds like the other
        // rows.
        const Sealed v1 = seal(pythonHkdfKey, fixedNonce, text.toUtf8());
        QTest::newRow("version 1, HKDF") << envelope(1, fixedSalt, fixedNonce, v1.tag, v1.ciphertext) << text;
        // Lengths other than the written ones are read by their length bytes.
        const QByteArray salt8 = fixedSalt.left(8);
        // A 16-byte nonce and an 8-byte salt shift every later offset, so the row only opens if
        // the reader follows the length bytes instead of fixed positions.
        const QByteArray nonce16 = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const Sealed odd = seal(pbkdf2Key(fixedPassphrase.toUtf8(), salt8), nonce16, text.toUtf8());
        QTest::newRow("version 2, other salt and nonce lengths")
            << envelope(2, salt8, nonce16, odd.tag, odd.ciphertext) << text;
        // An empty text gives a 52-byte envelope that carries only a tag, and it must decrypt to
        // an empty string.
        QTest::newRow("version 2, empty text") << fixedV2(QByteArray()) << QString();
    }

    void fixedEnvelopeDecrypts()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        EncryptionError error;
        const auto text = EncryptionService::decryptWithRounds(data, fixedPassphrase, cheapRounds, &error);
        QVERIFY2(text, qPrintable(error.localizedDescription()));
        QCOMPARE(*text, expected);
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");

        // The texts are compared exactly, so any wording change in EncryptionError must be matched
        // here.
        const QString notOurs = QStringLiteral("This file is not a sorv.ane encrypted document.");
        const QString newer = QStringLiteral("This document uses a newer encryption format. Update sorv.ane to open it.");
        const QString notUtf8 = QStringLiteral("The decrypted content could not be read as UTF-8 text.");
        const QString authentication = EncryptionError::authenticationFailedText();
        const int notEncrypted = EncryptionError::notSorvaneEncrypted;
        const int cipher = EncryptionError::cipherFailure;

        // The plaintext is 54 bytes, so `good` is 106 bytes and has ciphertext at 52 onward for
        // the flip at 60.
        const QByteArray good = fixedV2("A secret worth keeping, long enough to flip a byte in.");
        const QString pw = fixedPassphrase;

        QTest::newRow("empty") << QByteArray() << pw << notEncrypted << notOurs;
        QTest::newRow("magic only") << QByteArray("srvn") << pw << notEncrypted << notOurs;
        // One byte short of the 52-byte minimum; it is rejected as not ours even though the magic
        // is intact.
        QTest::newRow("51 bytes with the magic") << fixedV2(QByteArray()).left(51) << pw << notEncrypted << notOurs;
        QByteArray wrongMagic = good;
        wrongMagic[3] = 'm';
        QTest::newRow("wrong magic") << wrongMagic << pw << notEncrypted << notOurs;
        // Version 0 gets the same "newer format" message as versions above 2.
        for (int v : {0, 3, 255}) {
            QByteArray versioned = good;
            versioned[4] = char(v);
            QTest::addRow("version %d", v) << versioned << pw << int(EncryptionError::unsupportedVersion) << newer;
        }

        // Length bytes that point past the end of the data.
        QByteArray saltPastEnd = good;
        saltPastEnd[5] = char(255);
        QTest::newRow("salt length past the end") << saltPastEnd << pw << notEncrypted << notOurs;
        QByteArray noncePastEnd = fixedV2(QByteArray());
        // A nonce of 200 bytes starting at 23 would run far past the 52-byte end.
        noncePastEnd[22] = char(200);
        QTest::newRow("nonce length past the end") << noncePastEnd << pw << notEncrypted << notOurs;
        QByteArray tagPastEnd = fixedV2(QByteArray());
        // A 17-byte tag starting at 36 would need 53 bytes, one more than the 52 present.
        tagPastEnd[35] = char(17);
        QTest::newRow("tag length one past the end") << tagPastEnd << pw << notEncrypted << notOurs;
        // 52 bytes or more, but the file ends inside the tag.
        const QByteArray longSalt(40, 's');
        // The header is 4+1+1+40+1+12+1 = 60 bytes before the tag, so cutting at 60 passes the
        // minimum length but leaves none of the 16 tag bytes.
        QTest::newRow("file ends inside the tag")
            << envelope(2, longSalt, fixedNonce, QByteArray(16, 't'), QByteArray()).left(60) << pw << notEncrypted
            << notOurs;
        // 4+1+1+45+1 = 52 bytes up to the nonce length byte; after the chop the file is exactly 52
        // bytes and ends there.
        QByteArray lastLengthByte = envelope(2, QByteArray(45, 's'), QByteArray(), QByteArray(), QByteArray());
        lastLengthByte.chop(1); // the tag length byte itself is missing
        QTest::newRow("file ends before the tag length")
            << lastLengthByte << pw << notEncrypted << notOurs;

        // Damage the cipher layer notices.
        const Sealed s = seal(pythonCheapPbkdf2Key, fixedNonce, "A secret worth keeping.");
        QTest::newRow("truncated tag (12 bytes)")
            << envelope(2, fixedSalt, fixedNonce, s.tag.left(12), s.ciphertext) << pw << cipher << authentication;
        QByteArray flippedCiphertext = good;
        // Byte 60 is the ninth ciphertext byte, since the ciphertext starts at 52.
        flippedCiphertext[60] = char(flippedCiphertext.at(60) ^ 0x01);
        QTest::newRow("flipped ciphertext byte") << flippedCiphertext << pw << cipher << authentication;
        QByteArray flippedTag = good;
        // Byte 40 is the fifth of the tag bytes that run from 36 to 51.
        flippedTag[40] = char(flippedTag.at(40) ^ 0x80);
        QTest::newRow("flipped tag byte") << flippedTag << pw << cipher << authentication;
        QByteArray flippedSalt = good;
        // Byte 7 is the second salt byte; a changed salt derives a different key, so this surfaces
        // as an authentication failure and not a layout error.
        flippedSalt[7] = char(flippedSalt.at(7) ^ 0x01);
        QTest::newRow("flipped salt byte") << flippedSalt << pw << cipher << authentication;
        QByteArray cut = good;
        cut.chop(1);
        // The passphrase differs from the right one only in the case of its first letter.
        QTest::newRow("ciphertext cut short") << cut << pw << cipher << authentication;
        QTest::newRow("wrong passphrase") << good << QStringLiteral("Correct horse ✓") << cipher << authentication;
        const Sealed v1 = seal(pythonHkdfKey, fixedNonce, "version one");
        QTest::newRow("wrong passphrase, version 1")
            << envelope(1, fixedSalt, fixedNonce, v1.tag, v1.ciphertext) << QStringLiteral("nope") << cipher
            << authentication;
        // 4+1+1+30+1+0+1+16+10 = 64 bytes, so the layout checks pass and the zero-length nonce
        // reaches the cipher, which has its own message for it.
        QByteArray noNonce = envelope(2, QByteArray(30, 's'), QByteArray(), QByteArray(16, 't'), QByteArray(10, 'c'));
        QTest::newRow("empty nonce") << noNonce << pw << cipher
                                     << QStringLiteral("The cipher refused a nonce of that length.");

        // These bytes are not valid UTF-8, and they authenticate correctly, so the failure comes
        // after decryption.
        const Sealed latin = seal(pythonCheapPbkdf2Key, fixedNonce, "caf\xe9 \xff\xfe");
        QTest::newRow("plaintext not UTF-8")
            << envelope(2, fixedSalt, fixedNonce, latin.tag, latin.ciphertext) << pw
            << int(EncryptionError::invalidEncoding) << notUtf8;
    }

    void badInput()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, passphrase);
        QFETCH(int, kind);
        QFETCH(QString, description);
        // The error starts as a kind no row expects, so each comparison proves decryptWithRounds
        // wrote the kind itself.
        EncryptionError error(EncryptionError::keyDerivationFailed);
        const auto text = EncryptionService::decryptWithRounds(data, passphrase, cheapRounds, &error);
        QVERIFY2(!text, qPrintable(text.value_or(QString())));
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.localizedDescription(), description);
        // Without an error out-parameter the answer is the same.
        QVERIFY(!EncryptionService::decryptWithRounds(data, passphrase, cheapRounds));
    }

    void isEncrypted_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("three bytes of the magic") << QByteArray("srv") << false;
        // Only the four-byte prefix is tested, so "srvn" alone counts as encrypted even though
        // decrypt rejects it as too short.
        QTest::newRow("magic only") << QByteArray("srvn") << true;
        QTest::newRow("magic and more") << QByteArray("srvn\x09whatever") << true;
        // The magic must start at byte 0, not merely appear somewhere.
        QTest::newRow("magic later") << QByteArray("#srvn") << false;
        QTest::newRow("markdown") << QByteArray("# Title\n") << false;
    }

    void isEncrypted()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, expected);
        QCOMPARE(EncryptionService::isEncrypted(data), expected);
    }

    void keyDerivationText()
    {
        QCOMPARE(EncryptionError(EncryptionError::keyDerivationFailed).localizedDescription(),
                 QStringLiteral("Could not derive an encryption key from that passphrase."));
    }
};

SORVANE_TEST_MAIN(tst_EncryptionService)
#include "tst_EncryptionService.moc"
