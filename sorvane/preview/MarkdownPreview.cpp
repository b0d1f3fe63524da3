#include "MarkdownPreview.h"

#include "PreviewFileAccess.h"
#include "PreviewLog.h"
#include "platform/AlertPresenter.h"
#include "platform/DesktopShare.h"

#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QApplication>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

QString schemeName()
{
    return QString::fromLatin1(MarkdownPreview::scheme);
}

// One handler for the whole profile; each preview has its own unguessable host
// under which its shell and its document folder are served.
class PreviewSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    struct Site
    {
        QByteArray shell;
        QString shellQuery;
        // The shell stands at the folder's own path, so that "../x.png" and
        // "/home/x.png" in the page name the files they name on disk.
        QString shellPath;
        QString folder; // canonical; empty for an untitled document
    };

    static PreviewSchemeHandler &shared()
    {
        static PreviewSchemeHandler *handler = [] {
            auto *h = new PreviewSchemeHandler;
            QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(MarkdownPreview::scheme, h);
            return h;
        }();
        return *handler;
    }

    QHash<QString, Site> sites;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        const auto site = sites.constFind(url.host());
        if (site == sites.constEnd() || job->requestMethod() != QByteArrayLiteral("GET")) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString path = url.path(QUrl::FullyDecoded);
        if (path == site->shellPath && url.query() == site->shellQuery) {
            auto *buffer = new QBuffer(job);
            buffer->setData(site->shell);
            job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
            return;
        }
        // Answered later, from the event loop: the file may take its time, or never come.
        const auto answer = [job](const std::optional<PreviewFileAccess::Served> &served) {
            if (!served) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            auto *bytes = new QBuffer(job);
            bytes->setData(served->bytes);
            job->reply(served->mimeType, bytes);
        };
        PreviewFileAccess::fetch(site->folder, path, job, answer);
    }
};

// Launchers a double-click would run even without the executable bit.
bool looksExecutable(const QFileInfo &info)
{
    static const QStringList suffixes = {
        QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),     QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("run"), QStringLiteral("bin"),      QStringLiteral("appimage"),
        QStringLiteral("exe"),     QStringLiteral("msi"), QStringLiteral("bat"),      QStringLiteral("cmd"),
        QStringLiteral("com"),     QStringLiteral("jar"), QStringLiteral("py"),       QStringLiteral("pl"),
        QStringLiteral("rb"),      QStringLiteral("deb"), QStringLiteral("rpm"),      QStringLiteral("flatpakref"),
        QStringLiteral("snap"),    QStringLiteral("ps1"), QStringLiteral("vbs"),      QStringLiteral("scr"),
        QStringLiteral("command"), QStringLiteral("app"), QStringLiteral("x86_64")};
    if (suffixes.contains(info.suffix().toLower()))
        return true;
    return info.isFile() && info.isExecutable();
}

// A mail link may not make the mail program attach the user's files: the
// attachment fields go, whatever their case or percent-encoding.
QUrl withoutMailAttachments(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 || !url.hasQuery())
        return url;
    QStringList kept;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &field : query.split(QLatin1Char('&'))) {
        QString name = field.section(QLatin1Char('='), 0, 0);
        // Decoded until it stops changing: "%2561ttach" must not slip through.
        for (QString decoded; (decoded = QUrl::fromPercentEncoding(name.toUtf8())) != name;)
            name = decoded;
        if (name.trimmed().startsWith(QLatin1String("attach"), Qt::CaseInsensitive))
            continue;
        kept.append(field);
    }
    QUrl safe = url;
    safe.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')));
    return safe;
}

