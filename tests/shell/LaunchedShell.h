#pragma once

#include "ScriptedAlertPresenter.h"
#include "documents/DocumentManager.h"
#include "platform/BundleInfo.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "shell/ShellWorkspace.h"
#include "shell/SorvaneApp.h"
#include "window/MainWindow.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

// The application launched in this process around its real window, past the first
// launch, with no session to bring back and the workspace hidden with no folder, with
// the shell's workspace (or none) and every alert answered by the test. `values` are
// set and `clearedKeys` go back to their defaults before the launch.
class LaunchedShell
{
public:
    LaunchedShell(const QJsonObject &values, const QStringList &clearedKeys, bool withWorkspace = true)
    {
        Settings &settings = Settings::shared();
        settings.setValue(SettingsKeys::hasOpenedWelcomeDoc, true);
        settings.setValue(SettingsKeys::hasPromptedForDefaultHandler, true);
        settings.setValue(SettingsKeys::restoreSession, false);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue(it.key(), it.value());
        for (const QString &key :
             QStringList{SettingsKeys::showWorkspace, SettingsKeys::agentWorkspaceRootBookmark} + clearedKeys)
            settings.remove(key);
        BundleInfo::setInfoForTesting(QVariantMap());
        if (withWorkspace)
            workspace = std::make_unique<ShellWorkspace>();
        AppDelegate::LaunchEnvironment environment;
        environment.executablePath = QStringLiteral("/usr/local/bin/sorvane");
        app = std::make_unique<SorvaneApp>(LaunchSeams{workspace.get()}, environment);
        app->launch();
    }

    ~LaunchedShell()
    {
        app.reset();
        workspace.reset();
        QThreadPool::globalInstance()->waitForDone();
        BundleInfo::setInfoForTesting(std::nullopt);
    }

    LaunchedShell(const LaunchedShell &) = delete;
    LaunchedShell &operator=(const LaunchedShell &) = delete;

    MainWindow &window() const { return *app->mainWindow(); }
    DocumentManager &manager() const { return app->delegate().documentManager(); }

    QTemporaryDir dir;
    ScriptedAlertPresenter alerts;
    std::unique_ptr<ShellWorkspace> workspace;
    std::unique_ptr<SorvaneApp> app;
};
