#include "GenericDesktop.h"
#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// scripts/desktop-integration as scripts/run calls it for a user, then what the user
// does with what it wrote: xdg-open on a desktop without GNOME or KDE (a sorvane: link,
// a Markdown file) and `sorvane FILE` in a login shell, each reaching the running window.
class tst_DesktopIntegration : public QObject
{
    Q_OBJECT

    struct Ran {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };

    static Ran run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   const QString &workingDirectory = QString())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        Ran ran;
        ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        ran.out = process.readAllStandardOutput();
        ran.err = process.readAllStandardError();
        return ran;
    }

    // A user's home past the first launch with one document, and a build folder at
    // `build` holding the built application. With `xdgName`, the settings and data
    // folders are there instead of in the home.
    struct User {
        User(const QString &homeName, const QString &buildName, const QByteArray &profile,
             const QString &xdgName = QString())
        {
            home = dir.filePath(homeName);
            build = dir.filePath(buildName);
            ok = prepareHome(home, {QStringLiteral("docs")})
                 && writeFile(home + QStringLiteral("/docs/notes.md"), "# notes\n")
                 && (profile.isNull() || writeFile(home + QStringLiteral("/.profile"), profile))
                 && QDir().mkpath(build + QStringLiteral("/sorvane"))
                 && QFile::link(QStringLiteral(SORVANE_BINARY), build + QStringLiteral("/sorvane/sorvane"));
            environment = launchEnvironment(home);
            if (xdgName.isEmpty())
                return;
            const QString config = dir.filePath(xdgName + QStringLiteral("/config"));
            const QString data = dir.filePath(xdgName + QStringLiteral("/data"));
            ok = ok && QDir().mkpath(data)
                 && writeFile(config + QStringLiteral("/sorvane/settings.json"),
                              readFile(home + QStringLiteral("/.config/sorvane/settings.json")));
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
            environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
            applications = data + QStringLiteral("/applications");
        }

        // The script as scripts/run calls it.
        Ran integrate() const
        {
            return run(QStringLiteral("bash"),
                       {QStringLiteral(SOURCE_DIR "/scripts/desktop-integration"), build}, environment);
        }

        QString entry() const
        {
            return QString::fromUtf8(readFile((applications.isEmpty() ? home + QStringLiteral("/.local/share/applications")
                                                                        : applications)
                                              + QStringLiteral("/sorvane.desktop")));
        }
        QString execLine() const
        {
            return QRegularExpression(QStringLiteral("^Exec=.*$"), QRegularExpression::MultilineOption)
                .match(entry())
                .captured();
        }
        QString command() const { return home + QStringLiteral("/.local/bin/sorvane"); }
        QString notes() const { return home + QStringLiteral("/docs/notes.md"); }

        QTemporaryDir dir;
        QString home;
        QString build;
        QString applications;
        QProcessEnvironment environment;
        bool ok = false;
    };

    static QByteArray skeletonProfile() { return readFile(QStringLiteral("/etc/skel/.profile")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!skeletonProfile().isEmpty(), "no /etc/skel/.profile");
        // Without them xdg-open sees every Markdown file as plain text, with no
        // application listed for it: scripts/setup installs both.
        for (const char *tool : {"xdg-open", "mimetype", "update-desktop-database"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    }

    void openersStartTheRunningWindow_data()
    {
        QTest::addColumn<QString>("homeName");
        QTest::addColumn<QString>("buildName");
        QTest::addColumn<QString>("expectedExec");

        QTest::newRow("plain paths") << "home" << "build" << "%home/.local/bin/sorvane %U";
        QTest::newRow("build path with blanks, quotes and $")
            << "home" << "my \"build\" $HOME's" << "%home/.local/bin/sorvane %U";
        // xdg-open's own search splits data folders at blanks, so in these two rows the
        // settings and data folders lie elsewhere, as XDG_DATA_HOME may put them.
        QTest::newRow("home with a blank") << "my home" << "build" << "%build/sorvane/sorvane %U";
        // Nothing can stand unquoted: the command by name, which PATH finds.
        QTest::newRow("home and build with blanks") << "my home" << "my build" << "sorvane %U";
    }

    void openersStartTheRunningWindow()
    {
        QFETCH(QString, homeName);
        QFETCH(QString, buildName);
        QFETCH(QString, expectedExec);
        User user(homeName, buildName, skeletonProfile(),
                  homeName.contains(QLatin1Char(' ')) ? QStringLiteral("xdg") : QString());
        QVERIFY(user.ok);
        const Ran integrated = user.integrate();
        QCOMPARE(integrated.code, 0);

        LaunchedApp first(user.environment, user.home);
        QVERIFY(first.start());
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("listening yes"), 60000);

        QProcessEnvironment desktop = genericDesktop(user.environment);
        // As a login would have it for this home (the skeleton .profile adds the folder).
        desktop.insert(QStringLiteral("PATH"), user.home + QStringLiteral("/.local/bin:")
                                                   + desktop.value(QStringLiteral("PATH")));
        // A sign-in coming back: the second launch hands it over and is done, so
        // xdg-open (which waits for what it starts) ends well.
        const Ran link = run(QStringLiteral("xdg-open"), {QStringLiteral("sorvane://auth/callback?state=desktop")},
                             desktop);
        QVERIFY2(link.code == 0, link.err.constData());
        const Ran file = run(QStringLiteral("xdg-open"), {user.notes()}, desktop);
        QVERIFY2(file.code == 0, file.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(first.tabs(), QStringList{user.notes()}, 60000);
        QVERIFY2(first.endsCleanly(), qPrintable(first.ending()));
        QCOMPARE(user.execLine(), QStringLiteral("Exec=")
                                      + QString(expectedExec)
                                            .replace(QStringLiteral("%home"), user.home)
                                            .replace(QStringLiteral("%build"), user.build));
    }

    void loginShellFindsTheCommand_data()
    {
        QTest::addColumn<bool>("skeleton");
        QTest::newRow("a new user's .profile") << true;
        // root's own .profile on Debian puts nothing on PATH.
        QTest::newRow(".profile without the folder") << false;
    }

    // `sorvane notes.md` from a login shell: the shell finds the command, which hands the
    // file to the running window; where it cannot, the script says what to add.
    void loginShellFindsTheCommand()
    {
        QFETCH(bool, skeleton);
        User user(QStringLiteral("home"), QStringLiteral("build"),
                  skeleton ? skeletonProfile() : QByteArray("mesg n 2> /dev/null || true\n"));
        QVERIFY(user.ok);
        const Ran integrated = user.integrate();
        QCOMPARE(integrated.code, 0);
        // Either way the user reads how to reach the command before the next login.
        QVERIFY2(integrated.err.contains("export PATH=\"$HOME/.local/bin:$PATH\""), integrated.err.constData());
        QCOMPARE(integrated.err.contains("from your next login"), skeleton);
        QCOMPARE(integrated.err.contains("your login shell does not put"), !skeleton);

        QProcessEnvironment clean;
        clean.insert(QStringLiteral("HOME"), user.home);
        const Ran found = run(QStringLiteral("env"),
                              {QStringLiteral("-i"), QStringLiteral("HOME=") + user.home, QStringLiteral("bash"),
                               QStringLiteral("-lc"), QStringLiteral("command -v sorvane")},
                              clean);
        QCOMPARE(QString::fromUtf8(found.out.trimmed()), skeleton ? user.command() : QString());
        if (!skeleton)
            return;

        LaunchedApp first(user.environment, user.home);
        QVERIFY(first.start());
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("listening yes"), 60000);
        // The login shell's PATH, the running window's folders.
        QProcessEnvironment login = user.environment;
        login.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        const Ran second = run(QStringLiteral("bash"), {QStringLiteral("-lc"), QStringLiteral("sorvane notes.md")},
                               login, user.home + QStringLiteral("/docs"));
        QVERIFY2(second.code == 0, second.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(first.tabs(), QStringList{user.notes()}, 60000);
        QVERIFY2(first.endsCleanly(), qPrintable(first.ending()));
    }

    // A `sorvane` that some other program put there stays; the entry then starts the
    // build itself.
    void foreignCommandIsLeftAlone()
    {
        User user(QStringLiteral("home"), QStringLiteral("build"), skeletonProfile());
        QVERIFY(user.ok);
        const QByteArray foreign = "#!/bin/sh\necho another sorvane\n";
        QVERIFY(writeFile(user.command(), foreign));
        const Ran integrated = user.integrate();
        QCOMPARE(integrated.code, 0);
        QCOMPARE(readFile(user.command()), foreign);
        QVERIFY2(integrated.err.contains("left " + QFile::encodeName(user.command()) + " alone"),
                 integrated.err.constData());
        QCOMPARE(user.execLine(), QStringLiteral("Exec=%1/sorvane/sorvane %U").arg(user.build));
    }
};

SORVANE_TEST_MAIN(tst_DesktopIntegration)
#include "tst_DesktopIntegration.moc"
