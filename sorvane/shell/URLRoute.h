#pragma once

#include <QString>
#include <QUrl>

// Where a URL or command-line argument handed to the app from outside goes: the
// decision alone, on Qt Core only, so the delegate acts on it and a fuzzer can check it.
struct URLRoute
{
    enum class Kind {
        // A command-line path: a file on this machine whatever it looks like ("//name/x.md"
        // included), opened without asking the account side.
        path,
        // sorvane://auth and its kin: a browser sign-in coming back, never a document.
        accountCallback,
        // A "file:" URL on this machine: opened as `url`, its host dropped.
        localFile,
        // A "file:" URL on another host: never read as a local path.
        remoteFile,
        // Anything else the app cannot open.
        other,
    };

    Kind kind = Kind::other;
    // What to open: the path's or local file's URL; the URL as given otherwise.
    QUrl url;
    // "scheme://host" and nothing more: all a log line may show of a URL from outside.
    QString origin;

    static URLRoute forURL(const QUrl &url);
    // "sorvane:…" and "file:…" (in any case) are URLs; anything else is a path.
    static URLRoute forArgument(const QString &argument);
};
