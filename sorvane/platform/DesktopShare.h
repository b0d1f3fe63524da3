#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QLabel;

// How a hand-off to one of the desktop's programs (xdg-open, xdg-email) failed.
struct HandOffFailure {
    enum class Kind {
        // The program could not be run at all (not installed, not executable).
        NotStarted,
        // It ended by a signal.
        Crashed,
        // It ended with a code other than 0: xdg-utils' 1 to 5, or anything else.
        Exited,
    };
    Kind kind = Kind::NotStarted;
    QString program;
    int exitCode = 0;

    // A sentence for the user on why it failed.
    QString reason() const;
};

// The desktop's ways of passing something on: open a file, folder or link in the
// application the desktop chose for it, e-mail a document, show a file in the file
// manager, copy its path. The programs and the D-Bus call go through a launcher that
// tests replace. A hand-off that fails is told to the user in an alert; none waits.
class DesktopShare
{
public:
    using FailureHandler = std::function<void(const HandOffFailure &)>;

    class Launcher
    {
    public:
        virtual ~Launcher();
        // Runs the program without waiting for it. `failed` runs once on the GUI thread
        // when the program could not run or ended in failure while handing over; never
        // when it succeeded.
        virtual void start(const QString &program, const QStringList &arguments, FailureHandler failed) = 0;
        // org.freedesktop.FileManager1.ShowItems, without waiting for the answer.
        // `answered` runs once on the GUI thread, never from inside this call: true when
        // a file manager showed them, false when none answered or it refused.
        virtual void showItemsInFileManager(const QStringList &fileUris, std::function<void(bool shown)> answered) = 0;
    };

    DesktopShare() = delete;

    // A file or folder (file: URL) or a link, through xdg-open.
    static void openUrl(const QUrl &url);
    // A rich-text label's links go through openUrl when activated, rather than to
    // the desktop unchecked, so a link that cannot open is told like any other.
    static void openLinksOf(QLabel *label);
    // A new message in the user's mail program with the file attached (xdg-email).
    static void emailFile(const QString &path);
    // A new message holding the text, through a mailto: address.
    static void emailText(const QString &subject, const QString &body);
    static QUrl mailtoURL(const QString &subject, const QString &body);
    // Selects the file in the file manager; without one answering on D-Bus, opens
    // the file's folder instead, once that is known.
    static void showInFileManager(const QString &path);
    static void copyPath(const QString &path);

    // What xdg-open is given for a URL: a local file as its path, anything else as is.
    static QString openArgument(const QUrl &url);

    static Launcher &launcher();
    // Installs a launcher (not owned); nullptr restores the real one.
    static void setLauncher(Launcher *launcher);
};
