#pragma once

#include <QFrame>

class DocumentManager;
class QLabel;
class QPushButton;

// A strip across the top of the main window, shown when the session file or the
// crash-recovery snapshots could not be written: it says which file and why, where
// the unsaved text is still kept (only in the window, or only in the copies that
// still work), and offers Save As. It also says
// when changed settings cannot be written. It shows once for each stretch of
// trouble; closing it hides it until writing works and fails again.
class StorageNoticeBar : public QFrame
{
    Q_OBJECT

public:
    explicit StorageNoticeBar(DocumentManager &manager, QWidget *parent = nullptr);

    QString text() const;
    QPushButton *saveAsButton() const { return m_saveAs; }
    QPushButton *closeButton() const { return m_close; }

private:
    void refresh();

    DocumentManager &m_manager;
    QLabel *m_text;
    QPushButton *m_saveAs;
    QPushButton *m_close;
    bool m_dismissed = false;
};
