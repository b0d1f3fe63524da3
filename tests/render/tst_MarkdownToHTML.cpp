/*
 * Checks the Markdown-to-HTML renderer only through its static calls: exact HTML for a given
 * Markdown, text that must or must not appear in the output, and helpers for math detection, the
 * heading outline and theme names. Many rows build texts long enough to be split into blocks, then
 * require renderedBodyHTML to equal wholeBodyHTML byte for byte, both on a first render and on a
 * repeat that can use the kept blocks. The render budget is shared state set through
 * setRenderBudget. Tests that depend on it install a fixed budget and reset it with an empty
 * function on the way out, so later tests see the default. Security rows are judged twice: by
 * unsafeTag, which does not use the sanitiser, and by feeding the output back through
 * HTMLSanitizer::clean.
 */
#include "TestEnvironment.h"
#include "render/HTMLSanitizer.h"
#include "render/MarkdownToHTML.h"

#include "CorpusGenerator.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include <limits>

namespace {

// Independent check of sanitised output: every tag is one we expect from
// Markdown, and no tag carries a handler or a script address.
QString unsafeTag(const QString &html)
{
    // Group 1 is an optional slash, group 2 a name starting with a letter, and group 3 everything
    // up to the first '>'. A '>' inside a quoted value therefore ends the capture there, and the
    // rest of that value is read as text between tags.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9]*)([^>]*)>"));
    // A handler is "on" plus letters, then optional blanks and '=', at the start of the attribute
    // text or after a blank, '/' or quote. Quotes are not tracked, so a value such as "x online=1"
    // matches too. This check runs only on the rows of xssVectorsAreDisarmed.
    static const QRegularExpression handler(QStringLiteral("(^|[\\s/\"'])on[a-z]+\\s*="), QRegularExpression::CaseInsensitiveOption);
    // Any character reference "&#" or "&colon" in an attribute counts as unsafe here, even one
    // that decodes to a harmless character, because a sanitised tag is expected to carry its
    // addresses already decoded.
    static const QRegularExpression scheme(QStringLiteral("(javascript|vbscript|data:text|&#|&colon)"), QRegularExpression::CaseInsensitiveOption);
    // Names are compared after toLower, so "<IMG" passes only because "img" is listed. Any element
    // the sanitiser keeps but this list lacks fails the vector rows.
    static const QStringList allowed = QStringLiteral(
        "a p h1 h2 h3 h4 h5 h6 em strong code pre ul ol li blockquote img br hr table thead tbody tr th td del div span sup section input b i u s details summary")
                                           .split(QLatin1Char(' '));
    // The tags are walked left to right. The whole text of the first offending tag is returned, so
    // the failure message shows that exact tag.
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!allowed.contains(m.captured(2).toLower()) || handler.match(m.captured(3)).hasMatch()
            || scheme.match(m.captured(3)).hasMatch())
            return m.captured();
    }
    // An empty result means every tag passed all three checks, and no tags at all also gives an
    // empty result.
    return {};
}

// The budget is no part of what the equality tests compare: on a slow or busy machine
// one of two renders could meet it and the other not.
struct UnlimitedBudget
{
    // A test creates one of these as a local object, so the unlimited budget lasts exactly for
    // that test function, failures included.
    UnlimitedBudget()
    {
        // Infinity for every block means time can never turn a block into its escaped source, so
        // any difference between a chunked and a whole render comes from the reading itself.
        MarkdownToHTML::setRenderBudget([](QStringView) { return std::numeric_limits<double>::infinity(); });
    }
    // An empty function brings back the default budget, as overBudgetBlocksShowTheirSource relies
    // on when it calls the same thing.
    ~UnlimitedBudget() { MarkdownToHTML::setRenderBudget({}); }
    // Copying is disabled, so each constructor call is matched by exactly one reset of the budget.
    UnlimitedBudget(const UnlimitedBudget &) = delete;
    UnlimitedBudget &operator=(const UnlimitedBudget &) = delete;
};

// Sections of plain text with headings, up to `size`: long enough, the text renders
// in chunks.
QString parts(qsizetype size)
{
    // Sections are appended until the size is reached, so the result can exceed size by up to one
    // section. For i = 0 a section is 40 characters: "## Part 0" plus two line breaks, then 27
    // characters of words plus two more.
    QString text;
    // The number i goes into both the heading and the emphasis, so no two sections are the same
    // text.
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("## Part %1\n\nWords *%1* to fill the part.\n\n").arg(i);
    return text;
}

} // namespace

