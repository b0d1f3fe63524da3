/*
 * Drives MarkdownPreview in a live web page and checks the result by running script in it and
 * reading its pixels: fragment updates and their batching, in-place font size and scheme changes
 * against shell reloads for theme, extra CSS and base URL, recovery from a renderer that keeps
 * ending, image loading from disk, the link policy with mail link stripping, and per-theme
 * colours. initTestCase installs ScriptedAlerts as the shared AlertPresenter for the whole run, so
 * every dialog is answered with its answer field and recorded in asked. Most tests build their own
 * preview and wait under TestDeadline; the editsArriveIntact rows reuse one shared preview,
 * destroyed in cleanupTestCase.
 */
#include "MessageCapture.h"
#include "StubOpener.h"
#include "TestDeadline.h"
#include "WebEngineTest.h"
#include "preview/MarkdownPreview.h"
#include "render/MarkdownToHTML.h"

#include "platform/AlertPresenter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Answers every question with a fixed button and records what was asked.
class ScriptedAlerts : public AlertPresenter
{
public:
    // Returned for every dialog; clicksFollowThePolicy treats 1 as Cancel and 0 as Open.
    int answer = 1;
    // Every request in the order asked; tests clear it before they count.
    QList<AlertRequest> asked;
    int runModal(const AlertRequest &request) override
    {
        asked.append(request);
        return answer;
    }

protected:
    // The save panel always reports nothing chosen, and the open panel calls completion at once
    // with an empty list, so no file panel ever waits on a person.
    std::optional<QString> presentSaveFile(const FilePanelRequest &) override { return std::nullopt; }
    void presentOpenFiles(const FilePanelRequest &, std::function<void(const QStringList &)> completion) override
    {
        completion({});
    }
};

// 300 paragraphs make a page tall enough to scroll to 900 or 1200 pixels; the checks for
// children.length === 300 rely on this count.
QString longBody()
{
    QString html;
    for (int i = 0; i < 300; ++i)
        html += QStringLiteral("<p>Paragraph %1 with enough words to take a line of its own.</p>").arg(i);
    return html;
}

} // namespace

class tst_MarkdownPreview : public QObject
{
    Q_OBJECT

    // A preview on screen in a theme and scheme, its page still to load.
    static std::unique_ptr<MarkdownPreview> themedPreview(int theme, const QString &scheme, QSize size)
    {
        auto preview = std::make_unique<MarkdownPreview>();
        preview->resize(size);
        preview->show();
        // Data rows carry the theme as an int, cast back here.
        preview->setTheme(PreviewTheme(theme));
        preview->setColorScheme(scheme);
        return preview;
    }

    // A null body means setBodyHTML is not called at all; an empty but non-null string would still
    // be sent.
    std::unique_ptr<MarkdownPreview> makeLoadedPreview(const QString &body = QString())
    {
        auto preview = std::make_unique<MarkdownPreview>();
        preview->resize(800, 600);
        preview->show();
        if (!body.isNull())
            preview->setBodyHTML(body);
        // nullptr when the page has not loaded before the deadline, which is why every caller
        // QVERIFYs the pointer.
        if (!TestDeadline::waitFor([&] { return preview->isPageLoaded(); }))
            return nullptr;
        return preview;
    }

    // One loaded preview for the rows of a table that each start from a fragment of
    // their own: a page renderer takes seconds to start on a busy machine.
    MarkdownPreview *sharedPreview()
    {
        // Made on first use and kept until cleanupTestCase; if makeLoadedPreview gave nullptr,
        // m_shared stays empty and the next row tries again.
        if (!m_shared)
            m_shared = makeLoadedPreview();
        return m_shared.get();
    }

private Q_SLOTS:
    void initTestCase() { AlertPresenter::setShared(&m_alerts); }
    void cleanupTestCase()
    {
        // The shared preview goes first, while m_alerts is still the shared presenter.
        m_shared.reset();
        AlertPresenter::setShared(nullptr);
    }

    // A page renderer that ends again and again (killed here, as when memory runs out)
    // is started anew a few times, then the preview stays down and says so, whatever
    // the pane says of its render; a new shell (another theme) is a new try.
    void rendererThatKeepsEndingIsLeftDown()
    {
        MessageCapture messages;
        auto preview = makeLoadedPreview(QStringLiteral("<p>steady</p>"));
        QVERIFY(preview);
        QWebEnginePage *page = preview->page();
        // The pid just killed, so the wait below needs a new renderer process rather than the one
        // that was just ended.
        qint64 ended = 0;
        // rendererRestartLimit + 1 kills: with a limit of 3, four renderers end, three restarts
        // are logged, and after the fourth the preview stays down.
        for (int end = 0; end <= MarkdownPreview::rendererRestartLimit; ++end) {
            QVERIFY(TestDeadline::waitFor([&] {
                return page->renderProcessPid() > 0 && page->renderProcessPid() != ended;
            }));
            ended = page->renderProcessPid();
            // kill returns 0 when the signal was sent.
            QCOMPARE(::kill(pid_t(ended), SIGKILL), 0);
        }
        const QString note = QStringLiteral("The preview stopped working.");
        QVERIFY(TestDeadline::waitFor([&] { return preview->statusNote() == note; }));
        const QStringList logged = messages.inCategory("sorvane.preview");
        QCOMPARE(logged.filter(QStringLiteral("loading the page again")).size(), MarkdownPreview::rendererRestartLimit);
        QCOMPARE(logged.filter(QStringLiteral("the preview stays down")).size(), 1);
        QVERIFY(!preview->isPageLoaded());
        // Status changes after the give-up leave the note in place.
        preview->setStatus(MarkdownPreview::Status::Rendering);
        preview->setStatus(MarkdownPreview::Status::Current);
        QCOMPARE(preview->statusNote(), note);

        // A theme change builds a new shell, which clears the note and tries the renderer again
        // with the last fragment kept.
        preview->setTheme(PreviewTheme::GitHub);
        QCOMPARE(preview->statusNote(), QString());
        QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
        QVERIFY(waitForScript(page, QStringLiteral("document.getElementById('content').textContent === 'steady'")));
    }

