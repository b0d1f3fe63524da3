#pragma once

#include <QString>
#include <QStringView>

// Which parts of a Markdown line are prose for the spell checker. Not prose: code
// spans, fenced code, math ("$…$" and "$$…$$", the preview's own rules), link and
// image targets, autolinks and the label and target of a reference definition. Link
// text, image descriptions and titles stay prose.
//
// It reads a line at a time. Fenced code and display math run over several lines, so
// each line starts in the state the line before it ended in: the caller carries it
// (the spelling decorator keeps it as each block's user state). A line that opens
// with "$$" and does not close it starts a formula that runs to its closing "$$" or
// the next blank line, so a formula being typed is not underlined before it is closed.
namespace MarkdownProse {

// A line that starts outside any fence or display math; the first line's state.
constexpr int prose = 0;

// The state after `line` for a line that starts in `state` (a value this function
// returned, or `prose`). With `masked`, also gives the line with every character that
// is not prose replaced by a blank, so words and their neighbours keep their places.
int scanLine(QStringView line, int state, QString *masked = nullptr);

} // namespace MarkdownProse
