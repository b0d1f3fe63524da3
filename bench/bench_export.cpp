// PDF export as the command runs it (the standalone page, the hidden web view loading
// it from a file, the wait for fonts, math and diagrams, printing and the write), side
// by side in each round with the web engine printing the same page with nothing else
// waiting: a page loaded from the same file and printed as soon as it has loaded.
// Counters: alone_ms (that print alone), ratio (the whole export, from the call to its
// completion, over the print alone), the export's time in each stage, and setup_ms, the
// part before the first stage (the page's temporary file and the hidden view).
#include "CorpusGenerator.h"
#include "PendingWork.h"
#include "WebEngineBench.h"
#include "export/DocumentExporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <array>
#include <optional>

namespace {

using Stage = DocumentExporter::Stage;

struct Run {
    double ms = -1;
    std::array<double, 4> stageMs{};
};

Run exportOnce(DocumentExporter &exporter, const QString &page, const QString &path)
{
    Run run;
    QEventLoop loop;
    bool ok = false;
    QElapsedTimer clock;
    std::optional<Stage> stage;
    qint64 stageStart = 0;
    const auto enter = [&](std::optional<Stage> next) {
        const qint64 now = clock.nsecsElapsed();
        if (stage)
            run.stageMs[size_t(*stage)] += double(now - stageStart) / 1e6;
        stage = next;
        stageStart = now;
    };
    clock.start();
    exporter.writePDF(
        page, path,
        [&](const DocumentExporter::Outcome &result) {
            ok = result.status == DocumentExporter::Outcome::Status::Succeeded;
            enter(std::nullopt);
            run.ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        },
        [&](Stage next, int) {
            if (!stage || *stage != next)
                enter(next);
        });
    loop.exec();
    if (!ok)
        run.ms = -1;
    return run;
}

// The engine alone: load the page file, print once loaded, nothing in between.
Run printAlone(const QString &pageFile)
{
    Run run;
    QWebEnginePage page;
    page.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    page.settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool loaded) {
        if (!loaded) {
            loop.quit();
            return;
        }
        page.printToPdf(
            [&](const QByteArray &pdf) {
                if (!pdf.isEmpty())
                    run.ms = double(clock.nsecsElapsed()) / 1e6;
                loop.quit();
            },
            DocumentExporter::pdfPageLayout());
    });
    clock.start();
    page.load(QUrl::fromLocalFile(pageFile));
    loop.exec();
    return run;
}

void exportPDF(benchmark::State &state)
{
    const QString text = corpus::document(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("out.pdf"));
    const QString pageFile = folder.filePath(QStringLiteral("page.html"));
    DocumentExporter exporter;
    const QString page = exporter.standalonePage(text, 15.0, QUrl(), QStringLiteral("Default"), false);
    {
        QFile file(pageFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(page.toUtf8()) < 0) {
            state.SkipWithError("cannot write the page");
            return;
        }
    }
    double aloneMs = 0;
    double exportMs = 0;
    std::array<double, 4> stages{};
    for (auto _ : state) {
        // The export deletes its hidden view once it has answered: each print starts
        // with the one before gone, not torn down in the middle of the next.
        if (!pendingwork::drainUntimed(state))
            return;
        const Run exported = exportOnce(exporter, page, path);
        if (!pendingwork::drainUntimed(state))
            return;
        const Run alone = printAlone(pageFile);
        if (exported.ms < 0 || alone.ms < 0) {
            state.SkipWithError(exported.ms < 0 ? "export failed" : "print alone failed");
            return;
        }
        state.SetIterationTime(exported.ms / 1000.0);
        aloneMs += alone.ms;
        exportMs += exported.ms;
        for (size_t i = 0; i < stages.size(); ++i)
            stages[i] += exported.stageMs[i];
    }
    const double rounds = double(state.iterations());
    double stagesMs = 0;
    for (double ms : stages)
        stagesMs += ms;
    state.counters["alone_ms"] = aloneMs / rounds;
    state.counters["ratio"] = exportMs / aloneMs;
    state.counters["setup_ms"] = (exportMs - stagesMs) / rounds;
    state.counters["layout_ms"] = stages[size_t(Stage::LayingOut)] / rounds;
    state.counters["rich_ms"] = stages[size_t(Stage::DrawingRichContent)] / rounds;
    state.counters["print_ms"] = stages[size_t(Stage::Printing)] / rounds;
    state.counters["write_ms"] = stages[size_t(Stage::Writing)] / rounds;
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

} // namespace

BENCHMARK(exportPDF)
    ->Arg(100 * 1024)
    ->Arg(300 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    prepareWebEngineBench();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
