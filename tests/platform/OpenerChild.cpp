// A stand-in for sorv.ane quitting while something it opened is still open: opens its
// first argument through the desktop, waits until the file named by its second
// argument appears (the opened application writes it), then ends its event loop and
// exits as the application does.
#include "platform/DesktopShare.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3)
        return 64;
    const QString marker = QFile::decodeName(argv[2]);
    DesktopShare::openUrl(QUrl::fromLocalFile(QFile::decodeName(argv[1])));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFile::exists(marker))
            app.quit();
    });
    poll.start(20);
    // Never left hanging by an application that does not start.
    QTimer::singleShot(150000, &app, [&] { app.exit(2); });
    return app.exec();
}
