// The real binary on a desktop whose data folder cannot be written: it starts, brings
// back the last session, says what it cannot keep, the text typed into it survives
// SIGTERM in the runtime folder and comes back at the next launch, and Save As still
// saves it in another folder.
#include "LaunchedApp.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray lastSession =
    R"({"documents":[{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","text":"from the last run","lastSavedText":"","isModified":true}]})";

} // namespace

class tst_ReadOnlyDataFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    XDisplay m_display;

    QString path(const QString &relative) const { return m_home.filePath(relative); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = launchEnvironment(m_home.path(), m_display.name());
        // "preview-ready" tells when the window has settled and takes keys.
        env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        return env;
    }

    // Root writes into read-only folders anyway; without these two capabilities it
    // meets the permission bits like anyone else.
    void start(LaunchedApp &app)
    {
        if (::geteuid() == 0)
            app.setLauncher({QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search")});
        QVERIFY(app.start());
        QVERIFY(TestDeadline::waitFor([&] { return app.output().contains("listening yes") || !app.isRunning(); }));
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
    }

    // Keys sent while the preview's page is still being made can land nowhere: the
    // first keys wait until the window has settled.
    void waitUntilSettled(LaunchedApp &app)
    {
        QVERIFY(TestDeadline::waitFor([&] { return app.output().contains("preview-ready") || !app.isRunning(); }));
        QVERIFY2(app.isRunning(), qPrintable(app.ending()));
    }

    // The main window's id, once it is mapped.
    QString window() const { return m_display.window(QStringLiteral("Untitled")); }

    QString title(const QString &id) const { return m_display.title(id); }

    // Once the window has settled, a new tab takes the keyboard and `text` is typed
    // there, where it exists nowhere else; `id` is the main window's. The title tells
    // when the keys have arrived: the new tab's, then with "Edited".
    void typeIntoNewTab(LaunchedApp &app, const QString &text, QString &id)
    {
        waitUntilSettled(app);
        QVERIFY(TestDeadline::waitFor([&] { return !(id = window()).isEmpty(); }));
        m_display.focus(id);
        m_display.key(QStringLiteral("ctrl+n"));
        QVERIFY2(TestDeadline::waitFor([&] {
            return title(id).startsWith(QStringLiteral("Untitled")) && !title(id).contains(QStringLiteral("Edited"));
        }), qPrintable(title(id) + u'\n' + QString::fromUtf8(app.output())));
        m_display.type(text);
        QVERIFY(TestDeadline::waitFor([&] { return title(id).contains(QStringLiteral("Edited")); }));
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

private Q_SLOTS:
    void initTestCase()
    {
        if (!XDisplay::canStart())
            QSKIP("typing into the real window needs Xvfb and xdotool");
        if (::geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("as root, setpriv is needed to meet a read-only folder");
        QVERIFY(m_display.start());

        QVERIFY(prepareHome(m_home.path(), {QStringLiteral(".local/share/dev.tolvern.sorvane"), QStringLiteral("elsewhere")},
                            {{QStringLiteral("spellCheck"), false}}));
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
    }

    void typedTextSurvives()
    {
        LaunchedApp app(environment(), m_home.path());
        start(app);
        // The last session still comes back, and the first failing write is reported.
        QVERIFY(TestDeadline::waitFor([&] { return app.output().contains("storage-trouble "); }));
        QVERIFY(app.output().contains("storage-trouble " + path(QStringLiteral(".local/share")).toUtf8()));
        QVERIFY(app.output().contains("\"title\":\"Untitled\""));

        QString id;
        typeIntoNewTab(app, QStringLiteral("typed while the disk said no"), id);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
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
        LaunchedApp app(environment(), m_home.path());
        start(app);
        // The alert is the window titled just "sorv.ane"; Return picks its default, Recover.
        // (Until the restored tab names it, the main window has that title too, so
        // the answer is sent again until the recovered tab is there.)
        const auto recovered = [&] {
            const QString alert = m_display.window(QStringLiteral("^sorv\\.ane$"));
            if (!alert.isEmpty()) {
                m_display.focus(alert);
                m_display.key(QStringLiteral("Return"));
            }
            return app.tabs().size() == 2;
        };
        QVERIFY(TestDeadline::waitFor([&] { return recovered(); }));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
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
        LaunchedApp app(environment(), m_home.path());
        start(app);
        QVERIFY(TestDeadline::waitFor([&] { return app.output().contains("storage-trouble "); }));

        QString id;
        const QString text = QStringLiteral("saved elsewhere while the disk said no");
        typeIntoNewTab(app, text, id);
        if (QTest::currentTestFailed())
            return;

        // The Save As panel: its name field has the keyboard; the whole path replaces
        // the suggested name.
        m_display.key(QStringLiteral("ctrl+shift+s"));
        QString panel;
        QVERIFY(TestDeadline::waitFor([&] {
            return !(panel = m_display.window(QStringLiteral("^Save As$"))).isEmpty();
        }));
        const QString target = path(QStringLiteral("elsewhere/kept.md"));
        m_display.focus(panel);
        m_display.key(QStringLiteral("ctrl+a"));
        m_display.type(target, 20);
        m_display.key(QStringLiteral("Return"));
        QVERIFY(TestDeadline::waitFor([&] { return readFile(target) == text.toUtf8(); }));
        QCOMPARE(readFile(target), text.toUtf8());
        QVERIFY(TestDeadline::waitFor([&] { return title(id).startsWith(QStringLiteral("kept.md")); }));
        QVERIFY2(app.endsCleanly(), qPrintable(app.ending()));
    }
};

SORVANE_TEST_MAIN(tst_ReadOnlyDataFolder)
#include "tst_ReadOnlyDataFolder.moc"
