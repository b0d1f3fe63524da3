#include "DocumentSessionKeeper.h"

#include "DocumentManager.h"
#include "TabDocument.h"
#include "diagnostics/DiagnosticUploader.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Bookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <vector>

DocumentSessionKeeper::DocumentSessionKeeper(DocumentManager &manager)
    : m_manager(manager)
    , m_rescueStore(runtimeSupportFolder())
{
    // A damaged snapshot found in the runtime folder is kept where the session file is:
    // the runtime folder is emptied at logout.
    if (!m_recoveryStore.folderPath().isEmpty())
        m_rescueStore.setKeepAsideFolder(QFileInfo(m_recoveryStore.folderPath()).absolutePath());
    m_sessionDebounce.setSingleShot(true);
    m_sessionDeadline.setSingleShot(true);
    connect(&m_sessionDebounce, &QTimer::timeout, this, &DocumentSessionKeeper::persistSessionStateInBackground);
    connect(&m_sessionDeadline, &QTimer::timeout, this, &DocumentSessionKeeper::persistSessionStateInBackground);
    m_autoSaveTimer.setInterval(m_intervals.autoSaveMs);
    connect(&m_autoSaveTimer, &QTimer::timeout, this, &DocumentSessionKeeper::saveRecoveryFilesInBackground);
    m_autoSaveTimer.start();
}

QString DocumentSessionKeeper::runtimeSupportFolder()
{
    // Memory-backed and private to the user, so it takes text when the data folder is
    // full or read-only; it lasts until the user's last session ends.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir())
        return QString();
    return QDir::cleanPath(runtime) + QLatin1Char('/') + QLatin1String(AppPaths::bundleIdentifier);
}

DocumentSessionKeeper::~DocumentSessionKeeper() = default;

void DocumentSessionKeeper::setPersistenceIntervals(const PersistenceIntervals &intervals)
{
    m_intervals = intervals;
    m_autoSaveTimer.start(m_intervals.autoSaveMs);
}

namespace {

SessionLineEnding sessionLineEnding(TabDocument::LineEnding ending)
{
    switch (ending) {
    case TabDocument::LineEnding::CRLF: return SessionLineEnding::CrLf;
    case TabDocument::LineEnding::CR: return SessionLineEnding::Cr;
    case TabDocument::LineEnding::LF: break;
    }
    return SessionLineEnding::Lf;
}

TabDocument::LineEnding tabLineEnding(SessionLineEnding ending)
{
    switch (ending) {
    case SessionLineEnding::CrLf: return TabDocument::LineEnding::CRLF;
    case SessionLineEnding::Cr: return TabDocument::LineEnding::CR;
    case SessionLineEnding::Lf: break;
    }
    return TabDocument::LineEnding::LF;
}

} // namespace

void DocumentSessionKeeper::scheduleSave()
{
    if (m_isRestoringSession)
        return;
    // Each change restarts the quiet wait; the deadline is not restarted, so text
    // typed without a pause still reaches the file within the longest wait.
    m_sessionDebounce.start(m_intervals.sessionDebounceMs);
    if (!m_sessionDeadline.isActive())
        m_sessionDeadline.start(m_intervals.sessionMaxDelayMs);
}

DocumentSessionState DocumentSessionKeeper::currentSessionState() const
{
    DocumentSessionState state;
    for (const TabDocument *document : m_manager.m_documents) {
        // Decrypted text never goes to disk in clear.
        if (document->isSensitive())
            continue;
        SessionDocumentState entry;
        entry.id = document->id();
        if (!document->fileURL().isEmpty())
            entry.filePath = document->fileURL().toLocalFile();
        entry.securityScopedBookmark = document->securityScopedBookmark();
        entry.text = document->text();
        entry.lastSavedText = document->lastSavedText();
        entry.isModified = document->isModified();
        if (document->lastKnownModificationDate().isValid())
            entry.lastKnownModificationDate = document->lastKnownModificationDate();
        if (document->fileFormatKnown()) {
            entry.lineEnding = sessionLineEnding(document->fileFormat().lineEnding);
            entry.hasByteOrderMark = document->fileFormat().byteOrderMark;
        }
        entry.editedFrom = document->editedFrom();
        if (document->id() == m_manager.m_selectedId)
            state.selectedDocumentID = document->id();
        state.documents.append(entry);
    }
    return state;
}

