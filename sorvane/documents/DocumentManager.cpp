/*
 * Keeps the ordered list of open tabs, which one is selected and the recent-file list, and runs
 * open, save, Save As, close, revert and quit with the alerts each needs. Every tab gets a
 * state-change hook that asks the DocumentSessionKeeper to schedule a session save, and each
 * operation that changes tabs schedules one too. While an OpeningBatch exists, opens record their
 * selection, recent entries and read errors in m_batch instead of acting, and the outermost
 * batch's end applies them, with one summary alert when several files failed. Find and replace
 * requests carry a fresh UUID token tied to the selected tab.
 */
#include "DocumentManager.h"

#include "DocumentSessionKeeper.h"
#include "EditorRequestHub.h"
#include "MarkdownContentType.h"
#include "diagnostics/DiagnosticUploader.h"
#include "platform/AlertPresenter.h"
#include "platform/Bookmark.h"
#include "platform/RecentDocuments.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// The keeper is built with the manager before any tab exists, and the recent list is read at once
// so it is ready before the first view asks.
DocumentManager::DocumentManager(QObject *parent)
    : QObject(parent)
    , m_findRequestToken(QUuid::createUuid())
    , m_replaceRequestToken(QUuid::createUuid())
    , m_session(new DocumentSessionKeeper(*this))
{
    reloadRecentDocuments();
}

DocumentManager::~DocumentManager()
{
    // Gone before the tabs: a tab changing while it is destroyed finds no keeper.
    delete m_session;
    // attach()'s hook tests m_session, so the null turns a late state change into nothing instead
    // of a call into a deleted keeper.
    m_session = nullptr;
}

void DocumentManager::setSelectedId(const QUuid &id)
{
    // An unchanged id returns early, so selectedIdChanged fires only on a real change.
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    Q_EMIT selectedIdChanged();
}

TabDocument *DocumentManager::selectedDocument() const
{
    // A null id means no selection; an id whose tab is gone also yields nullptr.
    return m_selectedId.isNull() ? nullptr : documentWithId(m_selectedId);
}

TabDocument *DocumentManager::documentWithId(const QUuid &id) const
{
    // A linear scan in tab order; the first tab with the id wins.
    for (TabDocument *document : m_documents) {
        if (document->id() == id)
            return document;
    }
    return nullptr;
}

// normalizedFile must already be normalized; each tab's URL is normalized on every call before
// comparing, untitled tabs are skipped, and the first match in tab order wins.
TabDocument *DocumentManager::documentShowing(const QUrl &normalizedFile) const
{
    for (TabDocument *document : m_documents) {
        if (!document->fileURL().isEmpty() && TabDocument::normalizedURL(document->fileURL()) == normalizedFile)
            return document;
    }
    return nullptr;
}

void DocumentManager::attach(TabDocument *document)
{
    // The QPointer covers a hook that outlives the manager, and the m_session test covers the
    // manager's destructor, which clears the keeper before the tabs go.
    document->onStateChange = [manager = QPointer<DocumentManager>(this)] {
        if (manager && manager->m_session)
            manager->m_session->scheduleSave();
    };
}

// Ownership moves from the unique_ptr to Qt's parent tree, so the manager deletes the tab with
// itself; documentsChanged is emitted before selecting so views know the tab by the time it is
// selected.
TabDocument *DocumentManager::appendDocument(std::unique_ptr<TabDocument> owned, bool select)
{
    TabDocument *document = owned.release();
    attach(document);
    document->setParent(this);
    m_documents.append(document);
    Q_EMIT documentsChanged();
    if (select)
        setSelectedId(document->id());
    return document;
}

TabDocument *DocumentManager::addDocument(std::unique_ptr<TabDocument> document)
{
    return appendDocument(std::move(document));
}

void DocumentManager::openFile(const QString &path)
{
    openFile(QUrl::fromLocalFile(path));
}

