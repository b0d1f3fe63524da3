/*
 * Tests the switch that grants MCP write access and the JSON flag file that mirrors it. Showing
 * the switch writes the stored setting into the file, and each click flips the setting and
 * rewrites the file by replacing it. A failed write shows a warning on the switch and logs a
 * diagnostic. Launching the application brings the file into line with the setting, and moves
 * anything it will not read to one side. The helpers read the file's bytes, its parsed JSON and
 * its inode. init clears both the setting and the file, so each test starts with neither.
 */
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "RecordingServices.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "documents/DocumentManager.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "settings/MCPWriteModeToggle.h"
#include "settings/MCPWriteFlag.h"
#include "settings/SettingsView.h"
#include "shell/SorvaneApp.h"
#include "window/MainView.h"
#include "window/StorageNoticeBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// What the flag's name holds when the application starts.
enum class Planted { bytes, fifo, deviceLink };

// Every helper goes through the toggle's own path accessor, so the tests follow wherever the
// toggle writes.
QString flagPath()
{
    return MCPWriteModeToggle::flagFilePath();
}

QByteArray flagBytes()
{
    QFile file(flagPath());
    // A missing or unreadable file gives empty bytes, and flag() turns those into an empty object,
    // so a missing key reads as undefined instead of failing the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject flag()
{
    // Bytes that are not a JSON object also give an empty object.
    return QJsonDocument::fromJson(flagBytes()).object();
}

// Each atomic write puts a new file in place: a changed inode means it was rewritten.
ino_t flagInode()
{
    // A failed stat returns 0, for example when no file exists, so generalTabShownAgain checks for
    // 0 before comparing inodes.
    struct stat info {};
    return ::stat(QFile::encodeName(flagPath()).constData(), &info) == 0 ? info.st_ino : 0;
}

int failedSaveWarnings()
{
    // Only warn-level persist entries with this exact message count. Callers compare the count
    // before and after one click, so older entries in the shared buffer do not matter.
    int count = 0;
    for (const DiagnosticLogEntry &entry : DiagnosticLogBuffer::shared().entries())
        count += entry.level == QLatin1String("warn") && entry.category == QLatin1String("persist")
                 && entry.msg == QLatin1String("MCP write-flag save failed");
    return count;
}

// The switch on screen, as the General tab hosts it.
struct ShownToggle {
    // The window is declared before the toggle because the toggle's initializer passes &window as
    // its parent, and members are built in declaration order. The window then owns and deletes the
    // toggle.
    QWidget window;
    MCPWriteModeToggle *toggle = new MCPWriteModeToggle(&window);
    // The switch is found by its object name, which is the settings key.
    QAbstractButton *button() const { return toggle->findChild<QAbstractButton *>(SettingsKeys::mcpWriteMode); }
    bool show()
    {
        window.show();
        // Showing the window is what triggers the first flag write, so callers wrap this in
        // QVERIFY before reading the file.
        return QTest::qWaitForWindowExposed(&window);
    }
};
} // namespace

// Registers Planted so it can be a QTest data column in relaunch_data.
Q_DECLARE_METATYPE(Planted)

