/*
 * Tests PreviewFileAccess, which decides whether a preview page may read a requested file. resolve
 * takes the canonical document folder (empty for an untitled document) and an absolute path, and
 * gives back the served file's canonical path, MIME type and bytes, or nothing. initTestCase
 * builds one shared tree under a temporary root, and every later slot reads from it, so the data
 * rows depend on exactly those names. fetch is tested as the asynchronous form that answers
 * through a callback tied to a context object. A full MarkdownPreview is also driven against files
 * held by a kernel lease, to show that a read that hangs leaves the image missing instead of
 * stopping the window.
 */
#include "TestFiles.h"
#include "WebEngineTest.h"
#include "preview/MarkdownPreview.h"
#include "preview/PreviewFileAccess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

// Which files a preview page may load: a document folder "doc" and a folder
// beside it, "outside", holding pictures and other files under honest and
// misleading names.
class tst_PreviewFileAccess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    // Joins a root-relative name onto the root with a plain '/' and no cleaning, so a request such
    // as "doc/../outside/a.png" reaches resolve with its ".." still in it.
    QString path(const QString &relative) const { return m_root.path() + QLatin1Char('/') + relative; }

    // Counts as success only when the file opens for writing and every byte goes in, so a short
    // write fails the setup instead of leaving a truncated fixture.
    bool write(const QString &relative, const QByteArray &bytes) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    bool saveImage(const QString &relative, const char *format) const
    {
        // A 4 by 3 picture: the naturalWidth check of 4 in pictureThatDoesNotAnswerIsMissing
        // relies on this width.
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The format is passed explicitly and not taken from the suffix, which is how picture.txt
        // ends up holding PNG bytes under a text name.
        return image.save(path(relative), format);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both folders sit side by side under the root, so "../outside" from doc leaves the
        // document's folder.
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("doc")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("outside")));
        // The document's folder holds one picture and one plain text file; both are expected to be
        // served because of where they live.
        QVERIFY(saveImage(QStringLiteral("doc/inside.png"), "PNG"));
        QVERIFY(write(QStringLiteral("doc/notes.txt"), "plain words\n"));
        // Under outside, real pictures sit next to files whose names or first bytes mislead, so
        // the rows show whether resolve judges by content or by name.
        QVERIFY(saveImage(QStringLiteral("outside/a.png"), "PNG"));
        QVERIFY(saveImage(QStringLiteral("outside/picture.txt"), "PNG"));
        QVERIFY(saveImage(QStringLiteral("outside/photo.jpg"), "JPG"));
        QVERIFY(saveImage(QStringLiteral("outside/old.bmp"), "BMP"));
        // These formats are written as raw bytes instead of through QImage; the lengths are given
        // explicitly because the data hold NUL bytes, which would otherwise end the literal early.
        QVERIFY(write(QStringLiteral("outside/anim.gif"), QByteArray("GIF89a\x04\x00\x03\x00\x00\x00\x00;", 14)));
        QVERIFY(write(QStringLiteral("outside/still.webp"), QByteArray("RIFF\x1a\x00\x00\x00WEBPVP8 ", 16)));
        QVERIFY(write(QStringLiteral("outside/new.avif"),
                      QByteArray("\x00\x00\x00\x1c" "ftypavif\x00\x00\x00\x00" "avifmif1miaf", 28)));
        // Same layout as new.avif but with different contents; the row "video box named avif"
        // expects it to be refused despite its suffix.
        QVERIFY(write(QStringLiteral("outside/clip.avif"),
                      QByteArray("\x00\x00\x00\x18" "ftypisom\x00\x00\x00\x00" "isommp41", 24)));
        QVERIFY(write(QStringLiteral("outside/site.ico"), QByteArray("\x00\x00\x01\x00\x01\x00\x10\x10", 8)));
        // The root element comes only after a prolog of declaration, comment and DOCTYPE, so
        // detection has to look past the start of the file.
        QVERIFY(write(QStringLiteral("outside/drawing.svg"),
                      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
                      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\">\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
        // Holds an svg element, but its outermost element is html; the row expects it refused.
        QVERIFY(write(QStringLiteral("outside/page.svg"), "<html><body><svg></svg></body></html>"));
        // Text under picture names: cars.bmp begins with the same two letters that open a BMP, so
        // a look at the first bytes alone would take it for one.
        QVERIFY(write(QStringLiteral("outside/fake.png"), "password=hunter2\n"));
        QVERIFY(write(QStringLiteral("outside/cars.bmp"), "BMW and other cars, a list of notes that goes on\n"));
        // A file with no suffix at all, refused by the "no name" row.
        QVERIFY(write(QStringLiteral("outside/secret"), "no name at all\n"));
        // Links from doc to a picture outside, to text outside and to a path never created, plus
        // one from outside back into doc; the rows show the target decides, not the link's place
        // or name.
        QVERIFY(QFile::link(path(QStringLiteral("outside/a.png")), path(QStringLiteral("doc/link.png"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside/fake.png")), path(QStringLiteral("doc/textlink.png"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside/gone.png")), path(QStringLiteral("doc/dangling.png"))));
        QVERIFY(QFile::link(path(QStringLiteral("doc/notes.txt")), path(QStringLiteral("outside/back.txt"))));
    }

    // Each row gives whether a document folder is passed, the request relative to the root, the
    // file that must be served and the MIME type expected for it.
    void resolve_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("served");   // relative to the root; empty when refused
        QTest::addColumn<QByteArray>("type");

        // Anything in the document's folder.
        QTest::newRow("picture inside") << true << "doc/inside.png" << "doc/inside.png" << QByteArray("image/png");
        QTest::newRow("text inside") << true << "doc/notes.txt" << "doc/notes.txt" << QByteArray("text/plain");
        // The request lies outside but canonicalizes into doc, so the folder rule applies to the
        // target and text is served.
        QTest::newRow("link from outside into the folder") << true << "outside/back.txt" << "doc/notes.txt"
                                                            << QByteArray("text/plain");
        // Pictures from anywhere, by their bytes.
        QTest::newRow("png outside") << true << "outside/a.png" << "outside/a.png" << QByteArray("image/png");
        // The ".." is resolved before the folder check, so this counts as outside and passes only
        // because the file is a picture.
        QTest::newRow("up and out") << true << "doc/../outside/a.png" << "outside/a.png" << QByteArray("image/png");
        QTest::newRow("png named as text") << true << "outside/picture.txt" << "outside/picture.txt"
                                           << QByteArray("image/png");
        QTest::newRow("jpeg") << true << "outside/photo.jpg" << "outside/photo.jpg" << QByteArray("image/jpeg");
        QTest::newRow("gif") << true << "outside/anim.gif" << "outside/anim.gif" << QByteArray("image/gif");
        QTest::newRow("webp") << true << "outside/still.webp" << "outside/still.webp" << QByteArray("image/webp");
        QTest::newRow("bmp") << true << "outside/old.bmp" << "outside/old.bmp" << QByteArray("image/bmp");
        QTest::newRow("ico") << true << "outside/site.ico" << "outside/site.ico" << QByteArray("image/x-icon");
        QTest::newRow("avif") << true << "outside/new.avif" << "outside/new.avif" << QByteArray("image/avif");
        QTest::newRow("svg with prolog") << true << "outside/drawing.svg" << "outside/drawing.svg"
                                         << QByteArray("image/svg+xml");
        QTest::newRow("link to a picture outside") << true << "doc/link.png" << "outside/a.png"
                                                   << QByteArray("image/png");
        // With no folder, as for an untitled document, pictures still pass.
        QTest::newRow("untitled: picture") << false << "outside/a.png" << "outside/a.png" << QByteArray("image/png");
        // Everything else outside stays out, whatever its name.
        QTest::newRow("text named png") << true << "outside/fake.png" << "" << QByteArray();
        // Starting the path in doc and climbing out with ".." does not keep the folder's allowance
        // for non-pictures.
        QTest::newRow("up and out to text") << true << "doc/../outside/fake.png" << "" << QByteArray();
        QTest::newRow("text starting BM") << true << "outside/cars.bmp" << "" << QByteArray();
        QTest::newRow("video box named avif") << true << "outside/clip.avif" << "" << QByteArray();
        QTest::newRow("page holding an svg") << true << "outside/page.svg" << "" << QByteArray();
        QTest::newRow("no name") << true << "outside/secret" << "" << QByteArray();
        // Both the link's place (doc) and its name (.png) would pass, but its target is text
        // outside, so it is refused.
        QTest::newRow("link to text outside") << true << "doc/textlink.png" << "" << QByteArray();
        // The target was never created; the request is refused instead of failing.
        QTest::newRow("dangling link") << true << "doc/dangling.png" << "" << QByteArray();
        QTest::newRow("missing") << true << "outside/none.png" << "" << QByteArray();
        // An existing directory is refused even though the path is real.
        QTest::newRow("folder") << true << "outside" << "" << QByteArray();
        // Without a folder even text inside doc is refused, since only pictures remain allowed.
        QTest::newRow("untitled: text") << false << "doc/notes.txt" << "" << QByteArray();
    }

    void resolve()
    {
        QFETCH(bool, withFolder);
        QFETCH(QString, request);
        QFETCH(QString, served);
        QFETCH(QByteArray, type);
        // The folder is passed in canonical form because results are compared as canonical paths;
        // an empty QString stands for an untitled document.
        const QString folder = withFolder ? QFileInfo(path(QStringLiteral("doc"))).canonicalFilePath() : QString();
        const auto result = PreviewFileAccess::resolve(folder, path(request));
        if (served.isEmpty()) {
            // On a wrongful serve, the served path becomes the failure message.
            QVERIFY2(!result, qPrintable(result ? result->path : QString()));
            return;
        }
        QVERIFY(result);
        // The expected path is the canonical target, so for "link to a picture outside"
        // doc/link.png must come back as outside/a.png.
        QCOMPARE(result->path, QFileInfo(path(served)).canonicalFilePath());
        QCOMPARE(result->mimeType, type);
        // The bytes must equal the whole file as read straight from disk.
        QCOMPARE(result->bytes, readFile(path(served)));
    }

    // The page's way in: answered later from the event loop, never inside the call, and
    // not at all for a request that has gone.
    void fetch_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("type"); // empty when refused
        QTest::newRow("picture") << "outside/a.png" << QByteArray("image/png");
        QTest::newRow("text named png") << "outside/fake.png" << QByteArray();
    }

    void fetch()
    {
        QFETCH(QString, request);
        QFETCH(QByteArray, type);
        const QString folder = QFileInfo(path(QStringLiteral("doc"))).canonicalFilePath();
        // Counts answers delivered for a context that no longer exists.
        int goneAnswers = 0;
        {
            // This context is destroyed at the end of the block, before the event loop ever runs,
            // so its callback is expected never to fire.
            QObject gone;
            PreviewFileAccess::fetch(folder, path(request), &gone, [&](const auto &) { ++goneAnswers; });
        }
        QObject context;
        // The outer optional records whether an answer came at all; the inner one whether the file
        // was served.
        std::optional<std::optional<PreviewFileAccess::Served>> answer;
        PreviewFileAccess::fetch(folder, path(request), &context, [&](const auto &served) { answer = served; });
        // Checked straight after the call: an answer given inside fetch would already be set here.
        QVERIFY(!answer);
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
        // By now the event loop has run long enough to answer the live request, so an answer for
        // the destroyed context would have arrived too.
        QCOMPARE(goneAnswers, 0);
        QCOMPARE(answer->has_value(), !type.isEmpty());
        if (!type.isEmpty()) {
            QCOMPARE((*answer)->mimeType, type);
            QCOMPARE((*answer)->bytes, readFile(path(request)));
        }
    }

    // A picture whose file does not answer, as on a network mount that hangs (here
    // another holder keeps a lease on it, so opening it waits until let go): the window
    // goes on and the page shows it as missing, in the document's folder and outside
    // it, while a picture that answers shows.
    void pictureThatDoesNotAnswerIsMissing()
    {
        // One held copy inside the document's folder and one outside it, so both paths through the
        // access rules meet a file that does not answer.
        QVERIFY(saveImage(QStringLiteral("doc/held.png"), "PNG"));
        QVERIFY(saveImage(QStringLiteral("outside/held.png"), "PNG"));
        // Breaking a lease is announced by SIGIO, whose default would end this process.
        std::signal(SIGIO, SIG_IGN);
        QList<int> holders;
        // Runs on every exit, including QSKIP and a failed check, dropping each lease and closing
        // its descriptor so the files can be opened normally again.
        const auto release = qScopeGuard([&] {
            for (int holder : std::as_const(holders)) {
                ::fcntl(holder, F_SETLEASE, F_UNLCK);
                ::close(holder);
            }
        });
        for (const QString &held : {QStringLiteral("doc/held.png"), QStringLiteral("outside/held.png")}) {
            // With a write lease held on this descriptor, another open of the file waits while the
            // kernel asks this holder to let go.
            const int holder = ::open(QFile::encodeName(path(held)).constData(), O_RDONLY);
            QVERIFY(holder >= 0);
            holders.append(holder);
            // Leases are refused on some file systems; the test is then skipped instead of failed.
            if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0)
                QSKIP("this file system takes no leases");
        }

        MarkdownPreview preview;
        // The base URL is doc, so "held.png" and "inside.png" resolve inside it and
        // "../outside/held.png" outside it.
        preview.setBaseURL(QUrl::fromLocalFile(path(QStringLiteral("doc"))));
        preview.setBodyHTML(QStringLiteral("<img id=\"inside\" src=\"held.png\"><img id=\"outside\" "
                                           "src=\"../outside/held.png\"><img id=\"answers\" src=\"inside.png\">"));
        QVERIFY(QTest::qWaitFor([&] { return preview.isPageLoaded(); }, 60000));
        // Both files were asked for: their holders are being asked to let go.
        for (int holder : std::as_const(holders))
            QTRY_COMPARE_WITH_TIMEOUT(::fcntl(holder, F_GETLEASE), F_RDLCK, 60000);
        // complete is also true for an image that failed to load, so this waits for all three to
        // finish either way.
        QVERIFY(waitForScript(preview.page(), QStringLiteral("document.images.length === 3 && "
                                                             "Array.from(document.images).every(i => i.complete)")));
        // Reads an image's naturalWidth by id; a failed image reports 0.
        const auto width = [&](const char *id) {
            return runScript(preview.page(), QStringLiteral("document.getElementById('%1').naturalWidth")
                                                 .arg(QLatin1String(id)))
                .toInt();
        };
        // The picture that answers shows at its real width of 4, while both held pictures count as
        // missing.
        QCOMPARE(width("answers"), 4);
        QCOMPARE(width("inside"), 0);
        QCOMPARE(width("outside"), 0);
    }

    void requestsMustBeAbsolute()
    {
        // A relative path is refused even with no folder to compare against.
        QVERIFY(!PreviewFileAccess::resolve(QString(), QStringLiteral("outside/a.png")));
        // The real path of a picture with a NUL character appended is expected to be refused, not
        // cut short at the NUL.
        QVERIFY(!PreviewFileAccess::resolve(QString(), path(QStringLiteral("outside/a.png")) + QChar(0)));
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_PreviewFileAccess)
#include "tst_PreviewFileAccess.moc"
