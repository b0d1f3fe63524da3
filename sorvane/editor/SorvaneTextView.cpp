/*
 * A QPlainTextEdit subclass that lets outside code take part in editing: each optional handler is
 * checked before use and consulted before the base widget's own behaviour. A key press goes first
 * to keyEventHandler (which also sees shortcut overrides), then a plain Tab to
 * tabExpansionHandler, then to QPlainTextEdit. Dropped image files become Markdown image links,
 * built by imageDropHandler or imageLink. A caret colour swaps the widget's caret for one drawn in
 * paintEvent, which records the rectangle it filled in m_paintedCaret so that later updates can
 * erase it.
 */
#include "SorvaneTextView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QUrl>

SorvaneTextView::SorvaneTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Both the old painted rectangle and the new one are repainted, so the caret left at the
    // previous place is wiped out.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!m_caretColor.isValid())
            return;
        viewport()->update(m_paintedCaret);
        viewport()->update(drawnCaretRect());
    });
}

void SorvaneTextView::setCaretColor(const QColor &color)
{
    if (color == m_caretColor)
        return;
    m_caretColor = color;
    // A width of 0 hides QPlainTextEdit's own caret while the drawn one stands in for it; 1 brings
    // the built-in caret back.
    setCursorWidth(color.isValid() ? 0 : 1);
    viewport()->update(m_paintedCaret);
    viewport()->update(drawnCaretRect());
}

QRect SorvaneTextView::drawnCaretRect() const
{
    const QRect rect = cursorRect();
    // Two pixels wide from the caret's left edge, whatever cursorWidth is, since that width is 0
    // while this caret is drawn.
    return QRect(rect.left(), rect.top(), 2, rect.height());
}

bool SorvaneTextView::event(QEvent *event)
{
    // Accepting a ShortcutOverride makes Qt deliver the key to this widget as a key press instead
    // of firing a window shortcut; keyPressEvent then asks the handler again.
    if (event->type() == QEvent::ShortcutOverride && keyEventHandler
        && keyEventHandler(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void SorvaneTextView::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    // Drawn after the base paint so it lies over the text; without focus nothing is drawn and
    // m_paintedCaret keeps the last rectangle for focusOutEvent to clear.
    if (!m_caretColor.isValid() || !hasFocus())
        return;
    m_paintedCaret = drawnCaretRect();
    QPainter painter(viewport());
    painter.fillRect(m_paintedCaret, m_caretColor);
}

QStringList SorvaneTextView::droppedImageFiles(const QMimeData *source)
{
    QStringList files;
    if (!source || !source->hasUrls())
        return files;
    static const QMimeDatabase database;
    for (const QUrl &url : source->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // MatchExtension judges by the file name alone, without reading the file.
        const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        if (type.name().startsWith(QLatin1String("image/")))
            files.append(path);
    }
    return files;
}

QString SorvaneTextView::defaultImageLink(const QString &filePath)
{
    return imageLink(QFileInfo(filePath).completeBaseName(), filePath);
}

QString SorvaneTextView::imageLink(const QString &altText, const QString &destination)
{
    QString alt;
    // Brackets and backslashes in the alt text get a backslash, so "a[b]" becomes "a\[b\]" and
    // cannot end the link text early.
    for (const QChar c : altText) {
        if (c == u'[' || c == u']' || c == u'\\')
            alt += QLatin1Char('\\');
        alt += c;
    }
    bool plain = true;
    bool bracketable = true;
    for (const QChar c : destination) {
        if (c.isSpace() || c == u'(' || c == u')' || c.category() == QChar::Other_Control)
            plain = false;
        if (c == u'<' || c == u'>' || c == u'\n' || c == u'\r' || c.category() == QChar::Other_Control)
            bracketable = false;
    }
    QString target = destination;
    // "/tmp/my pic.png" is not plain but bracketable, giving "</tmp/my pic.png>";
    // "/tmp/a<b>(1).png" cannot be bracketed and becomes "/tmp/a%3Cb%3E%281%29.png".
    if (!plain && bracketable)
        target = QLatin1Char('<') + destination + QLatin1Char('>');
    else if (!plain)
        target = QString::fromLatin1(QUrl::toPercentEncoding(destination, "/:~._-"));
    return QStringLiteral("![") + alt + QStringLiteral("](") + target + QLatin1Char(')');
}

std::pair<int, int> SorvaneTextView::visibleCharacterRange() const
{
    QTextBlock block = firstVisibleBlock();
    const QPointF offset = contentOffset();
    const qreal height = viewport()->height();
    int first = -1;
    int last = 0;
    // Blocks are walked from the first visible one until one starts below the viewport; `to`
    // leaves out the block separator. Two whole blocks at 100 (length 20) and 120 (length 10) give
    // {100, 29}.
    while (block.isValid()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > height)
            break;
        if (block.isVisible()) {
            int from = block.position();
            int to = block.position() + block.length() - 1;
            const QTextLayout *layout = block.layout();
            // Only a wrapped block cut by an edge is narrowed to its visible lines; if none of
            // them shows, `from` stays -1 and the block adds nothing.
            if (layout && layout->lineCount() > 1 && (box.top() < 0 || box.bottom() > height)) {
                from = -1;
                for (int i = 0; i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    const qreal top = box.top() + line.y();
                    if (top + line.height() < 0 || top > height)
                        continue;
                    if (from < 0)
                        from = block.position() + line.textStart();
                    to = block.position() + line.textStart() + line.textLength();
                }
            }
            if (from >= 0) {
                if (first < 0)
                    first = from;
                last = to;
            }
        }
        block = block.next();
    }
    if (first < 0)
        return {0, 0};
    return {first, last - first};
}

void SorvaneTextView::scrollPositionToTop(int position)
{
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return;
    int line = block.firstLineNumber();
    if (const QTextLayout *layout = block.layout(); layout && layout->lineCount() > 0) {
        const QTextLine textLine = layout->lineForTextPosition(position - block.position());
        if (textLine.isValid())
            line += textLine.lineNumber();
    }
    verticalScrollBar()->setValue(line);
}

// The drawn caret shows only while the view has the focus.
void SorvaneTextView::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    if (m_caretColor.isValid())
        viewport()->update(drawnCaretRect());
}

