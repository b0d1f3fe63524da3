#include "AccountFailureText.h"

#include "signin/OAuthDriver.h"
#include "records/TolvernError.h"

#include <QRegularExpression>

#include <typeinfo>

namespace {

using Case = TolvernError::Case;

QString caseName(Case kind)
{
    switch (kind) {
    case Case::serverError: return QStringLiteral("serverError");
    case Case::malformedResponse: return QStringLiteral("malformedResponse");
    case Case::authorizationFailed: return QStringLiteral("authorizationFailed");
    case Case::keychainFailure: return QStringLiteral("keychainFailure");
    case Case::clientKilled: return QStringLiteral("clientKilled");
    case Case::requiresUpgrade: return QStringLiteral("requiresUpgrade");
    case Case::dpopUnavailable: return QStringLiteral("dpopUnavailable");
    case Case::notSignedIn: return QStringLiteral("notSignedIn");
    case Case::sessionExpired: return QStringLiteral("sessionExpired");
    case Case::networkUnavailable: return QStringLiteral("networkUnavailable");
    case Case::authorizationCancelled: return QStringLiteral("authorizationCancelled");
    }
    return QStringLiteral("unknown");
}

// The library's own reason words ("discovery_empty", "TvsResponse"); anything else in
// that place is a description, which may quote a URL or a server.
bool isReasonWord(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,39}$"));
    return word.match(text).hasMatch();
}

QString shortened(const QString &text)
{
    if (text.size() <= AccountFailureText::serverWordsLimit)
        return text;
    return text.left(AccountFailureText::serverWordsLimit - 1).trimmed() + QChar(0x2026);
}

// A link in any of its common spellings: "scheme://", "www.", a scheme that needs no
// slashes ("mailto:"), or a host name followed by a path ("example.com/help").
bool containsURL(const QString &text)
{
    static const QRegularExpression link(QStringLiteral(
        R"((?i)[a-z][a-z0-9+.-]*:/|\bwww\.|\b(?:mailto|tel|sms|data|javascript|file|sorvane):)"
        R"(|\b[a-z0-9-]+(?:\.[a-z0-9-]+)+/)"));
    return link.match(text).hasMatch();
}

// What the auth server said, as the OAuth client renders it: the error code, then ": "
// and the description, on one line. A part that carries a link is not shown at all:
// cutting the link out would leave a sentence pointing nowhere, and a link in a sign-in
// failure is what a hostile page would send. Empty when nothing may be shown.
QString serverWords(const TolvernError::Cause &cause)
{
    QStringList parts;
    for (const QString &text : {cause.serverError, cause.serverDescription}) {
        const QString line = text.simplified();
        if (!line.isEmpty() && !containsURL(line))
            parts << line;
    }
    return parts.join(QStringLiteral(": "));
}

QString authorizationMessage(const TolvernError &error)
{
    switch (OAuthDriver::failureKind(error)) {
    case OAuthDriver::FailureKind::serverReply:
        // The auth server's answer to this very request: its words are the news.
        if (const QString words = serverWords(*error.cause()); !words.isEmpty())
            return QStringLiteral("Sign-in failed: ") + shortened(words);
        break;
    case OAuthDriver::FailureKind::unreachable:
        return TolvernError::networkUnavailable().errorDescription();
    case OAuthDriver::FailureKind::browserUnavailable:
        return QString::fromLatin1(AccountFailureText::openFailed);
    case OAuthDriver::FailureKind::other:
        break;
    }
    return QString::fromLatin1(AccountFailureText::tryAgain);
}

} // namespace

namespace AccountFailureText {

QString message(const std::exception &error)
{
    const auto *failure = dynamic_cast<const TolvernError *>(&error);
    if (!failure)
        return QString::fromLatin1(tryAgain);
    switch (failure->kind()) {
    case Case::authorizationFailed:
        return authorizationMessage(*failure);
    case Case::keychainFailure:
        return failure->errorDescription() + QLatin1Char(' ') + QString::fromLatin1(keyringHelp);
    default:
        break;
    }
    const QString text = failure->errorDescription();
    return text.isEmpty() ? QString::fromLatin1(tryAgain) : text;
}

QString analyticsReason(const std::exception &error)
{
    const auto *failure = dynamic_cast<const TolvernError *>(&error);
    if (!failure)
        return QStringLiteral("exception:") + QString::fromLatin1(typeid(error).name());
    if (const std::optional<TolvernError::Cause> &cause = failure->cause())
        return cause->domain + QLatin1Char(':') + QString::number(cause->code);
    QString reason = QStringLiteral("TolvernError:") + caseName(failure->kind());
    switch (failure->kind()) {
    case Case::serverError:
        reason += QLatin1Char(':') + QString::number(failure->status());
        break;
    case Case::keychainFailure:
        reason += QLatin1Char(':') + QString::number(failure->keychainStatus());
        break;
    case Case::authorizationFailed:
    case Case::dpopUnavailable:
        if (isReasonWord(failure->reason()))
            reason += QLatin1Char(':') + failure->reason();
        break;
    case Case::malformedResponse:
        if (failure->field() && isReasonWord(*failure->field()))
            reason += QLatin1Char(':') + *failure->field();
        break;
    default:
        break;
    }
    return reason;
}

} // namespace AccountFailureText
