#include "DocumentExporter.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "render/MarkdownToHTML.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>

#include <sys/stat.h>

namespace {

// Whether the page has finished drawing: the document read ('parsing' while it is, and
// while the empty page before it stands), loaded and its math typeset (at
// DOMContentLoaded), the page's fonts loaded, and every diagram replaced by its
// picture. The hidden view never asks for KaTeX's faces by itself, and a formula
// printed before its face arrives comes out blank: so the first call loads every
// face the page declares and waits for the font set. Mermaid leaves a failed
// diagram's error picture in a wrapper, so a state that stops changing also counts
// (the caller waits for that).
const QString readinessScript = QStringLiteral(R"JS(
(function () {
    if (document.readyState === 'loading' || document.URL === 'about:blank') return 'parsing';
    // A diagram may wait for a picture to be decoded, which a page nobody paints never is;
    // painted before the page has loaded, which a picture that never arrives would hold.
    if (typeof mermaid !== 'undefined' && document.visibilityState === 'hidden' && document.querySelector('.mermaid'))
        return 'paint';
    if (document.readyState !== 'complete') return 'loading';
    if (document.fonts) {
        if (window.__sorvaneFontsLoaded === undefined) {
            window.__sorvaneFontsLoaded = false;
            var faces = Array.from(document.fonts, function (face) {
                return face.load().catch(function () { });
            });
            Promise.all(faces).then(function () { return document.fonts.ready; }).then(function () {
                window.__sorvaneFontsLoaded = true;
            });
        }
        if (!window.__sorvaneFontsLoaded || document.fonts.status !== 'loaded') return 'loading';
    }
    if (typeof mermaid === 'undefined') return 'ready';
    // Diagrams still being drawn, or the pictures they were given still loading.
    if (window.__sorvaneRich && window.__sorvaneRich.drawing && window.__sorvaneRich.drawing()) return 'loading';
    var nodes = document.querySelectorAll('.mermaid');
    var drawn = 0, settled = 0;
    for (var i = 0; i < nodes.length; i++) {
        var node = nodes[i];
        if (node.getAttribute('data-processed') !== 'true') return 'loading';
        if (node.querySelector(':scope > svg')) drawn++;
        else if (node.querySelector('svg')) settled++;
        else return 'loading';
    }
    return drawn === nodes.length ? 'ready' : 'settling:' + drawn + ':' + settled;
})()
)JS");

// A picture the page names in the file system is read only when it is a regular file, as
// the preview reads it: the engine would wait for ever on a FIFO nobody writes to, and
// keep the app from quitting; a device such as /dev/zero never ends. The bytes of the
// path are those the engine would open.
class RegularFilesOnly : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (url.scheme() != QLatin1String("file"))
            return;
        const QString host = url.host();
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        struct stat status {};
        const bool regular = (host.isEmpty() || host == QLatin1String("localhost"))
            && ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
        info.block(!regular);
    }
};

constexpr int pollIntervalMs = 50;
// How long an unchanged state with failed diagrams must hold to count as done.
constexpr int settleMs = 1000;

} // namespace

