/*
 * Reads an RSS appcast of releases into items and picks the newest one the running build may
 * update to. parse walks the rss, channel and item elements with one streaming reader, taking the
 * plain RSS fields and the feed's namespaced version, short version, channel and signature. Items
 * without a parsable version or an enclosure URL are dropped, and any XML error fails the whole
 * feed. bestUpdate then filters the items by channel and keeps the highest version above the
 * running one.
 */
#include "AppcastFeed.h"

#include <QXmlStreamReader>

namespace {

bool isOurs(const QXmlStreamReader &reader, QLatin1String name)
{
    // Namespaced fields match only in AppcastFeed::namespaceUri; an element with the same name in
    // another namespace is skipped.
    return reader.namespaceUri() == AppcastFeed::namespaceUri && reader.name() == name;
}

bool isPlain(const QXmlStreamReader &reader, QLatin1String name)
{
    // Plain RSS elements must carry no namespace at all.
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

QString elementText(QXmlStreamReader &reader)
{
    // Child elements (inline XHTML, say) give up their text, never their markup.
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

void readEnclosure(QXmlStreamReader &reader, const QUrl &feedUrl, AppcastItem &item)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString url = attributes.value(QLatin1String("url")).toString().trimmed();
    // A relative URL resolves against the feed's own URL, so a bare file name points next to the
    // feed.
    if (!url.isEmpty())
        item.enclosureUrl = feedUrl.resolved(QUrl(url, QUrl::StrictMode));
    bool ok = false;
    const qint64 length = attributes.value(QLatin1String("length")).toString().trimmed().toLongLong(&ok);
    // A missing, non-numeric or negative length gives -1.
    item.length = ok && length >= 0 ? length : -1;
    item.signature = attributes.value(AppcastFeed::namespaceUri, QLatin1String("edSignature")).toString().trimmed();
    // Moves the reader past the enclosure, so the item loop goes on with the next sibling.
    reader.skipCurrentElement();
}

AppcastItem readItem(QXmlStreamReader &reader, const QUrl &feedUrl)
{
    AppcastItem item;
    // Returns false at the item's end tag, which ends the loop there; unknown children are skipped
    // whole.
    while (reader.readNextStartElement()) {
        if (isPlain(reader, QLatin1String("title"))) {
            item.title = elementText(reader);
        } else if (isPlain(reader, QLatin1String("description"))) {
            item.releaseNotes = elementText(reader);
        } else if (isPlain(reader, QLatin1String("enclosure"))) {
            readEnclosure(reader, feedUrl, item);
        } else if (isOurs(reader, QLatin1String("version"))) {
            item.versionText = elementText(reader);
        } else if (isOurs(reader, QLatin1String("shortVersion"))) {
            item.shortVersion = elementText(reader);
        } else if (isOurs(reader, QLatin1String("channel"))) {
            item.channel = elementText(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    // "1.2.3" gives 1.2.3, and text with no leading number gives a null version, which parse
    // drops.
    item.version = QVersionNumber::fromString(item.versionText);
    // With no short version, the build version is shown instead.
    if (item.shortVersion.isEmpty())
        item.shortVersion = item.versionText;
    return item;
}

} // namespace

Result<QList<AppcastItem>, QString> AppcastFeed::parse(const QByteArray &xml, const QUrl &feedUrl)
{
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    // The document element must be an rss element with no namespace.
    if (!reader.readNextStartElement() || !isPlain(reader, QLatin1String("rss"))) {
        if (reader.hasError())
            return QStringLiteral("The update feed is not valid XML: %1 (line %2).")
                .arg(reader.errorString())
                .arg(reader.lineNumber());
        return QStringLiteral("The update feed is not an RSS document.");
    }
    // Children of rss other than channel are skipped whole, along with any items inside them.
    while (reader.readNextStartElement()) {
        if (!isPlain(reader, QLatin1String("channel"))) {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (!isPlain(reader, QLatin1String("item"))) {
                reader.skipCurrentElement();
                continue;
            }
            AppcastItem item = readItem(reader, feedUrl);
            // Only items with a version and a usable enclosure URL are kept.
            if (!item.version.isNull() && item.enclosureUrl.isValid() && !item.enclosureUrl.isEmpty())
                items.append(std::move(item));
        }
    }
    // The reader stops at the first error; what came before it cannot be trusted.
    if (reader.hasError())
        return QStringLiteral("The update feed is not valid XML: %1 (line %2).")
            .arg(reader.errorString())
            .arg(reader.lineNumber());
    return items;
}

std::optional<AppcastItem> AppcastFeed::bestUpdate(const QList<AppcastItem> &items,
                                                   const QVersionNumber &runningVersion,
                                                   const QSet<QString> &allowedChannels)
{
    // Trailing zeros say nothing: 1.2 and 1.2.0 are the same release.
    const QVersionNumber running = runningVersion.normalized();
    // Points into items, which outlives the loop; the item is copied on return.
    const AppcastItem *best = nullptr;
    for (const AppcastItem &item : items) {
        // An item with no channel is open to every build; an item on channel "beta" needs "beta"
        // in allowedChannels.
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        const QVersionNumber version = item.version.normalized();
        // Only strictly newer releases count: running 1.2 and an item at 1.2.0 are equal after
        // normalizing, so the item is skipped.
        if (QVersionNumber::compare(version, running) <= 0)
            continue;
        // Among several newer releases the highest wins; on equal versions the first in feed order
        // stays.
        if (!best || QVersionNumber::compare(version, best->version.normalized()) > 0)
            best = &item;
    }
    if (!best)
        return std::nullopt;
    return *best;
}