    void burstOfFragmentsGivesOneUpdate()
    {
        auto preview = makeLoadedPreview();
        QVERIFY(preview);
        // contentPushed counts the fragments actually sent to the page.
        QSignalSpy pushed(preview.get(), &MarkdownPreview::contentPushed);
        // Back to back, so the burst is shorter than the pause on any machine.
        for (int i = 1; i <= 5; ++i)
            preview->setBodyHTML(QStringLiteral("<p>version %1</p>").arg(i));
        // wait returns at the first emission; the count of 1 then shows the other four calls were
        // folded into it.
        QVERIFY(pushed.wait(TestDeadline::remainingMs()));
        QCOMPARE(pushed.count(), 1);
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.getElementById('content').textContent === 'version 5'")));

        // The same fragment again (a font-size change in the pane, say) sends nothing.
        preview->setBodyHTML(QStringLiteral("<p>version 5</p>"));
        // A font-size change is applied to the open page and is not a content push either.
        preview->setFontSize(18);
        // wait gives false when nothing is emitted within 1000 ms.
        QVERIFY(!pushed.wait(1000));
        QCOMPARE(pushed.count(), 1);
    }

    void fragmentsBeforeLoadShowTheLast()
    {
        // Never shown and both fragments set before the page exists: only the last one must appear
        // once it loads.
        MarkdownPreview preview;
        preview.setBodyHTML(QStringLiteral("<p>first</p>"));
        preview.setBodyHTML(QStringLiteral("<p>second</p>"));
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.getElementById('content').textContent === 'second'")));
    }

    void nonAsciiArrivesIntact()
    {
        // Non-ASCII, characters outside the Basic Multilingual Plane, a single quote and a
        // backslash: characters that need escaping when a fragment is carried into page script.
        const QString text = QStringLiteral("Ça va — naïve façade, 日本語, emoji 😀🎉, quote ' and \\ backslash");
        auto preview = makeLoadedPreview();
        QVERIFY(preview);
        // toHtmlEscaped escapes &, <, > and " but not ' or the backslash, so those two reach the
        // preview as they are.
        preview->setBodyHTML(QStringLiteral("<p id=\"t\"></p>").replace(QStringLiteral("></p>"),
                                                                       QStringLiteral(">") + text.toHtmlEscaped() + QStringLiteral("</p>")));
        QVERIFY(waitForScript(preview->page(), QStringLiteral("!!document.getElementById('t')")));
        // textContent undoes the HTML escaping, so it must equal the original QString exactly.
        QCOMPARE(runScript(preview->page(), QStringLiteral("document.getElementById('t').textContent")).toString(), text);
    }

