#pragma once

#include "diagnostics/DiagnosticLogBuffer.h"

#include <QString>

#include <functional>
#include <optional>

// Where the session and recovery stores send their log lines. The default goes to the
// process-wide diagnostic log; tests pass their own to read the lines back.
using PersistenceLog = std::function<void(DiagnosticLogBuffer::Level level, const QString &category,
                                          const QString &message, const std::optional<LoggedError> &error)>;

// What one write of the session or of the snapshots did: ok, or the file it could not
// write and why.
struct PersistenceOutcome {
    bool ok = true;
    QString path;
    QString reason;
    // A damaged file this write found in its place and moved aside first: its new path.
    QString keptAside = {};
};

inline PersistenceLog diagnosticPersistenceLog()
{
    return [](DiagnosticLogBuffer::Level level, const QString &category, const QString &message,
              const std::optional<LoggedError> &error) {
        DiagnosticLogBuffer::shared().add(level, category, message, error);
    };
}
