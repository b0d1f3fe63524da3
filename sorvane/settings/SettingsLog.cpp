/*
 * Defines the lcSettings logging category under the name "sorvane.settings".
 */
#include "SettingsLog.h"

Q_LOGGING_CATEGORY(lcSettings, "sorvane.settings")
