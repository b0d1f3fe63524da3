/*
 * Builds the main window's content: a row with the workspace sidebar column on the left and,
 * beside it, a column of storage notice, tab bar, divider and a stacked layout holding the empty
 * state or one DocumentContentView for the selected document. Selection and document-list signals
 * from DocumentManager drive showSelection, which replaces the pane only when the selected id
 * changes, and updateChrome, which shows or hides the tab bar and sidebar according to the
 * settings. Settings changes reach onSettingChanged, which emits the colour-scheme and widening
 * signals. Title changes are gathered through a zero-delay timer and published with
 * windowTitleTextChanged.
 */
#include "MainView.h"

#include "DocumentContentView.h"
#include "DocumentToolbar.h"
#include "EmptyStateView.h"
#include "StorageNoticeBar.h"
#include "TabBar.h"
#include "WindowStyle.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "export/DocumentExportCommands.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The title while nothing is selected, and the value m_title starts with.
const QString emptyTitle = QStringLiteral("sorv.ane");


} // namespace

DocumentContentView *MainView::documentPane() const
{
    return m_pane;
}

MainView::MainView(DocumentManager &manager, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_sidebarColumn(new QWidget(this))
    , m_storageNotice(new StorageNoticeBar(manager, this))
    , m_tabBar(new TabBar(manager, this))
    , m_tabDivider(WindowStyle::divider(Qt::Horizontal, this))
    , m_stack(new QStackedLayout)
    , m_emptyState(new EmptyStateView(manager, this))
    , m_title(emptyTitle)
{
    auto *sidebarLayout = new QHBoxLayout(m_sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    // Hidden until updateChrome finds a sidebar that should show.
    m_sidebarColumn->hide();

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_storageNotice);
    column->addWidget(m_tabBar);
    column->addWidget(m_tabDivider);
    column->addLayout(m_stack, 1);
    // The empty state is the stack's permanent page; document panes are added and removed beside
    // it.
    m_stack->addWidget(m_emptyState);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebarColumn);
    row->addLayout(column, 1);

    // The starting scheme is recorded, so onSettingChanged emits only on a real change.
    m_colorScheme = colorScheme();
    connect(&m_manager, &DocumentManager::selectedIdChanged, this, &MainView::showSelection);
    // For documentsChanged, showSelection runs before updateChrome, in the order they are
    // connected.
    connect(&m_manager, &DocumentManager::documentsChanged, this, &MainView::showSelection);
    connect(&m_manager, &DocumentManager::documentsChanged, this, &MainView::updateChrome);
    connect(&Settings::shared(), &Settings::valueChanged, this, &MainView::onSettingChanged);

    updateChrome();
    showSelection();
    // The title is set directly here rather than scheduled, so windowTitleText is correct right
    // after construction.
    updateTitle();
}

MainView::~MainView() = default;

QString MainView::colorScheme() const
{
    // Any mode other than "Dark" or "Light" gives the empty string, which means the desktop's
    // scheme.
    const QString appearance = Settings::shared().appearanceMode();
    if (appearance == QLatin1String("Dark"))
        return QStringLiteral("dark");
    if (appearance == QLatin1String("Light"))
        return QStringLiteral("light");
    return QString();
}

QPalette MainView::paletteForColorScheme(const QString &scheme)
{
    return WindowStyle::paletteForColorScheme(scheme);
}

QSize MainView::minimumContentSize() const
{
    return {isWorkspaceSidebarShown() ? 760 : 500, 400};
}

