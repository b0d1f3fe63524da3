/*
 * Shows the placeholder column used while no document is selected: a brand mark, a heading, Open
 * File and New Document buttons, an optional workspace link button and the most recent files as
 * clickable rows. The recent rows are rebuilt from DocumentManager each time it emits
 * recentDocumentsChanged, and each row opens its own URL through the manager. URLs dropped on the
 * view go to the manager in order inside one OpeningBatch, and a dashed accent frame marks a drag
 * carrying URLs. Secondary texts and the link button are recoloured on every palette change, so
 * they follow the chosen appearance.
 */
#include "EmptyStateView.h"

#include "SorvaneBrandMark.h"
#include "WindowStyle.h"
#include "WorkspaceRootFolder.h"
#include "documents/DocumentManager.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One recent file: its name over the folder that holds it, on a faint rounded plate.
class RecentFileRow : public QAbstractButton
{
public:
    // The name is the URL's last path component, taken from the local path for files. The folder
    // line comes from folderLine(), so rows format folders the same way as any other caller.
    RecentFileRow(const QUrl &url, QWidget *parent)
        : QAbstractButton(parent)
        , m_name(url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName())
        , m_folder(EmptyStateView::folderLine(url))
    {
        setCursor(Qt::PointingHandCursor);
        setMaximumWidth(420);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(m_name);
        setToolTip(url.isLocalFile() ? url.toLocalFile() : url.toString());
    }

    // The height is the 10-pixel top inset, the name line, the 2-pixel gap, the folder line and
    // the 10-pixel bottom inset that paintEvent uses. With font heights of 17 and 14 that gives
    // 10+17+2+14+10 = 53.
    QSize sizeHint() const override
    {
        return {420, 10 + QFontMetrics(nameFont()).height() + 2 + QFontMetrics(folderFont()).height() + 10};
    }
    // A row may narrow to 120 pixels, where paintEvent elides both lines, but it never gets
    // shorter than its two text lines.
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    // The hover flag only changes the plate's alpha in paintEvent; update() repaints to show it.
    void enterEvent(QEnterEvent *event) override
    {
        m_hover = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hover = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 10, 10);
        // The alpha steps from 0.05 at rest to 0.08 hovered and 0.11 pressed, and pressing is
        // checked first, so it wins over hovering.
        painter.fillPath(plate, WindowStyle::withAlpha(WindowStyle::primary(pal), isDown() ? 0.11 : m_hover ? 0.08 : 0.05));
        // These insets (12 at the sides, 10 at the top and bottom) must match the ones sizeHint
        // adds.
        const QRect inner = rect().adjusted(12, 10, -12, -10);
        const QFontMetrics nameMetrics(nameFont());
        painter.setFont(nameFont());
        painter.setPen(WindowStyle::primary(pal));
        // The name is cut at its end. The folder below is cut in the middle, so both its root and
        // its innermost folder stay readable.
        painter.drawText(QRect(inner.left(), inner.top(), inner.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(m_name, Qt::ElideRight, inner.width()));
        const QFontMetrics folderMetrics(folderFont());
        painter.setFont(folderFont());
        painter.setPen(WindowStyle::secondary(pal));
        painter.drawText(QRect(inner.left(), inner.top() + nameMetrics.height() + 2, inner.width(), folderMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, folderMetrics.elidedText(m_folder, Qt::ElideMiddle, inner.width()));
    }

private:
    static QFont nameFont() { return WindowStyle::font(13); }
    static QFont folderFont() { return WindowStyle::font(11); }

    QString m_name;
    QString m_folder;
    bool m_hover = false;
};

// A centred label that wraps, so long texts reflow in a narrow window instead of widening the
// column.
QLabel *makeLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// Only WindowText changes, on a copy of the widget's palette; every other role keeps what the
// widget had.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

} // namespace

