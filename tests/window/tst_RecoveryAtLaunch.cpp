// The built application killed after its crash-recovery snapshot, on a 1280 by 800
// screen with a window manager, then started again while another program has changed
// the file: the recovered text comes back with its file, the window says what changed,
// and a save asks before it writes over the other program's bytes.
#include "LaunchedApp.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char *const changedNotice = "\"notes.md\" changed on disk since the snapshot of its unsaved text was taken.";

// What another program did to notes.md while the app was down, and what the window
// says of it (nothing: empty).
struct MeetingRow {
    const char *name;
    const char *since;
    const char *notice;
};
const MeetingRow meetingRows[] = {
    {"another program wrote it", "new content", changedNotice},
    {"another program wrote it and put the date back", "new content, old date", changedNotice},
    {"unchanged", "unchanged", ""},
    {"now a 100 MB file", "100 MB", "sorv.ane could not open \"notes.md\": the file is larger than 64 MB"},
    {"now a FIFO", "FIFO", "sorv.ane could not open \"notes.md\": it is not a regular file"},
};

// The run that recovers the text and how it ends, then what the next run's Ctrl+S does.
struct LaterEndRow {
    const char *name;
    const char *since;    // what happened to notes.md after the first crash
    bool restore;         // "restoreSession" from the second run on
    const char *typed;    // typed at the end of the text in the second run
    const char *ending;   // how the second run ends
    const char *then;     // what then took notes.md's place: "" for nothing, "link" for a link
    const char *save;     // what Ctrl+S does in the third run: "asks", "saves" or "refuses"
};
const LaterEndRow laterEndRows[] = {
    {"no session, killed after the next snapshot", "new content", false, "", "killed after its snapshot", "", "asks"},
    {"no session, typed more, killed after the next snapshot", "new content", false, " MORE", "killed after its snapshot", "",
     "asks"},
    {"no session, killed once the offer is answered", "new content", false, "", "killed once answered", "", "asks"},
    {"no session, killed at once after Recover", "new content", false, "", "killed at once", "", "asks"},
    {"session file gone, forced out as at logout", "new content", true, "", "forced out", "", "asks"},
    {"session file gone, killed after the session write", "new content", true, "", "killed after its session write", "",
     "asks"},
    {"session file gone, forced out, then a link to the text it was edited from", "new content", true, "", "forced out",
     "link", "refuses"},
    {"unchanged, no session, killed after the next snapshot", "unchanged", false, "", "killed after its snapshot", "",
     "saves"},
    {"unchanged, no session, killed at once after Recover", "unchanged", false, "", "killed at once", "", "saves"},
    {"unchanged, killed after the session write", "unchanged", true, "", "killed after its session write", "", "saves"},
};

} // namespace

class tst_RecoveryAtLaunch : public QObject
{
    Q_OBJECT

    // A step may take as long as the test has left on a machine busy with other work.
    static int patience() { return TestDeadline::remainingMs(); }
    XDisplay m_display;

    // A run that ended by `kill -9` after its 30-second snapshot of notes.md, typed into:
    // what it left, to be put back for each relaunch. Made once, by the first row.
    struct Crash {
        QTemporaryDir home;
        QMap<QString, QByteArray> recovery;   // the Recovery folder's files
        QByteArray saved;                     // notes.md as it was then
        timespec modified{};                  // and its modification time
        QByteArray snapshot;                  // the text the snapshot kept
    };
    std::unique_ptr<Crash> m_crash;
    // The Recovery folder's files as put back for a row, by name → inode: a file of that
    // name written since (always renamed into place) has another.
    QMap<QString, ino_t> m_putBackFiles;

    static constexpr const char *support = ".local/share/dev.tolvern.sorvane";

    // The home's folders and settings: the editor alone, no spelling marks, and the
    // session restored or not.
    static bool prepare(const QString &home, bool restoreSession)
    {
        return prepareHome(home, {QLatin1String(support)},
                           {{QStringLiteral("restoreSession"), restoreSession},
                            {QStringLiteral("spellCheck"), false},
                            {QStringLiteral("preferredViewMode"), QStringLiteral("Editor")}});
    }

