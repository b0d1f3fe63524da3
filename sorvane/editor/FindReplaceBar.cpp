/*
 * A find-and-replace bar over a QPlainTextEdit. It searches the editor's document with
 * QTextDocument::find from the current selection, wraps around once, then selects the match and
 * scrolls to it. While textIncomplete() reports that the text is not all in, a failed search is
 * kept in m_waiting and tried again by moreTextArrived. The controls stand in one row, or in two
 * when the bar is narrower than oneRowWidth (match case and status move to a second row);
 * resizeEvent picks the arrangement and minimumSizeHint reports the narrowest one. Replace acts
 * only on a selection equal to the needle, and Replace All does every match as one undo step.
 */
#include "FindReplaceBar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace {
// The gap between neighbouring controls in every row; oneRowWidth and minimumSizeHint count it
// once per pair of neighbours.
constexpr int rowSpacing = 6;
} // namespace

FindReplaceBar::FindReplaceBar(QPlainTextEdit *editor, QWidget *parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_findField(new QLineEdit(this))
    , m_replaceField(new QLineEdit(this))
    , m_matchCase(new QCheckBox(tr("Match Case"), this))
    , m_status(new QLabel(this))
    , m_replaceRow(new QWidget(this))
{
    m_findField->setPlaceholderText(tr("Find"));
    m_findField->setClearButtonEnabled(true);
    m_replaceField->setPlaceholderText(tr("Replace"));

    // Icons, not words, even on a desktop without an icon theme: the buttons stay small
    // beside the field.
    m_previous = new QToolButton(this);
    m_previous->setIcon(QIcon::fromTheme(QStringLiteral("go-up"), style()->standardIcon(QStyle::SP_ArrowUp)));
    m_previous->setText(tr("Previous"));
    m_previous->setToolTip(tr("Previous Match (Shift+Enter)"));
    m_next = new QToolButton(this);
    m_next->setIcon(QIcon::fromTheme(QStringLiteral("go-down"), style()->standardIcon(QStyle::SP_ArrowDown)));
    m_next->setText(tr("Next"));
    m_next->setToolTip(tr("Next Match (Enter)"));
    m_done = new QToolButton(this);
    // changeEvent tests m_done for null because a style or palette change can arrive before this
    // point.
    showCloseMark();
    m_done->setText(tr("Close"));
    m_done->setToolTip(tr("Close (Escape)"));
    m_done->setAutoRaise(true);
    auto *replace = new QPushButton(tr("Replace"), m_replaceRow);
    auto *replaceAll = new QPushButton(tr("Replace All"), m_replaceRow);

    // However narrow the editor gets, every control stays whole: the fields keep room
    // for a short word beside their frame (and the find field's clear button, which
    // only takes its room once there is text), and the status for its longest text.
    for (QLineEdit *field : {m_findField, m_replaceField})
        field->setMinimumWidth(field->minimumSizeHint().width()
                               + field->fontMetrics().horizontalAdvance(QStringLiteral("a word"))
                               + (field->isClearButtonEnabled() ? field->sizeHint().height() : 0));
    // The status keeps room for the widest of its three texts; 9999 stands in as a large count, so
    // a long "replaced" message still fits.
    int statusWidth = 0;
    for (const QString &text : {tr("Not found"), tr("Searching\u2026"), tr("%n replaced", nullptr, 9999)})
        statusWidth = qMax(statusWidth, m_status->fontMetrics().horizontalAdvance(text));
    m_status->setMinimumWidth(statusWidth);

    // The find row starts with all six controls; the options row starts empty and only gets match
    // case and status through arrange(true).
    m_findRow = new QHBoxLayout;
    m_findRow->setSpacing(rowSpacing);
    m_findRow->addWidget(m_findField, 1);
    m_findRow->addWidget(m_previous);
    m_findRow->addWidget(m_next);
    m_findRow->addWidget(m_matchCase);
    m_findRow->addWidget(m_status);
    m_findRow->addWidget(m_done);
    m_optionsRow = new QHBoxLayout;
    m_optionsRow->setSpacing(rowSpacing);
    auto *replaceLayout = new QHBoxLayout(m_replaceRow);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replaceLayout->setSpacing(rowSpacing);
    replaceLayout->addWidget(m_replaceField, 1);
    replaceLayout->addWidget(replace);
    replaceLayout->addWidget(replaceAll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    layout->addLayout(m_findRow);
    layout->addLayout(m_optionsRow);
    layout->addWidget(m_replaceRow);

    connect(m_findField, &QLineEdit::textEdited, this, [this] {
        // Incremental: the match grows from where the current one starts.
        find(m_editor->textCursor().selectionStart(), false);
    });
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(m_replaceField, &QLineEdit::returnPressed, this, [this] { replaceCurrent(); });
    connect(m_previous, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(m_next, &QToolButton::clicked, this, [this] { findNext(); });
    // Like typing, toggling match case searches again from the start of the current match, so a
    // match that still fits stays selected.
    connect(m_matchCase, &QCheckBox::toggled, this,
            [this] { find(m_editor->textCursor().selectionStart(), false); });
    connect(replace, &QPushButton::clicked, this, [this] { replaceCurrent(); });
    connect(replaceAll, &QPushButton::clicked, this, [this] { this->replaceAll(); });
    connect(m_done, &QToolButton::clicked, this, &FindReplaceBar::close);

    // Hidden until open() is called.
    hide();
}

void FindReplaceBar::showCloseMark()
{
    // The style's mark, drawn for this palette: an icon theme's dark cross would not
    // show on a dark bar.
    m_done->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, this));
}

void FindReplaceBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (m_done && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        showCloseMark();
}

bool FindReplaceBar::isReplaceShown() const
{
    return !m_replaceRow->isHidden();
}

bool FindReplaceBar::isInTwoRows() const
{
    // The match-case box sits in the options row only in the two-row arrangement, so finding it
    // there tells which arrangement is current.
    return m_optionsRow->indexOf(m_matchCase) >= 0;
}

namespace {

// The least width a layout gives `widget`.
int leastWidth(QWidget *widget)
{
    // A throwaway QWidgetItem applies the layout's own rules (minimum size hint, size policy), so
    // this is the width a layout would really allow.
    return QWidgetItem(widget).minimumSize().width();
}

} // namespace

int FindReplaceBar::oneRowWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    // For example, margins of 8 and 8 plus five gaps of 6 between the six controls give 46 before
    // the controls' own widths are added.
    int width = margins.left() + margins.right() + 5 * rowSpacing;
    for (QWidget *control : {static_cast<QWidget *>(m_findField), static_cast<QWidget *>(m_previous),
                             static_cast<QWidget *>(m_next), static_cast<QWidget *>(m_matchCase),
                             static_cast<QWidget *>(m_status), static_cast<QWidget *>(m_done)})
        width += leastWidth(control);
    return width;
}

