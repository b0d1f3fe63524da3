/*
 * Defines the logging category that the client's notes go to.
 */
#include "OidcLog.h"

Q_LOGGING_CATEGORY(lcOidc, "tolvern.oidc")
