/*
 * Plays a Secret Service as a virtual D-Bus object registered under the root path with SubPath, so
 * every call on that tree reaches handleMessage on the service's own thread. Under the mutex each
 * call is either queued, if holding is on and the call is an item call or a keyring read, or
 * passed to answer(). answer() dispatches by path and interface to property, service, collection,
 * item, prompt and session handlers, all working on one shared keyring state, item list and prompt
 * table. The test thread reads and changes the same state through the public methods, which lock
 * the same mutex. start must run first: it registers the marshalling types, starts the thread and
 * opens the named connection there, and the destructor unregisters and disconnects on that same
 * thread before stopping it.
 */
#include "SecretServicePeer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <optional>
#include <utility>

namespace {
const QString root = QStringLiteral("/org/freedesktop/secrets");
const QString collectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString aliasPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString servicePrefix = QStringLiteral("org.freedesktop.Secret.");

// A secret as the bus carries it: (session, parameters, value, content type).
struct WireSecret {
    QDBusObjectPath session;
    // Left empty in every secret built here.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Writes the fields as one D-Bus structure in the order object path, byte array, byte array,
// string; the reader below must use the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Reads in exactly the order operator<< wrote, so the two stay symmetric.
const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}
} // namespace

// Lets WireSecret travel in QVariant and qdbus_cast; its bus marshalling is registered separately
// in start.
Q_DECLARE_METATYPE(WireSecret)

using StringMap = QMap<QString, QString>;
using SecretsByItem = QMap<QDBusObjectPath, WireSecret>;

class SecretServicePeer::Service : public QDBusVirtualObject
{
public:
    // One stored item; its path is the collection path plus a number from nextItem.
    struct Stored {
        QString path;
        QMap<QString, QString> attributes;
        QByteArray secret;
        QString label;
    };
    // Chooses what a finished prompt returns: unlocked object paths for unlock, the collection
    // path for create.
    enum class Action { unlock, create };
    struct Prompt {
        Action action;
        // What the client asked to unlock; the answer names them as unlocked.
        QList<QDBusObjectPath> objects;
        // shown is set when a client calls Prompt on it; done is set by complete, so a second
        // completion does nothing.
        bool shown = false;
        bool done = false;
    };

    Keyring keyring;
    QList<Stored> items;
    QMap<QString, Prompt> prompts;
    // Neither counter is reset by reset, so item and prompt paths stay unique across resets and an
    // old prompt path never names a new prompt.
    int nextItem = 1;
    int nextPrompt = 1;
    // Looked up by name from release and complete so they send on the connection that start
    // opened.
    QString connectionName;
    bool holdingItemCalls = false;
    QList<QDBusMessage> held;
    bool holdingKeyringReads = false;
    QList<QDBusMessage> heldKeyringReads;
    // Mutable so the const accessors can lock it; the bus thread locks it in handleMessage and the
    // test thread in every public method.
    mutable QMutex mutex;

    static bool isItemCall(const QDBusMessage &message)
    {
        // Matched by member name only, so SearchItems on the service or on the collection both
        // count, as does Delete on any path.
        static const QStringList members{QStringLiteral("SearchItems"), QStringLiteral("GetSecrets"),
                                         QStringLiteral("GetSecret"),   QStringLiteral("SetSecret"),
                                         QStringLiteral("CreateItem"),  QStringLiteral("Delete")};
        return members.contains(message.member());
    }

    static bool isKeyringRead(const QDBusMessage &message)
    {
        // Only property reads on the collection or alias path; property reads on the service root
        // are never held.
        return message.interface() == QLatin1String("org.freedesktop.DBus.Properties")
            && (message.path() == collectionPath || message.path() == aliasPath);
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Held messages are answered later against the state at release time, not the state when
        // they arrived.
        QMutexLocker locker(&mutex);
        if (holdingItemCalls && isItemCall(message))
            held.append(message);
        else if (holdingKeyringReads && isKeyringRead(message))
            heldKeyringReads.append(message);
        else
            connection.send(answer(message));
        // Returns true for every message, so no call under the tree is left unanswered by the bus
        // library.
        return true;
    }

    // Answers what was held, as it stands now.
    void release(QList<QDBusMessage> &waiting)
    {
        // Callers hold the mutex; an empty queue returns before the connection is looked up, which
        // lets the constructor reset before connectionName is set.
        if (waiting.isEmpty())
            return;
        QDBusConnection connection(connectionName);
        // The queue is swapped out empty before sending, so messages go out in arrival order and
        // the queue is clear even while they are answered.
        for (const QDBusMessage &message : std::exchange(waiting, {}))
            connection.send(answer(message));
    }
    // Offers no introspection data.
    QString introspect(const QString &) const override { return QString(); }

