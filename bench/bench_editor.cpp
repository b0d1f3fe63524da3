// Editor costs on big generated Markdown, run headless:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_editor
#include "GuiHeartbeat.h"
#include "PendingWork.h"
#include "WebEngineBench.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "editor/EditorView.h"
#include "editor/SorvaneTextView.h"
#include "editor/SpellingDecorator.h"
#include "platform/Settings.h"
#include "preview/MarkdownPreview.h"
#include "window/DocumentContentView.h"
#include "window/OutlineSidebar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Realistic Markdown of about `bytes` characters: headings, prose with emphasis and
// links, lists, task lists, tables, fenced code and quotes. Same text every run.
QString corpus(int bytes)
{
    QRandomGenerator random(42);
    const QStringList words{"the",    "editor", "keeps", "every",  "line",   "markdown", "preview", "quick",
                            "render", "table",  "window", "folder", "speling", "notes", "draft",  "shows",
                            "with",   "and",    "a",      "of",     "to",     "document", "simple", "fast"};
    const auto sentence = [&] {
        QString s;
        const int n = 8 + int(random.bounded(14));
        for (int i = 0; i < n; ++i) {
            QString w = words.at(int(random.bounded(words.size())));
            switch (random.bounded(14)) {
            case 0: w = QStringLiteral("**") + w + QStringLiteral("**"); break;
            case 1: w = QLatin1Char('*') + w + QLatin1Char('*'); break;
            case 2: w = QLatin1Char('`') + w + QLatin1Char('`'); break;
            case 3: w = QLatin1Char('[') + w + QStringLiteral("](https://example.com/") + w + QLatin1Char(')'); break;
            default: break;
            }
            s += (i ? QStringLiteral(" ") : QString()) + w;
        }
        return s + QStringLiteral(". ");
    };
    QString text;
    text.reserve(bytes + 4096);
    int section = 0;
    while (text.size() < bytes) {
        text += QStringLiteral("## Section %1\n\n").arg(++section);
        for (int p = 0; p < 3; ++p)
            text += sentence() + sentence() + sentence() + QStringLiteral("\n\n");
        switch (section % 5) {
        case 0:
            for (int i = 0; i < 4; ++i)
                text += QStringLiteral("- ") + sentence() + QLatin1Char('\n');
            break;
        case 1:
            text += QStringLiteral("- [ ] first task\n- [x] done task\n");
            break;
        case 2:
            text += QStringLiteral("| Name | Value |\n|------|-------|\n| a | 1 |\n| b | 2 |\n");
            break;
        case 3:
            text += QStringLiteral("```cpp\nint main() {\n    return 0; // *not* emphasis\n}\n```\n");
            break;
        default:
            text += QStringLiteral("> ") + sentence() + QStringLiteral("\n\n---\n");
            break;
        }
        text += QLatin1Char('\n');
    }
    return text;
}

const QString &corpusOf(int megabytes)
{
    static QString one = corpus(1 << 20);
    static QString ten = corpus(10 << 20);
    return megabytes == 1 ? one : ten;
}

std::unique_ptr<EditorView> openEditor(const QString &text)
{
    EditorViewConfiguration configuration; // highlighting and spelling on
    auto editor = std::make_unique<EditorView>(QUuid::createUuid(), text, configuration);
    editor->resize(1200, 900);
    editor->show();
    // The whole text in, slice by slice, and nothing left queued: what is measured
    // next works on all of it. A run that cannot settle fails at its first iteration.
    pendingwork::drain();
    return editor;
}

