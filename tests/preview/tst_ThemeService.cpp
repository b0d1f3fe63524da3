/*
 * Tests ThemeService, which keeps a chosen pro theme and a custom-CSS switch in Settings, and the
 * custom CSS text in a custom.css file saved on another thread once typing pauses. Each test
 * builds Settings on a path unique to its round, wraps a ThemeService around it, calls setters,
 * then checks extraCSS, stored values, file bytes and the shared diagnostic log. WriteLog swaps in
 * a writer that records each write's bytes and thread, then writes for real. Before reading the
 * file back, tests call flushPendingSave or let the service be destroyed, so the pending save is
 * on disk. Parsing of raw theme, view-mode and appearance names and palette-based scheme choice
 * are covered too.
 */
#include "FileSizeLimit.h"
#include "TestEnvironment.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"
#include "preview/AppearanceMode.h"
#include "preview/ThemeService.h"
#include "window/ViewMode.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// A missing or unopenable file reads as the marker bytes "<missing>", so a failed comparison shows
// that rather than an empty value.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Counts entries in the process-wide buffer with this category whose message begins with
// messageStart; callers compare counts before and after, since earlier tests may already have
// logged the same warning.
qsizetype logged(const QString &category, const QString &messageStart)
{
    const auto entries = DiagnosticLogBuffer::shared().entries();
    return std::count_if(entries.cbegin(), entries.cend(), [&](const DiagnosticLogEntry &entry) {
        return entry.category == category && entry.msg.startsWith(messageStart);
    });
}

// Records every write the service hands to its save thread, then writes for real.
struct WriteLog {
    // Guards texts and threads, which the writer appends to on the save thread while the test
    // thread reads them.
    std::mutex mutex;
    QList<QByteArray> texts;
    QList<QThread *> threads;
    // Atomics so the test thread can poll them in qWaitFor without taking the mutex.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Milliseconds the first write takes, to stand for a slow disk.
    int firstWriteDelayMs = 0;

    // The returned writer captures this, so every call records into this same log.
    ThemeService::Writer writer()
    {
        return [this](const QString &path, const QByteArray &data, QString *error) {
            // Post-increment hands the first call index 0, so only that call sleeps; with a 300 ms
            // delay a second write can be handed over while the first is still asleep.
            const int index = started++;
            if (index == 0 && firstWriteDelayMs > 0)
                QThread::msleep(firstWriteDelayMs);
            // The service receives the real result and error, so failures still reach its own
            // handling.
            const bool ok = AtomicFile::write(path, data, error);
            {
                // Recorded after the disk write, so the order in texts is the order in which
                // writes finished.
                std::lock_guard lock(mutex);
                texts.append(data);
                threads.append(QThread::currentThread());
            }
            // Bumped last: once finished reaches n, n entries are already in texts and threads.
            ++finished;
            return ok;
        };
    }
};

} // namespace

// All tests share one custom.css path but each gets its own settings file.
class tst_ThemeService : public QObject
{
    Q_OBJECT

    QString settingsPath() const { return QDir::tempPath() + QStringLiteral("/theme-settings-%1.json").arg(m_round); }

private Q_SLOTS:
    void init()
    {
        // A new round gives a fresh settings file, and removing custom.css means every test starts
        // with no file on disk.
        ++m_round;
        QFile::remove(ThemeService::customCSSPath());
    }

