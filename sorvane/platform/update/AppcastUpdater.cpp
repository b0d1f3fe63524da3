/*
 * Runs one update cycle at a time. checkForUpdates numbers the cycle and starts runCheck, which
 * fetches and parses the feed, picks the best item and hands it to the UserDriver's offer. An
 * "Install" reply starts runInstall, which checks the address, key, signature and announced size,
 * downloads into a private temporary file, verifies the Ed25519 signature over a memory map of
 * that file and writes the same mapped bytes into Downloads under a name that replaces nothing.
 * Every path ends in finishCycle. m_cycle and m_inCycle are the state that lets late replies and
 * stale ends change nothing.
 */
#include "AppcastUpdater.h"

#include "platform/AppPaths.h"
#include "platform/DesktopShare.h"
#include "platform/PlatformLog.h"
#include "UpdateFetch.h"
#include "UpdateSignature.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <qcorosignal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Outcome = AppcastUpdater::CycleResult::Outcome;

AppcastUpdater::CycleResult failed(const QString &error)
{
    return {Outcome::Failed, error, QString()};
}

// The name the update gets in Downloads: the last part of its address, never hidden
// and never a path.
QString downloadName(const AppcastItem &item)
{
    // Any '/' or NUL left after decoding becomes '_', so the name cannot leave the Downloads
    // folder or cut the C path short that link() receives.
    QString name = item.enclosureUrl.fileName(QUrl::FullyDecoded);
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    // Leading dots go, so ".profile" is saved as "profile" and "..." becomes empty and takes the
    // fallback below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // The name is capped at 200 characters and then trimmed, so a name made only of blanks ends up
    // empty.
    name = name.left(200).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("sorvane-%1").arg(item.shortVersion);
    return name;
}

// "name (n).ext": the number goes before the extension, both parts of ".tar.gz" kept.
QString numberedName(const QString &name, int number)
{
    // Number 0 is the plain name, the first one saveWithoutOverwriting tries.
    if (number == 0)
        return name;
    qsizetype dot = -1;
    static const QLatin1String doubled[] = {QLatin1String(".tar.gz"), QLatin1String(".tar.xz"),
                                            QLatin1String(".tar.bz2"), QLatin1String(".tar.zst")};
    // The name must be longer than the suffix, so a file named just ".tar.gz" is not split at 0.
    // For example, "sorvane-1.2.0.tar.gz" with number 2 gives "sorvane-1.2.0 (2).tar.gz".
    for (QLatin1String suffix : doubled) {
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            dot = name.size() - suffix.size();
    }
    if (dot < 0) {
        dot = name.lastIndexOf(QLatin1Char('.'));
        // With no dot, or only a leading one, the number goes at the end: "README" with 1 gives
        // "README (1)", while "x.zip" gives "x (1).zip".
        if (dot <= 0)
            dot = name.size();
    }
    return name.left(dot) + QStringLiteral(" (%1)").arg(number) + name.mid(dot);
}

QString downloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a known Downloads location the file goes to the home folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    AppPaths::ensureFolder(folder);
    return folder;
}