void moveToMiddle(EditorView *editor)
{
    auto *view = editor->textView();
    QTextCursor cursor(view->document());
    cursor.setPosition(view->document()->characterCount() / 2);
    view->setTextCursor(cursor);
    view->centerCursor();
    QApplication::processEvents();
    editor->applySyntaxHighlighting();
    editor->spelling()->check();
    view->viewport()->repaint();
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void reportSpread(benchmark::State &state, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["worst_ms"] = samples.back();
}

// One character typed in the middle, then events processed and the viewport painted.
void BM_Keystroke(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(int(state.range(0))));
    moveToMiddle(editor.get());
    auto *view = editor->textView();
    std::vector<double> samples;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        samples.clear();
        for (int i = 0; i < 200; ++i) {
            const auto start = std::chrono::steady_clock::now();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QApplication::sendEvent(view, &release);
            QApplication::processEvents();
            view->viewport()->repaint();
            samples.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        }
    }
    reportSpread(state, samples);
}
BENCHMARK(BM_Keystroke)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// Vim normal mode in the middle of 10 MB: a mix of moves, edits, undo and paste, each
// key followed by event processing and a repaint. Reported per key and over all keys.
void BM_VimNormalKeys10MB(benchmark::State &state)
{
    EditorViewConfiguration configuration;
    configuration.vimModeEnabled = true;
    auto editor = std::make_unique<EditorView>(QUuid::createUuid(), corpusOf(10), configuration);
    editor->resize(1200, 900);
    editor->show();
    QApplication::processEvents();
    editor->finishLoading();
    moveToMiddle(editor.get());
    auto *view = editor->textView();
    view->setFocus();

    struct Key
    {
        Qt::Key code;
        const char *text;
    };
    const std::vector<std::pair<const char *, std::vector<Key>>> mix{
        {"l", {{Qt::Key_L, "l"}}},
        {"w", {{Qt::Key_W, "w"}}},
        {"j", {{Qt::Key_J, "j"}}},
        {"x", {{Qt::Key_X, "x"}}},
        {"u", {{Qt::Key_U, "u"}}},
        {"dd", {{Qt::Key_D, "d"}, {Qt::Key_D, "d"}}},
        {"p", {{Qt::Key_P, "p"}}},
        {"i_a_Esc", {{Qt::Key_I, "i"}, {Qt::Key_A, "a"}, {Qt::Key_Escape, "\x1b"}}},
    };
    std::vector<double> all;
    std::map<std::string, std::vector<double>> perKey;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        for (int round = 0; round < 40; ++round) {
            for (const auto &[name, keys] : mix) {
                for (const Key &key : keys) {
                    const auto start = std::chrono::steady_clock::now();
                    const QString text = QString::fromLatin1(key.text);
                    QKeyEvent press(QEvent::KeyPress, key.code, Qt::NoModifier, text);
                    QApplication::sendEvent(view, &press);
                    QKeyEvent release(QEvent::KeyRelease, key.code, Qt::NoModifier, text);
                    QApplication::sendEvent(view, &release);
                    QApplication::processEvents();
                    view->viewport()->repaint();
                    const double ms = milliseconds(std::chrono::steady_clock::now() - start);
                    all.push_back(ms);
                    perKey[name].push_back(ms);
                }
            }
        }
    }
    reportSpread(state, all);
    for (auto &[name, samples] : perKey) {
        std::sort(samples.begin(), samples.end());
        state.counters[name + "_median_ms"] = samples[samples.size() / 2];
        state.counters[name + "_worst_ms"] = samples.back();
    }
}
BENCHMARK(BM_VimNormalKeys10MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The debounced highlighting pass over a full screen (plus margins) of 10 MB.
void BM_HighlightPass10MB(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(10));
    moveToMiddle(editor.get());
    std::vector<double> samples;
    for (auto _ : state) {
        // The repaint the last pass asked for, off the clock.
        if (!pendingwork::drainUntimed(state))
            break;
        const auto start = std::chrono::steady_clock::now();
        editor->applySyntaxHighlighting();
        samples.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    reportSpread(state, samples);
}
BENCHMARK(BM_HighlightPass10MB)->Iterations(50)->Unit(benchmark::kMillisecond);

// The same pass followed by the repaint it causes.
void BM_HighlightPassAndPaint10MB(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(10));
    moveToMiddle(editor.get());
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        editor->applySyntaxHighlighting();
        editor->textView()->viewport()->repaint();
    }
}
BENCHMARK(BM_HighlightPassAndPaint10MB)->Iterations(50)->Unit(benchmark::kMillisecond);

// The spelling pass over the visible lines (cache warm after the first).
void BM_SpellPass10MB(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(10));
    moveToMiddle(editor.get());
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        editor->spelling()->check();
    }
}
BENCHMARK(BM_SpellPass10MB)->Iterations(50)->Unit(benchmark::kMillisecond);

// The spelling pass in the middle of 10 MB right after a character typed at the top:
// whether each line starts inside a fence or a formula is worked out again from there
// down to the lines on show.
void BM_SpellPassAfterEditAtTop10MB(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(10));
    editor->finishLoading();
    moveToMiddle(editor.get());
    QTextCursor top(editor->textView()->document());
    std::vector<double> samples;
    for (auto _ : state) {
        top.setPosition(0);
        top.insertText(QStringLiteral("x"));
        const auto start = std::chrono::steady_clock::now();
        editor->spelling()->check();
        samples.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    reportSpread(state, samples);
}
BENCHMARK(BM_SpellPassAfterEditAtTop10MB)->Iterations(20)->Unit(benchmark::kMillisecond);

