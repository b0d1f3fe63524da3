#pragma once

#include <QLoggingCategory>

// The OAuth client's own notes ("tolvern.oidc"): what it ignored and why. Never a
// code, a state or a token.
Q_DECLARE_LOGGING_CATEGORY(lcOidc)
