#include "EditorView.h"

#include "BlockDecorations.h"
#include "DocumentText.h"
#include "FindReplaceBar.h"
#include "MarkdownFormatter.h"
#include "SorvaneTextView.h"
#include "SpellingDecorator.h"
#include "snippets/SnippetService.h"
#include "vim/VimModeController.h"

#include "documents/DocumentManager.h"
#include "documents/EditorRequestHub.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {
// The text as the document will hold it: every break the widget starts a new block at
// becomes "\n", so that a tail not yet loaded reads as it will once it is.
QString asBlockText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : text) {
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1))
            c = u'\n';
    }
    return text;
}

struct LineScan
{
    qsizetype longest = 0;
    // A break other than "\n" the widget would also start a new line at.
    bool otherBreaks = false;
};

LineScan scanLines(const QString &text)
{
    LineScan scan;
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\n' || c == u'\r' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) {
            scan.otherBreaks = scan.otherBreaks || c != u'\n';
            scan.longest = std::max(scan.longest, i - start);
            start = i + 1;
        }
    }
    scan.longest = std::max(scan.longest, size - start);
    return scan;
}

// Appends to `out` the lines of `text` from `from` (where a line starts, or just after
// a break added before) until at least `budget` characters are taken or the text ends,
// every line longer than `width` broken after a blank near the end of each stretch (or
// anywhere, where a stretch has no blank). `breaks` gets where the added breaks sit,
// counted from `base`. Returns where the next line starts. Resumable, so that a long
// text is broken slice by slice as it goes into the editor.
qsizetype appendBroken(const QString &text, qsizetype from, qsizetype budget, qsizetype width, qsizetype base,
                       QString &out, QList<int> &breaks)
{
    const QStringView source(text);
    const qsizetype size = text.size();
    const qsizetype stop = std::min(size, from + budget);
    while (from < stop) {
        // Only the next stretch is searched: a paragraph of megabytes is never read ahead.
        const qsizetype lineEnd = source.mid(from, std::min(size - from, width + 1)).indexOf(u'\n');
        if (lineEnd >= 0) {
            out += source.mid(from, lineEnd + 1);
            from += lineEnd + 1;
            continue;
        }
        if (size - from <= width) {
            out += source.mid(from);
            return size;
        }
        qsizetype cut = from + width;
        for (qsizetype k = cut; k > from + width * 3 / 4; --k) {
            if (source.at(k - 1) == u' ') {
                cut = k;
                break;
            }
        }
        if (source.at(cut - 1).isHighSurrogate())
            --cut;
        out += source.mid(from, cut - from);
        breaks.append(int(base + out.size()));
        out += u'\n';
        from = cut;
    }
    return from;
}
} // namespace

