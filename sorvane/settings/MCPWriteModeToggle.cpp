/*
 * A settings widget that pairs the switch bound to the mcpWriteMode key with a caption and a
 * hidden warning label. Every change of that key, from any source, and every non-spontaneous show
 * rewrite the shared flag file through MCPWriteFlag. The warning's visibility follows the result
 * of the latest write. The static helpers forward to MCPWriteFlag so that launch code can use them
 * without a widget.
 */
#include "MCPWriteModeToggle.h"

#include "MCPWriteFlag.h"
#include "SettingBinding.h"
#include "SettingsForm.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
bool storedWriteMode()
{
    // The stored write mode, or SettingsDefaults::mcpWriteMode when the key is absent.
    return Settings::shared().boolValue(SettingsKeys::mcpWriteMode, SettingsDefaults::mcpWriteMode);
}
} // namespace

MCPWriteModeToggle::MCPWriteModeToggle(QWidget *parent)
    : QWidget(parent)
    , m_switch(new QCheckBox(QStringLiteral("Allow MCP agents to edit files"), this))
    , m_warning(new QLabel(this))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    m_switch->setObjectName(SettingsKeys::mcpWriteMode);
    stack->addWidget(m_switch);
    stack->addWidget(SettingsForm::caption(
        QStringLiteral("When on, the sorv.ane MCP server may write to open documents. Off means read-only."), this));
    m_warning->setObjectName(QStringLiteral("mcpWriteWarning"));
    m_warning->setWordWrap(true);
    m_warning->setText(QStringLiteral("Couldn't save this choice for the MCP server."));
    QPalette warningPalette = m_warning->palette();
    warningPalette.setColor(QPalette::WindowText, QColor(0xff, 0x9f, 0x0a));
    m_warning->setPalette(warningPalette);
    // The warning stays hidden until a write fails.
    m_warning->setVisible(false);
    stack->addWidget(m_warning);

    SettingBinding::bindSwitch(m_switch, SettingsKeys::mcpWriteMode, SettingsDefaults::mcpWriteMode);
    // Any change of the setting reaches the file, not only flips of this switch.
    connect(&Settings::shared(), &Settings::valueChanged, this, [this](const QString &key) {
        // The file is written from the stored value, not from the switch's state.
        if (key == SettingsKeys::mcpWriteMode)
            persist(storedWriteMode());
    });
}

QString MCPWriteModeToggle::flagFilePath()
{
    return MCPWriteFlag::filePath();
}

bool MCPWriteModeToggle::writeSharedFlag(bool enabled)
{
    return MCPWriteFlag::write(enabled);
}

std::optional<UnreadFile> MCPWriteModeToggle::reconcileAtLaunch()
{
    return MCPWriteFlag::reconcile(storedWriteMode());
}

bool MCPWriteModeToggle::isWarningShown() const
{
    return !m_warning->isHidden();
}

void MCPWriteModeToggle::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back from a minimised window is not the tab being shown.
    if (!event->spontaneous())
        persist(storedWriteMode());
}

void MCPWriteModeToggle::persist(bool enabled)
{
    // The warning is visible exactly when the write returned false, and a later successful write
    // hides it again.
    m_warning->setVisible(!writeSharedFlag(enabled));
}
