#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DocumentManager;
class QSocketNotifier;
class TabDocument;

// Sends every way out of the application through DocumentManager's quit gate.
// The window's Quit command and its close button call requestQuit(); the desktop's
// logout arrives as QGuiApplication::commitDataRequest and may be refused; SIGTERM
// cannot be refused, so it writes the session and the snapshots without asking and
// then quits (with unsavedTextLostExitCode when some unsaved text went with it). Both
// forced ways log the tabs whose text went. One gate per process; it builds no widgets.
class QuitGate : public QObject
{
    Q_OBJECT
public:
    // The exit code after SIGTERM when unsaved text could be written nowhere, or is
    // decrypted text that is never written in clear (EX_IOERR of sysexits), told apart
    // from 0, from 1 (a second launch the running one did not answer) and from 128 + n
    // (a crash by signal n).
    static constexpr int unsavedTextLostExitCode = 74;

    explicit QuitGate(DocumentManager &manager, QObject *parent = nullptr);
    ~QuitGate() override;

    // True when the application may quit now (the user answered every prompt).
    bool requestQuit();
    // The logout question: with interaction allowed the user is asked and may refuse
    // (false); without it the state is written as for SIGTERM and the logout goes on.
    bool commitData(bool interactionAllowed);
    // Catches SIGTERM through a socket pair the event loop watches. False when the
    // handler could not be set up (or another gate already has it).
    bool installTerminationHandler();
    // Start-up is over and the application's event loop takes over. Until then a
    // SIGTERM (answered inside a start-up alert's own loop) ends the process itself
    // once the state is written: quitting the loop would end only the alert.
    void mainLoopStarting() { m_mainLoopRunning = true; }

private:
    void handleTerminationSignal();
    // Logs the tabs whose unsaved text goes with the process; false when there are none.
    bool logLostText(const QList<TabDocument *> &lost, const QString &occasion) const;
    static void onTerminationSignal(int signalNumber);

    DocumentManager &m_manager;
    QSocketNotifier *m_notifier = nullptr;
    bool m_ownsHandler = false;
    bool m_mainLoopRunning = false;
};
