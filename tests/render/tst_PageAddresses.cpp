// What an exported page writes for each address of its body, and how it reads the
// attribute text to decide. Whether the browser then reaches what it reached with the
// folder as the page's base is checked in the real engine by the export tests.
#include "TestFiles.h"
#include "WebEngineTest.h"
#include "render/AttributeText.h"
#include "render/MarkdownToHTML.h"
#include "render/PageAddresses.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

namespace {

// Where the documents of these rows are: a name with "(", ")", "'" and a blank.
const QUrl base = QUrl::fromLocalFile(QStringLiteral("/docs/Bob's (2024)/"));
const QString folder = QStringLiteral("file:///docs/Bob%27s%20%282024%29/");

QString fromUcs4(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Names of documents' folders that hold what ends an attribute, a CSS string or
// declaration, or a URL's path.
const char *const kFolderNames[] = {"a b&c", "Notes (2024)", "Copy (2)", "Bob's notes", "x);color:red;(",
                                    "x');color:red;('", "q\"uote", "semi;colon", "hash#tag", "what?", "100%",
                                    "back\\slash", "new\nline", "\u00FCn\u00EFc\u00F6d\u00E9 \u6587\u5B57", "amp&amp;x"};

// Addresses of links as authors spell them; "#…" ones lead within the page.
const QStringList linkAddresses{
    "pic.png", "./pic.png", "../up/pic.png", "sub/../pic.png", "a b.png", "  lead.png ", "back\\slash.png",
    "..\\up.png", "\\\\server\\share.png", "/abs/x.png", "//host/x.png", "?q=1", "?q=1#f", " ?q", "other.md#sec",
    "&#46;&#46;/enc.png", "&sol;root.png", "caf%C3%A9.png", "caf\u00E9.png", "a&amp;b.png", "&eacute;t&eacute;.png",
    "http://example.org/x", "mailto:a@example.org", "C:/win/x.png", "HTTP:x", "", "%2e%2e/x",
    "&#32;pic.png", "&#32;//evil/x", "&#32;/etc/passwd", "&#x20;&#x20;pic.png", "&#12;x", "&#0;x",
    "a&hyphen;b:x", "a&dash;b:x", "file:pic.png", "FILE:sub/x", "file:../x", "file:", "file:?q", "file:#frag",
    "file:/abs", "file://host/x", "file:C:/x", "C|/x", "&Tab;/&NewLine;/host/x", "&ampx.png", "&amp=1",
    "&notit;.png", "&fjlig;.png", "&colon;x", "fi&#108;e&colon;pic.png", "&#x20pic.png", "&#32\u0155.png",
    "&#35;sec", "#sec", "&num;sec", " #sec"};
const QStringList withinThePage{"&#35;sec", "#sec", "&num;sec", " #sec", "#x", "&#35;c"};
// Pictures and citations.
const QStringList pictureAddresses{"pic.png", "./pic.png", "&#32;pic.png", "&#x20;&#x20;pic.png", "file:pic.png",
                                   "FILE:pic.png", "fi&#108;e:pic.png", "%70ic.png", "sub/../pic.png", "", "#x"};
const QStringList citeAddresses{"c.html", "&#32;c.html", "file:c.html", "/c.html", "", "&#35;c"};
// Styles as authors write them, each holding a picture's address one way or another.
const QStringList styleTexts{
    "background-image:url(pic.png)", "background-image:url('pic.png')", "background-image:url(&quot;pic.png&quot;)",
    "background-image:url(&#34;pic.png&#34;)", "background-image:url(&#39;pic.png&#39;)",
    "background-image:url(\\70 ic.png)", "background-image:image-set(&quot;pic.png&quot; 1x)",
    "background-image:-webkit-image-set(&quot;pic.png&quot; 1x)", "background-image:-webkit-image-set('pic.png' 1x, url(b.png) 2x)",
    "background-image:&#117;rl(pic.png)", "background-image:u\\72l(pic.png)", "/*url(*/background-image:url(pic.png)",
    "content:'url(';background-image:url(pic.png)", "background-image:url( pic.png )", "background-image:url( 'pic.png' )",
    "cursor:url(pic.png),auto", "list-style-image:url(file:pic.png)", "background-image:url(//host/x.png)",
    "background-image:url(/abs.png)", "background-image:url(%70ic.png)", "background-image:url(a\\)b.png)",
    "background-image:url(a b)", "background-image:url()", "background-image:url(&quot;&quot;)",
    "color:red;background-image:url(pic.png)", "background:url(pic.png) no-repeat, url(b.png)",
    "border-image-source:url(pic.png)", "-webkit-mask-image:url(pic.png)", "background-image:URL(pic.png)",
    "background-image:url(&#32;pic.png)", "background-image:url(' pic.png')", "background-image:url(&Tab;pic.png)",
    "width:1url(pic.png)", "background-image:url(pic.png", "background-image:url('pic.png", "content:url(pic.png)",
    "background-image:url(fi\\6c e:pic.png)", "background-image:url(&quot;..\\\\up.png&quot;)",
    "background-image:url(&quot;a\\&quot;b.png&quot;)", "font-family:'url(pic.png)'",
    "content:'x';background-image:&amp\\75rl(pic.png)",
    "background-image:url(#frag)", "background-image:url(&#35;frag)"};
const QStringList stylesWithinThePage{"background-image:url(#frag)", "background-image:url(&#35;frag)"};

// Every element of the page's content in order: its tag and depth, the address it
// resolves to (links, pictures with their loaded width, citations) and every computed
// style; as JSON.
// With urlsOnly, only the computed styles that hold an address.
const char *const kPageReading = R"((function (urlsOnly) {
    // Blocks out of view skip their style until asked: each would be worked out alone.
    var whole = document.createElement('style');
    whole.textContent = '#content > * { content-visibility: visible !important; }';
    document.head.appendChild(whole);
    var root = document.getElementById('content');
    var out = [];
    var all = root.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) {
        var e = all[i], depth = 0;
        for (var p = e; p !== root; p = p.parentNode) depth++;
        var address = '';
        if (e instanceof HTMLAnchorElement) address = e.href;
        else if (e instanceof HTMLImageElement) address = e.src + ' ' + e.naturalWidth;
        else if (e instanceof HTMLQuoteElement || e instanceof HTMLModElement) address = e.cite;
        var cs = getComputedStyle(e), style = [];
        for (var k = 0; k < cs.length; k++) {
            var value = cs.getPropertyValue(cs[k]);
            if (!urlsOnly || value.indexOf('url(') >= 0) style.push(cs[k] + ': ' + value);
        }
        var owner = e.closest('[title]');
        out.push({ tag: e.tagName + '@' + depth, within: e.classList.contains('within'), address: address,
                   spelling: owner ? Number(owner.title) : -1,
                   style: style });
    }
    return JSON.stringify(out);
})(%1))";

