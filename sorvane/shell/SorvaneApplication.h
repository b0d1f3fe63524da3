#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

// The application object. Qt cannot carry an exception through its event loop, so
// one that escapes an event handler ends the process right there as an uncaught
// exception (crash capture records it when installed).
//
// Every argument on the command line names a file or a link, so Qt is handed the
// program's name alone: it would take a file called "-reverse" or "-platform" for one
// of its own options. Its settings come from the environment (QT_QPA_PLATFORM,
// QT_STYLE_OVERRIDE, QTWEBENGINE_CHROMIUM_FLAGS and the like).
class SorvaneApplication : public QApplication
{
    Q_OBJECT

public:
    // argc and argv are left as they are.
    SorvaneApplication(int argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The files and links of the command line, absolute against `workingDirectory`.
    // A first "--" ends the options (there are none) and is no file; after it every
    // argument is a file, even one that looks like a link or an option.
    static QStringList fileArguments(int argc, char **argv, const QString &workingDirectory);
};
