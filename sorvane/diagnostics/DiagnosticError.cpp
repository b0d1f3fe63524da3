/*
 * Turns the upload's HTTP reply into either a short code or a DiagnosticError, and turns errors
 * into text for the user and the log. fromUploadReply checks the status first and uses
 * serverMessage to pull the service's own text from a failed reply. A 2xx reply must carry a
 * non-empty string short_code. description maps each kind to text, passing the stored message
 * through for Server and Transport.
 */
#include "DiagnosticError.h"

#include <QJsonDocument>
#include <QJsonObject>

Result<QString, DiagnosticError> DiagnosticError::fromUploadReply(int status, const QByteArray &body)
{
    // Any status outside 200..299, such as 413 or 500, is an error. A body with no usable text
    // gives ServerUnknown, which has no description.
    if (status < 200 || status > 299) {
        if (const std::optional<QString> message = serverMessage(body))
            return server(*message);
        return of(Kind::ServerUnknown);
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that is not a JSON object, or that lacks short_code, gives an undefined value and so
    // ends in MalformedResponse.
    const QJsonValue shortCode = document.isObject() ? document.object().value(QStringLiteral("short_code")) : QJsonValue();
    if (!shortCode.isString() || shortCode.toString().isEmpty())
        return of(Kind::MalformedResponse);
    return shortCode.toString();
}

std::optional<QString> DiagnosticError::serverMessage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // "error" is tried before "message". A non-string value under either key is skipped.
    for (const QString &key : {QStringLiteral("error"), QStringLiteral("message")}) {
        const QJsonValue value = object.value(key);
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}

std::optional<QString> DiagnosticError::description() const
{
    switch (kind) {
    case Kind::Server:
    case Kind::Transport:
        return message;
    case Kind::NotSignedIn:
        return QStringLiteral("Sign in to sorv.ane before sending a report.");
    case Kind::Unavailable:
        return QStringLiteral("Diagnostics are temporarily unavailable. Please try again.");
    case Kind::MalformedResponse:
        return QStringLiteral("The diagnostics server returned an unexpected response.");
    case Kind::PayloadTooLarge:
        return QStringLiteral("Diagnostic report exceeded the size limit. Please try again.");
    case Kind::Busy:
        return QStringLiteral("A diagnostic report is already being sent.");
    case Kind::ServerUnknown:
        return std::nullopt;
    }
    return std::nullopt;
}

LoggedError DiagnosticError::toLoggedError() const
{
    const QString type = kind == Kind::Transport ? QStringLiteral("NetworkError") : QStringLiteral("DiagnosticError");
    // A ServerUnknown error is logged with an empty description.
    return {type, description().value_or(QString())};
}