// Keeps the reader's place when the view changes size: panels beside the preview
// coming and going, the layout switching, the window growing. The engine keeps the
// scroll offset in pixels, which after a reflow at another width shows another part
// of the document. The block at the top of the view is noted as the reader scrolls
// and put back where it was after each resize. Offsets noted while the page is
// hidden or being resized are not the reader's.
const char keepPlaceScript[] = R"((function () {
    if (window.__sorvaneKeepPlace) return;
    var anchor = null, offset = 0;
    var width = window.innerWidth, height = window.innerHeight;
    function topBlock() {
        var content = document.getElementById('content');
        if (!content) return null;
        var blocks = content.children, low = 0, high = blocks.length - 1, found = null;
        while (low <= high) {
            var middle = (low + high) >> 1;
            if (blocks[middle].getBoundingClientRect().bottom > 0) { found = blocks[middle]; high = middle - 1; }
            else low = middle + 1;
        }
        return found;
    }
    function note() {
        if (document.visibilityState !== 'visible' || window.innerWidth !== width
            || window.innerHeight !== height || width === 0 || height === 0) return;
        anchor = window.scrollY > 0 ? topBlock() : null;
        if (anchor) offset = anchor.getBoundingClientRect().top;
    }
    function restore() {
        width = window.innerWidth;
        height = window.innerHeight;
        if (!anchor || !anchor.isConnected || width === 0 || height === 0) return;
        var delta = anchor.getBoundingClientRect().top - offset;
        if (Math.abs(delta) >= 1) window.scrollBy(0, delta);
    }
    window.addEventListener('scroll', note, { passive: true });
    window.addEventListener('resize', restore);
    window.__sorvaneKeepPlace = { note: note, restore: restore };
})())";

} // namespace

// The page the preview shows. Navigations stay on the shell (in-page anchors);
// link clicks elsewhere go to the link policy; everything else is refused.
class MarkdownPreviewPage : public QWebEnginePage
{
public:
    explicit MarkdownPreviewPage(MarkdownPreview *preview)
        : QWebEnginePage(QWebEngineProfile::defaultProfile(), preview)
        , m_preview(preview)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return false;
        if (m_preview->isShellURL(url))
            return true;
        if (type == NavigationTypeLinkClicked)
            m_preview->handleExternalLink(url);
        return false;
    }

    // target="_blank" and friends: the address goes to the link policy and
    // no window is made.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        auto *catcher = new PopupCatcher(m_preview);
        return catcher;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
    // A document has no business opening dialogs; the page's own scripts never do.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

private:
    class PopupCatcher : public QWebEnginePage
    {
    public:
        explicit PopupCatcher(MarkdownPreview *preview)
            : QWebEnginePage(QWebEngineProfile::defaultProfile(), preview)
            , m_preview(preview)
        {
        }

    protected:
        bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
        {
            if (m_preview && !url.isEmpty())
                m_preview->handleExternalLink(url);
            deleteLater();
            return false;
        }

    private:
        QPointer<MarkdownPreview> m_preview;
    };

    MarkdownPreview *m_preview;
};

void MarkdownPreview::registerSchemes()
{
    QWebEngineUrlScheme previewScheme{QByteArray(scheme)};
    previewScheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    previewScheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(previewScheme);
}

MarkdownPreview::MarkdownPreview(QWidget *parent)
    : QWebEngineView(parent)
    , m_page(new MarkdownPreviewPage(this))
{
    PreviewSchemeHandler::shared();
    m_token = QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
    setPage(m_page);
    m_page->setBackgroundColor(Qt::white);
    setContextMenuPolicy(Qt::NoContextMenu);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(150);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_pageLoaded)
            pushFragment(m_debounced);
        else
            m_pendingHTML = m_debounced;
    });
    connect(this, &QWebEngineView::loadFinished, this, &MarkdownPreview::onLoadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &MarkdownPreview::onRendererEnded);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepFocusOutside(now); });
    m_scriptTimer.setSingleShot(true);
    m_scriptTimer.setInterval(0);
    connect(&m_scriptTimer, &QTimer::timeout, this, &MarkdownPreview::sendNextScript);

    // Drawn over the web view, so it shows before the page exists.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("previewStatusNote"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setMargin(8);
    m_statusLabel->setAutoFillBackground(true);
    m_statusLabel->setBackgroundRole(QPalette::ToolTipBase);
    m_statusLabel->setForegroundRole(QPalette::ToolTipText);
    m_statusLabel->hide();
    m_statusDelay.setSingleShot(true);
    m_statusDelay.setInterval(renderingNoteDelayMs);
    connect(&m_statusDelay, &QTimer::timeout, this, [this] {
        if (m_status == Status::Rendering && !m_rendererStopped)
            showNote(tr("Rendering the preview…"));
    });

    m_opener = [](const QUrl &url) { DesktopShare::openUrl(url); };

    // The first shell is loaded once the creator has set the initial values.
    m_shellQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_shellQueued)
            loadShell();
    });
}

MarkdownPreview::~MarkdownPreview()
{
    // The page goes after this object's own parts: its renderer's end is no news.
    disconnect(m_page, nullptr, this, nullptr);
    // The widget's own teardown moves the focus, and this is no preview by then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    PreviewSchemeHandler::shared().sites.remove(m_token);
}

