/*
 * Builds the update alert from a feed item, places it at the frame stored in settings, and writes
 * its frame back whenever it closes. The constructor reads the stored text through frameNumbers,
 * and done writes the same four-number form. So each showing opens where the last one closed.
 */
#include "UpdateAlert.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

UpdateAlert::UpdateAlert(const AppcastItem &item, const QString &runningVersion, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Software Update"));
    auto *layout = new QVBoxLayout(this);

    auto *headline = new QLabel(tr("A new version of sorv.ane is available!"), this);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    auto *detail = new QLabel(tr("sorv.ane %1 is now available — you have %2. Would you like to download it now?")
                                  .arg(item.shortVersion, runningVersion),
                              this);
    // Versions come from the feed: text, never markup.
    headline->setTextFormat(Qt::PlainText);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    layout->addWidget(headline);
    layout->addWidget(detail);

    auto *notesLabel = new QLabel(tr("Release notes:"), this);
    notesLabel->setTextFormat(Qt::PlainText);
    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_notes->setPlainText(item.releaseNotes);
    m_notes->setTabChangesFocus(true);
    notesLabel->setBuddy(m_notes);
    // Empty release notes hide both the label and the view, and the smaller height below keeps the
    // window from showing a blank gap.
    notesLabel->setVisible(!item.releaseNotes.isEmpty());
    m_notes->setVisible(!item.releaseNotes.isEmpty());
    layout->addWidget(notesLabel);
    layout->addWidget(m_notes, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_install = buttons->addButton(tr("Install"), QDialogButtonBox::AcceptRole);
    m_later = buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
    m_install->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    setTabOrder(m_notes, m_install);
    setTabOrder(m_install, m_later);
    m_install->setFocus();
    // This size is only the default. A valid stored frame applied below overrides it.
    resize(520, item.releaseNotes.isEmpty() ? 160 : 380);

    const QList<double> frame =
        frameNumbers(Settings::shared().stringValue(SettingsKeys::updateAlertFrame));
    // The text is anyone's to edit: a number past what a widget measures (1e300, inf, NaN)
    // fits no int, and the alert is then placed as if nothing were stored.
    const auto fits = [](double n) { return std::abs(n) <= QWIDGETSIZE_MAX; };
    // At least four numbers are needed, and any after the fourth are ignored. For example, "10 20
    // x 520 380" gives 10, 20, 520, 380 once the non-number is skipped. "10 20 520" is too short,
    // so the default size stays.
    if (frame.size() >= 4 && std::all_of(frame.cbegin(), frame.cbegin() + 4, fits))
        setGeometry(qRound(frame.at(0)), qRound(frame.at(1)), qRound(frame.at(2)), qRound(frame.at(3)));
}

// Splits on runs of whitespace with empty pieces dropped, so leading, trailing or doubled spaces
// do not count as pieces. Each remaining piece is kept only if it parses as a double.
QList<double> UpdateAlert::frameNumbers(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QList<double> numbers;
    for (const QString &piece : text.split(space, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double number = piece.toDouble(&ok);
        if (ok)
            numbers.append(number);
    }
    return numbers;
}

// Every way of closing the dialog ends here, whether Install, Later or Escape. So the frame is
// saved on each close, before the base class hides the dialog.
void UpdateAlert::done(int result)
{
    const QRect frame = geometry();
    // These are space-separated integers, the same form that frameNumbers parses when the dialog
    // is next built.
    Settings::shared().setValue(SettingsKeys::updateAlertFrame, QStringLiteral("%1 %2 %3 %4")
                                                                    .arg(frame.x())
                                                                    .arg(frame.y())
                                                                    .arg(frame.width())
                                                                    .arg(frame.height()));
    QDialog::done(result);
}
