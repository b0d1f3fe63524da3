/*
 * Builds the General settings page as a column of titled sections: appearance, preview, startup,
 * integrations, privacy and early access. Most controls are tied straight to a settings key
 * through SettingBinding. The appearance picker and the analytics box are wired by hand. The first
 * writes through Settings::setAppearanceMode, and the second shows the inverse of the stored
 * opt-out. A single Settings::valueChanged listener re-shows those two controls whenever their
 * keys change. The beta-updates box also follows the updater state reported by SettingsServices.
 */
#include "GeneralTab.h"

#include "MCPWriteModeToggle.h"
#include "SegmentedPicker.h"
#include "SettingBinding.h"
#include "SettingsForm.h"
#include "SettingsServices.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "preview/AppearanceMode.h"
#include "render/MarkdownToHTML.h"
#include "window/ViewMode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Builds a drop-down that lists rawValues verbatim and is named after its settings key, then hands
// it to SettingBinding to tie to that key with defaultValue.
QComboBox *choicePicker(const QStringList &rawValues, const QString &key, const QString &defaultValue, QWidget *parent)
{
    QComboBox *combo = SettingsForm::choiceBox(parent);
    combo->setObjectName(key);
    combo->addItems(rawValues);
    SettingBinding::bindChoice(combo, key, defaultValue);
    return combo;
}
} // namespace

GeneralTab::GeneralTab(SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    auto *page = new QVBoxLayout(this);

    // Appearance
    QGroupBox *appearance = SettingsForm::addSection(page, QStringLiteral("Appearance"));
    QStringList modes;
    for (AppearanceMode mode : allAppearanceModes())
        modes << appearanceModeRawValue(mode);
    // The segments are the raw values of the appearance modes, in the order allAppearanceModes
    // yields them.
    m_appearance = new SegmentedPicker(modes, appearance);
    m_appearance->setObjectName(SettingsKeys::appearanceMode);
    m_appearance->setFixedWidth(200);
    auto *appearanceRows = new QFormLayout;
    appearanceRows->addRow(QStringLiteral("Theme"), m_appearance);
    // The cast holds because addSection gives every group a QVBoxLayout. The form is nested inside
    // it so that the row label sits beside the picker.
    static_cast<QVBoxLayout *>(appearance->layout())->addLayout(appearanceRows);
    // The stored mode is selected before the activated handler below is connected.
    showStoredAppearance();
    // There is no binding here. The write goes through Settings, and the valueChanged it raises
    // returns through the listener at the end of the constructor, which re-selects the stored
    // mode.
    connect(m_appearance, &SegmentedPicker::activated, this,
            [](const QString &raw) { Settings::shared().setAppearanceMode(raw); });

    // Preview
    QGroupBox *preview = SettingsForm::addSection(page, QStringLiteral("Preview"));
    QStringList themes;
    for (PreviewTheme theme : allPreviewThemes())
        themes << previewThemeRawValue(theme);
    QStringList viewModes;
    for (ViewMode mode : allViewModes())
        viewModes << viewModeRawValue(mode);
    auto *previewRows = new QFormLayout;
    previewRows->addRow(QStringLiteral("Preview Theme"),
                        choicePicker(themes, SettingsKeys::previewTheme, SettingsDefaults::previewTheme, preview));
    previewRows->addRow(QStringLiteral("Default View"),
                        choicePicker(viewModes, SettingsKeys::preferredViewMode,
                                     SettingsDefaults::preferredViewMode, preview));
    static_cast<QVBoxLayout *>(preview->layout())->addLayout(previewRows);

    // Startup
    QGroupBox *startup = SettingsForm::addSection(page, QStringLiteral("Startup"));
    startup->layout()->addWidget(SettingBinding::boundSwitch(QStringLiteral("Reopen previous documents on launch"),
                                               SettingsKeys::restoreSession, SettingsDefaults::restoreSession,
                                               startup));
    startup->layout()->addWidget(SettingBinding::boundSwitch(QStringLiteral("Show outline sidebar"), SettingsKeys::showOutline,
                                               SettingsDefaults::showOutline, startup));

    // Integrations
    QGroupBox *integrations = SettingsForm::addSection(page, QStringLiteral("Integrations"));
    integrations->layout()->addWidget(new MCPWriteModeToggle(integrations));

    // Privacy: the switch reads the opposite of the stored opt-out.
    QGroupBox *privacy = SettingsForm::addSection(page, QStringLiteral("Privacy"));
    // The object name is the opt-out key even though the box shows its opposite.
    m_analytics = new QCheckBox(QStringLiteral("Share usage analytics"), privacy);
    m_analytics->setObjectName(SettingsKeys::analyticsOptOut);
    privacy->layout()->addWidget(m_analytics);
    privacy->layout()->addWidget(SettingsForm::caption(
        QStringLiteral("Helps us prioritize what to build next. We never see your documents or filenames — just "
                       "feature counts and app version. Toggle off to disable all analytics."),
        privacy));
    privacy->layout()->addWidget(
        SettingsForm::link(QStringLiteral("Privacy policy"), SettingsForm::siteURL(QStringLiteral("/privacy/sorvane")),
                           privacy));
    // The box is filled from storage first, and only then is toggled connected.
    showStoredAnalytics();
    connect(m_analytics, &QCheckBox::toggled, this, &GeneralTab::setAnalyticsOn);

    // Early access
    QGroupBox *early = SettingsForm::addSection(page, QStringLiteral("Early access"));
    m_betaUpdates = new QCheckBox(QStringLiteral("Install beta updates"), early);
    m_betaUpdates->setObjectName(SettingsKeys::betaUpdatesEnabled);
    early->layout()->addWidget(m_betaUpdates);
    early->layout()->addWidget(SettingsForm::caption(
        QStringLiteral("New features and changes land here first, and things may break occasionally. But if that's "
                       "your jam, hop in. Turning this off keeps any beta you already have until a stable release "
                       "catches up."),
        early));
    // The binding is made before the toggled connection below. Qt calls slots in connection order,
    // which is what lets setBetaUpdatesOn rely on the key being stored.
    SettingBinding::bindSwitch(m_betaUpdates, SettingsKeys::betaUpdatesEnabled, SettingsDefaults::betaUpdatesEnabled);
    connect(m_betaUpdates, &QCheckBox::toggled, this, &GeneralTab::setBetaUpdatesOn);
    showUpdaterState();
    // The updater's ability to check can change while the tab is open, so the enabled state is
    // re-evaluated on every updaterStateChanged.
    connect(&m_services, &SettingsServices::updaterStateChanged, this, &GeneralTab::showUpdaterState);

    page->addStretch(1);

    // Only the two hand-wired controls are refreshed here. This includes echoes of this tab's own
    // writes, which are harmless because each refresh only re-reads storage.
    connect(&Settings::shared(), &Settings::valueChanged, this, [this](const QString &key) {
        if (key == SettingsKeys::appearanceMode)
            showStoredAppearance();
        else if (key == SettingsKeys::analyticsOptOut)
            showStoredAnalytics();
    });
}