    // Runs notes.md, types into it, waits for the snapshot and kills the app: m_crash.
    void crashAfterTheSnapshot()
    {
        auto crash = std::make_unique<Crash>();
        const QString home = crash->home.path();
        // The session does not bring the tab back: only the snapshot can.
        QVERIFY(prepare(home, false));
        const QString notes = home + QStringLiteral("/notes.md");
        QVERIFY(writeFile(notes, "# Notes\n\nSaved text.\n"));
        QProcessEnvironment env = launchEnvironment(home, m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        LaunchedApp app(env, home);
        QVERIFY(app.start({notes}));
        QVERIFY2(!m_display.clickIntoEditor(QStringLiteral("^notes\\.md"), [&] { return app.isRunning(); }).isEmpty(), qPrintable(app.ending()));
        QVERIFY(m_display.type(QStringLiteral("UNSAVED EDIT")));
        // The snapshots are taken every 30 seconds: the text, then what it belongs to. A
        // kill between the two would leave a text of no file.
        const QDir recovery(home + QLatin1Char('/') + QLatin1String(support) + QStringLiteral("/Recovery"));
        const auto snapshot = [&] {
            for (const QString &name : recovery.entryList({QStringLiteral("*.md")}, QDir::Files)) {
                const QByteArray text = readFile(recovery.filePath(name));
                if (text.contains("UNSAVED EDIT") && recovery.exists(name.chopped(3) + QStringLiteral(".json")))
                    return text;
            }
            return QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(crash->snapshot = snapshot()).isEmpty() || !app.isRunning(), patience());
        QVERIFY(app.killed());
        for (const QString &name : recovery.entryList(QDir::Files))
            crash->recovery.insert(name, readFile(recovery.filePath(name)));
        // The text and what it belongs to, nothing else.
        QCOMPARE(crash->recovery.size(), 2);
        const QString stem = crash->recovery.firstKey().section(QLatin1Char('.'), 0, 0);
        QCOMPARE(crash->recovery.keys(), (QStringList{stem + QStringLiteral(".json"), stem + QStringLiteral(".md")}));
        crash->saved = readFile(notes);
        QCOMPARE(crash->saved, QByteArray("# Notes\n\nSaved text.\n"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(notes).constData(), &status), 0);
        crash->modified = status.st_mtim;
        m_crash = std::move(crash);
    }

    // notes.md and the Recovery folder as the killed run left them (the session file
    // gone), then what `since` says another program did to notes.md meanwhile.
    void putBackTheCrash(const QString &since)
    {
        if (!m_crash)
            crashAfterTheSnapshot();
        QVERIFY(m_crash);
        const QString home = m_crash->home.path();
        const QString notes = home + QStringLiteral("/notes.md");
        const QByteArray name = QFile::encodeName(notes);
        const QString supportFolder = home + QLatin1Char('/') + QLatin1String(support);
        const QString recovery = supportFolder + QStringLiteral("/Recovery");
        QDir(recovery).removeRecursively();
        QFile::remove(supportFolder + QStringLiteral("/SessionState.json"));
        m_putBackFiles.clear();
        for (auto it = m_crash->recovery.cbegin(); it != m_crash->recovery.cend(); ++it) {
            const QString path = recovery + QLatin1Char('/') + it.key();
            QVERIFY(writeFile(path, it.value()));
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            m_putBackFiles.insert(it.key(), status.st_ino);
        }
        ::unlink(name.constData());
        QVERIFY(writeFile(notes, m_crash->saved));
        const timespec saved[2] = {m_crash->modified, m_crash->modified};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), saved, 0), 0);
        // Then another program.
        const QByteArray newer("NEWER CONTENT WRITTEN BY ANOTHER PROGRAM\n");
        if (since.startsWith(QLatin1String("new content"))) {
            QVERIFY(writeFile(notes, newer));
            const timespec later[2] = {{m_crash->modified.tv_sec + 60, 0}, {m_crash->modified.tv_sec + 60, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, name.constData(), since.endsWith(QLatin1String("old date")) ? saved : later, 0), 0);
        } else if (since == QLatin1String("100 MB")) {
            QFile big(notes);
            QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(big.resize(qint64(100) * 1024 * 1024));   // sparse
        } else if (since == QLatin1String("FIFO")) {
            QCOMPARE(::unlink(name.constData()), 0);
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        }
    }

    // Answers the crash-recovery offer of `app` with "Recover".
    void recover(LaunchedApp &app)
    {
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Recover unsaved documents?") || !app.isRunning(), patience());
        QString asked;
        QTRY_VERIFY_WITH_TIMEOUT(!(asked = m_display.shownAlert()).isEmpty() || !app.isRunning(), patience());
        QVERIFY(m_display.focus(asked));
        QVERIFY(m_display.key(QStringLiteral("Return")));   // "Recover"
    }

    int m_rowsStarted = 0;

