/*
 * Copies text one character at a time, counting non-space characters since the last space or
 * break. A zero-width space goes in when the count reaches longestRun.
 */
#include "TolvernBreakableText.h"

namespace TolvernBreakableText {

QString make(const QString &text, int longestRun)
{
    QString made;
    made.reserve(text.size() + text.size() / qMax(longestRun, 1));
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == breakOpportunity) {
            run = 0;
        } else if (run == longestRun && !c.isLowSurrogate()) {
            made += breakOpportunity;
            run = 0;
        }
        made += c;
        if (!c.isSpace() && c != breakOpportunity && !c.isHighSurrogate())
            ++run;
    }
    return made;
}

} // namespace TolvernBreakableText