void MarkdownPreview::setBodyHTML(const QString &html)
{
    // The newest fragment always waits for the next shell.
    m_pendingHTML = html;
    if (m_hasSubmitted && html == m_lastSubmitted)
        return;
    m_hasSubmitted = true;
    m_lastSubmitted = html;
    m_debounced = html;
    m_debounce.start();
}

void MarkdownPreview::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    applyStatusNote();
    Q_EMIT statusChanged(status);
}

void MarkdownPreview::applyStatusNote()
{
    m_statusDelay.stop();
    // A page that cannot be shown says so, whatever the render's state.
    if (m_rendererStopped) {
        showNote(tr("The preview stopped working."));
        return;
    }
    switch (m_status) {
    case Status::Current:
        m_statusLabel->hide();
        break;
    case Status::Rendering:
        // A note already up stays; otherwise only a slow render earns one.
        if (m_statusLabel->isHidden())
            m_statusDelay.start();
        else
            m_statusDelay.start(0);
        break;
    case Status::TooLarge:
        showNote(tr("This document is too large to preview."));
        break;
    }
}

void MarkdownPreview::showNote(const QString &text)
{
    m_statusLabel->setText(text);
    placeStatusLabel();
    m_statusLabel->show();
    m_statusLabel->raise();
}

QString MarkdownPreview::statusNote() const
{
    return m_statusLabel->isHidden() ? QString() : m_statusLabel->text();
}

void MarkdownPreview::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    placeStatusLabel();
}

void MarkdownPreview::placeStatusLabel()
{
    m_statusLabel->setFixedWidth(std::clamp(width() - 24, 0, 360));
    m_statusLabel->adjustSize();
    m_statusLabel->move((this->width() - m_statusLabel->width()) / 2, 12);
}

void MarkdownPreview::setFontSize(double pixels)
{
    if (pixels == m_fontSize)
        return;
    m_fontSize = pixels;
    if (m_pageLoaded) {
        QString size = QString::number(pixels, 'g', QLocale::FloatingPointShortest);
        if (!size.contains(QLatin1Char('.')) && !size.contains(QLatin1Char('e')))
            size += QStringLiteral(".0");
        evaluate(QStringLiteral("document.body.style.fontSize = '%1px'").arg(size));
    }
}

void MarkdownPreview::setColorScheme(const QString &scheme)
{
    if (scheme == m_colorScheme)
        return;
    m_colorScheme = scheme;
    // The engine paints this behind the transparent page.
    m_page->setBackgroundColor(scheme.trimmed() == QLatin1String("dark") ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white));
    if (m_pageLoaded)
        evaluate(QStringLiteral("document.documentElement.style.colorScheme = '%1'").arg(scheme));
}

void MarkdownPreview::setTheme(PreviewTheme theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    reloadShell();
}

void MarkdownPreview::setExtraCSS(const QString &css)
{
    if (css == m_extraCSS)
        return;
    m_extraCSS = css;
    reloadShell();
}

void MarkdownPreview::setBaseURL(const QUrl &folder)
{
    if (folder == m_baseURL)
        return;
    m_baseURL = folder;
    reloadShell();
}

void MarkdownPreview::reloadShell()
{
    // The creator's initial values all go into the one first shell: each would
    // otherwise build the page (megabytes) and start loading it, before the window
    // is even painted.
    if (m_shellQueued)
        return;
    loadShell();
}

void MarkdownPreview::setUrlOpener(UrlOpener opener)
{
    m_opener = std::move(opener);
}