void DocumentSessionKeeper::persistSessionState()
{
    // Newer than anything still waiting; and never two writers of one file at once.
    m_queue.cancelAndWait(PersistenceQueue::Kind::Session);
    m_sessionDebounce.stop();
    m_sessionDeadline.stop();
    m_manager.reloadRecentDocuments();
    const quint64 generation = ++m_sessionWrites;
    const PersistenceOutcome outcome = m_sessionStore.write(currentSessionState());
    noteSessionKeptAside(outcome.keptAside);
    noteOutcome(m_sessionTrouble, m_sessionApplied, generation, outcome);
    Q_EMIT sessionStatePersisted();
}

void DocumentSessionKeeper::persistSessionStateInBackground()
{
    m_sessionDebounce.stop();
    m_sessionDeadline.stop();
    m_manager.reloadRecentDocuments();
    const quint64 generation = ++m_sessionWrites;
    if (!m_sessionStore.prepareWrite()) {
        // Removed in turn with the writes: a write still running would otherwise put
        // the file back after it was deleted here.
        m_queue.post(
            PersistenceQueue::Kind::Session,
            [this, generation] {
                m_sessionStore.removeFile();
                QMetaObject::invokeMethod(
                    this, [this, generation] { sessionWritten(generation, {}); }, Qt::QueuedConnection);
            },
            reportThrow(PersistenceQueue::Kind::Session, generation));
        return;
    }
    // The texts are shared, not copied: taking them costs nothing however long they are.
    // The writer makes its own copies first and lets the tabs' buffers go, or every key
    // typed during the write would copy its tab's whole text.
    m_queue.post(
        PersistenceQueue::Kind::Session,
        [this, generation, state = currentSessionState()]() mutable {
            for (SessionDocumentState &entry : state.documents)
                entry.text = TabDocument::takeOwnCopy(entry.text);
            const PersistenceOutcome outcome = m_sessionStore.writeFile(state);
            QMetaObject::invokeMethod(
                this, [this, generation, outcome] { sessionWritten(generation, outcome); }, Qt::QueuedConnection);
        },
        reportThrow(PersistenceQueue::Kind::Session, generation));
}

void DocumentSessionKeeper::sessionWritten(quint64 generation, const PersistenceOutcome &outcome)
{
    noteSessionKeptAside(outcome.keptAside);
    noteOutcome(m_sessionTrouble, m_sessionApplied, generation, outcome);
    Q_EMIT sessionStatePersisted();
}

PersistenceQueue::Failed DocumentSessionKeeper::reportThrow(PersistenceQueue::Kind kind, quint64 generation)
{
    const bool session = kind == PersistenceQueue::Kind::Session;
    const QString path = session ? m_sessionStore.filePath() : m_recoveryStore.folderPath();
    return [this, session, generation, path](const QString &reason) {
        const PersistenceOutcome failed{false, path, reason};
        QMetaObject::invokeMethod(
            this,
            [this, session, generation, failed] {
                if (session)
                    sessionWritten(generation, failed);
                else
                    noteOutcome(m_snapshotTrouble, m_snapshotApplied, generation, failed);
            },
            Qt::QueuedConnection);
    };
}

void DocumentSessionKeeper::noteSessionKeptAside(const QString &path)
{
    if (path.isEmpty() || path == m_sessionKeptAside)
        return;
    m_sessionKeptAside = path;
    Q_EMIT sessionFileKeptAside(path);
}

