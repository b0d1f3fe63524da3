/*
 * Runs the xdg-mime tool asynchronously to read and set default applications, and each call
 * answers through a completion callback. A runner installed with setRunner replaces the real
 * process for every query and every setting; without one, runProcess starts xdg-mime with the
 * given arguments. setDefault sets several types one at a time, starting each next call from the
 * previous completion and stopping at the first failure.
 */
#include "XdgMime.h"

#include <QCoreApplication>
#include <QProcess>

#include <memory>

namespace {
// Function-local static, so the slot exists on first use; it stays empty until setRunner fills it.
XdgMime::Runner &installedRunner()
{
    static XdgMime::Runner runner;
    return runner;
}

void runProcess(const QStringList &arguments, const XdgMime::Completion &completion)
{
    // Owned by the application, so a query still running at quit goes with it; its
    // answer is dropped then, as nobody is left to take it.
    auto *process = new QProcess(QCoreApplication::instance());
    // At quit every connection from the process is cut, so neither handler below runs and the
    // completion is never called.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process,
                     [process] { QObject::disconnect(process, nullptr, nullptr, nullptr); });
    process->setProgram(QStringLiteral("xdg-mime"));
    process->setArguments(arguments);
    // One answer per call, whether the tool ends or never starts.
    auto answered = std::make_shared<bool>(false);
    const auto answer = [process, completion, answered](const XdgMime::Result &result) {
        if (*answered)
            return;
        *answered = true;
        process->deleteLater();
        completion(result);
    };
    QObject::connect(process, &QProcess::finished, process, [process, answer](int exitCode, QProcess::ExitStatus status) {
        XdgMime::Result result;
        result.started = true;
        // A crash reports -1 instead of the code QProcess holds for it.
        result.exitCode = status == QProcess::NormalExit ? exitCode : -1;
        result.output = QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed();
        result.error = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
        answer(result);
    });
    // Only a failure to start answers here; a crash is answered by the finished handler.
    QObject::connect(process, &QProcess::errorOccurred, process, [answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        XdgMime::Result result;
        result.error = QStringLiteral("xdg-mime could not be started.");
        answer(result);
    });
    process->start();
}
} // namespace

XdgMime::Runner XdgMime::runner()
{
    // An installed runner wins; otherwise the real process runs.
    if (installedRunner())
        return installedRunner();
    return &runProcess;
}

void XdgMime::setRunner(Runner runner)
{
    installedRunner() = std::move(runner);
}

void XdgMime::queryDefault(const QString &mimeType, std::function<void(const QString &)> completion)
{
    // Only the first line of the output is kept, trimmed: output "a.desktop\nb.desktop" gives
    // "a.desktop".
    runner()({QStringLiteral("query"), QStringLiteral("default"), mimeType}, [completion](const Result &result) {
        // An answer of nothing, or a failing tool, both mean no default is known.
        completion(result.succeeded() ? result.output.section(QLatin1Char('\n'), 0, 0).trimmed() : QString());
    });
}

void XdgMime::setDefault(const QString &desktopId, const QStringList &mimeTypes, const Completion &completion)
{
    // An empty list completes at once as started with exit code 0; this is also how a chain that
    // reaches its end reports success.
    if (mimeTypes.isEmpty()) {
        Result done;
        done.started = true;
        done.exitCode = 0;
        completion(done);
        return;
    }
    // Types [a, b, c] set a, then recurse with [b, c], then [c], then [] which completes; if b
    // fails, its result is reported and c is never tried.
    const QStringList rest = mimeTypes.mid(1);
    runner()({QStringLiteral("default"), desktopId, mimeTypes.first()},
             [desktopId, rest, completion](const Result &result) {
                 if (!result.succeeded()) {
                     completion(result);
                     return;
                 }
                 setDefault(desktopId, rest, completion);
             });
}

QString XdgMime::describeFailure(const Result &result)
{
    // The tool's own error text comes first, then a failure to start, then the exit code.
    if (!result.error.isEmpty())
        return result.error;
    if (!result.started)
        return QStringLiteral("xdg-mime could not be started.");
    return QStringLiteral("xdg-mime ended with exit code %1.").arg(result.exitCode);
}