EditorView::EditorView(const QUuid &documentID, const QString &text, const Configuration &configuration,
                       QWidget *parent)
    : QWidget(parent)
    , m_documentID(documentID)
    , m_textView(new SorvaneTextView(this))
    , m_findBar(new FindReplaceBar(m_textView, this))
    , m_spelling(new SpellingDecorator(m_textView, configuration.spellCheck, this))
    , m_baseURL(configuration.baseURL)
    , m_fontSize(configuration.fontSize)
    , m_wordWrap(configuration.wordWrap)
    , m_syntaxHighlight(configuration.syntaxHighlight)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(12, 6, 12, 6);
    m_notice->setBackgroundRole(QPalette::ToolTipBase);
    m_notice->setForegroundRole(QPalette::ToolTipText);
    m_notice->setAutoFillBackground(true);
    m_notice->hide();
    layout->addWidget(m_notice);
    layout->addWidget(m_textView, 1);
    layout->addWidget(m_findBar);

    // Before the view is set up: the settings below then apply to the kept text too.
    const bool adopted = configuration.keptState && adopt(configuration.keptState, text);

    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setTabChangesFocus(false);
    m_textView->setUndoRedoEnabled(true);
    m_textView->document()->setDocumentMargin(20);
    m_textView->setLineWrapMode(m_wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applyFont();
    m_editable = configuration.isEditable;
    m_spellCheck = configuration.spellCheck;
    m_colors = MarkdownHighlighter::Colors::forPalette(palette());

    m_textView->imageDropHandler = [this](const QString &path) { return imageLinkForDroppedFile(path); };
    QPointer<EditorView> self(this);
    m_textView->tabExpansionHandler = [self] { return self && self->tryExpandSnippet(); };
    m_textView->contextMenuHandler = [this](QMenu *menu, int position) { m_spelling->addActions(menu, position); };
    m_findBar->isTextIncomplete = [this] { return m_pendingFrom >= 0; };

    if (adopted) {
        if (m_pendingFrom >= 0)
            QTimer::singleShot(0, this, &EditorView::continueHiddenLoading);
        applyModes();
    } else {
        loadText(text);
    }
    connect(m_textView->document(), &QTextDocument::contentsChange, this, &EditorView::onContentsChange);

    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(highlightDelayMs);
    connect(&m_highlightTimer, &QTimer::timeout, this, &EditorView::applySyntaxHighlighting);

    const auto scrolled = [this] {
        scheduleHighlight();
        m_spelling->schedule();
    };
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(m_textView->horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    m_textView->viewport()->installEventFilter(this);
    m_textView->installEventFilter(this);

    connectRequests();

    if (configuration.vimModeEnabled)
        configureVim(true);
}

EditorView::~EditorView() = default;

void EditorView::setMinimumPaneWidth(int width)
{
    if (width == m_minimumPaneWidth)
        return;
    m_minimumPaneWidth = width;
    updateGeometry();
}

QSize EditorView::minimumSizeHint() const
{
    // A floor, not a fixed minimum: a fixed one would let the pane cut the find bar.
    return QWidget::minimumSizeHint().expandedTo(QSize(m_minimumPaneWidth, 0));
}

// ---------------------------------------------------------------- text in and out

QString EditorView::text() const
{
    if (m_longLines)
        return m_sourceText;
    if (m_pendingFrom < 0)
        return DocumentText::whole(m_textView->document());
    return DocumentText::whole(m_textView->document()) + asBlockText(m_pendingText.mid(m_pendingFrom));
}

bool EditorView::isLoading() const
{
    return m_pendingFrom >= 0;
}

void EditorView::finishLoading()
{
    if (m_pendingFrom >= 0)
        appendPending(m_pendingText.size());
}

void EditorView::loadText(const QString &text)
{
    m_longLines = false;
    m_longestLine = 0;
    m_breaks.clear();
    m_sourceText.clear();
    if (text.size() > longLineLimit) {
        const LineScan scan = scanLines(text);
        if (scan.longest > longLineLimit) {
            m_longLines = true;
            m_longestLine = scan.longest;
            m_sourceText = scan.otherBreaks ? asBlockText(text) : text;
        }
    }
    // A long text's first screen goes in now and the rest once the editor has been
    // painted, a slice per turn of the event loop: a QTextDocument takes a second or
    // more to take in ten megabytes, and the window must answer meanwhile. Long lines
    // are broken for display slice by slice as they go in.
    if (m_longLines) {
        QString first;
        const qsizetype next = appendBroken(m_sourceText, 0, firstScreenChars, displayLineChars, 0, first, m_breaks);
        setTextSilently(first);
        if (next < m_sourceText.size()) {
            m_pendingText = m_sourceText;
            m_pendingFrom = next;
            QTimer::singleShot(0, this, &EditorView::continueHiddenLoading);
        }
        applyModes();
        return;
    }
    const qsizetype cut = text.size() > 2 * firstScreenChars ? text.indexOf(QLatin1Char('\n'), firstScreenChars) : -1;
    if (cut >= 0 && cut + 1 < text.size()) {
        setTextSilently(text.left(cut + 1));
        // Shared, not copied: the rest is cut out only as it goes in.
        m_pendingText = text;
        m_pendingFrom = cut + 1;
        QTimer::singleShot(0, this, &EditorView::continueHiddenLoading);
    } else {
        setTextSilently(text);
    }
    applyModes();
}

void EditorView::continueHiddenLoading()
{
    // Nothing paints a hidden editor: a short rest goes in at once, a long one in slices.
    if (m_pendingFrom < 0 || m_textView->viewport()->isVisible())
        return;
    if (m_pendingText.size() - m_pendingFrom <= syncFinishChars)
        finishLoading();
    else
        scheduleSlice();
}

void EditorView::scheduleSlice()
{
    if (m_sliceQueued || m_pendingFrom < 0)
        return;
    m_sliceQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_sliceQueued = false;
        if (m_pendingFrom < 0)
            return;
        appendPending(loadSliceChars);
        scheduleSlice();
    });
}

