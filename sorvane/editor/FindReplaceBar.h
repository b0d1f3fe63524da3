#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QPushButton;

// The find and replace strip under an editor: incremental find as the user types,
// next and previous with wrap-around, a match-case switch, replace and replace all
// (one undo step). Escape closes it and hands the focus back to the text. While the
// editor is still taking in a long text, a search that finds nothing in the part
// already there waits for the rest rather than wrapping around or saying "Not found".
// It fits the editor it is given rather than widening it: where its controls do not
// fit in one row, the match-case switch and the status take a row of their own, and
// the fields keep room for a short word.
class FindReplaceBar : public QWidget
{
    Q_OBJECT
public:
    explicit FindReplaceBar(QPlainTextEdit *editor, QWidget *parent = nullptr);

    // Shows the bar (with the replace row when asked), seeded with a one-line selection.
    void open(bool withReplace);
    void close();

    QLineEdit *findField() const { return m_findField; }
    QLineEdit *replaceField() const { return m_replaceField; }
    QCheckBox *matchCaseBox() const { return m_matchCase; }
    bool isReplaceShown() const;

    QSize minimumSizeHint() const override;

    bool findNext();
    bool findPrevious();
    // Replaces the current match (when the selection is one) and moves to the next.
    bool replaceCurrent();
    // Replaces every match as one undoable edit; returns how many.
    int replaceAll();

    // True while more of the text is still to come into the editor.
    std::function<bool()> isTextIncomplete;
    // More text came in: a search that waits for it goes on.
    void moreTextArrived();
    bool isWaitingForText() const { return m_waiting.has_value(); }

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showCloseMark();
    bool find(int from, bool backward);
    bool textIncomplete() const { return isTextIncomplete && isTextIncomplete(); }
    bool selectionIsMatch() const;
    void showResult(bool found);
    // The width the controls need side by side in one row.
    int oneRowWidth() const;
    // Whether the match-case switch and the status stand in a row of their own.
    bool isInTwoRows() const;
    void arrange(bool twoRows);

    QPlainTextEdit *m_editor;
    QLineEdit *m_findField;
    QLineEdit *m_replaceField;
    QCheckBox *m_matchCase;
    QLabel *m_status;
    QWidget *m_replaceRow;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_done = nullptr;
    QBoxLayout *m_findRow = nullptr;
    QBoxLayout *m_optionsRow = nullptr;
    // A search that ran out of text before the rest came in: forward on from `from`,
    // or backward from the end once the whole text is in.
    struct Waiting {
        int from = 0;
        bool backward = false;
    };
    std::optional<Waiting> m_waiting;
};
