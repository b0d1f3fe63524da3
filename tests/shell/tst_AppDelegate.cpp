/*
 * Drives AppDelegate and SorvaneApp through start-up, first-run prompts, URL and argument routing,
 * window sizing, menus and full-screen handling, with outside dependencies replaced.
 * RecordingSeams stands in for the workspace, diagnostics and account seams and writes each call
 * to one ordered log. ScriptedXdgMime answers xdg-mime queries and sets, and
 * ScriptedAlertPresenter answers alerts from scripted lists. environmentAt zeroes the launch
 * delays so settle can run them out, and init clears first-launch flags and the saved session
 * before each test so results do not depend on test order.
 */
#include "MessageCapture.h"
#include "ScriptedAlertPresenter.h"
#include "StubOpener.h"
#include "TestEnvironment.h"
#include "WebEngineTest.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "documents/TabDocument.h"
#include "export/DocumentExporter.h"
#include "platform/Settings.h"
#include "platform/XdgMime.h"
#include "preview/ThemeService.h"
#include "shell/AppDelegate.h"
#include "shell/MenuSanitizerDelegate.h"
#include "shell/QuitGate.h"
#include "shell/SorvaneApp.h"
#include "platform/RecentDocuments.h"
#include "window/DocumentContentView.h"
#include "window/MainView.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {
// Every seam in one recorder: start-up calls land in one ordered log.
class RecordingSeams : public WorkspaceSeam,
                       public DiagnosticsSeam,
                       public AccountLibrarySeam,
                       public AccountIntegrationSeam
{
public:
    // One line per call, in the order the calls arrive. Tests compare the whole list, so both an
    // extra call and a reordered call fail.
    QStringList log;
    // Answer given by hasBridge. In the urlRouting rows where it is false, no resume line appears
    // and callbacks go straight to handleOpenURL.
    bool bridge = false;
    // Answer given by resumeSignIn. In the rows where it is true, the next log line is
    // activateForAuthReturn.
    bool resumes = false;
    // When false, handleOpenURL reports the URL as passed without asking the inherited handler.
    // This models a session holder that refuses callbacks.
    bool sessionTakesCallbacks = true;
    // Answer given by signInWaiting. In urlListRouting it decides whether an unresumed callback is
    // logged as dropped or as not taken.
    bool waiting = false;
    // Analytics events are kept apart from the log, so start-up order checks are not mixed with
    // tracked events.
    QList<std::pair<QString, QVariantMap>> events;

    // The same object fills all four seam slots, so calls from every seam land in one log.
    LaunchSeams seams() { return {this, this, this, this}; }

    void attachDocumentManager(DocumentManager *manager) override
    {
        // Logs whether launch handed a real document manager or a null one to the workspace seam.
        log << QStringLiteral("workspace.attach %1").arg(manager ? "manager" : "none");
    }
    void installCrashCapture() override { log << QStringLiteral("crashCapture.install"); }
    void setupAnalytics() override { log << QStringLiteral("analytics.setup"); }
    void track(const QString &event, const QVariantMap &properties) override { events.append({event, properties}); }
    QString installID(const QString &appSlug) override
    {
        // Returns a fixed install id so the telemetry configure line can be compared word for
        // word.
        log << QStringLiteral("installMetrics.installID ") + appSlug;
        return QStringLiteral("install-1");
    }
    void configureErrorTelemetry(const TelemetryContext &context) override
    {
        // Joins app slug, platform, install id and identity URL, which lets startUpRunsInOrder
        // check each value passed to telemetry.
        log << QStringLiteral("telemetry.configure %1 %2 %3 %4")
                   .arg(context.appSlug, context.platform, context.installId, context.identityURL.toString());
    }
    void startErrorTelemetry() override { log << QStringLiteral("telemetry.start"); }
    void startRegionProbe(const QUrl &url) override { log << QStringLiteral("geoProbe ") + url.toString(); }
    void activateForAuthReturn() override { log << QStringLiteral("activateForAuthReturn"); }
    void createBridge() override { log << QStringLiteral("bridge.create"); }
    void attachSession() override { log << QStringLiteral("session.attach"); }
    void makeSignInState() override { log << QStringLiteral("signInState.make"); }
    bool hasBridge() const override { return bridge; }
    bool resumeSignIn(const QUrl &url) override
    {
        log << QStringLiteral("resume ") + url.toString();
        return resumes;
    }
    bool signInWaiting() const override { return waiting; }
    bool handleOpenURL(const QUrl &url) override
    {
        // Short-circuits: with sessionTakesCallbacks false the inherited handler is never asked.
        // Otherwise its answer decides whether the line says consumed or passed.
        const bool consumed = sessionTakesCallbacks && AccountIntegrationSeam::handleOpenURL(url);
        log << QStringLiteral("handleOpenURL %1 %2").arg(url.toString(), consumed ? "consumed" : "passed");
        return consumed;
    }
};

// Answers xdg-mime in place of the desktop and keeps the calls.
struct ScriptedXdgMime {
    // Output for query calls. Empty means no program is registered for Markdown, so there is
    // nothing to offer.
    QString currentDefault;
    // When false, a query fails to start and gets exit code -1, as when xdg-mime is not installed.
    bool queryStarts = true;
    // When nonzero, each set call ends with this exit code and the error text below.
    int setDefaultExit = 0;
    QList<QStringList> calls;

    ScriptedXdgMime()
    {
        // The runner replaces the real process and calls completion before it returns. Each result
        // is therefore delivered inside the call, and every argument list is kept in order.
        XdgMime::setRunner([this](const QStringList &arguments, const XdgMime::Completion &completion) {
            calls.append(arguments);
            XdgMime::Result result;
            // Only a query can fail to start. For example, with queryStarts false a query gets
            // started false and exit -1, while a default call still starts with exit 0.
            result.started = arguments.first() != QLatin1String("query") || queryStarts;
            result.exitCode = result.started ? 0 : -1;
            if (arguments.first() == QLatin1String("query"))
                result.output = currentDefault;
            else if (setDefaultExit != 0) {
                result.exitCode = setDefaultExit;
                result.error = QStringLiteral("xdg-mime: no writable mimeapps.list");
            }
            completion(result);
        });
    }
    // Clears the runner so the lambda, which captures this object, cannot be called after the
    // object is gone.
    ~ScriptedXdgMime() { XdgMime::setRunner({}); }
};

// The three launch delays are set to 0 ms, so the welcome tab, the install warning and the
// default-editor offer each wait only for the event loop. An empty appImage leaves the executable
// path alone to decide stability.
AppDelegate::LaunchEnvironment environmentAt(const QString &path, const QString &appImage = QString())
{
    AppDelegate::LaunchEnvironment environment;
    environment.executablePath = path;
    environment.appImagePath = appImage;
    environment.welcomeDelayMs = 0;
    environment.installWarningDelayMs = 0;
    environment.defaultHandlerDelayMs = 0;
    return environment;
}

