// The real binary asked to stop (SIGTERM, as at logout) while an alert of its start-up
// is up, before the window's event loop runs: it goes at once, with exit code 0, after
// the usual save, and the previous run's unsaved text is still there to be offered.
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray lastSession =
    R"({"documents":[{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","text":"from the last run","lastSavedText":"","isModified":true}]})";
// Snapshots of that tab (newer text) and of a draft the session never saw.
const QByteArray tabSnapshotName = "0F0E0D0C-0B0A-4908-8706-050403020100.md";
const QByteArray tabSnapshot = "from the last run, typed on after the session";
const QByteArray draftSnapshotName = "1A2B3C4D-0B0A-4908-8706-050403020100.md";
const QByteArray draft = "a draft that exists nowhere else";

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

class tst_StartUpTermination : public QObject
{
    Q_OBJECT

    QProcess m_xserver;
    QString m_display;
    std::unique_ptr<QTemporaryDir> m_home;

    QString path(const QString &relative) const { return m_home->filePath(relative); }
    QString support(const QString &relative) const
    {
        return path(QStringLiteral(".local/share/dev.tolvern.sorvane/") + relative);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home->path();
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

    void start(QProcess &app, const QStringList &arguments)
    {
        app.setProcessEnvironment(environment());
        app.setWorkingDirectory(m_home->path());
        app.start(QStringLiteral(SORVANE_BINARY), arguments);
        QVERIFY(app.waitForStarted());
    }

    // The alert: the only window titled just "sorv.ane" (the main window is not shown
    // before start-up is over).
    QString alert() const
    {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^sorv\\.ane$")},
                   m_display)
            .section(QLatin1Char('\n'), 0, 0);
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

    QByteArray snapshots() const
    {
        QByteArray all;
        const QStringList names = QDir(support(QStringLiteral("Recovery"))).entryList({QStringLiteral("*.md")}, QDir::Files,
                                                                                      QDir::Name);
        for (const QString &name : names)
            all += name.toUtf8() + ": " + readFile(support(QStringLiteral("Recovery/") + name)) + '\n';
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("finding the alert needs Xvfb and xdotool");
        m_xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                  QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x900x24")});
        QVERIFY(m_xserver.waitForStarted());
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT((number += m_xserver.readAllStandardOutput()).contains('\n'), 30000);
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }

    void cleanupTestCase()
    {
        if (m_xserver.state() != QProcess::NotRunning) {
            m_xserver.terminate();
            m_xserver.waitForFinished(10000);
        }
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QDir home(m_home->path());
        for (const char *folder : {".config/sorvane", ".local/share/dev.tolvern.sorvane/Recovery", ".local/state",
                                   ".cache", "runtime"})
            QVERIFY(home.mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(writeFile(path(QStringLiteral(".config/sorvane/settings.json")),
                          R"({"hasOpenedWelcomeDoc": true, "hasPromptedForDefaultHandler": true, "spellCheck": false})"));
        QVERIFY(writeFile(support(QStringLiteral("SessionState.json")), lastSession));
    }

    void stopsAtOnceFromAStartUpAlert_data()
    {
        QTest::addColumn<QString>("alertFor");
        QTest::newRow("the recovery offer") << QStringLiteral("recovery");
        QTest::newRow("a file that cannot be opened") << QStringLiteral("open failure");
    }

    void stopsAtOnceFromAStartUpAlert()
    {
        QFETCH(QString, alertFor);
        const bool recovery = alertFor == QLatin1String("recovery");
        QStringList arguments;
        if (recovery) {
            // Newer than the session: the offer holds text the session does not.
            const QDateTime later = QFileInfo(support(QStringLiteral("SessionState.json"))).lastModified().addSecs(10);
            for (const auto &[name, text] : {std::pair{tabSnapshotName, tabSnapshot}, std::pair{draftSnapshotName, draft}}) {
                QFile file(support(QStringLiteral("Recovery/") + QString::fromLatin1(name)));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(text);
                file.flush();
                QVERIFY(file.setFileTime(later, QFileDevice::FileModificationTime));
            }
        } else {
            const QString unreadable = path(QStringLiteral("not text.md"));
            QVERIFY(writeFile(unreadable, "\xff\xfe not UTF-8"));
            arguments << unreadable;
        }
        const QByteArray snapshotsBefore = snapshots();

        QProcess app;
        start(app, arguments);
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = alert()).isEmpty(), 60000);
        app.terminate();
        QVERIFY2(app.waitForFinished(15000), "still running after SIGTERM");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const QByteArray session = readFile(support(QStringLiteral("SessionState.json")));
        if (!recovery) {
            // The usual save: the restored tab's unsaved text in the session and its snapshot.
            QVERIFY2(session.contains("from the last run"), session.constData());
            QCOMPARE(snapshots(), tabSnapshotName + ": from the last run\n");
            return;
        }
        // The offer was not answered: the last run's files are as they were.
        QCOMPARE(snapshots(), snapshotsBefore);
        QCOMPARE(session, lastSession);

        // The next launch offers both again; Return takes the default, Recover.
        QProcess next;
        start(next, {});
        QByteArray output;
        const auto answered = [&] {
            const QString shown = alert();
            if (!shown.isEmpty()) {
                run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), shown}, m_display);
                run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, m_display);
            }
            output += next.readAllStandardOutput();
            return lastTabCount(output) == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 60000);
        next.terminate();
        QVERIFY(next.waitForFinished(30000));
        QCOMPARE(next.exitCode(), 0);
        const QByteArray kept = readFile(support(QStringLiteral("SessionState.json")));
        QVERIFY2(kept.contains(tabSnapshot) && kept.contains(draft), kept.constData());
    }
};

SORVANE_TEST_MAIN(tst_StartUpTermination)
#include "tst_StartUpTermination.moc"