// Opening 10 MB into the editor until the whole text is in, not just the first screen:
// the first paint, then the rest while the window keeps answering. Reports the first
// paint and the longest time the GUI thread went without turning its event loop (and
// the CPU time the thread itself spent in that longest gap).
void BM_Load10MBEditorView(benchmark::State &state)
{
    const QString &text = corpusOf(10);
    std::vector<double> firstPaint;
    double longestStall = 0;
    double longestStallCpu = 0;
    std::optional<EditorView> editor;
    for (auto _ : state) {
        // The last editor goes, and what it left queued runs out, off the clock.
        if (!pendingwork::drainUntimed(state, [&] { editor.reset(); }))
            break;
        GuiHeartbeat heartbeat;
        heartbeat.start();
        const auto start = std::chrono::steady_clock::now();
        EditorViewConfiguration configuration;
        editor.emplace(QUuid::createUuid(), text, configuration);
        editor->resize(1200, 900);
        editor->show();
        editor->textView()->viewport()->repaint();
        firstPaint.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        while (editor->isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        longestStall = std::max(longestStall, heartbeat.worstMs());
        longestStallCpu = std::max(longestStallCpu, heartbeat.worstCpuMs());
    }
    editor.reset();
    pendingwork::drain();
    if (firstPaint.empty())
        return;
    std::sort(firstPaint.begin(), firstPaint.end());
    state.counters["first_paint_ms"] = firstPaint[firstPaint.size() / 2];
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_stall_cpu_ms"] = longestStallCpu;
}
BENCHMARK(BM_Load10MBEditorView)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a bare QPlainTextEdit given the same text.
void BM_Load10MBBareWidget(benchmark::State &state)
{
    const QString &text = corpusOf(10);
    std::optional<QPlainTextEdit> edit;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state, [&] { edit.reset(); }))
            break;
        edit.emplace();
        edit->setPlainText(text);
        edit->resize(1200, 900);
        edit->show();
        edit->viewport()->repaint();
    }
    edit.reset();
    pendingwork::drain();
}
BENCHMARK(BM_Load10MBBareWidget)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keys as a person types them: 120 ms apart in bursts of five, with pauses between
// bursts past the highlighting (0.3 s), render (0.35 s), spelling and word-count
// (0.5 s) delays, varied so those passes run between keys and just as the next burst
// starts. Each key is timed from when it was due to the frame showing it: a key that
// waited for a pass counts the wait.
struct PacedRun
{
    std::vector<double> latencies;
    // The most CPU time the GUI thread itself spent on one key, from the end of the
    // wait to its frame: on a busy machine the latencies also hold time spent waiting
    // for a core, this only our own work.
    double worstKeyCpuMs = 0;
    // The longest the GUI thread went without turning its event loop while the keys
    // came, pauses included, and the CPU time it spent in the busiest such gap: a pass
    // that stalls between keys shows here.
    double longestStallMs = 0;
    double longestStallCpuMs = 0;
};

