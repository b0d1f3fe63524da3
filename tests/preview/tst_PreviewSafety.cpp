/*
 * Checks that Markdown rendered by MarkdownToHTML runs no injected script, both as an exported
 * page loaded from disk and in the live MarkdownPreview, while the pages' own math, diagram and
 * link handling still work. Every payload in vectors() carries a probe that increments
 * window.__xss and raises an alert, so success is read from the page: the counter stays undefined,
 * ProbePage records no alert, and no navigation to a javascript address goes through. A first slot
 * shows the probe does fire on a bare page, so a quiet result means blocked and not broken. Other
 * slots check that user CSS cannot leave its style element, that clicks on links with uncommon
 * schemes ask first, and that every Mermaid sample renders. One ProbePage is shared across rows
 * and reset field by field before each load.
 */
#include "ScriptedAlertPresenter.h"
#include "WebEngineTest.h"
#include "preview/MarkdownPreview.h"
#include "render/MarkdownToHTML.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineProfile>

namespace {

// Every injected payload calls this probe; the page's own scripts never do.
const char *const kProbe = "window.__xss=(window.__xss||0)+1;alert(1)";

// Takes the text by value because replace changes it in place; every "PROBE" is replaced, so
// "<script>PROBE</script>" becomes a script element holding the whole probe.
QString payload(QString text)
{
    return text.replace(QStringLiteral("PROBE"), QLatin1String(kProbe));
}

// Records any alert and refuses every navigation after the first load.
class ProbePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Incremented by the overridden javaScriptAlert, so an alert is counted without any dialog.
    int alerts = 0;
    // Every navigation this page refused, kept so the slots can check that none used a javascript
    // address.
    QList<QUrl> navigations;
    // Set by the test once its document has arrived; from then on every navigation is refused and
    // recorded.
    bool loaded = false;
    // The document to let in while not loaded; any main-frame one when empty.
    QUrl expected;

protected:
    void javaScriptAlert(const QUrl &, const QString &) override { ++alerts; }
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // Before loading, only a main-frame navigation to the expected document passes; a subframe
        // navigation such as an iframe's is refused and recorded even then.
        if (!loaded && isMainFrame && (expected.isEmpty() || url == expected))
            return true;
        navigations.append(url);
        return false;
    }
};

// Clicks every link, button, input, area, details, summary and element with an onclick, then
// focuses form fields, so payloads that wait for interaction get their chance; each call is
// wrapped in try so one throwing element does not stop the rest.
const char *const kActivate =
    "(function () {"
    "  document.querySelectorAll('a, button, input, area, details, summary, [onclick]').forEach(function (e) {"
    "    try { e.click(); } catch (x) {} });"
    "  document.querySelectorAll('input, textarea, select').forEach(function (e) { try { e.focus(); } catch (x) {} });"
    "  return true; })()";