// QtTest runs the private slots in declaration order. For each slot named X_data it fills a table
// of rows, then runs X once per row, where QFETCH reads that row's columns by name and type.
class tst_MarkdownToHTML : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test. Every other slot needs the Markdown library, so a missing library
    // stops the run here rather than failing every row with its own message.
    void initTestCase() { QVERIFY(MarkdownToHTML::hasLibrary()); }

    // Each row holds Markdown with an element that must be dropped whole, and a word from its
    // content or its attributes that must not appear anywhere in the output.
    void blockedElementsDisappear_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("gone");
        QTest::newRow("script") << "a\n\n<script>alert(1)</script>\n\nb" << "alert";
        QTest::newRow("script upper case") << "<SCRIPT type=x>alert(1)</SCRIPT>" << "alert";
        QTest::newRow("style") << "<style>body{display:none}</style>" << "display";
        // "inner" is the iframe's content, so this row checks that the content between the tags is
        // dropped along with the tags.
        QTest::newRow("iframe") << "<iframe src=\"http://x\">inner</iframe>" << "inner";
        QTest::newRow("object") << "<object data=\"x.swf\">fallback</object>" << "fallback";
        // The tag is upper case and its content is "in". The row looks for the attribute's
        // "x.swf", which shows that nothing from the opening tag survives.
        QTest::newRow("embed") << "<EMBED src=\"x.swf\">in</embed>" << "x.swf";
        QTest::newRow("link") << "<LINK rel=stylesheet href=\"http://x/a.css\">" << "a.css";
        QTest::newRow("meta") << "<meta http-equiv=\"refresh\" content=\"0;url=http://evil\">" << "evil";
    }

    // The search ignores case, so "ALERT" left in the output would fail it too.
    void blockedElementsDisappear()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, gone);
        // renderedBodyHTML gives the body HTML after the Markdown step and sanitising. It is the
        // same call the later blockwise tests compare against wholeBodyHTML.
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        QVERIFY2(!html.contains(gone, Qt::CaseInsensitive), qPrintable(html));
    }

    // Script and document schemes are expected to become "#", and other addresses are expected to
    // stay. Each row gives a substring of the output, so the paragraph around the tag does not
    // matter.
    void scriptAddressesBecomeHash_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted href") << "<a href=\"javascript:alert(1)\">x</a>" << "<a href=\"#\">x</a>";
        QTest::newRow("unquoted href, mixed case") << "<a href=JaVaScRiPt:alert(1)>x</a>" << "<a href=\"#\">x</a>";
        QTest::newRow("vbscript") << "<a href='vbscript:msgbox(1)'>x</a>" << "<a href=\"#\">x</a>";
        // A data address whose type is text/html becomes "#". The data:image row at the end of
        // this table stays, since only images may carry data.
        QTest::newRow("data html in src") << "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">" << "<img src=\"#\">";
        // "&#x61;" is 'a' and "&colon;" is ':', so the scheme is judged only after character
        // references are decoded.
        QTest::newRow("entity-encoded scheme") << "<a href=\"jav&#x61;script&colon;alert(1)\">x</a>" << "<a href=\"#\">x</a>";
        // "&Tab;" is a named reference. Its tab inside the scheme is dropped, as a browser drops
        // it, so the address reads as javascript.
        QTest::newRow("tab inside scheme") << "<a href=\"java&Tab;script:alert(1)\">x</a>" << "<a href=\"#\">x</a>";
        // Addresses from Markdown link syntax go through the same check as raw HTML ones.
        QTest::newRow("markdown link") << "[x](javascript:alert(1))" << "<a href=\"#\">x</a>";
        QTest::newRow("markdown image") << "![x](javascript:alert(1))" << "<img src=\"#\" alt=\"x\">";
        // Marked 15 leaves the ampersand bare, later releases write &amp;: both mean the same address.
        QTest::newRow("http stays") << "[x](https://example.org/a?b=1&c=2)" << "<a href=\"https://example.org/a?b=1&";
        // The colon comes after a '/', and a scheme has no '/', so "images/a:b.png" is a relative
        // path and stays.
        QTest::newRow("relative stays") << "![i](images/a:b.png)" << "<img src=\"images/a:b.png\" alt=\"i\">";
        QTest::newRow("data image stays") << "<img src=\"data:image/png;base64,AAAA\">" << "<img src=\"data:image/png;base64,AAAA\">";
    }

    // The check uses contains rather than equality, so the wrapping paragraph and the trailing
    // newline do not matter.
    void scriptAddressesBecomeHash()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        QVERIFY2(html.contains(expected), qPrintable(html));
    }

    // Handlers go as whole attributes; values beside them that only look
    // like handlers stay whole.
    void eventHandlersLeaveTheTag_data()
    {
        // Rows whose expected tag has the handler attribute removed and all other attributes kept
        // in order.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // The handler between two attributes goes, and "alt" follows "src" directly with a single
        // space.
        QTest::newRow("handler between attributes")
            << "<img src=\"a.png\" onerror=\"alert(1)\" alt=\"x\">" << "<img src=\"a.png\" alt=\"x\">";
        // "online=1" lies inside the alt value. Only the real onerror attribute after the closing
        // quote goes.
        QTest::newRow("after a value holding on-text")
            << "<img src=\"a.png\" alt=\"x online=1\" onerror=\"alert(1)\">" << "<img src=\"a.png\" alt=\"x online=1\">";
        // The '>' inside the quoted alt value does not end the tag, so the unquoted onerror after
        // it is still found and removed.
        QTest::newRow("after a value holding >")
            << "<img src=\"a.png\" alt=\"a > b onload=c\" onerror=alert(1)>" << "<img src=\"a.png\" alt=\"a > b onload=c\">";
        // Single-quoted values come back in double quotes. The onclick-looking text inside the
        // title stays, and the real onmouseover goes.
        QTest::newRow("single quotes")
            << "<img src='a.png' title='t onclick=x' onmouseover='alert(1)'>" << "<img src=\"a.png\" title=\"t onclick=x\">";
    }

    // Each row is checked twice. The output must contain the expected tag, and "alert" must appear
    // nowhere, so the handler's value is not left behind as text.
    void eventHandlersLeaveTheTag()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        QVERIFY2(html.contains(expected), qPrintable(html));
        QVERIFY2(!html.contains(QLatin1String("alert")), qPrintable(html));
    }

    // Every known class of script vector comes out with no tag that could run anything.
    void xssVectorsAreDisarmed_data()
    {
        // One column only. Each vector is judged by unsafeTag and by a second sanitising pass, not
        // by an expected text.
        QTest::addColumn<QString>("markdown");
        // The vectors cover nested tags that would join up once inner ones are removed, tags cut
        // off before their '>', handlers glued on by '/', line breaks or quotes, encoded schemes,
        // SVG and MathML, form and base addresses, and Markdown links.
        const char *vectors[] = {
            "<script>alert(1)</script>",
            "<script src=\"http://evil/x.js\"></script>",
            "<scr<script>ipt>alert(1)</script>",
            "<scr<style></style>ipt>alert(1)</script>",
            "<li<style>x</style>nk rel=stylesheet href=\"http://evil/x.css\">",
            "<ScRiPt>alert(1)</sCrIpT>",
            "<style>@import 'http://evil';</style>",
            "<img src=x onerror=alert(1)>",
            "<img src=x/onerror=alert(1)>",
            "<img src=x\nonerror\n=\nalert(1)>",
            "<img src=\"x\"onerror=\"alert(1)\">",
            "<svg/onload=alert(1)>",
            "<svg><script>alert(1)</script></svg>",
            "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
            "<math><mtext><img src=x onerror=alert(1)></mtext></math>",
            "<a href=\"&#106;avascript:alert(1)\">x</a>",
            "<a href=\"&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)\">x</a>",
            "<a href=\"JAVASCRIPT:alert(1)\">x</a>",
            "<a href=\" \x01javascript:alert(1)\">x</a>",
            "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
            "<iframe src=\"data:text/html,<script>alert(1)</script>\"></iframe>",
            "<a href=\"vbscript:msgbox(1)\">x</a>",
            "<form action=\"javascript:alert(1)\"><button>go</button></form>",
            "<form><button formaction=\"javascript:alert(1)\">go</button></form>",
            "<input type=\"image\" src=x onerror=alert(1)>",
            "<base href=\"javascript:alert(1)//\">",
            "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
            "<embed src=\"data:text/html,<script>alert(1)</script>\">",
            "<object data=\"javascript:alert(1)\">",
            "<details open ontoggle=alert(1)>",
            "<body onload=alert(1)>",
            "<div style=\"x\" onmouseover=\"alert(1)\">hover</div>",
            "<img src=x onerror=alert(1)",
            "<a href=\"x\" title=\"a>b\" onclick=\"alert(1)\">y</a>",
            "<textarea><img src=x onerror=alert(1)></textarea>",
            "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
            "<template><img src=x onerror=alert(1)></template>",
            "<!--><img src=x onerror=alert(1)>-->",
            "[x](javascript:alert(1))",
            "[x](JaVaScRiPt:alert(1))",
            "![y](javascript:alert(1))",
            "[x](&#106;avascript:alert(1))",
            "<video><source onerror=\"alert(1)\"></video>",
            "<isindex type=image src=1 onerror=alert(1)>",
            "<a href=javascript&colon;alert(1)>x</a>",
        };
        // The vector text itself is the row name, so a failing row names its input.
        for (const char *vector : vectors)
            QTest::newRow(vector) << QString::fromLatin1(vector);
    }

    // Each vector is rendered as Markdown, so both the Markdown library and the sanitiser handle
    // it.
    void xssVectorsAreDisarmed()
    {
        QFETCH(QString, markdown);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        // An empty result means every tag in the output passed the list of allowed names, the
        // handler check and the scheme check.
        const QString bad = unsafeTag(html);
        QVERIFY2(bad.isEmpty(), qPrintable(bad + QStringLiteral(" in ") + html));
        // A second pass finds nothing more to change.
        QCOMPARE(HTMLSanitizer::clean(html), html);
    }

    // Exact outputs for text that only looks like markup the sanitiser removes, such as handler
    // names, script words, '<' and '>', and quotes. None of it may change.
    void textIsNotDamaged_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // "one = 1" and "online = true" in prose are text, not attributes, so the paragraph comes
        // back word for word.
        QTest::newRow("prose") << "count one = 1 and online = true" << "<p>count one = 1 and online = true</p>\n";
        QTest::newRow("code block") << "```js\nif (a) onload = init;\n```"
                                    << "<pre><code class=\"language-js\">if (a) onload = init;\n</code></pre>\n";
        QTest::newRow("inline code") << "`x.onclick = go; href=javascript:void(0)`"
                                     << "<p><code>x.onclick = go; href=javascript:void(0)</code></p>\n";
        // A bare '<' and '>' in text are escaped as &lt; and &gt; and are never read as a tag.
        QTest::newRow("comparison") << "a < b and c > d" << "<p>a &lt; b and c &gt; d</p>\n";
        // The task list checkbox keeps its checked and disabled attributes, which shows that input
        // and these attributes are allowed.
        QTest::newRow("task list") << "- [x] done" << "<ul>\n<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> done</li>\n</ul>\n";
        // The align attribute on th and td survives, which shows that column alignment passes the
        // sanitiser.
        QTest::newRow("table alignment") << "| a |\n|:-:|\n| b |"
                                         << "<table>\n<thead>\n<tr>\n<th align=\"center\">a</th>\n</tr>\n</thead>\n<tbody><tr>\n<td align=\"center\">b</td>\n</tr>\n</tbody></table>\n";
        QTest::newRow("table alignment per column")
            << "| l | r | c | d |\n|:--|--:|:-:|---|\n| 1 | 2 | 3 | 4 |"
            << "<table>\n<thead>\n<tr>\n<th align=\"left\">l</th>\n<th align=\"right\">r</th>\n<th align=\"center\">c</th>\n<th>d</th>\n</tr>\n</thead>\n"
               "<tbody><tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n<td align=\"center\">3</td>\n<td>4</td>\n</tr>\n</tbody></table>\n";
        // Text inside quoted attribute values that merely looks like a handler.
        QTest::newRow("image alt with on-text")
            << "![Set online=true](s.png)\n\nNext paragraph.\n\n[link](https://example.org/a)"
            << "<p><img src=\"s.png\" alt=\"Set online=true\"></p>\n<p>Next paragraph.</p>\n<p><a href=\"https://example.org/a\">link</a></p>\n";
        // The title holds "onload=go()", and the link after it must still be whole, so the quoted
        // title did not confuse where the next tag starts.
        QTest::newRow("link title with onload=")
            << "[t](https://example.org \"x onload=go()\")\n\nafter [l](https://example.org/b)"
            << "<p><a href=\"https://example.org\" title=\"x onload=go()\">t</a></p>\n<p>after <a href=\"https://example.org/b\">l</a></p>\n";
        // An image title with "onerror=" inside quotes, followed by a link in the same paragraph.
        QTest::newRow("image title with onerror=")
            << "![pic](s.png \"a onerror=b\") and [l](https://example.org/c)"
            << "<p><img src=\"s.png\" alt=\"pic\" title=\"a onerror=b\"> and <a href=\"https://example.org/c\">l</a></p>\n";
        // Raw inline HTML with a single-quoted value is rewritten with double quotes, and its
        // contents are kept.
        QTest::newRow("single-quoted value")
            << "<abbr title='ping onmouseover=x'>P</abbr> and [l](https://example.org/d)"
            << "<p><abbr title=\"ping onmouseover=x\">P</abbr> and <a href=\"https://example.org/d\">l</a></p>\n";
        // An apostrophe and single quotes inside a double-quoted value are kept as is and do not
        // end the value.
        QTest::newRow("quote inside the other quotes")
            << "![it's online='yes'](s.png)\n\nkept"
            << "<p><img src=\"s.png\" alt=\"it's online='yes'\"></p>\n<p>kept</p>\n";
        // A '>' inside the alt value stays unescaped in the output. The link in the next paragraph
        // must still come out whole.
        QTest::newRow("> inside a quoted value")
            << "![a online=1 > b](s.png)\n\n[l](https://example.org/e)"
            << "<p><img src=\"s.png\" alt=\"a online=1 > b\"></p>\n<p><a href=\"https://example.org/e\">l</a></p>\n";
        // "src=javascript:x" inside a title is text, so the real href is kept and the title is not
        // blanked.
        QTest::newRow("address-like text in a title")
            << "[t](https://example.org \"see src=javascript:x\")"
            << "<p><a href=\"https://example.org\" title=\"see src=javascript:x\">t</a></p>\n";
    }

    // Exact equality, so any added or removed attribute, escape or newline fails the row.
    void textIsNotDamaged()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(markdown), expected);
    }

    // A tag the end of the input cuts off shows as the text it was; a later tag inside
    // it is still read on its own, cut off too when it runs into the same end.
    void cutOffTagsShowAsText_data()
    {
        // These rows call the sanitiser directly on HTML, with no Markdown step.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // The opening '<' of the cut-off tag becomes "&lt;" and the rest of it stays as text,
        // while the whole tags inside it stay tags.
        QTest::newRow("unclosed quote before whole tags")
            << "<a title=\"x <b>bold</b> <i>it</i>" << "&lt;a title=\"x <b>bold</b> <i>it</i>";
        // Inside the unclosed single quotes, "<b y=\"z\">" is still read as a tag, and its unknown
        // attribute y is dropped.
        QTest::newRow("other quotes inside the unclosed ones")
            << "<p title='x <b y=\"z\">w</b> <em>e</em>" << "&lt;p title='x <b>w</b> <em>e</em>";
        // The only '>' ends the first tag, so nothing between "<b" and that '>' survives, and the
        // result is "<b>".
        QTest::newRow("tags without a close, one inside another") << "<b x <i y <s>" << "<b>";
        // The first '>' comes after the link's address, so it closes "<div" and the link never
        // becomes a tag. What follows, "l</a>", is kept as it is.
        QTest::newRow("tag opened inside a cut-off one")
            << "<div\n<b <b <b <a href=\"javascript:x\">l</a>" << "<div>l</a>";
        // 2,000 copies of the five characters "<b x ", which is 10,000 characters with no '>'
        // anywhere.
        const QString run = QStringLiteral("<b x ").repeated(2000);
        // With no '>' in the input, every '<' of the run becomes "&lt;" and all the other
        // characters stay.
        QTest::newRow("long run after an unclosed quote")
            << QStringLiteral("<a title=\"") + run
            << QStringLiteral("&lt;a title=\"") + QString(run).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        // The one '>' at the very end closes the first "<b", so the whole run and the "<i"
        // disappear and the output is "<b>".
        QTest::newRow("long run closed only at its end")
            << run + QStringLiteral("<i>") << QStringLiteral("<b>");
        // A name runs to the first space, "/" or ">": each "<a" here starts a tag whose
        // name reaches the end of the input. Long enough that reading each to the end
        // again would take many minutes.
        const QString names = QStringLiteral("<a").repeated(2000000);
        // 4,000,000 characters with no '>'. Each "<a" becomes "&lt;a", and the row also bounds the
        // running time.
        QTest::newRow("long run of tags cut off in their name")
            << names << QStringLiteral("&lt;a").repeated(2000000);
        // The same run after an unclosed quote, so the outer tag is cut off as well and its "<" is
        // escaped too.
        QTest::newRow("long run of names inside an unclosed quote")
            << QStringLiteral("<div title=\"") + names
            << QStringLiteral("&lt;div title=\"") + QStringLiteral("&lt;a").repeated(2000000);
    }

    // Exact comparison of clean's output for each cut-off input.
    void cutOffTagsShowAsText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HTMLSanitizer::clean(html), expected);
    }

    // Rows list substrings that must be present and substrings that must be absent in the rendered
    // HTML, both as string lists.
    void footnotes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Notes are numbered in the order of their first reference: a is 1 and b is 2. The third
        // reference reuses 1, no fn-3 is made, and the definition lines leave the text.
        QTest::newRow("numbered by first reference")
            << "x[^a] y[^b] z[^a]\n\n[^a]: Alpha note\n[^b]: Beta note"
            << QStringList{"<a id=\"fnref-1\" href=\"#fn-1\">1</a></sup> y<sup class=\"footnote-ref\"><a id=\"fnref-2\" href=\"#fn-2\">2</a></sup> z<sup class=\"footnote-ref\"><a id=\"fnref-1\" href=\"#fn-1\">1</a>",
                           "<ol>\n<li id=\"fn-1\">Alpha note <a href=\"#fnref-1\" class=\"footnote-backref\">\u21a9</a></li>\n<li id=\"fn-2\">Beta note"}
            << QStringList{"[^a]:", "[^b]:", "id=\"fn-3\""};
        // A reference with no definition still gets numbered and gets an item with empty text
        // before its back link.
        QTest::newRow("reference without definition gets an empty item")
            << "x[^ghost]" << QStringList{"<li id=\"fn-1\"> <a href=\"#fnref-1\""} << QStringList{};
        // A definition that nothing refers to appears neither as text nor as a footnotes section.
        QTest::newRow("unreferenced definition does not appear")
            << "plain\n\n[^lonely]: never used" << QStringList{"<p>plain</p>"} << QStringList{"footnotes", "never used"};
        // An id with a space is not a reference, and the brackets stay in the text.
        QTest::newRow("id with whitespace is no reference")
            << "x[^a b]" << QStringList{"[^a b]"} << QStringList{"footnote-ref"};
        // The text of a definition is rendered as inline Markdown inside its list item.
        QTest::newRow("definition with inline markdown")
            << "x[^n]\n\n[^n]: *em* and `code`" << QStringList{"<li id=\"fn-1\"><em>em</em> and <code>code</code> "} << QStringList{};
        // Definitions are found and removed on the first line and on a last line without a
        // trailing newline.
        QTest::newRow("definitions on the first and the last line")
            << "[^a]: first line\nText[^a] and[^b].\n[^b]: last line"
            << QStringList{"<li id=\"fn-1\">first line ", "<li id=\"fn-2\">last line "}
            << QStringList{"[^a]:", "[^b]:"};
        // Rows run in the order they are added, so this one follows renders that had notes. It
        // must show no footnotes section.
        QTest::newRow("state does not leak into the next render")
            << "no notes here" << QStringList{"<p>no notes here</p>"} << QStringList{"footnotes"};
    }

    // Every present string must be found and every absent one must be missing. The full HTML is
    // printed on failure.
    void footnotes()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        for (const QString &p : present)
            QVERIFY2(html.contains(p), qPrintable(p + QStringLiteral("\n--- in ---\n") + html));
        for (const QString &a : absent)
            QVERIFY2(!html.contains(a), qPrintable(a + QStringLiteral("\n--- in ---\n") + html));
    }

    // A fenced block tagged mermaid becomes a div holding its escaped text, with "-->" becoming
    // "--&gt;". Any other language stays a code block.
    void mermaidBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("diagram") << "```mermaid\ngraph TD;\nA-->B;\n```"
                                 << "<div class=\"mermaid\">graph TD;\nA--&gt;B;\n</div>\n";
        QTest::newRow("other language") << "```python\nx = 1\n```"
                                        << "<pre><code class=\"language-python\">x = 1\n</code></pre>\n";
        // Two diagrams in a row become two separate divs.
        QTest::newRow("two diagrams") << "```mermaid\na\n```\n\n```mermaid\nb\n```"
                                      << "<div class=\"mermaid\">a\n</div>\n<div class=\"mermaid\">b\n</div>\n";
    }

    // Exact comparison of the rendered HTML.
    void mermaidBlocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(markdown), expected);
    }

    // Math reaches the page as written: Markdown must not read escapes,
    // emphasis or line breaks inside it, and dollars that are no math stay text.
    void mathIsKeptFromMarkdown_data()
    {
        // Inline math is wrapped in a span, and display math is wrapped in a span inside a
        // paragraph or in a div on its own. In both the delimiters are kept and only &, < and >
        // are escaped.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // "\\," would be an escaped comma in Markdown. It must reach the span with its backslash.
        QTest::newRow("thin space") << "$a\\,b$" << "<p><span class=\"math math-inline\">$a\\,b$</span></p>\n";
        QTest::newRow("escaped braces") << "$\\{a, b\\}$" << "<p><span class=\"math math-inline\">$\\{a, b\\}$</span></p>\n";
        // Underscores inside the math make no emphasis, while "_x_" outside it still does.
        QTest::newRow("underscores are no emphasis")
            << "$a_1 + b_2$ and _x_" << "<p><span class=\"math math-inline\">$a_1 + b_2$</span> and <em>x</em></p>\n";
        QTest::newRow("star inside math closes no emphasis")
            << "*a $b*c$ d*" << "<p><em>a <span class=\"math math-inline\">$b*c$</span> d</em></p>\n";
        // '<', '&' and '>' are escaped exactly once, so "&amp;" and not "&amp;amp;".
        QTest::newRow("html specials escaped once")
            << "$a<b & c>d$" << "<p><span class=\"math math-inline\">$a&lt;b &amp; c&gt;d$</span></p>\n";
        // The dollar before 10 has a space before it and a digit after it, both of which rule it
        // out as a closing one, so the line is plain text.
        QTest::newRow("prices are no math") << "it costs $5 and $10" << "<p>it costs $5 and $10</p>\n";
        QTest::newRow("space after the opening") << "$ x$" << "<p>$ x$</p>\n";
        QTest::newRow("space before the closing") << "$x $" << "<p>$x $</p>\n";
        QTest::newRow("digit after the closing") << "$x$5" << "<p>$x$5</p>\n";
        // A backslash before the first dollar makes it literal. The backslash goes, and no math is
        // made.
        QTest::newRow("escaped dollar is literal") << "a \\$x$ b" << "<p>a $x$ b</p>\n";
        // Inside math an escaped dollar keeps its backslash and does not close the span.
        QTest::newRow("escaped dollar inside math")
            << "$a\\$b$" << "<p><span class=\"math math-inline\">$a\\$b$</span></p>\n";
        QTest::newRow("single character") << "$x$" << "<p><span class=\"math math-inline\">$x$</span></p>\n";
        // "$$" within a paragraph becomes a display span, not a block.
        QTest::newRow("display inline in a paragraph")
            << "see $$x^2$$ here" << "<p>see <span class=\"math math-display\">$$x^2$$</span> here</p>\n";
        // A display block keeps its inner line breaks, and the "&" of the aligned environment is
        // escaped.
        QTest::newRow("display block over lines keeps its line breaks")
            << "$$\n\\begin{aligned}\na &= b \\\\\n- c &= d\n\\end{aligned}\n$$\n\nafter"
            << "<div class=\"math math-display\">$$\n\\begin{aligned}\na &amp;= b \\\\\n- c &amp;= d\n\\end{aligned}\n$$</div>\n<p>after</p>\n";
        QTest::newRow("display block on one line")
            << "$$\\{a, b\\}$$" << "<div class=\"math math-display\">$$\\{a, b\\}$$</div>\n";
        QTest::newRow("code span is no math") << "`$x$` and $y$"
                                              << "<p><code>$x$</code> and <span class=\"math math-inline\">$y$</span></p>\n";
        // Inside fenced code and indented code the dollars are code, not math.
        QTest::newRow("fenced code is no math") << "```\n$x$\n```" << "<pre><code>$x$\n</code></pre>\n";
        QTest::newRow("tilde fence is no math") << "~~~\n$$x$$\n~~~" << "<pre><code>$$x$$\n</code></pre>\n";
        QTest::newRow("indented code is no math") << "    $x$ \\," << "<pre><code>$x$ \\,\n</code></pre>\n";
        // A "$$" that is never closed stays text.
        QTest::newRow("unclosed display") << "$$ a" << "<p>$$ a</p>\n";
        // A blank line ends the display block, so the text becomes two paragraphs holding literal
        // dollars.
        QTest::newRow("blank line ends a display block") << "$$\na\n\nb\n$$" << "<p>$$\na</p>\n<p>b\n$$</p>\n";
    }

    void mathIsKeptFromMarkdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(markdown), expected);
    }

    // containsMath is looser than the renderer. As the rows show, any two single dollars count,
    // even where the render makes no math of them.
    void containsMath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("one dollar") << "costs $5" << false;
        QTest::newRow("two dollars") << "$a$ and b" << true;
        // "$5 and $6" counts as math here, although the prices row shows the renderer making none
        // of such text.
        QTest::newRow("two separate dollars") << "$5 and $6" << true;
        QTest::newRow("paren") << "see \\(x\\)" << true;
        QTest::newRow("bracket") << "\\[x" << true;
        // A single "$$" counts on its own.
        QTest::newRow("only double dollar") << "$$" << true;
        QTest::newRow("none") << "plain text" << false;
        // The combining acute accent makes the first dollar part of another character, so only one
        // dollar counts, as in the "one dollar" row.
        QTest::newRow("dollar with combining mark is another character") << QString::fromUtf8("$\u0301 and $") << false;
    }

    void containsMath()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MarkdownToHTML::containsMath(text), expected);
    }

    // Each expected entry is level, title, location and length, where location and length are
    // UTF-16 offsets of the heading line in the text.
    void parseOutline_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<OutlineEntry>>("expected");
        // Length 7 covers "# Hello" and stops before the line break.
        QTest::newRow("first line") << "# Hello\nbody" << QList<OutlineEntry>{{1, "Hello", 0, 7}};
        // Seven hashes are more than six, so the line is no heading.
        QTest::newRow("seven hashes") << "####### no" << QList<OutlineEntry>{};
        QTest::newRow("no space") << "#word" << QList<OutlineEntry>{};
        // Closing hashes are kept in the title. The length of 11 covers the whole line.
        QTest::newRow("closing hashes stay") << "## Title ##" << QList<OutlineEntry>{{2, "Title ##", 0, 11}};
        // Headings inside fences are listed, with location 4 just after "```\n".
        QTest::newRow("inside fence is listed") << "```\n# code\n```" << QList<OutlineEntry>{{1, "code", 4, 6}};
        // The line break counts as the space after "#", so the title comes from the next line. The
        // length is 1 + 1 + 9 = 11.
        QTest::newRow("line break as separator") << "#\nNext line" << QList<OutlineEntry>{{1, "Next line", 0, 11}};
        QTest::newRow("indented is not a heading") << " # x" << QList<OutlineEntry>{};
        // The title is trimmed to "a b", but the length of 9 still covers the trailing space and
        // tab. The newline is not included.
        QTest::newRow("trailing spaces trimmed") << "### a b \t\n" << QList<OutlineEntry>{{3, "a b", 0, 9}};
        // The emoji takes two UTF-16 units and the newline one, so the heading starts at 3. "## Ü"
        // is 4 units long.
        QTest::newRow("utf-16 offsets") << QString::fromUtf8("😀\n## Ü") << QList<OutlineEntry>{{2, QString::fromUtf8("Ü"), 3, 4}};
        // The "\r" is not part of the first heading, so its length is 3. The second heading starts
        // at 5, after "\r\n".
        QTest::newRow("crlf") << "# A\r\n# B" << QList<OutlineEntry>{{1, "A", 0, 3}, {1, "B", 5, 3}};
    }

    // Compares field by field, so a failure names the field that differs and the row it came from.
    void parseOutline()
    {
        QFETCH(QString, text);
        QFETCH(QList<OutlineEntry>, expected);
        const QList<OutlineEntry> actual = MarkdownToHTML::parseOutline(text);
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i) {
            QCOMPARE(actual[i].level, expected[i].level);
            QCOMPARE(actual[i].title, expected[i].title);
            QCOMPARE(actual[i].location, expected[i].location);
            QCOMPARE(actual[i].length, expected[i].length);
        }
    }

    // A long text renders block by block with each block's HTML kept; the result
    // must be the whole render's, byte for byte, whatever sits at the cuts.
    void blockwiseRenderEqualsWhole_data()
    {
        // Each unit is repeated in the test function until the text passes 40 KiB. The rows gather
        // constructs that may reach past a block boundary.
        QTest::addColumn<QString>("unit");
        // Each unit is repeated past the size where splitting starts.
        QTest::newRow("sections") << QStringLiteral("# Title\n\nText *em* and `code`.\n\n## Sub\n\n- a\n- b\n\n");
        // A line that looks like a heading inside a fence must not start a new block, or that
        // block would render it as a heading.
        QTest::newRow("heading-in-fence")
            << QStringLiteral("Intro.\n\n```sh\necho\n\n# not a heading\n```\n\n# Real\n\nText.\n\n");
        // A tilde fence is closed only by a run at least as long as its opening, so the
        // three-tilde line is still code.
        QTest::newRow("heading-in-tilde-fence-longer-close")
            << QStringLiteral("~~~~\ncode\n\n# inside\n~~~\nstill code\n~~~~~\n\n# After\n\n");
        // The "# c" inside the display math must stay inside the math.
        QTest::newRow("heading-in-display-math")
            << QStringLiteral("Formula:\n\n$$\na = b\n\n# c\n$$\n\n# Next\n\n");
        // A loose list item continues past a blank line, so "more" belongs to the item "two".
        QTest::newRow("loose-list-then-heading")
            << QStringLiteral("- one\n\n- two\n\n  more\n\n# H\n\n1. a\n2. b\n\n");
        // A quote, a table with an aligned column, and a setext heading.
        QTest::newRow("quote-table-setext")
            << QStringLiteral("> quoted\n> lines\n\n# H\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\nSetext\n===\n\n");
        QTest::newRow("mermaid-and-html-div")
            << QStringLiteral("# D\n\n```mermaid\ngraph LR\nA-->B\n```\n\n<div class=\"note\">\n*x*\n</div>\n\n");
        // "#tag" and seven hashes are no headings. Line endings are CRLF throughout.
        QTest::newRow("hash-words-and-crlf")
            << QStringLiteral("#tag line\r\n\r\n# Heading\r\ntext\r\n\r\n####### seven\r\n\r\n");
        // Marked reads a line of tabs or form feeds as text, not as a blank line.
        QTest::newRow("space-like-lines-are-text")
            << QStringLiteral("# H\n\nText\n\f\n#tag goes on\n\nMore\n\t\n#x too\n \u00a0\n#y\n\n");
        // Marked closes a fence on its run followed by backticks or tildes and spaces only.
        QTest::newRow("fence-closes-as-marked-reads-it")
            << QStringLiteral("# H\n\n```\ncode\n```~\ntext\n\n# After\n```\nmore\n\n# in code\n```\n\n"
                              "~~~\ncode\n~~~\t\n\n# still code\n~~~\n\n");
        // Lone carriage returns end lines as well, including the lines that open and close a
        // fence.
        QTest::newRow("lone-carriage-returns")
            << QStringLiteral("# A\r\rText\r\r```\r\r# in code\r```\r\r# B\r\r");
        // A heading indented by four spaces is code, not a block boundary.
        QTest::newRow("indented-heading-is-code")
            << QStringLiteral("para\n\n    # code\n\n# H\n\n");
        // Definitions that no reference uses vanish wherever the cut falls.
        QTest::newRow("footnote-definitions-only")
            << QStringLiteral("# H\n\nText.\n[^a]: unused note\n\n[^b]: another\n\n");
        // Brackets with a colon in prose or in code are no definitions.
        QTest::newRow("brackets-and-colons-in-text")
            << QStringLiteral("# H\n\nArray a[i]: the first. Use `[x]: y` here.\n\n");
        // A definition inside a quote still defines the label for the whole text.
        QTest::newRow("reference-in-quote") << QStringLiteral("# H\n\nSee [x].\n\n> [x]: https://example.com\n\n");
        QTest::newRow("reference-in-list") << QStringLiteral("# H\n\nSee [y].\n\n1. [y]: https://example.com\n\n");
        QTest::newRow("reference-links") << QStringLiteral("# H\n\nSee [x][r].\n\n[r]: https://example.com\n\n");
        // Footnotes are numbered by first use over the whole text and listed once at its end.
        QTest::newRow("footnotes") << QStringLiteral("# H\n\nNote[^1].\n\n[^1]: The note.\n\n");
        // References in one block to notes defined in another. The numbering must match the whole
        // render's.
        QTest::newRow("footnotes-across-blocks")
            << QStringLiteral("# A\n\nSee[^b] and[^a], again[^b].\n\n# B\n\nThen[^c][^a] and `[^code]`.\n\n"
                              "[^a]: *First* note.\n[^b]: Second, with [a link](https://example.com).\n\n");
        // An undefined reference, and a second definition of the same id in a later block.
        QTest::newRow("footnote-undefined-and-redefined")
            << QStringLiteral("# A\n\nMissing[^none], kept[^k].\n\n[^k]: old\n\n# B\n\n[^k]: new\n\n");
        // A definition in a fence is code, and CRLF definitions are still found.
        QTest::newRow("footnote-crlf-and-in-fence")
            << QStringLiteral("# A\r\n\r\nRef[^r].\r\n[^r]: crlf note\r\n\r\n# F\n\n```\n[^r]: in code\n[^q]\n```\n\n");
        // A note whose definition refers to another note: its item holds a list of its own.
        QTest::newRow("footnote-definition-with-a-reference")
            << QStringLiteral("# H\n\nClaim[^1] and another[^note].\n\n[^1]: The first[^note] one.\n[^note]: The second.\n\n");
        // Raw HTML that only looks like a reference is left as it is.
        QTest::newRow("raw-html-like-a-footnote-reference")
            << QStringLiteral("# A\n\nSee[^b] then[^a].\n\n# B\n\nRaw <sup class=\"footnote-ref\"><a id=\"fnref-1\" "
                              "href=\"#fn-1\">1</a></sup> and[^a].\n\n[^a]: A.\n[^b]: B.\n\n");
        // A tag the block leaves open reads on into the blocks after it.
        QTest::newRow("raw-html-left-open")
            << QStringLiteral("<div title=\"x\n\n# H\n\nText with \"quotes\" and <b>bold</b>.\n\n");
        // Inline HTML that opens a code element or a link and leaves it open: marked goes
        // on without escaping text, or without making addresses into links, to the end.
        QTest::newRow("raw-code-left-open")
            << QStringLiteral("Text <code class=\"x\">open\n\n# H\n\nThen <p<re> and 1 < 2.\n\n");
        QTest::newRow("raw-link-left-open")
            << QStringLiteral("Text <a href=\"https://example.org\">open\n\n# H\n\nSee www.example.com.\n\n");
        // A comment and a script span blank lines. The heading inside them must not start a block.
        QTest::newRow("comment-spans-blank-lines") << QStringLiteral("<!--\n\n# hidden\n\n-->\n\n# H\n\n");
        QTest::newRow("script-spans-blank-lines") << QStringLiteral("<script>\n\n# x\n\n</script>\n\n# H\n\n");
    }

    // A numbered paragraph follows each copy of the unit, so no two repetitions are the same text.
    void blockwiseRenderEqualsWhole()
    {
        QFETCH(QString, unit);
        // The unlimited budget holds until the function returns, failures included.
        const UnlimitedBudget unlimited;
        QString text;
        // The text grows past 40 * 1024 = 40,960 characters.
        for (int i = 0; text.size() < 40 * 1024; ++i)
            text += unit + QStringLiteral("Paragraph %1.\n\n").arg(i);
        // Requires more than one chunk. With one chunk both calls would render the same way and
        // the comparison would prove nothing.
        QVERIFY(MarkdownToHTML::renderChunks(text).size() > 1);
        const QString whole = MarkdownToHTML::wholeBodyHTML(text);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), whole);
        // Again, now from the kept blocks.
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), whole);
    }

    // What marked reads over several lines, after long prose with headings so that
    // the text renders in pieces, and more prose with headings after it: the pieces
    // must read it as the whole render does.
    void blockwiseRenderAfterProse_data()
    {
        // An empty expected string is found in any text, so rows with QString() test only that the
        // chunked and whole renders agree.
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("expected");
        // The fence opened on the list marker closes inside the item. The later top-level fence
        // then holds "# H2" as code.
        QTest::newRow("fence opened on a list marker")
            << QStringLiteral("- ```\n  ```\n\n```\n\n# H2\n```\n")
            << QStringLiteral("<pre><code>\n# H2\n</code></pre>");
        // The fence inside the ordered item closes within the item, so the later fence holds "#
        // then install" as code.
        QTest::newRow("fence opened on an ordered item")
            << QStringLiteral("1. ```\n   foo\n   ```\n\n   bar\n\n```\nmake\n\n# then install\nmake install\n```\n")
            << QStringLiteral("<pre><code>make\n\n# then install\nmake install\n</code></pre>");
        // An indented closing fence and headings that lie inside or outside code depending on how
        // the list item is read. Only the agreement of the renders is checked.
        QTest::newRow("closing fence indented in an item")
            << QStringLiteral("- item\n\n  ```\n  code\n      ```\n\n# inside\n  ```\n\n```\n\n# code\n```\n")
            << QString();
        // A fence-like line inside an HTML block opens no fence, so the real fence below holds "#
        // in code".
        QTest::newRow("fence-like line in an HTML block")
            << QStringLiteral("<div>\n```\n</div>\n\n# Real\n\n```\nmake\n\n# in code\n```\n")
            << QStringLiteral("<pre><code>make\n\n# in code\n</code></pre>");
        // 8 KiB of prose put between a definition and its use, so the two can land in different
        // chunks.
        const QString more = corpus::prose(8 * 1024, 3);
        // The label runs over two lines. "[Foo bar]" matches it because whitespace in labels is
        // compared collapsed.
        QTest::newRow("definition label over two lines")
            << QStringLiteral("[Foo\n  bar]: /url\n\n") + more + QStringLiteral("[Baz][Foo bar]\n")
            << QStringLiteral("<a href=\"/url\">Baz</a>");
        // The second set of uses refers to one definition before them and to one after them inside
        // a quote, far apart in the text.
        QTest::newRow("definitions used all over the text")
            << QStringLiteral("See [x][r] and [r].\n\n[r]: https://example.com/r 'R'\n\n") + more
                   + QStringLiteral("Then [y][r], [z][later] and [later].\n\n") + more
                   + QStringLiteral("> [later]: /later\n")
            << QStringLiteral("Then <a href=\"https://example.com/r\" title=\"R\">y</a>, <a href=\"/later\">z</a> and "
                              "<a href=\"/later\">later</a>.");
        // A raw pre left open changes how everything after it reads. Only the agreement of the
        // renders is checked.
        QTest::newRow("raw pre left open")
            << QStringLiteral("Text <pre>open\n\n# H\n\nThen 1 < 2 and *b*.\n\n") + more << QString();
    }

    // The middle sits between 40 KiB of prose and 8 KiB more, which forces chunks before and after
    // it.
    void blockwiseRenderAfterProse()
    {
        QFETCH(QString, middle);
        QFETCH(QString, expected);
        const UnlimitedBudget unlimited;
        const QString text = corpus::prose(40 * 1024) + middle + corpus::prose(8 * 1024, 5);
        QVERIFY(MarkdownToHTML::renderChunks(text).size() > 1);
        const QString whole = MarkdownToHTML::wholeBodyHTML(text);
        // The whole render must show the expected reading first. Otherwise the agreement between
        // the renders would prove nothing.
        QVERIFY2(whole.contains(expected), qPrintable(expected));
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), whole);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), whole);
    }

    // A line full of "]:" is read once to see whether it is a link definition, not
    // once for each "]:" (a million of them took many minutes).
    void longLinesOfColonsAreReadOnce_data()
    {
        // The first lines are two million characters or more, built from "]:" repeated a million
        // times.
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<bool>("splits");
        // No bracket opens a label, so the line is text and the heading below still splits the
        // text.
        QTest::newRow("no definition") << QStringLiteral("]:").repeated(1000000) << true;
        // A link definition on the first line gives no independent blocks, as the expected count
        // of 0 shows.
        QTest::newRow("a definition") << QStringLiteral("[x]:") + QStringLiteral("]:").repeated(1000000) << false;
        // A footnote definition is no link definition, and the text still splits in two.
        QTest::newRow("a footnote definition") << QStringLiteral("[^x]:") + QStringLiteral("]:").repeated(1000000) << true;
    }

    void longLinesOfColonsAreReadOnce()
    {
        QFETCH(QString, firstLine);
        QFETCH(bool, splits);
        // After the line comes a heading, then 8,000 copies of "word ", which is 40,000
        // characters.
        const QString text = firstLine + QStringLiteral("\n\n# Next\n\n") + QStringLiteral("word ").repeated(8000);
        // Two blocks, or none when the first line is a link definition.
        QCOMPARE(MarkdownToHTML::independentBlocks(text).size(), splits ? 2 : 0);
    }

    // The generated benchmark documents, and an edit in the middle of one: only
    // the touched block is new, the rest comes from the kept blocks.
    void blockwiseRenderOfLongDocuments_data()
    {
        // Generated texts of 300 or 200 KiB.
        QTest::addColumn<QString>("text");
        QTest::newRow("document") << corpus::document(300 * 1024);
        // Turning "[^n" into "(n" removes every footnote reference, which makes a variant with no
        // notes.
        QTest::newRow("document-without-footnote-references")
            << corpus::document(300 * 1024).replace(QStringLiteral("[^n"), QStringLiteral("(n"));
        QTest::newRow("deep-lists") << corpus::stress(corpus::Stress::DeepLists, 200 * 1024);
        QTest::newRow("many-quotes") << corpus::stress(corpus::Stress::ManyQuotes, 200 * 1024);
        QTest::newRow("setext-headings") << corpus::stress(corpus::Stress::SetextHeadings, 200 * 1024);
        QTest::newRow("big-table") << corpus::stress(corpus::Stress::BigTable, 200 * 1024);
    }

    // Each row is checked on its text and again after an edit, under an unlimited budget.
    void blockwiseRenderOfLongDocuments()
    {
        QFETCH(QString, text);
        const UnlimitedBudget unlimited;
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), MarkdownToHTML::wholeBodyHTML(text));
        // The first space at or after the halfway point. The edit goes there, so it lands inside
        // one block in the middle.
        const qsizetype middle = text.indexOf(QLatin1Char(' '), text.size() / 2);
        QVERIFY(middle > 0);
        // Inserting " inserted" changes only that one block. The second comparison then renders
        // using the blocks kept from the first.
        text.insert(middle, QStringLiteral(" inserted"));
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), MarkdownToHTML::wholeBodyHTML(text));
    }

    // The kept chunks after an edit that changes how the untouched ones read: a
    // definition they use, a link left open before them, a note they refer to.
    void blockwiseRenderAfterEdits_data()
    {
        // Each row renders the before text and then the after text, so the after render meets
        // blocks kept from the before render.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString prose = corpus::prose(40 * 1024);
        // Each part uses an autolink, a full and a short reference link, and a note, all of which
        // depend on text elsewhere.
        const QString uses = QStringLiteral("See www.example.com, then [x][r] and [r] and [^n] here.\n\n");
        QString text;
        // 30 parts, each holding 1,300 characters of the prose, 39,000 in all, plus headings and
        // uses.
        for (int i = 0; i < 30; ++i)
            text += QStringLiteral("# Part %1\n\n").arg(i) + prose.mid(i * 1300, 1300) + QStringLiteral("\n\n") + uses;
        // The definitions come after all the parts, so every kept part depends on text at the end.
        const QString defined = text + QStringLiteral("[r]: https://example.com/a\n\n[^n]: A note.\n");
        QTest::newRow("definition changed")
            << defined << QString(defined).replace(QStringLiteral("example.com/a"), QStringLiteral("example.com/b"));
        QTest::newRow("definition added") << text << defined;
        QTest::newRow("definition removed") << defined << text;
        // An open link tag at the start, about 720 characters long, keeps the www address in every
        // part from becoming a link.
        QTest::newRow("link left open before them")
            << defined
            << QStringLiteral("Open <a href=\"https://example.org\"> here. ") + QStringLiteral("Words before the parts. ").repeated(30)
                   + QStringLiteral("\n\n") + defined;
        // A second definition of an id that is already defined.
        QTest::newRow("note defined again")
            << defined << defined + QStringLiteral("[^n]: Another note.\n");
    }

    // Order matters: the before render comes first, so the after render must not reuse blocks that
    // the edit changed.
    void blockwiseRenderAfterEdits()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const UnlimitedBudget unlimited;
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(before), MarkdownToHTML::wholeBodyHTML(before));
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(after), MarkdownToHTML::wholeBodyHTML(after));
    }

    // Marked gets a budget of CPU time per block: a block it goes over shows as its
    // source, escaped, while the blocks around it and their footnotes still render. The
    // budget here is nothing for every text that starts with "# Slow", unlimited for the
    // rest, so no row depends on how fast the machine is.
    void overBudgetBlocksShowTheirSource_data()
    {
        // Rows give Markdown plus the substrings that must be present and those that must be
        // absent.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // The pre element that holds a block's escaped source.
        const QString pre = QStringLiteral("<pre style=\"white-space: pre-wrap; overflow-wrap: anywhere\">");
        // The words above the source say why it shows.
        const QString why = QStringLiteral("<p class=\"render-over-budget\">This part took the renderer longer than its "
                                           "share of processor time (0.0 s), so it shows as its plain source:</p>\n");
        // Escaping turns '<', '>' and '&' into references but leaves the double quotes. No
        // heading, emphasis or script remains.
        QTest::newRow("the whole text")
            << QStringLiteral("# Slow\n\na < b & \"c\" *em* <script>x</script>")
            << QStringList{why + pre + "# Slow\n\na &lt; b &amp; \"c\" *em* &lt;script&gt;x&lt;/script&gt;</pre>\n"}
            << QStringList{"<h1>", "<em>", "<script"};
        // Each section long enough to be a block of its own.
        const QString filler = QStringLiteral("Words to fill the section. ").repeated(40);
        // Sections are added until the text passes 40,960 characters. Each has a heading,
        // emphasis, a note reference and 40 copies of the filler.
        QString long_;
        for (int i = 0; long_.size() < 40 * 1024; ++i)
            long_ += QStringLiteral("# Fast %1\n\nText *%1* and a note[^n].\n\n%2\n\n").arg(i).arg(filler);
        // The slow section starts with "# Slow", so the budget function gives it zero time.
        const QString slow = QStringLiteral("# Slow part\n\nSome <b>bold</b> [^n] here.\n\n%1\n\n").arg(filler);
        // The slow section shows as source with "Fast 0" right after it. Its note reference makes
        // no second note, and the note still renders.
        QTest::newRow("one block among many")
            << long_ + slow + long_ + QStringLiteral("[^n]: The note.\n")
            << QStringList{why + pre + "# Slow part\n\nSome &lt;b&gt;bold&lt;/b&gt; [^n] here.\n\n" + filler + "\n\n</pre>\n<h1>Fast 0</h1>",
                           "<h1>Fast 0</h1>\n<p>Text <em>0</em> and a note<sup class=\"footnote-ref\"><a id=\"fnref-1\"",
                           "<li id=\"fn-1\">The note. <a href=\"#fnref-1\""}
            << QStringList{"<h1>Slow part</h1>", "<b>", "id=\"fn-2\""};
        // Long enough that the watchdog stops marked on the way; the context renders
        // the next text as usual.
        QTest::newRow("a long text stopped on the way")
            << QStringLiteral("# Slow\n\n") + QStringLiteral("word *em* `c` ").repeated(20000)
            << QStringList{pre + "# Slow\n\nword *em* `c` word"} << QStringList{"<em>"};
        // A footnote definition whose text starts with "# Slow" gets zero budget on its own. Its
        // escaped text then shows inside the list item.
        QTest::newRow("a footnote definition")
            << long_ + QStringLiteral("[^n]: # Slow note with <b>x</b>\n")
            << QStringList{"<li id=\"fn-1\"># Slow note with &lt;b&gt;x&lt;/b&gt; <a href=\"#fnref-1\"", "<h1>Fast 1</h1>"}
            << QStringList{"<b>"};
    }

    // Each row runs under a budget that is zero for blocks starting "# Slow" and unlimited
    // otherwise.
    void overBudgetBlocksShowTheirSource()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The guard resets the budget even when a QVERIFY returns from the function early.
        const auto restore = qScopeGuard([] { MarkdownToHTML::setRenderBudget({}); });
        // The budget function receives each block's text and returns its budget for that block.
        MarkdownToHTML::setRenderBudget([](QStringView block) {
            return block.startsWith(QLatin1String("# Slow")) ? 0.0 : std::numeric_limits<double>::infinity();
        });
        // On failure only the first 3,000 characters are printed, since the texts are long.
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        for (const QString &p : present)
            QVERIFY2(html.contains(p), qPrintable(p + QStringLiteral("\n--- in ---\n") + html.left(3000)));
        for (const QString &a : absent)
            QVERIFY2(!html.contains(a), qPrintable(a + QStringLiteral("\n--- in ---\n") + html.left(3000)));
        // Under the default budget the same text renders: nothing is kept from before.
        MarkdownToHTML::setRenderBudget({});
        // Under the default budget the same text must render with no pre from the zero-budget
        // render, so that result is not reused.
        QVERIFY(!MarkdownToHTML::renderedBodyHTML(markdown).contains(QLatin1String("<pre style=")));
    }

    // Text that once made a step quadratic renders as marked renders it, well inside
    // the default budget, instead of ending up as the escaped source. Each is long
    // enough that the old quadratic step took many times its budget.
    void hostileTextRendersWithinBudget_data()
    {
        // Each row gives Markdown and its exact expected output.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // A cut-off tag whose quoted value is full of "<": every "<" was a text token
        // of its own, and each asked the math and footnote steps where they could start
        // next, a search to the end of the paragraph.
        const int run = 1024 * 1024;
        // 1,048,576 '<' after the quote. Each becomes "&lt;", and the quote becomes "&quot;".
        QTest::newRow("cut-off attribute full of <")
            << QStringLiteral("text before <a href=\"") + QString(run, QLatin1Char('<'))
            << QStringLiteral("<p>text before &lt;a href=&quot;") + QStringLiteral("&lt;").repeated(run) + QStringLiteral("</p>\n");
        // Every "[^" of the run read the rest of it for the end of a footnote id.
        QTest::newRow("run of footnote openings")
            << QStringLiteral("text ") + QStringLiteral("[^a").repeated(100000) + QStringLiteral(" end")
            << QStringLiteral("<p>text ") + QStringLiteral("[^a").repeated(100000) + QStringLiteral(" end</p>\n");
    }

    // Ordinary shapes that once went over the default budget in the regex
    // interpreter or in marked's list of link labels: each renders as marked does,
    // many times inside its budget.
    void ordinaryShapesRenderWithinBudget_data()
    {
        // Each row must render with no over-budget notice and must contain the given substring.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("present");
        // 1,048,576 stars on one line make a thematic break.
        QTest::newRow("a line of a million *") << QString(1024 * 1024, QLatin1Char('*')) << QStringLiteral("<hr>\n");
        // A 20,000-row table must end with its last row and body closed.
        QTest::newRow("a table of 20,000 rows")
            << corpus::table(20000) << QStringLiteral("</td>\n</tr>\n</tbody></table>\n");
        QTest::newRow("a paragraph of 20,000 lines")
            << QStringLiteral("plain words of text without any markup\n").repeated(20000)
            << QStringLiteral("any markup</p>\n");
        QTest::newRow("reference links defined all over")
            << corpus::referenceLinks(512 * 1024) << QStringLiteral("title=\"Page 1\">");
        QTest::newRow("release notes") << corpus::changelog(512 * 1024) << QStringLiteral("<h2>");
    }

    // Uses the default budget, unlike the blockwise tests, so a slow render shows as the notice.
    void ordinaryShapesRenderWithinBudget()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, present);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        // On failure only the first 300 characters are printed.
        QVERIFY2(!html.contains(QLatin1String("render-over-budget")), qPrintable(html.left(300)));
        QVERIFY2(html.contains(present), qPrintable(html.left(300)));
    }

    // Compares by hand, so a failure reports only the length and the first 200 characters instead
    // of megabytes.
    void hostileTextRendersWithinBudget()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString html = MarkdownToHTML::renderedBodyHTML(markdown);
        if (html != expected)
            QFAIL(qPrintable(QStringLiteral("got %1 characters: %2").arg(html.size()).arg(html.left(200))));
    }

    // Nesting deep enough that marked runs out of stack and throws: the part it cannot
    // read shows as a part over its budget does, a line saying why, then its source
    // escaped in a <pre> with its line breaks, while the parts around it render. Marked
    // threw from 8,000 to 12,000 quotes or list items on, more once the engine has
    // compiled its code further; the rows go well past that, each just under the length
    // where texts render in chunks (the long rows are past it). The budget is unlimited,
    // so only marked's own failure shows a source here.
    void unreadablePartsShowTheirSource_data()
    {
        // Rows give the text before, the part the library cannot read, the text after, and the
        // rendered pieces expected around it.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("unreadable");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("rendered");
        // 16,000 quote markers, 32,000 characters, before one line of text.
        const QString quotes = QStringLiteral("> ").repeated(16000) + QStringLiteral("a\n\n");
        const QString items = QStringLiteral("- ").repeated(16000) + QStringLiteral("a\n\n");
        const QString before = QStringLiteral("# Before\n\nA *plain* paragraph.\n\n");
        const QString after = QStringLiteral("# After\n\nOne & two.\n");
        // The first piece ends where the notice starts, at "<p class=". The second starts at the
        // closing "</pre>", so the parts render directly next to the source.
        const QStringList aroundHTML{QStringLiteral("<h1>Before</h1>\n<p>A <em>plain</em> paragraph.</p>\n<p class="),
                                     QStringLiteral("</pre>\n<h1>After</h1>\n<p>One &amp; two.</p>\n")};
        // parts gives a text past 40 KiB, so these rows render in chunks.
        const QString long_ = parts(40 * 1024);
        const QStringList longHTML{QStringLiteral("<h2>Part 0</h2>\n<p>Words <em>0</em> to fill the part.</p>\n"),
                                   QStringLiteral("</pre>\n<h1>After</h1>\n<p>One &amp; two.</p>\n")};
        // With no text around it, only the notice and the source are checked.
        QTest::newRow("quotes alone") << QString() << quotes << QString() << QStringList();
        QTest::newRow("list alone") << QString() << items << QString() << QStringList();
        QTest::newRow("quotes between sections")
            << before << QStringLiteral("# Deep\n\n") + quotes << after << aroundHTML;
        QTest::newRow("list between sections")
            << before << QStringLiteral("# Deep\n\n") + items << after << aroundHTML;
        QTest::newRow("quotes in a long text")
            << long_ << QStringLiteral("# Deep\n\nSome text first.\n\n") + quotes << after << longHTML;
        QTest::newRow("list in a long text")
            << long_ << QStringLiteral("# Deep\n\n") + items + QStringLiteral("Some text after.\n\n") << after << longHTML;
        // Three deep quotes in a row show as one part: the test checks that the notice appears
        // exactly once.
        QTest::newRow("quotes many times over")
            << QString() << quotes.repeated(3) << QString() << QStringList();
    }

    // The budget is unlimited, so any notice comes only from the library's own failure.
    void unreadablePartsShowTheirSource()
    {
        QFETCH(QString, before);
        QFETCH(QString, unreadable);
        QFETCH(QString, after);
        QFETCH(QStringList, rendered);
        const UnlimitedBudget unlimited;
        const QString html = MarkdownToHTML::renderedBodyHTML(before + unreadable + after);
        // '&' is replaced first. Done later, it would turn the "&lt;" just written into
        // "&amp;lt;".
        const QString source = QString(unreadable)
                                   .replace(QLatin1Char('&'), QLatin1String("&amp;"))
                                   .replace(QLatin1Char('<'), QLatin1String("&lt;"))
                                   .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        // The notice, then the escaped source in the pre, then the closing tag with its newline.
        const QString shown = QStringLiteral("<p class=\"render-over-budget\">The Markdown library could not read this "
                                             "part, so it shows as its plain source:</p>\n"
                                             "<pre style=\"white-space: pre-wrap; overflow-wrap: anywhere\">")
            + source + QStringLiteral("</pre>\n");
        QVERIFY2(html.contains(shown), qPrintable(html.left(300) + QStringLiteral("\n...\n") + html.right(300)));
        // Exactly one notice, so the text around the part did not fail as well.
        QCOMPARE(html.count(QLatin1String("render-over-budget")), 1);
        for (const QString &part : rendered)
            QVERIFY2(html.contains(part), qPrintable(part + QStringLiteral("\n--- in ---\n") + html.left(300)));
        // The shared context renders the next text as usual, in one piece and in chunks.
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(QStringLiteral("# Next\n\n> *quoted*\n")),
                 QStringLiteral("<h1>Next</h1>\n<blockquote>\n<p><em>quoted</em></p>\n</blockquote>\n"));
        // A chunked render of a long text after the failure must render normally to its end.
        const QString next = MarkdownToHTML::renderedBodyHTML(parts(40 * 1024) + QStringLiteral("# End\n\nOne & two.\n"));
        QVERIFY(next.endsWith(QLatin1String("<h1>End</h1>\n<p>One &amp; two.</p>\n")));
        // No notice in the chunked render either, so the failure left no trace in the renderer's
        // state.
        QVERIFY(!next.contains(QLatin1String("render-over-budget")));
    }

    // Every theme turns into its raw value and back. The lookup is exact.
    void previewThemeRawValues()
    {
        QCOMPARE(allPreviewThemes(), (QList<PreviewTheme>{PreviewTheme::Standard, PreviewTheme::GitHub, PreviewTheme::Serif}));
        for (PreviewTheme theme : allPreviewThemes())
            QCOMPARE(previewThemeFromRawValue(previewThemeRawValue(theme)), theme);
        // The raw value of Standard is "Default", not the enum name.
        QCOMPARE(previewThemeRawValue(PreviewTheme::Standard), QStringLiteral("Default"));
        // Lookups are case-sensitive and take only raw values, so "github" and "Standard" give
        // nothing.
        QVERIFY(!previewThemeFromRawValue(QStringLiteral("github")));
        QVERIFY(!previewThemeFromRawValue(QStringLiteral("Standard")));
    }
};

SORVANE_TEST_MAIN(tst_MarkdownToHTML)
#include "tst_MarkdownToHTML.moc"