void EditorView::appendPending(qsizetype budget)
{
    QTextDocument *document = m_textView->document();
    // Whole lines only, so that a slice never splits a line the next one continues.
    QString piece;
    qsizetype end = m_pendingText.size();
    if (m_longLines) {
        end = appendBroken(m_pendingText, m_pendingFrom, budget, displayLineChars, m_length, piece, m_breaks);
    } else {
        if (budget < end - m_pendingFrom) {
            const qsizetype lineEnd = m_pendingText.indexOf(QLatin1Char('\n'), m_pendingFrom + budget);
            end = lineEnd < 0 ? end : lineEnd + 1;
        }
        piece = m_pendingText.mid(m_pendingFrom, end - m_pendingFrom);
    }
    // Part of the loading, not an edit: no undo step, no change reported.
    const bool undo = document->isUndoRedoEnabled();
    const bool modified = document->isModified();
    m_silent = true;
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece);
    document->setUndoRedoEnabled(undo);
    document->setModified(modified);
    m_silent = false;
    m_length = DocumentText::length(document);
    m_blockCount = document->blockCount();
    if (end < m_pendingText.size()) {
        m_pendingFrom = end;
    } else {
        m_pendingText.clear();
        m_pendingFrom = -1;
        applyModes();
        scheduleHighlight();
        m_spelling->schedule();
    }
    // Requests that waited for this part of the text.
    if (m_waitingScroll && qsizetype(m_waitingScroll->first) + std::max(m_waitingScroll->second, 0) <= loadedChars()) {
        const auto [location, length] = *m_waitingScroll;
        scrollToRange(location, length);
    }
    m_findBar->moreTextArrived();
}

bool EditorView::isLoadLocked() const
{
    return m_pendingFrom >= 0 && m_pendingText.size() - m_pendingFrom > syncFinishChars;
}

void EditorView::applyModes()
{
    // Typing waits for a long rest to be in: an edit at the end of a half-loaded text
    // would land in the middle of the document.
    const bool locked = m_longLines || isLoadLocked();
    if (!m_editable) {
        m_textView->setReadOnly(true);
        m_textView->setTextInteractionFlags(Qt::NoTextInteraction);
    } else if (locked) {
        m_textView->setReadOnly(true);
        m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
        m_textView->setReadOnly(false);
        m_textView->setTextInteractionFlags(Qt::TextEditorInteraction);
    }
    m_spelling->setEnabled(m_spellCheck && !m_longLines);
    if (m_vim)
        m_vim->setEnabled(m_vimEnabled && !m_longLines);
    // What is copied is the document's text, without the breaks added for display.
    if (m_longLines)
        m_textView->selectionTextHandler = [this](int from, int to) { return sourceText(from, to); };
    else
        m_textView->selectionTextHandler = nullptr;
    if (m_longLines) {
        m_highlightTimer.stop();
        m_notice->setText(tr("This document has a line of %1 characters, more than the editor can lay out as "
                             "you type. It is shown read-only, with long lines broken for display, and without "
                             "highlighting or spell checking.")
                              .arg(QLocale().toString(qlonglong(m_longestLine))));
    } else if (isLoadLocked()) {
        m_notice->setText(tr("Loading the rest of this long document\u2026 It can be edited once it is all in."));
    }
    m_notice->setVisible(m_longLines || isLoadLocked());
}

int EditorView::toSource(int shown) const
{
    return shown - int(std::lower_bound(m_breaks.begin(), m_breaks.end(), shown) - m_breaks.begin());
}

int EditorView::toShown(int source) const
{
    // The i-th added break sits before source position m_breaks[i] - i.
    qsizetype low = 0;
    qsizetype high = m_breaks.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (m_breaks[middle] - middle <= source)
            low = middle + 1;
        else
            high = middle;
    }
    return source + int(low);
}

QString EditorView::sourceText(int from, int to) const
{
    if (!m_longLines)
        return DocumentText::between(m_textView->document(), from, to);
    const int start = toSource(from);
    return m_sourceText.mid(start, toSource(to) - start);
}

EditorViewState::EditorViewState(QObject *owner)
    : QObject(owner)
{
    // One state per owner: an older one is out of date.
    const auto older = owner->findChildren<EditorViewState *>(QString(), Qt::FindDirectChildrenOnly);
    for (EditorViewState *state : older) {
        if (state != this)
            delete state;
    }
}

