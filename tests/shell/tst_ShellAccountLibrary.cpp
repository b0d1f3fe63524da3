#include "FailingDesktop.h"
#include "TestEnvironment.h"

#include "account/TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "shell/ShellAccountIntegration.h"
#include "shell/ShellAccountLibrary.h"
#include "shell/SorvaneApp.h"

#include "storage/KeychainStorage.h"
#include "storage/TolvernInstallMetrics.h"
#include "telemetry/ErrorFirehoseClient.h"
#include "HttpPeer.h"
#include "OidcExternalUserAgent.h"
#include "OidcExternalUserAgentMac.h"

#include <QApplication>
#include <QMainWindow>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString euRegionKey = QStringLiteral("tolvern.error_telemetry_eu_region");

// The library as start-up uses it, keeping the context error telemetry is given.
class RecordingLibrary : public ShellAccountLibrary
{
public:
    using ShellAccountLibrary::ShellAccountLibrary;
    std::optional<QString> telemetryInstallID;

    void configureErrorTelemetry(const TelemetryContext &context) override
    {
        telemetryInstallID = context.installId;
        ShellAccountLibrary::configureErrorTelemetry(context);
    }
};

// The authorization page a web sign-in hands to the browser.
class SignInPage : public OidcExternalUserAgentRequest
{
public:
    QUrl externalUserAgentRequestURL() const override
    {
        return QUrl(QStringLiteral("https://auth.example.org/authorize?client_id=sorvane"));
    }
    QString redirectScheme() const override { return QStringLiteral("sorvane"); }
};

// Set by CTest: "none" for the entry whose bus address names nothing, so that no
// Secret Service can be reached; else a throwaway keyring (tests/with-keyring.sh).
bool withoutKeyring()
{
    return qEnvironmentVariable("SHELL_ACCOUNT_KEYRING") == QLatin1String("none");
}
} // namespace

class tst_ShellAccountLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<Settings> m_settings;

