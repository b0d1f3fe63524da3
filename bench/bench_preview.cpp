// The preview of a 1 MB document. First what the user waits for: one keystroke in
// the editor of a real pane, in the first, middle or last paragraph, to the first
// frame of the page that shows it, through the pane's typing pause, the render, the
// preview's own pause and the page's update; the two pauses are reported on their
// own, and what is left is the work. Then the page alone: a one-word edit from the
// updateContent call to the next frame after layout, and the same document into an
// empty page, shown from the top (the rest follows while the page is idle).
#include "CorpusGenerator.h"
#include "PendingWork.h"
#include "WebEngineBench.h"

#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "editor/EditorView.h"
#include "editor/SorvaneTextView.h"
#include "preview/MarkdownPreview.h"
#include "render/MarkdownToHTML.h"
#include "window/DocumentContentView.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

MarkdownPreview *g_preview = nullptr;
QString g_body;

// Pushes a fragment and waits for the next frame after layout; the seconds taken.
double push(const QString &body, int round)
{
    QWebEnginePage *page = g_preview->page();
    const QString marker = QStringLiteral("done-%1").arg(round);
    const QString script = QStringLiteral("updateContent('") + QString::fromLatin1(body.toUtf8().toBase64())
        + QStringLiteral("'); document.body.offsetHeight; requestAnimationFrame(function () { document.title = '")
        + marker + QStringLiteral("'; });");
    QElapsedTimer timer;
    timer.start();
    page->runJavaScript(script);
    if (!QTest::qWaitFor([&] { return page->title() == marker; }, 60000))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

int g_round = 0;

// Waits until the page has finished what a fill leaves for idle time, as it
// has long before a user's first edit.
bool settled(QWebEnginePage *page = g_preview->page())
{
    auto idle = std::make_shared<bool>(false);
    auto asking = std::make_shared<bool>(false);
    return QTest::qWaitFor(
        [&] {
            if (!*asking) {
                *asking = true;
                page->runJavaScript(QStringLiteral("__sorvaneUpdater.idle()"), [idle, asking](const QVariant &answer) {
                    *idle = answer.toBool();
                    *asking = false;
                });
            }
            return *idle;
        },
        60000);
}

DocumentManager *g_manager = nullptr;

// Stamps, in the page, the first frame after each change of its content: the title
// becomes "frame-<count>-<ms since the epoch>".
const QString frameStamper = QStringLiteral(R"JS(
(function () {
    if (window.__benchFrames !== undefined) return;
    window.__benchFrames = 0;
    var queued = false;
    new MutationObserver(function () {
        if (queued) return;
        queued = true;
        requestAnimationFrame(function () {
            queued = false;
            window.__benchFrames++;
            document.title = 'frame-' + window.__benchFrames + '-' + (performance.timeOrigin + performance.now());
        });
    }).observe(document.getElementById('content'), { childList: true, subtree: true, characterData: true });
})();
)JS");

// Where a paragraph starts: the first, the middle or the last section's.
qsizetype paragraphStart(const QString &text, int where)
{
    qsizetype heading = 0;
    if (where == 1)
        heading = text.indexOf(QStringLiteral("\n#"), text.size() / 2) + 1;
    else if (where == 2)
        heading = text.lastIndexOf(QStringLiteral("\n#")) + 1;
    return text.indexOf(QStringLiteral("\n\n"), heading) + 2;
}

// state.range(0): 0 the first paragraph, 1 the middle one, 2 the last.
void BM_KeystrokeToPreviewFrame(benchmark::State &state)
{
    // A pane as the window shows it, editor beside the preview, made for this run
    // only: the page-only runs below share the engine with no second page.
    DocumentContentView pane(*g_manager, g_manager->documents().first());
    pane.resize(1400, 900);
    pane.show();
    if (!QTest::qWaitFor([&] { return pane.preview()->isPageLoaded() && !pane.isRendering(); }, 120000)) {
        state.SkipWithError("the pane never showed its preview");
        return;
    }
    MarkdownPreview *preview = pane.preview();
    QWebEnginePage *page = preview->page();
    SorvaneTextView *editor = pane.editor()->textView();
    std::vector<double> renderPause, render, pushPause, pageUpdate, total;
    for (auto _ : state) {
        // The pane's work on the last edit (its render, its word count) has run out, the
        // page has taken everything before, and nothing is waiting.
        if (!pendingwork::drainUntimed(state))
            return;
        if (!QTest::qWaitFor([&] { return !pane.isRendering(); }, 120000) || !settled(page)) {
            state.SkipWithError("the preview did not settle");
            return;
        }
        page->runJavaScript(frameStamper);
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(paragraphStart(editor->toPlainText(), int(state.range(0)))));
        editor->setTextCursor(cursor);
        editor->setFocus();
        const QString before = page->title();

        qint64 requested = 0, rendered = 0, pushed = 0;
        QElapsedTimer clock;
        const auto c1 = QObject::connect(&pane, &DocumentContentView::renderRequested, &pane,
                                         [&] { requested = clock.nsecsElapsed(); });
        const auto c2 = QObject::connect(&pane, &DocumentContentView::renderedHTMLChanged, &pane,
                                         [&] { rendered = clock.nsecsElapsed(); });
        const auto c3 = QObject::connect(preview, &MarkdownPreview::contentPushed, preview,
                                         [&] { pushed = clock.nsecsElapsed(); });
        const double keyEpochMs = double(QDateTime::currentMSecsSinceEpoch());
        clock.start();
        QTest::keyClick(editor, Qt::Key_Q);
        const bool shown = QTest::qWaitFor(
            [&] { return pushed > 0 && page->title() != before && page->title().startsWith(QLatin1String("frame-")); },
            120000);
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
        if (!shown || requested == 0 || rendered == 0) {
            state.SkipWithError("the edit never reached the page");
            return;
        }
        const double frameMs = page->title().section(QLatin1Char('-'), 2).toDouble() - keyEpochMs;
        state.SetIterationTime(frameMs / 1000.0);
        total.push_back(frameMs);
        renderPause.push_back(double(requested) / 1e6);
        render.push_back(double(rendered - requested) / 1e6);
        pushPause.push_back(double(pushed - rendered) / 1e6);
        pageUpdate.push_back(frameMs - double(pushed) / 1e6);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["median_ms"] = median(total);
    // The two pauses the pane and the preview wait on purpose.
    state.counters["typing_pause_ms"] = median(renderPause);
    state.counters["push_pause_ms"] = median(pushPause);
    // The work: the render, and the page from the push to the frame.
    state.counters["render_ms"] = median(render);
    state.counters["page_ms"] = median(pageUpdate);
    std::vector<double> work;
    for (size_t i = 0; i < total.size(); ++i)
        work.push_back(total[i] - renderPause[i] - pushPause[i]);
    state.counters["work_ms"] = median(work);
}
BENCHMARK(BM_KeystrokeToPreviewFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_PreviewOneWordEdit(benchmark::State &state)
{
    // The document is on show before the first edit, as in the app.
    if (push(g_body, ++g_round) < 0 || !settled()) {
        state.SkipWithError("the page did not answer");
        return;
    }
    for (auto _ : state) {
        // A different word each round, so the page really changes.
        QString body = g_body;
        body.replace(body.indexOf(QStringLiteral("<p>")) + 3, 0, QStringLiteral("edit%1 ").arg(++g_round));
        const double seconds = push(body, g_round);
        if (seconds < 0) {
            state.SkipWithError("the page did not answer");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = double(g_body.toUtf8().size());
}
BENCHMARK(BM_PreviewOneWordEdit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same edit near the end of the document.
void BM_PreviewOneWordEditAtEnd(benchmark::State &state)
{
    if (push(g_body, ++g_round) < 0 || !settled()) {
        state.SkipWithError("the page did not answer");
        return;
    }
    for (auto _ : state) {
        QString body = g_body;
        body.replace(body.lastIndexOf(QStringLiteral("<p>")) + 3, 0, QStringLiteral("edit%1 ").arg(++g_round));
        const double seconds = push(body, g_round);
        if (seconds < 0) {
            state.SkipWithError("the page did not answer");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PreviewOneWordEditAtEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole document into an empty page: what a new shell or a pasted
// document costs.
void BM_PreviewFullLoad(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const bool cleared = push(QString(), ++g_round) >= 0;
        state.ResumeTiming();
        QElapsedTimer sinceFill;
        sinceFill.start();
        const double seconds = cleared ? push(g_body, ++g_round) : -1;
        if (seconds < 0) {
            state.SkipWithError("the page did not answer");
            return;
        }
        state.SetIterationTime(seconds);
        // The blocks below the first screens go in while the page is idle:
        // how long until the whole document is in and cut.
        state.PauseTiming();
        if (!settled()) {
            state.SkipWithError("the page did not settle");
            return;
        }
        state.counters["all_in_ms"] = double(sinceFill.elapsed());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PreviewFullLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The pane's settings go to a throwaway home, never the user's.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/state")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
    prepareWebEngineBench();
    QApplication app(argc, argv);
    const QString text = corpus::document(1024 * 1024);
    MarkdownPreview preview;
    preview.resize(1000, 800);
    preview.show();
    g_preview = &preview;
    g_body = MarkdownToHTML::renderedBodyHTML(text);
    if (!QTest::qWaitFor([&] { return preview.isPageLoaded(); }, 60000))
        return 1;

    DocumentManager manager;
    manager.newDocument(text, true);
    g_manager = &manager;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
