/*
 * Keeps Quick Open's state over a HomeIndexSource. Whenever the index finishes gathering or
 * updates, processResults copies its limited snapshot into m_allResults, and filterResults narrows
 * that to at most shownLimit rows for the search text, puts the highlight back on row 0 and emits
 * resultsChanged. Opening a row first asks the panel to hide. It then hands the URL to the opener
 * or, when an own desktop entry is set, asks the desktop which entry opens the file's type and
 * opens it here if that entry is this application.
 */
#include "QuickOpenController.h"

#include "HomePath.h"
#include "platform/DesktopShare.h"
#include "platform/XdgMime.h"
#include "platform/homeindex/HomeIndexSource.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>

QuickOpenController::QuickOpenController(HomeIndexSource *index, QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_home(QDir::homePath())
    , m_opener([](const QUrl &url) { DesktopShare::openUrl(url); })
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    // With no index the controller still works, but it never gets any rows.
    if (!m_index)
        return;
    connect(m_index, &HomeIndexSource::gatheringFinished, this, &QuickOpenController::processResults);
    connect(m_index, &HomeIndexSource::updated, this, &QuickOpenController::processResults);
    m_index->start();
    // An index that already gathered (a second controller) is read now.
    processResults();
}

void QuickOpenController::setSearchText(const QString &text)
{
    // searchTextChanged fires only on a real change, but the rows are filtered again every time.
    const bool changed = text != m_searchText;
    m_searchText = text;
    if (changed)
        Q_EMIT searchTextChanged();
    filterResults();
}

void QuickOpenController::setHomePath(const QString &home)
{
    m_home = home;
    filterResults();
}

void QuickOpenController::show()
{
    setSearchText(QString());
    setSelectedIndex(0);
    filterResults();
    // New items come back through the updated signal connected in the constructor.
    if (m_index)
        m_index->refresh();
}

void QuickOpenController::moveSelection(int delta)
{
    if (m_results.isEmpty())
        return;
    // For example, with 5 rows, the highlight on 3 and a delta of +4, it goes to 7 and is clamped
    // to 4; a delta of -10 gives 0.
    setSelectedIndex(std::clamp(m_selectedIndex + delta, 0, int(m_results.size()) - 1));
}

void QuickOpenController::openSelected()
{
    // With no rows the highlight is 0 and equals the size, so nothing opens.
    if (m_selectedIndex >= m_results.size())
        return;
    openResult(m_selectedIndex);
}

void QuickOpenController::openResult(int row)
{
    if (row < 0 || row >= m_results.size())
        return;
    const QUrl url = m_results.at(row).url;
    // The panel is asked to go before the file opens, whichever way it is opened.
    Q_EMIT hideRequested();
    if (m_ownDesktopId.isEmpty() || !m_openHere) {
        m_opener(url);
        return;
    }
    // Whom the desktop gives a file of this type; a failing tool hands it over as before.
    const QString type = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    // The callback checks self, so a controller destroyed by the time it runs does nothing.
    QPointer<QuickOpenController> self(this);
    XdgMime::queryDefault(type, [self, url](const QString &desktopId) {
        if (!self)
            return;
        if (desktopId == self->m_ownDesktopId)
            self->m_openHere(url);
        else
            self->m_opener(url);
    });
}

void QuickOpenController::setOwnApplication(const QString &desktopId, Opener openHere)
{
    m_ownDesktopId = desktopId;
    m_openHere = std::move(openHere);
}

QString QuickOpenController::timeAgo(const QDateTime &date, const QDateTime &now)
{
    // The age is in seconds. For example, 150 s gives "2m ago" and 7200 s gives "2h ago". A date
    // later than now gives a negative age and reads "just now".
    const qint64 age = date.secsTo(now);
    if (age < 60)
        return tr("just now");
    if (age < 3600)
        return tr("%1m ago").arg(age / 60);
    if (age < 86400)
        return tr("%1h ago").arg(age / 3600);
    if (age < 604800)
        return tr("%1d ago").arg(age / 86400);
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

QString QuickOpenController::folderText(const QUrl &url) const
{
    return HomePath::abbreviated(QFileInfo(url.toLocalFile()).path(), m_home);
}

void QuickOpenController::processResults()
{
    if (!m_index)
        return;
    // The cap counts the index's positions: an unusable item still takes one.
    const QList<HomeIndexItem> items = m_index->snapshot(snapshotLimit);
    QList<QuickOpenResult> all;
    all.reserve(items.size());
    for (const HomeIndexItem &item : items) {
        if (item.path.isEmpty())
            continue;
        all.append({item.path, QUrl::fromLocalFile(item.path), item.modified});
    }
    m_allResults = std::move(all);
    filterResults();
}

void QuickOpenController::filterResults()
{
    setSelectedIndex(0);
    QList<QuickOpenResult> shown;
    if (m_searchText.isEmpty()) {
        // With no text, the rows are the first shownLimit results in the index's order.
        shown = m_allResults.mid(0, shownLimit);
    } else {
        // Only the plain space separates terms; tabs stay inside one.
        const QStringList terms = m_searchText.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QuickOpenResult &result : std::as_const(m_allResults)) {
            // Each term must occur somewhere in the lowercased file name plus folder line. For
            // example, "note work" matches notes.md in ~/work.
            const QString text =
                (result.url.fileName() + QLatin1Char(' ') + folderText(result.url)).toLower();
            const bool matches = std::all_of(terms.begin(), terms.end(),
                                             [&text](const QString &term) { return text.contains(term); });
            if (matches && shown.size() < shownLimit)
                shown.append(result);
        }
    }
    m_results = std::move(shown);
    Q_EMIT resultsChanged();
}

void QuickOpenController::setSelectedIndex(int index)
{
    // No signal when the highlight is unchanged; filterResults sets 0 on every pass.
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}
