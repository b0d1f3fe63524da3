#pragma once

#include <QString>

// Text a label may wrap however it was written: a run of more than `longestRun`
// characters without a space (a server's token, a long name) gets a zero-width space
// after every `longestRun` characters, so word wrapping can break it instead of
// widening the label past its window. Everything else stays as it is.
namespace TolvernBreakableText {

inline constexpr QChar breakOpportunity = QChar(0x200B);

QString make(const QString &text, int longestRun = 20);

} // namespace TolvernBreakableText
