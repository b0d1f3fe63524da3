/*
 * The S256 challenge is the unpadded base64url of the verifier's SHA-256; generate's 32 random
 * bytes give a 43-character verifier.
 */
#include "PKCE.h"

#include "crypto/Base64URL.h"
#include "crypto/SecureRandom.h"

#include <QCryptographicHash>

PKCE::PKCE(const QString &verifier)
    : codeVerifier(verifier)
    , codeChallenge(Base64URL::encode(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)))
    , codeChallengeMethod(QStringLiteral("S256"))
{
}

PKCE PKCE::generate()
{
    return PKCE(SecureRandom::urlSafeString(32));
}