QSize FindReplaceBar::minimumSizeHint() const
{
    // The bar asks for no more than its narrowest arrangement, whichever shows now:
    // two rows (or three with replace) where one does not fit.
    const QMargins margins = layout()->contentsMargins();
    // In two rows the find row keeps four controls with three gaps, and the options row has two
    // controls with one gap.
    const int findRow = leastWidth(m_findField) + leastWidth(m_previous) + leastWidth(m_next) + leastWidth(m_done)
        + 3 * rowSpacing;
    const int optionsRow = leastWidth(m_matchCase) + leastWidth(m_status) + rowSpacing;
    // The replace row counts only while it is shown.
    const int replaceRow = m_replaceRow->isHidden() ? 0 : leastWidth(m_replaceRow);
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(margins.left() + margins.right() + std::max({findRow, optionsRow, replaceRow}));
    return hint;
}

void FindReplaceBar::resizeEvent(QResizeEvent *event)
{
    // A bar narrower than one row needs goes to two rows, and a wider one goes back to one;
    // arrange ignores a request for the arrangement already in place.
    arrange(event->size().width() < oneRowWidth());
    QWidget::resizeEvent(event);
}

void FindReplaceBar::arrange(bool twoRows)
{
    if (twoRows == isInTwoRows())
        return;
    // The controls stay children of the bar: only the rows they stand in change.
    m_findRow->removeWidget(m_matchCase);
    m_findRow->removeWidget(m_status);
    m_optionsRow->removeWidget(m_matchCase);
    m_optionsRow->removeWidget(m_status);
    if (twoRows) {
        m_optionsRow->addWidget(m_matchCase);
        // In two rows the status stretches over the rest of the second row.
        m_optionsRow->addWidget(m_status, 1);
    } else {
        // In one row both go back just before the close button, which stays last; its index is
        // looked up again after the first insert.
        m_findRow->insertWidget(m_findRow->indexOf(m_done), m_matchCase);
        m_findRow->insertWidget(m_findRow->indexOf(m_done), m_status);
    }
    // The sizes the bar asks for change with the rows at once, not only once the
    // layout has run again.
    layout()->invalidate();
    updateGeometry();
}