// One export or printout: the page's temporary file, the hidden view and the wait.
class DocumentExporter::Job : public QObject
{
public:
    Job(int richContentTimeoutMs, Completion completion, ProgressHandler progress = {})
        : m_timeoutMs(richContentTimeoutMs)
        , m_completion(std::move(completion))
        , m_progress(std::move(progress))
    {
        m_poll.setSingleShot(true);
        m_poll.setInterval(pollIntervalMs);
        connect(&m_poll, &QTimer::timeout, this, &Job::checkReadiness);
        // Counted from the start: a picture that never arrives holds the page's load,
        // and the drawing with it. Reading the document waits for nothing outside it,
        // so a long one is never cut short.
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(m_timeoutMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_outOfTime = true;
            m_poll.stop();
            checkReadiness();
        });
    }

    ~Job() override { delete m_view; }

    // The engine has the page to print: its view must outlive the print. Deleted while
    // the engine still prints, it can take the whole process down with it.
    void printStarted() { m_printing = true; }
    void printEnded()
    {
        m_printing = false;
        if (m_told)
            deleteLater();
    }
    bool isPrinting() const { return m_printing; }

    // The exporter is going: no one is left to tell, and the page's copy goes now. A job
    // still printing lives on until the engine answers.
    void abandon()
    {
        m_completion = nullptr;
        m_progress = nullptr;
        m_whenReady = nullptr;
        m_finished = true;
        m_told = true;
        m_poll.stop();
        m_deadline.stop();
        m_pageFile.close();
        m_pageFile.remove();
        if (!m_printing)
            deleteLater();
    }

    // Loads the page; `whenReady` runs once it has been drawn.
    void load(const QString &page, std::function<void()> whenReady)
    {
        m_whenReady = std::move(whenReady);
        const QString folder = AppPaths::privateTempFolder();
        m_pageFile.setFileTemplate(QDir(folder).filePath(QStringLiteral("export-XXXXXX.html")));
        const QByteArray bytes = page.toUtf8();
        if (folder.isEmpty() || !m_pageFile.open() || m_pageFile.write(bytes) != bytes.size() || !m_pageFile.flush()) {
            finish(Outcome::failed(m_pageFile.errorString()));
            return;
        }
        m_view = new QWebEngineView;
        m_view->page()->setUrlRequestInterceptor(&m_fileGate);
        QWebEngineSettings *settings = m_view->page()->settings();
        // The pictures the page's policy allows, from the folder and from the web, as the
        // preview shows them.
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        settings->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
        connect(m_view, &QWebEngineView::loadProgress, this, [this](int percent) {
            if (!m_finished && m_stage == Stage::LayingOut)
                report(Stage::LayingOut, percent);
        });
        connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            // Past the deadline the page is printed as it stands.
            if (!m_whenReady)
                return;
            if (!ok) {
                finish(Outcome::failed(QStringLiteral("The page could not be laid out for export.")));
                return;
            }
            report(Stage::DrawingRichContent, -1);
            m_poll.stop();
            checkReadiness();
        });
        // A renderer that dies takes the pending load or print with it: report it
        // rather than wait for an answer that will not come.
        connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    // Nothing prints in a renderer that has gone.
                    m_printing = false;
                    if (status != QWebEnginePage::NormalTerminationStatus)
                        finish(Outcome::failed(QStringLiteral("The page renderer stopped unexpectedly.")));
                    else if (m_told)
                        deleteLater();
                });
        // Loaded from a file: setHtml stops at 2 MB, and a big document with the
        // diagram library inlined is more than that.
        report(Stage::LayingOut, 0);
        m_deadline.start();
        m_view->load(QUrl::fromLocalFile(m_pageFile.fileName()));
        // Watched from the start: a page with diagrams is painted as soon as it is read.
        checkReadiness();
    }

    QWebEngineView *view() const { return m_view; }
    bool isFinished() const { return m_finished; }

    // Tells the listener, once per change.
    void report(Stage stage, int percent)
    {
        if (m_finished || (stage == m_stage && percent == m_percent))
            return;
        m_stage = stage;
        m_percent = percent;
        if (m_progress)
            m_progress(stage, percent);
    }

    void finish(const Outcome &result)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_poll.stop();
        m_deadline.stop();
        // Run from the event loop: the caller may still be inside a web view signal.
        QTimer::singleShot(0, this, [this, result] {
            // The page holds the document's text: it goes before anyone hears of the result.
            m_pageFile.close();
            m_pageFile.remove();
            const Completion completion = std::move(m_completion);
            // A cancelled job is told at once; its view goes when the engine has let go.
            m_told = true;
            if (!m_printing)
                deleteLater();
            if (completion)
                completion(result);
        });
    }

    std::unique_ptr<QPrinter> printer;

private:
    void checkReadiness()
    {
        if (m_finished || !m_whenReady)
            return;
        m_view->page()->runJavaScript(readinessScript, [self = QPointer<Job>(this)](const QVariant &value) {
            if (!self || self->m_finished || !self->m_whenReady)
                return;
            self->noteState(value.toString());
        });
    }

    void noteState(const QString &state)
    {
        // Painted from now on, though never on screen; only pages with diagrams are,
        // which saves the rest the painting.
        if (state == QLatin1String("paint") && !m_view->isVisible()) {
            m_view->setAttribute(Qt::WA_DontShowOnScreen);
            // Sized as the page was laid out, not to the view's size hint on show().
            m_view->resize(m_view->size());
            m_view->show();
        }
        // Out of time, the page is printed as it stands once it has been read: an empty
        // answer comes from no page yet.
        bool ready = state == QLatin1String("ready")
            || (m_outOfTime && !state.isEmpty() && state != QLatin1String("parsing"));
        if (!ready && state.startsWith(QLatin1String("settling"))) {
            if (state != m_lastState)
                m_stateSince.start();
            ready = m_stateSince.elapsed() >= settleMs;
        }
        m_lastState = state;
        if (ready) {
            m_deadline.stop();
            const std::function<void()> whenReady = std::move(m_whenReady);
            m_whenReady = nullptr;
            if (whenReady)
                whenReady();
            return;
        }
        m_poll.start();
    }

    int m_timeoutMs;
    Completion m_completion;
    ProgressHandler m_progress;
    Stage m_stage = Stage::LayingOut;
    int m_percent = -2;
    std::function<void()> m_whenReady;
    QTemporaryFile m_pageFile;
    QWebEngineView *m_view = nullptr;
    RegularFilesOnly m_fileGate;
    QTimer m_poll;
    QTimer m_deadline;
    QElapsedTimer m_stateSince;
    QString m_lastState;
    bool m_outOfTime = false;
    bool m_finished = false;
    bool m_printing = false;
    bool m_told = false;
};