PacedRun typePaced(QWidget *text, QWidget *viewport, int keys)
{
    static constexpr int pauses[] = {300, 340, 380, 460, 500, 540, 620};
    PacedRun run;
    GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    qint64 due = clock.nsecsElapsed();
    for (int k = 0; k < keys; ++k) {
        due += qint64(k % 5 == 0 ? pauses[(k / 5) % std::size(pauses)] : 120) * 1000000;
        const qint64 wait = (due - clock.nsecsElapsed()) / 1000000;
        if (wait > 0) {
            QEventLoop loop;
            QTimer::singleShot(int(wait), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const qint64 cpuAtKey = GuiHeartbeat::threadCpuNs();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(text, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(text, &release);
        QApplication::processEvents();
        viewport->repaint();
        run.latencies.push_back(double(clock.nsecsElapsed() - due) / 1e6);
        run.worstKeyCpuMs = std::max(run.worstKeyCpuMs, double(GuiHeartbeat::threadCpuNs() - cpuAtKey) / 1e6);
    }
    // The passes the last keys started run out before the figure is taken.
    QEventLoop after;
    QTimer::singleShot(1000, &after, &QEventLoop::quit);
    after.exec();
    heartbeat.stop();
    run.longestStallMs = heartbeat.worstMs();
    run.longestStallCpuMs = heartbeat.worstCpuMs();
    return run;
}

void reportPaced(benchmark::State &state, PacedRun run)
{
    std::vector<double> &latencies = run.latencies;
    state.counters["over_16ms"] = double(std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 16; }));
    state.counters["keys"] = double(latencies.size());
    state.counters["worst_key_cpu_ms"] = run.worstKeyCpuMs;
    state.counters["longest_stall_ms"] = run.longestStallMs;
    state.counters["longest_stall_cpu_ms"] = run.longestStallCpuMs;
    reportSpread(state, std::move(latencies));
}

constexpr int pacedKeys = 70;

// Waits until the pane's preview page has loaded, received the first render and
// finished what that fill leaves for idle time: the page as a user has it long before
// the first key.
bool previewSettled(DocumentContentView &pane, const int &pushes)
{
    MarkdownPreview *preview = pane.preview();
    QElapsedTimer waited;
    waited.start();
    const auto waitFor = [&](const std::function<bool()> &done) {
        while (!done() && waited.elapsed() < 180000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    };
    if (!waitFor([&] { return preview->isPageLoaded() && !pane.isRendering() && pushes > 0; }))
        return false;
    bool idle = false;
    bool asking = false;
    return waitFor([&] {
        if (!asking) {
            asking = true;
            preview->page()->runJavaScript(QStringLiteral("typeof __sorvaneUpdater !== 'undefined' && __sorvaneUpdater.idle()"),
                                           [&](const QVariant &answer) {
                                               idle = answer.toBool();
                                               asking = false;
                                           });
        }
        return idle;
    });
}

// The paced keys into the middle of 10 MB in the document pane the window shows, with
// highlighting and spell checking on and the pane's own work (word count, preview
// render on its worker and the page's update) running as it does for the user; the
// argument shows the outline beside it.
void typePacedInPane(benchmark::State &state)
{
    Settings::shared().setShowOutline(state.range(0) != 0);
    DocumentManager manager;
    manager.newDocument(corpusOf(10), true);
    TabDocument *document = manager.selectedDocument();
    DocumentContentView pane(manager, document);
    pane.resize(1400, 900);
    int pushes = 0;
    QObject::connect(pane.preview(), &MarkdownPreview::contentPushed, [&pushes] { ++pushes; });
    pane.show();
    QApplication::processEvents();
    EditorView *editor = pane.editor();
    while (editor->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The first render of 10 MB takes seconds on its worker and the page fills in
    // after; typing starts once it is all in.
    if (!previewSettled(pane, pushes)) {
        state.SkipWithError("the preview page never showed the document");
        return;
    }
    if ((state.range(0) != 0) != (pane.outline() != nullptr)) {
        state.SkipWithError("the outline is not as asked");
        return;
    }
    moveToMiddle(editor);
    const int pushedBefore = pushes;
    PacedRun run;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        run = typePaced(editor->textView(), editor->textView()->viewport(), pacedKeys);
    }
    state.counters["pushes"] = double(pushes - pushedBefore);
    if (pane.outline())
        state.counters["headings"] = double(pane.outline()->items().size());
    reportPaced(state, std::move(run));
    Settings::shared().setShowOutline(false);
}

// A row with a pane leaves renders of its text running on the pool and the web engine
// tearing its page down on the GUI thread; the next row starts once that is done.
void settleAfterPane()
{
    pendingwork::drain();
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
}

void BM_KeystrokePaced10MB(benchmark::State &state)
{
    typePacedInPane(state);
    settleAfterPane();
}
BENCHMARK(BM_KeystrokePaced10MB)->ArgName("outline")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same keys into the editor alone (highlighting and spell checking on), without the
// pane around it: what the editing surface itself costs.
void BM_KeystrokePaced10MBEditorOnly(benchmark::State &state)
{
    auto editor = openEditor(corpusOf(10));
    while (editor->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    moveToMiddle(editor.get());
    PacedRun run;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        run = typePaced(editor->textView(), editor->textView()->viewport(), pacedKeys);
    }
    reportPaced(state, std::move(run));
}
BENCHMARK(BM_KeystrokePaced10MBEditorOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same keys on the same schedule into a bare QPlainTextEdit holding the
// same text.
void BM_KeystrokePaced10MBBareWidget(benchmark::State &state)
{
    QPlainTextEdit edit;
    edit.setPlainText(corpusOf(10));
    edit.resize(1400, 900);
    edit.show();
    QTextCursor cursor(edit.document());
    cursor.setPosition(edit.document()->characterCount() / 2);
    edit.setTextCursor(cursor);
    edit.centerCursor();
    QApplication::processEvents();
    PacedRun run;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state))
            break;
        run = typePaced(&edit, edit.viewport(), pacedKeys);
    }
    reportPaced(state, std::move(run));
}
BENCHMARK(BM_KeystrokePaced10MBBareWidget)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 50 MB of one paragraph, as text, the way the document file reads it.
QString oneParagraph(qsizetype bytes)
{
    const QString sentence = QStringLiteral("Words run on *without* a break, [linked](https://example.com) and "
                                            "`coded`, for ever and ever in one paragraph. ");
    QString text;
    text.reserve(bytes + sentence.size());
    while (text.size() < bytes)
        text += sentence;
    return text;
}

