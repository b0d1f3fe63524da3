#pragma once

// A desktop whose browser cannot start, for its lifetime: every program the launcher
// runs fails as xdg-open does without an application for a link, the alerts the user
// would see are kept, and a link handed to Qt's URL handler, past the launcher and
// its alert, is caught here unopened. A test that uses it lists this header among
// its sources, for moc.
#include "RecordingLauncher.h"
#include "ScriptedAlertPresenter.h"

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

class FailingDesktop : public QObject
{
    Q_OBJECT
public:
    FailingDesktop()
    {
        launcher.failure = HandOffFailure{HandOffFailure::Kind::Exited, QString(), 3};
        for (const QString &scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "openUnchecked");
    }
    ~FailingDesktop() override
    {
        for (const QString &scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

    RecordingLauncher launcher;
    ScriptedAlertPresenter alerts;
    QList<QUrl> unchecked;

public Q_SLOTS:
    void openUnchecked(const QUrl &url) { unchecked.append(url); }

private:
    static QStringList schemes() { return {QStringLiteral("http"), QStringLiteral("https")}; }
};