// Non-local URLs fail at once. A file already showing is only brought forward, and an
// encrypted-file handler that returns true has taken the file, so nothing more happens. Otherwise
// a bookmark is made (empty when that fails) and the file read into a new tab under a fresh id.
void DocumentManager::openFile(const QUrl &url)
{
    if (!url.isLocalFile()) {
        showReadError(DocumentAccessError::openFailed(url));
        return;
    }
    const QUrl normalized = TabDocument::normalizedURL(url);
    if (TabDocument *document = m_batch ? documentShowingInBatch(normalized) : documentShowing(normalized)) {
        showOpened(document->id());
        return;
    }
    if (m_encryptedFileHandler && m_encryptedFileHandler(normalized.toLocalFile()))
        return;
    const QByteArray bookmark = Bookmark::create(normalized.toLocalFile()).value_or(QByteArray());
    TabDocument::Opened document = TabDocument::open(normalized, bookmark, QUuid::createUuid());
    if (!document) {
        // Named as the user gave it: a link by its own name, not by where it leads.
        const QString given = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
        // about() keeps the error's reason but names the cleaned absolute path the user gave.
        showReadError(document.error().about(QUrl::fromLocalFile(given)));
        return;
    }
    // In a batch the tab is not selected now; showOpened records it as the batch's shown tab, and
    // it is added to the batch's lookup so a second path to the same file later in the batch finds
    // it.
    TabDocument *opened = appendDocument(std::move(*document), !m_batch);
    if (m_batch && m_batch->showing)
        m_batch->showing->insert(TabDocument::normalizedURL(opened->fileURL()), opened);
    showOpened(opened->id());
    noteRecentDocument(normalized);
    m_session->scheduleSave();
}

// The lookup is built on the first search in a batch, mapping each normalized file to its first
// tab, so later opens cost one hash lookup instead of normalizing every tab each time.
TabDocument *DocumentManager::documentShowingInBatch(const QUrl &normalizedFile)
{
    if (!m_batch->showing) {
        m_batch->showing.emplace();
        for (TabDocument *document : std::as_const(m_documents)) {
            const QUrl file = document->fileURL().isEmpty() ? QUrl() : TabDocument::normalizedURL(document->fileURL());
            // The first tab showing a file, as documentShowing() has it.
            if (!file.isEmpty() && !m_batch->showing->contains(file))
                m_batch->showing->insert(file, document);
        }
    }
    TabDocument *document = m_batch->showing->value(normalizedFile);
    // A tab closed meanwhile (an alert's event loop runs during a batch) shows nothing.
    return document && m_documents.contains(document) ? document : nullptr;
}

// During a batch only the last opened or found tab is remembered; it is selected when the batch
// ends.
void DocumentManager::showOpened(const QUuid &id)
{
    if (m_batch)
        m_batch->shown = id;
    else
        setSelectedId(id);
}

// Batches nest: the first creates m_batch and each adds one to its depth, so only the outermost
// one's destruction ends it.
DocumentManager::OpeningBatch::OpeningBatch(DocumentManager &manager)
    : m_manager(&manager)
{
    if (!manager.m_batch)
        manager.m_batch = Batch{};
    ++manager.m_batch->depth;
}

DocumentManager::OpeningBatch::~OpeningBatch()
{
    // A batch already ended, or a null manager pointer, does nothing here.
    if (m_manager && m_manager->m_batch && --m_manager->m_batch->depth == 0)
        m_manager->endOpeningBatch();
}

