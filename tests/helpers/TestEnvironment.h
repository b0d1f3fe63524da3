#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// Gives a test process its own HOME and XDG folders in a temp folder, so nothing
// touches the real user's files. Call before any application object exists.
class TestEnvironment
{
public:
    TestEnvironment()
    {
        m_root.setAutoRemove(qEnvironmentVariableIsEmpty("SORVANE_KEEP_TEST_HOME"));
        const QString root = m_root.path();
        const auto folder = [&](const char *name, const QString &sub) {
            const QString path = root + QLatin1Char('/') + sub;
            QDir().mkpath(path);
            qputenv(name, QFile::encodeName(path));
        };
        folder("HOME", QStringLiteral("home"));
        folder("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
        folder("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
        folder("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
        folder("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
        folder("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The offscreen platform's one screen is 800 by 800 unless told otherwise, smaller
        // than most desktops and than the main window with all its panels: tests get a
        // 1920 by 1080 screen, or SORVANE_TEST_SCREEN's WIDTHxHEIGHT.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen") {
            const QList<QByteArray> size = qEnvironmentVariable("SORVANE_TEST_SCREEN", QStringLiteral("1920x1080")).toLatin1().split('x');
            const QString config = root + QStringLiteral("/screens.json");
            QFile file(config);
            if (size.size() == 2 && file.open(QIODevice::WriteOnly)) {
                file.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": )" + size.at(0) + R"(, "height": )"
                           + size.at(1) + R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
                file.close();
                qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
            }
        }
        // Usage events of tests (and of the apps they start) go to a closed local
        // port, never to the real services; a test with a peer sets its own.
        for (const char *name : {"SORVANE_ANALYTICS_URL", "SORVANE_IDENTITY_URL", "SORVANE_MARKETING_URL"}) {
            if (qEnvironmentVariableIsEmpty(name))
                qputenv(name, "http://127.0.0.1:9");
        }
    }

    QString root() const { return m_root.path(); }
    QString home() const { return m_root.path() + QStringLiteral("/home"); }

private:
    QTemporaryDir m_root;
};

// QTEST_MAIN with an isolated environment set up before the application object.
#define SORVANE_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestEnvironment environment;                                                               \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