void FindReplaceBar::open(bool withReplace)
{
    // selectedText marks line breaks with U+2029, so a selection spanning lines is not taken as
    // the needle.
    const QString selected = m_editor->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        m_findField->setText(selected);
    m_replaceRow->setVisible(withReplace);
    m_status->clear();
    show();
    // Focusing the field and selecting all its text lets typing replace the previous needle at
    // once.
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void FindReplaceBar::close()
{
    // A search still waiting for text is dropped, so text arriving later does not move the caret
    // after the bar is closed.
    m_waiting.reset();
    hide();
    m_editor->setFocus(Qt::OtherFocusReason);
    Q_EMIT closed();
}

void FindReplaceBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Shift with Return or Enter that reaches the bar searches backward; any other key goes on to
    // QWidget.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::ShiftModifier)) {
        findPrevious();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FindReplaceBar::findNext()
{
    // Starting at the selection's end skips the current match; findPrevious starts at its start
    // and searches backward.
    return find(m_editor->textCursor().selectionEnd(), false);
}

bool FindReplaceBar::findPrevious()
{
    return find(m_editor->textCursor().selectionStart(), true);
}

bool FindReplaceBar::find(int from, bool backward)
{
    m_waiting.reset();
    const QString needle = m_findField->text();
    // An empty needle clears the status and finds nothing, with no wrap.
    if (needle.isEmpty()) {
        m_status->clear();
        return false;
    }
    QTextDocument::FindFlags flags;
    if (m_matchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    if (backward)
        flags |= QTextDocument::FindBackward;
    QTextDocument *document = m_editor->document();
    QTextCursor found = document->find(needle, from, flags);
    if (found.isNull() && textIncomplete()) {
        // What follows, and the end a backward search wraps to, are not in yet. A
        // match that straddles the end of what is in starts within a needle of it.
        m_waiting = Waiting{std::max(from, document->characterCount() - 1 - int(needle.size())), backward};
        m_status->setText(tr("Searching\u2026"));
        return false;
    }
    if (found.isNull()) {
        // Wrap around once.
        found = document->find(needle, backward ? document->characterCount() - 1 : 0, flags);
    }
    if (!found.isNull()) {
        m_editor->setTextCursor(found);
        m_editor->ensureCursorVisible();
    }
    showResult(!found.isNull());
    return !found.isNull();
}

void FindReplaceBar::moreTextArrived()
{
    // A forward wait is retried on every arrival. A backward one waits until all the text is in,
    // because it has to start from the true end.
    if (!m_waiting || (m_waiting->backward && textIncomplete()))
        return;
    const Waiting waiting = *m_waiting;
    QTextDocument *document = m_editor->document();
    // A forward retry resumes at the recorded position; find then wraps as usual if nothing
    // follows.
    find(waiting.backward ? document->characterCount() - 1 : waiting.from, waiting.backward);
}

bool FindReplaceBar::selectionIsMatch() const
{
    const QString selected = m_editor->textCursor().selectedText();
    // The comparison uses the same case rule as the search, so a match found ignoring case counts
    // as the current match.
    return !selected.isEmpty()
           && selected.compare(m_findField->text(), m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

bool FindReplaceBar::replaceCurrent()
{
    if (m_editor->isReadOnly() || m_findField->text().isEmpty())
        return false;
    // Only a selection that equals the needle is replaced; otherwise the press just moves to the
    // next match, so the first press selects one.
    if (selectionIsMatch()) {
        QTextCursor cursor = m_editor->textCursor();
        cursor.insertText(m_replaceField->text());
        // After insertText the cursor sits at the end of the replacement, so findNext continues
        // after it.
        m_editor->setTextCursor(cursor);
    }
    return findNext();
}

int FindReplaceBar::replaceAll()
{
    const QString needle = m_findField->text();
    if (m_editor->isReadOnly() || needle.isEmpty())
        return 0;
    QTextDocument::FindFlags flags;
    if (m_matchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    QTextDocument *document = m_editor->document();
    const QString replacement = m_replaceField->text();
    // This cursor only frames the edit block, so all the replacements undo as a single step.
    QTextCursor edit(document);
    int count = 0;
    int from = 0;
    edit.beginEditBlock();
    for (;;) {
        QTextCursor found = document->find(needle, from, flags);
        if (found.isNull())
            break;
        found.insertText(replacement);
        // Continue after the inserted text so a replacement holding the needle ends.
        from = found.position();
        ++count;
    }
    edit.endEditBlock();
    // The status shows either the count or "Not found".
    m_status->setText(count == 0 ? tr("Not found") : tr("%n replaced", nullptr, count));
    return count;
}

void FindReplaceBar::showResult(bool found)
{
    // A match clears the status; a miss says "Not found".
    m_status->setText(found ? QString() : tr("Not found"));
}