// Two addresses of one file differ in which characters are percent-encoded: the page's
// folder has every character but the unreserved ones encoded, a base element's only
// some. Those that mean the same either way are decoded before comparing.
QString sameEncoding(const QString &text)
{
    static const QRegularExpression escape(QStringLiteral("%([0-9A-Fa-f]{2})"));
    QString out;
    qsizetype last = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QChar decoded(char16_t(match.captured(1).toUInt(nullptr, 16)));
        out.append(QStringView(text).sliced(last, match.capturedStart() - last));
        if (QStringView(u"!$&'()*+,;=:@[]").contains(decoded))
            out.append(decoded);
        else
            out.append(match.captured().toUpper());
        last = match.capturedEnd();
    }
    out.append(QStringView(text).sliced(last));
    return out;
}

QJsonArray readPage(QWebEnginePage &page, const QString &file, bool urlsOnly = false)
{
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(QUrl::fromLocalFile(file));
    // A real event loop: one that sleeps between its turns slows the engine's every step.
    if (!loaded.wait(TestDeadline::remainingMs()))
        return {};
    if (!waitForScript(&page, QStringLiteral("Array.prototype.every.call(document.images, function (i) { return i.complete; })")))
        return {};
    const QString reading = QString::fromLatin1(kPageReading).arg(urlsOnly ? QStringLiteral("true") : QStringLiteral("false"));
    return QJsonDocument::fromJson(runScript(&page, reading).toString().toUtf8()).array();
}

// A value within the page, as either page resolves it: only its fragment.
QString fragmentOnly(const QString &text)
{
    static const QRegularExpression resolved(QStringLiteral("(url\\(\")?[a-z]+:[^\"#]*(#[^\" ]*)"));
    return QString(text).replace(resolved, QStringLiteral("\\1\\2"));
}

// How the exported page's reading differs from the page with a base element: the
// elements, each address and computed style, but for those within the page, which must
// lead to the page itself with the same fragment there. `spellings` names the block each
// element is in.
QStringList differencesBetween(const QJsonArray &before, const QJsonArray &after, const QString &page,
                               const QStringList &spellings = {})
{
    QStringList differences;
    if (after.size() != before.size())
        differences.append(QStringLiteral("%1 elements, not %2").arg(after.size()).arg(before.size()));
    for (qsizetype i = 0; i < qMin(before.size(), after.size()); ++i) {
        const QJsonObject was = before.at(i).toObject();
        const QJsonObject is = after.at(i).toObject();
        const QString tag = was.value(QLatin1String("tag")).toString() + QLatin1Char(' ')
                            + spellings.value(was.value(QLatin1String("spelling")).toInt());
        if (is.value(QLatin1String("tag")) != was.value(QLatin1String("tag"))) {
            differences.append(QStringLiteral("element %1: %2, not %3").arg(i).arg(is.value(QLatin1String("tag")).toString(), tag));
            break;
        }
        // Within the page: here the page itself, there the folder; the same fragment.
        const QString resolved = is.value(QLatin1String("address")).toString()
                                 + is.value(QLatin1String("style")).toVariant().toStringList().join(QLatin1Char(' '));
        const bool marked = was.value(QLatin1String("within")).toBool();
        const bool within = marked || resolved.contains(page + QLatin1Char('#'));
        const auto same = [&](const QString &value) { return within ? fragmentOnly(value) : sameEncoding(value); };
        const QString expected = same(was.value(QLatin1String("address")).toString());
        const QString address = same(is.value(QLatin1String("address")).toString());
        if (address != expected)
            differences.append(QStringLiteral("%1: %2, not %3").arg(tag, address, expected));
        if (marked && !resolved.contains(page + QLatin1Char('#')))
            differences.append(QStringLiteral("%1 leaves the page").arg(tag));
        const QJsonArray wasStyle = was.value(QLatin1String("style")).toArray();
        const QJsonArray isStyle = is.value(QLatin1String("style")).toArray();
        if (wasStyle.size() != isStyle.size())
            differences.append(QStringLiteral("%1: %2 styles, not %3").arg(tag).arg(isStyle.size()).arg(wasStyle.size()));
        for (qsizetype k = 0; k < qMin(wasStyle.size(), isStyle.size()); ++k) {
            if (wasStyle.at(k) == isStyle.at(k))
                continue;
            const QString wanted = same(wasStyle.at(k).toString());
            const QString got = same(isStyle.at(k).toString());
            if (got != wanted)
                differences.append(QStringLiteral("%1: %2, not %3").arg(tag, got, wanted));
        }
    }
    return differences;
}

