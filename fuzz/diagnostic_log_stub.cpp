// The diagnostic log as the fuzz targets need it: add() keeps each line in memory for
// the target to read, nothing goes to a file or to the system log.
#include "DiagnosticLogStub.h"

QList<LoggedLine> &loggedLines()
{
    static QList<LoggedLine> lines;
    return lines;
}

struct DiagnosticLogBuffer::FileWriter {};

DiagnosticLogBuffer::DiagnosticLogBuffer(int capacity, const QString &)
    : m_maxEntries(capacity)
{
}

DiagnosticLogBuffer::~DiagnosticLogBuffer() = default;

DiagnosticLogBuffer &DiagnosticLogBuffer::shared()
{
    static DiagnosticLogBuffer buffer(sharedCapacity);
    return buffer;
}

void DiagnosticLogBuffer::add(Level level, const QString &category, const QString &message,
                              const std::optional<LoggedError> &error)
{
    loggedLines().append({level, category, message, error});
}
