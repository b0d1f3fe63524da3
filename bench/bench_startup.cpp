// Cold start: the built application in a fresh HOME with one document on the command
// line, timed from process start to the main window's first paint. The binary prints
// "first-paint <ms since main>" and "preview-ready <ms since main>" (the page took the
// document's first content) when SORVANE_REPORT_FIRST_PAINT is set; the wall time here
// also covers loading the binary and its libraries. Documents: the small 200-section
// sample, and generated 1 MB and 10 MB ones.
//
// HandOverManyFiles: up to a thousand small files handed to a running instance at once.
//
// OneParagraph50MB: a 50 MB Markdown file of one paragraph (under the 64 MB cap), opened
// at launch and handed to a running instance by a second launch. The binary also prints
// "editor-loaded <ms since main> longest-stall <ms>" when the shown editor has its whole
// text, with the longest wait of a 1 ms timer on the window thread since the first paint
// (or the line before): the longest time the window could not answer.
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
    const QByteArray rest = output.mid(at + key.size() + 1, end - at - key.size() - 1);
    const qsizetype space = rest.indexOf(' ');
    return (space < 0 ? rest : rest.left(space)).toLongLong();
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

// A fresh HOME past the first launch's prompts (the welcome tab would arrive later
// anyway), with `document` as sample.md; the environment the binary runs in there.
QProcessEnvironment prepareHome(const QTemporaryDir &home, const QByteArray &document)
{
    QDir dir(home.path());
    dir.mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    dir.mkpath(QStringLiteral(".config/sorvane"));
    {
        QFile settings(dir.filePath(QStringLiteral(".config/sorvane/settings.json")));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true, "hasWarnedAboutInstallLocation": true})");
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
    return env;
}

// Reads the app's output until `key` is on a complete line or `timeoutMs` passes.
bool waitForLine(QProcess &app, QByteArray &output, const QByteArray &key, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (reported(output, key) < 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !app.waitForReadyRead(int(left)))
            return reported(output, key) >= 0;
        output += app.readAllStandardOutput();
    }
    return true;
}

// Starts the binary in `home`'s environment, with `home` as its working folder.
void launch(QProcess &app, const QProcessEnvironment &env, const QTemporaryDir &home, const QStringList &arguments)
{
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(home.path());
    app.start(QStringLiteral(SORVANE_BINARY), arguments);
}