// Writes the verified bytes beside their final place, then links them in under the
// first free name: an existing file is never replaced, not even one that appears
// while we look.
// The saved file's path, or nullopt with *error saying why.
std::optional<QString> saveWithoutOverwriting(const uchar *bytes, qint64 size, const QString &name, QString *error)
{
    const QString folder = downloadsFolder();
    // The temporary file sits in the target folder, so link and rename stay on one file system.
    // Its dot prefix keeps it hidden while it is written.
    QTemporaryFile part(folder + QStringLiteral("/.sorvane-update-XXXXXX"));
    // fsync runs before any link, so a visible name never points at bytes still only in the cache.
    if (!part.open() || part.write(reinterpret_cast<const char *>(bytes), size) != size || !part.flush()
        || ::fsync(part.handle()) != 0) {
        *error = QObject::tr("Could not write to %1: %2").arg(folder, part.errorString());
        return std::nullopt;
    }
    const QByteArray partPath = QFile::encodeName(part.fileName());
    // At most 1000 names are tried: name, then "name (1)" up to "name (999)".
    for (int number = 0; number < 1000; ++number) {
        const QString target = folder + QLatin1Char('/') + numberedName(name, number);
        const QByteArray targetPath = QFile::encodeName(target);
        // link() fails with EEXIST rather than replace a file that exists. After a successful
        // link, the temporary name is removed when `part` goes out of scope, and the data stays
        // under the target name.
        if (::link(partPath.constData(), targetPath.constData()) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        // File systems without hard links can still refuse to replace on rename.
        if (::renameat2(AT_FDCWD, partPath.constData(), AT_FDCWD, targetPath.constData(), RENAME_NOREPLACE) == 0)
            return target;
        // The name was taken between tries, so the next number is tried.
        if (errno == EEXIST)
            continue;
        *error = QObject::tr("Could not save %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        // Any other error ends the save, because another name would not help.
        return std::nullopt;
    }
    *error = QObject::tr("Could not find a free name for %1 in %2.").arg(name, folder);
    return std::nullopt;
}

} // namespace

AppcastUpdater::Delegate::~Delegate() = default;
AppcastUpdater::UserDriver::~UserDriver() = default;

// The network manager is a child of the updater and is shared by every fetch in every cycle.
AppcastUpdater::AppcastUpdater(Configuration configuration, Delegate *delegate, UserDriver *driver, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_delegate(delegate)
    , m_driver(driver)
    , m_network(new QNetworkAccessManager(this))
{
}

// Coroutines of a running cycle wait only on this object's children: once they are
// gone the coroutine is never resumed.
AppcastUpdater::~AppcastUpdater() = default;

void AppcastUpdater::checkForUpdates()
{
    // A second request while a cycle runs does nothing. Checking is disabled until finishCycle
    // runs.
    if (m_inCycle)
        return;
    m_inCycle = true;
    Q_EMIT canCheckForUpdatesChanged(false);
    // The new cycle number tags every later reply. Answers carrying an older number are dropped by
    // the offer's reply and by finishCycle.
    runCheck(++m_cycle);
}

QCoro::Task<void> AppcastUpdater::runCheck(quint64 cycle)
{
    // The feed stays in memory because no sink is set, and it is limited to maxFeedBytes. The
    // fetch is a child of this object, so it goes when the updater goes.
    auto *fetch = new UpdateFetch(m_network, m_configuration.feedUrl, maxFeedBytes, m_configuration.idleTimeout, this);
    fetch->start();
    // The coroutine awaits only a fetch that has not finished yet. A signal that was already
    // emitted would never resume it.
    if (!fetch->isFinished())
        co_await qCoro(fetch, &UpdateFetch::finished);
    // Deletion is deferred, so errorString and body below still read a live object.
    fetch->deleteLater();
    if (!fetch->errorString().isEmpty()) {
        finishCycle(cycle, failed(fetch->errorString()));
        co_return;
    }
    const auto items = AppcastFeed::parse(fetch->body(), m_configuration.feedUrl);
    if (!items) {
        finishCycle(cycle, failed(items.error()));
        co_return;
    }
    // Without a delegate the set is empty, and only default-channel items can win.
    const QSet<QString> channels = m_delegate ? m_delegate->allowedChannels() : QSet<QString>();
    const std::optional<AppcastItem> best =
        AppcastFeed::bestUpdate(*items, QVersionNumber::fromString(m_configuration.runningVersion), channels);
    if (!best) {
        finishCycle(cycle, {Outcome::UpToDate, QString(), QString()});
        co_return;
    }
    // The QPointer covers an updater destroyed before the user answers. The cycle and m_inCycle
    // checks drop a reply that arrives after this cycle has ended or a newer one has started.
    QPointer<AppcastUpdater> self(this);
    m_driver->offerUpdate(*best, m_configuration.runningVersion, [self, cycle, item = *best](bool install) {
        if (!self || self->m_cycle != cycle || !self->m_inCycle)
            return;
        if (install)
            self->runInstall(cycle, item);
        else
            self->finishCycle(cycle, {Outcome::Declined, QString(), QString()});
    });
}

// The item is taken by value, so it outlives the reply lambda that starts this coroutine.
QCoro::Task<void> AppcastUpdater::runInstall(quint64 cycle, AppcastItem item)
{
    // Nothing is fetched that could not be checked afterwards.
    const QString refused = UpdateFetch::refusalReason(item.enclosureUrl);
    // Refused before anything is downloaded, by the same rule UpdateFetch applies to each
    // redirect.
    if (!refused.isEmpty()) {
        finishCycle(cycle, failed(refused));
        co_return;
    }
    const std::optional<QByteArray> key = UpdateSignature::decodePublicKey(m_configuration.publicKey);
    if (!key) {
        finishCycle(cycle, failed(tr("The key that signs updates is not a valid Ed25519 public key.")));
        co_return;
    }
    const std::optional<QByteArray> signature = UpdateSignature::decodeSignature(item.signature);
    if (!signature) {
        // A missing signature and a malformed one get different messages.
        finishCycle(cycle, failed(item.signature.isEmpty()
                                      ? tr("The update carries no signature.")
                                      : tr("The update's signature is not a valid Ed25519 signature.")));
        co_return;
    }
    // The announced length must be 1 up to maxUpdateBytes. It becomes the fetch's byte limit
    // below, so the server cannot send more than the feed announced.
    if (item.length <= 0 || item.length > maxUpdateBytes) {
        finishCycle(cycle, failed(tr("The update feed gives no usable size for the update.")));
        co_return;
    }

    // The private folder keeps the unverified bytes away from other users; the file
    // removes itself on every way out.
    QTemporaryFile part(AppPaths::privateTempFolder() + QStringLiteral("/update-XXXXXX"));
    if (!part.open()) {
        finishCycle(cycle, failed(tr("Could not store the download: %1").arg(part.errorString())));
        co_return;
    }
    // maxBytes is item.length, so the transfer is aborted as soon as more bytes arrive than were
    // announced.
    auto *fetch = new UpdateFetch(m_network, item.enclosureUrl, item.length, m_configuration.idleTimeout, this);
    fetch->setSink(&part);
    connect(fetch, &UpdateFetch::progress, this, [this](qint64 received, qint64 total) {
        m_driver->showDownloadProgress(received, total);
    });
    // The cancel callback holds a QPointer, so calling it after the fetch is deleted does nothing.
    m_driver->showDownloadStarted(item, [fetch = QPointer<UpdateFetch>(fetch)] {
        if (fetch)
            fetch->cancel();
    });
    fetch->start();
    if (!fetch->isFinished())
        co_await qCoro(fetch, &UpdateFetch::finished);
    fetch->deleteLater();
    // The progress window is closed on every end of the transfer, before any result message.
    m_driver->showDownloadEnded();
    // Cancellation is checked first. finish() clears the error of a cancelled fetch, so the
    // branches below would read it as success.
    if (fetch->isCancelled()) {
        finishCycle(cycle, {Outcome::Cancelled, QString(), QString()});
        co_return;
    }
    if (!fetch->errorString().isEmpty()) {
        finishCycle(cycle, failed(tr("The update could not be downloaded: %1").arg(fetch->errorString())));
        co_return;
    }
    // A short body ends the cycle here. For example, 120000 bytes received against 123456
    // announced. The flush makes size() count every byte written.
    if (!part.flush() || part.size() != item.length) {
        finishCycle(cycle, failed(tr("The download has %1 bytes where the feed announced %2; it was deleted.")
                                      .arg(part.size())
                                      .arg(item.length)));
        co_return;
    }
    // The whole file is mapped. The signature is checked over exactly these bytes, and the same
    // mapping is what gets saved, so the saved file is the verified one.
    const uchar *bytes = part.map(0, part.size());
    if (!bytes) {
        finishCycle(cycle, failed(tr("Could not read the download: %1").arg(part.errorString())));
        co_return;
    }
    const bool verified = UpdateSignature::verify(
        *key, QByteArrayView(reinterpret_cast<const char *>(bytes), part.size()), *signature);
    if (!verified) {
        qCWarning(lcPlatform) << "update signature mismatch for" << item.enclosureUrl.toDisplayString();
        finishCycle(cycle, failed(tr("The update's signature does not match its file; the download was deleted.")));
        co_return;
    }
    QString error;
    const std::optional<QString> saved = saveWithoutOverwriting(bytes, part.size(), downloadName(item), &error);
    // The file is unmapped before it is removed. The unverified copy goes now instead of when
    // `part` leaves scope.
    part.unmap(const_cast<uchar *>(bytes));
    part.remove();
    if (!saved) {
        finishCycle(cycle, failed(error));
        co_return;
    }
    DesktopShare::showInFileManager(*saved);
    m_driver->showUpdateSaved(item, *saved);
    finishCycle(cycle, {Outcome::Saved, QString(), *saved});
}

// Drops the end of any cycle other than the current one, and a second end of the current one.
void AppcastUpdater::finishCycle(quint64 cycle, CycleResult result)
{
    if (cycle != m_cycle || !m_inCycle)
        return;
    // Only UpToDate and Failed get a message here. Saved was already shown in runInstall, and
    // Declined and Cancelled need none.
    if (result.outcome == Outcome::UpToDate)
        m_driver->showUpToDate(m_configuration.runningVersion);
    else if (result.outcome == Outcome::Failed)
        m_driver->showUpdateError(result.error);
    // The owner hears the end before a new check can start.
    if (m_delegate)
        m_delegate->updateCycleFinished(result);
    // Checking reopens only after the delegate has heard the result.
    m_inCycle = false;
    Q_EMIT canCheckForUpdatesChanged(true);
}