// The page as it was, with a base element of the folder, and as exported now; written
// to `dir`/out. Answers both paths.
std::pair<QString, QString> writePages(const QTemporaryDir &dir, const QString &markdown, const QUrl &folder)
{
    QString based = MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme::Standard, QString());
    QString baseElement = folder.toString(QUrl::FullyEncoded);
    for (const auto &[from, to] : {std::pair{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}})
        baseElement.replace(QLatin1String(from), QLatin1String(to));
    // The page's own head: the diagram library's text holds "<head>" too.
    based.insert(based.indexOf(QStringLiteral("<head>")) + 6, QStringLiteral("<base href=\"%1\">").arg(baseElement));
    const QString exported = MarkdownToHTML::documentHTML(markdown, 15, folder, PreviewTheme::Standard, QString());
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const std::pair paths{dir.filePath(QStringLiteral("out/based.html")), dir.filePath(QStringLiteral("out/exported.html"))};
    if (exported.contains(QStringLiteral("<base")) || !writeFile(paths.first, based.toUtf8())
        || !writeFile(paths.second, exported.toUtf8()))
        return {};
    return paths;
}

// An exported page as a browser shows it: painted off screen (a page nobody paints never
// decodes the picture an image node waits for), its pictures from the web allowed.
class PaintedPage
{
public:
    explicit PaintedPage(const QString &file)
    {
        m_view.setAttribute(Qt::WA_DontShowOnScreen);
        m_view.page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        m_view.show();
        m_view.load(QUrl::fromLocalFile(file));
    }
    QWebEnginePage *page() { return m_view.page(); }

private:
    QWebEngineView m_view;
};

} // namespace

