/*
 * Decides where an outside URL or argument goes: account callbacks first, then file URLs that the
 * scheme helper maps to this machine, then other file URLs. An argument that is not a URL becomes
 * a local path.
 */
#include "URLRoute.h"

#include "platform/SorvaneScheme.h"

URLRoute URLRoute::forURL(const QUrl &url)
{
    URLRoute route;
    route.url = url;
    route.origin = SorvaneScheme::originOf(url);
    if (SorvaneScheme::isAccountCallback(url)) {
        route.kind = Kind::accountCallback;
    } else if (const std::optional<QUrl> local = SorvaneScheme::localFileURL(url)) {
        route.kind = Kind::localFile;
        // The mapped URL replaces the given one, but origin was already taken from the URL as
        // given.
        route.url = *local;
    } else if (url.isLocalFile()) {
        route.kind = Kind::remoteFile;
    }
    return route;
}

URLRoute URLRoute::forArgument(const QString &argument)
{
    if (SorvaneScheme::isURLArgument(argument))
        return forURL(QUrl(argument));
    URLRoute route;
    route.kind = Kind::path;
    route.url = QUrl::fromLocalFile(argument);
    return route;
}