    void firstStart()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        QCOMPARE(service.selectedProThemeRaw(), QString());
        QVERIFY(!service.useCustomCSS());
        QCOMPARE(service.customCSS(), ThemeService::startingTemplate());
        // Pins the template's UTF-8 byte length, so any edit to the starting template must update
        // this number.
        QCOMPARE(service.customCSS().toUtf8().size(), 227);
        QCOMPARE(service.extraCSS(), QString());
        // The first values are not written back.
        QVERIFY(!settings.contains(QStringLiteral("sorvane.proTheme")));
        // Reading the template at start creates no file.
        QVERIFY(!QFileInfo::exists(ThemeService::customCSSPath()));
    }

    void extraCSSComposition()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        QSignalSpy changed(&service, &ThemeService::changed);
        service.setSelectedProThemeRaw(QStringLiteral("Mono"));
        service.setUseCustomCSS(true);
        service.setCustomCSS(QString());
        // One signal per setter; clearing the text still counts as a change because it differs
        // from the template.
        QCOMPARE(changed.count(), 3);
        // Custom CSS on but empty still appends the marker line after the Mono sheet.
        QCOMPARE(service.extraCSS(),
                 ThemeService::proThemeStylesheet(ThemeService::ProTheme::Mono) + QStringLiteral("\n/* user custom.css */\n"));
        QVERIFY(service.extraCSS().contains(QStringLiteral("font-size: 13px")));

        service.setSelectedProThemeRaw(QStringLiteral("Neon"));
        service.setCustomCSS(QStringLiteral("h1 { color: red; }"));
        // With Neon selected, no theme sheet comes before the marker, only the custom text.
        QCOMPARE(service.extraCSS(), QStringLiteral("\n/* user custom.css */\nh1 { color: red; }"));

        service.setSelectedProThemeRaw(QString());
        service.setUseCustomCSS(false);
        // No theme and custom CSS off leave nothing to add.
        QCOMPARE(service.extraCSS(), QString());
        // The empty choice is stored as such.
        QCOMPARE(settings.storedValue(QStringLiteral("sorvane.proTheme")), QJsonValue(QString()));
        QCOMPARE(settings.storedValue(QStringLiteral("sorvane.useCustomCSS")), QJsonValue(false));
    }

    void valuesSurviveARestart()
    {
        {
            // The inner block destroys this service and settings, so the second pair sees only
            // what was persisted; the é checks the non-ASCII round trip.
            Settings settings(settingsPath());
            ThemeService service(settings);
            service.setSelectedProThemeRaw(QStringLiteral("Serif Pro"));
            service.setUseCustomCSS(true);
            service.setCustomCSS(QStringLiteral("p { color: #123456; } /* é */"));
        }
        Settings settings(settingsPath());
        ThemeService service(settings);
        QCOMPARE(service.selectedProThemeRaw(), QStringLiteral("Serif Pro"));
        QVERIFY(service.useCustomCSS());
        QCOMPARE(service.customCSS(), QStringLiteral("p { color: #123456; } /* é */"));
    }

    void failedSaveKeepsTextAndFile()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        service.setCustomCSS(QStringLiteral("kept"));
        // Flushed first so "kept" is on disk before the folder is made read-only.
        service.flushPendingSave();
        const QString folder = QFileInfo(ThemeService::customCSSPath()).absolutePath();
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Some environments ignore the read-only bit; permissions are restored before skipping, or
        // later tests would inherit a read-only folder.
        if (QFileInfo(folder).isWritable()) {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("running with permissions that ignore a read-only folder");
        }
        service.setCustomCSS(QStringLiteral("lost on relaunch"));
        service.flushPendingSave();
        // Restored before any check, since a failing QCOMPARE returns early and would leave the
        // folder locked.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The text in memory follows the edit while the file keeps the last text that saved.
        QCOMPARE(service.customCSS(), QStringLiteral("lost on relaunch"));
        QFile file(ThemeService::customCSSPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }

    void revealWritesTheFileFirst()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        QString revealed;
        // Replacing the revealer records the path without opening a file manager.
        service.setRevealerForTesting([&](const QString &path) { revealed = path; });
        service.revealCustomCSSInFinder();
        QCOMPARE(revealed, ThemeService::customCSSPath());
        QFile file(revealed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // With no file yet, revealing first writes the starting template so there is something to
        // show.
        QCOMPARE(QString::fromUtf8(file.readAll()), ThemeService::startingTemplate());
    }

    // Typing must not wait for the disk: the text is written once typing pauses, on
    // another thread, and the previews reload once for the whole burst.
    void typingSavesOnceOffTheGuiThread()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        WriteLog writes;
        service.setWriterForTesting(writes.writer());
        service.setUseCustomCSS(true);
        QSignalSpy reloads(&service, &ThemeService::extraCSSChanged);
        QString text;
        // All 100 edits run without returning to the event loop, so no save can fire in between.
        for (int i = 0; i < 100; ++i) {
            text += QChar(u'a' + i % 26);
            service.setCustomCSS(text);
        }
        // extraCSS reflects the last edit at once, before anything is written.
        QCOMPARE(service.extraCSS(), QStringLiteral("\n/* user custom.css */\n") + text);
        // qWaitFor spins the event loop, letting the pause timer fire and the save thread finish.
        QVERIFY(QTest::qWaitFor([&] { return writes.finished == 1; }));
        QCOMPARE(reloads.count(), 1);
        // Flushing afterwards must add no second write, which proves the whole burst produced
        // exactly one.
        service.flushPendingSave();
        std::lock_guard lock(writes.mutex);
        QCOMPARE(writes.texts, QList<QByteArray>{text.toUtf8()});
        QVERIFY(writes.threads.first() != QThread::currentThread());
        QCOMPARE(fileBytes(ThemeService::customCSSPath()), text.toUtf8());
    }

    // Quitting right after the last keystroke: the flush the application runs at
    // quit (and the service's end) puts exactly the typed text on disk.
    void lastKeystrokesSurviveQuit_data()
    {
        QTest::addColumn<bool>("byDestruction");
        QTest::newRow("flush at quit") << false;
        QTest::newRow("service ends") << true;
    }

    void lastKeystrokesSurviveQuit()
    {
        QFETCH(bool, byDestruction);
        // Multi-byte characters and a newline make the byte count differ from the 200 UTF-16 units
        // the loop stops at.
        const QString alphabet = QStringLiteral("body{é→üß} ∑ ħ\n");
        QString text;
        {
            Settings settings(settingsPath());
            ThemeService service(settings);
            while (text.size() < 200) {
                text += alphabet.at(text.size() % alphabet.size());
                service.setCustomCSS(text);
            }
            // The flush row also checks the file while the service still exists.
            if (!byDestruction) {
                service.flushPendingSave();
                QCOMPARE(QString::fromUtf8(fileBytes(ThemeService::customCSSPath())), text);
            }
        }
        // In the destruction row, only the end of the service can have put this text on disk.
        QCOMPARE(QString::fromUtf8(fileBytes(ThemeService::customCSSPath())), text);
    }

    void olderTextNeverLandsLast()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        WriteLog writes;
        writes.firstWriteDelayMs = 300;
        service.setWriterForTesting(writes.writer());
        service.setCustomCSS(QStringLiteral("older"));
        // Waiting for started, not finished, makes the second save overlap the sleeping first
        // write.
        QVERIFY(QTest::qWaitFor([&] { return writes.started == 1; }));
        // The slow first write is still going when the newer text is saved.
        service.setCustomCSS(QStringLiteral("newer"));
        service.flushPendingSave();
        QVERIFY(QTest::qWaitFor([&] { return writes.finished == 2; }));
        QCOMPARE(fileBytes(ThemeService::customCSSPath()), QByteArray("newer"));
        std::lock_guard lock(writes.mutex);
        // The older write finishes first, so the newer text is what the file ends with.
        QCOMPARE(writes.texts, (QList<QByteArray>{"older", "newer"}));
    }

    void failedWriteLogsAndKeepsText()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        service.setCustomCSS(QStringLiteral("small"));
        service.flushPendingSave();
        // 200 bytes, well over the 64-byte limit set below, so this save fails while the smaller
        // text saved.
        const QString big = QString(200, u'x');
        const QString warning = QStringLiteral("custom CSS save failed; in-memory theme intact but will not survive relaunch");
        const qsizetype warningsBefore = logged(QStringLiteral("persist"), warning);
        {
            // The limit lasts only for this block, so the file checks below read normally.
            FileSizeLimit limit(64);
            service.setCustomCSS(big);
            service.flushPendingSave();
        }
        QCOMPARE(logged(QStringLiteral("persist"), warning), warningsBefore + 1);
        QCOMPARE(service.customCSS(), big);
        QCOMPARE(fileBytes(ThemeService::customCSSPath()), QByteArray("small"));
    }

    // Nothing is written that the next start would refuse to read: a text past the cap
    // applies for this run, and the file keeps the last one that fitted.
    void saveStaysWithinTheReadCap()
    {
        Settings settings(settingsPath());
        ThemeService service(settings);
        service.setCustomCSS(QStringLiteral("p { color: olive; }"));
        service.flushPendingSave();
        const QString warning =
            QStringLiteral("custom CSS save failed; in-memory theme intact but will not survive relaunch");
        const qsizetype warningsBefore = logged(QStringLiteral("persist"), warning);
        const QString huge = QStringLiteral("/* %1 */").arg(QString(ThemeService::maxCustomCSSBytes, QLatin1Char('x')));
        service.setCustomCSS(huge);
        service.flushPendingSave();
        QCOMPARE(logged(QStringLiteral("persist"), warning), warningsBefore + 1);
        QCOMPARE(service.customCSS(), huge);
        QCOMPARE(fileBytes(ThemeService::customCSSPath()), QByteArray("p { color: olive; }"));

        // A second service over the same settings reads the file as a fresh start would.
        ThemeService reread(settings);
        QCOMPARE(reread.customCSS(), QStringLiteral("p { color: olive; }"));
        QVERIFY(!reread.unreadFile());
    }

    // A custom.css in another encoding is the user's CSS too: it goes aside at once,
    // where the window can say it is, rather than being overwritten by a save.
    void unreadableFileIsKeptAside()
    {
        const QString path = ThemeService::customCSSPath();
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(folder);
        // Bytes the service cannot read as text, which is what triggers the aside path.
        const QByteArray latin1 = "h1::after { content: \"caf\xe9 cr\xe8me\"; }\n";
        // Leftover aside files from earlier runs are removed so the count of one below holds.
        for (const QString &old : QDir(folder).entryList({QStringLiteral("custom.css.unreadable-*")}))
            QFile::remove(folder + QLatin1Char('/') + old);
        {
            // Written and closed in this block, before the service reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(latin1);
        }
        Settings settings(settingsPath());
        ThemeService service(settings);
        // The start falls back to the template, and the original file is moved, not overwritten.
        QCOMPARE(service.customCSS(), ThemeService::startingTemplate());
        QVERIFY(!QFileInfo::exists(path));
        const QStringList aside = QDir(folder).entryList({QStringLiteral("custom.css.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + aside.first()), latin1);
        QCOMPARE(logged(QStringLiteral("persist"),
                        QStringLiteral("custom.css could not be read as text; kept aside as custom.css.unreadable-")),
                 1);
        QVERIFY(service.unreadFile());
        // unreadFile carries the aside path so the window can name it.
        QCOMPARE(*service.unreadFile(), (UnreadFile{folder + QLatin1Char('/') + aside.first(), true}));

        service.setCustomCSS(QStringLiteral("p { color: teal; }"));
        service.flushPendingSave();
        // After the move, saves write a new custom.css as usual.
        QCOMPARE(fileBytes(path), QByteArray("p { color: teal; }"));

        // Only the file that was there at start goes aside.
        service.setCustomCSS(QStringLiteral("p { color: navy; }"));
        service.flushPendingSave();
        // A second save moves nothing aside.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("custom.css.unreadable-*")}).size(), 1);
        QCOMPARE(fileBytes(path), QByteArray("p { color: navy; }"));
    }

    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("proTheme");
        QTest::addColumn<bool>("viewMode");
        QTest::addColumn<bool>("appearance");
        // Names match case-sensitively; lower-case and empty strings are rejected, and each
        // accepted string belongs to exactly one of the three kinds.
        QTest::newRow("Serif Pro") << "Serif Pro" << true << false << false;
        QTest::newRow("serif pro") << "serif pro" << false << false << false;
        QTest::newRow("empty") << "" << false << false << false;
        QTest::newRow("Split") << "Split" << false << true << false;
        QTest::newRow("split") << "split" << false << false << false;
        QTest::newRow("Preview") << "Preview" << false << true << false;
        QTest::newRow("Dark") << "Dark" << false << false << true;
        QTest::newRow("dark") << "dark" << false << false << false;
    }

    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(bool, proTheme);
        QFETCH(bool, viewMode);
        QFETCH(bool, appearance);
        QCOMPARE(ThemeService::proThemeFromRawValue(raw).has_value(), proTheme);
        QCOMPARE(viewModeFromRawValue(raw).has_value(), viewMode);
        QCOMPARE(appearanceModeFromRawValue(raw).has_value(), appearance);
    }

    void storedModesFallBackToDefaults()
    {
        Settings settings(settingsPath());
        // "Sepia" is not an appearance and "split" fails on case, so both fall back to their
        // defaults.
        settings.setValue(QStringLiteral("appearanceMode"), QStringLiteral("Sepia"));
        settings.setValue(QStringLiteral("preferredViewMode"), QStringLiteral("split"));
        QCOMPARE(storedAppearanceMode(settings), AppearanceMode::Auto);
        QCOMPARE(storedViewMode(settings), ViewMode::Split);
        storeViewMode(settings, ViewMode::Editor);
        // The view mode is stored as its exact-case raw name.
        QCOMPARE(settings.storedValue(QStringLiteral("preferredViewMode")), QJsonValue(QStringLiteral("Editor")));
    }

    void autoFollowsTheDesktopPalette()
    {
        QPalette light;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        light.setColor(QPalette::WindowText, Qt::black);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        // Auto takes its scheme from the palette, dark window with light text giving "dark", while
        // Light and Dark ignore the palette.
        QCOMPARE(resolvedColorScheme(AppearanceMode::Auto, light), QStringLiteral("light"));
        QCOMPARE(resolvedColorScheme(AppearanceMode::Auto, dark), QStringLiteral("dark"));
        QCOMPARE(resolvedColorScheme(AppearanceMode::Light, dark), QStringLiteral("light"));
        QCOMPARE(resolvedColorScheme(AppearanceMode::Dark, light), QStringLiteral("dark"));
    }

private:
    // Bumped by init, so each test writes its own settings file.
    int m_round = 0;
};

SORVANE_TEST_MAIN(tst_ThemeService)
#include "tst_ThemeService.moc"