void DocumentSessionKeeper::noteOutcome(std::optional<StorageTrouble> &slot, quint64 &applied, quint64 generation,
                                        const PersistenceOutcome &outcome, const std::optional<QString> &keptIn)
{
    if (generation < applied)
        return;
    applied = generation;
    std::optional<StorageTrouble> now;
    if (!outcome.ok)
        now = StorageTrouble{outcome.path, outcome.reason, QString()};
    const std::optional<StorageTrouble> before = storageTrouble();
    slot = now;
    if (keptIn)
        m_snapshotsKeptIn = *keptIn;
    if (!m_holdTroubleNews && storageTrouble() != before)
        Q_EMIT storageTroubleChanged();
}

std::optional<DocumentSessionKeeper::StorageTrouble> DocumentSessionKeeper::storageTrouble() const
{
    std::optional<StorageTrouble> trouble = m_sessionTrouble ? m_sessionTrouble : m_snapshotTrouble;
    if (trouble)
        trouble->keptIn = m_snapshotsKeptIn;
    return trouble;
}

std::unique_ptr<TabDocument> DocumentSessionKeeper::restoredTab(const SessionDocumentState &entry) const
{
    QUuid id = entry.id;
    // A hand-edited file may repeat an id; the tab still comes back, under a new one.
    if (m_manager.documentWithId(id))
        id = QUuid::createUuid();
    if (!entry.filePath) {
        return std::make_unique<TabDocument>(id, QUrl(), QByteArray(), entry.text, entry.lastSavedText,
                                             entry.isModified, entry.lastKnownModificationDate.value_or(QDateTime()));
    }
    const QUrl url = QUrl::fromLocalFile(*entry.filePath);
    // A clean tab shows its file as it is now. Gone or unreadable: the stored text and
    // path come back instead. A modified tab keeps its unsaved text; its file is only
    // tried, so that a file it cannot read is known before a save would replace it.
    std::optional<DocumentAccessError> unread;
    if (!entry.isModified) {
        TabDocument::Opened opened = TabDocument::open(url, entry.securityScopedBookmark, id);
        if (opened)
            return std::move(*opened);
        unread = opened.error();
    }
    auto document = std::make_unique<TabDocument>(id, url, entry.securityScopedBookmark, entry.text,
                                                  entry.lastSavedText, entry.isModified,
                                                  entry.lastKnownModificationDate.value_or(QDateTime()));
    // A plain "\n" layout is not stored; the tab then keeps whatever its file has.
    if (entry.lineEnding != SessionLineEnding::Lf || entry.hasByteOrderMark)
        document->setFileFormat({tabLineEnding(entry.lineEnding), entry.hasByteOrderMark});
    if (entry.isModified && entry.editedFrom) {
        // A recovered text over a file that held something else. Where the file holds
        // again what the text was edited from, it is an ordinary edit of the file; where
        // it holds the text itself (replaced, then no session written), nothing is
        // unsaved. The file is read as any modified tab's: the tab keeps its path.
        const QByteArray &editedFrom = *entry.editedFrom;
        const auto took = document->takeFileAsSaved([&](const QString &onDisk) {
            return onDisk == entry.text
                   || (!editedFrom.isEmpty() && RecoveryStore::savedTextDigest(onDisk) == editedFrom);
        });
        if (took && *took)
            return document;
        if (!took)
            unread = took.error();
    } else if (entry.isModified) {
        unread = TabDocument::readProblem(url, entry.securityScopedBookmark);
    }
    // Something is there that could not be read: the tab says so, with the reason the
    // open command gives, and a save asks before it writes over the file.
    if (unread)
        document->noteFileUnread(*unread);
    // Still not the text it was edited from, until the user says.
    if (entry.isModified && entry.editedFrom)
        document->markEditedFrom(*entry.editedFrom);
    return document;
}

