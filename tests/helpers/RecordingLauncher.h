#pragma once

// Sees what would be handed to the desktop's programs and the file manager, without
// starting anything. Installed for its lifetime. A program can be made to fail as it
// would in a desktop that cannot hand the request on.
#include "platform/DesktopShare.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class RecordingLauncher : public DesktopShare::Launcher
{
public:
    RecordingLauncher() { DesktopShare::setLauncher(this); }
    ~RecordingLauncher() override { DesktopShare::setLauncher(nullptr); }
    RecordingLauncher(const RecordingLauncher &) = delete;
    RecordingLauncher &operator=(const RecordingLauncher &) = delete;

    // Each run: the program, then its arguments.
    QList<QStringList> started;
    QList<QStringList> shown;
    bool fileManagerAnswers = true;
    // How every program run ends; none for success.
    std::optional<HandOffFailure> failure;
    // Called with the URIs before they are recorded.
    std::function<void(const QStringList &)> onShow;

    void start(const QString &program, const QStringList &arguments, DesktopShare::FailureHandler failed) override
    {
        started.append(QStringList{program} + arguments);
        if (failure && failed) {
            HandOffFailure ending = *failure;
            ending.program = program;
            failed(ending);
        }
    }

    // Answers at once, so a test sees the whole hand-off when the call returns.
    void showItemsInFileManager(const QStringList &fileUris, std::function<void(bool shown)> answered) override
    {
        if (onShow)
            onShow(fileUris);
        shown.append(fileUris);
        answered(fileManagerAnswers);
    }

    // The argument of the last xdg-open run, or nothing.
    QString lastOpened() const
    {
        for (auto it = started.crbegin(); it != started.crend(); ++it) {
            if (it->constFirst() == QLatin1String("xdg-open"))
                return it->constLast();
        }
        return QString();
    }
};
