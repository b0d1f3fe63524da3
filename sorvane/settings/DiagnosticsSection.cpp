/*
 * A settings section with switches for automatic error reports, automatic diagnostic reports and
 * verbose logging, plus a row for sending a diagnostic report by hand. The switches hold no state
 * of their own: refreshSwitches reads SettingsServices, Settings and DiagnosticLogBuffer and sets
 * each box quietly, and every handler writes its change first and then calls refreshSwitches, so a
 * box shows what was stored. A manual send runs send, then an asynchronous upload, then
 * finishSend, with m_isSending guarding against a second send. The show and hide events keep
 * m_isOnScreen, which decides whether a finished send opens a modal.
 */
#include "DiagnosticsSection.h"

#include "DiagnosticErrorModal.h"
#include "DiagnosticSuccessModal.h"
#include "OptOutNoteSheet.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "documents/DocumentManager.h"
#include "platform/DesktopShare.h"
#include "platform/PlatformConstants.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemLog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The maker's privacy page, at its section on error reports.
const QString errorReportsPrivacyURL = QString::fromLatin1(PlatformConstants::website) + QStringLiteral("/privacy#error-reports");

// A wrapped caption in the placeholder colour at 85% of the label's point size, so 13 pt becomes
// 11.05 pt. The label is created with the given parent, which owns it.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Blocks signals so that reflecting stored state does not run the toggled handlers, which would
// write the value back or open the opt-out note. The early return also skips the blocker when the
// box already shows the value.
void setCheckedQuietly(QCheckBox *box, bool checked)
{
    if (box->isChecked() == checked)
        return;
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

} // namespace

