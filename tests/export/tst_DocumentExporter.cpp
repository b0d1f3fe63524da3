// The export, print, share and copy commands of the document manager, drawn by the
// real web engine and checked through what they leave behind: files, PDF text, the
// clipboard, alerts, report requests and analytics events.
#include "HttpPeer.h"
#include "RecordingLauncher.h"
#include "ScriptedAlertPresenter.h"
#include "TestDeadline.h"
#include "FileSizeLimit.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "WebEngineTest.h"

#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticUploader.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "documents/encryption/DocumentEncryptionCommands.h"
#include "export/DocumentExportCommands.h"
#include "platform/AppPaths.h"
#include "platform/DesktopShare.h"
#include "platform/Settings.h"
#include "preview/ThemeService.h"
#include "render/MarkdownToHTML.h"
#include "export/DocumentExporter.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A heading, prose, inline and displayed math, a Mermaid diagram, and a picture given relative to
// the document's folder. The tests check that the words reach each output while the math and
// diagram source does not, and that the picture path is resolved.
const QString sampleText = QStringLiteral(
    "# Export Sample\n\n"
    "Quartz harbour lanterns glow beside the tide.\n\n"
    "Inline math $E = mc^2$ and a display:\n\n"
    "$$\\frac{a}{b} = \\sqrt{c}$$\n\n"
    "```mermaid\n"
    "graph TD\n"
    "  Alpha[Kestrel] --> Beta[Osprey]\n"
    "```\n\n"
    "![a small picture](pictures/dot.png)\n");