// The buttons, the recent section and its row layout start without a parent and get one when they
// are placed in the layouts below.
EmptyStateView::EmptyStateView(DocumentManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_openFile(new QPushButton(QStringLiteral("Open File...")))
    , m_newDocument(new QPushButton(QStringLiteral("New Document")))
    , m_workspace(new QPushButton)
    , m_recentSection(new QWidget)
    , m_recentRows(new QVBoxLayout)
{
    // Drops must be enabled for the drag handlers to run. The Base role with auto-fill paints the
    // background, and the scroll viewport and content do not fill, so it shows through them.
    setAcceptDrops(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    // Small windows scroll the column rather than clipping the recent files.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *centring = new QVBoxLayout(content);
    centring->setContentsMargins(32, 32, 32, 32);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(20);
    centring->addStretch(1);
    centring->addLayout(stack);
    centring->addStretch(1);

    stack->addWidget(new SorvaneBrandMark(80, 18, content), 0, Qt::AlignHCenter);
    QLabel *heading = makeLabel(QStringLiteral("No Documents Open"), WindowStyle::font(20, QFont::Normal), content);
    stack->addWidget(heading);
    QLabel *line = makeLabel(QStringLiteral("Open a markdown file, drop one here, or start a quick note."),
                             WindowStyle::font(13), content);
    stack->addWidget(line);
    // Only the texts collected here are softened by applyColors; the heading keeps the palette's
    // normal text colour.
    m_secondaryLabels = {line};

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(m_openFile);
    buttons->addWidget(m_newDocument);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    // As the default button, New Document is the one Enter triggers.
    m_newDocument->setDefault(true);
    for (QPushButton *button : {m_openFile, m_newDocument})
        button->setMinimumSize(120, 30);
    connect(m_openFile, &QPushButton::clicked, this, [this] { m_manager.openFilePicker(); });
    connect(m_newDocument, &QPushButton::clicked, this, [this] { m_manager.newDocument(QString(), false); });

    // A link-like button under the two; shown once the workspace exists.
    m_workspace->setFlat(true);
    m_workspace->setCursor(Qt::PointingHandCursor);
    m_workspace->setFont(WindowStyle::font(13));
    m_workspace->setToolTip(QStringLiteral("Browse a project's AGENTS.md, CLAUDE.md, and every markdown file"));
    m_workspace->setIcon(QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon)));
    // The button stays hidden until updateWorkspaceButton finds a root-folder object.
    m_workspace->hide();
    connect(m_workspace, &QPushButton::clicked, this, &EmptyStateView::openWorkspace);
    stack->addWidget(m_workspace, 0, Qt::AlignHCenter);

    auto *recentLayout = new QVBoxLayout(m_recentSection);
    recentLayout->setContentsMargins(0, 8, 0, 0);
    recentLayout->setSpacing(10);
    QLabel *recentHeading = makeLabel(QStringLiteral("Recent Files"), WindowStyle::font(13, QFont::DemiBold), m_recentSection);
    m_secondaryLabels.append(recentHeading);
    recentLayout->addWidget(recentHeading);
    m_recentRows->setSpacing(10);
    recentLayout->addLayout(m_recentRows);
    stack->addWidget(m_recentSection);

    // Later changes to the recent list rebuild the rows; the direct call fills them from the
    // current list.
    connect(&m_manager, &DocumentManager::recentDocumentsChanged, this, &EmptyStateView::rebuildRecent);
    rebuildRecent();
    // Called after every secondary label has been collected, so each one gets coloured.
    applyColors();
}

// Only this view's connections to the previous folder are cut, so a replaced folder no longer
// drives the button. A null folder hides the button.
void EmptyStateView::setWorkspaceRootFolder(WorkspaceRootFolder *rootFolder)
{
    if (m_rootFolder)
        disconnect(m_rootFolder, nullptr, this, nullptr);
    m_rootFolder = rootFolder;
    if (rootFolder)
        connect(rootFolder, &WorkspaceRootFolder::rootFolderChanged, this, &EmptyStateView::updateWorkspaceButton);
    updateWorkspaceButton();
}