DocumentExporter::DocumentExporter(QObject *parent)
    : QObject(parent)
    , m_printerChooser([](QPrinter &printer) {
        QPrintDialog dialog(&printer);
        return dialog.exec() == QDialog::Accepted;
    })
{
}

DocumentExporter::~DocumentExporter()
{
    for (Job *job : findChildren<Job *>(Qt::FindDirectChildrenOnly))
        job->abandon();
    // Jobs still printing keep their views until the engine answers, or for a while at
    // most: a view left behind at the end is better than one deleted mid-print.
    const auto printing = [this] {
        QList<Job *> jobs;
        for (Job *job : findChildren<Job *>(Qt::FindDirectChildrenOnly)) {
            if (job->isPrinting())
                jobs.append(job);
        }
        return jobs;
    };
    if (!printing().isEmpty()) {
        QEventLoop loop;
        QTimer check;
        connect(&check, &QTimer::timeout, &loop, [&] {
            if (printing().isEmpty())
                loop.quit();
        });
        check.start(pollIntervalMs);
        QTimer::singleShot(m_printEndWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    for (Job *job : printing())
        job->setParent(nullptr);
}

QString DocumentExporter::standalonePage(const QString &markdown, double fontSize, const QUrl &baseURL,
                                         const QString &themeRawValue, bool withUserCSS)
{
    const PreviewTheme theme = previewThemeFromRawValue(themeRawValue).value_or(PreviewTheme::Standard);
    return MarkdownToHTML::documentHTML(markdown, fontSize, baseURL, theme,
                                        withUserCSS && m_extraCSSSource ? m_extraCSSSource() : QString());
}

QPageLayout DocumentExporter::pdfPageLayout()
{
    return QPageLayout(QPageSize(QSizeF(612, 792), QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(36, 36, 36, 36), QPageLayout::Point);
}

DocumentExporter::Cancel DocumentExporter::writePDF(const QString &page, const QString &path, Completion completion,
                                                   ProgressHandler progress)
{
    auto *job = new Job(m_richContentTimeoutMs, std::move(completion), std::move(progress));
    job->setParent(this);
    const Cancel cancel = [self = QPointer<Job>(job)] {
        if (self)
            self->finish(Outcome::cancelled());
    };
    job->load(page, [job, path] {
        job->report(Stage::Printing, -1);
        // Cancelled as printing was about to start.
        if (job->isFinished())
            return;
        job->printStarted();
        job->view()->page()->printToPdf(
            [self = QPointer<Job>(job), path](const QByteArray &pdf) {
                if (!self)
                    return;
                self->printEnded();
                if (self->isFinished())
                    return;
                if (pdf.isEmpty()) {
                    self->finish(Outcome::failed(QStringLiteral("The page could not be printed to PDF.")));
                    return;
                }
                self->report(Stage::Writing, -1);
                QString error;
                if (!AtomicFile::write(path, pdf, &error)) {
                    self->finish(Outcome::failed(error));
                    return;
                }
                self->finish(Outcome::succeeded());
            },
            pdfPageLayout());
    });
    return cancel;
}

void DocumentExporter::print(const QString &page, Completion completion)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!m_printerChooser || !m_printerChooser(*printer)) {
        if (completion)
            completion(Outcome::cancelled());
        return;
    }
    auto *job = new Job(m_richContentTimeoutMs, std::move(completion));
    job->setParent(this);
    job->printer = std::move(printer);
    job->load(page, [job] {
        QWebEngineView *view = job->view();
        connect(view, &QWebEngineView::printFinished, job, [job](bool ok) {
            job->printEnded();
            job->finish(ok ? Outcome::succeeded()
                           : Outcome::failed(QStringLiteral("The printer did not accept the document.")));
        });
        job->printStarted();
        view->print(job->printer.get());
    });
}