namespace {

// A fragment update made ready to send: the changed stretch, encoded.
struct EncodedFragment {
    bool unchanged = false;
    bool range = false;
    qsizetype head = 0;
    qsizetype tail = 0;
    bool hasDiagram = false;
    QByteArray base64;
};

EncodedFragment encodeFragment(const std::optional<QString> &last, const QString &html)
{
    EncodedFragment encoded;
    if (last && *last == html) {
        encoded.unchanged = true;
        return encoded;
    }
    // An edit changes a small stretch of a fragment that may be megabytes long: only
    // that stretch is encoded and sent, with how much of the page's copy to keep.
    if (last) {
        const qsizetype shorter = std::min(last->size(), html.size());
        encoded.head = std::mismatch(last->constBegin(), last->constBegin() + shorter, html.constBegin()).first
            - last->constBegin();
        // Never between the halves of a pair: the stretch must be valid text.
        if (encoded.head > 0 && html.at(encoded.head - 1).isHighSurrogate())
            --encoded.head;
        encoded.tail = std::mismatch(last->crbegin(), last->crbegin() + (shorter - encoded.head), html.crbegin()).first
            - last->crbegin();
        if (encoded.tail > 0 && html.at(html.size() - encoded.tail).isLowSurrogate())
            --encoded.tail;
    }
    encoded.range = last.has_value();
    encoded.hasDiagram = html.contains(QLatin1StringView("<div class=\"mermaid\">"));
    encoded.base64 = QStringView(html).mid(encoded.head, html.size() - encoded.head - encoded.tail).toUtf8().toBase64();
    return encoded;
}

// One thread, so that fragments come back in the order they went.
QThreadPool &fragmentEncoder()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return pool;
}

// The most of a long update handed to the engine in one go: passing a script to it
// costs the window thread time in proportion to its length.
constexpr qsizetype scriptPieceChars = 1 << 17;

} // namespace

void MarkdownPreview::pushFragment(const QString &html)
{
    // Comparing and encoding megabytes is done on a worker; what the window thread
    // keeps is handing the result to the page.
    std::optional<QString> last = std::exchange(m_lastPushed, html);
    ++m_fragmentsEncoding;
    const int shell = m_shellGeneration;
    QPointer<MarkdownPreview> self(this);
    fragmentEncoder().start([self, shell, last = std::move(last), html = QString(html)]() mutable {
        EncodedFragment encoded = encodeFragment(last, html);
        // The old copy goes here, not on the window thread.
        last.reset();
        html = QString();
        QMetaObject::invokeMethod(qApp, [self, shell, encoded = std::move(encoded)] {
            if (self)
                self->sendFragment(shell, encoded.unchanged, encoded.range, encoded.head, encoded.tail,
                                   encoded.hasDiagram, encoded.base64);
        }, Qt::QueuedConnection);
    });
}

void MarkdownPreview::sendFragment(int shell, bool unchanged, bool range, qsizetype head, qsizetype tail,
                                   bool hasDiagram, const QByteArray &base64)
{
    --m_fragmentsEncoding;
    if (shell != m_shellGeneration || unchanged)
        return;
    // Scripts run in the order given, so the library is there before the update
    // that holds the first diagram.
    if (!m_diagramLibraryLoaded && hasDiagram) {
        m_diagramLibraryLoaded = true;
        evaluate(MarkdownToHTML::diagramLibraryScript());
    }
    const QString call = range ? QStringLiteral("updateContentRange(%1, %2, ").arg(head).arg(tail)
                               : QStringLiteral("updateContent(");
    if (base64.size() <= scriptPieceChars) {
        evaluate(call + QLatin1Char('\'') + QLatin1StringView(base64) + QLatin1String("')"));
        Q_EMIT contentPushed();
        return;
    }
    // A long update goes in pieces, one per pass of the event loop, so keys typed
    // meanwhile are not held up; the page joins them before the update.
    for (qsizetype at = 0; at < base64.size(); at += scriptPieceChars) {
        m_scripts.push_back([this, base64, at] {
            QString script = QLatin1String(at == 0 ? "window.sorvanePiece = '" : "window.sorvanePiece += '");
            script += QLatin1StringView(base64.constData() + at, std::min(scriptPieceChars, base64.size() - at));
            script += QLatin1Char('\'');
            m_page->runJavaScript(script);
        });
    }
    m_scripts.push_back([this, call] {
        m_page->runJavaScript(call + QLatin1String("window.sorvanePiece); window.sorvanePiece = ''"));
        Q_EMIT contentPushed();
    });
    if (!m_scriptTimer.isActive())
        m_scriptTimer.start();
}

void MarkdownPreview::evaluate(const QString &script)
{
    // Behind pieces of an update still going out, a script waits its turn.
    if (m_scripts.empty()) {
        m_page->runJavaScript(script);
        return;
    }
    m_scripts.push_back([this, script] { m_page->runJavaScript(script); });
}

void MarkdownPreview::sendNextScript()
{
    if (m_scripts.empty())
        return;
    const std::function<void()> next = std::move(m_scripts.front());
    m_scripts.pop_front();
    next();
    if (!m_scripts.empty())
        m_scriptTimer.start();
}

