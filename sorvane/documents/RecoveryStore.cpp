#include "RecoveryStore.h"

#include "DocumentSessionState.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <new>

namespace {

// The id a snapshot file is named after, when its name is UUID + the suffix.
std::optional<QUuid> snapshotId(const QString &fileName, QLatin1String suffix)
{
    if (!fileName.endsWith(suffix))
        return std::nullopt;
    return DocumentSessionState::parseUuid(fileName.chopped(suffix.size()));
}

// The "originalPath" of a snapshot's metadata: an absolute path, else empty.
QString originalPath(const QString &metadataPath)
{
    QFile file(metadataPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QJsonValue path = QJsonDocument::fromJson(file.read(64 * 1024)).object().value(QStringLiteral("originalPath"));
    return path.isString() && QDir::isAbsolutePath(path.toString()) ? QDir::cleanPath(path.toString()) : QString();
}

} // namespace

RecoveryStore::RecoveryStore(QString supportFolder, PersistenceLog log)
    : m_folder(supportFolder.isEmpty() ? QString() : supportFolder + QLatin1Char('/') + QLatin1String(folderName)),
      m_log(std::move(log))
{
}

RecoveryStore::RecoveryStore() : RecoveryStore(AppPaths::supportFolder()) {}

QString RecoveryStore::folderPath() const
{
    return m_folder;
}

void RecoveryStore::logWarning(const QString &message, const QString &reason) const
{
    if (m_log)
        m_log(DiagnosticLogBuffer::Level::Warn, QLatin1String(logCategory), message,
              LoggedError{QStringLiteral("FileError"), reason});
}

PersistenceOutcome RecoveryStore::writeSnapshots(const QList<RecoverySnapshot> &snapshots, QSet<QUuid> *unwritten)
{
    const auto noneWritten = [&] {
        if (unwritten) {
            for (const RecoverySnapshot &snapshot : snapshots)
                unwritten->insert(snapshot.id);
        }
    };
    if (m_folder.isEmpty()) {
        noneWritten();
        return {};
    }
    if (snapshots.isEmpty()) {
        clear();
        return {};
    }
    if (!AppPaths::ensureFolder(m_folder)) {
        noneWritten();
        const QString reason = QStringLiteral("could not create the folder %1").arg(m_folder);
        logWarning(QStringLiteral("could not create recovery directory"), reason);
        return {false, m_folder, reason};
    }
    PersistenceOutcome outcome;
    const auto failed = [&](const QString &path, const QString &reason) {
        if (outcome.ok)
            outcome = {false, path, reason};
    };
    QDir folder(m_folder);
    QSet<QUuid> current;
    for (const RecoverySnapshot &snapshot : snapshots) {
        current.insert(snapshot.id);
        const QString name = DocumentSessionState::uuidText(snapshot.id);
        QString reason;
        QByteArray bytes;
        try {
            bytes = snapshot.text.toUtf8();
        } catch (const std::bad_alloc &) {
            reason = QStringLiteral("out of memory");
        }
        const QString textPath = folder.filePath(name + QStringLiteral(".md"));
        if (!reason.isEmpty() || !AtomicFile::write(textPath, bytes, &reason)) {
            logWarning(QStringLiteral("crash-recovery snapshot write failed for doc ") + name, reason);
            failed(textPath, reason);
            if (unwritten)
                unwritten->insert(snapshot.id);
        }
        const QJsonObject metadata{{QStringLiteral("title"), snapshot.title},
                                   {QStringLiteral("originalPath"), snapshot.originalPath}};
        const QString metadataPath = folder.filePath(name + QStringLiteral(".json"));
        if (!AtomicFile::write(metadataPath, QJsonDocument(metadata).toJson(QJsonDocument::Compact), &reason)) {
            logWarning(QStringLiteral("crash-recovery metadata write failed for doc ") + name, reason);
            failed(metadataPath, reason);
        }
    }
    // Snapshots of tabs saved or closed since the last tick would bring back text the
    // user no longer wants; only the tabs still modified keep theirs.
    // A tab's id in other letters is an older copy of the same tab, which would come
    // back beside the current one.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        QLatin1String suffix(".md");
        auto id = snapshotId(name, suffix);
        if (!id) {
            suffix = QLatin1String(".json");
            id = snapshotId(name, suffix);
        }
        if (id && (!current.contains(*id) || name != DocumentSessionState::uuidText(*id) + suffix))
            folder.remove(name);
    }
    return outcome;
}

