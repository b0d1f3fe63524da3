#pragma once

#include "diagnostics/DiagnosticLogBuffer.h"

#include <QList>

// What the readers told the diagnostic log (diagnostic_log_stub.cpp stands in for the
// real one, which writes files of its own and runs a writer thread).
struct LoggedLine {
    DiagnosticLogBuffer::Level level;
    QString category;
    QString message;
    std::optional<LoggedError> error;
};
QList<LoggedLine> &loggedLines();