bool DocumentSessionKeeper::restorePersistedSession()
{
    // Files opened before the window appeared take the place of the session.
    if (!m_manager.m_documents.isEmpty() || !m_sessionStore.shouldRestoreSession())
        return false;
    const std::optional<DocumentSessionState> state = m_sessionStore.load();
    noteSessionKeptAside(m_sessionStore.keptAsidePath());
    if (!state)
        return false;
    for (const SessionDocumentState &entry : state->documents) {
        TabDocument *document = restoredTab(entry).release();
        document->setParent(&m_manager);
        m_manager.m_documents.append(document);
    }
    for (TabDocument *document : std::as_const(m_manager.m_documents))
        m_manager.attach(document);
    Q_EMIT m_manager.documentsChanged();
    QUuid selected;
    if (state->selectedDocumentID && m_manager.documentWithId(*state->selectedDocumentID))
        selected = *state->selectedDocumentID;
    else if (!m_manager.m_documents.isEmpty())
        selected = m_manager.m_documents.constFirst()->id();
    m_manager.setSelectedId(selected);
    return true;
}

void DocumentSessionKeeper::restoreSessionIfNeeded()
{
    if (m_hasRestoredSession)
        return;
    m_hasRestoredSession = true;

    // Read before anything is written: the snapshots and the session file's age
    // decide which snapshots hold text the session does not. Those a run without a
    // writable support folder left in the runtime folder count too. One tab's text is
    // offered once, its newest copy, wherever crashes left older ones (the other
    // folder, or the same id in other letters).
    m_queue.waitUntilIdle();
    QList<RecoveredSnapshot> snapshots;
    for (const QList<RecoveredSnapshot> &found : {m_recoveryStore.readSnapshots(), m_rescueStore.readSnapshots()}) {
        for (const RecoveredSnapshot &snapshot : found) {
            const auto same = std::find_if(snapshots.begin(), snapshots.end(),
                                           [&](const RecoveredSnapshot &kept) { return kept.id == snapshot.id; });
            if (same == snapshots.end())
                snapshots.append(snapshot);
            else if (snapshot.modified > same->modified && !snapshot.isDamaged())
                *same = snapshot;
        }
    }
    const std::optional<QDateTime> sessionTime = m_sessionStore.fileModificationTime();
    if (!snapshots.isEmpty())
        DiagnosticUploader::shared().uploadAuto(QStringLiteral("crash_recovery"),
                                                static_cast<int>(m_manager.m_documents.size()));

    m_isRestoringSession = true;
    // The session's age tells only of the tabs it brought back.
    const bool sessionRestored = restorePersistedSession();
    restoreFromRecoveryIfNeeded(snapshots, sessionRestored ? sessionTime : std::nullopt);
    m_isRestoringSession = false;
    scheduleSave();
}