// The editor alone given 50 MB of one paragraph: the first paint, when the whole text is
// in, and the longest GUI stall meanwhile.
void BM_Load50MBOneParagraphEditorView(benchmark::State &state)
{
    const QString text = oneParagraph(50 * 1024 * 1024);
    std::vector<double> firstPaint;
    double longestStall = 0;
    double longestStallCpu = 0;
    std::optional<EditorView> editor;
    for (auto _ : state) {
        if (!pendingwork::drainUntimed(state, [&] { editor.reset(); }))
            break;
        GuiHeartbeat heartbeat;
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        EditorViewConfiguration configuration;
        editor.emplace(QUuid::createUuid(), text, configuration);
        editor->resize(1400, 900);
        editor->show();
        editor->textView()->viewport()->repaint();
        firstPaint.push_back(double(clock.nsecsElapsed()) / 1e6);
        while (editor->isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        longestStall = std::max(longestStall, heartbeat.worstMs());
        longestStallCpu = std::max(longestStallCpu, heartbeat.worstCpuMs());
        if (!editor->isLongLineMode()) {
            state.SkipWithError("the paragraph went in as one line");
            break;
        }
    }
    editor.reset();
    pendingwork::drain();
    if (firstPaint.empty())
        return;
    std::sort(firstPaint.begin(), firstPaint.end());
    state.counters["first_paint_ms"] = firstPaint[firstPaint.size() / 2];
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_stall_cpu_ms"] = longestStallCpu;
}
BENCHMARK(BM_Load50MBOneParagraphEditorView)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hostile case: a 50 MB Markdown file of one paragraph (under the 64 MB cap),
// opened through the document manager into the document pane as the window does it.
// Reports the first paint (the window answers), when the whole text was in the editor,
// and the longest GUI stall from the open until two seconds after that.
void BM_OpenOneParagraph50MB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paragraph.md"));
    {
        const QByteArray text = oneParagraph(50 * 1024 * 1024).toUtf8();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    std::vector<double> firstPaint;
    std::vector<double> loaded;
    double longestStall = 0;
    double longestStallCpu = 0;
    std::unique_ptr<DocumentContentView> pane;
    std::optional<DocumentManager> manager;
    const auto closePane = [&] {
        pane.reset();
        manager.reset();
    };
    for (auto _ : state) {
        // The last pane and its tab go, and their renders, counts and spare buffers
        // run out, off the clock.
        if (!pendingwork::drainUntimed(state, closePane))
            break;
        GuiHeartbeat heartbeat;
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        manager.emplace();
        manager->openFile(path);
        TabDocument *document = manager->selectedDocument();
        if (!document) {
            state.SkipWithError("the file did not open");
            break;
        }
        pane = std::make_unique<DocumentContentView>(*manager, document);
        pane->resize(1400, 900);
        pane->show();
        pane->repaint();
        firstPaint.push_back(double(clock.nsecsElapsed()) / 1e6);
        while (pane->editor()->isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        loaded.push_back(double(clock.nsecsElapsed()) / 1e6);
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
        heartbeat.stop();
        longestStall = std::max(longestStall, heartbeat.worstMs());
        longestStallCpu = std::max(longestStallCpu, heartbeat.worstCpuMs());
    }
    closePane();
    pendingwork::drain();
    if (firstPaint.empty())
        return;
    std::sort(firstPaint.begin(), firstPaint.end());
    std::sort(loaded.begin(), loaded.end());
    state.counters["first_paint_ms"] = firstPaint[firstPaint.size() / 2];
    state.counters["all_in_ms"] = loaded[loaded.size() / 2];
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_stall_cpu_ms"] = longestStallCpu;
}
BENCHMARK(BM_OpenOneParagraph50MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Keep the user's own spelling word list out of it.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path()));
    // The document pane builds its preview: the web engine set up as the application
    // does it, its page scheme included, or the page never loads.
    prepareWebEngineBench();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