void MainView::setWorkspaceSidebar(QWidget *sidebar)
{
    // m_sidebar is a guarded pointer, so this does nothing if the old sidebar is already gone. The
    // column's remaining direct children, such as the old divider, go too.
    delete m_sidebar;
    qDeleteAll(m_sidebarColumn->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    m_sidebar = sidebar;
    if (sidebar) {
        sidebar->setParent(m_sidebarColumn);
        sidebar->setFixedWidth(workspaceSidebarWidth);
        m_sidebarColumn->layout()->addWidget(sidebar);
        m_sidebarColumn->layout()->addWidget(WindowStyle::divider(Qt::Vertical, m_sidebarColumn));
    }
    // The current pane's toolbar is updated here; panes made later get the same value in
    // showSelection.
    if (m_pane)
        m_pane->toolbar()->setWorkspaceToggleShown(m_sidebar != nullptr);
    updateChrome();
}

void MainView::setExportCommands(DocumentExportCommands *commands)
{
    // Kept so that every pane created later in showSelection receives the commands.
    m_exports = commands;
    if (m_pane)
        m_pane->toolbar()->setExportCommands(commands);
}

bool MainView::isWorkspaceSidebarShown() const
{
    const Settings &settings = Settings::shared();
    return m_sidebar && settings.showWorkspace() && !settings.distractionFree();
}

void MainView::onSettingChanged(const QString &key)
{
    if (key == SettingsKeys::appearanceMode) {
        const QString scheme = colorScheme();
        if (scheme != m_colorScheme) {
            m_colorScheme = scheme;
            Q_EMIT colorSchemeChanged(scheme);
        }
    } else if (key == SettingsKeys::showWorkspace || key == SettingsKeys::distractionFree) {
        // Read before updateChrome changes it. isVisibleTo(this) looks at the column's own
        // visibility, even while the window itself is hidden.
        const bool wasShown = m_sidebarColumn->isVisibleTo(this);
        updateChrome();
        // Only switching the workspace on asks for room; switching it off keeps the size.
        if (key == SettingsKeys::showWorkspace && Settings::shared().showWorkspace() && !wasShown
            && isWorkspaceSidebarShown())
            Q_EMIT workspaceWidthNeeded();
    }
}

void MainView::updateChrome()
{
    const bool distractionFree = Settings::shared().distractionFree();
    // Tabs show only when at least one document is open and distraction-free mode is off.
    const bool tabs = !m_manager.documents().isEmpty() && !distractionFree;
    m_tabBar->setVisible(tabs);
    m_tabDivider->setVisible(tabs);
    m_sidebarColumn->setVisible(isWorkspaceSidebarShown());
    const QSize minimum = minimumContentSize();
    // updateGeometry runs only when the minimum changes, so the host recomputes its minimum size
    // only then.
    if (minimum != m_minimumSize) {
        m_minimumSize = minimum;
        updateGeometry();
    }
}

QSize MainView::minimumSizeHint() const
{
    // What the sidebar, the outline and the panes need side by side, and never less
    // than the window's own floor; a fixed minimum would let the window cut them off.
    return QWidget::minimumSizeHint().expandedTo(minimumContentSize());
}

void MainView::showSelection()
{
    TabDocument *selected = m_manager.selectedDocument();
    const QUuid id = selected ? selected->id() : QUuid();
    // The pane is also rebuilt when a document is selected but m_pane is null, because the guarded
    // pointer clears itself if the pane was destroyed.
    if (id != m_paneDocumentId || (selected && !m_pane)) {
        // Another document: a fresh pane. The editor's text, undo history, selection and
        // scroll position stay with the tab for as long as it is open.
        if (DocumentContentView *old = m_pane) {
            old->keepEditorState();
            m_stack->removeWidget(old);
            old->hide();
            // The old pane is cut off from this view before its deferred deletion, so none of its
            // signals reach MainView in the meantime.
            old->disconnect(this);
            old->deleteLater();
            m_pane = nullptr;
        }
        // The id is recorded even when it is null, so deselection is handled once and not on every
        // call.
        m_paneDocumentId = id;
        if (selected) {
            m_pane = new DocumentContentView(m_manager, selected, this);
            m_pane->toolbar()->setExportCommands(m_exports);
            m_pane->toolbar()->setWorkspaceToggleShown(m_sidebar != nullptr);
            m_stack->addWidget(m_pane);
            m_stack->setCurrentWidget(m_pane);
            // Typing after New or a tab switch goes into the document without a click.
            m_pane->focusEditor();
        } else {
            m_stack->setCurrentWidget(m_emptyState);
        }
        // Emitted only when the pane was replaced; the pane is null when the empty state shows.
        Q_EMIT documentPaneChanged(m_pane);
    }
    // These run on every call, also when the pane is kept, so the title follows a rename or a
    // save.
    watchSelectedDocument();
    scheduleTitleUpdate();
}

void MainView::watchSelectedDocument()
{
    TabDocument *selected = m_manager.selectedDocument();
    // Each document is connected only once; the previous document's connections to this view are
    // removed.
    if (m_watched == selected)
        return;
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = selected;
    if (selected) {
        connect(selected, &TabDocument::fileURLChanged, this, &MainView::scheduleTitleUpdate);
        connect(selected, &TabDocument::isModifiedChanged, this, &MainView::scheduleTitleUpdate);
    }
}

void MainView::scheduleTitleUpdate()
{
    // After the current change has settled, as one update per turn of the loop.
    if (m_titleUpdateQueued)
        return;
    // Calls made before the event loop next runs collapse into a single updateTitle.
    m_titleUpdateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_titleUpdateQueued = false;
        updateTitle();
    });
}

void MainView::updateTitle()
{
    const TabDocument *selected = m_manager.selectedDocument();
    QString title = emptyTitle;
    if (selected) {
        title = selected->title();
        if (selected->isModified())
            title += QStringLiteral(" \u2014 Edited");
    }
    // Nothing is emitted when both the stored title and the widget's window title already match.
    if (title == m_title && windowTitle() == title)
        return;
    m_title = title;
    setWindowTitle(title);
    Q_EMIT windowTitleTextChanged(title);
}