void DocumentManager::endOpeningBatch()
{
    // The batch is moved out and m_batch reset before applying it, so noteRecentDocument,
    // setSelectedId and showReadError below act at once instead of queuing back into a batch.
    const Batch batch = std::move(*m_batch);
    // If limit were 10 and 14 distinct files were noted, the loop starts at index 4 and notes
    // oldest first, so the last file opened is noted last.
    m_batch.reset();
    // Only the newest entries stay in the list: the rest would be written to be pushed out.
    for (qsizetype i = std::max<qsizetype>(0, batch.recent.size() - RecentDocuments::limit); i < batch.recent.size(); ++i)
        noteRecentDocument(batch.recent.at(i));
    // The shown tab may have been closed while the batch was open; then the selection stays as it
    // is.
    if (!batch.shown.isNull() && documentWithId(batch.shown))
        setSelectedId(batch.shown);
    // One failure gets the usual alert with its path; several get one alert listing paths, each
    // with its reason where one was given.
    if (batch.readErrors.size() == 1) {
        showReadError(batch.readErrors.first().description, batch.readErrors.first().url);
    } else if (batch.readErrors.size() > 1) {
        QStringList named;
        for (const Batch::ReadError &error : batch.readErrors) {
            if (named.size() == readErrorsNamed)
                break;
            const QString path = error.url.isLocalFile() ? error.url.toLocalFile() : error.url.path();
            named.append(error.reason.isEmpty() ? path : path + QStringLiteral(": ") + error.reason);
        }
        // If readErrorsNamed were 5 and 8 files failed, five lines are listed and then "and 3
        // more".
        if (batch.readErrors.size() > named.size())
            named.append(QStringLiteral("and %1 more").arg(batch.readErrors.size() - named.size()));
        // Each path with why it did not open, one a line, where each line is kept whole
        // as far as it can be.
        AlertPresenter::shared().runModal(AlertRequest::failure(
            QStringLiteral("Could not open file"),
            QStringLiteral("sorv.ane could not open %1 files.\n\n").arg(batch.readErrors.size())
                + named.join(QLatin1Char('\n'))));
    }
}

// markedSaved makes the text the last-saved baseline, so the tab starts unmodified; otherwise it
// is modified only when the text is not empty, so newDocument("", false) gives an unmodified empty
// tab.
void DocumentManager::newDocument(const QString &text, bool markedSaved, bool select)
{
    const QString lastSaved = markedSaved ? text : QString();
    const bool modified = markedSaved ? false : !text.isEmpty();
    appendDocument(std::make_unique<TabDocument>(QUuid::createUuid(), QUrl(), QByteArray(), text, lastSaved,
                                                 modified, QDateTime()),
                   select);
    m_session->scheduleSave();
}

// Unsaved changes are settled first; Cancel, or a save that fails, keeps the tab open.
void DocumentManager::closeDocument(const QUuid &id)
{
    TabDocument *document = documentWithId(id);
    if (!document || !resolveUnsavedChanges(document))
        return;
    // The walk goes backwards so takeAt does not shift entries still to be visited, and it takes
    // every tab with this id.
    QList<TabDocument *> removed;
    for (qsizetype i = m_documents.size() - 1; i >= 0; --i) {
        if (m_documents.at(i)->id() == id)
            removed.append(m_documents.takeAt(i));
    }
    // The alert runs an event loop in which the tab may already have gone; then there is nothing
    // to remove.
    if (removed.isEmpty())
        return;
    Q_EMIT documentsChanged();
    // Closing the selected tab selects the last tab in the list, or nothing when none is left.
    if (m_selectedId == id)
        setSelectedId(m_documents.isEmpty() ? QUuid() : m_documents.constLast()->id());
    // Views may still be inside a call from this tab: delete it from the event loop.
    for (TabDocument *tab : std::as_const(removed)) {
        // The hook is cleared so a change before the deferred deletion schedules no more session
        // saves.
        tab->onStateChange = nullptr;
        tab->deleteLater();
    }
    m_session->scheduleSave();
}

// True means the caller may go on. Button 0 saves (so a failed or cancelled Save As returns
// false), button 1 drops the changes, and anything else, Cancel included, returns false.
bool DocumentManager::resolveUnsavedChanges(TabDocument *document)
{
    if (!document->isModified())
        return true;
    AlertRequest request;
    request.messageText = QStringLiteral("Save changes to ") + quoted(document->title()) + QLatin1Char('?');
    request.informativeText = QStringLiteral("Your changes will be lost if you don't save them.");
    request.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
    switch (AlertPresenter::shared().runModal(request)) {
    case 0:
        return save(document);
    case 1:
        document->discardUnsavedChanges();
        return true;
    default:
        return false;
    }
}