DiagnosticsSection::DiagnosticsSection(SettingsServices &services, DocumentManager &documents, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_documents(documents)
{
    // In a group box title "&&" shows a single "&" rather than marking a shortcut key.
    auto *group = new QGroupBox(tr("Help && Diagnostics"), this);
    auto *column = new QVBoxLayout(group);

    m_errorReports = new QCheckBox(tr("Send anonymous error reports automatically"), group);
    m_errorReports->setObjectName(QStringLiteral("errorReports"));
    column->addWidget(m_errorReports);
    column->addWidget(captionLabel(
        tr("When something goes wrong, a brief technical summary is sent automatically to help us fix it faster. "
           "It includes only error types, app version, and OS version — never the contents of your documents, "
           "your account details, or any personal information."),
        group));
    m_learnMore = captionLabel(QString(), group);
    m_learnMore->setObjectName(QStringLiteral("learnMore"));
    m_learnMore->setTextFormat(Qt::RichText);
    DesktopShare::openLinksOf(m_learnMore);
    column->addWidget(m_learnMore);
    // colorLink sets the label's text, so it must run after m_learnMore exists.
    colorLink();

    m_reportRow = new QWidget(group);
    m_reportRow->setObjectName(QStringLiteral("reportRow"));
    auto *reportLayout = new QHBoxLayout(m_reportRow);
    reportLayout->setContentsMargins(0, 0, 0, 0);
    m_sendButton = new QPushButton(tr("Send Diagnostic Report"), m_reportRow);
    m_sendButton->setObjectName(QStringLiteral("sendReport"));
    m_sendingIndicator = new QProgressBar(m_reportRow);
    // A range of 0 to 0 makes the bar a busy indicator with no progress value.
    m_sendingIndicator->setRange(0, 0);
    m_sendingIndicator->setTextVisible(false);
    m_sendingIndicator->setFixedSize(32, 10);
    m_sendingIndicator->hide();
    m_signInNote = new QLabel(tr("Sign in to send a diagnostic report."), m_reportRow);
    m_signInNote->setObjectName(QStringLiteral("signInNote"));
    m_signInNote->setForegroundRole(QPalette::PlaceholderText);
    reportLayout->addWidget(m_sendingIndicator);
    reportLayout->addWidget(m_sendButton);
    reportLayout->addWidget(m_signInNote);
    reportLayout->addStretch(1);
    column->addWidget(m_reportRow);

    m_automaticReports = new QCheckBox(tr("Send anonymous diagnostic reports when something goes wrong"), group);
    m_automaticReports->setObjectName(QStringLiteral("automaticReports"));
    column->addWidget(m_automaticReports);
    column->addWidget(captionLabel(tr("Includes app version and OS version, plus recent app logs when available. "
                                      "Never includes the contents of your documents."),
                                   group));

    m_verbose = new QCheckBox(tr("Verbose diagnostics"), group);
    m_verbose->setObjectName(QStringLiteral("verboseDiagnostics"));
    column->addWidget(m_verbose);
    column->addWidget(captionLabel(tr("Captures detailed logs for 24 hours to help investigate issues. "
                                      "Automatically turns off after 24 hours."),
                                   group));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    // The initial state is read before the handlers are connected, and setCheckedQuietly blocks
    // toggled anyway, so nothing is written back at startup.
    refreshSwitches();
    refreshReportRow();

    connect(m_errorReports, &QCheckBox::toggled, this, &DiagnosticsSection::setErrorReportsWanted);
    connect(m_automaticReports, &QCheckBox::toggled, this,
            [](bool on) { Settings::shared().setValue(SettingsKeys::diagnosticsEnabled, on); });
    connect(m_verbose, &QCheckBox::toggled, this, [this](bool on) {
        DiagnosticLogBuffer::setVerbose(on);
        // Reads back what the log buffer holds, which is what logging follows.
        refreshSwitches();
    });
    connect(m_sendButton, &QPushButton::clicked, this, &DiagnosticsSection::send);
    // The consent keys, the automatic-reports flag and the verbose flag can change
    // from elsewhere (another window, the account library, the flag expiring).
    connect(&Settings::shared(), &Settings::valueChanged, this, &DiagnosticsSection::refreshSwitches);
    // The row depends on the account session, which has no settings key, so it has its own signal.
    connect(&m_services, &SettingsServices::accountSessionChanged, this, &DiagnosticsSection::refreshReportRow);
}

OptOutNoteSheet *DiagnosticsSection::optOutNote() const
{
    return m_optOutNote;
}

DiagnosticSuccessModal *DiagnosticsSection::successModal() const
{
    return m_successModal;
}

DiagnosticErrorModal *DiagnosticsSection::errorModal() const
{
    return m_errorModal;
}

void DiagnosticsSection::refreshSwitches()
{
    // The error-report box follows the services, not the click: while the opt-out note is open it
    // goes back to checked.
    setCheckedQuietly(m_errorReports, m_services.errorTelemetryEnabled());
    setCheckedQuietly(m_automaticReports,
                      Settings::shared().boolValue(SettingsKeys::diagnosticsEnabled, SettingsDefaults::diagnosticsEnabled));
    setCheckedQuietly(m_verbose, DiagnosticLogBuffer::isVerboseActive());
}

void DiagnosticsSection::refreshReportRow()
{
    // The whole row is hidden when reports are unavailable. Inside it, the send button (with the
    // indicator while sending) and the sign-in note are shown one at a time, depending on whether
    // there is a session.
    m_reportRow->setVisible(m_services.reportsAvailable());
    const bool signedIn = m_services.hasAccountSession();
    m_sendButton->setVisible(signedIn);
    m_sendingIndicator->setVisible(signedIn && m_isSending);
    m_signInNote->setVisible(!signedIn);
}

void DiagnosticsSection::setErrorReportsWanted(bool on)
{
    // Turning reports on takes effect at once. Turning them off either takes effect at once or
    // waits for the note's answer. In every case refreshSwitches then sets the box to the stored
    // value.
    if (on) {
        m_services.setErrorTelemetryEnabled(true);
    } else if (m_services.shouldShowOptOutNote()) {
        // The reports stay on until the note is answered.
        showOptOutNote();
    } else {
        m_services.setErrorTelemetryEnabled(false);
    }
    refreshSwitches();
}

void DiagnosticsSection::showOptOutNote()
{
    // While a note is held, another request to turn reports off opens nothing new.
    if (m_optOutNote)
        return;
    m_optOutNote = new OptOutNoteSheet(window());
    m_optOutNote->setAttribute(Qt::WA_DeleteOnClose);
    // Keeping reports on leaves telemetry as it was and only records that the note was shown, so a
    // later switch-off goes straight through.
    connect(m_optOutNote, &OptOutNoteSheet::keepSending, this, [this] {
        m_services.markOptOutNoteShown();
        refreshSwitches();
    });
    connect(m_optOutNote, &OptOutNoteSheet::turnOffAnyway, this, [this] {
        // Telemetry is turned off before the note is recorded as shown. refreshSwitches then
        // unchecks the box.
        m_services.setErrorTelemetryEnabled(false);
        m_services.markOptOutNoteShown();
        refreshSwitches();
    });
    m_optOutNote->open();
}

void DiagnosticsSection::send()
{
    // A send already in flight ignores further clicks or retries.
    if (m_isSending)
        return;
    setSending(true);
    // The count of open documents is recorded at the time of sending and passed to the upload.
    m_lastOpenDocumentCount = int(m_documents.documents().size());
    // The callback may run after the section is destroyed. The guarded pointer lets the outcome
    // still be logged without touching a deleted widget.
    QPointer<DiagnosticsSection> self(this);
    m_services.uploadManualReport(m_lastOpenDocumentCount, [self](const SettingsServices::UploadResult &result) {
        // The result holds a QString code on success and a DiagnosticError otherwise.
        if (const auto *code = std::get_if<QString>(&result)) {
            SystemLog::write(SystemLog::Type::Info, QStringLiteral("diagnostics"),
                             QStringLiteral("Diagnostic report sent. code=%1").arg(*code));
        } else {
            const DiagnosticError &error = std::get<DiagnosticError>(result);
            SystemLog::write(SystemLog::Type::Error, QStringLiteral("diagnostics"),
                             QStringLiteral("Diagnostic report failed: %1")
                                 .arg(error.description().value_or(QStringLiteral("unknown server error"))));
        }
        if (self)
            self->finishSend(result);
    });
}

void DiagnosticsSection::finishSend(const SettingsServices::UploadResult &result)
{
    // A section that is gone from the screen opens nothing: the log has the outcome.
    if (m_isOnScreen) {
        if (const auto *code = std::get_if<QString>(&result)) {
            m_successModal = new DiagnosticSuccessModal(*code, window());
            m_successModal->setAttribute(Qt::WA_DeleteOnClose);
            m_successModal->open();
        } else {
            const DiagnosticError &error = std::get<DiagnosticError>(result);
            // An error of kind ServerUnknown passes an empty message. Other errors pass their
            // description, or empty when they have none.
            const QString message = error.kind == DiagnosticError::Kind::ServerUnknown
                                        ? QString()
                                        : error.description().value_or(QString());
            m_errorModal = new DiagnosticErrorModal(message, window());
            m_errorModal->setAttribute(Qt::WA_DeleteOnClose);
            // Retry calls send again. By the time it is clicked, the setSending(false) below has
            // run, so the guard lets it through.
            connect(m_errorModal, &DiagnosticErrorModal::retryRequested, this, &DiagnosticsSection::send);
            m_errorModal->open();
        }
    }
    // This runs whether or not a modal opened, so the button becomes usable again even when the
    // section was off screen.
    setSending(false);
}

void DiagnosticsSection::setSending(bool sending)
{
    // Returning on an unchanged value means isSendingChanged is emitted only on a real transition.
    if (m_isSending == sending)
        return;
    m_isSending = sending;
    // The indicator's visibility comes from refreshReportRow, which reads m_isSending, so the flag
    // must be set before that call.
    m_sendButton->setEnabled(!sending);
    m_sendButton->setText(sending ? tr("Sending…") : tr("Send Diagnostic Report"));
    refreshReportRow();
    Q_EMIT isSendingChanged(sending);
}

void DiagnosticsSection::colorLink()
{
    // The link's colour is fixed when its text is set: set it again for a new palette.
    m_learnMore->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                             .arg(errorReportsPrivacyURL, palette().color(QPalette::Link).name(),
                                  tr("Learn what's included in these reports").toHtmlEscaped()));
}

void DiagnosticsSection::changeEvent(QEvent *event)
{
    // On PaletteChange the link's inline colour is rebuilt from the new palette's Link role, for
    // example after a switch between light and dark themes.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colorLink();
}

void DiagnosticsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reports availability and the session may have changed while the section was hidden, so both
    // are read again on every show.
    refreshSwitches();
    refreshReportRow();
    // isOnScreenChanged is emitted only when the section first appears after a real hide, not on
    // every show event.
    if (!m_isOnScreen) {
        m_isOnScreen = true;
        Q_EMIT isOnScreenChanged(true);
    }
}

void DiagnosticsSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising is not leaving: only a real hide (window closed, tab left) counts.
    if (event->spontaneous() || !m_isOnScreen)
        return;
    m_isOnScreen = false;
    Q_EMIT isOnScreenChanged(false);
}
