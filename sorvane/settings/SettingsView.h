#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class DocumentManager;
class QTabWidget;
class SettingsServices;

// The settings window: one non-modal window of a fixed 560 × 420 with its own dark
// palette, whatever the appearance setting says. Tabs General, Editor, Themes,
// Snippets, Account and About; Account is shown only when the services build it.
// Closes itself when the signed-in account goes away while it is open. Esc and the
// desktop's Close keys (Ctrl+W) close it, as they close any desktop dialog.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    enum Tab { General, Editor, Themes, Snippets, Account, About };

    static constexpr int width = 560;
    static constexpr int height = 420;

    SettingsView(SettingsServices &services, DocumentManager &documents, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }

    // Shows the window on the screen of `anchor` (the main window), centred on it when
    // it fits there, and brings it to the front. Without an anchor, on the primary screen.
    void present(QWidget *anchor);
    // Where a window frame of `frame` size goes: centred on `anchorFrame`, then moved
    // as little as needed to lie within `available` (its top-left corner wins when the
    // frame is larger than the area).
    static QPoint placement(QSize frame, const QRect &anchorFrame, const QRect &available);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onAccountIDChanged(const QString &accountID);

    SettingsServices &m_services;
    QTabWidget *m_tabs;
    bool m_signedIn;
    int m_lastTab = 0;
};