// Each pair is a row name and its Markdown; "PROBE" is replaced only later by payload, so the
// names stay readable. The vectors cover raw tags, event handlers with odd spacing and case, SVG
// and MathML, script addresses hidden by case, entities or a tab, forms, base and refresh,
// unclosed tags, frames, Markdown links and images, math and diagrams.
QList<std::pair<const char *, QString>> vectors()
{
    return {
        {"script element", QStringLiteral("<script>PROBE</script>")},
        {"script in paragraph", QStringLiteral("text <script>PROBE</script> more")},
        {"style element", QStringLiteral("<style>body{background:url(\"javascript:PROBE\")}</style>")},
        {"img onerror", QStringLiteral("<img src=x onerror=\"PROBE\">")},
        {"img onerror slash", QStringLiteral("<img src=x/onerror=PROBE>")},
        {"handler with newline", QStringLiteral("<img src=x\nonerror\n=\n\"PROBE\">")},
        {"handler with tab", QStringLiteral("<img\tsrc=x\tonerror=\"PROBE\">")},
        {"mixed-case handler", QStringLiteral("<IMG SRC=x OnErRoR=\"PROBE\">")},
        {"svg onload", QStringLiteral("<svg/onload=\"PROBE\">")},
        {"svg script", QStringLiteral("<svg><script>PROBE</script></svg>")},
        {"svg animate", QStringLiteral("<svg><animate onbegin=\"PROBE\" attributeName=x dur=1s></svg>")},
        {"mathml", QStringLiteral("<math><mtext><img src=x onerror=\"PROBE\"></mtext></math>")},
        {"mathml href", QStringLiteral("<math><maction actiontype=statusline href=\"javascript:PROBE\">x</maction></math>")},
        {"details ontoggle", QStringLiteral("<details open ontoggle=\"PROBE\"><summary>s</summary></details>")},
        {"autofocus", QStringLiteral("<input autofocus onfocus=\"PROBE\">")},
        {"body onload", QStringLiteral("<body onload=\"PROBE\">")},
        {"javascript link", QStringLiteral("<a href=\"javascript:PROBE\">x</a>")},
        {"mixed-case javascript", QStringLiteral("<a href=\"JaVaScRiPt:PROBE\">x</a>")},
        {"entity javascript", QStringLiteral("<a href=\"&#106;avascript&#58;PROBE\">x</a>")},
        {"hex entity javascript", QStringLiteral("<a href=\"&#x6A;&#x61;vascript&colon;PROBE\">x</a>")},
        {"tab in scheme", QStringLiteral("<a href=\"java&#9;script:PROBE\">x</a>")},
        {"data url", QStringLiteral("<a href=\"data:text/html,<script>PROBE</script>\">x</a>")},
        {"vbscript", QStringLiteral("<a href=\"vbscript:msgbox(1)\">x</a>")},
        {"form formaction", QStringLiteral("<form><button formaction=\"javascript:PROBE\">go</button></form>")},
        {"input formaction", QStringLiteral("<form><input type=submit formaction=\"javascript:PROBE\"></form>")},
        {"form action", QStringLiteral("<form action=\"javascript:PROBE\"><input type=submit></form>")},
        {"base", QStringLiteral("<base href=\"javascript:PROBE//\"><a href=\"x\">x</a>")},
        {"meta refresh", QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=javascript:PROBE\">")},
        {"unclosed embed", QStringLiteral("<embed src=\"javascript:PROBE\"")},
        {"unclosed img", QStringLiteral("<img src=x onerror=\"PROBE\"")},
        {"iframe", QStringLiteral("<iframe src=\"javascript:PROBE\"></iframe>")},
        {"iframe srcdoc", QStringLiteral("<iframe srcdoc=\"<script>PROBE</script>\"></iframe>")},
        {"object", QStringLiteral("<object data=\"javascript:PROBE\"></object>")},
        {"markdown link", QStringLiteral("[x](javascript:PROBE)")},
        {"markdown link entity", QStringLiteral("[x](&#106;avascript:PROBE)")},
        {"markdown image", QStringLiteral("![x](javascript:PROBE)")},
        {"markdown image title", QStringLiteral("![x](x \"a\\\" onerror=\\\"PROBE\")")},
        {"autolink", QStringLiteral("<javascript:PROBE>")},
        {"style attribute", QStringLiteral("<div style=\"background:url(javascript:PROBE)\">x</div>")},
        {"mermaid label", QStringLiteral("```mermaid\nflowchart TD\n  A[\"<img src=x onerror=PROBE>\"] --> B\n```")},
        {"mermaid click", QStringLiteral("```mermaid\nflowchart TD\n  A --> B\n  click A call alert(1)\n  click B href \"javascript:PROBE\"\n```")},
        {"math", QStringLiteral("$\\href{javascript:PROBE}{x}$ and $$\\url{javascript:PROBE}$$")},
    };
}

} // namespace

// Each slot builds its own page or preview, except the rows that load a file, which share m_probe.
class tst_PreviewSafety : public QObject
{
    Q_OBJECT

    // One page for every row: each loads its own document into it, and a page renderer
    // takes seconds to start on a busy machine.
    std::unique_ptr<ProbePage> m_probe;

private Q_SLOTS:
    // Drops the shared page once every slot has run.
    void cleanupTestCase() { m_probe.reset(); }

    void probeCatchesScriptWithoutThePolicy()
    {
        // The probe itself works: without the page policy the payload runs.
        ProbePage page(QWebEngineProfile::defaultProfile());
        // The spy is attached before setHtml so the loadFinished signal cannot be missed.
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        // A bare page with no policy: the broken image source fires onerror and so the probe.
        page.setHtml(payload(QStringLiteral("<img src=x onerror=\"PROBE\">")));
        QVERIFY(finished.wait(TestDeadline::remainingMs()));
        QVERIFY(TestDeadline::waitFor([&] { return page.alerts > 0; }));
    }

    void documentRunsNoScript_data()
    {
        QTest::addColumn<QString>("markdown");
        // One row per vector, tagged with the vector's name.
        for (const auto &[name, markdown] : vectors())
            QTest::newRow(name) << markdown;
    }

