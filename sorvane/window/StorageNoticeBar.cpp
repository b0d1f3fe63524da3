/*
 * Builds the strip that reports storage trouble and damaged files, and keeps its text current. Two
 * kinds of news feed one refresh. Live conditions (the session keeper's storage trouble and the
 * settings write problem) are read anew on each call. One-off sentences about files moved aside or
 * left unread are collected by noteKeptAside from signals, from checks made at construction and
 * from noteMcpFlagKeptAside. Refresh rebuilds the label from scratch, shows Save As only for
 * session trouble and honours the close button through m_dismissed, which a new sentence or a
 * fully clear state resets.
 */
#include "StorageNoticeBar.h"

#include "WindowStyle.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "editor/snippets/SnippetService.h"
#include "platform/AlertPresenter.h"
#include "platform/Settings.h"
#include "preview/ThemeService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// Delegates through the longer constructors, filling in the shared settings, snippet and theme
// services.
StorageNoticeBar::StorageNoticeBar(DocumentManager &manager, QWidget *parent)
    : StorageNoticeBar(manager, Settings::shared(), parent)
{
}

StorageNoticeBar::StorageNoticeBar(DocumentManager &manager, Settings &settings, QWidget *parent)
    : StorageNoticeBar(manager, settings, SnippetService::shared(), ThemeService::shared(), parent)
{
}

