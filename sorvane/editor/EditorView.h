#pragma once

#include "MarkdownHighlighter.h"
#include "documents/MarkdownFormatAction.h"
#include "platform/SettingsKeys.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <utility>

class DocumentManager;
class EditorViewState;
class FindReplaceBar;
class QLabel;
class QTextDocument;
class SorvaneTextView;
class SpellingDecorator;
class VimModeController;

// The settings an editor starts with (the document pane's stored settings).
struct EditorViewConfiguration
{
    double fontSize = SettingsDefaults::fontSize;
    bool wordWrap = SettingsDefaults::wordWrap;
    bool spellCheck = SettingsDefaults::spellCheck;
    bool syntaxHighlight = SettingsDefaults::syntaxHighlight;
    bool vimModeEnabled = SettingsDefaults::vimModeEnabled;
    bool isEditable = true;
    QUrl baseURL; // folder of the document's file; empty for an unsaved document
    // What the document's previous editor left (EditorView::keepState); taken over when
    // it still holds the given text, else dropped.
    EditorViewState *keptState = nullptr;
};

// The text of one open tab with its undo history, selection and scroll position, kept
// while another tab is shown so that coming back finds everything as it was. It is a
// child of whatever owns the tab (so it goes when the tab closes); once the tab's text
// changes from outside it is stale, and the next editor starts afresh instead.
class EditorViewState : public QObject
{
    Q_OBJECT
public:
    // The state kept on `owner`, or null.
    static EditorViewState *keptOn(QObject *owner);
    void markStale() { m_stale = true; }
    bool isStale() const { return m_stale; }

private:
    friend class EditorView;
    explicit EditorViewState(QObject *owner);

    QTextDocument *m_document = nullptr;
    int m_anchor = 0;
    int m_position = 0;
    int m_vertical = 0;
    int m_horizontal = 0;
    QString m_pendingText;
    qsizetype m_pendingFrom = -1;
    bool m_stale = false;
};

// The editing surface of one open document: it wires the text view, its find bar,
// Markdown highlighting over the visible text, the spelling decorator and the
// formatter together and answers the requests EditorRequestHub carries for its
// document. It knows the document only by its id: edits leave as deltas through
// `userEdited`, outside replacements come in through `replaceText`. The document
// pane builds one per visible document.
class EditorView : public QWidget
{
    Q_OBJECT
public:
    using Configuration = EditorViewConfiguration;

    static constexpr int highlightDelayMs = 300;
    static constexpr int highlightMargin = 2000;
    // About the first screen of the widest window, and then some.
    static constexpr int firstScreenChars = 64 * 1024;
    // The rest of a long text goes in this much per turn of the event loop.
    static constexpr int loadSliceChars = 256 * 1024;
    // A rest up to this long goes in at once when the user acts on the text (about a
    // tenth of a second); a longer one keeps the text read-only until it is in.
    static constexpr int syncFinishChars = 4 * 1024 * 1024;
    // The text widget lays a line out whole on every keystroke in it, at a few
    // microseconds a character. A text with a longer line is shown read-only, its long
    // lines broken for display every `displayLineChars` or so, without highlighting or
    // spell checking, and the editor says so.
    static constexpr int longLineLimit = 100 * 1000;
    static constexpr int displayLineChars = 1000;

    EditorView(const QUuid &documentID, const QString &text, const Configuration &configuration = {},
               QWidget *parent = nullptr);
    ~EditorView() override;

    QUuid documentID() const { return m_documentID; }
    SorvaneTextView *textView() const { return m_textView; }
    FindReplaceBar *findBar() const { return m_findBar; }
    // The least width the pane gives the editor (beside the preview); the find bar,
    // when it shows, may ask for more, and minimumSizeHint() says so.
    void setMinimumPaneWidth(int width);
    QSize minimumSizeHint() const override;
    SpellingDecorator *spelling() const { return m_spelling; }

    // The exact text shown, line breaks as "\n". Reads the whole document: for checks,
    // not for every keystroke.
    QString text() const;
    // A long text is loaded in two steps: the first screen's worth before the editor
    // is painted, the rest just after (or as soon as the user acts on it).
    bool isLoading() const;
    void finishLoading();
    // The text has a line beyond `longLineLimit` and is shown read-only, broken for display.
    bool isLongLineMode() const { return m_longLines; }
    // The note over the text: why it is read-only. Hidden when there is nothing to say.
    QLabel *notice() const { return m_notice; }
    // Moves the text (with its undo history), the selection and the scroll position into
    // a state owned by `owner`, for the next editor of the same document; this editor is
    // left empty, so call it only as it goes. Null when there is nothing worth keeping.
    EditorViewState *keepState(QObject *owner);
    // Replaces the text from outside (revert, reload, restore) without reporting it as
    // a user edit. The undo history is cleared, so Undo never replays old edits onto
    // the new text; the selection is kept where it still fits.
    void replaceText(const QString &text);

