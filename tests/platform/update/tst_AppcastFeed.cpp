// Reading the update feed and choosing the release to offer.
#include "platform/update/AppcastFeed.h"

#include <QTest>

namespace {

// Base address that relative enclosure URLs are resolved against; readsItems expects
// "files/sorvane-1.3.0.tar.gz" to land in the same "sorvane/" folder as appcast.xml.
const QUrl feedUrl(QStringLiteral("https://updates.example.org/sorvane/appcast.xml"));

// Wraps item markup in an RSS 2.0 channel that binds the given prefix to
// AppcastFeed::namespaceUri, so rows can show that the namespace, not the prefix text, decides
// which elements count.
QByteArray feed(const QByteArray &items, const QByteArray &prefix = "sorvane")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:" + prefix + "=\""
        + AppcastFeed::namespaceUri.toUtf8() + "\"><channel><title>sorv.ane</title>" + items + "</channel></rss>";
}

// Builds an item directly, without the parser, for the bestUpdate rows; an empty channel stands
// for the default channel, and versionText keeps the exact spelling so "1.3" and "1.3.0" stay
// distinguishable in the expected column.
AppcastItem item(const QString &version, const QString &channel = QString())
{
    AppcastItem item;
    item.versionText = version;
    item.version = QVersionNumber::fromString(version);
    item.shortVersion = version;
    item.channel = channel;
    item.enclosureUrl = QUrl(QStringLiteral("https://updates.example.org/sorvane-%1.tar.gz").arg(version));
    return item;
}

} // namespace

