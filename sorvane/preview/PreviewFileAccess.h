#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

// Which local files a preview page may load, and their bytes. Anything inside the
// document's folder is served; outside it only pictures are, and a picture is known by
// its first bytes, never by its name, so a page cannot read a text file called "x.png"
// from elsewhere. Files are read off the window thread: one on a network mount that
// hangs, or held by another program, must not stop the window.
class PreviewFileAccess
{
public:
    struct Served
    {
        QString path;         // canonical
        QByteArray mimeType;
        QByteArray bytes;
    };

    // How long the page waits for a file before it counts as missing.
    static constexpr std::chrono::milliseconds answerLimit{10000};
    // Larger than any picture a page shows; a larger file is not served.
    static constexpr qint64 maxServedBytes = qint64(256) * 1024 * 1024;

    // The file behind an absolute request path with its bytes, or none. folder is the
    // canonical document folder; empty for an untitled document. Blocks for as long
    // as the file takes: never on the window thread.
    static std::optional<Served> resolve(const QString &folder, const QString &requestPath);

    // resolve() on a worker. `done` runs on `context`'s thread, never from inside this
    // call, with the file, or with none when it is refused or has not answered within
    // answerLimit; not at all once `context` is gone. Requests for one path while its
    // read is under way share that read. From the window thread.
    using Done = std::function<void(const std::optional<Served> &)>;
    static void fetch(const QString &folder, const QString &requestPath, QObject *context, Done done);

    // The picture type the bytes start with; empty for anything else.
    static QByteArray imageType(const QByteArray &head);
};