QString RecoveryStore::decodeReplacing(const QByteArray &bytes, qsizetype *damagedBytes)
{
    *damagedBytes = 0;
    // A U+FEFF is the tab's own text wherever it stands; Qt's decoders drop one at the
    // start unless told not to.
    constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder strict(QStringDecoder::Utf8, flags);
    QString text = strict.decode(bytes);
    if (!strict.hasError())
        return text;

    // Slow path, only for damaged files: the well-formed sequences of the Unicode
    // standard, every other byte one U+FFFD, so the count is exact.
    text.clear();
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    const auto continuation = [&](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        return at < size && data[at] >= low && data[at] <= high;
    };
    qsizetype runStart = 0;   // start of the well-formed bytes not yet appended
    QStringDecoder run(QStringDecoder::Utf8, flags);
    const auto flush = [&](qsizetype end) { text.append(run.decode(QByteArrayView(bytes).sliced(runStart, end - runStart))); };
    for (qsizetype i = 0; i < size;) {
        const uchar lead = data[i];
        int length = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = continuation(i + 1) ? 2 : 0;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
            const uchar high = lead == 0xED ? 0x9F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const uchar low = lead == 0xF0 ? 0x90 : 0x80;
            const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
        }
        if (length == 0) {
            flush(i);
            text.append(QChar::ReplacementCharacter);
            ++*damagedBytes;
            runStart = ++i;
            continue;
        }
        i += length;
    }
    flush(size);
    return text;
}

void RecoveryStore::setKeepAsideFolder(const QString &folder)
{
    m_keepAsideFolder = folder;
}

QString RecoveryStore::keepAside(const QString &path) const
{
    // Beside "SessionState.json.corrupt-…", the other copies of files that did not read;
    // beside this folder when that cannot be written.
    const QString own = QFileInfo(m_folder).absolutePath();
    QStringList folders;
    if (!m_keepAsideFolder.isEmpty() && AppPaths::ensureFolder(m_keepAsideFolder))
        folders.append(m_keepAsideFolder);
    if (!folders.contains(own))
        folders.append(own);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target;
    for (const QString &folder : std::as_const(folders)) {
        const QString base = folder + QLatin1Char('/') + QLatin1String(folderName) + QLatin1Char('-')
            + QFileInfo(path).fileName() + QStringLiteral(".corrupt-") + stamp;
        target = base;
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = base + QLatin1Char('-') + QString::number(n);
        if (QFile::copy(path, target))
            return target;
    }
    logWarning(QStringLiteral("could not keep a damaged crash-recovery snapshot aside"),
               QStringLiteral("could not copy %1 to %2").arg(QFileInfo(path).fileName(), target));
    return QString();
}

QList<RecoveredSnapshot> RecoveryStore::readSnapshots() const
{
    QList<RecoveredSnapshot> result;
    if (m_folder.isEmpty())
        return result;
    const QDir folder(m_folder);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const std::optional<QUuid> id = snapshotId(name, QLatin1String(".md"));
        if (!id)
            continue;
        RecoveredSnapshot snapshot{*id, QString(), QDateTime(), 0, QString()};
        QFile file(folder.filePath(name));
        snapshot.modified = QFileInfo(file).lastModified().toUTC();
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError)
                snapshot.text = decodeReplacing(bytes, &snapshot.damagedBytes);
            else
                snapshot.damagedBytes = -1;
        } else {
            snapshot.damagedBytes = -1;
        }
        snapshot.originalPath = originalPath(folder.filePath(name.chopped(3) + QStringLiteral(".json")));
        if (snapshot.isDamaged()) {
            logWarning(QStringLiteral("crash-recovery snapshot did not read as UTF-8 text: ") + name,
                       snapshot.damagedBytes < 0 ? file.errorString()
                                                 : QStringLiteral("%1 bytes replaced").arg(snapshot.damagedBytes));
            snapshot.keptAsidePath = keepAside(file.fileName());
        }
        result.append(snapshot);
    }
    return result;
}

void RecoveryStore::clear()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}