class tst_AppcastFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsItems()
    {
        // The signature attribute is padded with spaces and the description holds HTML inside
        // CDATA, so this one item checks trimming, URL resolution and that notes are kept as plain
        // text.
        const auto items = AppcastFeed::parse(
            feed("<item><title>sorv.ane 1.3</title>"
                 "<sorvane:version>1.3.0</sorvane:version><sorvane:shortVersion>1.3</sorvane:shortVersion>"
                 "<sorvane:channel>beta</sorvane:channel>"
                 "<description><![CDATA[<b>Faster</b> preview & <img src=\"https://x/y.png\">]]></description>"
                 "<enclosure url=\"files/sorvane-1.3.0.tar.gz\" length=\"4096\" type=\"application/octet-stream\" "
                 "sorvane:edSignature=\" c2lnbmF0dXJl \"/></item>"),
            feedUrl);
        // error() is read only when hasValue() is false, so a failing parse reports the parser's
        // own reason.
        QVERIFY2(items.hasValue(), qPrintable(items.hasValue() ? QString() : items.error()));
        QCOMPARE(items->size(), 1);
        const AppcastItem &read = items->first();
        QCOMPARE(read.title, QStringLiteral("sorv.ane 1.3"));
        QCOMPARE(read.version, QVersionNumber(1, 3, 0));
        QCOMPARE(read.shortVersion, QStringLiteral("1.3"));
        QCOMPARE(read.channel, QStringLiteral("beta"));
        // Relative addresses are the feed's neighbours.
        QCOMPARE(read.enclosureUrl, QUrl(QStringLiteral("https://updates.example.org/sorvane/files/sorvane-1.3.0.tar.gz")));
        QCOMPARE(read.length, 4096);
        // The spaces around the signature in the feed are expected to be gone.
        QCOMPARE(read.signature, QStringLiteral("c2lnbmF0dXJl"));
        // Markup in the notes stays text.
        QCOMPARE(read.releaseNotes, QStringLiteral("<b>Faster</b> preview & <img src=\"https://x/y.png\">"));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Versions of the items kept, in order; empty with an error expected.
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<bool>("error");

        // One minimal enclosure shared by the rows; an item is kept only with both a version in
        // our namespace and an enclosure.
        const QByteArray enclosure = "<enclosure url=\"https://e.example/u.bin\" length=\"1\"/>";
        QTest::newRow("any prefix for our namespace")
            << feed("<item><up:version>2.0</up:version>" + enclosure + "</item>", "up") << QStringList{"2.0"} << false;
        QTest::newRow("version of another namespace ignored")
            << feed("<item><x:version xmlns:x=\"urn:other\">9.0</x:version><sorvane:version>2.0</sorvane:version>"
                    + enclosure + "</item>")
            << QStringList{"2.0"} << false;
        // The feed binds only a prefix and no default namespace, so a bare version element is in
        // no namespace and does not match.
        QTest::newRow("unprefixed version ignored")
            << feed("<item><version>2.0</version>" + enclosure + "</item>") << QStringList() << false;
        QTest::newRow("item without version skipped")
            << feed("<item>" + enclosure + "</item><item><sorvane:version>2.1</sorvane:version>" + enclosure + "</item>")
            << QStringList{"2.1"} << false;
        QTest::newRow("item without enclosure skipped")
            << feed("<item><sorvane:version>2.0</sorvane:version></item>") << QStringList() << false;
        QTest::newRow("version that is no number skipped")
            << feed("<item><sorvane:version>latest</sorvane:version>" + enclosure + "</item>") << QStringList() << false;
        QTest::newRow("no items") << feed("") << QStringList() << false;
        // From here on every row expects an error and no items: a well-formed item before a syntax
        // fault is not returned on its own.
        QTest::newRow("unclosed element")
            << QByteArray("<rss version=\"2.0\"><channel><item><title>x</channel></rss>") << QStringList() << true;
        // Swapping the closing channel tag for an unclosed element breaks the document after the
        // good item.
        QTest::newRow("broken after a good item")
            << feed("<item><sorvane:version>2.0</sorvane:version>" + enclosure + "</item>").replace("</channel>", "<oops>")
            << QStringList() << true;
        QTest::newRow("not XML") << QByteArray("{\"version\": \"2.0\"}") << QStringList() << true;
        // Empty input and an HTML page with no rss root are errors, unlike a real feed with no
        // items, which parses to an empty list.
        QTest::newRow("empty") << QByteArray() << QStringList() << true;
        QTest::newRow("HTML page") << QByteArray("<html><body>Not found</body></html>") << QStringList() << true;
    }

    void parse()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, versions);
        QFETCH(bool, error);
        const auto items = AppcastFeed::parse(xml, feedUrl);
        // A result carries either items or an error, never both, so the error flag alone decides
        // which branch is checked.
        QCOMPARE(!items.hasValue(), error);
        if (error) {
            QVERIFY(!items.error().isEmpty());
            return;
        }
        QStringList read;
        // Collecting versionText keeps the feed's own spelling and order, so skipped items and
        // ordering are both checked.
        for (const AppcastItem &item : *items)
            read.append(item.versionText);
        QCOMPARE(read, versions);
    }

    void bestUpdate_data()
    {
        QTest::addColumn<QList<AppcastItem>>("items");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QStringList>("channels");
        // Empty: nothing to offer.
        QTest::addColumn<QString>("offered");

        QTest::newRow("newest of several") << QList{item("1.3"), item("1.5"), item("1.4")} << "1.2" << QStringList() << "1.5";
        // As numbers 1.10 is newer than 1.9, though as text "1.10" sorts before "1.9".
        QTest::newRow("numbers, not text") << QList{item("1.9"), item("1.10")} << "1.2" << QStringList() << "1.10";
        QTest::newRow("equal only") << QList{item("1.2.0")} << "1.2.0" << QStringList() << "";
        // The row expects a trailing zero not to make 1.2.0 newer than a running 1.2.
        QTest::newRow("trailing zero is equal") << QList{item("1.2.0")} << "1.2" << QStringList() << "";
        QTest::newRow("older only") << QList{item("1.1"), item("0.9")} << "1.2" << QStringList() << "";
        QTest::newRow("beta skipped by default")
            << QList{item("1.3"), item("1.4", "beta")} << "1.2" << QStringList() << "1.3";
        QTest::newRow("beta when allowed")
            << QList{item("1.3"), item("1.4", "beta")} << "1.2" << QStringList{"beta"} << "1.4";
        QTest::newRow("default channel still offered with beta")
            << QList{item("1.5"), item("1.4", "beta")} << "1.2" << QStringList{"beta"} << "1.5";
        // A channel not in the allowed set is never offered, even when it is the only newer item.
        QTest::newRow("unknown channel never")
            << QList{item("1.4", "nightly")} << "1.2" << QStringList{"beta"} << "";
        // 1.3 and 1.3.0 are equal versions; the earlier item in the list wins the tie.
        QTest::newRow("first of equals") << QList{item("1.3"), item("1.3.0", "beta")} << "1.2" << QStringList{"beta"} << "1.3";
    }

    void bestUpdate()
    {
        QFETCH(QList<AppcastItem>, items);
        QFETCH(QString, running);
        QFETCH(QStringList, channels);
        QFETCH(QString, offered);
        // The channel list becomes a set; an empty set leaves only default-channel items eligible,
        // as the beta rows show.
        const std::optional<AppcastItem> best = AppcastFeed::bestUpdate(
            items, QVersionNumber::fromString(running), QSet<QString>(channels.begin(), channels.end()));
        // An empty optional maps to an empty string, matching the empty offered column for
        // "nothing to offer".
        QCOMPARE(best ? best->versionText : QString(), offered);
    }
};

// The feed code needs no widgets, so the test runs with a core application only.
QTEST_GUILESS_MAIN(tst_AppcastFeed)
#include "tst_AppcastFeed.moc"
