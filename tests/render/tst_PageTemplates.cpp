/*
 * Tests the HTML that MarkdownToHTML writes: documentHTML builds a whole page from markdown,
 * renderedBodyHTML gives the converted body alone, and previewShellHTML gives an empty page whose
 * updateContent function fills it later. The checks are that KaTeX and Mermaid are added only when
 * the text needs them, and that relative addresses get the document's folder written in front of
 * them instead of a base element. They also cover each theme's light and dark colours, where extra
 * CSS goes, and that every script carries the page's own nonce.
 */
#include "TestEnvironment.h"
#include "render/MarkdownToHTML.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

// Each `_data` slot adds rows for the test slot of the same name, which reads each column with
// QFETCH.
class tst_PageTemplates : public QObject
{
    Q_OBJECT

    static QString nonceOf(const QString &page)
    {
        // Captures the base64 nonce from the page's script-src policy. It is static, so it is
        // compiled once; with no match, captured(1) is an empty string.
        static const QRegularExpression policy(QStringLiteral("script-src 'nonce-([A-Za-z0-9+/=]+)'"));
        return policy.match(page).captured(1);
    }

private Q_SLOTS:
    void librariesOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("math");
        QTest::addColumn<bool>("diagram");
        // A `$x$` span is enough to bring in KaTeX. The mermaid fence counts in any letter case.
        // In the last row, js is the first word of the info string, so nothing loads for the
        // diagram.
        QTest::newRow("plain") << "# Plain\n\ntext" << false << false;
        QTest::newRow("math") << "$x$ and $y$" << true << false;
        QTest::newRow("mermaid fence any case") << "intro\n```MerMaid\ngraph TD;\n```" << false << true;
        QTest::newRow("mermaid word later on the line") << "``` js mermaid\n```" << false << false;
    }

    void librariesOnlyWhenNeeded()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, math);
        QFETCH(bool, diagram);
        // A size of 15, an empty QUrl (no folder, so addresses are not rewritten), the Standard
        // theme and no extra CSS.
        const QString page = MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme::Standard, QString());
        QCOMPARE(page.contains(QStringLiteral("id=\"sorvane-katex-css\"")), math);
        QCOMPARE(page.contains(QStringLiteral("renderMathInElement=")) || page.contains(QStringLiteral("katex.render")), math);
        // Both conditions must hold: the Mermaid call and a page over a million characters. Text
        // that only mentions mermaid.initialize does not count as a diagram.
        QCOMPARE(page.contains(QStringLiteral("mermaid.initialize")) && page.size() > 1000000, diagram);
        // A full page always carries the rich-content hook but never updateContent, which belongs
        // to the shell (see shellIsEmptyAndCarriesTheScheme).
        QVERIFY(page.contains(QStringLiteral("__sorvaneRenderRichContent")));
        QVERIFY(!page.contains(QStringLiteral("function updateContent")));
    }

    // The page loads Mermaid exactly when the body it wraps holds a diagram
    // block, however the fence was spelt.
    void mermaidWheneverTheBodyHasADiagram_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("diagram");
        QTest::newRow("backticks") << "```mermaid\ngraph TD;\n```" << true;
        QTest::newRow("tildes") << "~~~mermaid\ngraph TD;\n~~~" << true;
        QTest::newRow("indented one space") << " ```mermaid\ngraph TD;\n ```" << true;
        QTest::newRow("indented three spaces") << "   ```mermaid\ngraph TD;\n   ```" << true;
        QTest::newRow("four backticks") << "````mermaid\ngraph TD;\n````" << true;
        QTest::newRow("space before the name") << "``` mermaid\ngraph TD;\n```" << true;
        QTest::newRow("upper case") << "~~~MERMAID\ngraph TD;\n~~~" << true;
        QTest::newRow("inside a list item") << "- item\n\n  ```mermaid\n  graph TD;\n  ```" << true;
        // Four spaces of indent make an indented code block, so there is no fence and no diagram.
        QTest::newRow("indented four spaces is code") << "    ```mermaid\n    graph TD;\n    ```" << false;
        QTest::newRow("longer language name") << "```mermaid-js\ngraph TD;\n```" << false;
        // The inner three-backtick fence is only text inside the outer four-backtick fence.
        QTest::newRow("inside another fence") << "````\n```mermaid\ngraph TD;\n```\n````" << false;
        QTest::newRow("no fence") << "A mermaid swims by." << false;
    }

    void mermaidWheneverTheBodyHasADiagram()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, diagram);
        const QString body = MarkdownToHTML::renderedBodyHTML(markdown);
        // The body's diagram div and the page's Mermaid loading must agree in every row.
        QCOMPARE(body.contains(QLatin1String("<div class=\"mermaid\">")), diagram);
        const QString page = MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme::Standard, QString());
        QCOMPARE(page.contains(QStringLiteral("mermaid.initialize")) && page.size() > 1000000, diagram);
    }

    void katexFontsAreDataAddresses()
    {
        // Display math turns KaTeX on, so its stylesheet and fonts are on the page.
        const QString page = MarkdownToHTML::documentHTML(QStringLiteral("$$x$$"), 15, QUrl(), PreviewTheme::Standard, QString());
        // Fonts are inlined as base64 woff2 data addresses; no relative fonts/ path may remain.
        QVERIFY(page.contains(QStringLiteral("url(data:font/woff2;base64,")));
        QVERIFY(!page.contains(QStringLiteral("url(fonts/")));
    }

    // The page carries no base element (it would send "#…" to the folder): the body's
    // addresses get the folder in front of them instead, in the attribute's own text.
    // What the browser then makes of them is checked against a real base in the export
    // tests; here, what is written and what is left alone.
    void addressesTakeTheFolder_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // The percent-encoded form of the folder built from "/tmp/a&b c/" in the test: & becomes
        // %26 and the space becomes %20.
        const QString folder = QStringLiteral("file:///tmp/a%26b%20c/");
        QTest::newRow("picture") << "![p](pictures/dot.png)" << "src=\"" + folder + "pictures/dot.png\"";
        QTest::newRow("link to a sibling, with its fragment")
            << "[o](other.md#x)" << "href=\"" + folder + "other.md#x\"";
        // A path from the root takes only the file: scheme, not the folder. A `//host` address
        // keeps its own host.
        QTest::newRow("path from the root") << "[a](/etc/x.md)" << "href=\"file:///etc/x.md\"";
        QTest::newRow("another host") << "[n](//host/x.md)" << "href=\"file://host/x.md\"";
        QTest::newRow("within the page") << "[s](#sec)" << "href=\"#sec\"";
        // The expected text is split on `|`, and each part must appear on the page.
        QTest::newRow("footnote and its back-link")
            << "A note.[^1]\n\n[^1]: Here." << "href=\"#fn-1\">1</a></sup>|href=\"#fnref-1\"";
        // `&#35;` is a character reference for `#`, so the address still points within the page
        // and is left as written.
        QTest::newRow("within the page, spelt with a reference") << "<a href=\"&#35;sec\">s</a>" << "href=\"&#35;sec\"";
        // An empty target becomes the folder itself.
        QTest::newRow("empty: the folder") << "[e]()" << "href=\"" + folder + "\"";
        QTest::newRow("web address") << "[w](https://example.org/a)" << "href=\"https://example.org/a\"";
        QTest::newRow("mail address") << "<mailto:a@example.org>" << "href=\"mailto:a@example.org\"";
        // A javascript: target is written as `#`.
        QTest::newRow("script address stays defused") << "[j](javascript:alert(1))" << "href=\"#\"";
        QTest::newRow("leading spaces stay in front")
            << "<img src=\"  pic.png\">" << "src=\"  " + folder + "pic.png\"";
        QTest::newRow("references kept as written")
            << "<a href=\"&eacute;t&eacute;.md\">e</a>" << "href=\"" + folder + "&eacute;t&eacute;.md\"";
        QTest::newRow("citation") << "<blockquote cite=\"src.md\">q</blockquote>" << "cite=\"" + folder + "src.md\"";
        // Each url() form is rewritten: single-quoted, `&quot;`-quoted, upper case with spaces.
        // All become `url(&quot;folder…&quot;)`. The data: picture is left alone.
        QTest::newRow("style pictures, quoted and not")
            << "<div style=\"background: url('bg.png'), url(&quot;x.png&quot;), URL( y.png ), url(data:image/png;base64,AA)\">d</div>"
            << "style=\"background: url(&quot;" + folder + "bg.png&quot;), url(&quot;" + folder + "x.png&quot;), url(&quot;"
                   + folder + "y.png&quot;), url(data:image/png;base64,AA)\"";
        QTest::newRow("the folder for the diagrams' links") << "x" << "<div id=\"content\" data-sorvane-folder=\"" + folder + "\">";
        // Markup inside a code span is escaped text, so none of it is rewritten.
        QTest::newRow("markup in the text is text") << "`<a href=\"x.md\">`" << "&lt;a href=&quot;x.md&quot;&gt;";
    }

    void addressesTakeTheFolder()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QUrl base = QUrl::fromLocalFile(QStringLiteral("/tmp/a&b c/"));
        const QString page = MarkdownToHTML::documentHTML(markdown, 15, base, PreviewTheme::Standard, QString());
        // Whatever the row, the page must have no base element.
        QVERIFY(!page.contains(QStringLiteral("<base")));
        for (const QString &part : expected.split(QLatin1Char('|')))
            QVERIFY2(page.contains(part), qPrintable(part + QStringLiteral("\n") + MarkdownToHTML::renderedBodyHTML(markdown)));
        // Without a folder (an untitled tab) the body is as rendered.
        const QString untitled = MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme::Standard, QString());
        // Without a folder, the rendered body appears in the page unchanged.
        QVERIFY(untitled.contains(MarkdownToHTML::renderedBodyHTML(markdown)));
    }

    void shellIsEmptyAndCarriesTheScheme()
    {
        const QString shell = MarkdownToHTML::previewShellHTML(15, QStringLiteral("light dark"), PreviewTheme::GitHub, QString(),
                                                               QStringLiteral("sorvane-preview:"));
        QVERIFY(shell.contains(QStringLiteral("<div id=\"content\"></div>")));
        QVERIFY(shell.contains(QStringLiteral(":root { color-scheme: light dark; }")));
        QVERIFY(shell.contains(QStringLiteral("function updateContent")));
        QVERIFY(shell.contains(QStringLiteral("img-src data: file: http: https: sorvane-preview:;")));
    }

    void fontSizeAndExtraCSSOrder()
    {
        const QString page = MarkdownToHTML::documentHTML(QStringLiteral("x"), 15, QUrl(), PreviewTheme::Serif,
                                                          QStringLiteral("p { color: red; }"));
        // The size is written with one decimal place: 15 gives "15.0px" and 13.5 gives "13.5px".
        QVERIFY(page.contains(QStringLiteral("font-size: 15.0px;")));
        QVERIFY(MarkdownToHTML::documentHTML(QStringLiteral("x"), 13.5, QUrl(), PreviewTheme::Serif, QString())
                    .contains(QStringLiteral("font-size: 13.5px;")));
        const qsizetype extra = page.indexOf(QStringLiteral("p { color: red; }"));
        // The extra CSS must come after the built-in rules and still inside the style element.
        // Coming later, it wins over those rules at equal specificity.
        QVERIFY(extra > page.indexOf(QStringLiteral(".mermaid svg { max-width: 100%; height: auto; }")));
        QVERIFY(extra > page.indexOf(QStringLiteral(".footnote-backref")));
        QVERIFY(extra < page.indexOf(QStringLiteral("</style>")));
    }

    // Each theme writes its light and its dark colour set; the page's scheme
    // assignment picks one (no light-dark() in this engine).
    void themeColoursInBothSchemes_data()
    {
        QTest::addColumn<PreviewTheme>("theme");
        QTest::addColumn<QString>("lightLink");
        QTest::addColumn<QString>("darkLink");
        QTest::addColumn<QString>("lightRule");
        QTest::addColumn<QString>("darkRule");
        QTest::newRow("Default") << PreviewTheme::Standard << "#0066cc" << "#5ac8fa" << "#e5e5e5" << "#333";
        QTest::newRow("GitHub") << PreviewTheme::GitHub << "#0969da" << "#58a6ff" << "#d0d7de" << "#30363d";
        QTest::newRow("Serif") << PreviewTheme::Serif << "#8b0000" << "#e6735a" << "#d4c5a9" << "#444";
    }

    void themeColoursInBothSchemes()
    {
        QFETCH(PreviewTheme, theme);
        QFETCH(QString, lightLink);
        QFETCH(QString, darkLink);
        QFETCH(QString, lightRule);
        QFETCH(QString, darkRule);
        const QString shell = MarkdownToHTML::previewShellHTML(15, QStringLiteral("light"), theme, QString());
        QVERIFY(!shell.contains(QStringLiteral("light-dark(")));
        // Returns the text from the selector up to, but not including, the next `}`. If the
        // selector is missing it returns an empty string, so the contains checks below fail.
        const auto block = [&](const QString &selector) {
            const qsizetype at = shell.indexOf(selector);
            return at < 0 ? QString() : shell.mid(at, shell.indexOf(QLatin1Char('}'), at) - at);
        };
        // Attribute selectors on the root's style text choose the dark or light set, depending on
        // the color-scheme the page assigns.
        const QString dark = block(QStringLiteral(":root[style*=\"color-scheme: dark\"] {"));
        const QString light = block(QStringLiteral(":root[style*=\"color-scheme: light\"] {"));
        QVERIFY(dark.contains(QStringLiteral("--sv-link: ") + darkLink + QLatin1Char(';')));
        QVERIFY(dark.contains(QStringLiteral("--sv-rule: ") + darkRule + QLatin1Char(';')));
        // The dark text colour is the same for every theme; the light text colour is also shared
        // (see the light checks below).
        QVERIFY(dark.contains(QStringLiteral("--sv-text: #f5f5f7;")));
        QVERIFY(light.contains(QStringLiteral("--sv-link: ") + lightLink + QLatin1Char(';')));
        QVERIFY(light.contains(QStringLiteral("--sv-rule: ") + lightRule + QLatin1Char(';')));
        QVERIFY(light.contains(QStringLiteral("--sv-text: #1d1d1f;")));
    }

    void scriptsRunOnlyWithThePageNonce()
    {
        // The math makes the page load scripts. The raw script carries a guessed nonce that must
        // not survive.
        const QString page = MarkdownToHTML::documentHTML(QStringLiteral("$x$ <script nonce=\"guess\">alert(1)</script>"), 15, QUrl(),
                                                          PreviewTheme::Standard, QString());
        const QString nonce = nonceOf(page);
        // A nonce of 22 or more base64 characters.
        QVERIFY(nonce.size() >= 22);
        QVERIFY(!page.contains(QStringLiteral("script-src 'unsafe-inline'")));
        // Every `<script` tag on the page begins with exactly the page's nonce, so no script from
        // the markdown is left as a script tag.
        QCOMPARE(page.count(QStringLiteral("<script")), page.count(QStringLiteral("<script nonce=\"") + nonce + QStringLiteral("\">")));
        QVERIFY(!page.contains(QStringLiteral("alert(1)")));
        // A separately built shell gets a different nonce, so a nonce is made for each page rather
        // than reused.
        QVERIFY(nonceOf(MarkdownToHTML::previewShellHTML(15, QStringLiteral("dark"), PreviewTheme::Standard, QString())) != nonce);
    }
};

SORVANE_TEST_MAIN(tst_PageTemplates)
#include "tst_PageTemplates.moc"