private Q_SLOTS:
    void initTestCase()
    {
        if (!XDisplay::canStartDesktop())
            QSKIP("a desktop needs Xvfb, openbox, xdotool, xwininfo, xprop and xev");
        QVERIFY(m_display.start(QStringLiteral("1280x800x24")));
        QVERIFY(m_display.startWindowManager());
    }

    // Each row has its share of the time the rest of the test has.
    void init()
    {
        const int rows = int(std::size(meetingRows) + std::size(laterEndRows));
        TestDeadline::startRow(rows - m_rowsStarted++);
    }

    void recoveredTextMeetsAnotherProgramsWrite_data()
    {
        QTest::addColumn<QString>("since");    // what happened to notes.md while the app was down
        QTest::addColumn<QString>("notice");   // what the window says of it; empty: nothing
        for (const MeetingRow &row : meetingRows)
            QTest::newRow(row.name) << QString::fromUtf8(row.since) << QString::fromUtf8(row.notice);
    }

    // The app was killed after the snapshot of a typed edit, and the session does not
    // bring the tab back. Recovered, the text comes back with its file; where another
    // program changed the file meanwhile (even with its old date put back), the window
    // says so, and Ctrl+S asks rather than writing over that program's bytes. An
    // unchanged file takes the recovered text.
    void recoveredTextMeetsAnotherProgramsWrite()
    {
        QFETCH(QString, since);
        QFETCH(QString, notice);
        putBackTheCrash(since);
        if (QTest::currentTestFailed())
            return;
        const QString home = m_crash->home.path();
        const QString notes = home + QStringLiteral("/notes.md");
        const auto state = [&] { return fileState(notes); };
        const QString before = state();

        QProcessEnvironment env = launchEnvironment(home, m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        LaunchedApp app(env, home);
        QVERIFY(app.start());
        recover(app);
        if (QTest::currentTestFailed())
            return;
        QString asked;
        QVERIFY2(!m_display.clickIntoEditor(QStringLiteral("^notes\\.md"), [&] { return app.isRunning(); }).isEmpty(), qPrintable(app.ending()));
        QVERIFY(m_display.key(QStringLiteral("ctrl+s")));

        if (notice.isEmpty()) {
            // Saved as any tab: the file holds what was typed before the crash.
            QTRY_VERIFY_WITH_TIMEOUT(readFile(notes) == m_crash->snapshot || !app.isRunning(), patience());
            QVERIFY(m_display.shownAlert().isEmpty());
            QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
            QCOMPARE(readFile(notes), m_crash->snapshot);
            return;
        }
        // The save asks; nothing is written.
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Replace \\\"notes.md\\\"?") || state() != before || !app.isRunning(),
                                 patience());
        QCOMPARE(state(), before);
        QTRY_VERIFY_WITH_TIMEOUT(!(asked = m_display.shownAlert()).isEmpty() || !app.isRunning(), patience());
        QVERIFY(m_display.grab(QStringLiteral("recovered-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        static const QRegularExpression line(QStringLiteral("file-notice ([^\\n]+)"));
        // The strip reports itself when it is painted, which a busy machine may do after
        // the alert has shown.
        QTRY_VERIFY2_WITH_TIMEOUT(app.lastLine(line).captured(1).startsWith(notice) || !app.isRunning(),
                                  qPrintable(app.lastLine(line).captured(1)), patience());
        QVERIFY(app.lastLine(line).captured(1).startsWith(notice));
        // Cancelled, and the app ended: still the other program's file.
        QVERIFY(m_display.dismissAlert(asked));
        QCOMPARE(state(), before);
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
        QCOMPARE(state(), before);
    }

    void recoveredTextKeepsAskingAfterLaterEnds_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("save");
        for (const LaterEndRow &row : laterEndRows)
            QTest::newRow(row.name) << QString::fromUtf8(row.since) << row.restore << QString::fromUtf8(row.typed)
                                    << QString::fromUtf8(row.ending) << QString::fromUtf8(row.then)
                                    << QString::fromUtf8(row.save);
    }

    // The text recovered over another program's write, in a second run that then ends
    // without a normal quit (killed after its snapshot or its session write, killed as
    // soon as the offer is answered or the moment Recover is pressed, or forced out as at
    // logout; the session kept or not): the third run still has the text, shows why and
    // asks before Ctrl+S replaces that program's bytes. Over a file nobody changed, the
    // same ends come to a save of the recovered text. Where a link then takes the file's
    // place, the tab keeps its name and a save never writes through the link.
    void recoveredTextKeepsAskingAfterLaterEnds()
    {
        QFETCH(QString, since);
        QFETCH(bool, restore);
        QFETCH(QString, typed);
        QFETCH(QString, ending);
        QFETCH(QString, then);
        QFETCH(QString, save);
        putBackTheCrash(since);
        if (QTest::currentTestFailed())
            return;
        const QString home = m_crash->home.path();
        QVERIFY(prepare(home, restore));
        const QString notes = home + QStringLiteral("/notes.md");
        const QByteArray expected = m_crash->snapshot + typed.toUtf8();
        QProcessEnvironment env = launchEnvironment(home, m_display.name());
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        static const QRegularExpression line(QStringLiteral("file-notice ([^\\n]+)"));
        const QString changed = QString::fromUtf8(changedNotice);
        const QDir recovery(home + QLatin1Char('/') + QLatin1String(support) + QStringLiteral("/Recovery"));
        const auto writtenByThisRun = [&](const QString &name) {
            struct stat status {};
            return ::stat(QFile::encodeName(recovery.filePath(name)).constData(), &status) == 0
                   && (!m_putBackFiles.contains(name) || m_putBackFiles.value(name) != status.st_ino);
        };
        // The recovered text's own snapshot, written over the one it was offered from.
        const auto offeredWrittenOver = [&] {
            for (auto it = m_crash->recovery.cbegin(); it != m_crash->recovery.cend(); ++it) {
                if (!writtenByThisRun(it.key()))
                    return false;
            }
            return true;
        };

        {
            // The second run recovers the text, then ends.
            LaunchedApp second(env, home);
            QVERIFY(second.start());
            recover(second);
            if (QTest::currentTestFailed())
                return;
            if (ending == QLatin1String("killed at once")) {
                QVERIFY(second.killed());
            } else if (ending == QLatin1String("killed once answered")) {
                QTRY_VERIFY_WITH_TIMEOUT(offeredWrittenOver() || !second.isRunning(), patience());
                QVERIFY(second.isRunning());
                QVERIFY(second.killed());
            } else {
                QVERIFY2(!m_display.clickIntoEditor(QStringLiteral("^notes\\.md"), [&] { return second.isRunning(); }).isEmpty(),
                         qPrintable(second.ending()));
                if (save == QLatin1String("asks"))
                    QTRY_VERIFY_WITH_TIMEOUT(second.lastLine(line).captured(1).startsWith(changed) || !second.isRunning(), patience());
                if (!typed.isEmpty()) {
                    QVERIFY(m_display.key(QStringLiteral("ctrl+End")));
                    QVERIFY(m_display.type(typed));
                }
                // A snapshot of this run's own: not one of those the first run left.
                const auto snapshotHolds = [&] {
                    for (const QString &name : recovery.entryList({QStringLiteral("*.md")}, QDir::Files)) {
                        if (writtenByThisRun(name) && readFile(recovery.filePath(name)) == expected)
                            return true;
                    }
                    return false;
                };
                const QString sessionFile = home + QLatin1Char('/') + QLatin1String(support) + QStringLiteral("/SessionState.json");
                if (ending == QLatin1String("forced out")) {
                    QVERIFY2(second.endsCleanly(), qPrintable(second.ending()));
                } else {
                    if (ending.contains(QLatin1String("snapshot")))
                        QTRY_VERIFY_WITH_TIMEOUT(snapshotHolds() || !second.isRunning(), patience());
                    else
                        QTRY_VERIFY_WITH_TIMEOUT(readFile(sessionFile).contains("UNSAVED EDIT") || !second.isRunning(), patience());
                    QVERIFY(second.isRunning());
                    QVERIFY(second.killed());
                }
            }
        }
        // What the text was edited from, in another file, and a link to it in notes.md's place.
        const QString target = home + QStringLiteral("/target.md");
        QFile::remove(target);
        if (then == QLatin1String("link")) {
            QVERIFY(writeFile(target, m_crash->saved));
            QVERIFY(QFile::remove(notes));
            QVERIFY(QFile::link(target, notes));
        }
        const auto state = [&] { return fileState(notes) + u'|' + fileState(target); };
        const QString before = state();

        // The third run.
        LaunchedApp third(env, home);
        QVERIFY(third.start());
        // Without the session, only the snapshot brings the text back.
        if (!restore)
            recover(third);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!m_display.clickIntoEditor(QStringLiteral("^notes\\.md"), [&] { return third.isRunning(); }).isEmpty(),
                 qPrintable(third.ending()));
        QVERIFY(m_display.key(QStringLiteral("ctrl+s")));
        if (save == QLatin1String("saves")) {
            QTRY_VERIFY_WITH_TIMEOUT(readFile(notes) == expected || !third.isRunning(), patience());
            QVERIFY(m_display.shownAlert().isEmpty());
            QVERIFY2(third.endsCleanly(), qPrintable(third.ending()));
            QCOMPARE(readFile(notes), expected);
            return;
        }
        const QByteArray said = save == QLatin1String("asks") ? QByteArray("Replace \\\"notes.md\\\"?")
                                                              : QByteArray("a save never writes through a link");
        QTRY_VERIFY_WITH_TIMEOUT(third.output().contains(said) || state() != before || !third.isRunning(), patience());
        QCOMPARE(state(), before);
        if (save == QLatin1String("asks")) {
            QTRY_VERIFY2_WITH_TIMEOUT(third.lastLine(line).captured(1).startsWith(changed) || !third.isRunning(),
                                      qPrintable(third.lastLine(line).captured(1)), patience());
            QVERIFY(third.lastLine(line).captured(1).startsWith(changed));
        }
        QString asked;
        QTRY_VERIFY_WITH_TIMEOUT(!(asked = m_display.shownAlert()).isEmpty() || !third.isRunning(), patience());
        QVERIFY(m_display.grab(QStringLiteral("asks-again-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QVERIFY(m_display.dismissAlert(asked));
        QVERIFY2(third.endsCleanly(), qPrintable(third.ending()));
        QCOMPARE(state(), before);
        QCOMPARE(QFileInfo(notes).isSymLink(), then == QLatin1String("link"));
    }
};

SORVANE_TEST_MAIN(tst_RecoveryAtLaunch)
#include "tst_RecoveryAtLaunch.moc"