void DocumentSessionKeeper::restoreFromRecoveryIfNeeded(const QList<RecoveredSnapshot> &snapshots,
                                                  const std::optional<QDateTime> &sessionTime)
{
    if (snapshots.isEmpty())
        return;
    // The session is restored first and only text it lacks is offered, into the tab
    // it belongs to. Offering every snapshot as a new untitled tab and skipping the
    // restore instead would lose work: the next session write (two seconds later)
    // would replace "SessionState.json" with the recovered tabs alone, dropping every
    // other tab and its file; a snapshot is up to 30 s old while the session is at
    // most a few seconds old, so the older text would win; and recovered text would
    // lose its file, or sit beside its own tab as a duplicate. The alert counts what
    // is offered, so an empty snapshot of an untitled tab asks nothing.
    //
    // A snapshot of a tab the session lacks (the session file was damaged, or could not
    // be written) comes back with the file its metadata names, as the session would
    // have brought it: as an unsaved edit of that file, in the tab already showing it
    // when there is one.
    //
    // A text tied to a file was edited from what the file held then. Where the file holds
    // something else now (another program wrote it while the app was down), or the
    // snapshot does not say, the tab says so and a save asks before it replaces the file.
    //
    // A recovered text's snapshots are written over the one it was offered from, never
    // beside it: a new tab takes the snapshot's id, an open tab writes its snapshots
    // under that name. A crash at any moment then leaves one copy of each text, the
    // offered one or a newer one. A damaged snapshot kept nowhere else stays where it
    // is, to be offered again: a tab of its text writes beside it.
    struct Offer {
        QString text;
        QPointer<TabDocument> tab;            // the open tab it goes into; null: a new tab
        std::unique_ptr<TabDocument> opened;  // a new tab's file as read now, when it could be
        QUrl file;                            // a new tab's file; empty: untitled
        QByteArray editedFrom = {};           // the snapshot's digest of its saved text
        QUuid snapshot = {};                  // the name its snapshots are written under
    };
    std::vector<Offer> offers;
    const auto offeredInto = [&](const TabDocument *tab) {
        return std::any_of(offers.cbegin(), offers.cend(), [&](const Offer &offer) { return offer.tab == tab; });
    };
    // The open tab of a file; a link is matched as the path itself, never as its target.
    const auto tabShowing = [&](const QUrl &file, bool link) -> TabDocument * {
        for (TabDocument *tab : std::as_const(m_manager.m_documents)) {
            if (tab->fileURL() == file)
                return tab;
        }
        return link ? nullptr : m_manager.documentShowing(file);
    };
    qsizetype replacedBytes = 0;
    qsizetype unreadable = 0;        // snapshots that gave no text at all
    QStringList kept;                // where each damaged snapshot's bytes as found are now
    for (const RecoveredSnapshot &snapshot : snapshots) {
        if (snapshot.isDamaged())
            kept.append(snapshot.keptPath());
        if (snapshot.damagedBytes < 0) {
            ++unreadable;
            continue;
        }
        const qsizetype before = qsizetype(offers.size());
        const QUuid written = snapshot.staysInPlace() ? QUuid::createUuid() : snapshot.id;
        // A tab the session brought back holds what it held at the session's write.
        const bool newer = !sessionTime || snapshot.modified > *sessionTime;
        if (TabDocument *tab = m_manager.documentWithId(snapshot.id)) {
            if (newer && snapshot.text != tab->text() && !offeredInto(tab))
                offers.push_back({snapshot.text, tab, nullptr, QUrl(), snapshot.savedTextDigest, written});
        } else if (!snapshot.originalPath.isEmpty()) {
            // The path the snapshot named. A link that has taken its place is not followed:
            // the text is not the file the link points to, and no save writes through it.
            const QUrl file = TabDocument::normalizedURLKeepingLink(QUrl::fromLocalFile(snapshot.originalPath));
            const bool link = TabDocument::isSymbolicLink(file);
            TabDocument *showing = tabShowing(file, link);
            if (showing && !offeredInto(showing)) {
                if (newer && snapshot.text != showing->text())
                    offers.push_back({snapshot.text, showing, nullptr, QUrl(), snapshot.savedTextDigest, written});
            } else {
                // A new tab of the file; a second snapshot of one file comes back beside
                // the first, with the file too, so neither text loses where it belongs.
                std::unique_ptr<TabDocument> opened;
                if (!link) {
                    if (TabDocument::Opened read = TabDocument::open(
                            file, Bookmark::create(file.toLocalFile()).value_or(QByteArray()), written))
                        opened = std::move(*read);
                }
                // Text the file already holds was saved after all: nothing to offer.
                if (!opened || snapshot.text != opened->text())
                    offers.push_back({snapshot.text, nullptr, std::move(opened), file, snapshot.savedTextDigest, written});
            }
        } else if (!snapshot.text.isEmpty()) {
            offers.push_back({snapshot.text, nullptr, nullptr, QUrl(), QByteArray(), written});
        }
        if (qsizetype(offers.size()) > before)
            replacedBytes += snapshot.damagedBytes;
    }
    // Where the damaged snapshots are kept, said as it is: beside the session file; in
    // the runtime folder, which the desktop empties at logout (when the data folder
    // could not take them); or, when they could not be moved, where they were, to be
    // offered again. The alert lists each file.
    const QString runtime = m_rescueStore.folderPath().isEmpty() ? QString()
                                                                 : QFileInfo(m_rescueStore.folderPath()).absolutePath();
    bool beside = false, inRuntime = false, inPlace = false;
    for (const RecoveredSnapshot &snapshot : snapshots) {
        if (!snapshot.isDamaged())
            continue;
        if (!runtime.isEmpty() && snapshot.keptPath().startsWith(runtime + QLatin1Char('/')))
            inRuntime = true;
        else if (snapshot.keptAsidePath.isEmpty())
            inPlace = true;
        else
            beside = true;
    }
    QString where;
    if (int(beside) + int(inRuntime) + int(inPlace) > 1)
        where = inRuntime ? QStringLiteral("at the places named below; those in the runtime folder go when you log out")
                          : QStringLiteral("at the places named below");
    else if (inRuntime)
        where = QStringLiteral("in the runtime folder named below, which is emptied when you log out");
    else if (inPlace)
        where = QStringLiteral("where they were, to be offered again at the next start");
    else
        where = QStringLiteral("beside the session file");

    bool recovered = false;
    if (!offers.empty()) {
        AlertRequest request;
        request.messageText = QStringLiteral("Recover unsaved documents?");
        request.informativeText = QStringLiteral("sorv.ane found ") + QString::number(offers.size()) +
                                  QStringLiteral(" unsaved document(s) from a previous session.");
        if (replacedBytes > 0)
            request.informativeText += QStringLiteral(" %1 damaged byte(s) could not be read and show as \u201C\uFFFD\u201D.")
                                           .arg(replacedBytes);
        if (unreadable > 0)
            request.informativeText += QStringLiteral(" %1 more could not be read at all.").arg(unreadable);
        if (replacedBytes > 0 || unreadable > 0) {
            request.informativeText += QStringLiteral(" The snapshots as found were kept %1.").arg(where);
            request.accessoryText = kept.join(QLatin1Char('\n'));
        }
        request.buttons = {QStringLiteral("Recover"), QStringLiteral("Discard")};
        const int answer = AlertPresenter::shared().runModal(request);
        // No answer (the alert went with the process, on SIGTERM or logout): the
        // snapshots stay as they are, to be offered at the next launch.
        if (answer != 0 && answer != 1)
            return;
        if (answer == 0) {
            recovered = true;
            bool added = false;
            for (Offer &offer : offers) {
                if (offer.tab) {
                    // Kept with its file, as an unsaved edit.
                    editFromSnapshot(*offer.tab, offer.text, offer.editedFrom);
                    if (offer.tab->id() != offer.snapshot)
                        m_snapshotNames.insert(offer.tab->id(), offer.snapshot);
                    continue;
                }
                std::unique_ptr<TabDocument> document = std::move(offer.opened);
                if (document)
                    editFromSnapshot(*document, offer.text, offer.editedFrom);
                else
                    document = recoveredTab(offer.snapshot, offer.file, offer.text, offer.editedFrom);
                TabDocument *tab = document.release();
                tab->setParent(&m_manager);
                m_manager.attach(tab);
                m_manager.m_documents.append(tab);
                added = true;
                if (m_manager.m_selectedId.isNull())
                    m_manager.setSelectedId(tab->id());
            }
            if (added)
                Q_EMIT m_manager.documentsChanged();
        }
    } else if (unreadable > 0) {
        AlertRequest request = AlertRequest::failure(
            QStringLiteral("Could not recover unsaved documents"),
            QStringLiteral("sorv.ane found %1 unsaved document(s) from a previous session that could not be read. "
                           "They were kept, as they were found, %2.")
                .arg(unreadable)
                .arg(where));
        request.accessoryText = kept.join(QLatin1Char('\n'));
        AlertPresenter::shared().runModal(request);
    }
    // Answered: what was offered goes. A recovered text goes only once the tabs' own
    // snapshots are on disk, written now rather than at the next tick: until then the
    // offered files are its only copy on disk. A damaged snapshot that could not be
    // moved stays where it is, to be offered again.
    m_queue.cancelAndWait(PersistenceQueue::Kind::Snapshots);
    for (RecoveryStore *store : {&m_recoveryStore, &m_rescueStore}) {
        if (recovered)
            store->releaseFound();
        else
            store->discardFound();
    }
    if (recovered)
        postSnapshotWrite();
}

