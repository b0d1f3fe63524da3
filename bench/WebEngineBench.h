#pragma once

#include "preview/WebSchemes.h"

#include <QCoreApplication>

#include <unistd.h>

// Prepares the process for the web engine the way the application does, before
// the QApplication exists: offscreen unless a display was asked for, the shared GL
// contexts, our URL schemes, and no sandbox as root (CI runs as root, and the
// engine refuses its sandbox there).
inline void prepareWebEngineBench()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerWebSchemes();
}