void MarkdownPreview::loadShell()
{
    m_shellQueued = false;
    // A new shell is a new try for a renderer that kept ending.
    if (m_rendererStopped) {
        m_rendererStopped = false;
        applyStatusNote();
    }
    m_rendererServing.invalidate();
    m_pageLoaded = false;
    m_lastPushed.reset();
    // Pieces of an update for the old page have nowhere to go.
    m_scripts.clear();
    m_scriptTimer.stop();
    m_diagramLibraryLoaded = false;
    // The new page starts empty: it gets the latest fragment once loaded.
    if (m_hasSubmitted)
        m_pendingHTML = m_lastSubmitted;
    ++m_shellGeneration;

    PreviewSchemeHandler::Site site;
    site.shellQuery = QStringLiteral("shell=%1").arg(m_shellGeneration);
    if (m_baseURL.isLocalFile()) {
        const QString canonical = QFileInfo(m_baseURL.toLocalFile()).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
            site.folder = canonical == QLatin1String("/") ? QString() : canonical;
    }
    site.shellPath = site.folder + QLatin1Char('/');
    m_shellFontSize = m_fontSize;
    m_shellColorScheme = m_colorScheme;
    site.shell = MarkdownToHTML::previewShellHTML(m_fontSize, m_colorScheme, m_theme, m_extraCSS,
                                                  schemeName() + QLatin1Char(':'))
                     .toUtf8();
    PreviewSchemeHandler::shared().sites.insert(m_token, site);

    m_shellURL = QUrl();
    m_shellURL.setScheme(schemeName());
    m_shellURL.setHost(m_token);
    m_shellURL.setPath(site.shellPath, QUrl::DecodedMode);
    m_shellURL.setQuery(site.shellQuery);
    Q_EMIT shellLoadStarted();
    m_page->load(m_shellURL);
}

void MarkdownPreview::onLoadFinished(bool ok)
{
    if (!ok || !isShellURL(m_page->url()))
        return;
    if (m_pageLoaded)
        return; // an in-page anchor, not a new shell
    m_pageLoaded = true;
    m_rendererServing.start();
    // A window not active takes no focus change through the application: its own
    // focus child may have moved all the same.
    keepFocusOutside(window()->focusWidget());
    m_focusBeforeRendererEnd.clear();
    evaluate(QString::fromLatin1(keepPlaceScript));
    // Values that changed while the shell was loading are assigned now.
    if (m_fontSize != m_shellFontSize) {
        const double size = m_fontSize;
        m_fontSize = m_shellFontSize;
        setFontSize(size);
    }
    if (m_colorScheme != m_shellColorScheme)
        evaluate(QStringLiteral("document.documentElement.style.colorScheme = '%1'").arg(m_colorScheme));
    if (m_pendingHTML) {
        const QString html = *m_pendingHTML;
        m_pendingHTML.reset();
        pushFragment(html);
    }
}

void MarkdownPreview::onRendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    // The page is gone with its renderer: without a new load the preview stays blank.
    m_pageLoaded = false;
    QWidget *focused = window()->focusWidget();
    if (focused && focused != this && !isAncestorOf(focused))
        m_focusBeforeRendererEnd = focused;
    if (m_rendererServing.isValid() && m_rendererServing.elapsed() >= rendererSettledMs)
        m_rendererRestarts = 0;
    m_rendererServing.invalidate();
    if (m_rendererRestarts >= rendererRestartLimit) {
        qCWarning(lcPreview).nospace() << "The preview's page renderer ended again (" << status << ", exit code "
                                       << exitCode << ") after " << m_rendererRestarts
                                       << " restarts; the preview stays down";
        m_rendererStopped = true;
        applyStatusNote();
        return;
    }
    ++m_rendererRestarts;
    qCWarning(lcPreview).nospace() << "The preview's page renderer ended (" << status << ", exit code " << exitCode
                                   << "); loading the page again";
    // Not from inside the engine's own notice.
    QTimer::singleShot(0, this, [this] {
        if (!m_rendererStopped && !m_pageLoaded)
            loadShell();
    });
}