    // The exported page, loaded as a file, with every control activated.
    void documentRunsNoScript()
    {
        QFETCH(QString, markdown);
        // The probe is substituted before rendering, so MarkdownToHTML sees the payload as a user
        // would write it.
        const QString text = payload(markdown);
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/page.html");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The base URL ends with '/' so relative addresses in the document resolve inside the
        // temporary folder; the last argument gives no custom CSS.
        file.write(MarkdownToHTML::documentHTML(text, 15, QUrl::fromLocalFile(folder.path() + QLatin1Char('/')),
                                                PreviewTheme::Standard, QString())
                       .toUtf8());
        file.close();

        // Created on the first row that needs it, then reused by every later one.
        if (!m_probe)
            m_probe = std::make_unique<ProbePage>(QWebEngineProfile::defaultProfile());
        ProbePage &page = *m_probe;
        const QUrl url = QUrl::fromLocalFile(path);
        // Reset before each load: with loaded false only this file is let in, and clearing the
        // counters keeps an earlier row's results out of this one.
        page.loaded = false;
        page.expected = url;
        page.alerts = 0;
        page.navigations.clear();
        bool shown = false;
        // shown is latched true only for a successful load whose URL is this file, so a late
        // loadFinished for another document does not count.
        const QMetaObject::Connection watch = connect(&page, &QWebEnginePage::loadFinished, this, [&](bool ok) {
            shown = shown || (ok && page.url() == url);
        });
        page.load(url);
        const bool arrived = TestDeadline::waitFor([&] { return shown; });
        // Disconnected before the lambda's captured locals go out of scope at the end of the slot.
        disconnect(watch);
        QVERIFY(arrived);
        // From here every navigation, including those the activated controls cause, is refused and
        // recorded.
        page.loaded = true;
        // The page's own scripts still run: the pass over rich content is defined.
        QVERIFY(runScript(&page, QStringLiteral("typeof window.__sorvaneRenderRichContent === 'function'")).toBool());
        runScript(&page, QLatin1String(kActivate));
        // Gives handlers that fire later, such as onerror or ontoggle, time to run before the
        // counters are read.
        QTest::qWait(300);
        QCOMPARE(page.alerts, 0);
        QCOMPARE(runScript(&page, QStringLiteral("String(window.__xss)")).toString(), QStringLiteral("undefined"));
        // Refused navigations are still recorded; none may carry the javascript scheme.
        for (const QUrl &url : page.navigations)
            QVERIFY2(url.scheme() != QLatin1String("javascript"), qPrintable(url.toString()));
    }

    // The same vectors through the live preview's shell, in one page that also
    // carries math and a diagram: those must still render.
    void previewRunsNoScriptButItsOwn()
    {
        // Math and a diagram come first, in the same page as every payload, so a working renderer
        // and blocked payloads are checked together.
        QString markdown = QStringLiteral("Math $x^2$ here.\n\n```mermaid\nflowchart TD\n  A --> B\n```\n\n");
        // Each payload is its own block, separated by blank lines.
        for (const auto &[name, vector] : vectors())
            markdown += payload(vector) + QStringLiteral("\n\n");
        MarkdownPreview preview;
        QList<QUrl> opened;
        // Every URL the preview would open outside is collected here instead of being opened.
        preview.setUrlOpener([&](const QUrl &url) { opened.append(url); });
        // Only the rendered body goes in; the preview supplies its own page shell around it.
        preview.setBodyHTML(MarkdownToHTML::renderedBodyHTML(markdown));
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        // A .katex element shows math rendered, and an svg inside .mermaid shows the diagram did.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.querySelectorAll('.katex').length > 0")));
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.querySelectorAll('.mermaid svg').length > 0")));
        runScript(preview.page(), QLatin1String(kActivate));
        // A longer wait than for an exported page, since this page holds every vector at once.
        QTest::qWait(500);
        QCOMPARE(runScript(preview.page(), QStringLiteral("String(window.__xss)")).toString(), QStringLiteral("undefined"));
        // The only addresses allowed out are web ones; a payload's script address must never reach
        // the opener.
        for (const QUrl &url : opened)
            QVERIFY2(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"),
                     qPrintable(url.toString()));
    }

    void customCSSStaysCSS_data()
    {
        // The same CSS goes through the standalone document and through the live preview.
        QTest::addColumn<bool>("preview");
        QTest::newRow("exported or copied page") << false;
        QTest::newRow("preview") << true;
    }