// A location the stableLocations rows count as stable, so launches from it are not warned about
// and may make the offer.
const QString stablePath = QStringLiteral("/usr/local/bin/sorvane");

// Makes the next launch behave as a first run with nothing to restore. Restore is switched off as
// well as the session file removed, so a test that wants a session must turn it back on.
void forgetLaunches()
{
    Settings &settings = Settings::shared();
    for (const char *key : {"hasOpenedWelcomeDoc", "hasWarnedAboutInstallLocation", "hasPromptedForDefaultHandler",
                            "distractionFree", "showWorkspace"})
        settings.remove(QString::fromLatin1(key));
    // Deleting the file stops a session persisted by an earlier test from coming back in a later
    // one.
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("SessionState.json")));
    settings.setValue(QStringLiteral("restoreSession"), false);
}

// Reads the bundled welcome text, or returns empty when the resource cannot be opened.
// welcomeOpensOnce rules that out before relying on it.
QString welcomeText()
{
    QFile file(AppDelegate::welcomeResource);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs the delayed launch steps (all shortened to 0 ms) to their end.
void settle()
{
    // The 50 ms wait is meant only for the zero-delay timers that environmentAt sets up. Longer
    // delays would need a longer wait.
    QTest::qWait(50);
}
} // namespace

class tst_AppDelegate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function, so every test starts as a first launch unless it sets flags
    // itself.
    void init() { forgetLaunches(); }

    // The initialiser builds the delegate first, then the account library's telemetry,
    // the region probe and the account objects; launching adds crash capture,
    // analytics and the folder search, then shows the window.
    void startUpRunsInOrder()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        RecordingSeams recorder;
        // The setting is stored true before construction, and the check below shows construction
        // clears it, so the app never starts in distraction-free mode.
        Settings::shared().setValue(QStringLiteral("distractionFree"), true);
        SorvaneApp app(recorder.seams(), environmentAt(stablePath));
        QVERIFY(!Settings::shared().boolValue(QStringLiteral("distractionFree"), true));
        // The same identity URL is passed to telemetry and used as the region probe's target. The
        // expected log uses it in both places.
        const QString url = SorvaneApp::identityServiceURL().toString();
        QCOMPARE(recorder.log, (QStringList{
                                   QStringLiteral("installMetrics.installID sorvane"),
                                   QStringLiteral("telemetry.configure sorvane linux install-1 ") + url,
                                   QStringLiteral("telemetry.start"),
                                   QStringLiteral("geoProbe ") + url,
                                   QStringLiteral("bridge.create"),
                                   QStringLiteral("session.attach"),
                                   QStringLiteral("signInState.make"),
                               }));
        // Construction alone builds no window. Only launch creates one.
        QVERIFY(!app.mainWindow());
        // The constructor's lines are cleared so launch's calls are compared on their own.
        recorder.log.clear();
        app.launch();
        QCOMPARE(recorder.log, (QStringList{QStringLiteral("crashCapture.install"), QStringLiteral("analytics.setup"),
                                            QStringLiteral("workspace.attach manager")}));
        QVERIFY(app.delegate().appEntered());
        QVERIFY(app.mainWindow()->isVisible());
        QCOMPARE(app.delegate().mainWindow(), app.mainWindow());
    }

    // The window stays hidden until the app is entered, even when registered twice.
    void windowHiddenUntilEntered()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        // Builds a delegate with empty seams and no SorvaneApp. The window's quit callback goes
        // through the delegate's quit gate.
        AppDelegate delegate({}, environmentAt(stablePath));
        QuitGate &gate = delegate.quitGate();
        MainWindow window(delegate.documentManager(), [&gate] { return gate.requestQuit(); });
        // The window is shown before it is registered, and registering hides it. A second
        // registration of the same window must neither show it nor stop enterApp from showing it.
        window.show();
        delegate.registerMainWindow(&window);
        delegate.registerMainWindow(&window);
        QVERIFY(!window.isVisible());
        delegate.enterApp();
        QVERIFY(window.isVisible());
    }

    // First launch opens the welcome text as a clean untitled tab, once; a second
    // launch (or a second entry) does not open it again.
    void welcomeOpensOnce()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        QVERIFY(!welcomeText().isEmpty());
        {
            // With a zero delay the welcome tab still arrives through the event loop, which is why
            // the count just after launch is 0.
            SorvaneApp app({}, environmentAt(stablePath));
            QSignalSpy opened(&app.delegate(), &AppDelegate::welcomeDocumentOpened);
            app.launch();
            DocumentManager &manager = app.delegate().documentManager();
            QCOMPARE(manager.documents().size(), 0); // not before the delay
            QVERIFY(opened.wait());
            QCOMPARE(manager.documents().size(), 1);
            TabDocument *welcome = manager.selectedDocument();
            QVERIFY(welcome);
            QCOMPARE(welcome->title(), QStringLiteral("Untitled"));
            QCOMPARE(welcome->text(), welcomeText());
            QVERIFY(!welcome->isModified());
            QVERIFY(Settings::shared().boolValue(QStringLiteral("hasOpenedWelcomeDoc")));
            // A second entry after the flag is set must not add another tab, so the count stays at
            // 1 after settling.
            app.delegate().enterApp();
            settle();
            QCOMPARE(manager.documents().size(), 1);
        }
        // The flag is kept in Settings, so a second app in the same process sees it and opens no
        // welcome tab.
        SorvaneApp again({}, environmentAt(stablePath));
        QSignalSpy opened(&again.delegate(), &AppDelegate::welcomeDocumentOpened);
        again.launch();
        settle();
        QCOMPARE(opened.count(), 0);
        QCOMPARE(again.delegate().documentManager().documents().size(), 0);
    }

    // The welcome tab is an ordinary new document, as its text tells the reader: quit
    // with it as it came and nothing is asked; once changed, quitting asks to save it.
    void welcomeTabAsksToBeSavedOnceChanged()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        const QString text = welcomeText();
        // Checks the welcome text's wording so that its promise about quitting matches the
        // behaviour tested below.
        QVERIFY2(!text.contains(QStringLiteral("not ask")), "the welcome text promises no question on quitting");
        QVERIFY(text.contains(QStringLiteral("asks whether to save")));

        SorvaneApp app({}, environmentAt(stablePath));
        QSignalSpy opened(&app.delegate(), &AppDelegate::welcomeDocumentOpened);
        app.launch();
        QVERIFY(opened.wait());
        DocumentManager &manager = app.delegate().documentManager();
        TabDocument *welcome = manager.selectedDocument();
        QVERIFY(welcome);
        // True with no alert: an untitled tab left as it came does not hold up quitting.
        QVERIFY(manager.prepareForTermination());
        QCOMPARE(alerts.alerts.size(), 0);

        // An edit at the start marks the tab modified.
        welcome->userEditedRange(0, 0, QStringLiteral("My notes\n"));
        // With the scripted answer 2, prepareForTermination returns false and the quit stops after
        // one save question.
        alerts.alertAnswers = {2};
        QVERIFY(!manager.prepareForTermination());
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Save changes to \"Untitled\"?"));
    }

    void welcomeTabIsSelected_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("fileOpened");
        QTest::addColumn<int>("errors");
        // notes.md is created below and gone.md never is. Naming the missing file gives one
        // read-error alert and no file tab, but the welcome tab still opens.
        QTest::newRow("no arguments") << QString() << false << 0;
        QTest::newRow("file named") << QStringLiteral("notes.md") << true << 0;
        QTest::newRow("named file missing") << QStringLiteral("gone.md") << false << 1;
    }

    // On the first launch the welcome text comes as a new, selected untitled tab, also
    // beside a file named on the command line.
    void welcomeTabIsSelected()
    {
        QFETCH(QString, argument);
        QFETCH(bool, fileOpened);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("notes.md")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# notes\n");
        file.close();
        // No argument gives an empty list. dir.filePath of an empty name would pass the folder
        // itself.
        const QStringList arguments = argument.isEmpty() ? QStringList() : QStringList{dir.filePath(argument)};

        SorvaneApp app({}, environmentAt(stablePath));
        QSignalSpy opened(&app.delegate(), &AppDelegate::welcomeDocumentOpened);
        app.launch(arguments);
        QVERIFY(opened.wait());
        // QTEST compares against the row's errors column.
        QTEST(int(alerts.alerts.size()), "errors");
        DocumentManager &manager = app.delegate().documentManager();
        const QList<TabDocument *> documents = manager.documents();
        QCOMPARE(documents.size(), fileOpened ? 2 : 1);
        // The welcome tab is added after any file tab, so it comes last and must still be the
        // selection.
        TabDocument *welcome = documents.last();
        QCOMPARE(welcome->text(), welcomeText());
        QVERIFY(welcome->fileURL().isEmpty());
        QVERIFY(!welcome->isModified());
        QCOMPARE(manager.selectedDocument(), welcome);
        if (fileOpened)
            QCOMPARE(documents.first()->fileURL(), QUrl::fromLocalFile(arguments.first()));
    }

    // A file on the command line does not make the previous session's unsaved tab go:
    // the session comes back first, then the file opens beside it.
    void sessionComesBackBeforeArguments()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        // Marks the welcome tab as already opened, so it cannot add a third document.
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        // init turned restore off, so it is switched on here for the second app to read the saved
        // session.
        Settings::shared().setValue(QStringLiteral("restoreSession"), true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.md"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# a\n");
        file.close();
        {
            SorvaneApp first({}, environmentAt(stablePath));
            first.launch();
            first.delegate().documentManager().newDocument(QStringLiteral("unsaved draft"), false);
            // Writes the draft to the session file inside the first app's scope, before that app
            // is destroyed.
            first.delegate().documentManager().sessionKeeper().persistSessionState();
        }
        SorvaneApp second({}, environmentAt(stablePath));
        // The file opens after the session is restored, so it is the second document and becomes
        // the selection.
        second.launch({path});
        const auto documents = second.delegate().documentManager().documents();
        QCOMPARE(documents.size(), 2);
        QCOMPARE(documents.at(0)->text(), QStringLiteral("unsaved draft"));
        QCOMPARE(documents.at(1)->fileURL(), QUrl::fromLocalFile(path));
        QCOMPARE(second.delegate().documentManager().selectedDocument(), documents.at(1));
    }

    // The offer comes when another program is the default; answering either way records
    // it, so a later launch never asks again. With no program for Markdown files (or no
    // way to ask) there is nothing to offer, and nothing is recorded.
    void defaultEditorOffer_data()
    {
        // answer is the index of the chosen button: 0 is Set as Default and 1 is Not Now, matching
        // the buttons checked in the test. choice is the value the analytics event must carry.
        QTest::addColumn<QString>("currentDefault");
        QTest::addColumn<bool>("queryStarts");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("choice");
        QTest::newRow("another editor, set") << QStringLiteral("gedit.desktop") << true << 0 << true << QStringLiteral("set_default");
        QTest::newRow("another editor, not now") << QStringLiteral("gedit.desktop") << true << 1 << true << QStringLiteral("not_now");
        QTest::newRow("no application for Markdown") << QString() << true << 0 << false << QString();
        // The query cannot start, so the current default is unknown and nothing is offered.
        QTest::newRow("xdg-mime missing") << QString() << false << 0 << false << QString();
        // Already the default, so there is nothing to offer.
        QTest::newRow("already the default") << AppDelegate::desktopId << true << 0 << false << QString();
    }

    void defaultEditorOffer()
    {
        QFETCH(QString, currentDefault);
        QFETCH(bool, queryStarts);
        QFETCH(int, answer);
        QFETCH(bool, offered);
        QFETCH(QString, choice);
        // Skips the welcome tab so the offer is the only alert this launch can raise.
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = currentDefault;
        xdg.queryStarts = queryStarts;
        alerts.alertAnswers = {answer};
        RecordingSeams recorder;
        {
            // The app is scoped so it is destroyed before the checks, and the second launch below
            // starts fresh.
            SorvaneApp app(recorder.seams(), environmentAt(stablePath));
            app.launch();
            settle();
        }
        // In every row the first call queries the default program for text/markdown.
        QCOMPARE(xdg.calls.first(), (QStringList{QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/markdown")}));
        QCOMPARE(alerts.alerts.size(), offered ? 1 : 0);
        // The flag is recorded only when the alert was shown. Rows with nothing to offer leave it
        // unset, so a later launch can still ask.
        QCOMPARE(Settings::shared().boolValue(QStringLiteral("hasPromptedForDefaultHandler")), offered);
        if (offered) {
            const AlertRequest &offer = alerts.alerts.first();
            QCOMPARE(offer.messageText, QStringLiteral("Set sorv.ane as your default Markdown editor?"));
            QCOMPARE(offer.informativeText, QStringLiteral("Double-clicking .md files will open them in sorv.ane."));
            QCOMPARE(offer.buttons, (QStringList{QStringLiteral("Set as Default"), QStringLiteral("Not Now")}));
            QCOMPARE(recorder.events.size(), 1);
            QCOMPARE(recorder.events.first().first, QStringLiteral("default_handler_prompt_viewed"));
            QCOMPARE(recorder.events.first().second.value(QStringLiteral("choice")).toString(), choice);
        }
        // Accepting the offer sets the default for both Markdown MIME types, one call each. Not
        // Now, or no offer, makes no set call.
        const QList<QStringList> expectedSets = answer == 0 && offered
            ? QList<QStringList>{{QStringLiteral("default"), AppDelegate::desktopId, QStringLiteral("text/markdown")},
                                 {QStringLiteral("default"), AppDelegate::desktopId, QStringLiteral("text/x-markdown")}}
            : QList<QStringList>{};
        QCOMPARE(xdg.calls.mid(1), expectedSets);

        // The next launch: asked already (or still the default), so no alert.
        alerts.alerts.clear();
        alerts.alertAnswers = {0};
        // The second app uses empty seams. In offered rows the recorded flag stops the question,
        // and in the others the same xdg answers again give nothing to offer.
        SorvaneApp again({}, environmentAt(stablePath));
        again.launch();
        settle();
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // When xdg-mime refuses, the user hears about it; the offer stays answered.
    void settingTheDefaultCanFail()
    {
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = QStringLiteral("gedit.desktop");
        // Every set call exits with 2 and returns the scripted error text.
        xdg.setDefaultExit = 2;
        // The first 0 accepts the offer and the second answers the error alert.
        alerts.alertAnswers = {0, 0};
        SorvaneApp app({}, environmentAt(stablePath));
        app.launch();
        settle();
        // The first alert is the offer and the second is the critical error, with xdg-mime's
        // message as its informative text.
        QCOMPARE(alerts.alerts.size(), 2);
        QCOMPARE(alerts.alerts.at(1).messageText, QStringLiteral("Could not set default"));
        QCOMPARE(alerts.alerts.at(1).informativeText, QStringLiteral("xdg-mime: no writable mimeapps.list"));
        QCOMPARE(alerts.alerts.at(1).style, AlertRequest::Style::Critical);
        QCOMPARE(xdg.calls.size(), 2); // query, then the first type only
        // The offer counts as answered even though setting failed, so it is not repeated on the
        // next launch.
        QVERIFY(Settings::shared().boolValue(QStringLiteral("hasPromptedForDefaultHandler")));
    }

    // The rows cover /tmp, removable-media mount folders and a given AppImage path, all unstable.
    // The lookalike row shows /tmp must be a whole path part, and the dotted row shows '..' is
    // resolved before the check.
    void stableLocations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<bool>("stable");
        QTest::newRow("installed") << stablePath << QString() << true;
        QTest::newRow("home build") << QStringLiteral("/home/ann/src/sorvane/build/sorvane/sorvane") << QString() << true;
        QTest::newRow("appimage mount") << QStringLiteral("/tmp/.mount_sorvaXYZ/usr/bin/sorvane") << QString() << false;
        QTest::newRow("appimage anywhere") << QStringLiteral("/opt/x/usr/bin/sorvane") << QStringLiteral("/home/ann/Apps/sorvane.AppImage") << false;
        QTest::newRow("tmp") << QStringLiteral("/tmp/sorvane") << QString() << false;
        QTest::newRow("tmp lookalike") << QStringLiteral("/tmpfs/sorvane") << QString() << true;
        QTest::newRow("usb stick") << QStringLiteral("/media/ann/STICK/sorvane") << QString() << false;
        QTest::newRow("udisks mount") << QStringLiteral("/run/media/ann/STICK/sorvane") << QString() << false;
        QTest::newRow("dotted path into tmp") << QStringLiteral("/usr/../tmp/sorvane") << QString() << false;
    }

    void stableLocations()
    {
        QFETCH(QString, path);
        QFETCH(QString, appImage);
        QFETCH(bool, stable);
        QCOMPARE(AppDelegate::isStableLocation(path, appImage), stable);
    }

    void installLocationAlertReadsForThisDesktop_data()
    {
        // part names which field of the alert to compare. A button part ends with that button's
        // index digit.
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("text");
        QTest::newRow("message") << QStringLiteral("message") << QStringLiteral("Move sorv.ane to a lasting folder");
        QTest::newRow("informative")
            << QStringLiteral("informative")
            << QStringLiteral("sorv.ane is running from a temporary folder. Build or install it in a lasting folder so "
                              "file associations and updates keep working after a restart.");
        QTest::newRow("first button") << QStringLiteral("button 0") << QStringLiteral("Show in File Manager");
        QTest::newRow("second button") << QStringLiteral("button 1") << QStringLiteral("Later");
    }

    // The install-location warning speaks of folders and the file manager, not of
    // another desktop's application folder and dragging.
    void installLocationAlertReadsForThisDesktop()
    {
        QFETCH(QString, part);
        QFETCH(QString, text);
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        // A launch from /tmp is unstable, which brings up the warning.
        SorvaneApp app({}, environmentAt(QStringLiteral("/tmp/sorvane")));
        QSignalSpy warned(&app.delegate(), &AppDelegate::installLocationWarningShown);
        app.launch();
        QVERIFY(warned.wait());
        // The alert is polled for after the signal, because the wait ends as soon as the signal
        // fires.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        QCOMPARE(alert.style, AlertRequest::Style::Warning);
        QCOMPARE(alert.buttons.size(), 2);
        // The data's part strings pick a field. For "button 1" the last character's digit value
        // selects index 1.
        if (part == QLatin1String("message"))
            QCOMPARE(alert.messageText, text);
        else if (part == QLatin1String("informative"))
            QCOMPARE(alert.informativeText, text);
        else
            QCOMPARE(alert.buttons.at(part.back().digitValue()), text);
    }

    // "Show in File Manager" with no file manager on the bus and a desktop that cannot
    // open the folder either: the window says so instead of the button doing nothing.
    void installLocationRevealThatFailsIsSaid()
    {
        // stub.received() later shows which folder it was asked to open.
        StubOpener stub(1);
        PatientLauncher launcher;
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        // Answer 0 picks the first button, Show in File Manager, which starts the reveal.
        alerts.alertAnswers = {0};
        ScriptedXdgMime xdg;
        SorvaneApp app({}, environmentAt(QStringLiteral("/tmp/sorvane")));
        app.launch();
        // The 60 s limit gives the failed reveal attempts time to finish before the second alert
        // is counted.
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), 2, 60000);
        QCOMPARE(alerts.alerts.constFirst().messageText, QStringLiteral("Move sorv.ane to a lasting folder"));
        QCOMPARE(alerts.alerts.at(1).messageText, QStringLiteral("Could not show “sorvane” in the file manager"));
        // The alert's accessory shows the executable path, while the opener was given its parent
        // folder, /tmp.
        QCOMPARE(alerts.alerts.at(1).accessoryText, QStringLiteral("/tmp/sorvane"));
        QCOMPARE(stub.received(), QStringList{QStringLiteral("/tmp")});
    }

    // From a temporary place: the warning, once, and no offer in that launch; a
    // later launch from an installed copy makes the offer.
    void warningAndOfferNeverShareALaunch()
    {
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = QStringLiteral("gedit.desktop");
        const QString mounted = QStringLiteral("/tmp/.mount_sorvaXYZ/usr/bin/sorvane");
        {
            // A mount under /tmp plus an AppImage path is unstable twice over, so the warning
            // shows and the offer is held back.
            SorvaneApp app({}, environmentAt(mounted, QStringLiteral("/home/ann/sorvane.AppImage")));
            QSignalSpy warned(&app.delegate(), &AppDelegate::installLocationWarningShown);
            app.launch();
            QVERIFY(warned.wait());
            settle();
        }
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Move sorv.ane to a lasting folder"));
        // No xdg-mime call at all: in a warned launch the offer is not even checked.
        QVERIFY(xdg.calls.isEmpty());
        // The offer flag stays unset, so a later launch from a stable place can still ask.
        QVERIFY(!Settings::shared().boolValue(QStringLiteral("hasPromptedForDefaultHandler")));

        {
            // Same unstable place again: the count stays at one alert, so the warning is not
            // repeated and no offer is made.
            SorvaneApp again({}, environmentAt(mounted));
            again.launch();
            settle();
        }
        QCOMPARE(alerts.alerts.size(), 1);

        // From the stable path the offer comes at last, as the second alert overall.
        SorvaneApp installed({}, environmentAt(stablePath));
        installed.launch();
        settle();
        QCOMPARE(alerts.alerts.size(), 2);
        QCOMPARE(alerts.alerts.at(1).messageText, QStringLiteral("Set sorv.ane as your default Markdown editor?"));
    }

    // Account callbacks go to the account side (the library first when a bridge
    // exists); paths and local file URLs are opened as documents.
    void urlRouting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("resumes");
        QTest::addColumn<QStringList>("accountLog");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("accessory"); // of the read-error alert
        // fill replaces the markers FILE, FILEURL, MISSING and MISSINGURL with paths and URLs in
        // the test's temporary folder.
        const QString file = QStringLiteral("FILE");
        const QString none;
        // Scheme and host are lowered before resumeSignIn sees the URL.
        QTest::newRow("sign-in resumed") << QStringLiteral("sorvane://auth/callback?code=1") << true << true
                                         << QStringList{QStringLiteral("resume sorvane://auth/callback?code=1"), QStringLiteral("activateForAuthReturn")}
                                         << 0 << 0 << none;
        QTest::newRow("capitals resumed") << QStringLiteral("SORVANE://AUTH/callback") << true << true
                                          << QStringList{QStringLiteral("resume sorvane://auth/callback"), QStringLiteral("activateForAuthReturn")}
                                          << 0 << 0 << none;
        // The resume fails, so the URL goes on to handleOpenURL, where the inherited handler
        // consumes it and no tab opens.
        QTest::newRow("no pending sign-in") << QStringLiteral("sorvane://signed-in") << true << false
                                            << QStringList{QStringLiteral("resume sorvane://signed-in"), QStringLiteral("handleOpenURL sorvane://signed-in consumed")}
                                            << 0 << 0 << none;
        // With no bridge, resumeSignIn is never called.
        QTest::newRow("no bridge yet") << QStringLiteral("sorvane://auth-callback/x") << false << false
                                       << QStringList{QStringLiteral("handleOpenURL sorvane://auth-callback/x consumed")} << 0 << 0
                                       << none;
        // What the app cannot open reaches the document manager, whose alert says so and
        // shows the URL's path: never its query or fragment.
        QTest::newRow("other host") << QStringLiteral("sorvane://open/notes.md") << true << true
                                    << QStringList{QStringLiteral("handleOpenURL sorvane://open/notes.md passed")} << 0 << 1
                                    << QStringLiteral("/notes.md");
        // The alert's accessory shows only the URL's path, with the query and fragment left out.
        QTest::newRow("a link with a query") << QStringLiteral("sorvane://open/notes.md?token=s3cr3t#top") << true << true
                                             << QStringList{QStringLiteral("handleOpenURL sorvane://open/notes.md?token=s3cr3t#top passed")}
                                             << 0 << 1 << QStringLiteral("/notes.md");
        // The app scheme with a host and a file path is refused, and the accessory is the file
        // path itself.
        QTest::newRow("app scheme with a path") << QStringLiteral("sorvane://localhostFILE") << true << true
                                                << QStringList{QStringLiteral("handleOpenURL sorvane://localhostFILE passed")}
                                                << 0 << 1 << file;
        // A file URL naming another host is refused. The accessory keeps the host after the two
        // slashes.
        QTest::newRow("file on another host") << QStringLiteral("file://otherhostFILE") << true << true
                                              << QStringList{QStringLiteral("handleOpenURL file://otherhostFILE passed")}
                                              << 0 << 1 << QStringLiteral("//otherhostFILE");
        // A plain path opens a tab without touching the account side, so the log stays empty.
        QTest::newRow("file path") << file << true << true << QStringList() << 1 << 0 << none;
        // The log shows the file URL in its normalized form, with the full local path.
        QTest::newRow("file url") << QStringLiteral("file:FILE") << true << true << QStringList{QStringLiteral("handleOpenURL FILEURL passed")} << 1 << 0
                                  << none;
        // A missing path gets the read-error alert, and the path itself is the accessory.
        QTest::newRow("missing file") << QStringLiteral("MISSING") << true << true << QStringList() << 0 << 1
                                      << QStringLiteral("MISSING");
    }

    void urlRouting()
    {
        QFETCH(QString, argument);
        QFETCH(bool, bridge);
        QFETCH(bool, resumes);
        QFETCH(QStringList, accountLog);
        QFETCH(int, tabs);
        QFETCH(int, errors);
        QFETCH(QString, accessory);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.md"));
        const QString missing = dir.filePath(QStringLiteral("gone.md"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("# a\n");
        out.close();
        // FILEURL and MISSINGURL are replaced before FILE and MISSING, because the shorter markers
        // are prefixes of the longer ones and would otherwise break them.
        const auto fill = [&](QString text) {
            text.replace(QStringLiteral("MISSINGURL"), QUrl::fromLocalFile(missing).toString());
            text.replace(QStringLiteral("FILEURL"), QUrl::fromLocalFile(file).toString());
            text.replace(QStringLiteral("MISSING"), missing);
            return text.replace(QStringLiteral("FILE"), file);
        };
        argument = fill(argument);
        accessory = fill(accessory);
        for (QString &line : accountLog)
            line = fill(line);

        ScriptedAlertPresenter alerts;
        RecordingSeams recorder;
        recorder.bridge = bridge;
        recorder.resumes = resumes;
        // Only the delegate is built, with no app or window, so openArguments is exercised on its
        // own.
        AppDelegate delegate(recorder.seams(), environmentAt(stablePath));
        delegate.openArguments({argument});
        QCOMPARE(recorder.log, accountLog);
        QCOMPARE(delegate.documentManager().documents().size(), tabs);
        QCOMPARE(alerts.alerts.size(), errors);
        if (errors) {
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Could not open file"));
            // The accessory must be the path worked out for the row after fill.
            QCOMPARE(alerts.alerts.first().accessoryText, accessory);
        }
    }

    // A list is handled in order: the sign-in resumes and the file still opens.
    void callbackAndFileTogether()
    {
        ScriptedAlertPresenter alerts;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("b.md"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // An empty file is enough to open as a tab.
        out.close();
        RecordingSeams recorder;
        recorder.bridge = true;
        recorder.resumes = true;
        AppDelegate delegate(recorder.seams(), environmentAt(stablePath));
        // The callback comes first. The file after it still opens, even though the sign-in took
        // the first URL.
        delegate.openURLs({QUrl(QStringLiteral("sorvane://auth/cb")), QUrl::fromLocalFile(file)});
        QCOMPARE(recorder.log.first(), QStringLiteral("resume sorvane://auth/cb"));
        QCOMPARE(delegate.documentManager().documents().size(), 1);
        QVERIFY(alerts.alerts.isEmpty());
    }

    void urlListRouting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("resumes");
        QTest::addColumn<bool>("waiting"); // a sign-in runs, whether or not it takes the URL
        QTest::addColumn<bool>("sessionTakesCallbacks");
        QTest::addColumn<QStringList>("accountLog");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("shellLog");
        QTest::addColumn<int>("readErrors");
        // The code and state values must never reach any log line, and the end of the test scans
        // every captured message for them.
        const QString callback = QStringLiteral("SORVANE://AUTH/callback?code=c0de&state=st8");
        const QString lowered = QStringLiteral("sorvane://auth/callback?code=c0de&state=st8");
        const QString resume = QStringLiteral("resume ") + lowered;
        // The expected shell lines name only the scheme and host, never the path or query.
        const QString dropped = QStringLiteral("Dropped an account callback no sign-in was waiting for: sorvane://auth");
        const QString notTaken = QStringLiteral("The waiting sign-in did not take an account callback: sorvane://auth");
        const QString refused = QStringLiteral("Cannot open a URL that is not a file on this machine: ");
        const QStringList none;
        QTest::newRow("callback in capitals resumes a sign-in")
            << QStringList{callback} << true << true << true << true
            << QStringList{resume, QStringLiteral("activateForAuthReturn")} << none << none << 0;
        // A stale or stray return: taken by the session holder, opened as nothing, and
        // left in the log by its origin alone.
        QTest::newRow("callback without a pending sign-in is consumed and logged")
            << QStringList{callback} << true << false << false << true
            << QStringList{resume, QStringLiteral("handleOpenURL ") + lowered + QStringLiteral(" consumed")} << none
            << QStringList{dropped} << 0;
        // The running sign-in found it not its own: the log says no more than that.
        QTest::newRow("callback the waiting sign-in does not take")
            << QStringList{callback} << true << false << true << true
            << QStringList{resume, QStringLiteral("handleOpenURL ") + lowered + QStringLiteral(" consumed")} << none
            << QStringList{notTaken} << 0;
        // A callback that neither the sign-in nor the session holder claims goes on as
        // any other URL: the app cannot open it, and says so.
        QTest::newRow("callback nobody takes is refused as a document")
            << QStringList{callback} << true << false << false << false
            << QStringList{resume, QStringLiteral("handleOpenURL ") + lowered + QStringLiteral(" passed")} << none
            << QStringList{dropped, refused + QStringLiteral("sorvane://auth")} << 1;
        // No bridge and no session taker: there is no resume, and the callback is logged as
        // dropped and then refused like any other URL.
        QTest::newRow("callback before the bridge, refused by the session")
            << QStringList{callback} << false << false << false << false
            << QStringList{QStringLiteral("handleOpenURL ") + lowered + QStringLiteral(" passed")} << none
            << QStringList{dropped, refused + QStringLiteral("sorvane://auth")} << 1;
        QTest::newRow("callback and a file in one list")
            << QStringList{callback, QStringLiteral("file://DIR/a.md")} << true << true << true << true
            << QStringList{resume, QStringLiteral("activateForAuthReturn"), QStringLiteral("handleOpenURL file://DIR/a.md passed")}
            << QStringList{QStringLiteral("a.md")} << none << 0;
        // What the app cannot open is logged by its origin and shown as a read error.
        QTest::newRow("another host of the scheme")
            << QStringList{QStringLiteral("sorvane://other/x?secret=1")} << true << true << false << true
            << QStringList{QStringLiteral("handleOpenURL sorvane://other/x?secret=1 passed")} << none
            << QStringList{refused + QStringLiteral("sorvane://other")} << 1;
        QTest::newRow("the scheme without a host")
            << QStringList{QStringLiteral("sorvane:///notes.md")} << true << true << false << true
            << QStringList{QStringLiteral("handleOpenURL sorvane:///notes.md passed")} << none
            << QStringList{refused + QStringLiteral("sorvane://")} << 1;
        // Both other-host URLs are refused: one alert, counting two failures.
        QTest::newRow("a file on another host")
            << QStringList{QStringLiteral("file://otherhost/x.md"), QStringLiteral("file://otherhostDIR/a.md")} << true
            << true << false << true
            << QStringList{QStringLiteral("handleOpenURL file://otherhost/x.md passed"),
                           QStringLiteral("handleOpenURL file://otherhostDIR/a.md passed")}
            << none << QStringList{refused + QStringLiteral("file://otherhost"), refused + QStringLiteral("file://otherhost")}
            << 2;
        // LocalHost in any letter case is taken as this machine. It appears lowered in the log,
        // and the file opens.
        QTest::newRow("a file on localhost")
            << QStringList{QStringLiteral("file://LocalHostDIR/a.md")} << true << true << false << true
            << QStringList{QStringLiteral("handleOpenURL file://localhostDIR/a.md passed")}
            << QStringList{QStringLiteral("a.md")} << none << 0;
        QTest::newRow("a plain file URL and a second one")
            << QStringList{QStringLiteral("file://DIR/a.md"), QStringLiteral("file:DIR/b.md")} << true << true << false
            << true
            << QStringList{QStringLiteral("handleOpenURL file://DIR/a.md passed"), QStringLiteral("handleOpenURL file://DIR/b.md passed")}
            << QStringList{QStringLiteral("a.md"), QStringLiteral("b.md")} << none << 0;
        // DIR is absolute, so "/DIR" becomes a doubled slash, and that file must still open. The
        // tabs keep argument order, b.md before a.md.
        QTest::newRow("path arguments, one with a doubled slash")
            << QStringList{QStringLiteral("DIR/b.md"), QStringLiteral("/DIR/a.md")} << true << true << false << true
            << none << QStringList{QStringLiteral("b.md"), QStringLiteral("a.md")} << none << 0;
    }

    // URLs from outside: account callbacks resume or are consumed, local files open,
    // and anything else gets the read-error alert. Only opened files reach the recent
    // list, and no log line holds a path, a code or a query.
    void urlListRouting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, bridge);
        QFETCH(bool, resumes);
        QFETCH(bool, waiting);
        QFETCH(bool, sessionTakesCallbacks);
        QFETCH(QStringList, accountLog);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, shellLog);
        QFETCH(int, readErrors);
        QTemporaryDir dir;
        for (const char *name : {"a.md", "b.md"}) {
            QFile out(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("# text\n");
        }
        // Canonical path, so the markers match the resolved paths the delegate writes into tab
        // URLs and log lines.
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("DIR"), folder);
        for (QString &line : accountLog)
            line.replace(QStringLiteral("DIR"), folder);

        ScriptedAlertPresenter alerts;
        RecordingSeams recorder;
        recorder.bridge = bridge;
        recorder.resumes = resumes;
        recorder.waiting = waiting;
        recorder.sessionTakesCallbacks = sessionTakesCallbacks;
        AppDelegate delegate(recorder.seams(), environmentAt(stablePath));
        DocumentManager &manager = delegate.documentManager();
        // Cleared so only the files opened here are compared with the recent list.
        manager.clearRecentDocuments();
        // Held in an optional so capture can be stopped right after the call, before the checks
        // add messages of their own.
        std::optional<MessageCapture> capture(std::in_place);
        delegate.openArguments(arguments);
        const QList<MessageCapture::Message> messages = capture->messages;
        // Only the shell category's lines are compared in full. All categories are still scanned
        // for secrets below.
        const QStringList shellLines = capture->inCategory("sorvane.shell");
        capture.reset();

        // What could not be opened is said in one alert, however many there were.
        QCOMPARE(alerts.alerts.size(), readErrors ? 1 : 0);
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QCOMPARE(alert.messageText, QStringLiteral("Could not open file"));
        if (readErrors > 1)
            QVERIFY2(alerts.alerts.first().informativeText.startsWith(
                         QStringLiteral("sorv.ane could not open %1 files.").arg(readErrors)),
                     qPrintable(alerts.alerts.first().informativeText));
        QStringList tabs;
        for (const TabDocument *document : manager.documents())
            tabs << document->fileURL().fileName();
        QCOMPARE(tabs, opened);
        QStringList recent;
        // prepend reverses the list. It matches opened, which is in opening order, only if the
        // recent list holds the newest entry first.
        for (const QUrl &url : manager.recentDocuments())
            recent.prepend(url.fileName());
        QCOMPARE(recent, opened);
        QCOMPARE(recorder.log, accountLog);
        QCOMPARE(shellLines, shellLog);
        // Every captured message, whatever its category, is checked for the code, state, query
        // word, file names and folder path.
        for (const MessageCapture::Message &message : messages) {
            for (const QString &secret : {QStringLiteral("c0de"), QStringLiteral("st8"), QStringLiteral("secret"),
                                          QStringLiteral("notes.md"), QStringLiteral("x.md"), folder})
                QVERIFY2(!message.text.contains(secret), qPrintable(message.text));
        }
    }

    // Hundreds of files handed over at once, missing ones among them: the window shows
    // one pane, for the last file, once; the missing files are said in one alert that
    // names the first of them and counts the rest; the recent list ends as if each had
    // been opened in turn.
    void manyFilesOpenAsOne()
    {
        QTemporaryDir dir;
        QStringList arguments;
        QStringList missing;
        // 200 files, note-000 to note-199. For each i ending in 5 (5, 15, … 195) a name with a
        // .gone suffix that is never created comes just before the real one, which gives 20
        // missing names.
        for (int i = 0; i < 200; ++i) {
            // Zero-pads to three digits, so 7 becomes note-007 and the names sort in creation
            // order.
            const QString name = dir.filePath(QStringLiteral("note-%1.md").arg(i, 3, 10, QLatin1Char('0')));
            if (i % 10 == 5) {
                missing << name + QStringLiteral(".gone");
                arguments << missing.last();
            }
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# note\n");
            arguments << name;
        }
        // One named twice opens once.
        arguments << arguments.first();
        // note-000 and note-001 are named again, so note-001 is the last argument. Each is already
        // open, so it adds no tab.
        arguments << arguments.at(1);
        ScriptedAlertPresenter alerts;
        RecordingSeams recorder;
        AppDelegate delegate(recorder.seams(), environmentAt(stablePath));
        DocumentManager &manager = delegate.documentManager();
        manager.clearRecentDocuments();
        // A view is attached so the number of pane changes can be counted.
        MainView view(manager);
        QSignalSpy selections(&manager, &DocumentManager::selectedIdChanged);
        QSignalSpy panes(&view, &MainView::documentPaneChanged);

        delegate.openArguments(arguments);

        QCOMPARE(manager.documents().size(), 200);
        // One selection change and one pane change cover the whole batch, even though 200 files
        // open.
        QCOMPARE(selections.size(), 1);
        QCOMPARE(panes.size(), 1);
        // The selection is note-001, the last argument, which was only selected again at the end.
        QCOMPARE(manager.selectedDocument()->fileURL(), QUrl::fromLocalFile(QFileInfo(arguments.last()).canonicalFilePath()));
        QCOMPARE(view.documentPane()->document(), manager.selectedDocument());
        QCOMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        QCOMPARE(alert.messageText, QStringLiteral("Could not open file"));
        // The informative text is a count line, then from index 2 the first readErrorsNamed
        // missing paths, then a line counting the rest. With 20 missing, "and 10 more" holds only
        // if ten are named.
        const QStringList lines = alert.informativeText.split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("sorv.ane could not open 20 files."));
        QStringList named;
        for (const QString &path : missing.mid(0, DocumentManager::readErrorsNamed))
            named << path + QStringLiteral(": there is no such file");
        QCOMPARE(lines.mid(2, DocumentManager::readErrorsNamed), named);
        QCOMPARE(lines.last(), QStringLiteral("and 10 more"));
        QStringList recent;
        for (const QUrl &url : manager.recentDocuments())
            recent.prepend(url.toLocalFile());
        // Those opened last; a tab only selected again is not opened anew.
        QStringList expected;
        // The recent list keeps only RecentDocuments::limit entries, the last files opened, in
        // order. note-000 and note-001, named again, do not move to the front.
        for (int i = 200 - RecentDocuments::limit; i < 200; ++i)
            expected << QFileInfo(dir.filePath(QStringLiteral("note-%1.md").arg(i, 3, 10, QLatin1Char('0')))).canonicalFilePath();
        QCOMPARE(recent, expected);
    }

    void workspaceWidening_data()
    {
        // Frame, content width, visible area and expected frame, where a null QRect means no
        // change. In the rows the content grows to 860: 700 wide at x=740 gives 580 (1440-860), a
        // frame 10 px wider than its content gives 870 at 570, and an 800-wide screen caps the
        // frame at 800 from x=0.
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("content");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QRect>("expected");
        const QRect wide(0, 0, 1440, 900);
        QTest::newRow("wide enough") << QRect(100, 50, 900, 700) << 900 << wide << QRect();
        QTest::newRow("room to the right") << QRect(100, 50, 700, 700) << 700 << wide << QRect(100, 50, 860, 700);
        QTest::newRow("at the right edge") << QRect(740, 50, 700, 700) << 700 << wide << QRect(580, 50, 860, 700);
        QTest::newRow("frame borders kept") << QRect(740, 50, 710, 730) << 700 << wide << QRect(570, 50, 870, 730);
        QTest::newRow("narrow screen") << QRect(50, 20, 600, 500) << 600 << QRect(0, 0, 800, 600) << QRect(0, 20, 800, 500);
        QTest::newRow("offset screen") << QRect(1900, 0, 700, 700) << 700 << QRect(1440, 0, 1280, 800) << QRect(1860, 0, 860, 700);
    }

    void workspaceWidening()
    {
        QFETCH(QRect, frame);
        QFETCH(int, content);
        QFETCH(QRect, visible);
        QFETCH(QRect, expected);
        // Static, so the geometry is checked without any window or screen.
        QCOMPARE(AppDelegate::widenedFrame(frame, content, visible), expected);
    }

    // The application hands its export and encryption commands to the window: the
    // menu items act on the selected tab.
    void documentCommandsReachTheMenus()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        QTemporaryDir dir;
        const QString exported = dir.filePath(QStringLiteral("out.html"));
        // The save panel will answer with this path.
        alerts.saveAnswers = {exported};
        DocumentExporter exporter;
        SorvaneApp app({}, environmentAt(stablePath));
        app.setDocumentExporter(&exporter);
        app.launch();
        app.delegate().documentManager().newDocument(QStringLiteral("# Menu title\n"), false);
        // Finds an action by its visible text among all the window's actions, or returns null when
        // none matches.
        const auto action = [&](const QString &text) -> QAction * {
            for (QAction *candidate : app.mainWindow()->findChildren<QAction *>()) {
                if (candidate->text() == text)
                    return candidate;
            }
            return nullptr;
        };

        // The copies carry the extra theme the preview shows.
        ThemeService::shared().setSelectedProThemeRaw(QStringLiteral("Mono"));
        QAction *copy = action(QStringLiteral("Copy as HTML"));
        QVERIFY(copy);
        copy->trigger();
        ThemeService::shared().setSelectedProThemeRaw(QString());
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("Menu title</h1>")));
        // The copied HTML embeds the selected theme's stylesheet as well as the rendered heading.
        QVERIFY(QGuiApplication::clipboard()->text().contains(
            ThemeService::proThemeStylesheet(ThemeService::ProTheme::Mono)));

        QAction *exportHTML = action(QStringLiteral("Export HTML..."));
        QVERIFY(exportHTML);
        exportHTML->trigger();
        QCOMPARE(alerts.savePanels.size(), 1);
        // The suggested name is the tab's title with the html extension.
        QCOMPARE(alerts.savePanels.at(0).suggestedName, QStringLiteral("Untitled.html"));
        QFile page(exported);
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("Menu title</h1>"));

        QVERIFY(action(QStringLiteral("Encrypt Document...")));
        // Both the menu item and the app's encryption commands object must exist.
        QVERIFY(app.encryptionCommands());
    }

    // The launched window's menus are kept clean: each top-level menu has its
    // sanitizer, and a Format menu added after launch goes with a later pass.
    void menuChromeAtLaunch()
    {
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        SorvaneApp app({}, environmentAt(stablePath));
        app.launch();
        QMenuBar *bar = app.mainWindow()->menuBar();
        const QList<QAction *> items = bar->actions();
        QVERIFY(!items.isEmpty());
        for (const QAction *item : items) {
            // Only entries that hold a menu are checked. Each must have a sanitizer attached.
            if (const QMenu *menu = QMenu::menuInAction(item))
                QVERIFY2(MenuSanitizerDelegate::of(menu), qPrintable(item->text()));
        }
        QAction *format = bar->addMenu(QStringLiteral("Format"))->menuAction();
        // A menu added after launch is removed from the bar by a later sanitizer pass. qWaitFor
        // polls until it is gone.
        QVERIFY(QTest::qWaitFor([&] { return !bar->actions().contains(format); }));
    }

    // F11 flips the setting and full screen together; leaving full screen any other
    // way ends distraction-free mode.
    void distractionFreeFollowsFullScreen()
    {
        Settings::shared().setValue(QStringLiteral("hasOpenedWelcomeDoc"), true);
        ScriptedAlertPresenter alerts;
        ScriptedXdgMime xdg;
        xdg.currentDefault = AppDelegate::desktopId;
        RecordingSeams recorder;
        SorvaneApp app(recorder.seams(), environmentAt(stablePath));
        app.launch();
        MainWindow *window = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // F11 must set the stored flag and enter full screen together, and track an event with
        // on=true.
        QTest::keyClick(window, Qt::Key_F11);
        QVERIFY(Settings::shared().boolValue(QStringLiteral("distractionFree")));
        QVERIFY(window->windowState() & Qt::WindowFullScreen);
        QCOMPARE(recorder.events.last().first, QStringLiteral("fullscreen_toggled"));
        QCOMPARE(recorder.events.last().second.value(QStringLiteral("on")), QVariant(true));
        // Leaving full screen another way must clear the flag. QTRY polls because the state change
        // reaches the app through events.
        window->showNormal();
        QTRY_VERIFY(!Settings::shared().boolValue(QStringLiteral("distractionFree"), true));
        // From off, two toggles go on and then off: the window ends out of full screen, and the
        // last event records on=false.
        app.toggleDistractionFree();
        app.toggleDistractionFree();
        QVERIFY(!(window->windowState() & Qt::WindowFullScreen));
        QCOMPARE(recorder.events.last().second.value(QStringLiteral("on")), QVariant(false));
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_AppDelegate)
#include "tst_AppDelegate.moc"