StorageNoticeBar::StorageNoticeBar(DocumentManager &manager, Settings &settings, SnippetService &snippets,
                                   ThemeService &themes, QWidget *parent)
    : QFrame(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_text(new QLabel(this))
    , m_saveAs(new QPushButton(QStringLiteral("Save As\u2026"), this))
    , m_close(new QPushButton(QStringLiteral("\u00D7"), this))
{
    setObjectName(QStringLiteral("storageNotice"));
    setFrameShape(QFrame::NoFrame);
    // Auto-fill makes the frame paint the translucent Window colour set below behind the label and
    // buttons.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, WindowStyle::withAlpha(QColor(0xE0, 0x9A, 0x1F), 0.25));
    setPalette(colours);

    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close->setFlat(true);
    m_close->setToolTip(QStringLiteral("Hide this message"));
    m_close->setAccessibleName(QStringLiteral("Hide this message"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->addWidget(m_text, 1);
    row->addWidget(m_saveAs);
    row->addWidget(m_close);

    // Saves the document selected at click time. With none selected nothing happens, and refresh
    // also disables the button then.
    connect(m_saveAs, &QPushButton::clicked, this, [this] {
        if (TabDocument *document = m_manager.selectedDocument())
            m_manager.saveAs(document);
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Closing drops the collected sentences but not their paths, so a file already reported is
        // never reported again this run. The live conditions stay hidden until refresh finds
        // everything clear.
        m_dismissed = true;
        m_keptAside.clear();
        hide();
    });
    DocumentSessionKeeper &keeper = m_manager.sessionKeeper();
    connect(&keeper, &DocumentSessionKeeper::storageTroubleChanged, this, &StorageNoticeBar::refresh);
    connect(&m_manager, &DocumentManager::selectedIdChanged, this, &StorageNoticeBar::refresh);
    // Settings signals arrive queued, so refresh runs on a later turn of the event loop rather
    // than inside the settings code that emitted them.
    connect(&m_settings, &Settings::writeProblemChanged, this, &StorageNoticeBar::refresh, Qt::QueuedConnection);

    const auto sessionKept = [this](const QString &path) {
        noteKeptAside(QStringLiteral("The open tabs of the last run could not be read, so they and their unsaved text "
                                     "did not come back. The damaged file was kept as:\n%1")
                          .arg(elidedForAlert(path, maxAlertPathChars)),
                      path);
    };
    const auto settingsKept = [this](const QString &path) {
        noteKeptAside(QStringLiteral("The settings file could not be read, so every setting is back to its default. "
                                     "The damaged file was kept as:\n%1")
                          .arg(elidedForAlert(path, maxAlertPathChars)),
                      path);
    };
    connect(&keeper, &DocumentSessionKeeper::sessionFileKeptAside, this, sessionKept);
    connect(&m_settings, &Settings::damagedFileKeptAside, this, settingsKept, Qt::QueuedConnection);
    // Found before the window was made (the settings are read first thing).
    if (const QString path = m_settings.keptAsidePath(); !path.isEmpty())
        settingsKept(path);
    if (const QString path = keeper.sessionKeptAsidePath(); !path.isEmpty())
        sessionKept(path);
    // Both are read when made, which is before this strip at the latest.
    if (const auto unread = snippets.unreadFile())
        noteUnread(*unread,
                   QStringLiteral("The snippets file could not be read, so the starter snippets took its place. "
                                  "The file was kept as:\n%1"),
                   QStringLiteral("The snippets file could not be read, so the starter snippets are used for this "
                                  "run and are not saved over it. The file was left as it is:\n%1"));
    // The CSS check runs now and again whenever the theme service reports a change. The path check
    // in noteKeptAside stops a repeated report of the same file from adding a second sentence.
    const auto cssUnread = [this, &themes] {
        if (const auto unread = themes.unreadFile())
            noteUnread(*unread,
                       QStringLiteral("custom.css could not be read as text, so the starting template took its "
                                      "place. The file was kept as:\n%1"),
                       QStringLiteral("custom.css could not be read as text, so it is not applied and nothing is "
                                      "saved over it. The file was left as it is:\n%1"));
    };
    cssUnread();
    connect(&themes, &ThemeService::unreadFileChanged, this, cssUnread);
    refresh();
}

void StorageNoticeBar::noteMcpFlagKeptAside(const QString &path)
{
    // Goes through the same once-per-path route as the damaged files found at launch.
    noteKeptAside(QStringLiteral("The MCP write flag was not a file sorv.ane wrote, so it was written anew from the "
                                 "setting. What was there was kept as:\n%1")
                      .arg(elidedForAlert(path, maxAlertPathChars)),
                  path);
}

void StorageNoticeBar::noteUnread(const UnreadFile &file, const QString &setAside, const QString &leftInPlace)
{
    // The chosen template's %1 becomes the path shortened for display, while the full path is the
    // key for the once-only check.
    noteKeptAside((file.setAside ? setAside : leftInPlace).arg(elidedForAlert(file.path, maxAlertPathChars)), file.path);
}

void StorageNoticeBar::noteKeptAside(const QString &sentence, const QString &path)
{
    // A path already reported is ignored even after the strip was closed, since m_keptAsidePaths
    // is never cleared.
    if (m_keptAsidePaths.contains(path))
        return;
    m_keptAsidePaths.append(path);
    m_keptAside.append(sentence);
    // New news: shown even when an earlier notice was closed.
    m_dismissed = false;
    refresh();
}

QString StorageNoticeBar::text() const
{
    return m_text->text();
}

void StorageNoticeBar::refresh()
{
    const std::optional<DocumentSessionKeeper::StorageTrouble> trouble = m_manager.sessionKeeper().storageTrouble();
    const QString settingsProblem = m_settings.writeProblem();
    // Save As is shown only for session trouble and enabled only while a document is selected.
    m_saveAs->setVisible(trouble.has_value());
    m_saveAs->setEnabled(m_manager.selectedDocument() != nullptr);
    // With nothing to report the dismissal is forgotten, so the next trouble shows the strip
    // again.
    if (!trouble && settingsProblem.isEmpty() && m_keptAside.isEmpty()) {
        m_dismissed = false;
        hide();
        return;
    }
    // Sentences keep a fixed order: kept-aside notes first, then session trouble, then the
    // settings problem.
    QStringList sentences = m_keptAside;
    if (trouble) {
        QString kept = QStringLiteral("Until that works again, unsaved text exists only in this window.");
        if (!trouble->keptIn.isEmpty()) {
            // The runtime folder stands in for the data folder; the desktop empties it at logout.
            const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
            // Example: runtime /run/user/1000 and keptIn /run/user/1000/sorvane/x add the logout
            // clause, but /run/user/10000/x does not, thanks to the added slash. An empty runtime
            // folder is skipped, since its prefix would be a bare slash that matches every
            // absolute path.
            const bool emptiedAtLogout = !runtime.isEmpty() && trouble->keptIn.startsWith(runtime + QLatin1Char('/'));
            kept = QStringLiteral("Until that works again, unsaved text is copied every 30 seconds only to %1%2.")
                       .arg(elidedForAlert(trouble->keptIn, maxAlertPathChars),
                            emptiedAtLogout ? QStringLiteral(", which is emptied when you log out") : QString());
        }
        sentences.append(QStringLiteral("sorv.ane cannot keep your open tabs and unsaved changes: writing %1 failed (%2). "
                                        "%3 Save As still saves a document wherever you choose.")
                             .arg(elidedForAlert(trouble->path, maxAlertPathChars),
                                  elidedForAlert(trouble->reason, maxAlertTextChars), kept));
    }
    if (!settingsProblem.isEmpty())
        sentences.append(QStringLiteral("Changed settings apply to this run only: %1 (%2).")
                             .arg(elidedForAlert(settingsProblem, maxAlertTextChars),
                                  elidedForAlert(m_settings.filePath(), maxAlertPathChars)));
    // One line each, the paths of kept files on lines of their own, to be copied.
    m_text->setText(sentences.join(QLatin1Char('\n')));
    // A closed strip still gets its text updated but stays hidden until noteKeptAside or a clear
    // state resets m_dismissed.
    setVisible(!m_dismissed);
}