    bool exists() const { return keyring != Keyring::missing; }
    bool locked() const { return keyring == Keyring::locked; }

    QList<QDBusObjectPath> itemPaths() const
    {
        QList<QDBusObjectPath> paths;
        for (const Stored &item : items)
            paths.append(QDBusObjectPath(item.path));
        return paths;
    }

    Stored *item(const QString &path)
    {
        for (Stored &candidate : items) {
            if (candidate.path == path)
                return &candidate;
        }
        return nullptr;
    }

    // An item matches when every query pair equals its attribute; an empty query matches every
    // item, and results keep item order.
    QList<QDBusObjectPath> matching(const StringMap &query) const
    {
        QList<QDBusObjectPath> found;
        for (const Stored &candidate : items) {
            bool all = true;
            for (auto it = query.cbegin(); it != query.cend() && all; ++it)
                all = candidate.attributes.value(it.key(), QStringLiteral("\x01")) == it.value();
            if (all)
                found.append(QDBusObjectPath(candidate.path));
        }
        return found;
    }

    QString newPrompt(Action action, const QList<QDBusObjectPath> &objects = {})
    {
        // Paths run root/prompt/1, root/prompt/2 and on.
        const QString path = root + QStringLiteral("/prompt/") + QString::number(nextPrompt++);
        prompts.insert(path, Prompt{action, objects});
        return path;
    }

    // The hold flags are cleared and the queues answered before the keyring changes, so waiting
    // calls get replies computed from the old state.
    void reset(Keyring state, const QList<Item> &stored)
    {
        holdingItemCalls = false;
        holdingKeyringReads = false;
        release(held);
        release(heldKeyringReads);
        keyring = state;
        items.clear();
        prompts.clear();
        // New items take fresh numbers from nextItem and a fixed label.
        for (const Item &item : stored)
            items.append(Stored{collectionPath + QLatin1Char('/') + QString::number(nextItem++), item.attributes,
                                item.secret, QStringLiteral("stored by the test")});
    }

    // Sends the prompt's Completed signal; the keyring changes first, so a client that
    // looks at once sees it.
    void complete(const QString &path, bool dismissed)
    {
        // operator[] would insert an empty prompt for an unknown path; both callers pass only
        // paths already in the table.
        Prompt &prompt = prompts[path];
        if (prompt.done)
            return;
        prompt.done = true;
        QVariant result;
        // Both branches unlock when not dismissed, so a create prompt that is answered turns a
        // missing keyring into an unlocked one.
        if (prompt.action == Action::unlock) {
            if (!dismissed)
                keyring = Keyring::unlocked;
            // A dismissed unlock reports no objects; otherwise it reports exactly the paths the
            // client asked for.
            result = QVariant::fromValue(dismissed ? QList<QDBusObjectPath>() : prompt.objects);
        } else {
            if (!dismissed)
                keyring = Keyring::unlocked;
            // A dismissed create reports "/" as the collection.
            result = QVariant::fromValue(QDBusObjectPath(dismissed ? QStringLiteral("/") : collectionPath));
        }
        QDBusMessage completed =
            QDBusMessage::createSignal(path, servicePrefix + QStringLiteral("Prompt"), QStringLiteral("Completed"));
        // The signal body is (dismissed, variant result); complete may run on the test thread
        // through answerPrompts, sending on the shared named connection.
        completed << dismissed << QVariant::fromValue(QDBusVariant(result));
        QDBusConnection(connectionName).send(completed);
    }

    // Returns the property set for a path and interface, or nullopt when the object does not
    // exist, which answer turns into NoSuchObject.
    std::optional<QVariantMap> properties(const QString &path, const QString &interface)
    {
        // Created and Modified report the same fixed value for every object.
        const auto timestamp = QVariant::fromValue(quint64(1700000000));
        if (path == root && interface == servicePrefix + QStringLiteral("Service")) {
            // Collections lists the one collection only while the keyring exists.
            return QVariantMap{{QStringLiteral("Collections"),
                                QVariant::fromValue(exists() ? QList<QDBusObjectPath>{QDBusObjectPath(collectionPath)}
                                                             : QList<QDBusObjectPath>())}};
        }
        // The default alias answers like the collection itself, and neither exists while the
        // keyring is missing.
        if ((path == collectionPath || path == aliasPath) && exists()
            && interface == servicePrefix + QStringLiteral("Collection")) {
            return QVariantMap{{QStringLiteral("Items"), QVariant::fromValue(itemPaths())},
                               {QStringLiteral("Label"), QStringLiteral("Login")},
                               {QStringLiteral("Locked"), locked()},
                               {QStringLiteral("Created"), timestamp},
                               {QStringLiteral("Modified"), timestamp}};
        }
        if (const Stored *found = item(path); found && interface == servicePrefix + QStringLiteral("Item")) {
            // An item's Locked follows the keyring's state.
            return QVariantMap{{QStringLiteral("Locked"), locked()},
                               {QStringLiteral("Attributes"), QVariant::fromValue(found->attributes)},
                               {QStringLiteral("Label"), found->label},
                               {QStringLiteral("Created"), timestamp},
                               {QStringLiteral("Modified"), timestamp}};
        }
        // Prompts and sessions exist but have no properties: GetAll answers an empty map, Get
        // answers InvalidArgs.
        if (prompts.contains(path) || path.startsWith(root + QStringLiteral("/session/")))
            return QVariantMap();
        return std::nullopt;
    }