EditorViewState *EditorViewState::keptOn(QObject *owner)
{
    return owner ? owner->findChild<EditorViewState *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

EditorViewState *EditorView::keepState(QObject *owner)
{
    // A text shown with added breaks has no history to keep; it is laid out afresh.
    if (!owner || m_longLines)
        return nullptr;
    QTextDocument *document = m_textView->document();
    disconnect(document, nullptr, this, nullptr);
    auto *state = new EditorViewState(owner);
    const QTextCursor cursor = m_textView->textCursor();
    state->m_anchor = cursor.anchor();
    state->m_position = cursor.position();
    state->m_vertical = m_textView->verticalScrollBar()->value();
    state->m_horizontal = m_textView->horizontalScrollBar()->value();
    state->m_pendingText = m_pendingText;
    state->m_pendingFrom = m_pendingFrom;
    m_pendingText.clear();
    m_pendingFrom = -1;
    m_waitingScroll.reset();
    // Out of the view's hands before it lets go, or it would delete the text with it.
    document->setParent(state);
    state->m_document = document;
    m_silent = true;
    m_textView->setDocument(nullptr);
    m_silent = false;
    // The layout keeps the view that drew it as the one whose width counts, and that view
    // is going: a fresh layout lets the next view take the text over at its own width.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    m_length = 0;
    m_blockCount = 1;
    return state;
}

bool EditorView::adopt(EditorViewState *state, const QString &text)
{
    QTextDocument *document = state->m_document;
    // Whatever does not add up to the tab's text starts afresh (and loses its undo).
    const bool fits = document && !state->isStale()
        && (state->m_pendingFrom >= 0 || DocumentText::length(document) == text.size());
    if (!fits) {
        delete state;
        return false;
    }
    document->setParent(m_textView);
    state->m_document = nullptr;
    m_textView->setDocument(document);
    m_pendingText = state->m_pendingText;
    m_pendingFrom = state->m_pendingFrom;
    m_length = DocumentText::length(document);
    m_blockCount = document->blockCount();
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(state->m_anchor, 0, m_length));
    cursor.setPosition(std::clamp(state->m_position, 0, m_length), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(cursor);
    m_restoreVertical = state->m_vertical;
    m_restoreHorizontal = state->m_horizontal;
    delete state;
    return true;
}

void EditorView::restoreScroll()
{
    if (m_restoreVertical < 0)
        return;
    m_textView->verticalScrollBar()->setValue(m_restoreVertical);
    m_textView->horizontalScrollBar()->setValue(m_restoreHorizontal);
}

void EditorView::setTextSilently(const QString &text)
{
    m_pendingText.clear();
    m_pendingFrom = -1;
    m_waitingScroll.reset();
    m_silent = true;
    m_textView->setPlainText(text);
    m_silent = false;
    m_length = DocumentText::length(m_textView->document());
    m_blockCount = m_textView->document()->blockCount();
}

void EditorView::replaceText(const QString &newText)
{
    if (m_longLines ? newText == m_sourceText : newText.size() == m_length && text() == newText)
        return;
    const bool longLines = newText.size() > longLineLimit && scanLines(newText).longest > longLineLimit;
    if (m_longLines || longLines || newText.size() > syncFinishChars) {
        // Too long to take in at once: loaded as a newly opened text is.
        loadText(newText);
        return;
    }
    const QTextCursor old = m_textView->textCursor();
    const int location = old.selectionStart();
    const int length = old.selectionEnd() - location;
    const bool caretAtStart = old.position() < old.anchor();
    const int vertical = m_textView->verticalScrollBar()->value();
    const int horizontal = m_textView->horizontalScrollBar()->value();

    // setPlainText starts a fresh undo history: old edit ranges never meet the new text.
    setTextSilently(newText);
    applyModes();

    if (location <= m_length) {
        const int kept = std::min(length, m_length - location);
        QTextCursor cursor(m_textView->document());
        cursor.setPosition(caretAtStart ? location + kept : location);
        cursor.setPosition(caretAtStart ? location : location + kept, QTextCursor::KeepAnchor);
        m_textView->setTextCursor(cursor);
    }
    m_textView->verticalScrollBar()->setValue(vertical);
    m_textView->horizontalScrollBar()->setValue(horizontal);
    if (m_syntaxHighlight)
        applySyntaxHighlighting();
    m_spelling->schedule();
}

void EditorView::onContentsChange(int position, int charsRemoved, int charsAdded)
{
    QTextDocument *document = m_textView->document();
    const int oldLength = m_length;
    const int newLength = DocumentText::length(document);
    m_length = newLength;
    if (m_silent)
        return;

    // The widget may count the implicit last block break into the range; cut it off.
    const int overshoot = std::max(position + charsRemoved - oldLength, position + charsAdded - newLength);
    if (overshoot > 0) {
        charsRemoved -= overshoot;
        charsAdded -= overshoot;
    }
    BlockDecorations::shift(document, m_blockCount, position, charsRemoved, charsAdded);
    m_blockCount = document->blockCount();

    if (position < 0 || charsRemoved < 0 || charsAdded < 0 || oldLength - charsRemoved + charsAdded != newLength) {
        // A report that does not add up: hand over the whole text rather than a wrong delta
        // (what is loaded of it: a tail still to come is the same on both sides).
        Q_EMIT userEdited(0, oldLength, DocumentText::whole(document));
    } else if (charsRemoved > 0 || charsAdded > 0) {
        Q_EMIT userEdited(position, charsRemoved, DocumentText::between(document, position, position + charsAdded));
    }
    scheduleHighlight();
    m_spelling->schedule();
}

// ---------------------------------------------------------------- settings

void EditorView::applyFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sizes are given in the logical pixels of the preview; 0.75 turns them into points at 96 dpi.
    font.setPointSizeF(std::max(1.0, m_fontSize) * 0.75);
    font.setWeight(QFont::Normal);
    m_textView->setFont(font);
    m_textView->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')) * 4);
}