void GeneralTab::showStoredAppearance()
{
    // The stored value is read back through storedAppearanceMode and converted to a raw value, so
    // the segment shown is always one of the mode names.
    m_appearance->setCurrentText(appearanceModeRawValue(storedAppearanceMode(Settings::shared())));
}

void GeneralTab::showStoredAnalytics()
{
    // Without the blocker, setChecked would emit toggled. That would run setAnalyticsOn, which
    // would rewrite the key and set up or reset analytics again.
    const QSignalBlocker blocker(m_analytics);
    // Example: a stored opt-out of true leaves the box unchecked, and a missing key falls back to
    // SettingsDefaults::analyticsOptOut.
    m_analytics->setChecked(!Settings::shared().boolValue(SettingsKeys::analyticsOptOut,
                                                          SettingsDefaults::analyticsOptOut));
}

void GeneralTab::showUpdaterState()
{
    // Only enabled is changed here; the box keeps its checked state while disabled.
    m_betaUpdates->setEnabled(m_services.canCheckForUpdates());
}

void GeneralTab::setAnalyticsOn(bool on)
{
    // The stored value is the inverse of the box: on=true stores an opt-out of false. The
    // valueChanged this raises re-shows the box with signals blocked, so nothing loops.
    Settings::shared().setValue(SettingsKeys::analyticsOptOut, !on);
    if (on) {
        // The launch events skipped while analytics was off go out once per launch.
        if (!m_services.analyticsSetUpThisLaunch())
            m_services.setupAnalytics();
    } else {
        // Turning the box off resets analytics through the services every time, whether or not
        // they were set up this launch.
        m_services.resetAnalytics();
    }
}

void GeneralTab::setBetaUpdatesOn(bool on)
{
    // The binding has stored the key already.
    m_services.track(QStringLiteral("beta_updates_setting_changed"), {{QStringLiteral("enabled"), on}});
    // A check is started only when the box is turned on, the updater is configured and it can
    // check now. Turning the box off never starts one.
    if (on && m_services.updaterConfigured() && m_services.canCheckForUpdates())
        m_services.checkForUpdates();
}
