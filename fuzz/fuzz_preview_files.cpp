// The files a document points to, as the preview reads them. The first byte picks what
// the rest is: (even) the bytes of a file, put inside the document's folder, outside
// it under a picture's name and behind a link from inside; (odd) a request path, taken
// under a small tree of such files, links and folders. What holds: a file inside the
// document's folder is served; outside it only one whose first bytes make it a
// picture, whatever its name or the way the request reaches it; a served path is
// canonical and a file; a file called SVG has <svg> as its first element.
#include "FuzzCheck.h"

#include "preview/PreviewFileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *root = nullptr;
QString documentFolder; // canonical

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
}

QByteArray head(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

bool isInside(const QString &path)
{
    return path.startsWith(documentFolder + QLatin1Char('/'));
}

void checkType(const QByteArray &bytes)
{
    static const QList<QByteArray> pictures = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/avif",
                                               "image/bmp", "image/x-icon", "image/svg+xml"};
    const QByteArray type = PreviewFileAccess::imageType(bytes);
    FUZZ_CHECK(type.isEmpty() || pictures.contains(type));
    if (type != "image/svg+xml")
        return;
    // Nothing but the prolog comes before the root, and the root is <svg>; a prolog an
    // XML reader refuses may still be one the sniffer passes over.
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.tokenType() == QXmlStreamReader::StartElement)
        FUZZ_CHECK(xml.qualifiedName() == QLatin1String("svg"));
}

void checkServed(const QString &request)
{
    const std::optional<PreviewFileAccess::Served> served = PreviewFileAccess::resolve(documentFolder, request);
    if (!served)
        return;
    FUZZ_CHECK(request.startsWith(QLatin1Char('/')) && !request.contains(QChar(0)));
    const QFileInfo file(served->path);
    FUZZ_CHECK(file.isFile() && file.canonicalFilePath() == served->path);
    FUZZ_CHECK(QFileInfo(QDir::cleanPath(request)).canonicalFilePath() == served->path);
    if (!isInside(served->path))
        FUZZ_CHECK(!served->mimeType.isEmpty() && served->mimeType == PreviewFileAccess::imageType(head(served->path)));
}

// The same bytes inside the folder, outside it, and outside behind a link from inside.
void fileBytes(const QByteArray &bytes)
{
    checkType(bytes);
    const QString outside = root->filePath(QStringLiteral("outside/blob.png"));
    put(outside, bytes);
    put(documentFolder + QStringLiteral("/blob.md"), bytes);
    const bool picture = !PreviewFileAccess::imageType(bytes.left(4096)).isEmpty();
    for (const QString &request : {outside, documentFolder + QStringLiteral("/blob.md"),
                                   documentFolder + QStringLiteral("/to-blob.png"),
                                   documentFolder + QStringLiteral("/../outside/./blob.png")}) {
        const std::optional<PreviewFileAccess::Served> served = PreviewFileAccess::resolve(documentFolder, request);
        checkServed(request);
        const bool inside = request.endsWith(QLatin1String(".md"));
        FUZZ_CHECK(served.has_value() == (inside || picture));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(silent);
    root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/sorvane-fuzz-preview-XXXXXX"));
    FUZZ_CHECK(root->isValid());
    std::atexit([] { delete root; });
    const QDir tree(root->path());
    for (const char *folder : {"doc/images", "outside/deeper"})
        FUZZ_CHECK(tree.mkpath(QLatin1String(folder)));
    documentFolder = QFileInfo(root->filePath(QStringLiteral("doc"))).canonicalFilePath();
    put(root->filePath(QStringLiteral("doc/note.md")), "# note\n");
    put(root->filePath(QStringLiteral("doc/images/a.png")), "\x89PNG\r\n\x1a\n....");
    put(root->filePath(QStringLiteral("outside/secret.txt")), "not for the page\n");
    put(root->filePath(QStringLiteral("outside/secret.png")), "a text file with a picture's name\n");
    put(root->filePath(QStringLiteral("outside/real.gif")), "GIF89a....");
    put(root->filePath(QStringLiteral("outside/deeper/x.svg")), "<?xml version=\"1.0\"?><svg xmlns=\"x\"/>");
    // Links from inside the folder to what lies outside it, and back.
    FUZZ_CHECK(QFile::link(root->filePath(QStringLiteral("outside")), root->filePath(QStringLiteral("doc/out"))));
    FUZZ_CHECK(QFile::link(root->filePath(QStringLiteral("outside/secret.txt")),
                           root->filePath(QStringLiteral("doc/secret.md"))));
    FUZZ_CHECK(QFile::link(root->filePath(QStringLiteral("outside/blob.png")),
                           root->filePath(QStringLiteral("doc/to-blob.png"))));
    FUZZ_CHECK(QFile::link(root->filePath(QStringLiteral("doc")), root->filePath(QStringLiteral("outside/back"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        fileBytes(rest);
        return 0;
    }
    // A request under the tree; one that climbs out of it would read the machine's
    // own files, some of which (as /proc/kmsg) never end.
    const QString request = root->path() + QLatin1Char('/') + QString::fromUtf8(rest);
    if (QDir::cleanPath(request).startsWith(root->path() + QLatin1Char('/')))
        checkServed(request);
    return 0;
}
