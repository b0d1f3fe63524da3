#include "DesktopLauncher.h"

#include "PlatformLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <unistd.h>

namespace {

// The openers still running. Kept from a never-destroyed list rather than left
// unreferenced: they outlive the event loop at quit on purpose.
QSet<QProcess *> &running()
{
    static auto *processes = new QSet<QProcess *>;
    return *processes;
}

} // namespace

DesktopLauncher::DesktopLauncher(std::chrono::milliseconds handOffWindow)
    : m_handOffWindow(handOffWindow)
{
}

void DesktopLauncher::start(const QString &program, const QStringList &arguments, DesktopShare::FailureHandler failed)
{
    // Never parented and never deleted while it runs: deleting a running QProcess kills
    // it, and with xdg-open whatever it started in the foreground would go too. One
    // still running at quit is left to the system, which reaps it.
    auto *process = new QProcess;
    running().insert(process);
    process->setProgram(program);
    process->setArguments(arguments);
    // No pipes to this process: the opened application inherits them, and one it
    // writes to after sorv.ane has gone would end it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Its own session, as a detached start would give it: a terminal sorv.ane was
    // started from takes nothing it opened along when it closes.
    process->setChildProcessModifier([] { ::setsid(); });
    QElapsedTimer clock;
    clock.start();
    const auto window = m_handOffWindow;
    // Always from the event loop, never inside start(): a caller may be midway through
    // its own work when a program cannot even be run.
    const auto report = [program, failed](HandOffFailure failure) {
        failure.program = program;
        qCWarning(lcPlatform).noquote() << "hand-off to" << program << "failed:" << failure.reason();
        if (failed)
            QTimer::singleShot(0, QCoreApplication::instance(), [failed, failure] { failed(failure); });
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report({HandOffFailure::Kind::NotStarted});
        running().remove(process);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, program, report, clock, window](int exitCode, QProcess::ExitStatus status) {
                         running().remove(process);
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == 0)
                             return;
                         // Past the window the opener was running the application it
                         // started, which has now ended its own way.
                         if (clock.elapsed() >= window.count()) {
                             qCInfo(lcPlatform) << "an application opened through" << program
                                                << "ended with code" << exitCode;
                             return;
                         }
                         if (status == QProcess::CrashExit)
                             report({HandOffFailure::Kind::Crashed});
                         else
                             report({HandOffFailure::Kind::Exited, QString(), exitCode});
                     });
    process->start();
}

void DesktopLauncher::showItemsInFileManager(const QStringList &fileUris, std::function<void(bool shown)> answered)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, QCoreApplication::instance(), [answered] { answered(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << fileUris << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(fileManagerAnswerLimit.count())),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             qCInfo(lcPlatform).noquote()
                                 << "the file manager did not show the file:" << finished->error().name();
                         answered(!finished->isError());
                     });
}
