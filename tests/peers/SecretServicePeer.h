#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <memory>

// A Secret Service (org.freedesktop.secrets) on a session bus, played from a thread of
// its own so that it answers while the test's thread waits: one default keyring that
// is missing, locked or unlocked, its items, and the prompts a client is handed to
// unlock the keyring or make one. A prompt stays up until the test answers it, as a
// desktop's does while nobody is at the keyboard; unlike a desktop's, it takes no
// keys. It speaks the plain session algorithm, which clients fall back to.
class SecretServicePeer
{
public:
    enum class Keyring { missing, locked, unlocked };
    struct Item {
        QMap<QString, QString> attributes;
        QByteArray secret;
    };

    explicit SecretServicePeer(Keyring keyring, QList<Item> items = {});
    ~SecretServicePeer();
    SecretServicePeer(const SecretServicePeer &) = delete;
    SecretServicePeer &operator=(const SecretServicePeer &) = delete;

    // Takes the service's name on the bus at `busAddress`, or on the process's session
    // bus when it is empty.
    bool start(const QString &busAddress = QString());
    // Starts over with this keyring and these items, and no prompts, under the same
    // name owner (clients keep the owner they found).
    void reset(Keyring keyring, QList<Item> items = {});

    Keyring keyring() const;
    QList<Item> items() const;
    // Prompts clients have shown so far, and those of them not answered yet.
    int promptsShown() const;
    int promptsPending() const;
    // Answers every prompt shown and not answered: the keyring is unlocked (or made,
    // unlocked), or the prompt is dismissed and nothing changes.
    void answerPrompts(bool dismissed);
    // While holding, calls on items (searches, secrets, new items, deletions) wait for
    // their answer until the test releases them, as with a service busy elsewhere;
    // questions about the keyring itself are still answered at once. Not holding any
    // more answers what waits.
    void holdItemCalls(bool holding);
    int itemCallsHeld() const;
    void releaseItemCalls();

    class Service;

private:
    QThread m_thread;
    std::unique_ptr<Service> m_service;
};