class tst_MCPWriteModeToggle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Removing both the setting and the file makes each test start from the default, which
        // firstShowWritesTheStoredValue expects to be written as false.
        Settings::shared().remove(SettingsKeys::mcpWriteMode);
        QFile::remove(flagPath());
    }

    void firstShowWritesTheStoredValue()
    {
        ShownToggle shown;
        QVERIFY(!QFile::exists(flagPath())); // built but not on screen: nothing yet
        // One second is taken off because updatedAt has no fractional seconds. A write at
        // 10:00:00.7 is stamped 10:00:00, which would fall before a bound taken at 10:00:00.2.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(shown.show());

        const QByteArray bytes = flagBytes();
        const QJsonObject written = flag();
        // QJsonObject::keys() is sorted, so this checks for exactly these two keys and no others.
        QCOMPARE(written.keys(), (QStringList{"updatedAt", "writeMode"}));
        QCOMPARE(written.value("writeMode"), QJsonValue(false));
        const QString updatedAt = written.value("updatedAt").toString();
        // The stamp must be UTC with a trailing Z and no fraction of a second.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(updatedAt)
                     .hasMatch(),
                 qPrintable(updatedAt));
        const QDateTime stamp = QDateTime::fromString(updatedAt, Qt::ISODate);
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTimeUtc());
        QVERIFY2(bytes.contains("\n    \"writeMode\": false"), bytes.constData()); // indented
    }

    void flipsWriteEachTime()
    {
        ShownToggle shown;
        QVERIFY(shown.show());
        // Taken after show(), because showing has already written the file once.
        const ino_t shownInode = flagInode();

        shown.button()->click();
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::mcpWriteMode), QJsonValue(true));
        QCOMPARE(flag().value("writeMode"), QJsonValue(true));
        const ino_t onInode = flagInode();
        // A new inode shows the click replaced the file instead of editing it in place.
        QVERIFY(onInode != shownInode);
        const QString onStamp = flag().value("updatedAt").toString();

        shown.button()->click();
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::mcpWriteMode), QJsonValue(false));
        QCOMPARE(flag().value("writeMode"), QJsonValue(false));
        QVERIFY(flagInode() != onInode);
        // Both clicks can land in the same second, so an equal stamp is accepted.
        QVERIFY(QDateTime::fromString(flag().value("updatedAt").toString(), Qt::ISODate)
                >= QDateTime::fromString(onStamp, Qt::ISODate));
    }

    void showingAgainRewrites()
    {
        // Stored before the toggle exists, so the first show writes a grant.
        Settings::shared().setValue(SettingsKeys::mcpWriteMode, true);
        ShownToggle shown;
        QVERIFY(shown.show());
        const ino_t first = flagInode();
        // Hiding and showing again must rewrite the file even though the value has not changed.
        shown.window.hide();
        QVERIFY(shown.show());
        QVERIFY(flagInode() != first);
        QCOMPARE(flag().value("writeMode"), QJsonValue(true));
    }

    // Coming back to the General tab is showing the switch again.
    void generalTabShownAgain()
    {
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const ino_t first = flagInode();
        // A nonzero inode confirms that opening on the General tab wrote the flag.
        QVERIFY(first != 0);
        view.tabs()->setCurrentIndex(SettingsView::Editor);
        // Leaving for the Editor tab writes nothing; only coming back does.
        QCOMPARE(flagInode(), first);
        view.tabs()->setCurrentIndex(SettingsView::General);
        QVERIFY(flagInode() != first);
        QCOMPARE(flag().value("writeMode"), QJsonValue(false));
    }

    void failedWrites_data()
    {
        // from is the setting before the failing click; fileGone says whether the flag file is
        // gone afterwards.
        QTest::addColumn<bool>("from");
        QTest::addColumn<bool>("fileGone");

        // Read-only could not be written: the old grant goes, no file means read-only.
        QTest::newRow("read-only over write access") << true << true;
        // Write access could not be granted: the old read-only file stays.
        QTest::newRow("write access over read-only") << false << false;
    }

    void failedWrites()
    {
        QFETCH(bool, from);
        QFETCH(bool, fileGone);

        // The stored value goes in before the toggle is built, so the first show writes from.
        Settings::shared().setValue(SettingsKeys::mcpWriteMode, from);
        ShownToggle shown;
        QVERIFY(shown.show());
        QCOMPARE(flag().value("writeMode"), QJsonValue(from));
        auto *warning = shown.toggle->findChild<QWidget *>(QStringLiteral("mcpWriteWarning"));
        QVERIFY(warning->isHidden());
        const int warningsBefore = failedSaveWarnings();
        {
            // The limit lasts only inside these braces, so the click in the braces is the one
            // whose save fails and the later retry click runs without it.
            FileSizeLimit limit(16);
            shown.button()->click();
        }
        // The setting still flips even though its file could not be written.
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::mcpWriteMode), QJsonValue(!from));
        QCOMPARE(QFile::exists(flagPath()), !fileGone);
        if (!fileGone)
            QCOMPARE(flag().value("writeMode"), QJsonValue(from));
        QVERIFY(shown.toggle->isWarningShown());
        QVERIFY(warning->isVisible());
        QCOMPARE(failedSaveWarnings(), warningsBefore + 1);

        // The next write that succeeds clears the warning.
        shown.button()->click();
        // This click returns to from and its write succeeds.
        QCOMPARE(flag().value("writeMode"), QJsonValue(from));
        QVERIFY(!shown.toggle->isWarningShown());
    }

    void relaunch_data()
    {
        // stored is the setting at launch, file the planted bytes, expectedMode the writeMode left
        // after construction, rewritten whether those bytes changed, and keptAside whether the old
        // entry was moved aside.
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<QByteArray>("expectedMode"); // empty: no file after launch
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("keptAside"); // moved beside whole, and the window says where

        // The two fixtures differ only in writeMode.
        const QByteArray grant = "{\n    \"updatedAt\": \"2026-01-01T00:00:00Z\",\n    \"writeMode\": true\n}\n";
        const QByteArray readOnly = "{\n    \"updatedAt\": \"2026-01-01T00:00:00Z\",\n    \"writeMode\": false\n}\n";
        const auto bytes = Planted::bytes;
        QTest::newRow("stale grant") << QJsonValue(false) << grant << QByteArray("false") << true << bytes << false;
        QTest::newRow("stale grant, setting absent") << QJsonValue(QJsonValue::Undefined) << grant
                                                     << QByteArray("false") << true << bytes << false;
        QTest::newRow("stale read-only") << QJsonValue(true) << readOnly << QByteArray("true") << true << bytes
                                         << false;
        QTest::newRow("cut short") << QJsonValue(false) << QByteArray("{\n    \"writeMo") << QByteArray("false")
                                   << true << bytes << false;
        QTest::newRow("mode not a Bool") << QJsonValue(false) << QByteArray("{\"writeMode\": \"false\"}")
                                         << QByteArray("false") << true << bytes << false;
        QTest::newRow("in agreement") << QJsonValue(true) << grant << QByteArray("true") << false << bytes << false;
        QTest::newRow("no file stays no file") << QJsonValue(true) << QByteArray() << QByteArray() << false << bytes
                                               << false;
        // Not what the application writes: moved aside whole, never replaced or read.
        QByteArray overCap = grant;
        // Spaces go in after the opening brace, so the JSON still parses and still agrees with the
        // setting. With grant at N bytes, maxFileBytes + 1 - N spaces make the total exactly
        // maxFileBytes + 1.
        overCap.insert(1, QByteArray(MCPWriteFlag::maxFileBytes + 1 - grant.size(), ' '));
        QTest::newRow("one byte over 64 KB, in agreement")
            << QJsonValue(true) << overCap << QByteArray("true") << true << bytes << true;
        // A FIFO has no bytes to plant. The application must move it aside and write a fresh file
        // in its place.
        QTest::newRow("a FIFO") << QJsonValue(false) << QByteArray() << QByteArray("false") << true << Planted::fifo
                                << true;
        // The flag's name is made a symbolic link to a device, which must be moved aside and not
        // followed.
        QTest::newRow("linked to /dev/zero") << QJsonValue(true) << QByteArray() << QByteArray("true") << true
                                             << Planted::deviceLink << true;
    }

    // Before the window opens, the file matches the setting (or stays absent).
    void relaunch()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expectedMode);
        QFETCH(bool, rewritten);
        QFETCH(Planted, planted);
        QFETCH(bool, keptAside);

        Settings &settings = Settings::shared();
        settings.setValue(SettingsKeys::mcpWriteMode, stored);
        QDir support(AppPaths::supportFolder());
        // Clears what earlier rows moved aside. The System filter also catches FIFOs and dangling
        // links, so the count below covers this row only.
        for (const QString &old : support.entryList({QStringLiteral("mcp-flags.json.*")}, QDir::AllEntries | QDir::System))
            QVERIFY(support.remove(old));
        const QByteArray name = QFile::encodeName(flagPath());
        // The folder must exist before mkfifo or QFile::link can create an entry in it.
        QVERIFY(AppPaths::ensureFolder(support.path()));
        switch (planted) {
        case Planted::bytes:
            if (!file.isEmpty())
                QVERIFY(writeFile(flagPath(), file));
            break;
        case Planted::fifo:
            // An odd mode here would change st_mode, which is compared with the moved entry below.
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            break;
        case Planted::deviceLink:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), flagPath()));
            break;
        }
        // lstat records the planted entry itself, not what a link points to, so the kept entry can
        // be matched by inode and mode.
        struct stat before {};
        ::lstat(name.constData(), &before);

        // Past the first launch, so the window comes up with nothing else to say.
        settings.setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        settings.setValue(QStringLiteral("hasPromptedForDefaultHandler"), true);
        settings.setValue(QStringLiteral("restoreSession"), false);
        AppDelegate::LaunchEnvironment environment;
        environment.executablePath = QStringLiteral("/usr/local/bin/sorvane");
        SorvaneApp app({}, environment);
        QVERIFY(!app.mainWindow());
        if (expectedMode.isEmpty()) {
            QVERIFY(!QFile::exists(flagPath()));
        } else {
            const QJsonObject written = flag();
            QCOMPARE(written.value("writeMode"), QJsonValue(expectedMode == "true"));
            // The file counts as rewritten exactly when its bytes differ from what was planted.
            QCOMPARE(flagBytes() != file, rewritten);
            if (rewritten)
                QCOMPARE(written.keys(), (QStringList{"updatedAt", "writeMode"}));
        }

        // What was there is kept beside, renamed as it was, and the window says where.
        const QFileInfoList beside =
            support.entryInfoList({QStringLiteral("mcp-flags.json.*")}, QDir::AllEntries | QDir::System);
        // The moved-aside listing was taken before launch, so the move happened during
        // construction. Launch then creates the window whose notice is read next.
        app.launch();
        const QString notice = app.mainWindow()->mainView()->storageNotice()->text();
        if (!keptAside) {
            QVERIFY2(beside.isEmpty(), qPrintable(beside.isEmpty() ? QString() : beside.constFirst().fileName()));
            QVERIFY2(!notice.contains(QStringLiteral("MCP")), qPrintable(notice));
            return;
        }
        // Exactly one entry is kept aside.
        QCOMPARE(beside.size(), 1);
        const QString aside = beside.constFirst().filePath();
        struct stat kept {};
        QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &kept), 0);
        // The same inode and mode prove the entry was renamed, not copied or recreated.
        QCOMPARE(kept.st_ino, before.st_ino);
        QCOMPARE(kept.st_mode, before.st_mode);
        if (planted == Planted::bytes)
            QCOMPARE(readFile(aside), file);
        // The moved path appears exactly once in the notice, so the user is told where it went.
        QVERIFY2(notice.count(aside) == 1, qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("MCP write flag")), qPrintable(notice));
    }

    // An outside reader never sees a torn or partial file while the switch flips.
    void outsideReaderSeesWholeFiles()
    {
        ShownToggle shown;
        QVERIFY(shown.show());
        QTemporaryDir scratch;
        const QString stop = scratch.filePath(QStringLiteral("stop"));
        QProcess reader;
        // MCP_FLAG_READER names a helper program. It is given the flag path and a stop file, and
        // it keeps reading the flag until that stop file appears.
        reader.start(QStringLiteral(MCP_FLAG_READER), {flagPath(), stop});
        QVERIFY(reader.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(reader.canReadLine(), 20000);
        // Waiting for "ready" makes sure the helper is already reading before the flips start.
        QCOMPARE(reader.readLine().trimmed(), QByteArray("ready"));

        // An odd number of flips, so the last value differs from the first.
        for (int i = 0; i < 501; ++i)
            shown.button()->click();
        // 501 flips from the default false leave true.
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::mcpWriteMode), QJsonValue(true));

        // Creating the stop file tells the helper to end and print a line with reads, bad and
        // last.
        QFile(stop).open(QIODevice::WriteOnly);
        QVERIFY(reader.waitForFinished(20000));
        const QByteArray report = reader.readAll().trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^reads=(\\d+) bad=(\\d+) last=(\\w+)")).match(QString::fromUtf8(report));
        QVERIFY2(match.hasMatch(), report.constData());
        // More than one read is required, so the helper cannot pass by reading only once.
        QVERIFY(match.captured(1).toLong() > 1);
        QVERIFY2(match.captured(2) == QLatin1String("0"), report.constData());
        // The last value the helper read matches the final setting.
        QCOMPARE(match.captured(3), QStringLiteral("true"));
    }
};

SORVANE_TEST_MAIN(tst_MCPWriteModeToggle)
#include "tst_MCPWriteModeToggle.moc"