    // After the first fragment only the changed stretch travels; the page must end up
    // with the new fragment whatever the old and new share, pairs of UTF-16 units
    // included.
    void editsArriveIntact_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString lead = QStringLiteral("<p>lead</p>\n");
        const QString trail = QStringLiteral("\n<p>trail</p>");
        QTest::newRow("middle word") << lead + QStringLiteral("<p>one two</p>") + trail
                                     << lead + QStringLiteral("<p>one new two</p>") + trail;
        // 😀 and 😁 share their high surrogate and differ only in the low one, so the common prefix
        // ends inside the pair.
        QTest::newRow("low half differs") << lead + QStringLiteral("<p>x😀y</p>") + trail
                                          << lead + QStringLiteral("<p>x😁y</p>") + trail;
        // 𝒜 has a different high surrogate from 😀, so the difference starts at the first unit of
        // the pair.
        QTest::newRow("high half differs") << lead + QStringLiteral("<p>x😀y</p>") + trail
                                           << lead + QStringLiteral("<p>x𝒜y</p>") + trail;
        // The common prefix "<p>😀" (5 units) and common suffix "😀</p>" (6 units) together exceed
        // the 9 units of before and take the same emoji from both ends.
        QTest::newRow("pair inserted beside pair") << QStringLiteral("<p>😀</p>") << QStringLiteral("<p>😀😀</p>");
        // Common prefix "<p>aa" (5 units) and suffix "aa</p>" (6 units) add up to 11, more than
        // the 9 units of after, so they overlap.
        QTest::newRow("repeated text shrinks") << QStringLiteral("<p>aaaa</p>") << QStringLiteral("<p>aa</p>");
        QTest::newRow("at the start") << QStringLiteral("<p>body</p>") << QStringLiteral("<h1>new</h1>\n<p>body</p>");
        QTest::newRow("at the end") << QStringLiteral("<p>body</p>") << QStringLiteral("<p>body</p>\n<p>more ü</p>");
        // A null QString: the page must end with empty content, checked against innerHTML === ''.
        QTest::newRow("all gone") << QStringLiteral("<p>body</p>") << QString();
        QTest::newRow("from nothing") << QString() << QStringLiteral("<p>body</p>");
        // Long enough that the update goes to the page in several pieces.
        const QString longText = QStringLiteral("<p>%1</p>").arg(QString(200000, QChar(u'\u00fc')));
        QTest::newRow("long after short") << QStringLiteral("<p>body</p>") << lead + longText + trail;
        // Pairs spread through it: tens of thousands of emoji take the engine minutes to lay out.
        QTest::newRow("long replaced by long")
            << lead + longText + trail
            << lead
                   + QStringLiteral("<p>%1</p>").arg((QStringLiteral("ab😀") + QString(96, u'x')).repeated(2500))
                   + trail;
        // Index 100000 falls inside the run of ü, so the insertion splits one long paragraph into
        // two.
        QTest::newRow("long edited in the middle")
            << lead + longText + trail
            << lead + QString(longText).insert(100000, QStringLiteral("</p>\n<p>split")) + trail;
    }

    void editsArriveIntact()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Each row first sets <p>start</p> on the shared page, so before always arrives as a
        // change from the same state and after as a change from before.
        MarkdownPreview *preview = sharedPreview();
        QVERIFY(preview);
        const QString contentHTML = QStringLiteral("document.getElementById('content').innerHTML");
        const QString reads = QStringLiteral("%1 === %2");
        preview->setBodyHTML(QStringLiteral("<p>start</p>"));
        // The comparison is innerHTML against the fragment as a script string literal, so the page
        // must hold the fragment exactly.
        QVERIFY(waitForScript(preview->page(), reads.arg(contentHTML, jsString(QStringLiteral("<p>start</p>")))));
        for (const QString &fragment : {before, after}) {
            preview->setBodyHTML(fragment);
            // On failure the message shows what the page holds instead.
            QVERIFY2(waitForScript(preview->page(), reads.arg(contentHTML, jsString(fragment))),
                     qPrintable(runScript(preview->page(), contentHTML).toString()));
        }
    }

    void fontSizeAndSchemeKeepThePageAndScroll()
    {
        auto preview = makeLoadedPreview(longBody());
        QVERIFY(preview);
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.getElementById('content').children.length === 300")));
        // Scrolled again on each poll: on a busy machine the page may still be growing
        // (blocks out of view are laid out late) when the first scroll lands.
        QVERIFY(waitForScript(preview->page(), QStringLiteral("(window.scrollTo(0, 1200), window.scrollY === 1200)")));
        // A mark on the page, and the paragraph at the top of the view.
        QVERIFY(runScript(preview->page(), QStringLiteral(
            "window.__kept = true; window.__top = Array.from(document.querySelectorAll('#content p'))"
            ".find(function (p) { return p.getBoundingClientRect().bottom > 0; }); !!window.__top")).toBool());
        // Made after the page loaded, so it counts only shell loads caused by the changes below.
        QSignalSpy reloads(preview.get(), &MarkdownPreview::shellLoadStarted);

        preview->setFontSize(19);
        // Font size and scheme arrive as inline styles on body and on the root element of the page
        // already open.
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.body.style.fontSize === '19px'")));
        preview->setColorScheme(QStringLiteral("dark"));
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.documentElement.style.colorScheme === 'dark'")));

        // The page was not replaced, and the paragraph the reader was at is still in
        // view: the view did not go back to the top.
        QVERIFY(runScript(preview->page(), QStringLiteral("window.__kept === true")).toBool());
        // The view is still scrolled and the remembered paragraph still intersects the window.
        QVERIFY(waitForScript(preview->page(), QStringLiteral(
            "(function () { var r = window.__top.getBoundingClientRect();"
            " return window.scrollY > 0 && r.bottom > 0 && r.top < window.innerHeight; })()")));
        QCOMPARE(reloads.count(), 0);
    }

    // The values a new preview is given before it first runs the event loop build one
    // shell, not one each.
    void initialValuesLoadOneShell()
    {
        QTemporaryDir folder;
        MarkdownPreview preview;
        // Connected before any setter, so every shell load is counted.
        QSignalSpy loads(&preview, &MarkdownPreview::shellLoadStarted);
        preview.setTheme(PreviewTheme::Serif);
        preview.setExtraCSS(QStringLiteral("p { letter-spacing: 2px; }"));
        preview.setBaseURL(QUrl::fromLocalFile(folder.path()));
        preview.setBodyHTML(QStringLiteral("<p>first</p>"));
        preview.resize(600, 400);
        preview.show();
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        // Theme, extra CSS, base URL and body all went into a single load.
        QCOMPARE(loads.count(), 1);
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.getElementById('content').textContent === 'first'")));
        QVERIFY(waitForScript(preview.page(),
                              QStringLiteral("getComputedStyle(document.querySelector('p')).letterSpacing === '2px'")));
    }

    void themeExtraCSSAndFolderReloadTheShell()
    {
        auto preview = makeLoadedPreview(longBody());
        QVERIFY(preview);
        // Room to scroll to 900 pixels before the reload.
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.body.scrollHeight > 3000")));
        QVERIFY(waitForScript(preview->page(), QStringLiteral("(window.scrollTo(0, 900), window.scrollY === 900)")));
        QSignalSpy reloads(preview.get(), &MarkdownPreview::shellLoadStarted);

        preview->setTheme(PreviewTheme::GitHub);
        // Counted straight after setTheme, without waiting: the load starts inside the call.
        QCOMPARE(reloads.count(), 1);
        QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
        // The new shell starts at the top and shows the latest fragment again.
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.getElementById('content').children.length === 300")));
        // The new shell starts at the top, not at the old scroll position of 900.
        QCOMPARE(runScript(preview->page(), QStringLiteral("window.scrollY")).toInt(), 0);
        QVERIFY(runScript(preview->page(), QStringLiteral("document.documentElement.outerHTML.indexOf('#0969da') > 0")).toBool());

        preview->setExtraCSS(QStringLiteral("p { letter-spacing: 3px; }"));
        QCOMPARE(reloads.count(), 2);
        QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
        QVERIFY(waitForScript(preview->page(), QStringLiteral("getComputedStyle(document.querySelector('p')).letterSpacing === '3px'")));

        QTemporaryDir folder;
        preview->setBaseURL(QUrl::fromLocalFile(folder.path()));
        // A new base URL reloads as well.
        QCOMPARE(reloads.count(), 3);
        // The same values again load nothing.
        preview->setTheme(PreviewTheme::GitHub);
        preview->setExtraCSS(QStringLiteral("p { letter-spacing: 3px; }"));
        preview->setBaseURL(QUrl::fromLocalFile(folder.path()));
        // Each setter given its current value starts no load.
        QCOMPARE(reloads.count(), 3);
    }

    // In a real page: pictures from the document's folder and from anywhere else,
    // by relative, absolute and symbolic-link paths. What is refused is in
    // tst_PreviewFileAccess, where the answer can be told from a broken picture.
    void imagesComeFromAnywhereReadable()
    {
        QTemporaryDir root;
        // doc is the document's folder; "shared assets" sits beside it, outside, and both names
        // hold a space to exercise %20.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("doc/pics")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("shared assets")));
        // 7 × 5 pixels: a naturalWidth of 7 in the page shows the file really decoded.
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString outside = root.path() + QStringLiteral("/shared assets");
        QVERIFY(image.save(root.path() + QStringLiteral("/doc/pics/in side.png")));
        QVERIFY(image.save(outside + QStringLiteral("/a.png")));
        // PNG data under a .txt name: it is expected to load all the same.
        QVERIFY(image.save(outside + QStringLiteral("/picture.txt"), "PNG"));
        // A symbolic link inside doc pointing to a file outside it.
        QVERIFY(QFile::link(outside + QStringLiteral("/a.png"), root.path() + QStringLiteral("/doc/link.png")));

        struct Case
        {
            const char *id;
            QString src;
        };
        // FullyEncoded turns the space into %20, so the absolute src is a valid URL path.
        const QString absolute = QUrl::fromLocalFile(outside + QStringLiteral("/a.png")).path(QUrl::FullyEncoded);
        const QList<Case> cases = {
            {"inside", QStringLiteral("pics/in%20side.png")},
            {"parent", QStringLiteral("../shared%20assets/a.png")},
            {"dotted", QStringLiteral("pics/../../shared%20assets/a.png")},
            {"encoded", QStringLiteral("pics/%2e%2e/%2e%2e/shared%20assets/a.png")},
            {"absolute", absolute},
            {"named as text", QStringLiteral("../shared%20assets/picture.txt")},
            {"link out", QStringLiteral("link.png")},
        };
        QString body;
        for (const Case &c : cases)
            body += QStringLiteral("<img id=\"%1\" src=\"%2\">").arg(QLatin1String(c.id), c.src);

        auto preview = std::make_unique<MarkdownPreview>();
        preview->setBaseURL(QUrl::fromLocalFile(root.path() + QStringLiteral("/doc")));
        preview->setBodyHTML(body);
        QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
        // complete is also true for a broken image, so only the width check below tells a loaded
        // picture from a refused one.
        QVERIFY(waitForScript(preview->page(), QStringLiteral("document.images.length === %1 && "
                                                              "Array.from(document.images).every(i => i.complete)")
                                                   .arg(cases.size())));
        for (const Case &c : cases) {
            const int width = runScript(preview->page(), QStringLiteral("document.getElementById('%1').naturalWidth")
                                                             .arg(QLatin1String(c.id)))
                                  .toInt();
            // The failure message names the case.
            QVERIFY2(width == 7, c.id);
        }
    }

    void linkAction_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("action");
        const int open = int(MarkdownPreview::LinkAction::Open);
        const int ask = int(MarkdownPreview::LinkAction::Ask);
        const int refuse = int(MarkdownPreview::LinkAction::Refuse);
        // Scheme names match whatever their case; http, https and mailto open, unknown schemes
        // such as ftp and tel ask, and script, data, the app's own schemes, executable-looking
        // files, files on a host and text with no scheme are refused.
        QTest::newRow("https") << "https://example.com/a?b#c" << open;
        QTest::newRow("http") << "http://example.com/" << open;
        QTest::newRow("mixed-case http") << "HTTP://example.com/" << open;
        QTest::newRow("mailto") << "mailto:someone@example.com" << open;
        QTest::newRow("javascript") << "javascript:alert(1)" << refuse;
        QTest::newRow("mixed-case javascript") << "JaVaScRiPt:alert(1)" << refuse;
        QTest::newRow("vbscript") << "vbscript:msgbox(1)" << refuse;
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << refuse;
        QTest::newRow("app scheme") << "sorvane://auth/callback?code=x" << refuse;
        QTest::newRow("preview scheme") << "sorvane-preview://abc/x.png" << refuse;
        QTest::newRow("executable") << QUrl::fromLocalFile(QStringLiteral("/bin/sh")).toString() << refuse;
        QTest::newRow("launcher") << QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/x.desktop")).toString() << refuse;
        // An upper-case extension is refused as well.
        QTest::newRow("shell script") << QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/x.SH")).toString() << refuse;
        // A file URL with a host is refused where a local file is only asked about.
        QTest::newRow("remote file") << "file://server/share/doc.md" << refuse;
        QTest::newRow("plain file") << QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/notes.md")).toString() << ask;
        QTest::newRow("ftp") << "ftp://example.com/file" << ask;
        QTest::newRow("tel") << "tel:+123456" << ask;
        QTest::newRow("no scheme") << "relative/path" << refuse;
    }

    void linkAction()
    {
        QFETCH(QString, url);
        QFETCH(int, action);
        // linkAction is static, so no preview or page is needed; the enum goes through int to
        // match the data column.
        QCOMPARE(int(MarkdownPreview::linkAction(QUrl(url))), action);
    }

    // Mail links open at once, so they lose every attachment field before the
    // mail program sees them.
    void mailLinksLoseAttachments_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("handedOver");
        QTest::newRow("plain") << "mailto:a@example.com" << "mailto:a@example.com";
        QTest::newRow("subject and body kept") << "mailto:a@example.com?subject=Hi%20there&body=x"
                                               << "mailto:a@example.com?subject=Hi%20there&body=x";
        // Field names attach and attachment are removed with their values; other fields keep their
        // order and encoding.
        QTest::newRow("attach only") << "mailto:a@example.com?attach=/home/me/.ssh/id_rsa" << "mailto:a@example.com";
        QTest::newRow("attachment among others")
            << "mailto:a@example.com?subject=s&attachment=file:///etc/passwd&body=b"
            << "mailto:a@example.com?subject=s&body=b";
        QTest::newRow("upper case") << "mailto:a@example.com?ATTACH=/etc/passwd&Attachment=/etc/shadow"
                                    << "mailto:a@example.com";
        QTest::newRow("percent-encoded name") << "mailto:a@example.com?%61ttach=/etc/passwd&cc=b@example.com"
                                              << "mailto:a@example.com?cc=b@example.com";
        // %2561 decodes to %61 and again to a, so the name is matched after repeated
        // percent-decoding.
        QTest::newRow("encoded twice") << "mailto:a@example.com?%2561ttachment=/etc/passwd"
                                       << "mailto:a@example.com";
        // Both attach fields go; with an empty recipient path the remaining to field is kept.
        QTest::newRow("repeated") << "mailto:?attach=/a&attach=/b&to=a@example.com" << "mailto:?to=a@example.com";
        // The scheme comes out lower case.
        QTest::newRow("upper-case scheme") << "MAILTO:a@example.com?attach=/etc/passwd" << "mailto:a@example.com";
        // Only field names are matched; a value that reads attach is left alone.
        QTest::newRow("value naming attach kept") << "mailto:a@example.com?subject=attach" 
                                                  << "mailto:a@example.com?subject=attach";
    }

    void mailLinksLoseAttachments()
    {
        QFETCH(QString, link);
        QFETCH(QString, handedOver);
        // No page is loaded: handleExternalLink is called directly, and the opener is replaced so
        // nothing reaches the desktop.
        MarkdownPreview preview;
        QList<QUrl> opened;
        preview.setUrlOpener([&](const QUrl &url) { opened.append(url); });
        preview.handleExternalLink(QUrl(link));
        QCOMPARE(opened.size(), 1);
        // FullyEncoded compares the exact text handed to the opener, encoding included.
        QCOMPARE(opened.constFirst().toString(QUrl::FullyEncoded), handedOver);
    }

    // A link the desktop cannot open: the window says so instead of the click doing
    // nothing.
    void linkTheDesktopCannotOpenIsSaid()
    {
        // No setUrlOpener here, so the preview uses its default path; the stub's received() list
        // at the end shows the URL reached it.
        StubOpener stub(1);
        PatientLauncher launcher;
        m_alerts.asked.clear();
        MarkdownPreview preview;
        preview.handleExternalLink(QUrl(QStringLiteral("https://example.com/page")));
        // The alert may come after handleExternalLink returns, hence the wait.
        QVERIFY(TestDeadline::waitFor([&] { return !m_alerts.asked.isEmpty(); }));
        QCOMPARE(m_alerts.asked.size(), 1);
        QCOMPARE(m_alerts.asked.constFirst().messageText, QStringLiteral("Could not open the link"));
        QCOMPARE(m_alerts.asked.constFirst().accessoryText, QStringLiteral("https://example.com/page"));
        QCOMPARE(stub.received(), QStringList{QStringLiteral("https://example.com/page")});
        // Left empty for the tests that follow.
        m_alerts.asked.clear();
    }

    void clicksFollowThePolicy()
    {
        QTemporaryDir folder;
        QFile sibling(folder.path() + QStringLiteral("/other.md"));
        // The file must exist: canonicalFilePath below returns an empty string for a missing file.
        QVERIFY(sibling.open(QIODevice::WriteOnly));
        sibling.close();

        auto preview = std::make_unique<MarkdownPreview>();
        QList<QUrl> opened;
        preview->setUrlOpener([&](const QUrl &url) { opened.append(url); });
        preview->setBaseURL(QUrl::fromLocalFile(folder.path()));
        // The 4000-pixel block puts the #far heading well below the view, so following the anchor
        // must scroll past 1000.
        preview->setBodyHTML(QStringLiteral(
            "<p><a id=\"web\" href=\"https://example.com/page\">web</a>"
            "<a id=\"blank\" href=\"https://example.com/new\" target=\"_blank\">new window</a>"
            "<a id=\"anchor\" href=\"#far\">anchor</a>"
            "<a id=\"sibling\" href=\"other.md#part\">sibling</a>"
            "<a id=\"app\" href=\"sorvane://open?path=/etc/passwd\">app</a></p>"
            "<div style=\"height: 4000px\"></div><h2 id=\"far\">Far</h2>"));
        QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
        QVERIFY(waitForScript(preview->page(), QStringLiteral("!!document.getElementById('web')")));
        // The shell URL, so later checks can show the page never navigated away from it.
        const QUrl shell = preview->shellURL();
        const auto click = [&](const char *id) {
            runScript(preview->page(), QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
        };

        click("web");
        QVERIFY(TestDeadline::waitFor([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/page"))});
        // A link with target _blank also goes to the opener rather than opening a window.
        click("blank");
        QVERIFY(TestDeadline::waitFor([&] { return opened.size() >= 2; }));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), QUrl(QStringLiteral("https://example.com/new")));

        click("anchor");
        QVERIFY(waitForScript(preview->page(), QStringLiteral("window.scrollY > 1000")));
        QCOMPARE(opened.size(), 2);
        // Only the fragment may differ from the shell URL: the anchor stayed inside the page.
        QCOMPARE(preview->page()->url().adjusted(QUrl::RemoveFragment), shell);

        m_alerts.asked.clear();
        // A Cancel answer means one question and nothing opened.
        m_alerts.answer = 1; // Cancel
        click("sibling");
        QVERIFY(TestDeadline::waitFor([&] { return !m_alerts.asked.isEmpty(); }));
        QCOMPARE(m_alerts.asked.size(), 1);
        QCOMPARE(opened.size(), 2);
        m_alerts.answer = 0; // Open
        click("sibling");
        QVERIFY(TestDeadline::waitFor([&] { return opened.size() >= 3; }));
        QCOMPARE(opened.size(), 3);
        // The preview is expected to hand over the canonical path of the linked file, with the
        // link's fragment kept.
        QUrl expected = QUrl::fromLocalFile(QFileInfo(sibling).canonicalFilePath());
        expected.setFragment(QStringLiteral("part"));
        QCOMPARE(opened.last(), expected);

        m_alerts.asked.clear();
        click("app");
        // Clicks are handled in order: once the next one has arrived, the one to
        // the app's own scheme was refused without a word.
        click("web");
        QVERIFY(TestDeadline::waitFor([&] { return opened.size() >= 4; }));
        QCOMPARE(opened.size(), 4);
        QCOMPARE(opened.last(), QUrl(QStringLiteral("https://example.com/page")));
        QCOMPARE(m_alerts.asked.size(), 0);
        // The app-scheme click did not navigate the page either.
        QCOMPARE(preview->page()->url().adjusted(QUrl::RemoveFragment), shell);
    }

    // A switch of scheme redraws every diagram in the new one at once, from the
    // source it kept, without a new fragment or shell.
    // Compiling the diagram library takes most of a second, so the page gets it with
    // the first diagram, not with the shell; after a new shell, again.
    void diagramLibraryComesWithTheFirstDiagram()
    {
        auto preview = makeLoadedPreview(MarkdownToHTML::renderedBodyHTML(QStringLiteral("# Plain\n\nNo diagram.\n")));
        QVERIFY(preview);
        QVERIFY(waitForScript(preview->page(), QStringLiteral("!!document.querySelector('h1')")));
        // After a body with no diagram, the page has no mermaid object at all.
        QCOMPARE(runScript(preview->page(), QStringLiteral("typeof mermaid")).toString(), QStringLiteral("undefined"));

        const QString diagram = MarkdownToHTML::renderedBodyHTML(
            QStringLiteral("# Plain\n\n```mermaid\nflowchart LR\n  A[Kestrel] --> B[Osprey]\n```\n"));
        // Drawn means marked as processed, holding an SVG, and showing the Kestrel label.
        const QString drawn = QStringLiteral("(function () { var m = document.querySelector('.mermaid');"
                                             " return !!m && m.getAttribute('data-processed') === 'true'"
                                             " && !!m.querySelector('svg') && /Kestrel/.test(m.textContent); })()");
        preview->setBodyHTML(diagram);
        QVERIFY(waitForScript(preview->page(), drawn));

        // A new shell (another theme) starts without it and is given it again.
        QSignalSpy loaded(preview.get(), &QWebEngineView::loadFinished);
        preview->setTheme(PreviewTheme::Serif);
        QVERIFY(loaded.wait(TestDeadline::remainingMs()));
        QVERIFY(waitForScript(preview->page(), drawn));
    }

    void diagramsFollowASchemeSwitch()
    {
        auto preview = makeLoadedPreview(MarkdownToHTML::renderedBodyHTML(QStringLiteral(
            "```mermaid\nflowchart LR\n  A[Kestrel] --> B[Osprey]\n```\n\n"
            "```mermaid\nflowchart TD\n  C[Heron] --> D[Plover]\n```\n")));
        QVERIFY(preview);
        // The light scheme's node fill; drawnIn treats any other fill as the dark scheme.
        const QString lightFill = QStringLiteral("rgb(236, 236, 255)");
        // Every diagram drawn, in the scheme asked for, with its labels.
        const auto drawnIn = [&](bool dark) {
            return QStringLiteral(
                       "(function () { var d = document.querySelectorAll('.mermaid');"
                       " return d.length === 2 && Array.from(d).every(function (m) {"
                       "  var shape = m.querySelector('svg .node rect, svg .node path');"
                       "  return m.getAttribute('data-processed') === 'true' && shape"
                       "   && (getComputedStyle(shape).fill !== '%1') === %2"
                       "   && /Kestrel|Heron/.test(m.textContent); }); })()")
                .arg(lightFill, dark ? QStringLiteral("true") : QStringLiteral("false"));
        };
        QVERIFY(waitForScript(preview->page(), drawnIn(false)));
        // Made after the first drawing, so they count only what the scheme switches cause.
        QSignalSpy pushed(preview.get(), &MarkdownPreview::contentPushed);
        QSignalSpy reloads(preview.get(), &MarkdownPreview::shellLoadStarted);

        preview->setColorScheme(QStringLiteral("dark"));
        QVERIFY(waitForScript(preview->page(), drawnIn(true)));
        // Back and forth quickly: the last scheme wins.
        preview->setColorScheme(QStringLiteral("light"));
        preview->setColorScheme(QStringLiteral("dark"));
        preview->setColorScheme(QStringLiteral("light"));
        QVERIFY(waitForScript(preview->page(), drawnIn(false)));
        // Quick switches leave exactly two SVGs: no diagram drawn twice.
        QCOMPARE(runScript(preview->page(), QStringLiteral("document.querySelectorAll('.mermaid svg').length")).toInt(), 2);
        // Diagrams redraw from source kept in the page: no fragment is sent and no shell loaded.
        QCOMPARE(pushed.count(), 0);
        QCOMPARE(reloads.count(), 0);
    }

    // Each theme shows its own colours in both schemes; the view is grabbed to
    // /tmp/preview-shots for a look.
    void themeColours_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("quoteBar");
        QTest::addColumn<QString>("text");
        const QString lightText = QStringLiteral("rgb(29, 29, 31)");
        const QString darkText = QStringLiteral("rgb(245, 245, 247)");
        // Columns: link colour, heading rule, quotation bar and body text; the text colour is the
        // same in every theme of one scheme.
        QTest::newRow("Default light") << int(PreviewTheme::Standard) << "light" << "rgb(0, 102, 204)" << "rgb(229, 229, 229)" << "rgb(208, 208, 208)" << lightText;
        QTest::newRow("Default dark") << int(PreviewTheme::Standard) << "dark" << "rgb(90, 200, 250)" << "rgb(51, 51, 51)" << "rgb(85, 85, 85)" << darkText;
        QTest::newRow("GitHub light") << int(PreviewTheme::GitHub) << "light" << "rgb(9, 105, 218)" << "rgb(208, 215, 222)" << "rgb(208, 215, 222)" << lightText;
        QTest::newRow("GitHub dark") << int(PreviewTheme::GitHub) << "dark" << "rgb(88, 166, 255)" << "rgb(48, 54, 61)" << "rgb(48, 54, 61)" << darkText;
        QTest::newRow("Serif light") << int(PreviewTheme::Serif) << "light" << "rgb(139, 0, 0)" << "rgb(212, 197, 169)" << "rgb(196, 168, 130)" << lightText;
        QTest::newRow("Serif dark") << int(PreviewTheme::Serif) << "dark" << "rgb(230, 115, 90)" << "rgb(68, 68, 68)" << "rgb(102, 102, 102)" << darkText;
    }

    void themeColours()
    {
        QFETCH(int, theme);
        QFETCH(QString, scheme);
        QFETCH(QString, link);
        QFETCH(QString, rule);
        QFETCH(QString, quoteBar);
        QFETCH(QString, text);
        // Themed before the body is set, so the first shell already has the theme and scheme.
        const auto shown = themedPreview(theme, scheme, QSize(900, 700));
        MarkdownPreview &preview = *shown;
        preview.setBodyHTML(MarkdownToHTML::renderedBodyHTML(QStringLiteral(
            "# Heading one\n\nSome **strong** text with a [link](https://example.com) and `inline code`.\n\n"
            "## Heading two\n\n> A quotation, set apart.\n\n```\ncode block\n```\n\n"
            "| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n- item\n- [x] done\n\nMath $e^{i\\pi}+1=0$.\n\n"
            "```mermaid\nflowchart LR\n  A --> B\n```\n\nText with a footnote.[^1]\n\n[^1]: The note.\n")));
        QVERIFY(TestDeadline::waitFor([&] { return preview.isPageLoaded(); }));
        // The diagram must be drawn before its fill is read below.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.querySelectorAll('.mermaid svg').length > 0")));
        // Reads a computed style property of the first element matching the selector.
        const auto style = [&](const char *selector, const char *property) {
            return runScript(preview.page(), QStringLiteral("getComputedStyle(document.querySelector('%1')).%2")
                                                 .arg(QLatin1String(selector), QLatin1String(property)))
                .toString();
        };
        QCOMPARE(style("#content a", "color"), link);
        QCOMPARE(style("h1", "borderBottomColor"), rule);
        QCOMPARE(style("blockquote", "borderLeftColor"), quoteBar);
        QCOMPARE(style("body", "color"), text);
        // Diagrams follow the assigned scheme too.
        const QString nodeFill = runScript(preview.page(), QStringLiteral(
            "getComputedStyle(document.querySelector('.mermaid svg .node rect, .mermaid svg .node path')).fill")).toString();
        // The node fill must differ from the light fill exactly in the dark scheme; on failure the
        // fill read is shown.
        QVERIFY2((scheme == QLatin1String("dark")) == (nodeFill != QLatin1String("rgb(236, 236, 255)")), qPrintable(nodeFill));

        // A short pause before the grab so the picture is painted; the files are overwritten on
        // every run.
        QTest::qWait(300);
        QDir().mkpath(QStringLiteral("/tmp/preview-shots"));
        const QString name = previewThemeRawValue(PreviewTheme(theme)) + QLatin1Char('-') + scheme;
        preview.grab().save(QStringLiteral("/tmp/preview-shots/%1.png").arg(name));
    }

    // A task item shows its checkbox in the bullet's place and no bullet beside it,
    // checked or not, tight or loose, in every theme and scheme; a plain item keeps
    // its bullet. Read off the picture on screen: the margin left of each item's
    // first line holds nothing but the checkbox.
    void taskItemsShowNoBullet_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("fontSize");
        // Every theme in both schemes at 15 pixels, plus one row at 24 for larger text.
        for (PreviewTheme theme : allPreviewThemes()) {
            for (const char *scheme : {"light", "dark"}) {
                const QByteArray name = previewThemeRawValue(theme).toUtf8() + ' ' + scheme;
                QTest::newRow(name.constData()) << int(theme) << QString::fromLatin1(scheme) << 15;
            }
        }
        QTest::newRow("Default light, large text") << int(PreviewTheme::Standard) << "light" << 24;
    }

    void taskItemsShowNoBullet()
    {
        QFETCH(int, theme);
        QFETCH(QString, scheme);
        QFETCH(int, fontSize);
        const auto shown = themedPreview(theme, scheme, QSize(700, 500));
        MarkdownPreview &preview = *shown;
        preview.setFontSize(fontSize);
        preview.setBodyHTML(MarkdownToHTML::renderedBodyHTML(QStringLiteral(
            "- [ ] open task\n- [x] done task\n- plain item\n\ntext\n\n- [ ] loose task\n\n- [x] loose done\n")));
        // A fixed 60-second wait rather than TestDeadline.
        QVERIFY(QTest::qWaitFor([&] { return preview.isPageLoaded(); }, 60000));
        // Five items in document order: open, done, plain, loose task, loose done; index 2 is the
        // only one without a checkbox.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.querySelectorAll('#content li').length == 5")));
        // The grab must not be taken before the asked font size applies.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("getComputedStyle(document.body).fontSize == '%1px'")
                                                  .arg(fontSize)));
        // Each item: its first line's box, where its text starts, and its checkbox.
        const QJsonArray items = QJsonDocument::fromJson(runScript(preview.page(), QStringLiteral(R"((function () {
            var out = [];
            document.querySelectorAll('#content li').forEach(function (li) {
                var walker = document.createTreeWalker(li, NodeFilter.SHOW_TEXT, {
                    acceptNode: function (n) { return n.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP; } });
                var range = document.createRange();
                range.selectNodeContents(walker.nextNode());
                var line = range.getClientRects()[0];
                var box = li.querySelector('input');
                var b = box ? box.getBoundingClientRect() : null;
                out.push({ left: li.getBoundingClientRect().left, top: line.top, bottom: line.bottom,
                           em: parseFloat(getComputedStyle(li).fontSize),
                           box: b ? [b.left, b.top, b.right, b.bottom] : null });
            });
            return JSON.stringify(out);
        })())")).toString().toUtf8()).array();
        QCOMPARE(items.size(), 5);

        // Marks in the margin left of an item's first line, the checkbox's own
        // rectangle left out; and whether that rectangle shows a box at all.
        struct Margin {
            int marks = 0;
            bool boxDrawn = false;
        };
        // Scans a band 2 em wide left of the item over its first line, 30 pixels at 15-pixel text.
        const auto margin = [](const QImage &image, const QJsonObject &item) {
            Margin found;
            // The background is sampled 20 pixels from the right edge, at the first line's height.
            const QColor page = image.pixelColor(image.width() - 20, int(item[QStringLiteral("top")].toDouble()) + 2);
            const auto differs = [&page](QColor c) {
                // The sum of channel differences must pass 60: body text rgb(29, 29, 31) on a
                // white page gives 226 + 226 + 224 = 676.
                return qAbs(c.red() - page.red()) + qAbs(c.green() - page.green()) + qAbs(c.blue() - page.blue()) > 60;
            };
            QRectF box;
            const QJsonArray b = item[QStringLiteral("box")].toArray();
            // The plain item has no box; a default QRectF contains no point, so its whole band
            // counts as margin.
            if (!b.isEmpty())
                box = QRectF(QPointF(b[0].toDouble(), b[1].toDouble()), QPointF(b[2].toDouble(), b[3].toDouble()));
            const double left = item[QStringLiteral("left")].toDouble();
            const double em = item[QStringLiteral("em")].toDouble();
            for (int y = int(item[QStringLiteral("top")].toDouble()); y < int(item[QStringLiteral("bottom")].toDouble()); ++y) {
                for (int x = int(left - 2 * em); x < int(left); ++x) {
                    // Grown by one pixel on each side so the checkbox's anti-aliased edge is not
                    // counted as a mark.
                    if (box.adjusted(-1, -1, 1, 1).contains(x, y)) {
                        found.boxDrawn = found.boxDrawn || differs(image.pixelColor(x, y));
                        continue;
                    }
                    found.marks += differs(image.pixelColor(x, y));
                }
            }
            return found;
        };
        // The picture is taken once the page has painted: the plain item's bullet shows.
        QImage image;
        // Grabs again until the plain item's bullet shows, which proves the page has painted.
        QVERIFY(QTest::qWaitFor([&] {
            image = preview.grab().toImage();
            return margin(image, items[2].toObject()).marks > 0;
        }, 60000));
        // Each task item, tight and loose: nothing in its margin but a drawn checkbox.
        for (int i : {0, 1, 3, 4}) {
            const Margin found = margin(image, items[i].toObject());
            QVERIFY2(found.marks == 0, qPrintable(QStringLiteral("item %1: %2 marks beside its checkbox").arg(i).arg(found.marks)));
            QVERIFY2(found.boxDrawn, qPrintable(QStringLiteral("item %1: no checkbox in the margin").arg(i)));
        }
    }

    // A column's alignment from the delimiter row beats the themes' left-aligned
    // cells, in the preview and in the exported page (HTML and PDF).
    void tableColumnsKeepTheirAlignment_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("exported");
        for (PreviewTheme theme : allPreviewThemes()) {
            const QByteArray name = previewThemeRawValue(theme).toUtf8();
            QTest::newRow((name + " preview").constData()) << int(theme) << false;
            QTest::newRow((name + " export").constData()) << int(theme) << true;
        }
    }

    void tableColumnsKeepTheirAlignment()
    {
        QFETCH(int, theme);
        QFETCH(bool, exported);
        // Columns without alignment, left, right and centre, from the delimiter row.
        const QString markdown = QStringLiteral("| plain | left | right | centre |\n|---|:---|---:|:---:|\n| a | b | c | d |\n");
        std::unique_ptr<MarkdownPreview> preview;
        std::unique_ptr<QWebEnginePage> exportPage;
        QWebEnginePage *page = nullptr;
        if (exported) {
            exportPage = std::make_unique<QWebEnginePage>();
            // Spied before setHtml so the load is not missed.
            QSignalSpy finished(exportPage.get(), &QWebEnginePage::loadFinished);
            exportPage->setHtml(MarkdownToHTML::documentHTML(markdown, 15, QUrl(), PreviewTheme(theme), QString()));
            QVERIFY(finished.wait(TestDeadline::remainingMs()));
            page = exportPage.get();
        } else {
            preview = std::make_unique<MarkdownPreview>();
            preview->setTheme(PreviewTheme(theme));
            preview->setBodyHTML(MarkdownToHTML::renderedBodyHTML(markdown));
            QVERIFY(TestDeadline::waitFor([&] { return preview->isPageLoaded(); }));
            page = preview->page();
        }
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelectorAll('td').length === 4")));
        // textAlign of every cell, row by row; the header row and the body row must both match.
        const QString aligns = runScript(page, QStringLiteral(
            "Array.from(document.querySelectorAll('tr'), r => Array.from(r.cells, c => getComputedStyle(c).textAlign).join(' ')).join(' | ')")).toString();
        // The column without alignment computes to left, as the themes set it.
        QCOMPARE(aligns, QStringLiteral("left left right center | left left right center"));
    }

private:
    // Lives as long as the test object, installed in initTestCase and removed in cleanupTestCase.
    ScriptedAlerts m_alerts;
    // The preview shared by the editsArriveIntact rows, made by sharedPreview.
    std::unique_ptr<MarkdownPreview> m_shared;
};

SORVANE_WEBENGINE_TEST_MAIN(tst_MarkdownPreview)
#include "tst_MarkdownPreview.moc"