    QDBusMessage error(const QDBusMessage &message, const QString &name) const
    {
        return message.createErrorReply(name, QStringLiteral("refused by the stand-in"));
    }

    // Echoes the caller's session, with empty parameters and a fixed content type.
    QDBusMessage secretReply(const QDBusMessage &message, const Stored &found, const QDBusObjectPath &session) const
    {
        return message.createReply(
            QVariant::fromValue(WireSecret{session, {}, found.secret, QStringLiteral("application/octet-stream")}));
    }

    // Callers hold the mutex; the checks run in order properties, service, collection, item,
    // prompt, session, and anything unmatched gets UnknownMethod.
    QDBusMessage answer(const QDBusMessage &message)
    {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        const auto isLockedError = QStringLiteral("org.freedesktop.Secret.Error.IsLocked");
        const auto noSuchObject = QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject");

        if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
            // Argument 0 of Get and GetAll is the interface name.
            const std::optional<QVariantMap> values = properties(path, arguments.value(0).toString());
            if (!values)
                return error(message, noSuchObject);
            if (member == QLatin1String("GetAll"))
                return message.createReply(QVariant::fromValue(*values));
            // Argument 1 is the property name; Set, or Get of a name not in the map, falls through
            // to InvalidArgs.
            if (member == QLatin1String("Get") && values->contains(arguments.value(1).toString()))
                return message.createReply(
                    QVariant::fromValue(QDBusVariant(values->value(arguments.value(1).toString()))));
            return error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        }

