#pragma once

// The application a desktop without GNOME or KDE picks for Markdown and text files,
// folders and links, as xdg-open finds it: a desktop entry in this process's
// XDG_DATA_HOME, chosen in XDG_CONFIG_HOME's mimeapps.list, whose program notes what it
// was given and ends with a set code. Sets this process up as such a desktop (children
// inherit it), so the real xdg-open runs against it.
#include "GenericDesktop.h"
#include "TestFiles.h"
#include "platform/DesktopLauncher.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

class StubOpener
{
public:
    enum class Entry {
        // Chosen for all of them.
        Plain,
        // No application is chosen for anything.
        None,
    };

    // `work`: shell lines the program runs before it ends.
    explicit StubOpener(int exitCode = 0, Entry entry = Entry::Plain, const QString &work = QString())
    {
        useGenericDesktop();
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        m_log = data + QStringLiteral("/stub-opener.log");
        const QString program = data + QStringLiteral("/stub-opener");
        QFile::remove(m_log);
        writeFile(program, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n%2\nexit %3\n")
                               .arg(m_log, work, QString::number(exitCode))
                               .toUtf8());
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(data + QStringLiteral("/applications/stub-opener.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Stub opener\nExec=%1 %U\n")
                      .arg(program)
                      .toUtf8());
        QByteArray defaults = "[Default Applications]\n";
        if (entry != Entry::None) {
            for (const char *type : {"text/markdown", "text/plain", "inode/directory", "x-scheme-handler/http",
                                     "x-scheme-handler/https", "x-scheme-handler/mailto"})
                defaults += QByteArray(type) + "=stub-opener.desktop\n";
        }
        writeFile(config + QStringLiteral("/mimeapps.list"), defaults);
        // The system's data folders lend only the MIME database: none of the machine's
        // applications may step in, least of all where the stub is not chosen.
        const QString system = data + QStringLiteral("/system-data");
        QDir().mkpath(system);
        QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/mime"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(system));
        qputenv("BROWSER", "false");
    }

    ~StubOpener() { QFile::remove(m_log); }

    StubOpener(const StubOpener &) = delete;
    StubOpener &operator=(const StubOpener &) = delete;

    // One line per run: the arguments it was given.
    QStringList received() const
    {
        return QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_log;
};

// The real launcher with a hand-off window no busy machine reaches, installed for its
// lifetime: a slow xdg-open still counts as failing to hand over.
class PatientLauncher : public DesktopLauncher
{
public:
    PatientLauncher()
        : DesktopLauncher(std::chrono::minutes(10))
    {
        DesktopShare::setLauncher(this);
    }
    ~PatientLauncher() override { DesktopShare::setLauncher(nullptr); }
    PatientLauncher(const PatientLauncher &) = delete;
    PatientLauncher &operator=(const PatientLauncher &) = delete;
};