void EditorView::setFontSize(double points)
{
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    applyFont();
    if (m_syntaxHighlight)
        applySyntaxHighlighting();
}

void EditorView::setWordWrap(bool on)
{
    if (on == m_wordWrap)
        return;
    m_wordWrap = on;
    m_textView->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    scheduleHighlight();
}

void EditorView::setSpellCheck(bool on)
{
    m_spellCheck = on;
    m_spelling->setEnabled(on && !m_longLines);
}

bool EditorView::spellCheck() const
{
    return m_spelling->isEnabled();
}

void EditorView::setSyntaxHighlight(bool on)
{
    if (on == m_syntaxHighlight)
        return;
    m_syntaxHighlight = on;
    if (on)
        applySyntaxHighlighting();
    else
        m_highlightTimer.stop();
}

void EditorView::setVimModeEnabled(bool on)
{
    if (on != m_vimEnabled)
        configureVim(on);
}

void EditorView::configureVim(bool enabled)
{
    m_vimEnabled = enabled;
    if (!m_vim) {
        if (!enabled)
            return;
        m_vim = new VimModeController(this);
        m_vim->setTextView(m_textView);
        QPointer<VimModeController> vim(m_vim);
        m_textView->keyEventHandler = [vim](QKeyEvent *event) { return vim && vim->handleKeyEvent(event); };
    }
    m_vim->setDocumentManager(m_documentManager);
    m_vim->setEnabled(enabled && !m_longLines);
}

void EditorView::setDocumentManager(DocumentManager *manager)
{
    m_documentManager = manager;
    if (m_vim)
        m_vim->setDocumentManager(manager);
}

void EditorView::setEditable(bool on)
{
    m_editable = on;
    applyModes();
}

bool EditorView::isEditable() const
{
    return !m_textView->isReadOnly();
}

void EditorView::setBaseURL(const QUrl &folder)
{
    m_baseURL = folder;
}

bool EditorView::tryExpandSnippet()
{
    // A cursor edit would get past the read-only flag, which only stops typing.
    if (!m_textView || m_textView->isReadOnly())
        return false;
    QTextCursor cursor = m_textView->textCursor();
    const int caret = cursor.selectionStart();
    if (caret == 0)
        return false;
    // A trigger never spans a line break, so the caret's block is all there is to read.
    const QTextBlock block = m_textView->document()->findBlock(caret);
    const QString line = block.text();
    const int inBlock = caret - block.position();
    int from = inBlock;
    while (from > 0 && !line.at(from - 1).isSpace())
        --from;
    if (from == inBlock)
        return false;
    const auto snippet = SnippetService::shared().find(line.mid(from, inBlock - from));
    if (!snippet)
        return false;

    const Snippet::Expansion expansion = snippet->expand(QDateTime::currentDateTime());
    const int start = block.position() + from;
    // One edit, so one Undo brings the trigger back; it reaches the document as typing does.
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(expansion.text);
    cursor.endEditBlock();
    cursor.setPosition(start + expansion.cursorOffset);
    m_textView->setTextCursor(cursor);
    return true;
}

