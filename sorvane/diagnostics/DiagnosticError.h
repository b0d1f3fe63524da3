#pragma once

#include "DiagnosticLogBuffer.h"

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The uploader's errors, as the settings window and the log show them.
struct DiagnosticError {
    // Transport is not the service's answer: the HTTP client failed (refused, timed
    // out, TLS) and its own text is the description.
    enum class Kind { Server, NotSignedIn, Unavailable, MalformedResponse, PayloadTooLarge, Busy, ServerUnknown, Transport };

    Kind kind = Kind::ServerUnknown;
    QString message; // Server: the server's message; Transport: the client's text

    static DiagnosticError server(const QString &message) { return {Kind::Server, message}; }
    static DiagnosticError transport(const QString &description) { return {Kind::Transport, description}; }
    static DiagnosticError of(Kind kind) { return {kind, QString()}; }

    // What the upload's HTTP reply says: the short code of a 2xx reply, or the error
    // the status and body make of it. Bytes from the service, so anything may come.
    static Result<QString, DiagnosticError> fromUploadReply(int status, const QByteArray &body);
    // A server error body's "error", else its "message"; none for anything else.
    static std::optional<QString> serverMessage(const QByteArray &body);

    // The user-facing text; none for ServerUnknown.
    std::optional<QString> description() const;
    // The error as the diagnostic log records it.
    LoggedError toLoggedError() const;

    bool operator==(const DiagnosticError &other) const = default;
};