        if (path == root && interface == servicePrefix + QStringLiteral("Service")) {
            if (member == QLatin1String("OpenSession")) {
                // Only the plain algorithm is offered; its output is an empty string.
                if (arguments.value(0).toString() != QLatin1String("plain"))
                    return error(message, QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
                // Every session gets the same path, root/session/1.
                return message.createReply(
                    QVariantList{QVariant::fromValue(QDBusVariant(QString())),
                                 QVariant::fromValue(QDBusObjectPath(root + QStringLiteral("/session/1")))});
            }
            if (member == QLatin1String("SearchItems")) {
                const QList<QDBusObjectPath> found = matching(qdbus_cast<StringMap>(arguments.value(0)));
                const QList<QDBusObjectPath> none;
                // The matches go into the unlocked list or the locked list by keyring state: with
                // a locked keyring and two matches the reply is ([], [p1, p2]).
                return message.createReply(QVariantList{QVariant::fromValue(locked() ? none : found),
                                                        QVariant::fromValue(locked() ? found : none)});
            }
            if (member == QLatin1String("Unlock")) {
                const auto objects = qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0));
                // A locked keyring gets a prompt and an empty unlocked list; an unlocked or
                // missing keyring echoes the objects as unlocked with no prompt ("/").
                if (exists() && locked()) {
                    const QDBusObjectPath prompt(newPrompt(Action::unlock, objects));
                    return message.createReply(
                        QVariantList{QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(prompt)});
                }
                return message.createReply(QVariantList{QVariant::fromValue(objects),
                                                        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
            }
            if (member == QLatin1String("Lock")) {
                // Locks at once with no prompt; a missing keyring stays missing but the objects
                // are still echoed.
                if (exists())
                    keyring = Keyring::locked;
                return message.createReply(
                    QVariantList{QVariant::fromValue(qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0))),
                                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
            }
            if (member == QLatin1String("ReadAlias")) {
                // Only the alias "default" is known, and only while the keyring exists.
                const bool known = arguments.value(0).toString() == QLatin1String("default") && exists();
                return message.createReply(
                    QVariant::fromValue(QDBusObjectPath(known ? collectionPath : QStringLiteral("/"))));
            }
            // Accepted and ignored.
            if (member == QLatin1String("SetAlias"))
                return message.createReply();
            if (member == QLatin1String("CreateCollection")) {
                // An existing keyring is returned with no prompt; otherwise the collection is made
                // only when the create prompt is answered.
                if (exists())
                    return message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(collectionPath)),
                                                            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
                const QDBusObjectPath prompt(newPrompt(Action::create));
                return message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                                        QVariant::fromValue(prompt)});
            }
            if (member == QLatin1String("GetSecrets")) {
                SecretsByItem secrets;
                const auto session = arguments.value(1).value<QDBusObjectPath>();
                // A locked keyring yields an empty map, and paths that name no item are skipped,
                // so the reply can be shorter than the request.
                if (!locked()) {
                    for (const QDBusObjectPath &wanted : qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0))) {
                        if (const Stored *found = item(wanted.path()))
                            secrets.insert(wanted, WireSecret{session, {}, found->secret,
                                                              QStringLiteral("application/octet-stream")});
                    }
                }
                return message.createReply(QVariant::fromValue(secrets));
            }
        }

        if (path == collectionPath || path == aliasPath) {
            // Any collection call on a missing keyring fails, before the member is looked at.
            if (!exists())
                return error(message, noSuchObject);
            if (member == QLatin1String("CreateItem")) {
                if (locked())
                    return error(message, isLockedError);
                const auto properties = qdbus_cast<QVariantMap>(arguments.value(0));
                const auto secret = qdbus_cast<WireSecret>(arguments.value(1));
                const auto attributes =
                    qdbus_cast<StringMap>(properties.value(servicePrefix + QStringLiteral("Item.Attributes")));
                Stored *existing = nullptr;
                // With replace set, the last item whose attributes equal the new ones is
                // overwritten, since the loop does not stop at the first match.
                if (arguments.value(2).toBool()) {
                    for (Stored &candidate : items) {
                        if (candidate.attributes == attributes)
                            existing = &candidate;
                    }
                }
                if (!existing) {
                    items.append(Stored{collectionPath + QLatin1Char('/') + QString::number(nextItem++), {}, {}, {}});
                    // The pointer is taken right after the append and used before any other change
                    // to items.
                    existing = &items.last();
                }
                existing->attributes = attributes;
                existing->secret = secret.value;
                // A missing label gives an empty one.
                existing->label = properties.value(servicePrefix + QStringLiteral("Item.Label")).toString();
                return message.createReply(QVariantList{QVariant::fromValue(QDBusObjectPath(existing->path)),
                                                        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
            }
            // Unlike the service's SearchItems, this returns one list whatever the lock state.
            if (member == QLatin1String("SearchItems"))
                return message.createReply(QVariant::fromValue(matching(qdbus_cast<StringMap>(arguments.value(0)))));
        }

        if (Stored *found = item(path)) {
            // While locked every item call fails with IsLocked, Delete included.
            if (locked())
                return error(message, isLockedError);
            if (member == QLatin1String("GetSecret"))
                return secretReply(message, *found, arguments.value(0).value<QDBusObjectPath>());
            if (member == QLatin1String("SetSecret")) {
                // Only the secret's value is kept; session, parameters and content type are
                // dropped.
                found->secret = qdbus_cast<WireSecret>(arguments.value(0)).value;
                return message.createReply();
            }
            if (member == QLatin1String("Delete")) {
                items.removeIf([&path](const Stored &candidate) { return candidate.path == path; });
                // "/" tells the client no prompt is needed.
                return message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))));
            }
        }

        if (prompts.contains(path)) {
            if (member == QLatin1String("Prompt")) {
                // Marks the prompt shown but does not complete it; the test does that with
                // answerPrompts.
                prompts[path].shown = true;
                return message.createReply();
            }
            if (member == QLatin1String("Dismiss")) {
                // complete sends Completed before this reply is returned, so the signal leaves
                // before the method's answer.
                complete(path, true);
                return message.createReply();
            }
        }
        if (path.startsWith(root + QStringLiteral("/session/")) && member == QLatin1String("Close"))
            return message.createReply();
        return error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    }
};

SecretServicePeer::SecretServicePeer(Keyring keyring, QList<Item> items)
    : m_service(std::make_unique<Service>())
{
    // reset runs before connectionName is set; its releases return early on the empty queues.
    m_service->reset(keyring, items);
    m_service->connectionName = QStringLiteral("secret-service-peer");
}

