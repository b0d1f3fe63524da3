// Opening and saving big documents: the strict UTF-8 read, line-ending detection and
// the atomic write that every save goes through; and the longest GUI stall while the
// session of a 50 MB one-paragraph tab is written. Every run reports its peak resident
// memory (peak_rss_MiB), which stays the same from one repetition to the next:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=ON
//   cmake --build build-release --target bench_documents
//   build-release/bench/bench_documents --benchmark_filter=Document/bytes:62914560 --benchmark_repetitions=3
#include "CorpusGenerator.h"
#include "GuiHeartbeat.h"
#include "PeakMemory.h"
#include "PendingWork.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "documents/TabDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

QString writeCorpus(const QTemporaryDir &dir, qsizetype bytes, bool crlf)
{
    TabDocument::FileFormat format;
    format.lineEnding = crlf ? TabDocument::LineEnding::CRLF : TabDocument::LineEnding::LF;
    const QString path = dir.filePath(QStringLiteral("doc-%1-%2.md").arg(bytes).arg(crlf));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(TabDocument::encodeForDisk(corpus::document(bytes), format));
    return path;
}

// Well under what one 60 MB open holds (the bytes read, the text, the spare buffer
// made ready for edits) and well over the noise between runs.
constexpr double peakMarginMiB = 32;

// The benchmark's name and arguments: a run's peak is held against the first run of
// the same.
std::string runKey(const char *name, std::initializer_list<int64_t> arguments)
{
    std::string key = name;
    for (int64_t argument : arguments)
        key += '/' + std::to_string(argument);
    return key;
}

void openDocument(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeCorpus(dir, state.range(0), state.range(1) != 0);
    const PeakMemory peak;
    std::optional<TabDocument::Opened> document;
    for (auto _ : state) {
        // The last tab closes and what it started (its spare buffer) runs out, off the
        // clock: each open starts from the same state, and only the open is timed.
        if (!pendingwork::drainUntimed(state, [&] { document.reset(); }))
            break;
        document = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());
        if (!*document) {
            state.SkipWithError("could not open the corpus file");
            break;
        }
        benchmark::DoNotOptimize((**document)->text().size());
    }
    document.reset();
    pendingwork::drain();
    state.SetBytesProcessed(state.iterations() * state.range(0));
    peak.report(state, runKey("open", {state.range(0), state.range(1)}), peakMarginMiB);
}

void saveDocument(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeCorpus(dir, state.range(0), state.range(1) != 0);
    auto opened = TabDocument::open(QUrl::fromLocalFile(path), {}, QUuid::createUuid());
    if (!opened) {
        state.SkipWithError("could not open the corpus file");
        return;
    }
    TabDocument &document = **opened;
    const PeakMemory peak;
    int round = 0;
    for (auto _ : state) {
        // A real edit each round, so the modified tab is written; the edit itself (a
        // copy of the whole text) and the spare buffer it has made ready meanwhile are
        // not what is measured.
        if (!pendingwork::drainUntimed(state, [&] { document.userEditedRange(0, 0, QString::number(++round)); }))
            break;
        if (!document.save()) {
            state.SkipWithError("could not save");
            break;
        }
    }
    pendingwork::drain();
    state.SetBytesProcessed(state.iterations() * state.range(0));
    peak.report(state, runKey("save", {state.range(0), state.range(1)}), peakMarginMiB);
}

// With repetitions, the fastest run besides the median: on a busy machine it is the
// better estimate of what the work itself costs.
double fastest(const std::vector<double> &runs)
{
    return *std::min_element(runs.begin(), runs.end());
}

// One tab of one 50 MB paragraph, saved text and text both (as an unedited big file
// is). range(0) 1: the timed save, as typing schedules it; 0: the same state written
// on the GUI thread at once, as quitting does. The counter is the longest time the
// GUI thread did not answer its 1 ms timer.
void sessionSaveStall(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    const bool timed = state.range(0) != 0;
    double worst = 0;
    {
        DocumentManager manager;
        DocumentSessionKeeper &keeper = manager.sessionKeeper();
        keeper.setPersistenceIntervals({timed ? 0 : 3600 * 1000, 3600 * 1000, 3600 * 1000});
        QString paragraph = corpus::document(50 << 20);
        paragraph.replace(QLatin1Char('\n'), QLatin1Char(' '));
        manager.newDocument(paragraph, true);
        TabDocument *tab = manager.documents().constFirst();
        const PeakMemory peak;
        const pendingwork::Wait writes = [&keeper] { keeper.persistenceQueueForTesting().waitUntilIdle(); };
        int round = 0;
        for (auto _ : state) {
            // What the last round left (the writer letting go of its copy of the text,
            // the tab's spare buffer) runs out first, off the clock.
            if (!pendingwork::drainUntimed(state, {}, {writes}))
                break;
            state.PauseTiming();
            tab->setText(QString::number(++round) + paragraph);
            state.ResumeTiming();
            GuiHeartbeat heartbeat;
            heartbeat.start();
            QEventLoop loop;
            QObject::connect(&keeper, &DocumentSessionKeeper::sessionStatePersisted, &loop, &QEventLoop::quit);
            if (timed)
                keeper.scheduleSave();
            else
                QTimer::singleShot(0, &keeper, [&keeper, &worst] {
                    // The heartbeat cannot tick after a call that ends the wait: time it whole.
                    QElapsedTimer call;
                    call.start();
                    keeper.persistSessionState();
                    worst = std::max(worst, double(call.nsecsElapsed()) / 1e6);
                });
            loop.exec();
            heartbeat.stop();
            worst = std::max(worst, heartbeat.worstMs());
        }
        pendingwork::drain({writes});
        peak.report(state, runKey("sessionSave", {state.range(0)}), peakMarginMiB);
    }
    pendingwork::drain();
    state.counters["gui_stall_ms"] = worst;
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace

BENCHMARK(sessionSaveStall)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

// The largest size is just under the biggest file a tab opens (TabDocument::maxFileBytes).
// Each size with "\n" and with "\r\n" line breaks: the conversion must stay linear,
// so the crlf:1 rows keep close to the crlf:0 rows at every size.
BENCHMARK(openDocument)
    ->ArgsProduct({{1 << 20, 10 << 20, 60 << 20}, {0, 1}})
    ->ArgNames({"bytes", "crlf"})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(saveDocument)
    ->ArgsProduct({{1 << 20, 10 << 20, 60 << 20}, {0, 1}})
    ->ArgNames({"bytes", "crlf"})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
