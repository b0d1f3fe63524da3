/*
 * Passes files, folders, links and mail to desktop programs through a replaceable launcher, and
 * turns any reported failure into a modal alert. Each public call builds a HandOff naming what was
 * handed over and wraps it with tellUser into the failure handler. It then gives the launcher the
 * program, the arguments and that handler, and the handler runs only on failure. launcher()
 * returns the installed launcher when one is set, else a single DesktopLauncher made on first use.
 */
#include "DesktopShare.h"

#include "AlertPresenter.h"
#include "DesktopLauncher.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>

namespace {

DesktopShare::Launcher *installed = nullptr;

// What was being handed over, for the alert: the message and the full path or link.
struct HandOff {
    QString message;
    QString detail;
};

// The HandOff is copied into the handler, so it stays valid however late the failure arrives; the
// alert shows the full path or link below the reason.
DesktopShare::FailureHandler tellUser(const HandOff &handOff)
{
    return [handOff](const HandOffFailure &failure) {
        AlertRequest request = AlertRequest::failure(handOff.message, failure.reason());
        request.accessoryText = handOff.detail;
        AlertPresenter::shared().runModal(request);
    };
}

// The file's own name; the root folder has none.
QString displayName(const QString &path)
{
    // For "/" fileName() is empty, so the path itself is shown, in the platform's separators.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(path) : name;
}

} // namespace

QString HandOffFailure::reason() const
{
    // xdg-utils' exit codes: 1 syntax, 2 file missing, 3 no tool or application for it,
    // 4 the action (the application it started) failed, 5 no permission.
    switch (kind) {
    case Kind::NotStarted:
        return QStringLiteral("%1 could not be run. It comes with the xdg-utils package.").arg(program);
    case Kind::Crashed:
        return QStringLiteral("%1 stopped unexpectedly.").arg(program);
    case Kind::Exited:
        break;
    }
    // Kind::Exited reaches this point, and the exit code picks the sentence: for example, xdg-open
    // ending with 3 reads "No application is set up for it on this desktop. (xdg-open ended with
    // code 3.)"
    QString why;
    switch (exitCode) {
    case 1: why = QStringLiteral("The desktop did not accept the request."); break;
    case 2: why = QStringLiteral("It does not exist."); break;
    case 3: why = QStringLiteral("No application is set up for it on this desktop."); break;
    case 4: why = QStringLiteral("The application set up for it could not be started."); break;
    case 5: why = QStringLiteral("You do not have permission to read it."); break;
    default: why = QStringLiteral("The desktop could not hand it over."); break;
    }
    return QStringLiteral("%1 (%2 ended with code %3.)").arg(why, program).arg(exitCode);
}

DesktopShare::Launcher::~Launcher() = default;

DesktopShare::Launcher &DesktopShare::launcher()
{
    static DesktopLauncher system;
    return installed ? *installed : system;
}

void DesktopShare::setLauncher(Launcher *launcher)
{
    installed = launcher;
}

QString DesktopShare::openArgument(const QUrl &url)
{
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (QDir::isAbsolutePath(path))
            return path;
    }
    return url.toString(QUrl::FullyEncoded);
}

void DesktopShare::openUrl(const QUrl &url)
{
    const bool local = url.isLocalFile();
    const HandOff handOff =
        local ? HandOff{QStringLiteral("Could not open “%1”").arg(displayName(url.toLocalFile())), url.toLocalFile()}
              : HandOff{QStringLiteral("Could not open the link"), url.toDisplayString()};
    launcher().start(QStringLiteral("xdg-open"), {openArgument(url)}, tellUser(handOff));
}

void DesktopShare::openLinksOf(QLabel *label)
{
    // Turned off so that activation reaches only the connected lambda and not Qt's own link
    // opening.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) { openUrl(QUrl(link)); });
}

void DesktopShare::emailFile(const QString &path)
{
    launcher().start(QStringLiteral("xdg-email"), {QStringLiteral("--attach"), path},
                     tellUser({QStringLiteral("Could not start an e-mail with “%1”").arg(displayName(path)), path}));
}

QUrl DesktopShare::mailtoURL(const QString &subject, const QString &body)
{
    // Encoded by hand: QUrlQuery leaves "+" and "&" in values for the mail program to misread.
    const QByteArray encoded = "mailto:?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void DesktopShare::emailText(const QString &subject, const QString &body)
{
    launcher().start(QStringLiteral("xdg-open"), {openArgument(mailtoURL(subject, body))},
                     tellUser({QStringLiteral("Could not start an e-mail"), QString()}));
}

void DesktopShare::showInFileManager(const QString &path)
{
    // The answer arrives later from the event loop; only on false is the file's folder opened with
    // xdg-open, and a failure there is reported as a failure to show the file.
    launcher().showItemsInFileManager({QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, [path](bool shown) {
        if (shown)
            return;
        launcher().start(
            QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()},
            tellUser({QStringLiteral("Could not show “%1” in the file manager").arg(displayName(path)), path}));
    });
}

void DesktopShare::copyPath(const QString &path)
{
    QGuiApplication::clipboard()->setText(path);
}