void DocumentManager::closeCurrentDocumentOrWindow()
{
    if (TabDocument *document = selectedDocument()) {
        closeDocument(document->id());
        return;
    }
    // The window, not its widget: this layer knows no views.
    if (QWindow *window = QGuiApplication::focusWindow())
        window->close();
}

// An untitled tab goes straight to Save As. A tab whose file could not be read this run asks
// before overwriting it, and the answer chooses between Save As, a replacing save or stopping.
bool DocumentManager::save(TabDocument *document)
{
    if (!document)
        return false;
    if (document->fileURL().isEmpty())
        return saveAs(document);
    // The tab shows the last session's text, not its file, which this run could not
    // read: the file is written over only when the user says so.
    bool replaceUnread = false;
    if (const std::optional<DocumentAccessError> unread = document->unreadReason();
        unread && document->saveWouldReplaceUnreadFile()) {
        AlertRequest request;
        request.messageText = QStringLiteral("Replace ") + quoted(document->title()) + QLatin1Char('?');
        request.informativeText = unread->description()
                                  + QStringLiteral(" This tab shows the text kept from the last session, not what "
                                                   "the file holds. Replace the file with this text, or use Save As "
                                                   "to save the text elsewhere.");
        request.accessoryText = document->fileURL().toLocalFile();
        request.buttons = {QStringLiteral("Save As\u2026"), QStringLiteral("Replace"), QStringLiteral("Cancel")};
        request.style = AlertRequest::Style::Warning;
        switch (AlertPresenter::shared().runModal(request)) {
        case 0:
            return saveAs(document);
        case 1:
            replaceUnread = true;
            break;
        default:
            return false;
        }
    }
    // A replacing save is used only after the user picked Replace; otherwise the normal save runs.
    if (const TabDocument::Access saved = replaceUnread ? document->saveReplacingUnreadFile() : document->save();
        !saved) {
        // Nothing revokes access to a file here; a file gone from its place, or one whose
        // name a link or a folder took, is saved through Save As when the user wants it.
        using Kind = DocumentAccessError::Kind;
        const Kind kind = saved.error().kind();
        // For these three kinds the alert gets a Save As… button at index 0, before its own; true
        // only when the user picks it and Save As then succeeds.
        if (kind == Kind::fileMissing || kind == Kind::replacedByLink || kind == Kind::replacedByFolder)
            return showSaveError(saved.error().description(), {QStringLiteral("Save As\u2026")}) == 0
                   && saveAs(document);
        showSaveError(saved.error().description());
        return false;
    }
    noteRecentDocument(document->fileURL());
    m_session->scheduleSave();
    return true;
}

// Cancelling the panel, or an empty path, returns false with no alert; a failed write shows a save
// error.
bool DocumentManager::saveAs(TabDocument *document)
{
    if (!document)
        return false;
    FilePanelRequest request;
    request.title = QStringLiteral("Save As");
    request.nameFilters = MarkdownContentType::savePanelNameFilters();
    request.defaultSuffix = QStringLiteral("md");
    request.keepsOtherSuffix = true;
    // An untitled tab's panel opens in the folder last used (the presenter's choice).
    if (document->fileURL().isEmpty()) {
        request.suggestedName = QStringLiteral("Untitled.md");
    } else {
        const QFileInfo info(document->fileURL().toLocalFile());
        request.suggestedName = info.fileName();
        request.directory = info.absolutePath();
    }
    const std::optional<QString> chosen = AlertPresenter::shared().chooseSaveFile(request);
    if (!chosen || chosen->isEmpty())
        return false;
    if (const TabDocument::Access saved = document->saveTo(QUrl::fromLocalFile(*chosen)); !saved) {
        showSaveError(saved.error().description());
        return false;
    }
    // The tab's URL is the chosen file in its resolved form, so a link does not
    // give the same file a second entry.
    noteRecentDocument(document->fileURL());
    m_session->scheduleSave();
    return true;
}