    // Settings; each re-applies only when the value changes.
    void setFontSize(double points);
    double fontSize() const { return m_fontSize; }
    void setWordWrap(bool on);
    bool wordWrap() const { return m_wordWrap; }
    void setSpellCheck(bool on);
    bool spellCheck() const;
    void setSyntaxHighlight(bool on);
    bool syntaxHighlight() const { return m_syntaxHighlight; }
    void setVimModeEnabled(bool on);
    bool vimModeEnabled() const { return m_vimEnabled; }
    void setEditable(bool on);
    bool isEditable() const;
    void setBaseURL(const QUrl &folder);
    QUrl baseURL() const { return m_baseURL; }

    // Requests (also reachable through EditorRequestHub).
    void applyFormatting(MarkdownFormatAction action);
    void showFind(bool withReplace);
    // Selects nothing, puts the caret at `location`, brings the range into view and
    // flashes it briefly. A stale range is clamped to the text. A range beyond the part
    // of a long text already in is shown once its slice is.
    void scrollToRange(int location, int length);

    // Highlighting over the visible range plus a margin.
    void scheduleHighlight();
    bool isHighlightPending() const { return m_highlightTimer.isActive(); }
    void applySyntaxHighlighting();
    MarkdownHighlighter::Colors highlightColors() const { return m_colors; }

    // The Markdown inserted for a dropped image file: relative to the base folder
    // when the file lies inside it, else the absolute path.
    QString imageLinkForDroppedFile(const QString &filePath) const;

    // Tab hook for snippets: true when the word before the caret was a trigger of
    // SnippetService::shared() and was replaced by its expanded body.
    bool tryExpandSnippet();
    // Turns the modal (Vim) layer on or off; it is made on first use and attaches
    // through SorvaneTextView::keyEventHandler.
    void configureVim(bool enabled);
    // Null until Vim mode was first turned on.
    VimModeController *vim() const { return m_vim; }
    // Where the ex commands (:w, :q) go; held weakly.
    void setDocumentManager(DocumentManager *manager);

Q_SIGNALS:
    // One user edit (typing, paste, drop, formatting, undo, redo) in UTF-16 units of the
    // text before the edit; `inserted` is exactly the new characters, "\n" line breaks.
    void userEdited(int position, int charsRemoved, const QString &inserted);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectRequests();
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void setTextSilently(const QString &text);
    void applyFont();
    bool adopt(EditorViewState *state, const QString &text);
    void restoreScroll();
    void loadText(const QString &text);
    void continueHiddenLoading();
    void scheduleSlice();
    // Puts about `budget` more characters of the text still to come into the editor.
    void appendPending(qsizetype budget);
    bool isLoadLocked() const;
    // How much of the document's text is in the view (all of it once loaded).
    qsizetype loadedChars() const;
    void applyModes();
    // Positions in the view against positions in the document's text (they differ by
    // the breaks added for display).
    int toSource(int shown) const;
    int toShown(int source) const;
    QString sourceText(int from, int to) const;

    QUuid m_documentID;
    int m_minimumPaneWidth = 0;
    SorvaneTextView *m_textView;
    FindReplaceBar *m_findBar;
    SpellingDecorator *m_spelling;
    QTimer m_highlightTimer;
    QUrl m_baseURL;
    double m_fontSize;
    bool m_wordWrap;
    bool m_syntaxHighlight;
    bool m_vimEnabled = false;
    VimModeController *m_vim = nullptr;
    QPointer<DocumentManager> m_documentManager;
    bool m_silent = false;
    bool m_shownOnce = false;
    // The whole text given and where the part not yet loaded starts; -1 once loaded.
    QString m_pendingText;
    qsizetype m_pendingFrom = -1;
    bool m_sliceQueued = false;
    // A scroll request (location, length) waiting for its part of the text.
    std::optional<std::pair<int, int>> m_waitingScroll;
    QLabel *m_notice = nullptr;
    bool m_editable = true;
    bool m_spellCheck = true;
    // Set while the text is shown with long lines broken: the document's own text, its
    // longest line and where the view's added breaks sit (ascending).
    bool m_longLines = false;
    qsizetype m_longestLine = 0;
    QString m_sourceText;
    QList<int> m_breaks;
    int m_length = 0;
    int m_blockCount = 1;
    MarkdownHighlighter::Colors m_colors;
    // Scroll position taken over from a kept state, applied once the view has its size.
    int m_restoreVertical = -1;
    int m_restoreHorizontal = 0;
};
