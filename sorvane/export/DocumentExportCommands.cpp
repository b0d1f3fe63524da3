#include "DocumentExportCommands.h"

#include "DocumentExporter.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticUploader.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DesktopShare.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QApplication>
#include <QMainWindow>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

namespace {

// The fixed look of print, PDF, HTML file and share: never the user's.
constexpr double fixedExportFontSize = 15.0;
const QString fixedExportTheme = QStringLiteral("Default");

QString filePath(const TabDocument *document)
{
    return document->fileURL().isEmpty() ? QString() : document->fileURL().toLocalFile();
}

} // namespace

DocumentExportCommands::DocumentExportCommands(DocumentManager &manager, DocumentExporter &exporter,
                                               QObject *parent)
    : QObject(parent)
    , m_manager(&manager)
    , m_exporter(&exporter)
{
}

TabDocument *DocumentExportCommands::selectedDocument() const
{
    return m_manager ? m_manager->selectedDocument() : nullptr;
}

QString DocumentExportCommands::currentPreviewThemeRawValue()
{
    const QJsonValue stored = Settings::shared().storedValue(SettingsKeys::previewTheme);
    return stored.isString() ? stored.toString() : QString();
}

void DocumentExportCommands::showExportError(const QString &description)
{
    const int count = m_manager ? static_cast<int>(m_manager->documents().size()) : 0;
    // The report request does not hold up the alert.
    QTimer::singleShot(0, QCoreApplication::instance(), [count] {
        DiagnosticUploader::shared().uploadAuto(QStringLiteral("export_failed"), count);
    });
    AlertPresenter::shared().runModal(AlertRequest::failure(QStringLiteral("Could not export document"), description));
}

void DocumentExportCommands::finishExport(const DocumentExporter::Outcome &result)
{
    using Status = DocumentExporter::Outcome::Status;
    if (result.status == Status::Failed)
        showExportError(result.errorDescription);
    Q_EMIT exportFinished(result.status == Status::Succeeded);
}

void DocumentExportCommands::printCurrentDocument()
{
    TabDocument *document = selectedDocument();
    if (!document || !m_exporter)
        return;
    const QString page = m_exporter->standalonePage(document->text(), fixedExportFontSize, document->baseURL(),
                                                    fixedExportTheme, false);
    m_exporter->print(page, [commands = QPointer<DocumentExportCommands>(this)](const DocumentExporter::Outcome &result) {
        if (commands)
            commands->finishExport(result);
    });
}

void DocumentExportCommands::exportPDFCurrentDocument()
{
    // One PDF export at a time. The command again while one runs (its shortcut, or the
    // menu before the progress shows) brings that export's progress forward, where it
    // can be cancelled, rather than start a second and leave the first running unseen.
    if (m_cancelExport) {
        if (m_progress) {
            m_progress->show();
            m_progress->raise();
            m_progress->activateWindow();
        }
        return;
    }
    QString path;
    const QString page = exportPageAfterPanel(QStringLiteral("Export as PDF"), QStringLiteral("PDF (*.pdf)"),
                                              QStringLiteral(".pdf"), &path);
    if (page.isEmpty())
        return;
    // A big document takes seconds: its progress shows over the window it came from.
    QWidget *window = QApplication::activeWindow();
    const QString name = QFileInfo(path).fileName();
    const QPointer<DocumentExportCommands> commands(this);
    // Only this export's own end closes the progress it opened.
    const quint64 generation = ++m_exportGeneration;
    m_cancelExport = m_exporter->writePDF(
        page, path,
        [commands, generation](const DocumentExporter::Outcome &result) {
            if (!commands)
                return;
            if (generation == commands->m_exportGeneration)
                commands->endProgress();
            commands->finishExport(result);
        },
        [commands, generation](DocumentExporter::Stage stage, int percent) {
            if (commands && generation == commands->m_exportGeneration)
                commands->noteProgress(stage, percent);
        });
    if (m_cancelExport)
        showProgress(window, name);
}

void DocumentExportCommands::showProgress(QWidget *window, const QString &name)
{
    auto *dialog = new QProgressDialog(window);
    dialog->setObjectName(QStringLiteral("exportProgress"));
    dialog->setWindowTitle(tr("Export as PDF"));
    dialog->setLabelText(tr("Exporting “%1”…").arg(name));
    dialog->setCancelButtonText(tr("Cancel"));
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setMinimumWidth(360);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, 100);
    dialog->setValue(0);
    // A quick export comes and goes without a flash of a dialog.
    dialog->setMinimumDuration(progressDelayMs);
    dialog->hide();
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        if (const DocumentExporter::Cancel cancel = m_cancelExport)
            cancel();
    });
    QTimer::singleShot(progressDelayMs, dialog, [dialog] { dialog->show(); });
    m_progress = dialog;
}

void DocumentExportCommands::noteProgress(DocumentExporter::Stage stage, int percent)
{
    if (!m_progress)
        return;
    using Stage = DocumentExporter::Stage;
    // Loading the page is the part that can count; the engine's printing cannot, so
    // the bar goes busy and the words say what runs.
    switch (stage) {
    case Stage::LayingOut:
        m_progress->setRange(0, 100);
        m_progress->setValue(qBound(0, percent, 100) * 40 / 100);
        break;
    case Stage::DrawingRichContent:
        m_progress->setLabelText(tr("Drawing math and diagrams…"));
        m_progress->setRange(0, 100);
        m_progress->setValue(45);
        break;
    case Stage::Printing:
        m_progress->setLabelText(tr("Printing the pages…"));
        m_progress->setRange(0, 0);
        break;
    case Stage::Writing:
        m_progress->setLabelText(tr("Saving the PDF…"));
        m_progress->setRange(0, 100);
        m_progress->setValue(95);
        break;
    }
}

