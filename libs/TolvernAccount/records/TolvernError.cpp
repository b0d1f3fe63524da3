/*
 * Constructs the library's error cases, renders their user-facing text and compares them. Every
 * public factory goes through make, which stores the status, the shared text slot and the
 * replacement URL, then computes the what() text once. Code, field, reason and minVersion all
 * share the single m_text slot. Which of them it means depends on the case.
 */
#include "TolvernError.h"

#include <cstring>

TolvernError::TolvernError(Case kind)
    : m_case(kind)
{
}

// m_what is filled last because it is derived from the payload just stored. It is kept as a member
// so that what() can return a pointer that lives as long as the error.
TolvernError TolvernError::make(Case kind, std::int32_t status, std::optional<QString> text,
                                std::optional<QUrl> replacement)
{
    TolvernError error(kind);
    error.m_status = status;
    error.m_text = std::move(text);
    error.m_replacement = std::move(replacement);
    error.m_what = error.errorDescription().toUtf8();
    return error;
}

// Without a code the text is shorter. For example, serverError(503) gives "Server error (503).",
// while serverError(503, "busy") gives "Server error (503 — busy).".
TolvernError TolvernError::serverError(int status, std::optional<QString> code)
{
    return make(Case::serverError, status, std::move(code));
}

TolvernError TolvernError::malformedResponse(std::optional<QString> field)
{
    return make(Case::malformedResponse, 0, std::move(field));
}

TolvernError TolvernError::authorizationFailed(const QString &reason, std::optional<Cause> cause)
{
    // The cause is attached after make, which is fine because it never appears in the text.
    TolvernError error = make(Case::authorizationFailed, 0, reason);
    error.m_cause = std::move(cause);
    return error;
}

// The keychain status reuses the m_status slot that serverError uses for its HTTP status.
TolvernError TolvernError::keychainFailure(std::int32_t status)
{
    return make(Case::keychainFailure, status);
}

TolvernError TolvernError::clientKilled(std::optional<QUrl> replacement)
{
    return make(Case::clientKilled, 0, std::nullopt, std::move(replacement));
}

TolvernError TolvernError::requiresUpgrade(const QString &minVersion)
{
    return make(Case::requiresUpgrade, 0, minVersion);
}

TolvernError TolvernError::dpopUnavailable(const QString &reason)
{
    return make(Case::dpopUnavailable, 0, reason);
}

TolvernError TolvernError::notSignedIn()
{
    return make(Case::notSignedIn);
}

TolvernError TolvernError::sessionExpired()
{
    return make(Case::sessionExpired);
}

TolvernError TolvernError::networkUnavailable()
{
    return make(Case::networkUnavailable);
}

TolvernError TolvernError::authorizationCancelled()
{
    return make(Case::authorizationCancelled);
}

// Builds the text from the case and its payload on each call. Callers that need it repeatedly can
// use what(), which holds the same text computed at construction.
QString TolvernError::errorDescription() const
{
    switch (m_case) {
    case Case::serverError:
        if (!m_text)
            return QStringLiteral("Server error (%1).").arg(m_status);
        return QStringLiteral("Server error (%1 \u2014 %2).").arg(m_status).arg(*m_text);
    case Case::malformedResponse:
        if (!m_text)
            return QStringLiteral("Couldn't read the server response.");
        return QStringLiteral("Couldn't read the server response (%1).").arg(*m_text);
    case Case::authorizationFailed:
        return QStringLiteral("Sign-in failed: ") + reason();
    case Case::keychainFailure:
        return QStringLiteral("Couldn't read your stored sign-in (%1).").arg(m_status);
    case Case::clientKilled:
        return QStringLiteral("This version is no longer supported. Please update.");
    case Case::requiresUpgrade:
        return QStringLiteral("Please update to version ") + minVersion() + QStringLiteral(" or later.");
    case Case::dpopUnavailable:
        return QStringLiteral("Device security key unavailable: ") + reason();
    case Case::notSignedIn:
        return QStringLiteral("Sign in to continue.");
    case Case::sessionExpired:
        return QStringLiteral("Your session expired. Please sign in again.");
    case Case::networkUnavailable:
        return QStringLiteral("Can't reach the network. Try again.");
    case Case::authorizationCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    }
    // Reached only if m_case holds a value outside the enum.
    return QString();
}

// m_what is left out because it follows from the fields that are compared.
bool TolvernError::operator==(const TolvernError &other) const
{
    return m_case == other.m_case && m_status == other.m_status && m_text == other.m_text
        && m_replacement == other.m_replacement;
}

char *toString(const TolvernError &error)
{
    // Prefixes the case's enum index. For example, notSignedIn, at index 7, prints "7: Sign in to
    // continue.". The caller frees the buffer with delete[].
    const QByteArray text = QByteArray::number(int(error.kind())) + ": " + error.errorDescription().toUtf8();
    char *copy = new char[size_t(text.size()) + 1];
    std::memcpy(copy, text.constData(), size_t(text.size()) + 1);
    return copy;
}
