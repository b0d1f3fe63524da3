/*
 * Underlines misspelled prose words in the lines a text view shows, and offers suggestions, Learn
 * and Ignore in its context menu. schedule() restarts a single-shot timer that runs check(), which
 * walks the visible blocks and asks misspelledRanges for underlines within a window around the
 * visible span. It stores only the blocks whose underlines changed and marks just those dirty.
 * misspelledRanges needs the Markdown state each line starts in, which stateBefore finds by
 * scanning forward from the last block whose user state is known. Edits to the followed document
 * lower that mark from the edited block on. addActions reads the stored ranges back to find the
 * word under a click.
 */
#include "SpellingDecorator.h"

#include "BlockDecorations.h"
#include "DocumentText.h"
#include "MarkdownProse.h"
#include "SorvaneTextView.h"
#include "SpellChecker.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

SpellingDecorator::SpellingDecorator(SorvaneTextView *view, bool enabled, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_enabled(enabled)
{
    // Each schedule() restarts this timer, so a burst of calls gives one check, checkDelayMs after
    // the last call.
    m_timer.setSingleShot(true);
    m_timer.setInterval(checkDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &SpellingDecorator::check);
}

void SpellingDecorator::setEnabled(bool on)
{
    // With no change there is nothing to do, so turning spelling on twice does not check twice.
    if (on == m_enabled)
        return;
    m_enabled = on;
    // Turning on checks at once rather than after the delay; turning off clears every block, not
    // only the visible ones.
    if (on)
        check();
    else
        clear();
}

void SpellingDecorator::schedule()
{
    // Stopping first means a restart pushes the check back, and that disabling or a missing
    // checker also cancels a check still waiting.
    m_timer.stop();
    if (m_enabled && SpellChecker::shared().isAvailable())
        m_timer.start();
}

void SpellingDecorator::followDocument()
{
    QTextDocument *document = m_view->document();
    // The user states and the mark belong to m_stateDocument only, so they stay valid only while
    // the view keeps the same document.
    if (document == m_stateDocument)
        return;
    if (m_stateDocument)
        disconnect(m_stateDocument, nullptr, this, nullptr);
    m_stateDocument = document;
    m_statesKnownThrough = -1;
    // Only the start of the change matters: every block from the one holding it is forgotten,
    // whatever was removed or added.
    connect(document, &QTextDocument::contentsChange, this,
            [this](int position, int, int) { forgetStatesFrom(position); });
}

void SpellingDecorator::forgetStatesFrom(int position)
{
    // The block holding the change may now end in another state; the one before it
    // still ends as it did.
    const int changed = m_stateDocument ? m_stateDocument->findBlock(position).blockNumber() : 0;
    // An edit in block 5 lowers the mark to at most 4, and one in block 0 lowers it to -1. min
    // keeps a mark that is already lower. A negative block number clamps to 0, which also gives
    // -1.
    m_statesKnownThrough = std::min(m_statesKnownThrough, std::max(changed, 0) - 1);
}

int SpellingDecorator::stateBefore(const QTextBlock &block)
{
    followDocument();
    const int number = block.blockNumber();
    // The first block, or one with no number, always starts in prose.
    if (number <= 0)
        return MarkdownProse::prose;
    // The previous block's user state is the state it ends in, which is the state this block
    // starts in.
    if (number - 1 <= m_statesKnownThrough)
        return block.previous().userState();
    // Resume just after the last known block. With none known, start from the first block in
    // prose.
    QTextBlock at = m_statesKnownThrough < 0 ? block.document()->firstBlock()
                                             : block.document()->findBlockByNumber(m_statesKnownThrough + 1);
    int state = m_statesKnownThrough < 0 ? MarkdownProse::prose : at.previous().userState();
    // With the mark at 2 and block 6 asked for, blocks 3, 4 and 5 are scanned and their ending
    // states stored. The mark becomes 5, and the state block 5 ends in is returned.
    for (int n = m_statesKnownThrough + 1; at.isValid() && n < number; at = at.next(), ++n) {
        state = MarkdownProse::scanLine(at.text(), state);
        at.setUserState(state);
    }
    m_statesKnownThrough = number - 1;
    return state;
}

QList<QTextLayout::FormatRange> SpellingDecorator::misspelledRanges(const QTextBlock &block, int from, int to)
{
    FormatRanges found;
    const QString text = block.text();
    // An empty line gets no ranges, and its state is neither stored nor counted in the mark.
    if (text.isEmpty())
        return found;
    // Code, math and link targets are blanked out: what is left is prose.
    QString line;
    // The ranges below are positions in `line` but are applied to the block's text, so they rely
    // on `line` keeping the block's offsets.
    const int ending = MarkdownProse::scanLine(text, stateBefore(block), &line);
    // The copy is needed because setUserState cannot be called through the const reference.
    // Storing the ending state lets the next line's stateBefore read it directly.
    QTextBlock(block).setUserState(ending);
    m_statesKnownThrough = std::max(m_statesKnownThrough, block.blockNumber());
    // Runs of letters and combining marks, joined by a straight or typographic apostrophe, so
    // "don't" is one word. Digits end a word.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}]+(?:['\u2019][\\p{L}\\p{M}]+)*"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    underline.setUnderlineColor(QColor(0xe0, 0x1b, 0x24));
    SpellChecker &checker = SpellChecker::shared();
    // A negative or too large end means the window runs to the end of the line.
    if (to < 0 || to > line.size())
        to = int(line.size());
    // Back to the start of the word the window begins in.
    while (from > 0 && (line.at(from - 1).isLetterOrNumber() || line.at(from - 1).isMark()))
        --from;
    auto it = word.globalMatch(line, from);
    while (it.hasNext()) {
        const auto match = it.next();
        const int start = int(match.capturedStart());
        const int length = int(match.capturedLength());
        // Matches come in order, so the first one starting at or past `to` ends the scan. A word
        // that starts inside the window and runs past its end is still checked.
        if (start >= to)
            break;
        const QString candidate = match.captured();
        // Single letters are never underlined.
        if (length < 2)
            continue;
        // Words glued to digits or underscores are identifiers, not prose.
        const QChar before = start > 0 ? line.at(start - 1) : QChar();
        const QChar after = start + length < line.size() ? line.at(start + length) : QChar();
        // "foo_bar" skips "foo", and "v2beta" skips "beta".
        if (before.isDigit() || after.isDigit() || before == u'_' || after == u'_')
            continue;
        // Acronyms and camel case are names.
        if (std::any_of(candidate.begin() + 1, candidate.end(), [](QChar c) { return c.isUpper(); }))
            continue;
        // Addresses and paths: the blank-separated run around the word holds a scheme,
        // an @ or a slash.
        int runFrom = start;
        // In "see example.com/page", the run around "example" is "example.com/page", which holds a
        // slash, so the word is skipped.
        while (runFrom > 0 && !line.at(runFrom - 1).isSpace())
            --runFrom;
        int runTo = start + length;
        while (runTo < line.size() && !line.at(runTo).isSpace())
            ++runTo;
        const QStringView run = QStringView(line).mid(runFrom, runTo - runFrom);
        if (run.contains(QLatin1String("://")) || run.contains(u'@') || run.contains(u'/') || run.startsWith(QLatin1String("www.")))
            continue;
        if (checker.isCorrect(candidate))
            continue;
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        range.format = underline;
        found.append(range);
    }
    return found;
}

void SpellingDecorator::check()
{
    m_timer.stop();
    QTextDocument *document = m_view->document();
    if (!m_enabled || !SpellChecker::shared().isAvailable() || DocumentText::length(document) <= 0)
        return;
    // visible is a document position and visibleLength a count of characters from it.
    const auto [visible, visibleLength] = m_view->visibleCharacterRange();
    int dirtyFrom = -1;
    int dirtyTo = -1;
    // The loop takes every block from the one holding the first visible character up to the one
    // starting at or before the last visible position.
    for (QTextBlock block = document->findBlock(visible); block.isValid() && block.position() <= visible + visibleLength;
         block = block.next()) {
        // Only what shows of a long line is read; its other underlines stay as they were.
        const int windowFrom = std::max(visible - block.position() - windowMargin, 0);
        const int windowTo = std::min(visible + visibleLength - block.position() + windowMargin, block.length() - 1);
        // When the window covers the whole line, the new result replaces all of its stored
        // underlines.
        const bool whole = windowFrom == 0 && windowTo == block.length() - 1;
        auto *decorations = BlockDecorations::of(block);
        FormatRanges spelling = misspelledRanges(block, windowFrom, windowTo);
        if (!whole && decorations)
            spelling = rangesOutside(decorations->spelling, windowFrom, windowTo) + spelling;
        // Unchanged blocks are skipped, and a block with no decorations and nothing found gets
        // none created.
        if ((!decorations && spelling.isEmpty()) || (decorations && decorations->spelling == spelling))
            continue;
        BlockDecorations::ensure(block)->spelling = spelling;
        BlockDecorations::lay(block);
        // The dirty span runs from the first changed block to the end of the last one, and takes
        // in any unchanged blocks between them.
        if (dirtyFrom < 0)
            dirtyFrom = block.position();
        dirtyTo = block.position() + block.length() - 1;
    }
    // Relayout of the touched lines only; this is not an edit (no undo, no signal).
    if (dirtyFrom >= 0)
        document->markContentsDirty(dirtyFrom, std::max(dirtyTo - dirtyFrom, 1));
}

void SpellingDecorator::clear()
{
    m_timer.stop();
    QTextDocument *document = m_view->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        auto *decorations = BlockDecorations::of(block);
        if (decorations && !decorations->spelling.isEmpty()) {
            decorations->spelling.clear();
            BlockDecorations::lay(block);
            // Each block with underlines is marked dirty on its own; the minimum of 1 covers empty
            // lines.
            document->markContentsDirty(block.position(), std::max(block.length() - 1, 1));
        }
    }
}