QString EditorView::imageLinkForDroppedFile(const QString &filePath) const
{
    const QString name = QFileInfo(filePath).completeBaseName();
    if (m_baseURL.isLocalFile()) {
        QString folder = m_baseURL.toLocalFile();
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        if (filePath.startsWith(folder) && filePath.size() > folder.size())
            return SorvaneTextView::imageLink(name, filePath.mid(folder.size()));
    }
    return SorvaneTextView::imageLink(name, filePath);
}

// ---------------------------------------------------------------- requests

void EditorView::connectRequests()
{
    // Every editor hears every request; only the one showing the document answers.
    auto &hub = EditorRequestHub::shared();
    connect(&hub, &EditorRequestHub::findRequested, this, [this](const QUuid &documentID) {
        if (documentID == m_documentID)
            showFind(false);
    });
    connect(&hub, &EditorRequestHub::replaceRequested, this, [this](const QUuid &documentID) {
        if (documentID == m_documentID)
            showFind(true);
    });
    connect(&hub, &EditorRequestHub::formattingRequested, this,
            [this](const QUuid &documentID, MarkdownFormatAction action) {
                if (documentID == m_documentID)
                    applyFormatting(action);
            });
    connect(&hub, &EditorRequestHub::scrollToRangeRequested, this,
            [this](const QUuid &documentID, int location, int length) {
                if (documentID == m_documentID)
                    scrollToRange(location, length);
            });
}

void EditorView::showFind(bool withReplace)
{
    // As with a key: a short rest goes in now; a long one keeps coming in slices and
    // the search waits for the part it needs.
    if (!isLoadLocked())
        finishLoading();
    else
        scheduleSlice();
    m_textView->setFocus(Qt::OtherFocusReason);
    m_findBar->open(withReplace);
}

qsizetype EditorView::loadedChars() const
{
    if (m_pendingFrom < 0)
        return std::numeric_limits<qsizetype>::max();
    // Whole lines are in: the document's own text up to where the rest starts.
    return m_longLines ? m_pendingFrom : m_length;
}

void EditorView::scrollToRange(int location, int length)
{
    m_waitingScroll.reset();
    if (!isLoadLocked())
        finishLoading();
    if (qsizetype(location) + std::max(length, 0) > loadedChars()) {
        // Not in yet: the range is shown once the slice that holds it is.
        m_waitingScroll = std::pair<int, int>(location, length);
        scheduleSlice();
        return;
    }
    if (m_longLines) {
        // The range is in the document's text; the view shows it with added breaks.
        const int size = int(m_sourceText.size());
        location = std::clamp(location, 0, size);
        const int end = toShown(location + std::clamp(length, 0, size - location));
        location = toShown(location);
        length = end - location;
    }
    location = std::clamp(location, 0, m_length);
    length = std::clamp(length, 0, m_length - location);
    QTextCursor cursor(m_textView->document());
    cursor.setPosition(location);
    m_textView->setTextCursor(cursor);
    m_textView->scrollPositionToTop(location);
    m_textView->ensureCursorVisible();

    // A short flash over the range stands in for the find indicator.
    QTextEdit::ExtraSelection flash;
    flash.cursor = QTextCursor(m_textView->document());
    flash.cursor.setPosition(location);
    flash.cursor.setPosition(location + length, QTextCursor::KeepAnchor);
    QColor colour = m_textView->palette().color(QPalette::Highlight);
    colour.setAlphaF(0.35f);
    flash.format.setBackground(colour);
    m_textView->setExtraSelections({flash});
    QTimer::singleShot(900, this, [this] { m_textView->setExtraSelections({}); });
}

// ---------------------------------------------------------------- formatting

