/*
 * Owns the AI workspace service and the pieces it hangs on the main window: the sidebar, the empty
 * state's root folder, folder search and quick-open. The document manager and the main window come
 * later through the attach calls. The sidebar and the root folder are set on the window only once
 * a window is attached. Quick-open is built on its first show over an index of the home folder. A
 * file picked there opens through the document manager and brings the window forward.
 */
#include "ShellWorkspace.h"

#include "AppDelegate.h"

#include "documents/DocumentManager.h"
#include "platform/homeindex/HomeIndex.h"
#include "platform/Settings.h"
#include "window/EmptyStateView.h"
#include "window/MainView.h"
#include "window/MainWindow.h"
#include "window/WorkspaceRootFolder.h"
#include "workspace/AgentWorkspaceService.h"
#include "workspace/AgentWorkspaceSidebar.h"
#include "workspace/QuickOpenController.h"
#include "workspace/QuickOpenPanel.h"
#include "workspace/WorkspaceSearchController.h"

#include <QDir>

namespace {

// The AI workspace's root folder as the empty state sees it.
class AgentRootFolder : public WorkspaceRootFolder
{
public:
    AgentRootFolder(AgentWorkspaceService &service, QObject *parent)
        : WorkspaceRootFolder(parent)
        , m_service(service)
    {
        // Passes each root change on as rootFolderChanged, so the empty state redraws when a
        // folder is chosen.
        connect(&service, &AgentWorkspaceService::rootPathChanged, this, &WorkspaceRootFolder::rootFolderChanged);
    }

    bool hasRootFolder() const override { return m_service.hasRoot(); }
    void chooseRootFolder() override { m_service.chooseDirectory(); }

private:
    AgentWorkspaceService &m_service;
};

} // namespace

// Uses the application's shared settings.
ShellWorkspace::ShellWorkspace(QObject *parent)
    : ShellWorkspace(Settings::shared(), parent)
{
}

ShellWorkspace::ShellWorkspace(Settings &settings, QObject *parent)
    : QObject(parent)
    , m_agentWorkspace(std::make_unique<AgentWorkspaceService>(settings))
    , m_rootFolder(new AgentRootFolder(*m_agentWorkspace, this))
    , m_folderSearch(std::make_unique<WorkspaceSearchController>())
{
}

ShellWorkspace::~ShellWorkspace() = default;

void ShellWorkspace::attachDocumentManager(DocumentManager *manager)
{
    // May be null; quick-open then drops picked files.
    m_manager = manager;
    m_folderSearch->setDocumentManager(manager);
}

void ShellWorkspace::attachMainWindow(MainWindow *window)
{
    m_window = window;
    m_folderSearch->setAnchorWindow(window);
    attachSidebar();
}

void ShellWorkspace::attachSidebar()
{
    // Without a window nothing is set. Each call builds a fresh sidebar for the window's view.
    if (!m_window)
        return;
    MainView *view = m_window->mainView();
    view->setWorkspaceSidebar(new AgentWorkspaceSidebar(*m_agentWorkspace, view->documentManager()));
    view->emptyState()->setWorkspaceRootFolder(m_rootFolder);
}

bool ShellWorkspace::exists() const
{
    // Always true for this workspace.
    return true;
}

void ShellWorkspace::showQuickOpen()
{
    // Built once and parented to this, then reused by every later show.
    if (!m_quickOpen) {
        m_homeIndex = new HomeIndex(QDir::homePath(), {}, this);
        m_quickOpen = new QuickOpenController(m_homeIndex, this);
        m_quickOpen->setOwnApplication(AppDelegate::desktopId, [this](const QUrl &url) {
            // A file picked before a document manager is attached is dropped.
            if (!m_manager)
                return;
            m_manager->openFile(url);
            if (m_window) {
                m_window->raise();
                m_window->activateWindow();
            }
        });
    }
    // Made once, parented to the window at that moment. The anchor is set again on each show,
    // since the window may have been attached after the panel was made.
    if (!m_quickOpenPanel)
        m_quickOpenPanel = new QuickOpenPanel(m_quickOpen, m_window);
    m_quickOpenPanel->setAnchorWindow(m_window);
    m_quickOpenPanel->showPanel();
}

void ShellWorkspace::showFolderSearch()
{
    m_folderSearch->show();
}
