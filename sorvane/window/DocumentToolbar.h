#pragma once

#include "ViewMode.h"
#include "documents/MarkdownFormatAction.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class DocumentExportCommands;
class DocumentManager;
class GlyphButton;
class QLabel;
class QMenu;

// The row above a document: the view-mode switch, the formatting buttons (sent to
// the selected document's editor through DocumentManager), the workspace and outline toggles, the
// copy menu and the share button, the text size, the appearance switch and the word
// count. Apart from the short "Copied" feedback it keeps no state: every control
// reads and writes the stored settings, so all panes and menus agree. What does not
// fit its width goes to an overflow menu at its end: formatting buttons first, from
// the last, then the word count, the appearance switch and the text size.
class DocumentToolbar : public QWidget
{
    Q_OBJECT
public:
    static constexpr double minimumFontSize = 11.0;
    static constexpr double maximumFontSize = 24.0;
    static constexpr int copiedFlashMs = 1500;
    static constexpr int horizontalMargin = 16;
    static constexpr int verticalMargin = 8;
    static constexpr int spacing = 8;

    explicit DocumentToolbar(DocumentManager &manager, QWidget *parent = nullptr);

    void setWordCount(int count);
    // The copy and share commands; until set, those controls do nothing.
    void setExportCommands(DocumentExportCommands *commands);

    GlyphButton *viewModeButton(ViewMode mode) const;
    // In the order of the row.
    QList<GlyphButton *> formattingButtons() const { return m_formatButtons; }
    QWidget *formattingGroup() const { return m_formatting; }
    GlyphButton *outlineButton() const { return m_outline; }
    // The AI workspace toggle; shown once the workspace exists.
    void setWorkspaceToggleShown(bool shown);
    GlyphButton *workspaceButton() const { return m_workspace; }
    GlyphButton *decreaseButton() const { return m_decrease; }
    GlyphButton *increaseButton() const { return m_increase; }
    QLabel *fontSizeLabel() const { return m_sizeLabel; }
    // Auto, Light, Dark.
    QList<GlyphButton *> appearanceButtons() const { return m_appearance; }
    QLabel *wordCountLabel() const { return m_wordCount; }
    GlyphButton *copyButton() const { return m_copy; }
    // "Copy as Rich Text", "Copy as HTML".
    QMenu *copyMenu() const { return m_copyMenu; }
    GlyphButton *shareButton() const { return m_share; }
    // "Copied" shows for a moment after each copy.
    bool isShowingCopied() const { return m_showCopied; }
    // Shown while something does not fit; its menu offers what is left out.
    GlyphButton *overflowButton() const { return m_overflow; }
    QMenu *overflowMenu() const { return m_overflowMenu; }

    // All controls in a row, and the least: what must show with the overflow button.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh(const QString &key);
    void applyColors();
    GlyphButton *addFormatButton(GlyphButton *button, MarkdownFormatAction action, const QString &tooltip);
    void copy(bool richText);
    void flashCopied();
    void setShowCopied(bool on);
    // After a control came, went or changed its width.
    void relayout();
    void layoutRow();
    void fillOverflowMenu();
    QList<QWidget *> leadingItems() const;
    int fixedLeadingWidth() const;
    int trailingWidth(qsizetype groups) const;

    DocumentManager &m_manager;
    QList<GlyphButton *> m_viewModes;
    QWidget *m_formatting;
    QList<GlyphButton *> m_formatButtons;
    GlyphButton *m_workspace;
    GlyphButton *m_outline;
    QWidget *m_sizeGroup;
    GlyphButton *m_decrease;
    GlyphButton *m_increase;
    QLabel *m_sizeLabel;
    QList<GlyphButton *> m_appearance;
    QLabel *m_wordCount;
    GlyphButton *m_copy;
    QMenu *m_copyMenu;
    GlyphButton *m_share;
    GlyphButton *m_overflow;
    QMenu *m_overflowMenu;
    // Left to right; the trailing groups give way from the last.
    QList<QWidget *> m_leading;
    QList<QList<QWidget *>> m_trailing;
    bool m_formattingWanted = true;
    bool m_workspaceWanted = false;
    int m_wordCountWidth = 0;
    bool m_built = false;
    QPointer<DocumentExportCommands> m_exports;
    bool m_showCopied = false;
};
