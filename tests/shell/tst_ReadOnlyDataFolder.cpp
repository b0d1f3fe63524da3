// The real binary on a desktop whose data folder cannot be written: it starts, brings
// back the last session, says what it cannot keep, the text typed into it survives
// SIGTERM in the runtime folder and comes back at the next launch, and Save As still
// saves it in another folder.
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray lastSession =
    R"({"documents":[{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","text":"from the last run","lastSavedText":"","isModified":true}]})";

QString run(const QString &program, const QStringList &arguments, const QString &display)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_ReadOnlyDataFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_xserver;
    QString m_display;

    QString path(const QString &relative) const { return m_home.filePath(relative); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANE_REPORT_TABS"), QStringLiteral("1"));
        return env;
    }

    // Root writes into read-only folders anyway; without these two capabilities it
    // meets the permission bits like anyone else.
    static QStringList withoutOverride(const QStringList &command)
    {
        if (::geteuid() != 0)
            return command;
        return QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search")} + command;
    }

    void start(QProcess &app, QByteArray &output)
    {
        app.setProcessEnvironment(environment());
        app.setWorkingDirectory(m_home.path());
        const QStringList command = withoutOverride({QStringLiteral(SORVANE_BINARY)});
        if (::geteuid() == 0)
            app.start(QStringLiteral("setpriv"), command);
        else
            app.start(command.first(), command.mid(1));
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((output += app.readAllStandardOutput()).contains("listening yes"), 60000);
    }

    // The main window's id, once it is mapped.
    QString window() const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("Untitled")})
            .section(QLatin1Char('\n'), 0, 0);
    }

    QString xdotool(const QStringList &arguments) const
    {
        return run(QStringLiteral("xdotool"), arguments, m_display);
    }

    QString title(const QString &id) const
    {
        return xdotool({QStringLiteral("getwindowname"), id});
    }

    // The number of tabs in the last "tabs" line.
    static qsizetype lastTabCount(const QByteArray &output)
    {
        const qsizetype at = output.lastIndexOf("tabs ");
        if (at < 0)
            return -1;
        const QByteArray line = output.mid(at + 5, output.indexOf('\n', at) - at - 5);
        return QJsonDocument::fromJson(line).array().size();
    }

    QStringList rescued() const
    {
        QStringList texts;
        QDirIterator it(path(QStringLiteral("runtime")), {QStringLiteral("*.md")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            texts.append(QString::fromUtf8(readFile(it.next())));
        return texts;
    }

    static void stop(QProcess &app)
    {
        app.terminate();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("typing into the real window needs Xvfb and xdotool");
        if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("as root, setpriv is needed to meet a read-only folder");
        // Xvfb picks a free display itself and names it on its output.
        m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                  QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x900x24")});
        QVERIFY(m_xserver.waitForStarted());
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT((number += m_xserver.readAllStandardOutput()).contains('\n'), 30000);
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        QDir home(m_home.path());
        for (const char *folder : {".config/sorvane", ".local/share/dev.tolvern.sorvane", ".local/state", ".cache",
                                   "runtime", "elsewhere"})
            QVERIFY(home.mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(writeFile(path(QStringLiteral(".config/sorvane/settings.json")),
                          R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true, "spellCheck": false})"));
        QVERIFY(writeFile(path(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json")), lastSession));
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share/dev.tolvern.sorvane")), readOnly));
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share")), readOnly));
    }

    void cleanupTestCase()
    {
        const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QFile::setPermissions(path(QStringLiteral(".local/share")), writable);
        QFile::setPermissions(path(QStringLiteral(".local/share/dev.tolvern.sorvane")), writable);
        if (m_xserver.state() != QProcess::NotRunning) {
            m_xserver.terminate();
            m_xserver.waitForFinished(10000);
        }
    }

    void typedTextSurvives()
    {
        QProcess app;
        QByteArray output;
        start(app, output);
        // The last session still comes back, and the first failing write is reported.
        QTRY_VERIFY_WITH_TIMEOUT((output += app.readAllStandardOutput()).contains("storage-trouble "), 60000);
        QVERIFY(output.contains("storage-trouble " + path(QStringLiteral(".local/share")).toUtf8()));
        QVERIFY(output.contains("\"title\":\"Untitled\""));

        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = window()).isEmpty(), 30000);
        // A new tab takes the keyboard; what is typed there exists nowhere else. The
        // title tells when the keys have arrived: the new tab's, then with "Edited".
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")});
        QTRY_VERIFY_WITH_TIMEOUT(title(id).startsWith(QStringLiteral("Untitled")) && !title(id).contains(QStringLiteral("Edited")),
                                 30000);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                 QStringLiteral("typed while the disk said no")});
        QTRY_VERIFY_WITH_TIMEOUT(title(id).contains(QStringLiteral("Edited")), 30000);

        stop(app);
        QCOMPARE(readFile(path(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json"))), lastSession);
        const QStringList texts = rescued();
        QVERIFY2(texts.contains(QStringLiteral("typed while the disk said no")), qPrintable(texts.join(u'|')));
    }

    // The folder writable again: the next launch offers the rescued text (the alert's
    // default button recovers it) and writes it into the session.
    void rescuedTextComesBack()
    {
        const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share")), writable));
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share/dev.tolvern.sorvane")), writable));
        QProcess app;
        QByteArray output;
        start(app, output);
        // The alert is the window titled just "sorv.ane"; Return picks its default, Recover.
        // (Until the restored tab names it, the main window has that title too, so
        // the answer is sent again until the recovered tab is there.)
        const auto recovered = [&] {
            const QString alert = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^sorv\\.ane$")})
                                      .section(QLatin1Char('\n'), 0, 0);
            if (!alert.isEmpty()) {
                xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), alert});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            }
            return lastTabCount(output += app.readAllStandardOutput()) == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recovered(), 60000);
        stop(app);
        const QByteArray session = readFile(path(QStringLiteral(".local/share/dev.tolvern.sorvane/SessionState.json")));
        QVERIFY2(session.contains("typed while the disk said no"), session.constData());
        QVERIFY(session.contains("from the last run"));
        QVERIFY(rescued().isEmpty());
    }

    // With the data folder read-only once more, what is typed still goes wherever the
    // user saves it: Save As into another folder, and the bytes arrive there.
    void savingElsewhereWorks()
    {
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share/dev.tolvern.sorvane")), readOnly));
        QVERIFY(QFile::setPermissions(path(QStringLiteral(".local/share")), readOnly));
        QProcess app;
        QByteArray output;
        start(app, output);
        QTRY_VERIFY_WITH_TIMEOUT((output += app.readAllStandardOutput()).contains("storage-trouble "), 60000);

        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = window()).isEmpty(), 30000);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")});
        QTRY_VERIFY_WITH_TIMEOUT(title(id).startsWith(QStringLiteral("Untitled")) && !title(id).contains(QStringLiteral("Edited")),
                                 30000);
        const QString text = QStringLiteral("saved elsewhere while the disk said no");
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        QTRY_VERIFY_WITH_TIMEOUT(title(id).contains(QStringLiteral("Edited")), 30000);

        // The Save As panel: its name field has the keyboard; the whole path replaces
        // the suggested name.
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")});
        QString panel;
        QTRY_VERIFY_WITH_TIMEOUT(!(panel = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("^Save As$")})
                                               .section(QLatin1Char('\n'), 0, 0))
                                      .isEmpty(),
                                 30000);
        const QString target = path(QStringLiteral("elsewhere/kept.md"));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), panel});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), target});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(readFile(target), text.toUtf8(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(title(id).startsWith(QStringLiteral("kept.md")), 30000);
        stop(app);
    }
};

SORVANE_TEST_MAIN(tst_ReadOnlyDataFolder)
#include "tst_ReadOnlyDataFolder.moc"
