/*
 * Maps each AuthScheme to its case-name string and back. Decoding walks allCases() and compares
 * raw values, so a new case must be added to both the switch and the list.
 */
#include "AuthScheme.h"

namespace AuthSchemes {

QString rawValue(AuthScheme scheme)
{
    switch (scheme) {
    case AuthScheme::aswas: return QStringLiteral("aswas");
    case AuthScheme::loopback: return QStringLiteral("loopback");
    case AuthScheme::systemBrowser: return QStringLiteral("systemBrowser");
    }
    // Reached only for a value outside the declared cases.
    return QString();
}

std::optional<AuthScheme> fromRawValue(const QString &raw)
{
    for (AuthScheme scheme : allCases()) {
        if (rawValue(scheme) == raw)
            return scheme;
    }
    return std::nullopt;
}

QList<AuthScheme> allCases()
{
    return {AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser};
}

} // namespace AuthSchemes