private Q_SLOTS:
    void init()
    {
        m_settings = std::make_unique<Settings>(m_folder.filePath(QStringLiteral("settings-%1.json")
                                                                      .arg(QTest::currentTestFunction())));
    }

    // The Help & Diagnostics switch and the library read one settings entry.
    void consentLivesInTheSettings()
    {
        ShellAccountLibrary library(*m_settings);
        QVERIFY(library.errorTelemetryEnabled());
        QVERIFY(library.shouldShowOptOutNote());

        m_settings->setValue(euRegionKey, true);
        QVERIFY(!library.errorTelemetryEnabled());
        library.setErrorTelemetryEnabled(true);
        QCOMPARE(m_settings->storedValue(SettingsKeys::errorTelemetryEnabled), QJsonValue(true));
        QVERIFY(library.errorTelemetryEnabled());
        m_settings->setValue(SettingsKeys::errorTelemetryEnabled, false);
        QVERIFY(!library.errorTelemetryEnabled());

        library.markOptOutNoteShown();
        QCOMPARE(m_settings->storedValue(SettingsKeys::errorTelemetryOptOutShown), QJsonValue(true));
        QVERIFY(!library.shouldShowOptOutNote());
    }

    void regionProbeAnswerLandsInTheSettings()
    {
        HttpPeer peer;
        peer.route("/api/geo", {200, R"({"eu":true})"});
        ShellAccountLibrary library(*m_settings);
        library.startRegionProbe(peer.url(QStringLiteral("/")));
        QVERIFY(QTest::qWaitFor([this] { return m_settings->contains(euRegionKey); }, 30000));
        QCOMPARE(m_settings->storedValue(euRegionKey), QJsonValue(true));
        QVERIFY(!library.errorTelemetryEnabled());
    }

    // Warnings and errors of the app's diagnostic log reach the identity service
    // folded per signal, with their count and category; info lines never do.
    void loggedWarningsArriveCoalesced()
    {
        HttpPeer peer;
        peer.route("/api/error-events", {202, "{}"}, "POST");
        ShellAccountLibrary library(*m_settings);
        library.setErrorTelemetryEnabled(true);
        AccountLibrarySeam::TelemetryContext context{QStringLiteral("sorvane"), QStringLiteral("linux"),
                                                     QStringLiteral("1.1.18"), QStringLiteral("6.1.0"),
                                                     QStringLiteral("install-1"), peer.url(QStringLiteral("/"))};
        library.configureErrorTelemetry(context);

        DiagnosticLogBuffer &log = DiagnosticLogBuffer::shared();
        for (int i = 0; i < 3; ++i)
            log.add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("export"), QStringLiteral("Export to PDF failed"));
        log.add(DiagnosticLogBuffer::Level::Info, QStringLiteral("export"), QStringLiteral("Export started"));
        log.add(DiagnosticLogBuffer::Level::Error, QStringLiteral("io"), QStringLiteral("Disk full"));

        ErrorFirehoseClient::shared().flushNow();
        QVERIFY(QTest::qWaitFor([&peer] { return peer.requestCount("/api/error-events") == 1; }, 30000));
        const QJsonObject body = QJsonDocument::fromJson(peer.requests().first().body).object();
        QCOMPARE(body.value("app_slug").toString(), QStringLiteral("sorvane"));
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(body.value("os_version").toString(), QStringLiteral("6.1.0"));
        QMap<QString, QJsonObject> byTemplate;
        for (const QJsonValue &event : body.value("events").toArray())
            byTemplate.insert(event.toObject().value("message_template").toString(), event.toObject());
        QCOMPARE(byTemplate.keys(),
                 (QStringList{"disk full: category=io", "export to pdf failed: category=export"}));
        const QJsonObject warning = byTemplate.value("export to pdf failed: category=export");
        QCOMPARE(warning.value("count").toInt(), 3);
        QCOMPARE(warning.value("category").toString(), QStringLiteral("export"));
        QCOMPARE(warning.value("severity").toString(), QStringLiteral("warn"));
        const QJsonObject error = byTemplate.value("disk full: category=io");
        QCOMPARE(error.value("count").toInt(), 1);
        QCOMPARE(error.value("severity").toString(), QStringLiteral("error"));
    }

    // The browser's return brings the main window forward, not the window in front.
    void authReturnBringsTheMainWindowForward()
    {
        ShellAccountLibrary library(*m_settings);
        QMainWindow mainWindow;
        mainWindow.setObjectName(QStringLiteral("main"));
        mainWindow.show();
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);

        library.activateForAuthReturn();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(&mainWindow));
    }

    // A fresh install: start-up hands error telemetry and the account manager the
    // install id the keyring keeps, and that is the analytics' anonymous id, so every
    // report names the install alike. Where no keyring can keep one, there is none for
    // the run: not one made up anew at every launch.
    void startUpTakesTheAnalyticsInstallID()
    {
        const QString key = QString::fromLatin1(TolvernInstallMetrics::Keys::installID);
        if (!withoutKeyring())
            KeychainStorage(QStringLiteral("sorvane")).deleteData(key);
        Settings::shared().remove(SettingsKeys::analyticsAnonymousId);
        Analytics::resetForTesting();

        ShellAccountIntegration integration;
        RecordingLibrary library(*m_settings);
        LaunchSeams seams;
        seams.accountLibrary = &library;
        seams.accountIntegration = &integration;
        AppDelegate::LaunchEnvironment environment;
        environment.executablePath = QStringLiteral("/usr/local/bin/sorvane");
        SorvaneApp app(seams, environment);

        QVERIFY(library.telemetryInstallID);
        QVERIFY(integration.bridge());
        const std::optional<QString> managerInstallID = integration.bridge()->manager().config().installID();
        if (withoutKeyring()) {
            QCOMPARE(*library.telemetryInstallID, QString());
            QCOMPARE(managerInstallID, std::optional<QString>(QString()));
            QCOMPARE(Analytics::installID(), std::nullopt);
            return;
        }
        const QString anonymous = Settings::shared().stringValue(SettingsKeys::analyticsAnonymousId);
        QVERIFY2(anonymous.startsWith(QLatin1String("dev_")), qPrintable(anonymous));
        const QString expected = anonymous.mid(4).toLower();
        QCOMPARE(KeychainStorage(QStringLiteral("sorvane")).getData(key), std::optional<QByteArray>(expected.toUtf8()));
        QCOMPARE(*library.telemetryInstallID, expected);
        QCOMPARE(managerInstallID, std::optional<QString>(expected));
        QCOMPARE(Analytics::installID(), std::optional<QString>(expected));
    }

    // A web sign-in hands its page over as every link does: when the desktop's browser
    // cannot start, the user is told, rather than left waiting on a page that never
    // opened. A browser a test puts in its place still wins, set before or after.
    void signInPageTheDesktopCannotOpenIsSaid()
    {
        FailingDesktop desktop;
        ShellAccountLibrary library(*m_settings);
        SignInPage page;
        OidcExternalUserAgentMac agent;
        QVERIFY(agent.presentExternalUserAgentRequest(page, nullptr));
        QTRY_COMPARE(desktop.alerts.alerts.size(), 1);
        QCOMPARE(desktop.alerts.alerts.constFirst().messageText, QStringLiteral("Could not open the link"));
        QCOMPARE(desktop.launcher.started.size(), 1);
        QCOMPARE(QUrl(desktop.launcher.lastOpened()), page.externalUserAgentRequestURL());
        QVERIFY(desktop.unchecked.isEmpty());

        QList<QUrl> replaced;
        OidcExternalUserAgentMac::setOpener([&replaced](const QUrl &url) {
            replaced.append(url);
            return true;
        });
        OidcExternalUserAgentMac again;
        QVERIFY(again.presentExternalUserAgentRequest(page, nullptr));
        OidcExternalUserAgentMac::setOpener(nullptr);
        QCOMPARE(replaced, QList<QUrl>{page.externalUserAgentRequestURL()});
        QCOMPARE(desktop.launcher.started.size(), 1);
    }

    // Once the library is gone the log no longer feeds the client.
    void destroyingUnhooksTheLog()
    {
        {
            ShellAccountLibrary library(*m_settings);
            library.setErrorTelemetryEnabled(true);
        }
        ErrorFirehoseClient::shared().flushNow();
        const int before = int(ErrorFirehoseClient::shared().state().buffer.size());
        DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("export"),
                                          QStringLiteral("After the library"));
        QCOMPARE(int(ErrorFirehoseClient::shared().state().buffer.size()), before);
    }
};

SORVANE_TEST_MAIN(tst_ShellAccountLibrary)
#include "tst_ShellAccountLibrary.moc"
