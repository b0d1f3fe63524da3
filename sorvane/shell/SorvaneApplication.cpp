#include "SorvaneApplication.h"

#include "platform/FileName.h"
#include "platform/SingleInstance.h"
#include "window/SorvaneStyle.h"

#include <QDir>
#include <QSessionManager>

#include <exception>

namespace {
// What Qt gets of the command line; it must outlive the application object.
int programOnlyCount = 1;
char programName[] = "sorvane";
char *programOnly[] = {programName, nullptr};

int &programOnlyArguments(int argc, char **argv)
{
    if (argc > 0 && argv[0])
        programOnly[0] = argv[0];
    programOnlyCount = 1;
    return programOnlyCount;
}

const QString endOfOptions = QStringLiteral("--");
} // namespace

SorvaneApplication::SorvaneApplication(int argc, char **argv)
    : QApplication(programOnlyArguments(argc, argv), programOnly)
{
    // The style chosen for this run (the desktop's, or QT_STYLE_OVERRIDE), made to
    // read on the app's dark palette too.
    setStyle(new SorvaneStyle(style()->name()));
#ifndef QT_NO_SESSIONMANAGER
    // A session manager would start the app again with Qt's "-session <id>", which
    // would now name two files; the tabs come back from the app's own session anyway.
    const auto restartAsIs = [](QSessionManager &session) {
        session.setRestartCommand({QCoreApplication::arguments().value(0, QCoreApplication::applicationFilePath())});
    };
    connect(this, &QGuiApplication::commitDataRequest, this, restartAsIs);
    connect(this, &QGuiApplication::saveStateRequest, this, restartAsIs);
#endif
}

bool SorvaneApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Inside the handler the exception is still current, so the terminate handler
        // sees its type and text.
        std::terminate();
    }
}

QStringList SorvaneApplication::fileArguments(int argc, char **argv, const QString &workingDirectory)
{
    // From the raw bytes: a file name that is not UTF-8 must still name its file.
    QStringList named;
    QStringList files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QString argument = FileName::decode(argv[i]);
        if (!optionsEnded && argument == endOfOptions) {
            optionsEnded = true;
            continue;
        }
        (optionsEnded ? files : named).append(argument);
    }
    QStringList result = SingleInstance::absoluteArguments(named, workingDirectory);
    // Made absolute, a file named "sorvane:x" or "file:x" no longer reads as a link.
    const QDir base(workingDirectory);
    for (const QString &file : std::as_const(files)) {
        if (!file.isEmpty())
            result.append(QDir::cleanPath(base.absoluteFilePath(file)));
    }
    return result;
}