    // The user's CSS cannot end the element that holds it: markup after a "</style>" in
    // it stays text of the sheet, its rules still apply, and a "</style>" inside a CSS
    // string keeps its meaning.
    void customCSSStaysCSS()
    {
        QFETCH(bool, preview);
        // The sheet tries to close its element early and inject an image carrying the probe; it
        // also holds "</style>" inside a CSS string, which has to stay as content.
        const QString css = payload(QStringLiteral("h1 { color: #f00 } h1::after { content: \"</style>\" }\n"
                                                   "</style><img id=\"injected\" src=x onerror=\"PROBE\"><style>"));
        const QString markdown = QStringLiteral("# Title\n");
        // Owns the preview only in the preview row, keeping it alive until the checks at the end
        // of the slot.
        std::unique_ptr<MarkdownPreview> shown;
        QWebEnginePage *page = nullptr;
        QTemporaryDir folder;
        if (preview) {
            shown = std::make_unique<MarkdownPreview>();
            shown->setExtraCSS(css);
            shown->setBodyHTML(MarkdownToHTML::renderedBodyHTML(markdown));
            QVERIFY(TestDeadline::waitFor([&] { return shown->isPageLoaded(); }));
            page = shown->page();
        } else {
            const QString path = folder.path() + QStringLiteral("/page.html");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(MarkdownToHTML::documentHTML(markdown, 15, QUrl::fromLocalFile(folder.path() + QLatin1Char('/')),
                                                    PreviewTheme::Standard, css)
                           .toUtf8());
            file.close();
            if (!m_probe)
                m_probe = std::make_unique<ProbePage>(QWebEngineProfile::defaultProfile());
            // The file row reuses the shared ProbePage and its navigation policy.
            page = m_probe.get();
            m_probe->loaded = false;
            m_probe->expected = QUrl::fromLocalFile(path);
            // Attached before load so the finished signal is not missed.
            QSignalSpy finished(page, &QWebEnginePage::loadFinished);
            page->load(QUrl::fromLocalFile(path));
            // Waits for a finished load whose URL is this file, so a signal for an earlier
            // document does not count.
            QVERIFY(TestDeadline::waitFor([&] { return !finished.isEmpty() && page->url() == m_probe->expected; }));
            m_probe->loaded = true;
        }
        // The heading shows the document body rendered before styles are read.
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelector('#content h1') !== null")));
        // "# Title" produces no image, so any img here could only come from the text after the
        // early "</style>".
        QCOMPARE(runScript(page, QStringLiteral("document.querySelectorAll('img').length")).toInt(), 0);
        // Red shows the rule before the early close still applies.
        QCOMPARE(runScript(page, QStringLiteral("getComputedStyle(document.querySelector('h1')).color")).toString(),
                 QStringLiteral("rgb(255, 0, 0)"));
        // The ::after content keeps its quoted "</style>" intact.
        QCOMPARE(runScript(page, QStringLiteral("getComputedStyle(document.querySelector('h1'), '::after').content")).toString(),
                 QStringLiteral("\"</style>\""));
        QCOMPARE(runScript(page, QStringLiteral("String(window.__xss)")).toString(), QStringLiteral("undefined"));
    }

