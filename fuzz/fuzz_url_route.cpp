// Any text as a link handed to the app ("sorvane:…", "file:…") or as a command-line
// argument, routed as the shell routes it. A sign-in callback comes only from the
// app's own scheme and hosts and never opens a document; a local file has no host;
// a file on another host is never read as a local path; a path argument never
// reaches the account side; and the origin a log line shows holds no path or query.
#include "FuzzCheck.h"

#include "shell/URLRoute.h"

#include <QDir>

#include <cstdint>

namespace {

bool isCallbackHost(const QString &host)
{
    for (const char *callback : {"auth", "auth-callback", "signed-in"}) {
        if (host.compare(QLatin1String(callback), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void checkURLRoute(const QUrl &url)
{
    const URLRoute route = URLRoute::forURL(url);
    FUZZ_CHECK(route.kind != URLRoute::Kind::path);
    FUZZ_CHECK(route.origin == url.scheme() + QStringLiteral("://") + url.host());
    FUZZ_CHECK(!route.origin.contains(QLatin1Char('?')) && !route.origin.contains(QLatin1Char('#')));
    FUZZ_CHECK(route.origin.count(QLatin1Char('/')) == 2);
    switch (route.kind) {
    case URLRoute::Kind::accountCallback:
        FUZZ_CHECK(url.scheme().compare(QLatin1String("sorvane"), Qt::CaseInsensitive) == 0);
        FUZZ_CHECK(isCallbackHost(url.host()));
        break;
    case URLRoute::Kind::localFile: {
        FUZZ_CHECK(url.isLocalFile());
        FUZZ_CHECK(url.host().isEmpty() || url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0);
        FUZZ_CHECK(route.url.isLocalFile() && route.url.host().isEmpty());
        FUZZ_CHECK(route.url.path() == url.path());
        // Routing the routed URL changes nothing.
        const URLRoute again = URLRoute::forURL(route.url);
        FUZZ_CHECK(again.kind == URLRoute::Kind::localFile && again.url == route.url);
        break;
    }
    case URLRoute::Kind::remoteFile:
        FUZZ_CHECK(url.isLocalFile() && !url.host().isEmpty());
        FUZZ_CHECK(url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0);
        FUZZ_CHECK(route.url == url);
        break;
    case URLRoute::Kind::other:
        FUZZ_CHECK(!url.isLocalFile());
        FUZZ_CHECK(route.url == url);
        break;
    case URLRoute::Kind::path:
        break;
    }
}

void checkArgumentRoute(const QString &argument)
{
    const URLRoute route = URLRoute::forArgument(argument);
    const bool looksLikeURL = argument.startsWith(QLatin1String("sorvane:"), Qt::CaseInsensitive)
        || argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    if (looksLikeURL) {
        FUZZ_CHECK(route.kind != URLRoute::Kind::path);
        // A "sorvane:" link is never a file.
        if (argument.startsWith(QLatin1String("sorvane:"), Qt::CaseInsensitive))
            FUZZ_CHECK(route.kind != URLRoute::Kind::localFile && route.kind != URLRoute::Kind::remoteFile);
        return;
    }
    FUZZ_CHECK(route.kind == URLRoute::Kind::path);
    // The command line hands over clean absolute paths (made so before they get here);
    // such a path names the same file once it is a URL.
    if (argument.startsWith(QLatin1Char('/')) && QDir::cleanPath(argument) == argument) {
        FUZZ_CHECK(route.url.isLocalFile());
        FUZZ_CHECK(route.url.toLocalFile() == argument);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkArgumentRoute(text);
    checkURLRoute(QUrl(text));
    checkURLRoute(QUrl(text, QUrl::StrictMode));
    checkURLRoute(QUrl::fromEncoded(text.toUtf8()));
    return 0;
}