void SorvaneTextView::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (m_caretColor.isValid())
        viewport()->update(m_paintedCaret);
}

void SorvaneTextView::keyPressEvent(QKeyEvent *event)
{
    if (keyEventHandler && keyEventHandler(event)) {
        event->accept();
        return;
    }
    // Only a Tab with no modifier except the keypad one is offered for expansion.
    if (event->key() == Qt::Key_Tab && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && tabExpansionHandler && tabExpansionHandler()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    // A Tab or Shift+Tab the text did not use would travel up to the editor's parents,
    // and QWidget turns it into a focus move there: the writer's next keys would land in
    // the sidebar. In editable text these keys stay here, doing nothing.
    const bool tabKey = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tabKey && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && (textInteractionFlags() & Qt::TextEditable))
        event->accept();
}

void SorvaneTextView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only an editable view takes image drags; any other drag is left to the base class, which
    // handles text.
    if (!isReadOnly() && !droppedImageFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void SorvaneTextView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!isReadOnly() && !droppedImageFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void SorvaneTextView::dropEvent(QDropEvent *event)
{
    const QStringList images = isReadOnly() ? QStringList() : droppedImageFiles(event->mimeData());
    if (images.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    QString inserted;
    for (const QString &path : images) {
        // Each link ends with a newline, so several dropped files land on separate lines.
        inserted += imageDropHandler ? imageDropHandler(path) : defaultImageLink(path);
        inserted += QLatin1Char('\n');
    }
    // The links land where the pointer let go, as any Linux text field does.
    QTextCursor cursor = cursorForPosition(event->position().toPoint());
    cursor.insertText(inserted);
    // Setting the cursor puts the caret after the inserted links.
    setTextCursor(cursor);
    setFocus(Qt::MouseFocusReason);
    // The drop is reported to the drag source as a copy, not a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void SorvaneTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu(event->pos());
    if (contextMenuHandler)
        contextMenuHandler(menu, cursorForPosition(event->pos()).position());
    // The popup does not block, so the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMimeData *SorvaneTextView::createMimeDataFromSelection() const
{
    if (!selectionTextHandler)
        return QPlainTextEdit::createMimeDataFromSelection();
    // With a handler only plain text is carried, over the selection's document bounds, start
    // before end.
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(selectionTextHandler(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}
