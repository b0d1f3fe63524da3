// The real binary asked to stop (SIGTERM, as at logout) while an alert of its start-up
// is up, before the window's event loop runs: it goes at once, with exit code 0, after
// the usual save, and the previous run's unsaved text is still there to be offered.
#include "LaunchedApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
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

} // namespace

class tst_StartUpTermination : public QObject
{
    Q_OBJECT

    XDisplay m_display;
    std::unique_ptr<QTemporaryDir> m_home;

    QString path(const QString &relative) const { return m_home->filePath(relative); }
    QString support(const QString &relative) const
    {
        return path(QStringLiteral(".local/share/dev.tolvern.sorvane/") + relative);
    }

    QProcessEnvironment environment() const { return launchEnvironment(m_home->path(), m_display.name()); }

    // The alert: the only window titled just "sorv.ane" (the main window is not shown
    // before start-up is over).
    QString alert() const { return m_display.window(QStringLiteral("^sorv\\.ane$")); }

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
        if (!XDisplay::canStart())
            QSKIP("finding the alert needs Xvfb and xdotool");
        QVERIFY(m_display.start());
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(prepareHome(m_home->path(), {QStringLiteral(".local/share/dev.tolvern.sorvane/Recovery")},
                            {{QStringLiteral("spellCheck"), false}}));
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

        LaunchedApp app(environment(), m_home->path());
        QVERIFY(app.start(arguments));
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = alert()).isEmpty() || !app.isRunning(), 60000);
        QVERIFY2(!id.isEmpty(), qPrintable(app.ending() + QLatin1Char('\n') + QString::fromUtf8(app.output())));
        QVERIFY2(app.endsCleanly(15000), qPrintable(app.ending() + QLatin1Char('\n') + QString::fromUtf8(app.output())));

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
        LaunchedApp next(environment(), m_home->path());
        QVERIFY(next.start());
        const auto answered = [&] {
            const QString shown = alert();
            if (!shown.isEmpty()) {
                m_display.focus(shown);
                m_display.key(QStringLiteral("Return"));
            }
            return next.tabs().size() == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered() || !next.isRunning(), 60000);
        QVERIFY2(next.isRunning(), qPrintable(next.ending() + QLatin1Char('\n') + QString::fromUtf8(next.output())));
        QVERIFY2(next.endsCleanly(30000), qPrintable(next.ending() + QLatin1Char('\n') + QString::fromUtf8(next.output())));
        const QByteArray kept = readFile(support(QStringLiteral("SessionState.json")));
        QVERIFY2(kept.contains(tabSnapshot) && kept.contains(draft), kept.constData());
    }
};

SORVANE_TEST_MAIN(tst_StartUpTermination)
#include "tst_StartUpTermination.moc"
