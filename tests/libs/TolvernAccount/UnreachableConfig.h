#pragma once

#include "client/TolvernConfig.h"
#include "TolvernAccountLibrary.h"

#include <QNetworkAccessManager>

// A manager's configuration for `slug` whose servers nothing listens at: what gets
// past the keyring fails at the network, which no keyring failure can be taken for.
inline TolvernConfig unreachableConfig(const QString &slug, QNetworkAccessManager &network)
{
    return TolvernConfig(QUrl("http://127.0.0.1:9"), QUrl("http://127.0.0.1:9"), slug, QStringLiteral("client"),
                         QStringLiteral("1.0"), QString::fromLatin1(TolvernAccountLibrary::libVersion),
                         QUrl("sorvane://auth/callback"), AuthScheme::systemBrowser, std::nullopt,
                         {QStringLiteral("tolvern.account")}, &network, TolvernLogger(), QStringLiteral("install"));
}
