/*
 * Builds the Themes settings page: a picker of preview themes, a switch and a monospaced editor
 * for custom CSS, and a button beside the custom.css path. Each control writes straight to the
 * shared ThemeService, and the service's changed signal runs syncFromService to bring the controls
 * back in line. Writes that would not change a value are skipped, and the sync blocks the
 * controls' signals, so a change makes one round trip and stops. The path label is re-elided on
 * each resize, the editor outline is rebuilt on palette changes, and hiding the tab flushes the
 * service's pending save.
 */
#include "ThemesTab.h"

#include "SettingsForm.h"

#include "preview/ThemeService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

ThemesTab::ThemesTab(QWidget *parent)
    : QWidget(parent)
{
    ThemeService &themes = ThemeService::shared();

    auto *themesGroup = new QGroupBox(tr("Themes"), this);
    auto *themesForm = new QFormLayout(themesGroup);
    m_picker = SettingsForm::choiceBox(themesGroup);
    m_picker->setObjectName(QStringLiteral("themePicker"));
    // The first row stores an empty string as its data, and activating it hands that string to the
    // service as the selection.
    m_picker->addItem(tr("None (use default from General)"), QString());
    for (ThemeService::ProTheme theme : ThemeService::allProThemes()) {
        const QString raw = ThemeService::proThemeRawValue(theme);
        // The raw value is both the shown text and the item data, so syncFromService can find a
        // stored name's row with findData.
        m_picker->addItem(raw, raw);
    }
    themesForm->addRow(tr("Theme"), m_picker);

    auto *cssGroup = new QGroupBox(tr("Custom CSS"), this);
    auto *cssLayout = new QVBoxLayout(cssGroup);
    m_switch = new QCheckBox(tr("Apply custom CSS on top of the preview theme"), cssGroup);
    m_switch->setObjectName(QStringLiteral("customCSSSwitch"));
    cssLayout->addWidget(m_switch);

    m_editor = new QPlainTextEdit(cssGroup);
    m_editor->setObjectName(QStringLiteral("cssEditor"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    m_editor->setFont(mono);
    m_editor->setMinimumHeight(200);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setTabChangesFocus(false);
    // Set once here, and again from changeEvent whenever the palette changes.
    outlineEditor();
    cssLayout->addWidget(m_editor, 1);

    auto *fileRow = new QHBoxLayout;
    m_showFile = new QPushButton(tr("Show custom.css in File Manager"), cssGroup);
    m_showFile->setObjectName(QStringLiteral("showCustomCSS"));
    m_path = new QLabel(cssGroup);
    m_path->setObjectName(QStringLiteral("customCSSPath"));
    m_path->setToolTip(ThemeService::customCSSPath());
    m_path->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont small = m_path->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_path->setFont(small);
    m_path->setForegroundRole(QPalette::PlaceholderText);
    m_path->setMinimumWidth(40);
    // The Ignored horizontal policy lets the layout shrink the label below its text width;
    // elidePath then fits the text to the width it got, and the tooltip keeps the full path.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The filter sees the label's own resize events, which is when its real width is known.
    m_path->installEventFilter(this);
    fileRow->addWidget(m_showFile);
    fileRow->addWidget(m_path, 1);
    cssLayout->addLayout(fileRow);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(themesGroup);
    layout->addWidget(cssGroup, 1);

    // Filled before any connection exists, so this first load writes nothing back to the service.
    syncFromService();
    elidePath();

    // activated fires only on a user's choice, not on setCurrentIndex, so syncFromService moving
    // the picker never writes back.
    connect(m_picker, &QComboBox::activated, this,
            [this](int row) { ThemeService::shared().setSelectedProThemeRaw(m_picker->itemData(row).toString()); });
    // The comparison keeps a toggle that already matches the service from being stored again.
    connect(m_switch, &QCheckBox::toggled, this, [](bool on) {
        if (ThemeService::shared().useCustomCSS() != on)
            ThemeService::shared().setUseCustomCSS(on);
    });
    // This runs on every keystroke; text equal to what the service holds is not sent again.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        if (ThemeService::shared().customCSS() != text)
            ThemeService::shared().setCustomCSS(text);
    });
    connect(m_showFile, &QPushButton::clicked, this, [] { ThemeService::shared().revealCustomCSSInFinder(); });

    // Every change in the service, whether it came from this tab or elsewhere, refreshes the
    // controls.
    connect(&themes, &ThemeService::changed, this, &ThemesTab::syncFromService);
}

void ThemesTab::syncFromService()
{
    const ThemeService &themes = ThemeService::shared();
    // An unknown stored name highlights no row rather than pretending to be one.
    const int row = m_picker->findData(themes.selectedProThemeRaw());
    // No blocker is needed here, because the picker's connection is to activated, which
    // setCurrentIndex does not emit.
    if (m_picker->currentIndex() != row)
        m_picker->setCurrentIndex(row);
    if (m_switch->isChecked() != themes.useCustomCSS()) {
        // Blocked so the toggled handler does not run for a value that came from the service.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(themes.useCustomCSS());
    }
    // Only a change from elsewhere replaces the text; the editor's own edits
    // already match and keep their cursor and undo history.
    if (m_editor->toPlainText() != themes.customCSS()) {
        // Blocked so textChanged does not send the same text straight back to the service.
        const QSignalBlocker blocker(m_editor);
        m_editor->setPlainText(themes.customCSS());
    }
}

void ThemesTab::outlineEditor()
{
    // A faint rounded outline in the text colour, worked out again for each palette.
    const QColor line = palette().color(QPalette::WindowText);
    // For black window text this gives rgba(0, 0, 0, 38), an alpha of 38 out of 255, about 15
    // percent.
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit#cssEditor { border: 1px solid rgba(%1, %2, %3, 38); "
                                           "border-radius: 6px; padding: 2px; }")
                                .arg(line.red())
                                .arg(line.green())
                                .arg(line.blue()));
}

void ThemesTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The null check skips palette changes that arrive before the editor has been built.
    if (event->type() == QEvent::PaletteChange && m_editor)
        outlineEditor();
}

void ThemesTab::elidePath()
{
    const QString path = ThemeService::customCSSPath();
    // The middle of the path is replaced by an ellipsis, so its start and its file name both stay
    // visible; qMax keeps a negative width from reaching elidedText.
    m_path->setText(m_path->fontMetrics().elidedText(path, Qt::ElideMiddle, qMax(0, m_path->width())));
}

bool ThemesTab::eventFilter(QObject *watched, QEvent *event)
{
    // The base result is returned, so the resize still reaches the label.
    if (watched == m_path && event->type() == QEvent::Resize)
        elidePath();
    return QWidget::eventFilter(watched, event);
}

void ThemesTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The settings window is closing (or the tab is left): what was typed lands now.
    ThemeService::shared().flushPendingSave();
}
