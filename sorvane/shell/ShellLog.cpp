/*
 * Defines the lcShell logging category, named sorvane.shell.
 */
#include "ShellLog.h"

Q_LOGGING_CATEGORY(lcShell, "sorvane.shell")