std::unique_ptr<TabDocument> DocumentSessionKeeper::recoveredTab(const QUuid &id, const QUrl &file,
                                                                 const QString &text, const QByteArray &editedFrom)
{
    // A file that is there but could not be read keeps its date: a save then finds it
    // changed rather than writing over bytes it never read.
    QDateTime date;
    if (!file.isEmpty()) {
        const QFileInfo info(file.toLocalFile());
        if (info.exists() || info.isSymLink())
            date = info.lastModified();
    }
    auto tab = std::make_unique<TabDocument>(id, file, QByteArray(), text, QString(), true, date);
    // Why, as the session's tabs say it (too large, a FIFO, unreadable); a link that took
    // the file's place is refused by the save itself.
    if (!file.isEmpty() && !TabDocument::isSymbolicLink(file)) {
        if (const std::optional<DocumentAccessError> problem = TabDocument::readProblem(file, QByteArray()))
            tab->noteFileUnread(*problem);
    }
    // Its saved text is none at all: what the text was edited from is kept for the next
    // launches, which may read the file again.
    keepEditedFrom(*tab, editedFrom);
    return tab;
}

void DocumentSessionKeeper::editFromSnapshot(TabDocument &tab, const QString &text, const QByteArray &editedFrom)
{
    tab.userEditedText(text);
    keepEditedFrom(tab, editedFrom);
}

