#pragma once

#include "render/MarkdownToHTML.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;

// The headings of one document in a narrow column beside its editor. The list is
// parsed when the sidebar is built and again 0.5 s after the last change of the
// text; clicking a heading sends the scroll request ("sorvane.scrollToRange")
// through EditorRequestHub so the document's editor puts its caret there.
//
// A long text is parsed on a worker thread, at most one parse running and one
// waiting, and only the newest text's headings are shown: on ten megabytes the
// parse would hold the window for a good part of a keystroke's budget after each
// pause. Only the rows whose heading changed are rebuilt.
class OutlineSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int reparseDelayMs = 500;
    // Texts up to this many UTF-16 units are parsed on the window thread at once.
    static constexpr qsizetype inlineParseChars = 256 * 1024;

    // Where the text is read when a pause ends, instead of being handed every version
    // (the sidebar would hold the document's buffer between keys, and each key would
    // then copy it).
    using TextSource = std::function<QString()>;

    // Parses the source's text at once.
    OutlineSidebar(const QUuid &documentID, TextSource source, QWidget *parent = nullptr);
    ~OutlineSidebar() override;

    // The text changed; the list follows after the pause.
    void textChanged();
    QList<OutlineEntry> items() const { return m_items; }
    // The text changed and its headings are not in the list yet.
    bool isReparsePending() const { return m_reparse.isActive() || m_parseRunning; }
    QListWidget *list() const { return m_list; }

    // Sends the scroll request for the entry at `row`.
    void activate(int row);

    // The document's headings, less the heading-like lines inside code blocks
    // (fenced with ``` or ~~~, or indented), which the page does not show as headings.
    static QList<OutlineEntry> headings(const QString &text);

Q_SIGNALS:
    // A row was clicked; `occurrence` counts earlier entries with the same level and
    // title, so the page's element can be told from its twins.
    void headingActivated(const OutlineEntry &entry, int occurrence, int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void parseNow();
    QString currentText() const;
    void reparse();
    void startParse(const QString &text);
    void setItems(const QList<OutlineEntry> &items);
    void applyColors();

    QUuid m_documentID;
    TextSource m_source;
    QList<OutlineEntry> m_items;
    QTimer m_reparse;
    // Counts texts: a parse whose text is no longer the newest is not shown.
    quint64 m_textGeneration = 0;
    bool m_parseRunning = false;
    bool m_parseWaiting = false;
    QLabel *m_header;
    QLabel *m_empty;
    QListWidget *m_list;
};