// state.range(0): document size in bytes, 0 for the small sample.
void ColdStartToFirstPaint(benchmark::State &state)
{
    const QByteArray document = sampleDocument(state.range(0));
    std::vector<double> wall, insideMs, previewMs;
    for (auto _ : state) {
        QTemporaryDir home;
        const QProcessEnvironment env = prepareHome(home, document);

        QProcess app;
        QElapsedTimer clock;
        clock.start();
        launch(app, env, home, {QStringLiteral("sample.md")});
        QByteArray output;
        const bool painted = waitForLine(app, output, "first-paint", 30000);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const qint64 inside = painted ? reported(output, "first-paint") : -1;
        // Not timed: how long the preview took to show the document.
        const qint64 preview = painted && waitForLine(app, output, "preview-ready", 120000)
            ? reported(output, "preview-ready")
            : -1;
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
// 50 MB of one paragraph, as one long line of Markdown with inline markup.
const QByteArray &oneParagraph()
{
    static const QByteArray text = [] {
        const QByteArray sentence =
            "Words run on *without* a break, [linked](https://example.com) and `coded`, for ever in one paragraph. ";
        const qsizetype size = 50 * 1024 * 1024;
        QByteArray bytes;
        bytes.reserve(size + sentence.size());
        while (bytes.size() < size)
            bytes += sentence;
        bytes.truncate(size);
        return bytes;
    }();
    return text;
}

// The number after "longest-stall " on the last "editor-loaded" line, or -1.
double lastStall(const QByteArray &output)
{
    const qsizetype at = output.lastIndexOf("longest-stall ");
    const qsizetype end = at < 0 ? -1 : output.indexOf('\n', at);
    return end < 0 ? -1 : output.mid(at + 14, end - at - 14).toDouble();
}

// Sends SIGTERM and gives the milliseconds until the process is gone, or -1.
double terminate(QProcess &app)
{
    QElapsedTimer clock;
    clock.start();
    app.terminate();
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// state.range(0): 0 opens the file at launch; 1 launches with a small file and hands
// the big one to the running instance by a second launch. Timed: from the launch (or
// the hand-over) until the whole text is in the editor.
void OneParagraph50MB(benchmark::State &state)
{
    const bool handOver = state.range(0) != 0;
    std::vector<double> firstPaint, loaded, stall, handOff, exitMs;
    for (auto _ : state) {
        QTemporaryDir home;
        const QProcessEnvironment env = prepareHome(home, handOver ? QByteArray("# small\n\nhello\n") : oneParagraph());
        const QString big = QDir(home.path()).filePath(QStringLiteral("paragraph.md"));
        if (handOver) {
            QFile file(big);
            file.open(QIODevice::WriteOnly);
            file.write(oneParagraph());
        }
        QProcess app;
        QElapsedTimer clock;
        clock.start();
        launch(app, env, home, {QStringLiteral("sample.md")});
        QByteArray output;
        if (!waitForLine(app, output, "editor-loaded", 300000)) {
            terminate(app);
            state.SkipWithError("the application never reported its editor loaded");
            return;
        }
        double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (!handOver)
            firstPaint.push_back(double(reported(output, "first-paint")));
        if (handOver) {
            // The second launch hands the file over and exits; the running window takes it.
            const qsizetype before = output.size();
            QProcess second;
            QElapsedTimer handClock;
            handClock.start();
            launch(second, env, home, {big});
            second.waitForFinished(60000);
            handOff.push_back(double(handClock.nsecsElapsed()) / 1e6);
            QByteArray rest;
            while (reported(rest, "editor-loaded") < 0 && app.waitForReadyRead(300000)) {
                output += app.readAllStandardOutput();
                rest = output.mid(before);
            }
            if (reported(rest, "editor-loaded") < 0) {
                terminate(app);
                state.SkipWithError("the running instance never reported the handed file loaded");
                return;
            }
            seconds = static_cast<double>(handClock.nsecsElapsed()) / 1e9;
        } else {
            loaded.push_back(double(reported(output, "editor-loaded")));
        }
        if (handOver)
            loaded.push_back(seconds * 1000.0);
        stall.push_back(lastStall(output));
        exitMs.push_back(terminate(app));
        state.SetIterationTime(seconds);
    }
    spread(state, "first_paint_", firstPaint);
    spread(state, handOver ? "handed_over_to_loaded_" : "editor_loaded_", loaded);
    spread(state, "longest_stall_", stall);
    if (handOver)
        spread(state, "second_launch_", handOff);
    spread(state, "sigterm_to_exit_", exitMs);
}
BENCHMARK(OneParagraph50MB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// "handed-over <files> tabs <tabs> ms <ms>" from the running instance: the milliseconds
// from taking the files until the window has caught up; -1 without such a line.
qint64 handedOverMs(const QByteArray &output)
{
    const qsizetype at = output.lastIndexOf("handed-over ");
    const qsizetype end = at < 0 ? -1 : output.indexOf('\n', at);
    const qsizetype ms = at < 0 ? -1 : output.indexOf(" ms ", at);
    return end < 0 || ms < 0 || ms > end ? -1 : output.mid(ms + 4, end - ms - 4).toLongLong();
}

// state.range(0) small Markdown files handed by a second launch to the running
// instance (as `sorvane *.md` in a folder of notes does). Timed: from the second launch
// until the running window has opened them all and caught up with what that queued;
// the window thread answers nothing meanwhile.
void HandOverManyFiles(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<double> window, secondLaunch;
    for (auto _ : state) {
        QTemporaryDir home;
        const QProcessEnvironment env = prepareHome(home, "# small\n\nhello\n");
        QDir(home.path()).mkpath(QStringLiteral("notes"));
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files << QDir(home.path()).filePath(QStringLiteral("notes/note-%1.md").arg(i, 4, 10, QLatin1Char('0')));
            QFile file(files.last());
            file.open(QIODevice::WriteOnly);
            file.write("# Note " + QByteArray::number(i) + "\n\nA few words of a note.\n");
        }
        QProcess app;
        launch(app, env, home, {QStringLiteral("sample.md")});
        QByteArray output;
        if (!waitForLine(app, output, "preview-ready", 120000)) {
            terminate(app);
            state.SkipWithError("the application never reported its preview");
            return;
        }
        QProcess second;
        QElapsedTimer clock;
        clock.start();
        launch(second, env, home, files);
        second.waitForFinished(600000);
        secondLaunch.push_back(double(clock.nsecsElapsed()) / 1e6);
        while (handedOverMs(output) < 0 && app.waitForReadyRead(600000))
            output += app.readAllStandardOutput();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const qint64 inside = handedOverMs(output);
        terminate(app);
        if (inside < 0 || second.exitCode() != 0) {
            state.SkipWithError("the running instance never reported the files handed over");
            return;
        }
        window.push_back(double(inside));
        state.SetIterationTime(seconds);
    }
    spread(state, "window_busy_", window);
    spread(state, "second_launch_", secondLaunch);
}
BENCHMARK(HandOverManyFiles)->Arg(100)->Arg(250)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