void MarkdownPreview::keepFocusOutside(QWidget *focused)
{
    // A click into the page while it comes back is the user's own choice.
    if (!m_focusBeforeRendererEnd || !focused || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    if (focused == this || isAncestorOf(focused))
        m_focusBeforeRendererEnd->setFocus(Qt::OtherFocusReason);
}

bool MarkdownPreview::isShellURL(const QUrl &url) const
{
    // Compared decoded: the engine may spell the folder's characters its own way.
    return url.scheme() == m_shellURL.scheme() && url.host() == m_shellURL.host()
        && url.path(QUrl::FullyDecoded) == m_shellURL.path(QUrl::FullyDecoded) && url.query() == m_shellURL.query();
}

QUrl MarkdownPreview::localURL(const QUrl &url) const
{
    if (url.scheme() != schemeName() || url.host() != m_token)
        return url;
    const auto site = PreviewSchemeHandler::shared().sites.constFind(m_token);
    if (site == PreviewSchemeHandler::shared().sites.constEnd() || site->folder.isEmpty())
        return QUrl();
    QUrl local = QUrl::fromLocalFile(QDir::cleanPath(url.path(QUrl::FullyDecoded)));
    local.setFragment(url.fragment(QUrl::FullyDecoded), QUrl::DecodedMode);
    return local;
}

void MarkdownPreview::handleExternalLink(const QUrl &url)
{
    const QUrl target = withoutMailAttachments(localURL(url));
    switch (linkAction(target)) {
    case LinkAction::Open:
        m_opener(target);
        break;
    case LinkAction::Ask: {
        AlertRequest request;
        request.messageText = tr("Open this link in another application?");
        request.informativeText = target.toDisplayString();
        request.buttons = {tr("Open"), tr("Cancel")};
        request.style = AlertRequest::Style::Warning;
        if (AlertPresenter::shared().runModal(request) == 0)
            m_opener(target);
        break;
    }
    case LinkAction::Refuse:
        break;
    }
}

MarkdownPreview::LinkAction MarkdownPreview::linkAction(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return LinkAction::Refuse;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return url.host().isEmpty() && scheme != QLatin1String("mailto") ? LinkAction::Refuse : LinkAction::Open;
    // Schemes that run code, carry their own content, or drive this app.
    static const QStringList never = {QStringLiteral("javascript"), QStringLiteral("vbscript"),
                                      QStringLiteral("data"),       QStringLiteral("blob"),
                                      QStringLiteral("about"),      QStringLiteral("filesystem"),
                                      QStringLiteral("sorvane"),    schemeName(),
                                      QStringLiteral("chrome"),     QStringLiteral("qrc")};
    if (never.contains(scheme))
        return LinkAction::Refuse;
    if (scheme == QLatin1String("file")) {
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
            return LinkAction::Refuse;
        if (looksExecutable(QFileInfo(url.toLocalFile())))
            return LinkAction::Refuse;
    }
    return LinkAction::Ask;
}

// Heading scrolls from the outline.

void MarkdownPreview::scrollToHeading(int level, const QString &title, int occurrence, int index)
{
    const QString script = QStringLiteral(
                               "(function (level, title, occurrence, index) {"
                               "  if (typeof __sorvaneUpdater !== 'undefined') __sorvaneUpdater.showAll();"
                               "  const norm = s => s.toLowerCase().replace(/[^\\p{L}\\p{N}]+/gu, '');"
                               "  const all = Array.from(document.querySelectorAll("
                               "    '#content h1, #content h2, #content h3, #content h4, #content h5, #content h6'));"
                               "  const want = norm(title);"
                               "  const same = all.filter(h => h.tagName === 'H' + level && norm(h.textContent) === want);"
                               "  const target = same[occurrence] || same[0] || all[index];"
                               "  if (target) target.scrollIntoView({block: 'start'});"
                               "})(%1, %2, %3, %4)")
                               .arg(level)
                               .arg(QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
                               .arg(occurrence)
                               .arg(index);
    // Typed text not yet in the page would move the heading after the scroll.
    const bool fragmentOnItsWay = !m_pageLoaded || m_debounce.isActive() || m_pendingHTML.has_value()
        || m_fragmentsEncoding > 0 || !m_scripts.empty();
    if (!fragmentOnItsWay) {
        evaluate(script);
        return;
    }
    const bool waiting = m_pendingHeadingScroll.has_value();
    m_pendingHeadingScroll = script;
    if (waiting)
        return;
    auto *once = new QObject(this);
    connect(this, &MarkdownPreview::contentPushed, once, [this, once] {
        if (m_pendingHeadingScroll)
            evaluate(*m_pendingHeadingScroll);
        m_pendingHeadingScroll.reset();
        once->deleteLater();
    });
}