void EmptyStateView::updateWorkspaceButton()
{
    // The button shows as soon as a folder object exists, even before a root is chosen; its text
    // then asks the user to choose one.
    m_workspace->setVisible(m_rootFolder != nullptr);
    const bool hasRoot = m_rootFolder && m_rootFolder->hasRootFolder();
    m_workspace->setText(hasRoot ? QStringLiteral("Show AI Workspace") : QStringLiteral("Set AI Working Directory\u2026"));
}

void EmptyStateView::openWorkspace()
{
    // Without a root yet, the picker opens first.
    if (m_rootFolder && !m_rootFolder->hasRootFolder())
        m_rootFolder->chooseRootFolder();
    // Also after a cancelled picker: the sidebar then offers the choice itself.
    Settings::shared().setValue(SettingsKeys::showWorkspace, true);
}

void EmptyStateView::changeEvent(QEvent *event)
{
    // The base class handles the event first, then the colours are taken from the new palette.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void EmptyStateView::applyColors()
{
    // Secondary texts are the palette's text colour, softened; they follow the appearance.
    for (QLabel *label : std::as_const(m_secondaryLabels))
        setForeground(label, WindowStyle::secondary(palette()));
    // The flat button's text takes the accent colour so it reads as a link.
    QPalette link = m_workspace->palette();
    link.setColor(QPalette::ButtonText, WindowStyle::accent(palette()));
    m_workspace->setPalette(link);
}

QString EmptyStateView::folderLine(const QUrl &url)
{
    if (url.isLocalFile())
        return QFileInfo(url.toLocalFile()).path();
    return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
}

void EmptyStateView::rebuildRecent()
{
    // takeAt(0) returns null once the layout is empty, which ends the loop. Rows go through
    // deleteLater rather than delete, so a row survives if this rebuild runs while its own click
    // is still being handled.
    while (QLayoutItem *item = m_recentRows->takeAt(0)) {
        if (QWidget *row = item->widget())
            row->deleteLater();
        delete item;
    }
    // At most maximumRecentRows entries are taken from the front of the list, or fewer if the list
    // is shorter. An empty list hides the whole section below.
    m_shownRecent = m_manager.recentDocuments().mid(0, maximumRecentRows);
    for (const QUrl &url : std::as_const(m_shownRecent)) {
        auto *row = new RecentFileRow(url, m_recentSection);
        // The URL is captured by value, so each row keeps opening its own file after m_shownRecent
        // is replaced.
        connect(row, &QAbstractButton::clicked, this, [this, url] { m_manager.openFile(url); });
        m_recentRows->addWidget(row, 0, Qt::AlignHCenter);
    }
    m_recentSection->setVisible(!m_shownRecent.isEmpty());
}

// Repaints only when the state actually changes.
void EmptyStateView::setDropTargeted(bool on)
{
    if (m_dropTargeted == on)
        return;
    m_dropTargeted = on;
    update();
}

void EmptyStateView::paintEvent(QPaintEvent *event)
{
    // The base paint comes first, so the frame is drawn over the background.
    QWidget::paintEvent(event);
    if (!m_dropTargeted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(WindowStyle::withAlpha(WindowStyle::accent(palette()), 0.5), 2);
    pen.setDashPattern({4, 4}); // in pen widths: 8 on, 8 off
    painter.setPen(pen);
    // The dashed frame sits 25 pixels inside each edge, with 18-pixel corners.
    painter.drawRoundedRect(QRectF(rect()).adjusted(25, 25, -25, -25), 18, 18);
}

void EmptyStateView::dragEnterEvent(QDragEnterEvent *event)
{
    // Drags without URLs are refused and draw no frame.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

// Each move over the view accepts the proposed action again while the drag carries URLs.
void EmptyStateView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void EmptyStateView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // A drag that leaves without dropping clears the frame.
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void EmptyStateView::dropEvent(QDropEvent *event)
{
    // The frame is cleared first, so it goes whether or not the drop is accepted.
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Every URL goes on, in order; the manager decides what it can open.
    const DocumentManager::OpeningBatch batch(m_manager);
    for (const QUrl &url : urls)
        m_manager.openFile(url);
}
