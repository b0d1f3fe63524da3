/*
 * Turns the platform's Apple sign-in answer into the library's records and errors, while reporting
 * the sheet itself unavailable. authorize always fails. So only authorizationFromCredential and
 * errorFromPlatformError carry logic, and both are static and use no driver state.
 */
#include "SignInWithAppleDriver.h"

#include <QStringDecoder>

namespace {
// The platform's code for a sheet the user dismissed.
constexpr int canceledCode = 1001;

std::optional<QString> strictUtf8(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    // Decodes statelessly and strictly: any invalid byte sequence sets hasError, and the whole
    // value is dropped rather than kept with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
} // namespace

SignInWithAppleDriver::SignInWithAppleDriver(TolvernConfig config)
    : m_config(std::move(config))
{
}

bool SignInWithAppleDriver::isAvailable()
{
    return false;
}

QCoro::Task<SignInWithAppleDriver::AppleAuthorization> SignInWithAppleDriver::authorize(QObject *window)
{
    Q_UNUSED(window);
    // Throws before co_return, so the failure is delivered through the returned task. The
    // co_return only makes this function a coroutine.
    throw TolvernError::authorizationFailed(QStringLiteral("siwa_unavailable"));
    co_return AppleAuthorization{};
}

SignInWithAppleDriver::AppleAuthorization SignInWithAppleDriver::authorizationFromCredential(const Credential &credential)
{
    if (!credential.isAppleIDCredential)
        throw TolvernError::authorizationFailed(QStringLiteral("siwa_missing_credential"));
    const std::optional<QString> code = strictUtf8(credential.authorizationCode);
    // Invalid UTF-8 in the code counts as a missing code. An undecodable identity token, by
    // contrast, just becomes absent.
    if (!code)
        throw TolvernError::authorizationFailed(QStringLiteral("siwa_missing_authcode"));
    return AppleAuthorization{*code,
                              strictUtf8(credential.identityToken),
                              credential.user,
                              credential.givenName,
                              credential.familyName,
                              credential.email};
}

TolvernError SignInWithAppleDriver::errorFromPlatformError(int code, const QString &localizedDescription)
{
    // Only the code is compared, and the description is dropped for a cancel.
    if (code == canceledCode)
        return TolvernError::authorizationCancelled();
    return TolvernError::authorizationFailed(localizedDescription);
}