// Only a file-backed, modified selected tab is reverted, and only after the user confirms with
// button 0.
void DocumentManager::revertCurrentDocument()
{
    TabDocument *document = selectedDocument();
    if (!document || document->fileURL().isEmpty() || !document->isModified())
        return;
    AlertRequest request;
    request.messageText = QStringLiteral("Revert to saved version of ") + quoted(document->title()) + QLatin1Char('?');
    request.informativeText = QStringLiteral("You will lose any unsaved changes.");
    request.buttons = {QStringLiteral("Revert"), QStringLiteral("Cancel")};
    if (AlertPresenter::shared().runModal(request) != 0)
        return;
    if (const TabDocument::Access reverted = document->revert(); !reverted) {
        // A failed revert is a failed read, so it is shown as an open error with the tab's path.
        showReadError(reverted.error().description(), document->fileURL());
        return;
    }
    m_session->scheduleSave();
}

// All chosen paths open inside one batch, which ends when the callback returns; the QPointer is
// tested again before each file because the manager may be destroyed while the callback runs.
void DocumentManager::openFilePicker()
{
    FilePanelRequest request;
    request.title = QStringLiteral("Open");
    request.nameFilters = MarkdownContentType::openPanelNameFilters();
    request.multipleSelection = true;
    AlertPresenter::shared().chooseOpenFiles(request, [manager = QPointer<DocumentManager>(this)](const QStringList &paths) {
        if (!manager)
            return;
        const OpeningBatch batch(*manager);
        for (const QString &path : paths) {
            if (!manager)
                return;
            manager->openFile(path);
        }
    });
}

// The list is rebuilt from settings each time, and recentDocumentsChanged is emitted only when it
// differs.
void DocumentManager::reloadRecentDocuments()
{
    QList<QUrl> urls;
    for (const QString &path : RecentDocuments(Settings::shared()).paths())
        urls.append(QUrl::fromLocalFile(path));
    if (urls == m_recentDocuments)
        return;
    m_recentDocuments = urls;
    Q_EMIT recentDocumentsChanged();
}

// In a batch the URL moves to the end of the batch's list, dropping any earlier copy, and is
// written when the batch ends.
void DocumentManager::noteRecentDocument(const QUrl &url)
{
    if (m_batch) {
        m_batch->recent.removeAll(url);
        m_batch->recent.append(url);
        return;
    }
    // A non-local URL is not stored, but the list is still reloaded.
    if (url.isLocalFile())
        RecentDocuments(Settings::shared()).note(url.toLocalFile());
    reloadRecentDocuments();
}

void DocumentManager::clearRecentDocuments()
{
    RecentDocuments(Settings::shared()).clear();
    reloadRecentDocuments();
}

// Nothing happens without a selected tab; each request gets a new token, so views see a change
// even when the same tab asks twice.
void DocumentManager::requestFind()
{
    if (const auto state = freshRequest()) {
        m_findRequestState = state;
        m_findRequestToken = state->token;
        Q_EMIT findRequestTokenChanged();
    }
}

void DocumentManager::requestReplace()
{
    if (const auto state = freshRequest()) {
        m_replaceRequestState = state;
        m_replaceRequestToken = state->token;
        Q_EMIT replaceRequestTokenChanged();
    }
}

std::optional<DocumentManager::RequestState> DocumentManager::freshRequest() const
{
    const TabDocument *document = selectedDocument();
    if (!document)
        return std::nullopt;
    return RequestState{document->id(), QUuid::createUuid()};
}

void DocumentManager::requestFormatting(MarkdownFormatAction action)
{
    const TabDocument *document = selectedDocument();
    if (!document)
        return;
    EditorRequestHub::shared().requestFormatting(document->id(), action);
}

