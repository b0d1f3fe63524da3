// Cold start: the built application in a fresh HOME with one document on the command
// line, timed from process start to the main window's first paint. The binary prints
// "first-paint <ms since main>" and "preview-ready <ms since main>" (the page took the
// document's first content) when SORVANE_REPORT_FIRST_PAINT is set; the wall time here
// also covers loading the binary and its libraries. Documents: the small 200-section
// sample, and generated 1 MB and 10 MB ones.
#include "CorpusGenerator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <unistd.h>
#include <string>
#include <vector>

namespace {
QByteArray sampleDocument(qsizetype bytes)
{
    if (bytes > 0)
        return corpus::document(bytes).toUtf8();
    QByteArray text = "# Start-up sample\n\n";
    for (int i = 0; i < 200; ++i)
        text += "## Section " + QByteArray::number(i) + "\n\nSome *emphasis*, `code` and a [link](https://example.com).\n\n- item\n- item\n\n";
    return text;
}

// The number after "<key> " on a complete line of the output, or -1.
qint64 reported(const QByteArray &output, const QByteArray &key)
{
    const qsizetype at = output.indexOf(key + ' ');
    const qsizetype end = at < 0 ? -1 : output.indexOf('\n', at);
    if (end < 0)
        return -1;
    return output.mid(at + key.size() + 1, end - at - key.size() - 1).toLongLong();
}

// Median, fastest and slowest of the runs as counters named prefix + "median_ms" etc.
void spread(benchmark::State &state, const std::string &prefix, std::vector<double> runs)
{
    if (runs.empty())
        return;
    std::sort(runs.begin(), runs.end());
    const size_t n = runs.size();
    const double median = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
    state.counters[prefix + "median_ms"] = median;
    state.counters[prefix + "min_ms"] = runs.front();
    state.counters[prefix + "max_ms"] = runs.back();
}

// state.range(0): document size in bytes, 0 for the small sample.
void ColdStartToFirstPaint(benchmark::State &state)
{
    const QByteArray document = sampleDocument(state.range(0));
    std::vector<double> wall, insideMs, previewMs;
    for (auto _ : state) {
        QTemporaryDir home;
        QDir dir(home.path());
        dir.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        dir.mkpath(QStringLiteral(".config/sorvane"));
        {
            // Past the first launch's prompts; the welcome tab would arrive later anyway.
            QFile settings(dir.filePath(QStringLiteral(".config/sorvane/settings.json")));
            settings.open(QIODevice::WriteOnly);
            settings.write(R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true})");
            QFile doc(dir.filePath(QStringLiteral("sample.md")));
            doc.open(QIODevice::WriteOnly);
            doc.write(document);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        // As root (CI) the web engine refuses its sandbox, and the preview never comes.
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        if (!env.contains(QStringLiteral("DISPLAY")) || !qEnvironmentVariableIsEmpty("SORVANE_BENCH_OFFSCREEN"))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(home.path());
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(SORVANE_BINARY), {QStringLiteral("sample.md")});
        QByteArray output;
        qint64 inside = -1;
        double seconds = 0;
        while (inside < 0 && app.waitForReadyRead(30000)) {
            output += app.readAllStandardOutput();
            inside = reported(output, "first-paint");
            if (inside >= 0)
                seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
        // Not timed: how long the preview took to show the document.
        qint64 preview = reported(output, "preview-ready");
        while (inside >= 0 && preview < 0 && app.waitForReadyRead(120000)) {
            output += app.readAllStandardOutput();
            preview = reported(output, "preview-ready");
        }
        app.terminate();
        app.waitForFinished(30000);
        if (inside < 0) {
            state.SkipWithError("the application never reported its first paint");
            return;
        }
        if (preview < 0) {
            state.SkipWithError("the application never reported its preview");
            return;
        }
        state.SetIterationTime(seconds);
        wall.push_back(seconds * 1000.0);
        insideMs.push_back(double(inside));
        previewMs.push_back(double(preview));
    }
    // A mean hides a slow launch among quick ones: median and both ends.
    spread(state, "", wall);
    spread(state, "in_process_", insideMs);
    spread(state, "preview_ready_", previewMs);
}
BENCHMARK(ColdStartToFirstPaint)
    ->Arg(0)
    ->Arg(1024 * 1024)
    ->Arg(10 * 1024 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