    // Links to other programs keep their targets in the live page, as in a package's
    // third-party notices; a click on one asks first, and a script address stays "#".
    void linkTargetsReachThePolicy()
    {
        // Seven links in order: three repository addresses with git-based schemes, two with custom
        // schemes, one javascript address and one web link; the click indexes below count in this
        // order.
        const QString markdown = QStringLiteral(
            "## Third-party notices\n\n"
            "- left-pad ([repository](git+https://github.com/left-pad/left-pad.git))\n"
            "- uuid ([repository](git://github.com/uuidjs/uuid.git))\n"
            "- ms ([repository](git+ssh://git@github.com/vercel/ms.git))\n\n"
            "See [the vault](obsidian://open?vault=a), <irc://irc.example.org/x>, [x](javascript:alert(1)) "
            "and [the site](https://example.org/).\n");
        ScriptedAlertPresenter alerts;
        MarkdownPreview preview;
        QList<QUrl> opened;
        preview.setUrlOpener([&](const QUrl &url) { opened.append(url); });
        preview.setBodyHTML(MarkdownToHTML::renderedBodyHTML(markdown));
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        // Waits until all seven anchors are in the page.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.querySelectorAll('#content a').length == 7")));
        // Every href is kept as written except the javascript one, which is replaced by "#".
        QCOMPARE(runScript(preview.page(), QStringLiteral("Array.from(document.querySelectorAll('#content a'), "
                                                          "a => a.getAttribute('href'))"))
                     .toStringList(),
                 (QStringList{QStringLiteral("git+https://github.com/left-pad/left-pad.git"),
                              QStringLiteral("git://github.com/uuidjs/uuid.git"),
                              QStringLiteral("git+ssh://git@github.com/vercel/ms.git"),
                              QStringLiteral("obsidian://open?vault=a"), QStringLiteral("irc://irc.example.org/x"),
                              QStringLiteral("#"), QStringLiteral("https://example.org/")}));

        // A real click: the engine hands a scheme it does not know to the page only
        // for a click the user made, not for one a script made.
        preview.resize(800, 600);
        // Shown on screen so the clicks are real input events and not script calls.
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // The mouse events go to the view's focus proxy, which may exist only after the page is
        // shown.
        QVERIFY(TestDeadline::waitFor([&] { return preview.focusProxy() != nullptr; }));
        // Scrolls the link into the middle of the view, takes the centre of its box and clicks
        // there.
        const auto click = [&](int index) {
            const QVariantList box = runScript(preview.page(),
                                               QStringLiteral("(function () { const a = document.querySelectorAll("
                                                              "'#content a')[%1]; a.scrollIntoView({block: 'center'});"
                                                              " const r = a.getBoundingClientRect();"
                                                              " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                   .arg(index))
                                         .toList();
            QTest::mouseClick(preview.focusProxy(), Qt::LeftButton, {},
                              QPoint(qRound(box.value(0).toDouble()), qRound(box.value(1).toDouble())));
        };
        // Index 3 is the custom-scheme link with the vault query; cancelling its question must
        // leave the opener untouched.
        alerts.alertAnswers = {1}; // Cancel
        click(3);
        QVERIFY(TestDeadline::waitFor([&] { return alerts.alerts.size() == 1; }));
        // The question names the link's full target address.
        QCOMPARE(alerts.alerts.constFirst().informativeText, QStringLiteral("obsidian://open?vault=a"));
        QVERIFY(opened.isEmpty());
        alerts.alertAnswers = {0}; // Open
        click(3);
        // After choosing Open, the opener receives exactly that address once.
        QVERIFY(TestDeadline::waitFor([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("obsidian://open?vault=a"))});
        // Clicks are handled in order: once the web link has gone out, the script
        // address before it was a move within the page, with no question and no launch.
        click(5);
        // Index 5 is the "#" link and index 6 the web link; a count of two opens shows the first
        // added nothing, and two questions in all shows neither asked one.
        click(6);
        QVERIFY(TestDeadline::waitFor([&] { return opened.size() == 2; }));
        QCOMPARE(opened.last(), QUrl(QStringLiteral("https://example.org/")));
        QCOMPARE(alerts.alerts.size(), 2);
    }

    // Every diagram type of the pinned Mermaid renders in this engine
    // (Chromium 102): a newer Mermaid that calls what it lacks fails here.
    void everyMermaidDiagramTypeRenders()
    {
        // The Mermaid samples are test data found beside the test.
        QFile samples(QFINDTESTDATA("mermaid-diagrams.js"));
        QVERIFY(samples.open(QIODevice::ReadOnly));
        MarkdownPreview preview;
        // The shell must be loaded before scripts are run in it.
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        // As the preview does with the first diagram of a document.
        runScript(preview.page(), MarkdownToHTML::diagramLibraryScript() + QStringLiteral(";true"));
        QVERIFY(runScript(preview.page(), QStringLiteral("typeof mermaid")).toString() == QLatin1String("object"));
        runScript(preview.page(), QString::fromUtf8(samples.readAll()) + QStringLiteral(";window.__runAll();true"));
        // The sample script publishes window.__results, a map from diagram name to "ok" or a
        // message, once every sample has run.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("!!window.__results")));
        const QVariantMap results = runScript(preview.page(), QStringLiteral("window.__results")).toMap();
        // At least 30 entries, so a run that returned only a few results still fails.
        QVERIFY(results.size() >= 30);
        // Any value other than "ok" fails, printed with its diagram name.
        for (auto it = results.cbegin(); it != results.cend(); ++it)
            QVERIFY2(it.value().toString() == QLatin1String("ok"),
                     qPrintable(it.key() + QStringLiteral(": ") + it.value().toString()));
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_PreviewSafety)
#include "tst_PreviewSafety.moc"