void EditorView::applyFormatting(MarkdownFormatAction action)
{
    if (m_textView->isReadOnly())
        return;
    finishLoading();
    m_textView->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = m_textView->textCursor();
    if (MarkdownFormatter::apply(action, cursor))
        m_textView->setTextCursor(cursor);
}

// ---------------------------------------------------------------- highlighting

void EditorView::scheduleHighlight()
{
    m_highlightTimer.stop();
    if (!m_syntaxHighlight || m_longLines)
        return;
    m_highlightTimer.start();
}

void EditorView::applySyntaxHighlighting()
{
    m_highlightTimer.stop();
    QTextDocument *document = m_textView->document();
    if (!m_syntaxHighlight || m_longLines || m_length <= 0)
        return;
    const auto [visible, visibleLength] = m_textView->visibleCharacterRange();
    int start = std::max(visible - highlightMargin, 0);
    int end = std::min(visible + visibleLength + highlightMargin, m_length);
    if (end - start < 1)
        return;
    // Widen to whole lines so "^" means a line start, unless a line is so long that
    // widening would defeat the margin.
    const QTextBlock firstBlock = document->findBlock(start);
    if (start - firstBlock.position() <= highlightMargin)
        start = firstBlock.position();
    const QTextBlock lastBlock = document->findBlock(end);
    const int lastEnd = lastBlock.position() + lastBlock.length() - 1;
    if (lastEnd - end <= highlightMargin)
        end = std::min(lastEnd, m_length);

    const FormatRanges ranges = MarkdownHighlighter::formatRanges(DocumentText::between(document, start, end), m_colors);

    QList<QTextBlock> blocks;
    QList<int> starts;
    for (QTextBlock block = firstBlock; block.isValid() && block.position() <= end; block = block.next()) {
        blocks.append(block);
        starts.append(block.position());
    }
    QList<FormatRanges> perBlock(blocks.size());
    for (const auto &range : ranges) {
        const int from = start + range.start;
        const int to = from + range.length;
        auto index = int(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
        for (int i = std::max(index, 0); i < blocks.size() && starts[i] < to; ++i) {
            const int blockEnd = starts[i] + blocks[i].length() - 1;
            const int s = std::max(from, starts[i]);
            const int e = std::min(to, blockEnd);
            if (e > s) {
                QTextLayout::FormatRange piece = range;
                piece.start = s - starts[i];
                piece.length = e - s;
                perBlock[i].append(piece);
            }
        }
    }
    for (int i = 0; i < blocks.size(); ++i) {
        const int windowFrom = std::max(start, starts[i]) - starts[i];
        const int windowTo = std::min(end, starts[i] + blocks[i].length() - 1) - starts[i];
        auto *decorations = BlockDecorations::of(blocks[i]);
        if (!decorations && perBlock[i].isEmpty())
            continue;
        decorations = BlockDecorations::ensure(blocks[i]);
        decorations->highlight = rangesOutside(decorations->highlight, windowFrom, windowTo) + perBlock[i];
        BlockDecorations::lay(blocks[i]);
    }
    // Relayout of the touched lines only; this is not an edit (no undo, no signal).
    document->markContentsDirty(start, end - start);
}

void EditorView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_colors = MarkdownHighlighter::Colors::forPalette(palette());
        if (m_syntaxHighlight)
            applySyntaxHighlighting();
    }
}

void EditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restoreScroll();
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (m_syntaxHighlight)
            applySyntaxHighlighting();
        m_spelling->schedule();
    }
}

bool EditorView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_pendingFrom >= 0) {
        switch (event->type()) {
        case QEvent::Paint:
            // The rest follows the first screen once it is on show.
            if (watched == m_textView->viewport())
                scheduleSlice();
            break;
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Drop:
        case QEvent::Wheel:
            // Whatever the user does meets the whole text; a long rest keeps the text
            // read-only until it is in.
            if (!isLoadLocked())
                finishLoading();
            break;
        default:
            break;
        }
    }
    if (watched == m_textView->viewport() && m_restoreVertical >= 0) {
        // The kept scroll position holds until the view is first drawn at its size.
        if (event->type() == QEvent::Resize)
            restoreScroll();
        else if (event->type() == QEvent::Paint)
            m_restoreVertical = -1;
    }
    if (watched == m_textView->viewport() && event->type() == QEvent::Resize) {
        scheduleHighlight();
        m_spelling->schedule();
    }
    return QWidget::eventFilter(watched, event);
}