void SpellingDecorator::addActions(QMenu *menu, int position)
{
    if (!m_enabled || m_view->isReadOnly())
        return;
    const QTextBlock block = m_view->document()->findBlock(position);
    const auto *decorations = BlockDecorations::of(block);
    if (!decorations)
        return;
    // The range end is inclusive, so a click just after the word's last letter still finds it.
    const int at = position - block.position();
    for (const auto &range : decorations->spelling) {
        if (at < range.start || at > range.start + range.length)
            continue;
        // Document positions are captured for the later replacement, because the ranges are
        // relative to the block.
        const int from = block.position() + range.start;
        const int to = from + range.length;
        const QString word = block.text().mid(range.start, range.length);
        // When the menu is empty this is null, and insertActions then appends, which still puts
        // the entries first.
        QAction *first = menu->actions().value(0);
        QList<QAction *> added;
        const QStringList guesses = SpellChecker::shared().suggestions(word);
        for (const QString &guess : guesses) {
            auto *action = new QAction(guess, menu);
            connect(action, &QAction::triggered, this, [this, from, to, word, guess] {
                // The text may have changed since the menu opened: only the same word is replaced.
                if (DocumentText::between(m_view->document(), from, to) != word)
                    return;
                QTextCursor edit(m_view->document());
                // One edit block makes the replacement a single undo step.
                edit.beginEditBlock();
                edit.setPosition(from);
                edit.setPosition(to, QTextCursor::KeepAnchor);
                edit.insertText(guess);
                edit.endEditBlock();
            });
            added.append(action);
        }
        if (guesses.isEmpty()) {
            auto *none = new QAction(tr("No Guesses Found"), menu);
            none->setEnabled(false);
            added.append(none);
        }
        auto *separator = new QAction(menu);
        separator->setSeparator(true);
        added.append(separator);
        auto *learn = new QAction(tr("Learn Spelling"), menu);
        connect(learn, &QAction::triggered, this, [this, word] {
            SpellChecker::shared().learn(word);
            // Re-checking at once removes the word's underlines from the visible lines.
            check();
        });
        auto *ignore = new QAction(tr("Ignore Spelling"), menu);
        connect(ignore, &QAction::triggered, this, [this, word] {
            SpellChecker::shared().ignore(word);
            check();
        });
        added << learn << ignore;
        auto *separator2 = new QAction(menu);
        separator2->setSeparator(true);
        added.append(separator2);
        menu->insertActions(first, added);
        // Only the first range under the click adds entries.
        return;
    }
}
