#include "StorageNoticeBar.h"

#include "WindowStyle.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentSessionKeeper.h"
#include "platform/AlertPresenter.h"
#include "platform/Settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

StorageNoticeBar::StorageNoticeBar(DocumentManager &manager, QWidget *parent)
    : QFrame(parent)
    , m_manager(manager)
    , m_text(new QLabel(this))
    , m_saveAs(new QPushButton(QStringLiteral("Save As\u2026"), this))
    , m_close(new QPushButton(QStringLiteral("\u00D7"), this))
{
    setObjectName(QStringLiteral("storageNotice"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, WindowStyle::withAlpha(QColor(0xE0, 0x9A, 0x1F), 0.25));
    setPalette(colours);

    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close->setFlat(true);
    m_close->setToolTip(QStringLiteral("Hide this message"));
    m_close->setAccessibleName(QStringLiteral("Hide this message"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->addWidget(m_text, 1);
    row->addWidget(m_saveAs);
    row->addWidget(m_close);

    connect(m_saveAs, &QPushButton::clicked, this, [this] {
        if (TabDocument *document = m_manager.selectedDocument())
            m_manager.saveAs(document);
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        m_dismissed = true;
        hide();
    });
    connect(&m_manager.sessionKeeper(), &DocumentSessionKeeper::storageTroubleChanged, this, &StorageNoticeBar::refresh);
    connect(&m_manager, &DocumentManager::selectedIdChanged, this, &StorageNoticeBar::refresh);
    connect(&Settings::shared(), &Settings::writeProblemChanged, this, &StorageNoticeBar::refresh, Qt::QueuedConnection);
    refresh();
}

QString StorageNoticeBar::text() const
{
    return m_text->text();
}

void StorageNoticeBar::refresh()
{
    const std::optional<DocumentSessionKeeper::StorageTrouble> trouble = m_manager.sessionKeeper().storageTrouble();
    const QString settingsProblem = Settings::shared().writeProblem();
    m_saveAs->setVisible(trouble.has_value());
    m_saveAs->setEnabled(m_manager.selectedDocument() != nullptr);
    if (!trouble && settingsProblem.isEmpty()) {
        m_dismissed = false;
        hide();
        return;
    }
    QStringList sentences;
    if (trouble) {
        QString kept = QStringLiteral("Until that works again, unsaved text exists only in this window.");
        if (!trouble->keptIn.isEmpty()) {
            // The runtime folder stands in for the data folder; the desktop empties it at logout.
            const QString runtime = DocumentSessionKeeper::runtimeSupportFolder();
            const bool emptiedAtLogout = !runtime.isEmpty() && trouble->keptIn.startsWith(runtime + QLatin1Char('/'));
            kept = QStringLiteral("Until that works again, unsaved text is copied every 30 seconds only to %1%2.")
                       .arg(elidedForAlert(trouble->keptIn, maxAlertPathChars),
                            emptiedAtLogout ? QStringLiteral(", which is emptied when you log out") : QString());
        }
        sentences.append(QStringLiteral("sorv.ane cannot keep your open tabs and unsaved changes: writing %1 failed (%2). "
                                        "%3 Save As still saves a document wherever you choose.")
                             .arg(elidedForAlert(trouble->path, maxAlertPathChars),
                                  elidedForAlert(trouble->reason, maxAlertTextChars), kept));
    }
    if (!settingsProblem.isEmpty())
        sentences.append(QStringLiteral("Changed settings apply to this run only: %1 (%2).")
                             .arg(elidedForAlert(settingsProblem, maxAlertTextChars),
                                  elidedForAlert(Settings::shared().filePath(), maxAlertPathChars)));
    m_text->setText(sentences.join(QLatin1Char(' ')));
    setVisible(!m_dismissed);
}
