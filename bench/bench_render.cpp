#include "CorpusGenerator.h"
#include "render/MarkdownToHTML.h"
#include "render/PageAddresses.h"

#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace {

// Real-shaped documents beside the generated corpus (kinds below 0; the stress
// shapes are 0 and up).
enum Real {
    Document = -1,
    Changelog = -2,    // release notes with long lists and reference definitions
    Readmes = -3,      // the READMEs and CHANGELOGs of the installed web libraries, joined
    Table = -4,        // a table of plain rows; the size is the number of rows
    ReferenceLinks = -5,
    ThematicBreak = -6, // one line of "*"
    Paragraphs = -7,    // prose in paragraphs of two lines, a heading before every fifth
};

// Real documents written by people: every README and CHANGELOG under the web
// libraries' node_modules, in path order, joined (and joined again) to `chars`.
QString joinedReadmes(qsizetype chars)
{
    QStringList files;
    QDirIterator it(QStringLiteral(SORVANE_NODE_MODULES), {QStringLiteral("README.md"), QStringLiteral("CHANGELOG.md")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    QString out;
    while (!files.isEmpty() && out.size() < chars) {
        for (const QString &path : files) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                out += QString::fromUtf8(file.readAll()) + QStringLiteral("\n\n");
            if (out.size() >= chars)
                break;
        }
    }
    return out;
}

QString &cachedDocument(int kind, qsizetype bytes)
{
    static std::map<std::pair<int, qsizetype>, QString> cache;
    auto &slot = cache[{kind, bytes}];
    if (slot.isEmpty()) {
        switch (kind) {
        case Document: slot = corpus::document(bytes); break;
        case Changelog: slot = corpus::changelog(bytes); break;
        case Readmes: slot = joinedReadmes(bytes); break;
        case Table: slot = corpus::table(int(bytes)); break;
        case ReferenceLinks: slot = corpus::referenceLinks(bytes); break;
        case ThematicBreak: slot = QString(bytes, QLatin1Char('*')); break;
        case Paragraphs: slot = corpus::prose(bytes); break;
        default: slot = corpus::stress(corpus::Stress(kind), bytes); break;
        }
    }
    return slot;
}

// The whole text in one piece, nothing kept from an earlier render: what a
// first render costs.
void renderedBody(benchmark::State &state, int kind)
{
    const QString &text = cachedDocument(kind, state.range(0));
    // One warm render first, as node's timing does: the context's set-up and
    // the first compilation of marked are no part of a render.
    benchmark::DoNotOptimize(MarkdownToHTML::wholeBodyHTML(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownToHTML::wholeBodyHTML(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

void libraryOnly(benchmark::State &state)
{
    const QString &text = cachedDocument(-1, state.range(0));
    benchmark::DoNotOptimize(MarkdownToHTML::libraryHTML(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownToHTML::libraryHTML(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

// The sanitiser alone on marked's output: the part of renderedBodyHTML that
// runs outside JavaScript.
void sanitizeOnly(benchmark::State &state)
{
    const QString html = MarkdownToHTML::libraryHTML(cachedDocument(-1, state.range(0))).value_or(QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownToHTML::sanitizeHTML(html));
    state.SetBytesProcessed(int64_t(state.iterations()) * html.toUtf8().size());
}

// Raw HTML whose first tag the end of the text cuts off (an unclosed quote), then a
// long run of "<": no "<" may cost a read to the end of the text again.
void sanitizeCutOffTags(benchmark::State &state)
{
    const QString html = QStringLiteral("<div title=\"") + QStringLiteral("<b x ").repeated(state.range(0) / 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownToHTML::sanitizeHTML(html));
    state.SetBytesProcessed(int64_t(state.iterations()) * html.toUtf8().size());
}

// The standalone page's pass over a rendered body that makes its links, pictures and
// styles reach the document's folder: what an export adds to the render.
void pageAddresses(benchmark::State &state, int kind)
{
    const QString body = MarkdownToHTML::wholeBodyHTML(cachedDocument(kind, state.range(0)));
    const PageAddresses addresses(QUrl::fromLocalFile(QStringLiteral("/home/user/Bob's notes (2024)/")));
    for (auto _ : state)
        benchmark::DoNotOptimize(addresses.rewrite(body));
    state.SetBytesProcessed(int64_t(state.iterations()) * body.toUtf8().size());
}

// A one-word edit in the middle of a text rendered before: what the preview's
// render costs while the user types (the whole text is lexed again, the chunks the
// edit did not touch are kept). `plain` takes the footnote references out of the
// generated document.
void editRender(benchmark::State &state, bool plain)
{
    QString text = cachedDocument(-1, state.range(0));
    if (plain)
        text.replace(QStringLiteral("[^n"), QStringLiteral("(n"));
    MarkdownToHTML::renderedBodyHTML(text);
    const qsizetype middle = text.indexOf(QLatin1Char(' '), text.size() / 2);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text.insert(middle, QStringLiteral(" w%1").arg(round++));
        state.ResumeTiming();
        benchmark::DoNotOptimize(MarkdownToHTML::renderedBodyHTML(text));
    }
}

// The preview's render of a real document never rendered before: in chunks, each
// under the default budget. Fails when any part of it shows as its source.
void firstRenderInChunks(benchmark::State &state, int kind)
{
    const QString &text = cachedDocument(kind, state.range(0));
    MarkdownToHTML::setRenderBudget({});
    for (auto _ : state) {
        state.PauseTiming();
        MarkdownToHTML::setRenderBudget({});
        state.ResumeTiming();
        const QString html = MarkdownToHTML::renderedBodyHTML(text);
        if (html.contains(QLatin1String("render-over-budget"))) {
            state.SkipWithError("part of the document went over its budget");
            break;
        }
    }
    MarkdownToHTML::setRenderBudget([](QStringView) { return std::numeric_limits<double>::infinity(); });
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

// A text never rendered before, block by block as the preview renders it (every
// block goes through marked; nothing is kept from before). The seed runs on across
// calls: the library calls this again for its estimate, each size and each
// repetition, and a seed used before would find its blocks in the cache.
void firstRenderInBlocks(benchmark::State &state)
{
    static uint64_t seed = 100;
    for (auto _ : state) {
        state.PauseTiming();
        const QString text = corpus::document(state.range(0), ++seed).replace(QStringLiteral("[^n"), QStringLiteral("(n"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(MarkdownToHTML::renderedBodyHTML(text));
    }
}

void md4cFloor(benchmark::State &state)
{
    const QByteArray text = cachedDocument(-1, state.range(0)).toUtf8();
    for (auto _ : state) {
        std::string out;
        md_html(text.constData(), MD_SIZE(text.size()),
                [](const MD_CHAR *data, MD_SIZE size, void *user) { static_cast<std::string *>(user)->append(data, size); },
                &out, MD_DIALECT_GITHUB, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// marked under node on the same file, in node's own context: plain marked as it
// ships, or with the same footnote and math extensions as ours. Node reports the
// median of its warm runs (at least `runs` and two seconds' worth), which stands as
// the iteration time; our whole-body render of the same text is timed the same way
// beside it (ours_ratio is ours over node's), and so is the preview's render, in
// chunks from nothing kept (preview_ratio).
void nodeMarked(benchmark::State &state, int kind, bool extended)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.md"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the document");
        return;
    }
    const QString &text = cachedDocument(kind, state.range(0));
    file.write(text.toUtf8());
    file.close();
    const int runs = state.range(0) >= 1024 * 1024 ? 10 : 30;
    double nodeMs = 0;
    double nodeRuns = 0;
    double nodeCpuMs = 0;
    for (auto _ : state) {
        QProcess node;
        node.start(QStringLiteral("node"), {QStringLiteral(SORVANE_NODE_REFERENCE), QStringLiteral(SORVANE_MARKED_PATH),
                                            QStringLiteral(SORVANE_FOOTNOTES_PATH), QStringLiteral(SORVANE_MATH_PATH),
                                            QStringLiteral("--time"), path, QString::number(runs),
                                            extended ? QStringLiteral("extended") : QStringLiteral("plain")});
        if (!node.waitForFinished(600000) || node.exitCode() != 0) {
            state.SkipWithError("node failed");
            return;
        }
        const QList<QByteArray> answer = node.readAllStandardOutput().trimmed().split(' ');
        nodeMs = answer.value(0).toDouble();
        nodeRuns = answer.value(1).toDouble();
        nodeCpuMs = answer.value(2).toDouble();
        state.SetIterationTime(nodeMs / 1000.0);
    }
    // Ours, warm, the same way: the median wall and CPU times of as many runs.
    const auto medians = [runs](const std::function<void()> &prepare, const std::function<void()> &render) {
        std::vector<double> wall;
        std::vector<double> cpu;
        QElapsedTimer total;
        total.start();
        while (wall.size() < size_t(runs) || total.elapsed() < 2000) {
            prepare();
            QElapsedTimer one;
            one.start();
            const double started = processCpuMs();
            render();
            cpu.push_back(processCpuMs() - started);
            wall.push_back(double(one.nsecsElapsed()) / 1e6);
            if (wall.size() >= 1000)
                break;
        }
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        return std::pair(wall[wall.size() / 2], cpu[cpu.size() / 2]);
    };
    benchmark::DoNotOptimize(MarkdownToHTML::wholeBodyHTML(text));
    const auto [oursMs, oursCpuMs] =
        medians([] {}, [&text] { benchmark::DoNotOptimize(MarkdownToHTML::wholeBodyHTML(text)); });
    // The preview's own render (in chunks when the text is long), nothing kept from
    // the run before, under the default budget.
    const double previewMs = medians([] { MarkdownToHTML::setRenderBudget({}); },
                                     [&text] { benchmark::DoNotOptimize(MarkdownToHTML::renderedBodyHTML(text)); })
                                 .first;
    MarkdownToHTML::setRenderBudget([](QStringView) { return std::numeric_limits<double>::infinity(); });
    state.counters["preview_ms"] = previewMs;
    state.counters["preview_ratio"] = nodeMs > 0 ? previewMs / nodeMs : 0;
    state.counters["node_runs"] = nodeRuns;
    state.counters["ours_ms"] = oursMs;
    state.counters["ours_ratio"] = nodeMs > 0 ? oursMs / nodeMs : 0;
    // CPU time of each whole process (script engine's collector threads included): on a
    // busy machine the fairer comparison.
    state.counters["node_cpu_ms"] = nodeCpuMs;
    state.counters["ours_cpu_ms"] = oursCpuMs;
    state.counters["cpu_ratio"] = nodeCpuMs > 0 ? oursCpuMs / nodeCpuMs : 0;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (qsizetype s : {10 * 1024, 100 * 1024, 1024 * 1024, 5 * 1024 * 1024})
        b->Arg(s);
    b->Unit(benchmark::kMillisecond);
}

void stressSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(500 * 1024)->Unit(benchmark::kMillisecond)->Iterations(3);
}

void hostileSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->Iterations(5);
}

} // namespace

BENCHMARK_CAPTURE(renderedBody, document, -1)->Apply(sizes)->MinTime(1.0);
BENCHMARK(libraryOnly)->Apply(sizes)->MinTime(1.0);
BENCHMARK_CAPTURE(editRender, document, false)->Apply(sizes);
BENCHMARK_CAPTURE(editRender, withoutFootnoteReferences, true)->Apply(sizes);
BENCHMARK(firstRenderInBlocks)->Apply(sizes);
BENCHMARK(sanitizeOnly)->Apply(sizes);
BENCHMARK_CAPTURE(pageAddresses, document, -1)->Apply(sizes);
BENCHMARK_CAPTURE(pageAddresses, readmes, int(Readmes))->Apply(sizes);
BENCHMARK(sanitizeCutOffTags)->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, document_plain, -1, false)->Apply(sizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(nodeMarked, document_extended, -1, true)->Apply(sizes)->UseManualTime()->Iterations(1);
BENCHMARK(md4cFloor)->Apply(sizes);

BENCHMARK_CAPTURE(renderedBody, longParagraph, int(corpus::Stress::LongParagraph))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, longParagraph, int(corpus::Stress::LongParagraph), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(renderedBody, deepLists, int(corpus::Stress::DeepLists))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, deepLists, int(corpus::Stress::DeepLists), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(renderedBody, bigTable, int(corpus::Stress::BigTable))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, bigTable, int(corpus::Stress::BigTable), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(renderedBody, manyQuotes, int(corpus::Stress::ManyQuotes))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, manyQuotes, int(corpus::Stress::ManyQuotes), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(renderedBody, setextHeadings, int(corpus::Stress::SetextHeadings))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, setextHeadings, int(corpus::Stress::SetextHeadings), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(renderedBody, references, int(corpus::Stress::References))->Apply(stressSizes);
BENCHMARK_CAPTURE(nodeMarked, references, int(corpus::Stress::References), false)->Apply(stressSizes)->UseManualTime()->Iterations(1);
// A cut-off tag whose quoted value is 1 MiB of "<", beside 1 MiB of plain text: the
// first must stay within a small multiple of the second.
BENCHMARK_CAPTURE(renderedBody, plainText, int(corpus::Stress::PlainText))->Apply(hostileSizes);
BENCHMARK_CAPTURE(renderedBody, cutOffAttribute, int(corpus::Stress::CutOffAttribute))->Apply(hostileSizes);
BENCHMARK_CAPTURE(nodeMarked, cutOffAttribute, int(corpus::Stress::CutOffAttribute), false)->Apply(hostileSizes)->UseManualTime()->Iterations(1);

// Real-shaped documents: the whole render beside marked under node, and the preview's
// first render in chunks under the default budget.
void realSizes(benchmark::internal::Benchmark *b, qsizetype size)
{
    b->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(3);
}
#define SORVANE_REAL_DOCUMENT(name, kind, size)                                                                     \
    BENCHMARK_CAPTURE(renderedBody, name, kind)->Apply([](auto *b) { realSizes(b, size); });                        \
    BENCHMARK_CAPTURE(firstRenderInChunks, name, kind)->Apply([](auto *b) { realSizes(b, size); });                 \
    BENCHMARK_CAPTURE(nodeMarked, name##_plain, kind, false)                                                        \
        ->Apply([](auto *b) { realSizes(b, size); })                                                                \
        ->UseManualTime()                                                                                           \
        ->Iterations(1);                                                                                            \
    BENCHMARK_CAPTURE(nodeMarked, name##_extended, kind, true)                                                      \
        ->Apply([](auto *b) { realSizes(b, size); })                                                                \
        ->UseManualTime()                                                                                           \
        ->Iterations(1)
SORVANE_REAL_DOCUMENT(prose, int(corpus::Stress::PlainText), 1024 * 1024);
SORVANE_REAL_DOCUMENT(paragraphs, Paragraphs, 1024 * 1024);
SORVANE_REAL_DOCUMENT(changelog, Changelog, 1024 * 1024);
SORVANE_REAL_DOCUMENT(readmes, Readmes, 3 * 1024 * 1024);
SORVANE_REAL_DOCUMENT(table, Table, 20000);
SORVANE_REAL_DOCUMENT(referenceLinks, ReferenceLinks, 256 * 1024);
SORVANE_REAL_DOCUMENT(thematicBreak, ThematicBreak, 1024 * 1024);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // What a render costs, however long: no block may give up on its budget here.
    MarkdownToHTML::setRenderBudget([](QStringView) { return std::numeric_limits<double>::infinity(); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