void DocumentManager::selectNextTab()
{
    selectTabAtOffset(1);
}

void DocumentManager::selectPreviousTab()
{
    selectTabAtOffset(-1);
}

// Adding count before the modulo keeps the index non-negative: with 3 tabs and the first selected,
// offset -1 gives (0 - 1 + 3) % 3 = 2, the last tab. A selected id not in the list changes
// nothing.
void DocumentManager::selectTabAtOffset(qsizetype offset)
{
    const qsizetype count = m_documents.size();
    if (m_selectedId.isNull() || count < 2)
        return;
    for (qsizetype i = 0; i < count; ++i) {
        if (m_documents.at(i)->id() == m_selectedId) {
            setSelectedId(m_documents.at((i + offset + count) % count)->id());
            return;
        }
    }
}

double DocumentManager::currentFontSize() const
{
    // The stored value is used only when it is a number and Settings accepts it as a font size;
    // otherwise the default applies.
    const QJsonValue stored = Settings::shared().storedValue(SettingsKeys::fontSize);
    return stored.isDouble() && Settings::isUsableFontSize(stored.toDouble()) ? stored.toDouble()
                                                                               : SettingsDefaults::fontSize;
}

// In a batch the error is queued with its reason, which the summary alert puts beside its path.
void DocumentManager::showReadError(const DocumentAccessError &error)
{
    if (m_batch) {
        m_batch->readErrors.append({error.description(), error.url(), error.reason()});
        return;
    }
    showReadError(error.description(), error.url());
}

void DocumentManager::showReadError(const QString &description, const QUrl &url)
{
    if (m_batch) {
        // Errors queued through this overload have no reason, so a summary lists only their path.
        m_batch->readErrors.append({description, url, QString()});
        return;
    }
    AlertRequest request = AlertRequest::failure(
        QStringLiteral("Could not open file"),
        description.isEmpty() ? QStringLiteral("sorv.ane could not open this file.") : description);
    // The full path, whatever the scheme: a link's query and fragment may carry what
    // was never meant to be shown (a token, a sign-in code).
    if (!url.isEmpty())
        request.accessoryText = url.isLocalFile() ? url.toLocalFile() : url.path();
    AlertPresenter::shared().runModal(request);
}

// The returned value is the chosen button's index; the actions come before the alert's own
// buttons, so index 0 is the first action when any are given.
int DocumentManager::showSaveError(const QString &description, const QStringList &actions)
{
    // Counted from the event loop so the alert is not held up.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { DiagnosticUploader::noteSaveFailure(); });
    AlertRequest request = AlertRequest::failure(QStringLiteral("Could not save file"), description);
    request.buttons = actions + request.buttons;
    return AlertPresenter::shared().runModal(request);
}

// Tabs are asked about last to first; QPointer lets a tab closed during an earlier alert's event
// loop be skipped. Any Cancel, or a failed save, stops the quit with false. Otherwise the earlier
// selection comes back, recovery files are removed and the session state is written.
bool DocumentManager::prepareForTermination()
{
    const QUuid shown = m_selectedId;
    const QList<QPointer<TabDocument>> tabs(m_documents.cbegin(), m_documents.cend());
    for (auto it = tabs.crbegin(); it != tabs.crend(); ++it) {
        TabDocument *tab = *it;
        if (!tab || !tab->isModified())
            continue;
        // The question names only the title, and two tabs may share it: the window
        // shows the tab asked about. A stopped quit leaves it on show.
        setSelectedId(tab->id());
        if (!resolveUnsavedChanges(tab))
            return false;
    }
    // The session keeps the tab the user was on, not the last one asked about.
    if (documentWithId(shown))
        setSelectedId(shown);
    // Every modified tab has been saved or discarded by now, so the recovery files are removed
    // before the final session state is written.
    m_session->clearRecoveryFiles();
    m_session->persistSessionState();
    return true;
}