class tst_PageAddresses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Character references as an attribute reads them: every named one (the longest
    // name that matches), the legacy ones without ";" only where no "=" or letter
    // follows, numbers with the browser's replacements; NUL and CR as the parser
    // takes them.
    void readsAttributesAsTheBrowser_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("named") << "a&amp;b &lt;&gt; &quot;&apos;" << "a&b <> \"'";
        QTest::newRow("named, not ASCII") << "&eacute;t&eacute;" << "\u00E9t\u00E9";
        QTest::newRow("hyphen is not hyphen-minus") << "a&hyphen;b&dash;c" << "a\u2010b\u2010c";
        QTest::newRow("two characters") << "&fjlig;&NotEqualTilde;" << "fj\u2242\u0338";
        QTest::newRow("legacy without ;") << "&amp &copy 1" << "& \u00A9 1";
        QTest::newRow("legacy running on into a letter") << "?a=1&copy=2&ampx" << "?a=1&copy=2&ampx";
        QTest::newRow("longest name wins") << "&notin; &notit; &not;" << "\u2209 &notit; \u00AC";
        QTest::newRow("unknown name") << "&bogus; &" << "&bogus; &";
        QTest::newRow("numbers") << "&#32;&#x20;&#X41;&#0065" << "  AA";
        QTest::newRow("number then more digits of text") << "&#49;2" << "12";
        QTest::newRow("zero, too big, surrogate")
            << "&#0;&#x110000;&#xD800;&#99999999999999999999;" << "\uFFFD\uFFFD\uFFFD\uFFFD";
        QTest::newRow("windows-1252 numbers") << "&#x80;&#150;&#x81;" << "\u20AC\u2013\u0081";
        QTest::newRow("past the last plane") << "&#x1F600;" << fromUcs4(0x1F600);
        QTest::newRow("no digits") << "&#; &#x; &#xg" << "&#; &#x; &#xg";
        QTest::newRow("blanks and controls") << "&Tab;&NewLine;&#12;" << "\t\n\f";
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "a\uFFFDb";
        QTest::newRow("CR and CR LF") << "a\r\nb\rc" << "a\nb\nc";
    }

    void readsAttributesAsTheBrowser()
    {
        QFETCH(QString, written);
        QFETCH(QString, read);
        QCOMPARE(AttributeText::decode(written), read);
    }

    // Each character read knows where it was written, so an edit of what is read leaves
    // the references around it as they were.
    void readingKeepsWhereEachCharacterWasWritten()
    {
        const AttributeText text(u"a&amp;&fjlig;&#x1F600;b");
        QCOMPARE(text.text(), QStringLiteral("a&fj") + fromUcs4(0x1F600) + u'b');
        const QList<qsizetype> expected{0, 1, 6, 6, 13, 13, 22, 23};
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(text.writtenAt(i), expected.at(i));
        QVERIFY(text.beginsWritten(2));
        QVERIFY(!text.beginsWritten(3));   // the "j" of "&fjlig;"
        QVERIFY(!text.beginsWritten(5));   // the low half of the pair
        QVERIFY(text.beginsWritten(7));
    }

    // What is written in place of an href, src or cite: the folder goes after what the
    // URL parser trims (however it was spelt), the rest stays as written.
    void addresses_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "pic.png" << folder + "pic.png";
        QTest::newRow("up and back") << "..\\up.png" << folder + "..\\up.png";
        QTest::newRow("query") << "?q=1" << folder + "?q=1";
        QTest::newRow("empty: the folder itself") << "" << folder;
        QTest::newRow("blanks only") << "  " << "  " + folder;
        QTest::newRow("root") << "/etc/x" << "file:///etc/x";
        QTest::newRow("root, with a backslash") << "\\etc\\x" << "file://\\etc\\x";
        QTest::newRow("another host") << "//host/x" << "file://host/x";
        QTest::newRow("within the page") << "#sec" << "#sec";
        QTest::newRow("within the page, spelt with a reference") << "&#35;sec" << "&#35;sec";
        QTest::newRow("within the page, after blanks") << " &num;sec" << " &num;sec";
        QTest::newRow("scheme") << "https://example.org/" << "https://example.org/";
        QTest::newRow("scheme spelt with references") << "mailto&colon;a@b" << "mailto&colon;a@b";
        QTest::newRow("raw blanks before") << "  pic.png" << "  " + folder + "pic.png";
        QTest::newRow("a blank as a reference") << "&#32;pic.png" << "&#32;" + folder + "pic.png";
        QTest::newRow("two blanks as references") << "&#x20;&#x20;pic.png" << "&#x20;&#x20;" + folder + "pic.png";
        QTest::newRow("form feed as a reference") << "&#12;x" << "&#12;" + folder + "x";
        QTest::newRow("a blank as a reference without ;") << "&#x20pic.png" << "&#x20;" + folder + "pic.png";
        QTest::newRow("a blank as a decimal reference without ;") << "&#32\u0155.png" << "&#32;" + folder + "\u0155.png";
        QTest::newRow("host after a blank reference") << "&#32;//evil/x" << "&#32;file://evil/x";
        QTest::newRow("root after a blank reference") << "&#32;/etc/passwd" << "&#32;file:///etc/passwd";
        QTest::newRow("tab inside the slashes") << "/&Tab;/host/x" << "file:/&Tab;/host/x";
        QTest::newRow("NUL is no blank") << QString(QChar(0)) + QStringLiteral("x") << folder + QChar(0) + QStringLiteral("x");
        QTest::newRow("no scheme: U+2010") << "a&hyphen;b:x" << folder + "a&hyphen;b:x";
        QTest::newRow("no scheme: U+2010, other name") << "a&dash;b:x" << folder + "a&dash;b:x";
        QTest::newRow("file: without slashes") << "file:pic.png" << folder + "pic.png";
        QTest::newRow("FILE: without slashes") << "FILE:sub/x" << folder + "sub/x";
        QTest::newRow("file: up") << "file:../x" << folder + "../x";
        QTest::newRow("file: alone") << "file:" << folder;
        QTest::newRow("file: spelt with a reference") << " fi&#108;e&colon;x" << " " + folder + "x";
        QTest::newRow("file: from the root") << "file:/x" << "file:/x";
        QTest::newRow("file: with a host") << "file://host/x" << "file://host/x";
        QTest::newRow("file: and a drive letter") << "file:C:/x" << folder + "C:/x";
        QTest::newRow("a drive letter behind a bar") << "C|/x" << folder + "C|/x";
        QTest::newRow("references after the folder") << "&eacute;t&eacute;.png" << folder + "&eacute;t&eacute;.png";
    }

    void addresses()
    {
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QCOMPARE(PageAddresses(base).address(written), expected);
    }

    // A style as CSS reads it: each url(…) and image-set() string takes the folder,
    // written as a CSS string; comments, other strings and escapes are read as CSS reads
    // them, and nothing else changes.
    void styles_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        const QString url = "url(&quot;" + folder + "pic.png&quot;)";
        QTest::newRow("unquoted") << "background:url(pic.png)" << "background:" + url;
        QTest::newRow("blanks inside") << "background:url(  pic.png  )" << "background:" + url;
        QTest::newRow("quoted") << "background:url('pic.png')" << "background:url(&quot;" + folder + "pic.png&quot;)";
        QTest::newRow("quoted after a blank") << "background:url( 'pic.png' )"
                                              << "background:url( &quot;" + folder + "pic.png&quot; )";
        QTest::newRow("quoted with references") << "background:url(&#34;pic.png&#34;)" << "background:" + url;
        QTest::newRow("quoted with other references") << "background:url(&#39;pic.png&#39;)" << "background:" + url;
        QTest::newRow("CSS escape in the address") << "background:url(\\70 ic.png)" << "background:" + url;
        QTest::newRow("CSS escape in the name") << "background:u\\72l(pic.png)" << "background:" + url;
        QTest::newRow("reference in the name") << "background:&#117;rl(pic.png)" << "background:" + url;
        QTest::newRow("upper case") << "background:URL(pic.png)" << "background:" + url;
        QTest::newRow("image-set") << "background-image:image-set(\"pic.png\" 1x)"
                                   << "background-image:image-set(&quot;" + folder + "pic.png&quot; 1x)";
        QTest::newRow("-webkit-image-set") << "background-image:-webkit-image-set('pic.png' 1x, url(b.png) 2x)"
                                           << "background-image:-webkit-image-set(&quot;" + folder + "pic.png&quot; 1x, url(&quot;"
                                                  + folder + "b.png&quot;) 2x)";
        QTest::newRow("after a comment") << "/*url(*/background:url(pic.png)" << "/*url(*/background:" + url;
        QTest::newRow("after a string") << "content:'url(';background:url(pic.png)" << "content:'url(';background:" + url;
        QTest::newRow("a string elsewhere stays") << "font-family:'pic.png'" << "font-family:'pic.png'";
        QTest::newRow("a number's unit is no function") << "width:1url(pic.png)" << "width:1url(pic.png)";
        QTest::newRow("another function") << "background:xurl(pic.png)" << "background:xurl(pic.png)";
        QTest::newRow("within the page") << "filter:url(#f)" << "filter:url(#f)";
        QTest::newRow("empty") << "background:url()" << "background:url(&quot;" + folder + "&quot;)";
        QTest::newRow("a bad url stays") << "background:url(a b)" << "background:url(a b)";
        QTest::newRow("root") << "background:url(/abs.png)" << "background:url(&quot;file:///abs.png&quot;)";
        QTest::newRow("another host") << "background:url(//host/x.png)" << "background:url(&quot;file://host/x.png&quot;)";
        QTest::newRow("scheme") << "background:url(data:image/png;base64,AA)" << "background:url(data:image/png;base64,AA)";
        QTest::newRow("file: without slashes") << "background:url(file:pic.png)" << "background:" + url;
        QTest::newRow("quote and backslash in the address")
            << "background:url(\"a\\\"b\\\\c.png\")" << "background:url(&quot;" + folder + "a\\&quot;b\\\\c.png&quot;)";
        QTest::newRow("line break in the address")
            << "background:url(\"a\\a b.png\")" << "background:url(&quot;" + folder + "a\\a b.png&quot;)";
        QTest::newRow("two of them") << "background:url(a.png),url(b.png)"
                                     << "background:url(&quot;" + folder + "a.png&quot;),url(&quot;" + folder + "b.png&quot;)";
        QTest::newRow("a reference without ; before") << "content:'x'&amp\\75rl(pic.png)"
                                                     << "content:'x'&amp;" + url;
        QTest::newRow("references around stay") << "content:'&eacute;';background:url(pic.png)"
                                                << "content:'&eacute;';background:" + url;
        QTest::newRow("a string cut by a line break is no string")
            << "background:url( 'pic.png\nx');color:red" << "background:url( 'pic.png\nx');color:red";
        QTest::newRow("url( takes one string") << "background:url('a.png' 'b.png')"
                                               << "background:url(&quot;" + folder + "a.png&quot; 'b.png')";
        QTest::newRow("markup characters in the address")
            << "background:url('a<b>&amp;.png')" << "background:url(&quot;" + folder + "a&lt;b&gt;&amp;.png&quot;)";
        QTest::newRow("no address") << "color:red" << "color:red";
    }

    void styles()
    {
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QCOMPARE(PageAddresses(base).style(written), expected);
    }

    // However the folder is called, its address in the page holds only characters that
    // end no attribute, CSS string, url(…) or declaration, and reads back as the folder.
    void folderNameEndsNothing_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : kFolderNames)
            QTest::newRow(name) << QString::fromUtf8(name);
        QTest::newRow("percent escapes") << QStringLiteral("%41 and %2F");
    }

    void folderNameEndsNothing()
    {
        QFETCH(QString, name);
        const QString path = QStringLiteral("/home/u/") + name + QLatin1Char('/');
        const PageAddresses addresses(QUrl::fromLocalFile(path + QStringLiteral("doc.md")));
        static const QRegularExpression safe(QStringLiteral("^file://[A-Za-z0-9._~/%-]*$"));
        QVERIFY2(safe.match(addresses.folder()).hasMatch(), qPrintable(addresses.folder()));
        QCOMPARE(QUrl(addresses.folder()).toLocalFile(), path);
        QCOMPARE(QUrl::fromPercentEncoding(addresses.folder().toUtf8()), QStringLiteral("file://") + path);
    }

    void addressesReachWhatTheFolderGave_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : kFolderNames)
            QTest::newRow(name) << QString::fromUtf8(name);
    }

    // The exported page, kept in another folder than the document, against the page as
    // it was with a base element of the document's folder, both in the real engine: the
    // same elements, every link, picture and citation resolved to the same file (and
    // each picture loaded as there), every computed style the same, but for the
    // addresses within the page, which now stay in it.
    void addressesReachWhatTheFolderGave()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(name);
        QVERIFY(QDir().mkpath(folderPath));
        QImage picture(24, 24, QImage::Format_RGB32);
        picture.fill(QColor(0x2a, 0x7a, 0xe2));
        QVERIFY(picture.save(folderPath + QStringLiteral("/pic.png")));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));

        const auto within = [](const QString &address) {
            return withinThePage.contains(address) ? QStringLiteral(" class=\"within\"") : QString();
        };
        // Each spelling in a block of its own, which its title numbers.
        QString markdown;
        QStringList spellings;
        const auto block = [&](const QString &kind, const QString &spelling, const QString &html) {
            markdown += html.arg(spellings.size()) + QStringLiteral("\n\n");
            spellings.append(kind + QStringLiteral(" \"") + spelling + QLatin1Char('"'));
        };
        QStringList links = linkAddresses;
        links.append(QChar(0) + QStringLiteral("x"));
        for (const QString &address : std::as_const(links))
            block(QStringLiteral("href"), address,
                  QStringLiteral("<p title=\"%1\"><a href=\"") + address + u'"' + within(address) + QStringLiteral(">x</a></p>"));
        for (const QString &address : pictureAddresses)
            block(QStringLiteral("src"), address,
                  QStringLiteral("<p title=\"%1\"><img src=\"") + address + QStringLiteral("\" alt=\"p\"") + within(address)
                      + QStringLiteral("></p>"));
        for (const QString &address : citeAddresses) {
            const QString cite = QStringLiteral(" cite=\"") + address + u'"' + within(address);
            block(QStringLiteral("cite"), address,
                  QStringLiteral("<blockquote title=\"%1\"") + cite + QStringLiteral("><p>b <q") + cite + QStringLiteral(">q</q> <del")
                      + cite + QStringLiteral(">d</del> <ins") + cite + QStringLiteral(">i</ins></p></blockquote>"));
        }
        // Valueless: the empty address.
        block(QStringLiteral("href"), QStringLiteral("(no value)"), QStringLiteral("<p title=\"%1\"><a href>x</a></p>"));
        block(QStringLiteral("src"), QStringLiteral("(no value)"), QStringLiteral("<p title=\"%1\"><img src alt=\"p\"></p>"));
        block(QStringLiteral("cite"), QStringLiteral("(no value)"),
              QStringLiteral("<blockquote title=\"%1\" cite><p>b <q cite>q</q></p></blockquote>"));
        for (const QString &style : styleTexts)
            block(QStringLiteral("style"), style,
                  QStringLiteral("<p title=\"%1\" style=\"") + style + u'"'
                      + (stylesWithinThePage.contains(style) ? QStringLiteral(" class=\"within\"") : QString())
                      + QStringLiteral(">s</p>"));

        const QUrl folder = QUrl::fromLocalFile(folderPath + QLatin1Char('/'));
        // As the page was: no folder given, and a base element of the folder.
        const auto [basedPath, exportedPath] = writePages(dir, markdown, folder);
        QVERIFY(!basedPath.isEmpty());

        QWebEnginePage reader;
        const QJsonArray before = readPage(reader, basedPath);
        const QJsonArray after = readPage(reader, exportedPath);
        QVERIFY(before.size() > linkAddresses.size() + styleTexts.size());
        const QStringList differences =
            differencesBetween(before, after, QUrl::fromLocalFile(exportedPath).toString(QUrl::FullyEncoded), spellings);
        for (const QString &difference : std::as_const(differences))
            qWarning("%s", qPrintable(difference));
        QVERIFY2(differences.isEmpty(), qPrintable(QStringLiteral("%1 differences").arg(differences.size())));
    }

    // Documents nobody here wrote: CommonMark's reference document (a large real file), its
    // examples' Markdown and their HTML, each as one document in a folder whose name
    // holds "(", ")" and "'". Their exported pages reach what the page with a base
    // element reached, link by link and picture by picture.
    void suitesReachWhatTheFolderGave_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("the reference document whole") << "document";
        QTest::newRow("every example's Markdown") << "markdown";
        QTest::newRow("every example's HTML") << "html";
    }

    void suitesReachWhatTheFolderGave()
    {
        QFETCH(QString, part);
        QFile reference(QStringLiteral(SORVANE_COMMONMARK_REFERENCE));
        QVERIFY(reference.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(reference.readAll());
        QString markdown;
        if (part == QLatin1String("document")) {
            markdown = text;
        } else {
            // "```````````````````````````````` example", the Markdown, ".", the HTML, the fence.
            static const QRegularExpression example(
                QStringLiteral("^`{32} example[^\\n]*\\n(.*?)^\\.\\n(.*?)^`{32}$"),
                QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
            for (auto it = example.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                markdown += match.captured(part == QLatin1String("markdown") ? 1 : 2).replace(QChar(0x2192), QLatin1Char('\t'))
                            + QStringLiteral("\n\n");
            }
        }
        QVERIFY(markdown.size() > 10000);
        QTemporaryDir dir;
        const QUrl folder = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Bob's notes (2024)/")));
        const auto [basedPath, exportedPath] = writePages(dir, markdown, folder);
        QVERIFY(!basedPath.isEmpty());
        QWebEnginePage reader;
        const QJsonArray before = readPage(reader, basedPath, true);
        const QJsonArray after = readPage(reader, exportedPath, true);
        QVERIFY(before.size() > 100);
        const QStringList differences =
            differencesBetween(before, after, QUrl::fromLocalFile(exportedPath).toString(QUrl::FullyEncoded));
        for (const QString &difference : differences)
            qWarning("%s", qPrintable(difference));
        QVERIFY2(differences.isEmpty(), qPrintable(QStringLiteral("%1 differences").arg(differences.size())));
    }

    // A diagram draws its links when the page loads, after the page was written: in an
    // exported page kept elsewhere, its relative links still lead into the document's
    // folder (and one within the page stays in it), as with a base element.
    void diagramLinksReachTheFolder()
    {
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(QStringLiteral("Notes (2024)"));
        QVERIFY(QDir().mkpath(folderPath));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
        const QString markdown = QStringLiteral("```mermaid\ngraph TD\n  A[Start] --> B[Page]\n  B --> C[Here]\n"
                                                "  click A href \"sub/page.md\"\n  click B href \"../up.md\"\n"
                                                "  click C href \"#sec\"\n```\n");
        const QUrl folder = QUrl::fromLocalFile(folderPath + QLatin1Char('/'));
        QString based = MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme::Standard, QString());
        based.replace(QStringLiteral("<head>"),
                      QStringLiteral("<head><base href=\"%1\">").arg(folder.toString(QUrl::FullyEncoded).toHtmlEscaped()));
        const QString basedPath = dir.filePath(QStringLiteral("out/based.html"));
        const QString exportedPath = dir.filePath(QStringLiteral("out/exported.html"));
        QVERIFY(writeFile(basedPath, based.toUtf8()));
        QVERIFY(writeFile(exportedPath, MarkdownToHTML::documentHTML(markdown, 15, folder, PreviewTheme::Standard, QString()).toUtf8()));

        // Where each of the diagram's links leads, once all three are drawn (and, where
        // the page says its folder, once its script has made them lead there).
        const auto links = [](const QString &file, bool toTheFolder) {
            QWebEnginePage page;
            QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
            page.load(QUrl::fromLocalFile(file));
            if (!loaded.wait(TestDeadline::remainingMs()))
                return QStringList();
            const QString read = QStringLiteral(
                "Array.from(document.querySelectorAll('.mermaid svg a'), function (a) {"
                " var v = a.getAttribute('href') || a.getAttributeNS('http://www.w3.org/1999/xlink', 'href');"
                " return (/^(file:|#)/.test(v) ? 'done ' : 'relative ') + new URL(v, document.baseURI).href; })");
            QStringList found;
            const bool drawn = QTest::qWaitFor(
                [&] {
                    found = runScript(&page, read).toStringList();
                    return found.size() == 3 && (!toTheFolder || found.filter(QStringLiteral("relative ")).isEmpty());
                },
                TestDeadline::remainingMs());
            for (QString &link : found)
                link = link.section(QLatin1Char(' '), 1);
            return drawn ? found : QStringList();
        };
        const QStringList before = links(basedPath, false);
        const QStringList after = links(exportedPath, true);
        QCOMPARE(before.size(), 3);
        QCOMPARE(after.size(), 3);
        const QString folderAddress = sameEncoding(folder.toString(QUrl::FullyEncoded));
        QCOMPARE(sameEncoding(before.at(0)), folderAddress + QStringLiteral("sub/page.md"));
        QCOMPARE(sameEncoding(after.at(0)), sameEncoding(before.at(0)));
        QCOMPARE(sameEncoding(after.at(1)), sameEncoding(before.at(1)));
        QCOMPARE(after.at(2), QUrl::fromLocalFile(exportedPath).toString(QUrl::FullyEncoded) + QStringLiteral("#sec"));
    }

    void diagramPicturesReachTheFolder_data()
    {
        QTest::addColumn<QString>("diagram");
        QTest::newRow("an image node") << QStringLiteral(
            "flowchart TD\n  A[Start] --> D@{ img: \"pic.png\", label: \"x\", pos: \"t\", h: 60, constraint: \"on\" }\n");
        QTest::newRow("pictures in labels") << QStringLiteral(
            "flowchart TD\n  A[\"<img src='pic.png'> pic\"] --> B[\"<img src='sub/../pic.png' width='30'>\"]\n"
            "  B --> C[\"<span style='background-image:url(pic.png);display:inline-block;width:20px;height:20px'>bg</span>\"]\n"
            "  C --> E[\"<img srcset='pic.png 1x, other.png 2x'> set\"]\n");
    }

    // A diagram is drawn when the page loads and loads its pictures while it is drawn:
    // in an exported page kept elsewhere, it draws as with a base element of the
    // document's folder, and every picture in it comes from there, as it did.
    void diagramPicturesReachTheFolder()
    {
        QFETCH(QString, diagram);
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(QStringLiteral("Bob's notes (2024)"));
        QVERIFY(QDir().mkpath(folderPath + QStringLiteral("/sub")));
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor(0x2a, 0x7a, 0xe2));
        QVERIFY(picture.save(folderPath + QStringLiteral("/pic.png")));
        QVERIFY(picture.save(folderPath + QStringLiteral("/other.png")));
        const QString markdown = QStringLiteral("```mermaid\n") + diagram + QStringLiteral("```\n");
        const auto [basedPath, exportedPath] = writePages(dir, markdown, QUrl::fromLocalFile(folderPath + QLatin1Char('/')));
        QVERIFY(!basedPath.isEmpty());

        // What the drawn diagram shows: its kind and size, each picture's address and
        // loaded width, each background.
        const auto drawn = [](const QString &file) {
            PaintedPage painted(file);
            QWebEnginePage *page = painted.page();
            if (!waitForScript(page, QStringLiteral(
                       "document.readyState === 'complete' && document.querySelector('.mermaid svg') !== null"
                       " && !(window.__sorvaneRich.drawing && window.__sorvaneRich.drawing())"
                       " && Array.prototype.every.call(document.images, function (i) { return i.complete; })")))
                return QStringList();
            return runScript(page, QStringLiteral(R"((function () {
                var out = [], node = document.querySelector('.mermaid'), svg = node.querySelector('svg');
                out.push('svg ' + svg.getAttribute('aria-roledescription') + ' ' + svg.getAttribute('viewBox'));
                var all = node.querySelectorAll('*');
                for (var i = 0; i < all.length; i++) {
                    var e = all[i];
                    if (e instanceof HTMLImageElement)
                        out.push('img ' + e.currentSrc + ' ' + e.naturalWidth);
                    else if (e.localName === 'image')
                        out.push('image ' + new URL(e.getAttribute('href'), document.baseURI).href);
                    var background = getComputedStyle(e).backgroundImage;
                    if (background !== 'none') out.push('background ' + background);
                }
                return out;
            })())")).toStringList();
        };
        const QStringList before = drawn(basedPath);
        const QStringList after = drawn(exportedPath);
        QVERIFY2(before.size() > 1, qPrintable(before.join(u'\n')));
        QVERIFY2(!before.constFirst().startsWith(QLatin1String("svg error")), qPrintable(before.constFirst()));
        QStringList expected;
        for (const QString &item : before)
            expected.append(sameEncoding(item));
        QStringList got;
        for (const QString &item : after)
            got.append(sameEncoding(item));
        QCOMPARE(got, expected);
        // Every picture loaded, from the folder.
        const QString folderAddress = sameEncoding(QUrl::fromLocalFile(folderPath + QLatin1Char('/')).toString(QUrl::FullyEncoded));
        for (const QString &item : got) {
            if (item.startsWith(QLatin1String("svg")))
                continue;
            QVERIFY2(item.contains(folderAddress), qPrintable(item));
            QVERIFY2(!item.startsWith(QLatin1String("img")) || !item.endsWith(QLatin1String(" 0")), qPrintable(item));
        }
    }

    void lentBaseGoesWhilePicturesWait_data()
    {
        // %1 is a server that never answers.
        QTest::addColumn<QString>("diagram");
        // Whether the diagram can be drawn without the picture.
        QTest::addColumn<bool>("drawn");
        QTest::newRow("behind a label") << QStringLiteral(
            "flowchart TD\n  A[\"<span style='background-image:url(%1/slow.png);display:inline-block;"
            "width:20px;height:20px'>bg</span>\"] --> B[Here]\n") << true;
        QTest::newRow("in a label") << QStringLiteral(
            "flowchart TD\n  A[\"<img src='%1/slow.png' width='30'> pic\"] --> B[Here]\n") << false;
        QTest::newRow("an image node") << QStringLiteral(
            "flowchart TD\n  A[Start] --> D@{ img: \"%1/slow.png\", label: \"x\", pos: \"t\", h: 60, constraint: \"on\" }\n")
                                       << false;
    }

    // A diagram's picture that never answers: the page goes on waiting for it, yet its own
    // "#…" links lead within it again once the diagram is drawn and its addresses written
    // out, or, where the diagram waits for the picture to be drawn at all, a while after.
    void lentBaseGoesWhilePicturesWait()
    {
        QFETCH(QString, diagram);
        QFETCH(bool, drawn);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(QStringLiteral("Notes (2024)"));
        QVERIFY(QDir().mkpath(folderPath));
        const QString markdown = QStringLiteral("[to the section](#sec)\n\n```mermaid\n")
            + diagram.arg(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))
            + QStringLiteral("```\n\n<h2 id=\"sec\">Section</h2>\n");
        const QString exportedPath = writePages(dir, markdown, QUrl::fromLocalFile(folderPath + QLatin1Char('/'))).second;
        QVERIFY(!exportedPath.isEmpty());
        const QString here = QUrl::fromLocalFile(exportedPath).toString(QUrl::FullyEncoded);

        PaintedPage painted(exportedPath);
        const QString settled = QStringLiteral(
            "window.__sorvaneRich !== undefined && window.__sorvaneRich.drawing()"
            " && document.querySelector('base') === null"
            " && document.querySelector('#content a[href=\"#sec\"]').href === %1"
            " && (!%2 || document.querySelector('.mermaid > svg') !== null)")
            .arg(jsString(here + QStringLiteral("#sec")), drawn ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(waitForScript(painted.page(), settled));
        // The picture was asked for, and has had no answer.
        QVERIFY(silent.hasPendingConnections());
    }

    // Once drawn, a diagram's styles say the whole address of their pictures in their own
    // text, not only in what is drawn: read again (set anew, the page saved) with no base,
    // they still lead into the document's folder.
    void diagramStylesNameWholeAddresses()
    {
        QTemporaryDir dir;
        const QString folderPath = dir.filePath(QStringLiteral("Notes (2024)"));
        QVERIFY(QDir().mkpath(folderPath));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(QColor(0x2a, 0x7a, 0xe2));
        QVERIFY(picture.save(folderPath + QStringLiteral("/bg.png")));
        const QString markdown = QStringLiteral(
            "```mermaid\n%%{init: {\"themeCSS\": \".label { background-image: url(bg.png); }\"}}%%\nflowchart TD\n"
            "  A[\"<span style='background-image:url(bg.png);display:inline-block;width:20px;height:20px'>bg</span>\"]"
            " --> B[Here]\n```\n");
        const QString exportedPath = writePages(dir, markdown, QUrl::fromLocalFile(folderPath + QLatin1Char('/'))).second;
        QVERIFY(!exportedPath.isEmpty());

        PaintedPage painted(exportedPath);
        QVERIFY(waitForScript(painted.page(), QStringLiteral(
            "document.querySelector('.mermaid > svg') !== null && !window.__sorvaneRich.drawing()")));
        // The label's style attribute, and every rule of the diagram's sheet that names the picture.
        const QStringList texts = runScript(painted.page(), QStringLiteral(R"((function () {
            var node = document.querySelector('.mermaid'), out = [];
            node.querySelectorAll('[style*="bg.png"]').forEach(function (e) { out.push(e.getAttribute('style')); });
            node.querySelectorAll('style').forEach(function (style) {
                Array.prototype.forEach.call(style.sheet.cssRules, function (rule) {
                    if (rule.cssText.indexOf('bg.png') >= 0) out.push(rule.cssText);
                });
            });
            return out;
        })())")).toStringList();
        QVERIFY2(texts.size() >= 2, qPrintable(texts.join(u'\n')));
        const QString whole = sameEncoding(QUrl::fromLocalFile(folderPath + QStringLiteral("/bg.png")).toString(QUrl::FullyEncoded));
        for (const QString &text : texts)
            QVERIFY2(sameEncoding(text).contains(QStringLiteral("url(\"%1\")").arg(whole)), qPrintable(text));
    }

    // The body: only href, src, cite and style change, and only their values; an address
    // without a value is the empty one.
    void rewritesOnlyAddresses()
    {
        const QString body = QStringLiteral(
            "<p title=\"pic.png\" style=\"color:red\"><a href=\"a.md\" name=\"pic.png\">a</a>"
            "<img src=\"p.png\" alt=\"url(x)\"></p><blockquote cite=\"c.html\">q</blockquote>src=\"x\""
            "<a href>v</a><img src alt=\"v\"><q cite>v</q><p hidden title=\"href\">v</p>");
        const QString expected = QStringLiteral("<p title=\"pic.png\" style=\"color:red\"><a href=\"%1a.md\" name=\"pic.png\">a</a>"
                                                "<img src=\"%1p.png\" alt=\"url(x)\"></p><blockquote cite=\"%1c.html\">q</blockquote>"
                                                "src=\"x\"<a href=\"%1\">v</a><img src=\"%1\" alt=\"v\"><q cite=\"%1\">v</q>"
                                                "<p hidden title=\"href\">v</p>")
                                     .arg(folder);
        QCOMPARE(PageAddresses(base).rewrite(body), expected);
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_PageAddresses)
#include "tst_PageAddresses.moc"
