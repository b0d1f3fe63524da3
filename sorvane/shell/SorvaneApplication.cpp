#include "SorvaneApplication.h"

#include "window/SorvaneStyle.h"

#include <exception>

SorvaneApplication::SorvaneApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The style chosen for this run (the desktop's, or -style), made to read on the
    // app's dark palette too.
    setStyle(new SorvaneStyle(style()->name()));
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