void DocumentSessionKeeper::keepEditedFrom(TabDocument &tab, const QByteArray &editedFrom)
{
    // A tab already marked keeps its mark: its snapshots carry that same digest.
    if (tab.fileURL().isEmpty() || tab.editedFrom())
        return;
    if (editedFrom.isEmpty() || RecoveryStore::savedTextDigest(tab.lastSavedText()) != editedFrom)
        tab.markEditedFrom(editedFrom);
}

QUuid DocumentSessionKeeper::snapshotName(const TabDocument &document) const
{
    return m_snapshotNames.value(document.id(), document.id());
}

QList<RecoverySnapshot> DocumentSessionKeeper::currentSnapshots() const
{
    QList<RecoverySnapshot> snapshots;
    for (const TabDocument *document : std::as_const(m_manager.m_documents)) {
        if (!document->isModified() || document->isSensitive())
            continue;
        const bool hasFile = !document->fileURL().isEmpty();
        snapshots.append({snapshotName(*document), document->text(), document->title(),
                          hasFile ? document->fileURL().toLocalFile() : QString(),
                          hasFile ? document->lastSavedText() : QString(), document->editedFrom()});
    }
    return snapshots;
}

DocumentSessionKeeper::SnapshotsWritten DocumentSessionKeeper::writeSnapshots(RecoveryStore &store, RecoveryStore &rescue,
                                                                              const QList<RecoverySnapshot> &snapshots)
{
    SnapshotsWritten written;
    written.outcome = store.writeSnapshots(snapshots, &written.unwritten);
    if (written.outcome.ok) {
        // The support folder holds them all again: older copies elsewhere are stale.
        rescue.clear();
        written.keptIn = store.folderPath();
    } else if (QSet<QUuid> rescueUnwritten; rescue.writeSnapshots(snapshots, &rescueUnwritten).ok
                                            && !rescue.folderPath().isEmpty()) {
        written.keptIn = rescue.folderPath();
        written.unwritten.clear();
    } else {
        written.keptIn = QString();
        written.unwritten.intersect(rescueUnwritten);
    }
    // Nothing to keep says nothing about where the next text would go.
    if (snapshots.isEmpty())
        written.keptIn.reset();
    return written;
}

