#include "ShellAccountLibrary.h"

#include "SettingsTelemetryDefaults.h"

#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/DesktopShare.h"
#include "platform/Settings.h"

#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/GeoProbeClient.h"
#include "TolvernAccountManager.h"
#include "OidcExternalUserAgentMac.h"

#include <QApplication>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QWindow>

namespace {
// The session telemetry and the probe send with; it outlives every request in flight.
QNetworkAccessManager *sharedNetwork()
{
    static QNetworkAccessManager *network = [] {
        auto *made = new QNetworkAccessManager;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return network;
}
} // namespace

ShellAccountLibrary::ShellAccountLibrary(Settings &settings)
{
    ErrorTelemetryConsent::setDefaults(std::make_shared<SettingsTelemetryDefaults>(settings));
    // The sign-in page goes to the browser as every other link does: through the launcher,
    // which says when the desktop cannot open it. Whether it opened is known only later,
    // so the flow waits for the redirect either way.
    OidcExternalUserAgentMac::setApplicationOpener([](const QUrl &url) {
        DesktopShare::openUrl(url);
        return true;
    });
    DiagnosticLogBuffer::setTelemetryHandler([](DiagnosticLogBuffer::TelemetryLevel level, const QString &event,
                                                const QMap<QString, QString> &fields) {
        ErrorFirehoseClient::shared().observeFromFacade(level == DiagnosticLogBuffer::TelemetryLevel::Warning
                                                            ? TolvernLogLevel::warning
                                                            : TolvernLogLevel::error,
                                                        event, fields);
    });
}

ShellAccountLibrary::~ShellAccountLibrary()
{
    DiagnosticLogBuffer::setTelemetryHandler(nullptr);
    OidcExternalUserAgentMac::setApplicationOpener(nullptr);
    ErrorTelemetryConsent::setDefaults(nullptr);
}

QString ShellAccountLibrary::installID(const QString &appSlug)
{
    // Through the analytics: seeded from the anonymous id first, and without a keyring
    // none for this run rather than a new one at every launch.
    (void)appSlug;
    return Analytics::installID().value_or(QString());
}

void ShellAccountLibrary::configureErrorTelemetry(const TelemetryContext &context)
{
    ErrorFirehoseClient::shared().configure(context.appSlug, context.platform, context.appVersion, context.osVersion,
                                            context.installId, context.identityURL, sharedNetwork());
}

void ShellAccountLibrary::startErrorTelemetry()
{
    ErrorFirehoseClient::shared().start();
}

void ShellAccountLibrary::startRegionProbe(const QUrl &identityURL)
{
    // The answer lands in the settings; nobody waits for it.
    GeoProbeClient::probe(sharedNetwork(), identityURL);
}

void ShellAccountLibrary::activateForAuthReturn()
{
    // The main window ("main"), when it has been shown; else the library picks one.
    QWindow *mainWindow = nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (qobject_cast<QMainWindow *>(widget) && widget->objectName() == QLatin1String("main")
            && widget->windowHandle()) {
            mainWindow = widget->windowHandle();
            break;
        }
    }
    TolvernAccountManager::activateForAuthReturn(mainWindow);
}

bool ShellAccountLibrary::errorTelemetryEnabled() const
{
    return ErrorTelemetryConsent::isEnabled();
}

void ShellAccountLibrary::setErrorTelemetryEnabled(bool enabled)
{
    ErrorTelemetryConsent::setEnabled(enabled);
}

bool ShellAccountLibrary::shouldShowOptOutNote() const
{
    return ErrorTelemetryConsent::shouldShowOptOutNote();
}

void ShellAccountLibrary::markOptOutNoteShown()
{
    ErrorTelemetryConsent::markOptOutNoteShown();
}