SecretServicePeer::~SecretServicePeer()
{
    // Only a started peer has a running thread and a connection to close.
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            m_service.get(),
            [name = m_service->connectionName] {
                // Qt posts the connection's deletion to its own thread when the last
                // reference goes, and closes it here after that post: a reference of our
                // own, dropped at the end of this block, keeps the deletion after the close.
                QDBusConnection bus(name);
                // Runs on the service's thread and blocks the destructor until it is done, so the
                // name and object are gone before the thread stops.
                bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
                bus.unregisterObject(root, QDBusConnection::UnregisterTree);
                QDBusConnection::disconnectFromBus(name);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        // The thread is fully stopped before the members are destroyed.
        m_thread.wait();
    }
}

bool SecretServicePeer::start(const QString &busAddress)
{
    // The marshalling for these types must exist before any message is decoded or sent.
    qDBusRegisterMetaType<WireSecret>();
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<SecretsByItem>();
    m_thread.start();
    // Moved after the thread starts so the blocking call below runs on that thread.
    m_service->moveToThread(&m_thread);
    bool registered = false;
    // Connected and registered from the service's own thread, which then answers.
    QMetaObject::invokeMethod(
        m_service.get(),
        [this, busAddress, &registered] {
            const QString name = m_service->connectionName;
            // An empty address means the process's session bus.
            QDBusConnection bus = busAddress.isEmpty()
                                      ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                      : QDBusConnection::connectToBus(busAddress, name);
            // True only if the connection is up, the object is registered with SubPath so child
            // paths reach it, and the name is taken.
            registered = bus.isConnected()
                         && bus.registerVirtualObject(root, m_service.get(), QDBusConnection::SubPath)
                         && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
        },
        Qt::BlockingQueuedConnection);
    // BlockingQueuedConnection guarantees registered was written before this read.
    return registered;
}

void SecretServicePeer::reset(Keyring keyring, QList<Item> items)
{
    QMutexLocker locker(&m_service->mutex);
    // Locked because the bus thread may be answering at the same moment.
    m_service->reset(keyring, items);
}

SecretServicePeer::Keyring SecretServicePeer::keyring() const
{
    QMutexLocker locker(&m_service->mutex);
    return m_service->keyring;
}

QList<SecretServicePeer::Item> SecretServicePeer::items() const
{
    QMutexLocker locker(&m_service->mutex);
    QList<Item> made;
    for (const Service::Stored &item : m_service->items)
        made.append(Item{item.attributes, item.secret});
    return made;
}

// Counts prompts ever shown, answered or not; a prompt handed out but never shown is not counted.
int SecretServicePeer::promptsShown() const
{
    QMutexLocker locker(&m_service->mutex);
    return int(std::count_if(m_service->prompts.cbegin(), m_service->prompts.cend(),
                             [](const Service::Prompt &prompt) { return prompt.shown; }));
}

int SecretServicePeer::promptsPending() const
{
    QMutexLocker locker(&m_service->mutex);
    return int(std::count_if(m_service->prompts.cbegin(), m_service->prompts.cend(),
                             [](const Service::Prompt &prompt) { return prompt.shown && !prompt.done; }));
}

// Prompts never shown are left pending; only shown, unanswered ones complete.
void SecretServicePeer::answerPrompts(bool dismissed)
{
    QMutexLocker locker(&m_service->mutex);
    QStringList waiting;
    for (auto it = m_service->prompts.cbegin(); it != m_service->prompts.cend(); ++it) {
        if (it->shown && !it->done)
            waiting.append(it.key());
    }
    // Paths are gathered first so complete, which indexes the map, runs after the iteration is
    // over.
    for (const QString &path : waiting)
        m_service->complete(path, dismissed);
}

void SecretServicePeer::holdItemCalls(bool holding)
{
    QMutexLocker locker(&m_service->mutex);
    m_service->holdingItemCalls = holding;
    // Turning holding off answers what waits at once against the current state.
    if (!holding)
        m_service->release(m_service->held);
}

void SecretServicePeer::releaseItemCalls()
{
    QMutexLocker locker(&m_service->mutex);
    // Answers what waits but keeps holding, so later item calls queue again.
    m_service->release(m_service->held);
}

int SecretServicePeer::itemCallsHeld() const
{
    QMutexLocker locker(&m_service->mutex);
    return int(m_service->held.size());
}

void SecretServicePeer::holdKeyringReads(bool holding)
{
    QMutexLocker locker(&m_service->mutex);
    // Turning holding off answers the waiting reads at once.
    m_service->holdingKeyringReads = holding;
    if (!holding)
        m_service->release(m_service->heldKeyringReads);
}

int SecretServicePeer::keyringReadsHeld() const
{
    QMutexLocker locker(&m_service->mutex);
    return int(m_service->heldKeyringReads.size());
}