void DocumentSessionKeeper::saveRecoveryFiles()
{
    saveRecoveryFilesNow();
}

DocumentSessionKeeper::SnapshotsWritten DocumentSessionKeeper::saveRecoveryFilesNow()
{
    m_queue.cancelAndWait(PersistenceQueue::Kind::Snapshots);
    const quint64 generation = ++m_snapshotWrites;
    const SnapshotsWritten written = writeSnapshots(m_recoveryStore, m_rescueStore, currentSnapshots());
    noteOutcome(m_snapshotTrouble, m_snapshotApplied, generation, written.outcome, written.keptIn);
    return written;
}

void DocumentSessionKeeper::saveRecoveryFilesInBackground()
{
    // The last run's snapshots are read at the first window and offered; until the
    // offer is answered a tick must not replace them.
    if (!m_hasRestoredSession || m_isRestoringSession)
        return;
    postSnapshotWrite();
}

void DocumentSessionKeeper::postSnapshotWrite()
{
    const quint64 generation = ++m_snapshotWrites;
    m_queue.post(PersistenceQueue::Kind::Snapshots, [this, generation, snapshots = currentSnapshots()]() mutable {
        for (RecoverySnapshot &snapshot : snapshots)
            snapshot.text = TabDocument::takeOwnCopy(snapshot.text);
        const SnapshotsWritten written = writeSnapshots(m_recoveryStore, m_rescueStore, snapshots);
        QMetaObject::invokeMethod(
            this,
            [this, generation, written] {
                noteOutcome(m_snapshotTrouble, m_snapshotApplied, generation, written.outcome, written.keptIn);
            },
            Qt::QueuedConnection);
    }, reportThrow(PersistenceQueue::Kind::Snapshots, generation));
}

void DocumentSessionKeeper::clearRecoveryFiles()
{
    m_queue.cancelAndWait(PersistenceQueue::Kind::Snapshots);
    ++m_snapshotWrites;
    m_recoveryStore.clear();
    m_rescueStore.clear();
    noteOutcome(m_snapshotTrouble, m_snapshotApplied, m_snapshotWrites, {});
}

QList<TabDocument *> DocumentSessionKeeper::persistForForcedExit()
{
    // While the last run is being brought back (its recovery offer still unanswered),
    // the files on disk are its only record and nothing new has been typed: writing
    // now would delete the snapshots unread and make the session look newer than them.
    if (m_isRestoringSession)
        return {};
    // Snapshots first: the session written after them is the newer record, so the
    // next launch offers none of them again unless restoring is switched off. When
    // the support folder takes neither, the snapshots went to the runtime folder.
    // Both writes are one piece of news.
    const std::optional<StorageTrouble> before = storageTrouble();
    m_holdTroubleNews = true;
    const SnapshotsWritten snapshots = saveRecoveryFilesNow();
    persistSessionState();
    m_holdTroubleNews = false;
    if (storageTrouble() != before)
        Q_EMIT storageTroubleChanged();

    // The session holds every tab's text only when it was written, with restoring on.
    const bool sessionHoldsText =
        !m_sessionTrouble && m_sessionStore.shouldRestoreSession() && !m_sessionStore.filePath().isEmpty();
    QList<TabDocument *> lost;
    for (TabDocument *document : std::as_const(m_manager.m_documents)) {
        // Decrypted text is kept out of every file, so its unsaved edits go with the process.
        if (document->isSensitive() ? document->isModified()
                                    : !sessionHoldsText && snapshots.unwritten.contains(snapshotName(*document)))
            lost.append(document);
    }
    return lost;
}
