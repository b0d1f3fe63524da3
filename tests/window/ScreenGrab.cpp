// Saves the whole screen of the X display named by DISPLAY as an image, for a person
// to look at what a launch test saw: screen_grab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char **argv)
{
    // Whatever platform the calling test runs on, the picture is of the X display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (arguments.size() != 2 || !screen)
        return 2;
    return screen->grabWindow(0).save(arguments.at(1)) ? 0 : 1;
}
