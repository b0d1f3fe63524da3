#pragma once

#include <QFrame>
#include <QStringList>

class DocumentManager;
class Settings;
class SnippetService;
class ThemeService;
struct UnreadFile;
class QLabel;
class QPushButton;

// A strip across the top of the main window, shown when the session file or the
// crash-recovery snapshots could not be written: it says which file and why, where
// the unsaved text is still kept (only in the window, or only in the copies that
// still work), and offers Save As. It also says
// when changed settings cannot be written. It shows once for each stretch of
// trouble; closing it hides it until writing works and fails again.
// A damaged session, settings or snippets file, or a custom.css that is not text,
// is said once too, with where the file is now: what it held did not come back, and
// the user may want it.
class StorageNoticeBar : public QFrame
{
    Q_OBJECT

public:
    explicit StorageNoticeBar(DocumentManager &manager, QWidget *parent = nullptr);
    // With a settings store, snippet library and themes of its own, for tests.
    StorageNoticeBar(DocumentManager &manager, Settings &settings, QWidget *parent = nullptr);
    StorageNoticeBar(DocumentManager &manager, Settings &settings, SnippetService &snippets, ThemeService &themes,
                     QWidget *parent = nullptr);

    QString text() const;
    QPushButton *saveAsButton() const { return m_saveAs; }
    QPushButton *closeButton() const { return m_close; }
    // The MCP write flag was found at launch as something the application never wrote
    // and moved aside: said once, with where it is now.
    void noteMcpFlagKeptAside(const QString &path);

private:
    void refresh();
    // A damaged file was moved aside: said until the strip is closed.
    void noteKeptAside(const QString &sentence, const QString &path);
    // A snippets file or custom.css that could not be read: the sentence ("%1" its path)
    // for a file moved aside, or for one left where it was.
    void noteUnread(const UnreadFile &file, const QString &setAside, const QString &leftInPlace);

    DocumentManager &m_manager;
    Settings &m_settings;
    QStringList m_keptAside;      // sentences not yet closed
    QStringList m_keptAsidePaths; // each said once
    QLabel *m_text;
    QPushButton *m_saveAs;
    QPushButton *m_close;
    bool m_dismissed = false;
};