// The text of a PDF, all of it or the pages `pages` names (pdftotext's -f and -l).
QString pdfText(const QString &pdf, const QStringList &pages = {})
{
    // Returns an empty string when pdftotext fails or does not finish within 60 seconds. The final
    // "-" sends the text to standard output, and simplified() joins lines and runs of spaces so a
    // phrase split across lines still matches.
    QProcess process;
    process.start(QStringLiteral("pdftotext"), pages + QStringList{pdf, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).simplified();
}

QString firstPageText(const QString &pdf)
{
    // -f 1 and -l 1 limit extraction to the first page.
    return pdfText(pdf, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1")});
}

QString pdfInfo(const QString &pdf)
{
    // Whatever pdfinfo printed; tests look in it for the page size line.
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {pdf});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The fonts a PDF embeds, as pdffonts lists them.
QString pdfFonts(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdffonts"), {pdf});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A PDF's first page as pixels, at `dpi`; null when it could not be rendered.
QImage firstPageImage(const QString &pdf, int dpi)
{
    // The temporary folder takes the rendered PNG away when the function returns, after the QImage
    // constructor has loaded it.
    QTemporaryDir dir;
    QProcess process;
    // -singlefile makes pdftoppm write page.png with no page number in the name, so the path below
    // is known in advance.
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                               QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                               QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                                               dir.filePath(QStringLiteral("page"))});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QImage();
    return QImage(dir.filePath(QStringLiteral("page.png")));
}

// The share of a first page's pixels that are not near white, rendered small.
double inkedShare(const QString &pdf)
{
    // At 20 dpi a US Letter page is about 170 by 220 pixels, so the scan is cheap. A gray value
    // under 200 counts as ink.
    const QImage image = firstPageImage(pdf, 20);
    qint64 inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
    // A null image has no pixels, so the loops do nothing and the result is 0 instead of a
    // division by zero.
    return image.isNull() ? 0 : double(inked) / (double(image.width()) * image.height());
}

// How many of the image's pixels `like` takes for its colour.
int pixelsLike(const QImage &image, bool (*like)(const QColor &))
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += like(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// PNG encoding of an image in memory, used as the body of the web server's replies.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The page written as a PDF to `target`, or printed to a PDF printer writing there; how
// that ended, or none when it had not by the test's deadline.
std::optional<DocumentExporter::Outcome> writtenOrPrinted(DocumentExporter &exporter, const QString &page,
                                                         const QString &target, bool printed)
{
    // The exporter calls done when it ends, possibly later from the event loop; until then outcome
    // stays empty.
    std::optional<DocumentExporter::Outcome> outcome;
    const auto done = [&outcome](const DocumentExporter::Outcome &result) { outcome = result; };
    if (printed) {
        // The chooser sets the printer to write a PDF file at target and returns true, which the
        // exporter takes as the go-ahead to print.
        exporter.setPrinterChooser([target](QPrinter &printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(target);
            return true;
        });
        exporter.print(page, done);
    } else {
        exporter.writePDF(page, target, done);
    }
    if (!TestDeadline::waitFor([&] { return outcome.has_value(); }))
        return std::nullopt;
    return outcome;
}

// A FIFO where a picture should be, that nobody writes to: whoever opens it to read waits
// for a writer for ever. Let go at the end, so that a failing test leaves no reader waiting.
class UnansweredFifo
{
public:
    // Whatever is at the path is removed first, since mkfifo fails when the name exists. made()
    // reports whether the FIFO was created, readable and writable by the owner only.
    explicit UnansweredFifo(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        ::unlink(m_path.constData());
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    }
    // heldOpen releases any reader still blocked in open before the name is removed.
    ~UnansweredFifo()
    {
        heldOpen();
        ::unlink(m_path.constData());
    }
    bool made() const { return m_made; }
    // Whether something has it open to read, or waits in the open; that reader is then
    // let go with an empty file.
    bool heldOpen() const
    {
        // Opening a FIFO write-only without blocking fails with ENXIO when no reader has it open,
        // and succeeds at once when one does; closing right away gives that reader end of file.
        const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    QByteArray m_path;
    bool m_made = false;
};


} // namespace

// Holds the test folder under the home folder and what the analytics and auto-report observers
// installed in initTestCase record; init clears the records before each test.
class tst_DocumentExporter : public QObject
{
    Q_OBJECT

private:
    QString m_folder;
    QString m_samplePath;
    QStringList m_events;
    QList<QVariantMap> m_eventProperties;
    // Reason and count of each automatic report request, in the order they came.
    QList<QPair<QString, int>> m_reports;

    // Every test writes below out/, which init empties and recreates.
    QString outputPath(const QString &name) const { return QDir(m_folder).filePath(QStringLiteral("out/") + name); }

    // A regular file standing where a folder should be: no write below it can work,
    // not even as root.
    QString unwritablePath(const QString &name) const
    {
        const QString blocker = QDir(m_folder).filePath(QStringLiteral("not-a-folder"));
        writeFile(blocker, "plain");
        return blocker + QLatin1Char('/') + name;
    }

    // Checks the one critical alert a failed export shows and the one export_failed report, with
    // count 1, that comes with it. QTRY_COMPARE gives the report time to arrive, since it need not
    // come in the same turn as the alert.
    void expectExportAlert(const ScriptedAlertPresenter &alerts)
    {
        QCOMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.constFirst();
        QCOMPARE(alert.messageText, QStringLiteral("Could not export document"));
        QVERIFY(!alert.informativeText.isEmpty());
        QCOMPARE(alert.style, AlertRequest::Style::Critical);
        QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
        QTRY_COMPARE(m_reports.size(), 1);
        QCOMPARE(m_reports.constFirst().first, QStringLiteral("export_failed"));
        QCOMPARE(m_reports.constFirst().second, 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sample document sits in docs/ beside pictures/dot.png, 24 by 24 pixels: the width
        // later tests read back from a browser.
        m_folder = QDir::home().filePath(QStringLiteral("export"));
        m_samplePath = QDir(m_folder).filePath(QStringLiteral("docs/sample.md"));
        QVERIFY(writeFile(m_samplePath, sampleText.toUtf8()));
        QImage dot(24, 24, QImage::Format_RGB32);
        dot.fill(QColor(0x2a, 0x7a, 0xe2));
        QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("docs/pictures")));
        QVERIFY(dot.save(QDir(m_folder).filePath(QStringLiteral("docs/pictures/dot.png"))));
        // The observers record every analytics event and automatic report for the whole run; tests
        // compare only what arrived since init cleared the lists.
        Analytics::setObserver([this](const QString &name, const QVariantMap &properties) {
            m_events.append(name);
            m_eventProperties.append(properties);
        });
        DiagnosticUploader::setAutoReportObserver([this](const QString &reason, int count) {
            m_reports.append({reason, count});
        });
    }

    void cleanupTestCase()
    {
        // Removing the observers keeps them from calling into this object after it is gone.
        Analytics::setObserver(nullptr);
        DiagnosticUploader::setAutoReportObserver(nullptr);
    }

    void init()
    {
        m_events.clear();
        m_eventProperties.clear();
        m_reports.clear();
        // Settings that a test may change are removed, so each test starts from the defaults.
        for (const char *key : {"fontSize", "previewTheme", "sorvane.useCustomCSS", "sorvane.proTheme"})
            Settings::shared().remove(QString::fromLatin1(key));
        QDir(QDir(m_folder).filePath(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("out")));
        // Cleared so copy checks see only what the current test put on the clipboard.
        QGuiApplication::clipboard()->clear();
    }

    // With a tab open but none selected, every command returns without asking for a printer,
    // panel, menu or alert. Nothing is emitted or recorded, the clipboard keeps its text, and no
    // share page is written.
    void commandsDoNothingWithoutSelectedTab()
    {
        ScriptedAlertPresenter alerts;
        RecordingLauncher launcher;
        DocumentExporter exporter;
        int printerRequests = 0;
        // Counts requests and declines each one; the count must stay at 0.
        exporter.setPrinterChooser([&](QPrinter &) { return ++printerRequests, false; });
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        // A null id selects no tab.
        manager.setSelectedId(QUuid());
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);
        QWidget anchor;

        commands.printCurrentDocument();
        commands.exportPDFCurrentDocument();
        commands.exportHTMLCurrentDocument();
        commands.shareCurrentDocument(&anchor);
        commands.copyCurrentAsRichText();
        commands.copyCurrentAsHTML();
        DocumentEncryptionCommands(manager).encryptCurrentDocument();
        // Lets queued work run, so a reaction deferred to the event loop would still be caught by
        // the checks below.
        QCoreApplication::processEvents();

        QCOMPARE(printerRequests, 0);
        QVERIFY(alerts.alerts.isEmpty());
        QVERIFY(alerts.savePanels.isEmpty());
        QVERIFY(alerts.menus.isEmpty());
        QVERIFY(m_events.isEmpty());
        QVERIFY(finished.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QVERIFY(!QFile::exists(QDir(AppPaths::privateTempFolder()).filePath(QStringLiteral("sample.html"))));
    }

    // An untitled document is offered Untitled, only the last extension of a name is dropped, and
    // a name without one is kept as it is.
    void suggestedNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("baseName");
        QTest::newRow("untitled") << QString() << QStringLiteral("Untitled");
        QTest::newRow("last extension only") << QStringLiteral("report.final.md") << QStringLiteral("report.final");
        QTest::newRow("no extension") << QStringLiteral("NOTES") << QStringLiteral("NOTES");
    }

    // Cancelling the panel writes nothing and records nothing.
    void suggestedNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, baseName);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        // An empty file name stands for an untitled document made from text.
        if (fileName.isEmpty()) {
            manager.newDocument(QStringLiteral("text"));
        } else {
            const QString path = QDir(m_folder).filePath(QStringLiteral("names/") + fileName);
            QVERIFY(writeFile(path, "text"));
            manager.openFile(path);
        }
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);
        commands.exportPDFCurrentDocument();
        commands.exportHTMLCurrentDocument();
        // Both panels are asked for, each suggesting the base name with its own export's
        // extension.
        QCOMPARE(alerts.savePanels.size(), 2);
        QCOMPARE(alerts.savePanels.at(0).suggestedName, baseName + QStringLiteral(".pdf"));
        QCOMPARE(alerts.savePanels.at(1).suggestedName, baseName + QStringLiteral(".html"));
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
        QVERIFY(alerts.alerts.isEmpty());
        QVERIFY(m_events.isEmpty());
    }

    // typed is relative to the test folder. A bare name gets the export's extension, while a name
    // already ending in .htm is kept.
    void exportPanelFolderAndName_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("untitled"); // after an open panel in docs/
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("pdf, file tab") << true << false << QStringLiteral("out/typed") << QStringLiteral("out/typed.pdf");
        QTest::newRow("html, file tab") << false << false << QStringLiteral("out/typed")
                                        << QStringLiteral("out/typed.html");
        QTest::newRow("html, untitled tab") << false << true << QStringLiteral("out/typed.htm")
                                            << QStringLiteral("out/typed.htm");
    }

    // The panel opens in the document's folder, else the last one used, and a bare
    // name gets the export's extension.
    void exportPanelFolderAndName()
    {
        QFETCH(bool, pdf);
        QFETCH(bool, untitled);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        // For the untitled row, an open panel that picked the sample first makes docs/ the last
        // folder used, since the new document has no folder of its own.
        if (untitled) {
            alerts.openAnswers = {QStringList{m_samplePath}};
            manager.openFilePicker();
            manager.newDocument(QStringLiteral("text"));
        } else {
            manager.openFile(m_samplePath);
        }
        alerts.saveAnswers = {QDir(m_folder).filePath(typed)};
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        if (pdf)
            commands.exportPDFCurrentDocument();
        else
            commands.exportHTMLCurrentDocument();

        // Only the PDF export has to be waited for; the HTML checks run straight after the command
        // without a wait.
        if (pdf)
            QVERIFY(finished.wait(TestDeadline::remainingMs()));
        QCOMPARE(alerts.savePanels.size(), 1);
        // canonicalFilePath on both sides keeps symlinks or trailing slashes from making the same
        // folder compare unequal.
        QCOMPARE(QFileInfo(alerts.savePanels.at(0).directory).canonicalFilePath(),
                 QFileInfo(QDir(m_folder).filePath(QStringLiteral("docs"))).canonicalFilePath());
        QVERIFY(alerts.alerts.isEmpty());
        // Exactly one file in out/, with the expected name and extension.
        QCOMPARE(QDir(QDir(m_folder).filePath(QStringLiteral("out"))).entryList(QDir::Files),
                 QStringList{QFileInfo(written).fileName()});
    }

    // The file export ignores the user's size, theme and CSS, carries the math and
    // diagram libraries the text needs, and resolves the picture against the document.
    void htmlExportWritesStandalonePage()
    {
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        // These settings would change the preview. The checks below confirm the exported page
        // ignores them: the 15.0px default size, the default body font, and no custom CSS colour.
        Settings::shared().setValue(QStringLiteral("fontSize"), 20);
        Settings::shared().setValue(QStringLiteral("previewTheme"), QStringLiteral("Serif"));
        Settings::shared().setValue(QStringLiteral("sorvane.useCustomCSS"), true);
        QVERIFY(writeFile(QDir(AppPaths::supportFolder()).filePath(QStringLiteral("custom.css")),
                          "body { color: #abcdef; }"));
        manager.openFile(m_samplePath);
        const QString target = outputPath(QStringLiteral("sample.html"));
        alerts.saveAnswers = {target};

        commands.exportHTMLCurrentDocument();

        QVERIFY(alerts.alerts.isEmpty());
        const QString page = QString::fromUtf8(readFile(target));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
        // The relative picture path must be written as an absolute file URL in the document's
        // folder, not left relative under a base element.
        const QString folderURL = QUrl::fromLocalFile(QDir(m_folder).filePath(QStringLiteral("docs/"))).toString();
        QVERIFY(!page.contains(QStringLiteral("<base")));
        QVERIFY2(page.contains(QStringLiteral("src=\"%1pictures/dot.png\"").arg(folderURL)), qPrintable(folderURL));
        QVERIFY(page.contains(QStringLiteral("id=\"sorvane-katex-css\"")));
        QVERIFY(page.contains(QStringLiteral("renderMathInElement")));
        QVERIFY(page.contains(QStringLiteral("E = mc^2")));
        QVERIFY(page.contains(QStringLiteral("class=\"mermaid\"")));
        QVERIFY(page.contains(QStringLiteral("mermaid.initialize")));
        QVERIFY(page.contains(QStringLiteral("font-size: 15.0px")));
        QVERIFY(page.contains(QStringLiteral("body { font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\"")));
        QVERIFY(!page.contains(QStringLiteral("#abcdef")));
        QVERIFY(m_events.isEmpty());
    }

    // Links to other programs keep their targets in what leaves the app, as in a
    // package's third-party notices; a script address still does not.
    void linkTargetsLeaveTheApp_data()
    {
        // The same link handling is checked in the exported file and in the rich-text copy.
        QTest::addColumn<bool>("copy");
        QTest::newRow("html export") << false;
        QTest::newRow("rich-text copy") << true;
    }

    // The document's links use several schemes other than http, plus one javascript: link. The
    // former keep their targets, while the script link's target becomes "#".
    void linkTargetsLeaveTheApp()
    {
        QFETCH(bool, copy);
        const QString path = QDir(m_folder).filePath(QStringLiteral("docs/notices.md"));
        QVERIFY(writeFile(path, "## Third-party notices\n\n"
                                "- left-pad ([repository](git+https://github.com/left-pad/left-pad.git))\n"
                                "- uuid ([repository](git://github.com/uuidjs/uuid.git))\n"
                                "- ms ([repository](git+ssh://git@github.com/vercel/ms.git))\n\n"
                                "See [the vault](obsidian://open?vault=a) and [x](javascript:alert(1)).\n"));
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(path);

        QString page;
        if (copy) {
            commands.copyCurrentAsRichText();
            page = QGuiApplication::clipboard()->mimeData()->html();
        } else {
            const QString target = outputPath(QStringLiteral("notices.html"));
            alerts.saveAnswers = {target};
            commands.exportHTMLCurrentDocument();
            page = QString::fromUtf8(readFile(target));
        }
        QVERIFY(alerts.alerts.isEmpty());
        for (const char *href : {"git+https://github.com/left-pad/left-pad.git", "git://github.com/uuidjs/uuid.git",
                                 "git+ssh://git@github.com/vercel/ms.git", "obsidian://open?vault=a"})
            QVERIFY2(page.contains(QStringLiteral("<a href=\"%1\">").arg(QLatin1String(href))), href);
        QVERIFY(page.contains(QStringLiteral("<a href=\"#\">x</a>")));
        QVERIFY(!page.contains(QStringLiteral("javascript:alert")));
    }

    // The exported page in a browser, kept in another folder than the document: the
    // footnote reference, its back-link and a link to a heading move within the page (a base
    // element would send them to the document's folder), and the picture beside the
    // document still shows.
    void inPageLinksStayInThePage()
    {
        // Eighty filler paragraphs push the notes and the last heading well below the first 600
        // pixels, so following each link has to scroll.
        const QString path = QDir(m_folder).filePath(QStringLiteral("docs/footnotes.md"));
        QString text = QStringLiteral("# Top\n\nSee [the end](#the-end) and a note.[^1]\n\n"
                                      "![a small picture](pictures/dot.png)\n\n");
        for (int i = 0; i < 80; ++i)
            text += QStringLiteral("Filler paragraph %1 to push the notes below the fold.\n\n").arg(i);
        // The raw HTML heading gives the id the-end that the earlier link points to.
        text += QStringLiteral("<h2 id=\"the-end\">The end</h2>\n\nLast words.\n\n[^1]: The note itself.\n");
        QVERIFY(writeFile(path, text.toUtf8()));
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(path);
        const QString target = outputPath(QStringLiteral("footnotes.html"));
        alerts.saveAnswers = {target};
        commands.exportHTMLCurrentDocument();
        QVERIFY(alerts.alerts.isEmpty());

        QWebEngineView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        const QUrl pageURL = QUrl::fromLocalFile(target);
        view.load(pageURL);
        QVERIFY(TestDeadline::waitFor([&] { return !loaded.isEmpty(); }));
        QVERIFY(loaded.constFirst().constFirst().toBool());
        // Clicks go to the view's focus proxy, the widget that takes its input, so the test waits
        // until it exists.
        QVERIFY(TestDeadline::waitFor([&] { return view.focusProxy() != nullptr; }));
        QWebEnginePage *page = view.page();
        QVERIFY(waitForScript(page, QStringLiteral("document.querySelector('img').complete")));
        // naturalWidth 24 shows the picture loaded from the document's folder even though the page
        // itself is in out/.
        QCOMPARE(runScript(page, QStringLiteral("document.querySelector('img').naturalWidth")).toInt(), 24);

        // A real click on a link, where the page shows it now.
        const auto click = [&](const QString &selector) {
            // The centre of the element's bounding box in viewport pixels, where the mouse click
            // goes.
            const QVariantList box = runScript(page, QStringLiteral("(function () { const r = document.querySelector(%1)"
                                                                    ".getBoundingClientRect();"
                                                                    " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                         .arg(jsString(selector)))
                                         .toList();
            QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {},
                              QPoint(qRound(box.value(0).toDouble()), qRound(box.value(1).toDouble())));
        };
        // Where the page is and whether `id`'s element is in view.
        const auto at = [&](const QString &id) {
            // The current address and whether the element's top lies within the visible height,
            // joined by a space, as in "…/footnotes.html#fn-1 true".
            return runScript(page, QStringLiteral("(function () { const r = document.getElementById(%1)"
                                                  ".getBoundingClientRect(); return location.href + ' ' +"
                                                  " (r.top >= 0 && r.top < innerHeight); })()")
                                       .arg(jsString(id)))
                .toString();
        };
        // The fully encoded form matches how view.url() is compared below.
        const QString here = pageURL.toString(QUrl::FullyEncoded);
        click(QStringLiteral("sup.footnote-ref a"));
        // Waits until the click has caused some navigation: either a fragment or a different
        // address.
        QVERIFY(TestDeadline::waitFor([&] { return view.url().hasFragment() || view.url() != pageURL; }));
        // Only the fragment is added to the page's own address; any other address would mean the
        // link left the page.
        QCOMPARE(view.url().toString(QUrl::FullyEncoded), here + QStringLiteral("#fn-1"));
        QVERIFY(TestDeadline::waitFor([&] { return at(QStringLiteral("fn-1")) == here + QStringLiteral("#fn-1 true"); }));

        // The note's back-link must return to its reference, fnref-1.
        click(QStringLiteral("#fn-1 a"));
        QVERIFY(TestDeadline::waitFor([&] { return at(QStringLiteral("fnref-1")) == here + QStringLiteral("#fnref-1 true"); }));

        click(QStringLiteral("a[href='#the-end']"));
        QVERIFY(TestDeadline::waitFor([&] { return at(QStringLiteral("the-end")) == here + QStringLiteral("#the-end true"); }));
        // After three in-page moves the picture still shows, so the page was never reloaded from
        // elsewhere.
        QCOMPARE(runScript(page, QStringLiteral("document.querySelector('img').naturalWidth")).toInt(), 24);
    }

    void htmlExportFailureShowsAlert_data()
    {
        QTest::addColumn<bool>("existingTarget");
        QTest::newRow("folder is a file") << false;
        QTest::newRow("write cut short over an old file") << true;
    }

    // Two failures: a path below a regular file, and a write over an existing file that a size
    // limit cuts off. Either one shows the export alert and report, the old file keeps its bytes,
    // and no partial or temporary file is left beside it.
    void htmlExportFailureShowsAlert()
    {
        QFETCH(bool, existingTarget);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        QString target;
        if (existingTarget) {
            target = outputPath(QStringLiteral("old.html"));
            QVERIFY(writeFile(target, "old page"));
        } else {
            target = unwritablePath(QStringLiteral("sample.html"));
        }
        alerts.saveAnswers = {target};
        {
            // In the old-file row the limit is 1024 bytes for this scope, so the page cannot be
            // written whole; RLIM_INFINITY sets no limit for the other row.
            FileSizeLimit limit(existingTarget ? 1024 : RLIM_INFINITY);
            commands.exportHTMLCurrentDocument();
        }
        expectExportAlert(alerts);
        if (existingTarget)
            QCOMPARE(readFile(target), QByteArray("old page"));
        else
            QVERIFY(!QFile::exists(target));
        // Files in the target's folder: only old.html in the cut-short row, none in the blocked
        // row, whose folder is a regular file.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files).size(), existingTarget ? 1 : 0);
    }

    // The PDF holds the document's words, its math typeset and its diagram drawn
    // (neither left as source), on US Letter paper.
    void pdfExportWritesDocument()
    {
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        const QString target = outputPath(QStringLiteral("sample.pdf"));
        // An older file at the target must be replaced by the new PDF.
        QVERIFY(writeFile(target, "an older export"));
        alerts.saveAnswers = {target};
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        commands.exportPDFCurrentDocument();

        QVERIFY(finished.wait(TestDeadline::remainingMs()));
        QCOMPARE(finished.constFirst().constFirst().toBool(), true);
        QVERIFY(alerts.alerts.isEmpty());
        QVERIFY(readFile(target).startsWith("%PDF-"));
        const QString text = firstPageText(target);
        for (const char *words : {"Export Sample", "Quartz harbour lanterns glow beside the tide.", "Kestrel", "Osprey"})
            QVERIFY2(text.contains(QString::fromLatin1(words)), qPrintable(text));
        // Neither the math nor the diagram source may reach the PDF as text.
        for (const char *source : {"$$", "\\frac", "-->", "graph TD", "mc^2"})
            QVERIFY2(!text.contains(QString::fromLatin1(source)), qPrintable(text));
        // 612 by 792 points is US Letter: 8.5 by 11 inches at 72 points to the inch.
        QVERIFY2(pdfInfo(target).contains(QStringLiteral("612 x 792 pts")), qPrintable(pdfInfo(target)));
        QVERIFY(m_events.isEmpty());
        // Files the exporter keeps in the private temporary folder start with export-; none may be
        // left once the export ends.
        const QStringList leftovers = QDir(AppPaths::privateTempFolder()).entryList({QStringLiteral("export-*")});
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
    }

    // Formulas reach the PDF typeset in KaTeX's own fonts, inline and displayed,
    // with a diagram on the page too.
    void pdfExportTypesetsMath()
    {
        DocumentExporter exporter;
        // The page is built directly, without the commands, at size 15 with an empty URL, an empty
        // string and false for the last argument.
        const QString page = exporter.standalonePage(
            QStringLiteral("Energy $E = mc^2$ inline.\n\n$$\\int_0^1 x^2 dx$$\n\n"
                           "```mermaid\ngraph TD\n  Alpha[Kestrel] --> Beta[Osprey]\n```\n"),
            15, QUrl(), QString(), false);
        const QString target = outputPath(QStringLiteral("math.pdf"));
        std::optional<DocumentExporter::Outcome> outcome;
        exporter.writePDF(page, target, [&](const DocumentExporter::Outcome &result) { outcome = result; });
        QVERIFY(TestDeadline::waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(int(outcome->status), int(DocumentExporter::Outcome::Status::Succeeded));

        const QString text = firstPageText(target);
        // The integral sign, the variables and the exponents, not the TeX source.
        for (const QString &symbol : {QStringLiteral("\u222B"), QStringLiteral("mc"), QStringLiteral("Kestrel")})
            QVERIFY2(text.contains(symbol), qPrintable(symbol + QStringLiteral(" not in: ") + text));
        for (const char *source : {"$", "\\int", "mc^2", "x^2"})
            QVERIFY2(!text.contains(QString::fromLatin1(source)), qPrintable(text));
        // pdffonts lists the fonts embedded in the PDF; KaTeX's Main, Math and Size faces show the
        // formulas were typeset by KaTeX.
        const QString fonts = pdfFonts(target);
        for (const char *face : {"KaTeX_Main", "KaTeX_Math", "KaTeX_Size"})
            QVERIFY2(fonts.contains(QString::fromLatin1(face)), qPrintable(fonts));
    }

    // There is no printed row with a silent picture beside the diagram; picturesThatNeverArrive
    // covers printing with a picture that never arrives.
    void diagramPicturesPrinted_data()
    {
        QTest::addColumn<bool>("printed");   // through the printer, else written as a PDF
        QTest::addColumn<bool>("fromTheWeb"); // from a web server, else from the document's folder
        QTest::addColumn<bool>("besideSilence"); // with a picture on the page that never arrives
        QTest::newRow("PDF") << false << false << false;
        QTest::newRow("printed") << true << false << false;
        QTest::newRow("PDF, pictures from the web") << false << true << false;
        QTest::newRow("printed, pictures from the web") << true << true << false;
        QTest::newRow("PDF, beside a picture that never arrives") << false << false << true;
    }

    // An image node loads its picture while the diagram is drawn: the PDF and the printout
    // show the picture, from the document's folder or from the web as the page's policy
    // allows, not Mermaid's error picture; and the pictures in and behind a label, and the
    // document's own picture, too. A picture elsewhere on the page that never arrives holds
    // none of them back.
    void diagramPicturesPrinted()
    {
        QFETCH(bool, printed);
        QFETCH(bool, fromTheWeb);
        QFETCH(bool, besideSilence);
        // The folder name has an apostrophe, spaces and parentheses, so the document's folder URL
        // must be escaped correctly wherever the page and the diagram use it.
        const QString folder = QDir(m_folder).filePath(QStringLiteral("Bob's notes (2024)"));
        QVERIFY(QDir().mkpath(folder));
        HttpPeer peer;
        // Each picture has its own flat colour, a test for pixels near that colour, and the least
        // number of such pixels expected on the page at 50 dpi.
        struct Picture {
            const char *name;
            QColor colour;
            bool (*like)(const QColor &);
            int leastPixels;
        };
        // pic.png is an image node's picture, behind.png a CSS background inside a label,
        // label.png an img inside a label, and plain.png an ordinary Markdown picture.
        const Picture pictures[] = {
            {"pic.png", QColor(0x00, 0xc0, 0x40),
             [](const QColor &c) { return c.green() > 150 && c.red() < 60 && c.blue() < 110; }, 400},
            {"behind.png", QColor(0xe0, 0x20, 0xc0),
             [](const QColor &c) { return c.red() > 180 && c.green() < 80 && c.blue() > 150; }, 200},
            {"label.png", QColor(0xf0, 0x90, 0x10),
             [](const QColor &c) { return c.red() > 200 && c.green() > 110 && c.green() < 180 && c.blue() < 60; }, 400},
            {"plain.png", QColor(0x10, 0x60, 0xf0),
             [](const QColor &c) { return c.red() < 60 && c.green() > 60 && c.green() < 140 && c.blue() > 200; }, 400},
        };
        // Every picture is saved in the folder and also served by the peer, so one page text
        // serves both rows by changing only the address prefix.
        for (const Picture &each : pictures) {
            QImage picture(64, 64, QImage::Format_RGB32);
            picture.fill(each.colour);
            QVERIFY(picture.save(folder + QLatin1Char('/') + QLatin1String(each.name)));
            HttpPeer::Reply reply;
            reply.body = png(picture);
            reply.headers = {{"Content-Type", "image/png"}};
            peer.route("/" + QByteArray(each.name), reply);
        }
        // A reply set to stall: the peer takes the request and never answers.
        HttpPeer::Reply silence;
        silence.stall = true;
        peer.route("/slow.png", silence);
        // An empty prefix makes the addresses relative to the document; otherwise they start at
        // the peer's root URL.
        const QString at = fromTheWeb ? peer.url(QStringLiteral("/")).toString() : QString();
        DocumentExporter exporter;
        // %2 adds the silent picture only in the row that asks for it.
        const QString page = exporter.standalonePage(
            QStringLiteral("```mermaid\nflowchart TD\n  A[Kestrel] --> D@{ img: \"%1pic.png\", label: \"Osprey\", "
                           "pos: \"t\", h: 120, constraint: \"on\" }\n"
                           "  D --> E[\"<span style='background-image:url(%1behind.png);display:inline-block;"
                           "width:80px;height:40px'>Heron</span>\"]\n"
                           "  E --> F[\"<img src='%1label.png' width='60'> Plover\"]\n```\n\n"
                           "![plain](%1plain.png)\n\n%2")
                .arg(at, besideSilence ? QStringLiteral("![silent](%1)\n").arg(peer.url(QStringLiteral("/slow.png")).toString())
                                       : QString()),
            15, QUrl::fromLocalFile(folder + QStringLiteral("/diagram.md")), QString(), false);
        const QString target = outputPath(QStringLiteral("diagram.pdf"));
        const std::optional<DocumentExporter::Outcome> outcome = writtenOrPrinted(exporter, page, target, printed);
        QVERIFY(outcome);
        QCOMPARE(int(outcome->status), int(DocumentExporter::Outcome::Status::Succeeded));

        // The page as pixels: each picture's colour is there.
        const QImage image = firstPageImage(target, 50);
        QVERIFY(!image.isNull());
        for (const Picture &each : pictures) {
            const int pixels = pixelsLike(image, each.like);
            QVERIFY2(pixels > each.leastPixels, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(each.name)).arg(pixels)));
            // In the web rows each picture must actually have been requested from the peer, not
            // found some other way.
            if (fromTheWeb)
                QVERIFY2(peer.requestCount("/" + QByteArray(each.name)) > 0, each.name);
        }
        // Text is read only from the written PDF: the printer gets the page as a picture, with no
        // text to extract. "Syntax error" would be Mermaid's error picture in place of the
        // diagram.
        if (!printed) {
            const QString text = firstPageText(target);
            QVERIFY2(text.contains(QStringLiteral("Osprey")) && text.contains(QStringLiteral("Heron"))
                         && text.contains(QStringLiteral("Plover")) && !text.contains(QStringLiteral("Syntax error")),
                     qPrintable(text));
        }
    }

    void picturesThatNeverArrive_data()
    {
        // %1: the picture's address.
        QTest::addColumn<QString>("markdown");
        // Each address is used both as a plain picture and inside a diagram's image node.
        QTest::addColumn<bool>("fromTheWeb"); // a web server that never answers, else a FIFO in the folder
        QTest::addColumn<bool>("printed");
        const QString picture = QStringLiteral("![a picture](%1)\n");
        const QString imageNode = QStringLiteral(
            "```mermaid\nflowchart TD\n  A[Kestrel] --> D@{ img: \"%1\", label: \"Osprey\", pos: \"t\", h: 60, "
            "constraint: \"on\" }\n```\n");
        QTest::newRow("FIFO, PDF") << picture << false << false;
        QTest::newRow("FIFO, printed") << picture << false << true;
        QTest::newRow("FIFO in an image node, PDF") << imageNode << false << false;
        QTest::newRow("silent server, PDF") << picture << true << false;
        QTest::newRow("silent server, printed") << picture << true << true;
        QTest::newRow("silent server in an image node, PDF") << imageNode << true << false;
    }

    // A picture that never arrives holds a PDF export or a print no longer than the
    // drawing's time, counted from the start: the rest of the page is printed. A picture
    // in the folder that is no regular file is never opened, so no engine thread is left
    // waiting on it (and the app still quits when told to).
    void picturesThatNeverArrive()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, fromTheWeb);
        QFETCH(bool, printed);
        const QString folder = QDir(m_folder).filePath(QStringLiteral("never"));
        QVERIFY(QDir().mkpath(folder));
        // Reading this FIFO would block for ever, because nothing ever writes to it.
        UnansweredFifo fifo(folder + QStringLiteral("/pic.png"));
        QVERIFY(fifo.made());
        HttpPeer peer;
        HttpPeer::Reply silence;
        silence.stall = true;
        peer.route("/slow.png", silence);
        const QString address = fromTheWeb ? peer.url(QStringLiteral("/slow.png")).toString() : QStringLiteral("pic.png");
        DocumentExporter exporter;
        // A drawing time of 3000 bounds how long the missing picture can hold the job, counted
        // from its start.
        exporter.setRichContentTimeout(3000);
        const QString page = exporter.standalonePage(QStringLiteral("# Harbour\n\nQuartz lanterns glow.\n\n") + markdown.arg(address),
                                                     15, QUrl::fromLocalFile(folder + QStringLiteral("/never.md")), QString(), false);
        const QString target = outputPath(QStringLiteral("never.pdf"));

        const std::optional<DocumentExporter::Outcome> outcome = writtenOrPrinted(exporter, page, target, printed);
        QVERIFY(outcome);
        QCOMPARE(int(outcome->status), int(DocumentExporter::Outcome::Status::Succeeded));
        // A printed page carries no text, so ink on its first page is checked instead: over a
        // thousandth of the pixels.
        if (printed)
            QVERIFY(inkedShare(target) > 0.001);
        else
            QVERIFY(firstPageText(target).contains(QStringLiteral("Quartz lanterns glow.")));
        // The job and its view are gone.
        QVERIFY(TestDeadline::waitFor([&] { return exporter.children().isEmpty(); }));
        if (fromTheWeb)
            QVERIFY(peer.requestCount("/slow.png") > 0);
        else
            QVERIFY2(!fifo.heldOpen(), "the FIFO was opened");
    }

    // However short the drawing's time, the document is read whole before it is printed:
    // reading waits for nothing outside the page, so no picture can hold it.
    void longDocumentPrintedWhole()
    {
        QString text;
        // Headings and paragraphs are added until the text reaches 100 KB, many pages long. With a
        // drawing time of only 1, the first and last words must still be in the PDF.
        for (int i = 0; text.size() < 100 * 1024; ++i)
            text += QStringLiteral("## Harbour %1\n\nQuartz lanterns glow beside the *tide*, row %1.\n\n").arg(i);
        text += QStringLiteral("The last words.\n");
        DocumentExporter exporter;
        exporter.setRichContentTimeout(1);
        const QString target = outputPath(QStringLiteral("long.pdf"));
        std::optional<DocumentExporter::Outcome> outcome;
        exporter.writePDF(exporter.standalonePage(text, 15, QUrl(), QString(), false), target,
                          [&](const DocumentExporter::Outcome &result) { outcome = result; });
        QVERIFY(TestDeadline::waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(int(outcome->status), int(DocumentExporter::Outcome::Status::Succeeded));
        const QString printed = pdfText(target);
        // The "##" of the first heading is not text in the PDF, so the output starts with its
        // words.
        QVERIFY(printed.startsWith(QStringLiteral("Harbour 0")));
        QVERIFY2(printed.endsWith(QStringLiteral("The last words.")), qPrintable(printed.right(200)));
    }

    // A target below a regular file: exportFinished reports false, the alert and report follow,
    // and no file appears.
    void pdfExportFailureShowsAlert()
    {
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        const QString target = unwritablePath(QStringLiteral("sample.pdf"));
        alerts.saveAnswers = {target};
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        commands.exportPDFCurrentDocument();

        QVERIFY(finished.wait(TestDeadline::remainingMs()));
        QCOMPARE(finished.constFirst().constFirst().toBool(), false);
        expectExportAlert(alerts);
        QVERIFY(!QFile::exists(target));
    }

    void pdfExportProgressAndCancel_data()
    {
        // An empty cancelBy lets the export run to its end.
        QTest::addColumn<QString>("cancelBy");
        QTest::newRow("runs to the end") << QString();
        QTest::newRow("Cancel while printing") << QStringLiteral("button");
        QTest::newRow("Escape while printing") << QStringLiteral("escape");
    }

    // A long export shows its progress over the window it was asked from, saying what
    // runs; Cancel (or Escape) stops it: no file, the older one untouched, no alert,
    // no report, the page's temporary copy gone.
    void pdfExportProgressAndCancel()
    {
        QFETCH(QString, cancelBy);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        QString text;
        // 200 KB of text keeps the export running long enough to show progress and be cancelled
        // while it prints.
        for (int i = 0; text.size() < 200 * 1024; ++i)
            text += QStringLiteral("## Harbour %1\n\nQuartz lanterns glow beside the *tide*, row %1.\n\n"
                                   "- a buoy\n- a [gull](https://example.org/%1)\n\n").arg(i);
        manager.newDocument(text, true);
        // An active window for the progress dialog to open over; the checks below expect it to be
        // the dialog's parent.
        QWidget window;
        window.resize(640, 480);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QString target = outputPath(QStringLiteral("long.pdf"));
        QVERIFY(writeFile(target, "an older export"));
        alerts.saveAnswers = {target};
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        commands.exportPDFCurrentDocument();

        // exportProgress stays null until the dialog exists, and the dialog is shown only after a
        // while, so both are waited for.
        QVERIFY(TestDeadline::waitFor([&] {
            return commands.exportProgress() && commands.exportProgress()->isVisible();
        }));
        QProgressDialog *progress = commands.exportProgress();
        QCOMPARE(progress->parentWidget(), &window);
        // Window-modal blocks input to this window only, not to the rest of the application.
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        QVERIFY2(TestDeadline::waitFor([&] {
            return progress->labelText() == QStringLiteral("Printing the pages\u2026");
        }),
                 qPrintable(progress->labelText()));
        QVERIFY(finished.isEmpty());
        if (cancelBy == QLatin1String("button")) {
            auto *button = progress->findChild<QPushButton *>();
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("Cancel"));
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (cancelBy == QLatin1String("escape")) {
            QTest::keyClick(progress, Qt::Key_Escape);
        }

        // finished may already have fired during the waits above, so the test only waits while it
        // is still empty.
        QVERIFY(!finished.isEmpty() || finished.wait(TestDeadline::remainingMs()));
        QCOMPARE(finished.size(), 1);
        const bool cancelled = !cancelBy.isEmpty();
        // The signal's argument is true for an export that finished and false for one that was
        // cancelled.
        QCOMPARE(finished.constFirst().constFirst().toBool(), !cancelled);
        // Once it ends, the export's dialog is gone: no pointer from the commands and no child
        // left in the window.
        QVERIFY(!commands.exportProgress());
        QVERIFY(window.findChildren<QProgressDialog *>().isEmpty());
        QVERIFY(alerts.alerts.isEmpty());
        QVERIFY(m_reports.isEmpty());
        if (cancelled) {
            QCOMPARE(readFile(target), QByteArray("an older export"));
        } else {
            QVERIFY(readFile(target).startsWith("%PDF-"));
            QVERIFY(firstPageText(target).contains(QStringLiteral("Harbour 0")));
        }
        const QStringList leftovers = QDir(AppPaths::privateTempFolder()).entryList({QStringLiteral("export-*")});
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
        // A later export runs as usual after a cancelled one.
        if (cancelled) {
            alerts.saveAnswers = {target};
            // New text, so the later PDF can be told apart from the one that was cancelled.
            manager.selectedDocument()->setText(QStringLiteral("# After\n\nShort."));
            commands.exportPDFCurrentDocument();
            // finished already holds the first outcome, so the new one makes the count more than
            // one.
            QVERIFY(finished.size() > 1 || finished.wait(TestDeadline::remainingMs()));
            QCOMPARE(finished.constLast().constFirst().toBool(), true);
            QVERIFY(firstPageText(target).contains(QStringLiteral("After")));
        }
    }

    void pdfExportWhileOneRuns_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("the first runs to the end") << false;
        QTest::newRow("the first is cancelled") << true;
    }

    // Export as PDF again while an export runs asks for no file and starts nothing: it
    // shows the running export's progress at once, and that export's Cancel still
    // stops it. Nothing is left running unseen.
    void pdfExportWhileOneRuns()
    {
        QFETCH(bool, cancel);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        // Short: the second command comes before the event loop turns again, so the first
        // export is still running however little it has to print.
        QString text;
        // About 4 KB: enough for a real export, still running when the second command comes.
        for (int i = 0; text.size() < 4 * 1024; ++i)
            text += QStringLiteral("## Harbour %1\n\nQuartz lanterns glow beside the *tide*, row %1.\n\n").arg(i);
        manager.newDocument(text, true);
        QWidget window;
        window.resize(640, 480);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QString first = outputPath(QStringLiteral("first.pdf"));
        const QString second = outputPath(QStringLiteral("second.pdf"));
        QVERIFY(writeFile(first, "an older export"));
        // Two answers are queued; the second must stay unused, since the second command asks for
        // no file.
        alerts.saveAnswers = {first, second};
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        commands.exportPDFCurrentDocument();
        QVERIFY(commands.exportProgress());
        QProgressDialog *progress = commands.exportProgress();
        // Just after starting, the dialog exists but is not shown yet; the second command must
        // show it at once.
        QVERIFY(!progress->isVisible());
        commands.exportPDFCurrentDocument();
        QCOMPARE(alerts.savePanels.size(), 1);
        QCOMPARE(commands.exportProgress(), progress);
        QVERIFY(progress->isVisible());
        QVERIFY(finished.isEmpty());
        if (cancel) {
            auto *button = progress->findChild<QPushButton *>();
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }

        QVERIFY(!finished.isEmpty() || finished.wait(TestDeadline::remainingMs()));
        // Every job the exporter ran has ended, and it ended only once.
        QVERIFY(TestDeadline::waitFor([&] { return exporter.children().isEmpty(); }));
        // Processes what is left in the queue, so a late second exportFinished would still be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.constFirst().constFirst().toBool(), !cancel);
        QVERIFY(!commands.exportProgress());
        // The second answer was never used, so nothing was written there.
        QVERIFY(!QFile::exists(second));
        if (cancel)
            QCOMPARE(readFile(first), QByteArray("an older export"));
        else
            QVERIFY(firstPageText(first).contains(QStringLiteral("Harbour 0")));
        QVERIFY(alerts.alerts.isEmpty());
    }

    // Several long exports at once, each cancelled once its page is with the engine to
    // print, and the next ones started at once: every export ends once, as cancelled,
    // writes nothing, and the process lives on (a view deleted while the engine still
    // printed its page brought the process down on a busy machine). Once the engine has
    // let go of every print, nothing of the jobs is left, and an export runs as usual.
    void cancelsWhilePrintingAtOnce()
    {
        QString text;
        // 32 KB of text per page, long enough that each job is still printing when its cancel
        // arrives.
        for (int i = 0; text.size() < 32 * 1024; ++i)
            text += QStringLiteral("## Harbour %1\n\nQuartz lanterns glow beside the *tide*, row %1.\n\n").arg(i);
        DocumentExporter exporter;
        const QString page = exporter.standalonePage(text, 15, QUrl(), QString(), false);
        // Four exports at a time, twice over.
        constexpr int atOnce = 4;
        constexpr int rounds = 2;
        for (int round = 0; round < rounds; ++round) {
            QList<std::optional<DocumentExporter::Outcome>> outcomes(atOnce);
            int told = 0;
            for (int i = 0; i < atOnce; ++i) {
                const QString target = outputPath(QStringLiteral("cancelled-%1.pdf").arg(i));
                QVERIFY(writeFile(target, "an older export"));
                // The progress callback needs the cancel handle, but writePDF only returns it
                // after taking the callback. The shared pointer is captured first and filled in
                // afterwards.
                auto cancel = std::make_shared<DocumentExporter::Cancel>();
                *cancel = exporter.writePDF(
                    page, target,
                    [&outcomes, &told, i](const DocumentExporter::Outcome &outcome) {
                        // Counts outcomes, so the wait below knows when all four exports have
                        // ended.
                        ++told;
                        outcomes[i] = outcome;
                    },
                    [&exporter, cancel](DocumentExporter::Stage stage, int) {
                        // From the event loop: the engine has been asked to print by then.
                        if (stage == DocumentExporter::Stage::Printing)
                            QTimer::singleShot(0, &exporter, [cancel] { (*cancel)(); });
                    });
            }
            // Every export must report its outcome; one that never did would stop this wait at the
            // deadline.
            QVERIFY(TestDeadline::waitFor([&] { return told == atOnce; }));
            for (int i = 0; i < atOnce; ++i) {
                // Each export ended as cancelled, and its older file keeps its bytes.
                QCOMPARE(int(outcomes.at(i)->status), int(DocumentExporter::Outcome::Status::Cancelled));
                const QString target = outputPath(QStringLiteral("cancelled-%1.pdf").arg(i));
                QCOMPARE(readFile(target), QByteArray("an older export"));
            }
        }
        // No children left means every job and its view is gone once the engine has let go of its
        // prints.
        QVERIFY(TestDeadline::waitFor([&] { return exporter.children().isEmpty(); }));
        const QStringList leftovers = QDir(AppPaths::privateTempFolder()).entryList({QStringLiteral("export-*")});
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));

        // A plain export after all the cancelled ones must succeed and write its text.
        std::optional<DocumentExporter::Outcome> last;
        const QString target = outputPath(QStringLiteral("after.pdf"));
        exporter.writePDF(exporter.standalonePage(QStringLiteral("# After\n\nShort."), 15, QUrl(), QString(), false),
                          target, [&](const DocumentExporter::Outcome &outcome) { last = outcome; });
        QVERIFY(TestDeadline::waitFor([&] { return last.has_value(); }));
        QCOMPARE(int(last->status), int(DocumentExporter::Outcome::Status::Succeeded));
        QVERIFY(firstPageText(target).contains(QStringLiteral("After")));
    }

    void print_data()
    {
        // chooses is what the printer chooser returns; writable picks a target that can or cannot
        // be written.
        QTest::addColumn<bool>("chooses");
        QTest::addColumn<bool>("writable");
        QTest::newRow("printed") << true << true;
        QTest::newRow("printer fails") << true << false;
        QTest::newRow("dialog cancelled") << false << true;
    }

    // Printing goes to a PDF printer here, so the test can read what was printed.
    void print()
    {
        QFETCH(bool, chooses);
        QFETCH(bool, writable);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        const QString target = writable ? outputPath(QStringLiteral("printed.pdf"))
                                        : unwritablePath(QStringLiteral("printed.pdf"));
        // Returning false has the same effect as cancelling the print dialog.
        exporter.setPrinterChooser([&](QPrinter &printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(target);
            return chooses;
        });
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        QSignalSpy finished(&commands, &DocumentExportCommands::exportFinished);

        commands.printCurrentDocument();

        // A cancelled dialog ends the command at once.
        QVERIFY(!finished.isEmpty() || finished.wait(TestDeadline::remainingMs()));
        // The command succeeds only when a printer was chosen and its file could be written.
        QCOMPARE(finished.constFirst().constFirst().toBool(), chooses && writable);
        if (!chooses) {
            QVERIFY(alerts.alerts.isEmpty());
            QVERIFY(!QFile::exists(target));
        } else if (!writable) {
            expectExportAlert(alerts);
        } else {
            QVERIFY(alerts.alerts.isEmpty());
            // The printer gets the page as a picture: look for ink on it.
            QVERIFY(readFile(target).startsWith("%PDF-"));
            // Over two thousandths of the first page's pixels must be ink.
            QVERIFY(inkedShare(target) > 0.002);
        }
        QVERIFY(m_events.isEmpty());
    }

    void copies_data()
    {
        // A fractional size is kept, as 16.5px. A size stored as text, or a theme name in a
        // different case, falls back to the default 15.0px and the default font.
        QTest::addColumn<QJsonValue>("fontSize");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("expectedSize");
        QTest::addColumn<QString>("expectedFont");
        QTest::newRow("user size and theme") << QJsonValue(20) << QStringLiteral("Serif") << QStringLiteral("20.0px")
                                             << QStringLiteral("Georgia,");
        QTest::newRow("fractional size") << QJsonValue(16.5) << QStringLiteral("GitHub")
                                         << QStringLiteral("16.5px") << QStringLiteral("-apple-system, BlinkMacSystemFont, \"Segoe UI\"");
        QTest::newRow("size stored as text, theme in other case")
            << QJsonValue(QStringLiteral("20")) << QStringLiteral("serif") << QStringLiteral("15.0px")
            << QStringLiteral("-apple-system, BlinkMacSystemFont, \"SF Pro Text\"");
    }

    // Rich text: the themed page as HTML plus the Markdown; HTML: the page as text only.
    void copies()
    {
        QFETCH(QJsonValue, fontSize);
        QFETCH(QString, theme);
        QFETCH(QString, expectedSize);
        QFETCH(QString, expectedFont);
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        Settings::shared().setValue(QStringLiteral("fontSize"), fontSize);
        Settings::shared().setValue(QStringLiteral("previewTheme"), theme);
        Settings::shared().setValue(QStringLiteral("sorvane.useCustomCSS"), true);
        // An extra theme, to check that its stylesheet comes before the user's CSS in the copy.
        Settings::shared().setValue(QStringLiteral("sorvane.proTheme"), QStringLiteral("Minimal"));
        QVERIFY(writeFile(QDir(AppPaths::supportFolder()).filePath(QStringLiteral("custom.css")),
                          "h1 { letter-spacing: 0.31em; }"));
        // The extra CSS comes from a ThemeService over the shared settings, read by the exporter
        // each time it builds a page.
        ThemeService themes(Settings::shared());
        exporter.setExtraCSSSource([&] { return themes.extraCSS(); });
        manager.openFile(m_samplePath);

        commands.copyCurrentAsRichText();
        const QMimeData *rich = QGuiApplication::clipboard()->mimeData();
        QStringList formats = rich->formats();
        formats.sort();
        // Exactly two formats, sorted so their order does not matter.
        QCOMPARE(formats, (QStringList{QStringLiteral("text/html"), QStringLiteral("text/plain")}));
        // The plain text of the rich copy is the Markdown source, unchanged.
        QCOMPARE(rich->text(), sampleText);
        const QString html = rich->html();
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("font-size: ") + expectedSize));
        QVERIFY(html.contains(QStringLiteral("body { font-family: ") + expectedFont));
        QVERIFY(html.contains(QStringLiteral("letter-spacing: 0.31em")));
        // The extra theme comes first, the user's CSS after it, as in the preview.
        const qsizetype extraTheme = html.indexOf(ThemeService::proThemeStylesheet(ThemeService::ProTheme::Minimal));
        QVERIFY(extraTheme > 0);
        QVERIFY(extraTheme < html.indexOf(QStringLiteral("letter-spacing: 0.31em")));

        commands.copyCurrentAsHTML();
        const QMimeData *plain = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(plain->formats(), QStringList{QStringLiteral("text/plain")});
        // Each page carries its own script nonce; the rest is the same page.
        const QRegularExpression nonce(QStringLiteral("nonce(-|=\")[A-Za-z0-9+/=]+"));
        QCOMPARE(QString(plain->text()).replace(nonce, QStringLiteral("nonce")),
                 QString(html).replace(nonce, QStringLiteral("nonce")));

        // Each copy records one event with source menu as its only property.
        QCOMPARE(m_events, (QStringList{QStringLiteral("copy_rich_text"), QStringLiteral("copy_html")}));
        for (const QVariantMap &properties : std::as_const(m_eventProperties))
            QCOMPARE(properties, (QVariantMap{{QStringLiteral("source"), QStringLiteral("menu")}}));
        QVERIFY(alerts.alerts.isEmpty());
    }

    void share_data()
    {
        // withFile opens the sample, otherwise an untitled document; choice is the menu item
        // picked, and empty means the menu is dismissed.
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("fileManagerAnswers");
        // The alert when the desktop's program fails; empty when it succeeds.
        QTest::addColumn<QString>("failureMessage");
        QTest::newRow("email the file") << true << QStringLiteral("Email") << true << QString();
        QTest::newRow("email untitled text") << false << QStringLiteral("Email") << true << QString();
        QTest::newRow("show in file manager") << true << QStringLiteral("Show in File Manager") << true << QString();
        // The file manager does not answer on the bus, so showing the file falls back to opening
        // its folder with xdg-open.
        QTest::newRow("no file manager on the bus")
            << true << QStringLiteral("Show in File Manager") << false << QString();
        QTest::newRow("copy path") << true << QStringLiteral("Copy Path") << true << QString();
        QTest::newRow("untitled shares its page") << false << QStringLiteral("Copy Path") << true << QString();
        QTest::newRow("menu dismissed") << true << QString() << true << QString();
        QTest::newRow("no mail program")
            << true << QStringLiteral("Email") << true << QStringLiteral("Could not start an e-mail with “sample.md”");
        QTest::newRow("untitled text, no mail program")
            << false << QStringLiteral("Email") << true << QStringLiteral("Could not start an e-mail");
        QTest::newRow("folder does not open either")
            << true << QStringLiteral("Show in File Manager") << false
            << QStringLiteral("Could not show “sample.md” in the file manager");
    }

    void share()
    {
        QFETCH(bool, withFile);
        QFETCH(QString, choice);
        QFETCH(bool, fileManagerAnswers);
        QFETCH(QString, failureMessage);
        ScriptedAlertPresenter alerts;
        RecordingLauncher launcher;
        launcher.fileManagerAnswers = fileManagerAnswers;
        // Every launch then ends with exit code 3, which the alert's informative text must report.
        if (!failureMessage.isEmpty())
            launcher.failure = HandOffFailure{HandOffFailure::Kind::Exited, QString(), 3};
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        const QString untitledText = QStringLiteral("a & b + c = d\nsecond line");
        if (withFile)
            manager.openFile(m_samplePath);
        else
            manager.newDocument(untitledText);
        // The share page is written to the private temporary folder, named after the document, or
        // Untitled for a document without a file.
        const QString page = QDir(AppPaths::privateTempFolder())
                                 .filePath((withFile ? QStringLiteral("sample") : QStringLiteral("Untitled")) +
                                           QStringLiteral(".html"));
        // A control in a window: the toolbar's share button.
        QWidget window;
        // The anchor is a child of a window, so mapToGlobal gives it a position on screen.
        QWidget anchor(&window);
        anchor.resize(40, 20);

        // The menu's offers depend on whether there is a file to hand on.
        const QStringList offered{QStringLiteral("Email"), QStringLiteral("Show in File Manager"),
                                  QStringLiteral("Copy Path")};
        // indexOf returns -1 for an empty choice, which dismisses the menu.
        alerts.menuAnswers = {static_cast<int>(offered.indexOf(choice))};
        commands.shareCurrentDocument(&anchor);

        QCOMPARE(alerts.menus.size(), 1);
        QCOMPARE(alerts.menus.constFirst().items, offered);
        // The menu is anchored to the control's rectangle in screen coordinates, at the control's
        // own size of 40 by 20.
        QCOMPARE(alerts.menus.constFirst().anchor, QRect(anchor.mapToGlobal(QPoint(0, 0)), QSize(40, 20)));
        QCOMPARE(m_events, QStringList{QStringLiteral("share_document")});
        // The share event carries no properties.
        QCOMPARE(m_eventProperties.constFirst(), QVariantMap());
        QVERIFY(QString::fromUtf8(readFile(page)).contains(QStringLiteral("<!DOCTYPE html>")));

        // A document without a file shares its written page instead of a file.
        const QString sharedFile = withFile ? m_samplePath : page;
        if (choice == QLatin1String("Email")) {
            if (withFile) {
                QCOMPARE(launcher.started,
                         (QList<QStringList>{{QStringLiteral("xdg-email"), QStringLiteral("--attach"), m_samplePath}}));
            } else {
                // Without a file the text goes into a mailto body, percent-encoded: "a & b"
                // becomes a%20%26%20b and the line break %0A.
                QCOMPARE(launcher.started,
                         (QList<QStringList>{{QStringLiteral("xdg-open"),
                                              QStringLiteral("mailto:?subject=Untitled&body=a%20%26%20b%20%2B%20c%20%3D"
                                                             "%20d%0Asecond%20line")}}));
            }
        } else if (choice == QLatin1String("Show in File Manager")) {
            // The file manager is asked to show the file by its file URL.
            QCOMPARE(launcher.shown, (QList<QStringList>{{QUrl::fromLocalFile(sharedFile).toString()}}));
            if (fileManagerAnswers)
                QVERIFY(launcher.started.isEmpty());
            else
                QCOMPARE(launcher.started, (QList<QStringList>{{QStringLiteral("xdg-open"),
                                                                QFileInfo(sharedFile).absolutePath()}}));
        } else if (choice == QLatin1String("Copy Path")) {
            QCOMPARE(QGuiApplication::clipboard()->text(), sharedFile);
            QVERIFY(launcher.started.isEmpty());
        } else {
            QVERIFY(launcher.started.isEmpty() && launcher.shown.isEmpty());
        }
        // A desktop that cannot hand the document on says so in the window.
        QCOMPARE(alerts.alerts.size(), failureMessage.isEmpty() ? 0 : 1);
        if (!failureMessage.isEmpty()) {
            QCOMPARE(alerts.alerts.constFirst().messageText, failureMessage);
            // The informative text names the program started last, taken from the launcher's
            // record.
            QCOMPARE(alerts.alerts.constFirst().informativeText,
                     QStringLiteral("No application is set up for it on this desktop. (%1 ended with code 3.)")
                         .arg(launcher.started.constLast().constFirst()));
        }
    }

    // From the menu bar the share menu comes down from the middle of the top of the
    // window's content, as with no view at all: not from a corner of the window, over
    // its edge. (The toolbar's button has it under the button, above.)
    void shareMenuFromTheMenuBarStaysInTheWindow_data()
    {
        // One row passes the window's central widget, the other passes no view, so the active
        // window is used.
        QTest::addColumn<bool>("contentGiven");
        QTest::newRow("the window's content") << true;
        QTest::newRow("no view: the active window") << false;
    }
    void shareMenuFromTheMenuBarStaysInTheWindow()
    {
        QFETCH(bool, contentGiven);
        ScriptedAlertPresenter alerts;
        RecordingLauncher launcher;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        QMainWindow window;
        // A 30-pixel menu bar at the top, so the content starts below the window's own top edge.
        window.setMenuWidget(new QWidget);
        window.menuWidget()->setFixedHeight(30);
        window.setCentralWidget(new QWidget);
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        commands.shareCurrentDocument(contentGiven ? window.centralWidget() : nullptr);

        QCOMPARE(alerts.menus.size(), 1);
        // Where the menu's top left corner goes.
        const QPoint menuAt = alerts.menus.constFirst().anchor.bottomLeft();
        const QWidget *content = window.centralWidget();
        const QRect shown(content->mapToGlobal(QPoint(0, 0)), content->size());
        QVERIFY2(shown.contains(menuAt), qPrintable(QStringLiteral("%1,%2").arg(menuAt.x()).arg(menuAt.y())));
        // Within a pixel of the content's horizontal centre, and at most 2 pixels below its top.
        QVERIFY(qAbs(menuAt.x() - shown.center().x()) <= 1);
        QVERIFY(menuAt.y() - shown.top() <= 2);
    }

    // With no anchor and no active window there is nothing to place the menu on, so no menu opens
    // and no event is recorded.
    void shareWithoutAnchorOrWindowDoesNothing()
    {
        ScriptedAlertPresenter alerts;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        QVERIFY(!QApplication::activeWindow());
        commands.shareCurrentDocument();
        QVERIFY(alerts.menus.isEmpty());
        QVERIFY(m_events.isEmpty());
    }

    // A share whose page cannot be written still offers the document's file.
    void shareWithoutTemporaryPage()
    {
        ScriptedAlertPresenter alerts;
        RecordingLauncher launcher;
        DocumentExporter exporter;
        DocumentManager manager;
        DocumentExportCommands commands(manager, exporter);
        manager.openFile(m_samplePath);
        const QString page = QDir(AppPaths::privateTempFolder()).filePath(QStringLiteral("sample.html"));
        QFile::remove(page);
        QVERIFY(QDir().mkpath(page));   // a folder where the page would go
        // Index 2 picks Copy Path, the third item of the menu.
        alerts.menuAnswers = {2};
        QWidget anchor;
        commands.shareCurrentDocument(&anchor);
        // The folder is removed again so that later tests can write the page there.
        QVERIFY(QDir().rmdir(page));
        QCOMPARE(alerts.menus.size(), 1);
        // The share still offered the document's own file, whose path is now on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_samplePath);
        QVERIFY(alerts.alerts.isEmpty());
        QCOMPARE(m_events, QStringList{QStringLiteral("share_document")});
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_DocumentExporter)
#include "tst_DocumentExporter.moc"
