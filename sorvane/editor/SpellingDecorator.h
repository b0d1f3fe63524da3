#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>

class QMenu;
class QTextBlock;
class QTextDocument;
class SorvaneTextView;

// Spell underlines over the visible lines of one text view and the spelling entries
// of its context menu (suggestions, Learn, Ignore), answered by SpellChecker. The
// underlines sit in the blocks' decorations beside the highlighting. Code, math and
// link targets are not prose (MarkdownProse); whether a line starts inside a fence or
// a formula is kept as each block's user state, known from the top of the text down
// to the last line checked and forgotten from an edit on. EditorView attaches one per
// editor, forwards the "spellCheck" setting to it and calls `schedule` whenever the
// text or the visible range moves.
class SpellingDecorator : public QObject
{
    Q_OBJECT
public:
    static constexpr int checkDelayMs = 500;
    // How far past the visible part of a long line its words are checked.
    static constexpr int windowMargin = 500;

    SpellingDecorator(SorvaneTextView *view, bool enabled, QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // On checks the visible lines at once; off removes every underline.
    void setEnabled(bool on);

    // Checks the visible lines after a pause; a new call restarts the pause.
    void schedule();
    bool isCheckPending() const { return m_timer.isActive(); }
    // Checks the visible lines now.
    void check();
    // Removes every underline, visible or not.
    void clear();

    // Puts the spelling entries for the misspelled word at `position`, if any,
    // at the top of `menu`.
    void addActions(QMenu *menu, int position);

    // The misspelled words of one line, as underline formats relative to the line; with
    // a window, only the words that reach into [from, to) of the line.
    QList<QTextLayout::FormatRange> misspelledRanges(const QTextBlock &block, int from = 0, int to = -1);

private:
    // The state the block starts in (MarkdownProse), worked out from the last block
    // whose state is known.
    int stateBefore(const QTextBlock &block);
    void forgetStatesFrom(int position);
    void followDocument();

    SorvaneTextView *m_view;
    QTimer m_timer;
    bool m_enabled;
    QPointer<QTextDocument> m_stateDocument;
    // The blocks up to this number hold the state they end in as their user state.
    int m_statesKnownThrough = -1;
};