void DocumentExportCommands::endProgress()
{
    m_cancelExport = nullptr;
    if (!m_progress)
        return;
    // Closing it here is no cancel.
    disconnect(m_progress, &QProgressDialog::canceled, this, nullptr);
    // Gone at once: never from inside its own signal, as jobs end from the event loop.
    delete m_progress.data();
}

QString DocumentExportCommands::exportPageAfterPanel(const QString &title, const QString &nameFilter, const QString &suffix,
                                              QString *path)
{
    const QPointer<TabDocument> document = selectedDocument();
    if (!document || !m_exporter)
        return {};
    FilePanelRequest panel;
    panel.title = title;
    panel.nameFilters = {nameFilter};
    panel.suggestedName = document->baseName() + suffix;
    panel.defaultSuffix = suffix.mid(1);
    if (const QString file = filePath(document); !file.isEmpty())
        panel.directory = QFileInfo(file).absolutePath();
    const std::optional<QString> chosen = AlertPresenter::shared().chooseSaveFile(panel);
    // The panel is modal but the tab may still have gone (a closed window, a quit).
    if (!chosen || chosen->isEmpty() || !document || !m_manager || !m_manager->documents().contains(document.data())
        || !m_exporter)
        return {};
    *path = *chosen;
    return m_exporter->standalonePage(document->text(), fixedExportFontSize, document->baseURL(),
                                          fixedExportTheme, false);
}

void DocumentExportCommands::exportHTMLCurrentDocument()
{
    QString path;
    const QString page = exportPageAfterPanel(QStringLiteral("Export as HTML"), QStringLiteral("HTML (*.html *.htm)"),
                                              QStringLiteral(".html"), &path);
    if (page.isEmpty())
        return;
    QString error;
    if (!AtomicFile::write(path, page.toUtf8(), &error))
        showExportError(error);
}

void DocumentExportCommands::shareCurrentDocument(QWidget *from)
{
    TabDocument *document = selectedDocument();
    if (!document)
        return;
    const QString text = document->text();
    const QString name = document->baseName();

    // The page goes to a private temporary folder; without a file of its own, the
    // tab shares that page. A page that cannot be written is left out quietly.
    QString pagePath;
    if (m_exporter) {
        const QString folder = AppPaths::privateTempFolder();
        const QString candidate = QDir(folder).filePath(name + QStringLiteral(".html"));
        const QString page =
            m_exporter->standalonePage(text, fixedExportFontSize, document->baseURL(), fixedExportTheme, false);
        if (!folder.isEmpty() && AtomicFile::write(candidate, page.toUtf8()))
            pagePath = candidate;
    }
    const QString documentPath = filePath(document);
    const QString sharedFile = documentPath.isEmpty() ? pagePath : documentPath;

    // A control (the toolbar's button) has the menu right under it. A whole window or
    // its content (the menu bar's command), or no view at all, has it come down from
    // the middle of the content's top edge: under the view's bottom edge it would
    // open at the window's corner, over its edge.
    const auto contentOf = [](QWidget *window) -> QWidget * {
        auto *main = qobject_cast<QMainWindow *>(window);
        return main && main->centralWidget() ? main->centralWidget() : window;
    };
    QRect anchor;
    if (from && !from->isWindow() && from != contentOf(from->window())) {
        anchor = QRect(from->mapToGlobal(QPoint(0, 0)), from->size());
    } else {
        QWidget *window = from ? from->window() : QApplication::activeWindow();
        if (!window)
            return;
        QWidget *content = contentOf(window);
        anchor = QRect(content->mapToGlobal(QPoint(content->width() / 2, 0)), QSize(1, 1));
    }

    enum class Choice { Email, ShowInFileManager, CopyPath };
    QList<Choice> choices{Choice::Email};
    ChoiceMenuRequest menu;
    menu.anchor = anchor;
    menu.items = {QStringLiteral("Email")};
    if (!sharedFile.isEmpty()) {
        choices << Choice::ShowInFileManager << Choice::CopyPath;
        menu.items << QStringLiteral("Show in File Manager") << QStringLiteral("Copy Path");
    }
    const int picked = AlertPresenter::shared().chooseFromMenu(menu);
    Analytics::track(QStringLiteral("share_document"));
    if (picked < 0 || picked >= choices.size())
        return;
    switch (choices.at(picked)) {
    case Choice::Email:
        if (!documentPath.isEmpty())
            DesktopShare::emailFile(documentPath);
        else
            DesktopShare::emailText(name, text);
        break;
    case Choice::ShowInFileManager:
        DesktopShare::showInFileManager(sharedFile);
        break;
    case Choice::CopyPath:
        DesktopShare::copyPath(sharedFile);
        break;
    }
}

void DocumentExportCommands::copyCurrentAsRichText()
{
    copyCurrentPage(true, QStringLiteral("menu"));
}

void DocumentExportCommands::copyCurrentAsHTML()
{
    copyCurrentPage(false, QStringLiteral("menu"));
}

bool DocumentExportCommands::copyCurrentPage(bool richText, const QString &source)
{
    TabDocument *document = selectedDocument();
    if (!document || !m_exporter)
        return false;
    // The copies follow the user's size, theme and extra CSS.
    const QString html = m_exporter->standalonePage(document->text(), m_manager->currentFontSize(),
                                                    document->baseURL(), currentPreviewThemeRawValue(), true);
    auto *data = new QMimeData;
    if (richText) {
        data->setHtml(html);
        data->setText(document->text());
    } else {
        data->setText(html);
    }
    QGuiApplication::clipboard()->setMimeData(data);
    Analytics::track(richText ? QStringLiteral("copy_rich_text") : QStringLiteral("copy_html"),
                     {{QStringLiteral("source"), source}});
    return true;
}
