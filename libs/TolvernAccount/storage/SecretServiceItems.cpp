#include "SecretServiceItems.h"

#include <libsecret/secret.h>

#include <QAbstractEventDispatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <coroutine>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace SecretServiceItems {

namespace {
constexpr const char *busName = "org.freedesktop.secrets";
constexpr const char *servicePath = "/org/freedesktop/secrets";
// Answers about the keyring's state, not the user: they come quickly or not at all.
constexpr int probeTimeoutMs = 5000;

// Set once a call failed while the service could not be reached or answered with
// errors: later calls look whether it is back before they go to it.
std::atomic<bool> &failedBefore()
{
    static std::atomic<bool> failed{false};
    return failed;
}

// Set once ensureUsable() asked the desktop: the process's one request to the user.
std::atomic<bool> &userAsked()
{
    static std::atomic<bool> asked{false};
    return asked;
}

GVariant *probe(GDBusConnection *bus, const char *path, const char *interface, const char *method,
                GVariant *arguments, const GVariantType *replyType, GError **error)
{
    // Never starts a service just to ask about it.
    return g_dbus_connection_call_sync(bus, busName, path, interface, method, arguments, replyType,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, probeTimeoutMs, nullptr, error);
}

// Asked without a prompt and without starting the service. A service that answers
// with an error of its own is failing, not waiting for the user.
KeyringState readiness()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return KeyringState::noService;
    }
    KeyringState result = KeyringState::locked;
    GVariant *alias = probe(bus, servicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                            g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &error);
    if (!alias) {
        const std::int32_t status = statusFor(error);
        if (status == notAvailable)
            result = KeyringState::noService;
        else if (status == otherFailure)
            result = KeyringState::failing;
        g_clear_error(&error);
    } else {
        const gchar *path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        if (std::strcmp(path, "/") == 0) {
            result = KeyringState::noKeyring;
        } else {
            GVariant *locked = probe(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                     G_VARIANT_TYPE("(v)"), &error);
            if (locked) {
                GVariant *value = nullptr;
                g_variant_get(locked, "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value))
                    result = KeyringState::ready;
                g_variant_unref(value);
                g_variant_unref(locked);
            }
            g_clear_error(&error);
        }
        g_variant_unref(alias);
    }
    g_object_unref(bus);
    // libsecret keeps its connection to the service that went; one started later
    // is reached through a new one.
    if (result == KeyringState::noService)
        secret_service_disconnect();
    return result;
}

// The status a call would meet in this state, without making it.
std::int32_t statusOf(KeyringState state)
{
    switch (state) {
    case KeyringState::ready:
        return success;
    case KeyringState::locked:
    case KeyringState::noKeyring:
        return interactionNotAllowed;
    case KeyringState::noService:
        return notAvailable;
    case KeyringState::failing:
        return otherFailure;
    }
    return otherFailure;
}

// Before a call: after a failure, a service that is gone or failing is answered for
// without going to it; anything else goes on.
std::int32_t gate()
{
    if (!failedBefore().load())
        return success;
    const KeyringState state = readiness();
    if (state == KeyringState::noService || state == KeyringState::failing)
        return statusOf(state);
    return success;
}

// After a call: a failure while the keyring is not ready is remembered.
std::int32_t settle(std::int32_t status)
{
    if (status != success && status != itemNotFound && readiness() != KeyringState::ready)
        failedBefore().store(true);
    return status;
}

const SecretSchema *schema()
{
    // Matched by attributes alone, so other keyring tools can find the items by
    // service and account.
    static const SecretSchema value = {
        "com.tolvern.account.Item",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"application_tag", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key_class", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

GHashTable *table(const Attributes &attributes)
{
    GHashTable *result = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        g_hash_table_insert(result, g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return result;
}

// Any call through libsecret starts a service the bus knows how to start; this one
// finds nothing and asks nobody.
void startService()
{
    GHashTable *fields = table({{QStringLiteral("service"), QStringLiteral("com.tolvern.account.probe")}});
    GError *error = nullptr;
    GList *items = secret_password_searchv_sync(schema(), fields, SECRET_SEARCH_NONE, nullptr, &error);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(fields);
    g_clear_error(&error);
}

// The state a store or an explicit request meets: a service the bus can start is
// started first, unless one failed before in this run.
KeyringState stateStartingService(bool evenAfterFailure)
{
    KeyringState state = readiness();
    if (state == KeyringState::noService && (evenAfterFailure || !failedBefore().load())) {
        startService();
        state = readiness();
    }
    return state;
}

// The state checks block for up to probeTimeoutMs, and starting a service for longer:
// a caller on the window thread waits for them on a pool thread instead.
template<typename Check>
auto offThisThread(Check check)
{
    return QtConcurrent::run(std::move(check));
}

// A GLib asynchronous call awaited in a coroutine (co_await call.answer()). Its callback
// comes on the GLib main context of the thread that started it, which Qt's event
// dispatcher runs on Linux; where Qt was told to use another dispatcher, a timer turns
// that context while the call is out. Either way the thread goes on with its events
// meanwhile.
class GLibCall
{
public:
    using Start = std::function<void(GAsyncReadyCallback callback, gpointer data)>;

    explicit GLibCall(Start start)
        : m_start(std::move(start))
    {
    }
    ~GLibCall()
    {
        if (m_result)
            g_object_unref(m_result);
    }
    GLibCall(const GLibCall &) = delete;
    GLibCall &operator=(const GLibCall &) = delete;

    struct Answer
    {
        GLibCall *call;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> waiter) { return call->suspend(waiter); }
        // Owned by the call until it ends.
        GAsyncResult *await_resume() const noexcept { return call->m_result; }
    };
    Answer answer() { return Answer{this}; }

private:
    bool suspend(std::coroutine_handle<> waiter)
    {
        m_starting = true;
        m_start(&GLibCall::finished, this);
        m_starting = false;
        if (m_result)
            return false;
        m_waiter = waiter;
        const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
            m_pump = std::make_unique<QTimer>();
            m_pump->setInterval(20);
            QObject::connect(m_pump.get(), &QTimer::timeout, [] { g_main_context_iteration(nullptr, FALSE); });
            m_pump->start();
        }
        return true;
    }

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        auto *self = static_cast<GLibCall *>(data);
        self->m_result = G_ASYNC_RESULT(g_object_ref(result));
        if (self->m_starting)
            return;
        if (self->m_pump)
            self->m_pump->stop();
        std::exchange(self->m_waiter, {}).resume();
    }

    Start m_start;
    GAsyncResult *m_result = nullptr;
    bool m_starting = false;
    std::coroutine_handle<> m_waiter;
    std::unique_ptr<QTimer> m_pump;
};

// The request to the desktop while it is out: later callers wait for its answer.
struct Request
{
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }

    // The caller keeps the request alive while it waits.
    struct Wait
    {
        Request *request;
        bool await_ready() const noexcept { return request->done; }
        void await_suspend(std::coroutine_handle<> waiter) { request->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

std::shared_ptr<Request> &pendingRequest()
{
    static std::shared_ptr<Request> request;
    return request;
}

// Asks the desktop to unlock the default keyring, or to make one when there is none.
// The answer that counts is the keyring's state afterwards: a dismissed prompt is no
// error to libsecret.
QCoro::Task<GError *> askDesktop()
{
    GError *error = nullptr;
    GLibCall connecting([](GAsyncReadyCallback callback, gpointer data) {
        secret_service_get(SECRET_SERVICE_NONE, nullptr, callback, data);
    });
    SecretService *service = secret_service_get_finish(co_await connecting.answer(), &error);
    if (!service)
        co_return error;
    GLibCall reading([service](GAsyncReadyCallback callback, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, callback,
                                    data);
    });
    SecretCollection *collection = secret_collection_for_alias_finish(co_await reading.answer(), &error);
    if (!collection && !error) {
        // Made as a first store would make it, asking for its password.
        GLibCall creating([service](GAsyncReadyCallback callback, gpointer data) {
            secret_collection_create(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                     SECRET_COLLECTION_CREATE_NONE, nullptr, callback, data);
        });
        collection = secret_collection_create_finish(co_await creating.answer(), &error);
    } else if (collection) {
        GList *objects = g_list_append(nullptr, collection);
        GLibCall unlocking([service, objects](GAsyncReadyCallback callback, gpointer data) {
            secret_service_unlock(service, objects, nullptr, callback, data);
        });
        secret_service_unlock_finish(service, co_await unlocking.answer(), nullptr, &error);
        g_list_free(objects);
    }
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    co_return error;
}
} // namespace

KeyringState keyringState()
{
    return readiness();
}

std::int32_t statusFor(const GError *error)
{
    if (!error)
        return success;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return interactionNotAllowed;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return itemNotFound;
        return otherFailure;
    }
    // A dismissed unlock prompt.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return interactionNotAllowed;
    if (error->domain == G_DBUS_ERROR) {
        if (g_dbus_error_is_remote_error(error)) {
            gchar *remote = g_dbus_error_get_remote_error(error);
            const bool locked = remote && std::strcmp(remote, "org.freedesktop.Secret.Error.IsLocked") == 0;
            g_free(remote);
            if (locked)
                return interactionNotAllowed;
        }
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return notAvailable;
        default:
            return otherFailure;
        }
    }
    // No session bus to connect to (missing socket, no address, no autolaunch).
    if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR)
        return notAvailable;
    return otherFailure;
}

std::int32_t store(const Attributes &attributes, const QString &label, const QByteArray &secret)
{
    // Into the default keyring only as it is: libsecret's own store would unlock it, or
    // make one, and wait for the user.
    const KeyringState state = stateStartingService(false);
    if (state != KeyringState::ready)
        return settle(statusOf(state));
    GError *error = nullptr;
    std::int32_t status = otherFailure;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    SecretCollection *collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                   nullptr, &error)
                : nullptr;
    if (collection) {
        GHashTable *fields = table(attributes);
        SecretValue *value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
        // Locked since the look above: the service refuses the item (IsLocked), and no
        // prompt follows.
        SecretItem *item = secret_item_create_sync(collection, schema(), fields, label.toUtf8().constData(), value,
                                                   SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(fields);
        if (item) {
            status = success;
            g_object_unref(item);
        }
        g_object_unref(collection);
    } else if (service && !error) {
        // The default keyring went since the look above.
        status = interactionNotAllowed;
    }
    if (service)
        g_object_unref(service);
    if (status != success && error && statusFor(error) != success)
        status = statusFor(error);
    // No such item, from a create: the collection went.
    if (status == itemNotFound)
        status = interactionNotAllowed;
    g_clear_error(&error);
    return settle(status);
}

Lookup lookup(const Attributes &attributes)
{
    if (const std::int32_t refused = gate())
        return Lookup{refused, {}};
    GHashTable *fields = table(attributes);
    GError *error = nullptr;
    Lookup result;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Without SECRET_SEARCH_UNLOCK: a locked item is found, not unlocked.
    GList *items = service ? secret_service_search_sync(service, schema(), fields, SECRET_SEARCH_LOAD_SECRETS, nullptr,
                                                        &error)
                           : nullptr;
    g_hash_table_unref(fields);
    if (error) {
        result.status = statusFor(error);
        g_clear_error(&error);
    } else if (!items) {
        result.status = itemNotFound;
    } else {
        // The search puts an unlocked match first.
        SecretItem *item = SECRET_ITEM(items->data);
        SecretValue *value = nullptr;
        if (secret_item_get_locked(item)) {
            result.status = interactionNotAllowed;
        } else if (!(value = secret_item_get_secret(item))) {
            result.status = otherFailure;
        } else {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            result.status = success;
            result.secret = QByteArray(bytes, qsizetype(length));
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    if (service)
        g_object_unref(service);
    settle(result.status);
    return result;
}

std::int32_t clear(const Attributes &attributes)
{
    const KeyringState state = readiness();
    // libsecret removes unlocked items only; a locked keyring may hold more.
    if (state == KeyringState::locked)
        return settle(interactionNotAllowed);
    if (failedBefore().load() && (state == KeyringState::noService || state == KeyringState::failing))
        return statusOf(state);
    GHashTable *fields = table(attributes);
    GError *error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), fields, nullptr, &error);
    g_hash_table_unref(fields);
    std::int32_t status = error ? statusFor(error) : (removed ? success : itemNotFound);
    g_clear_error(&error);
    return settle(status);
}

QCoro::Task<std::int32_t> ensureUsable()
{
    // A request is out: its answer is this call's too.
    const std::shared_ptr<Request> pending = pendingRequest();
    if (pending) {
        co_await Request::Wait{pending.get()};
        co_return statusOf(co_await offThisThread(readiness));
    }
    // The one request is spent: only look again, so that a keyring unlocked or
    // started since then is used, and one still locked is said at once.
    if (userAsked().load())
        co_return statusOf(co_await offThisThread(readiness));
    // Out from before the first look: a call made while it runs waits for this one
    // rather than asking the desktop too.
    const auto request = std::make_shared<Request>();
    pendingRequest() = request;
    std::int32_t status = success;
    switch (co_await offThisThread([] { return stateStartingService(true); })) {
    case KeyringState::ready:
        break;
    case KeyringState::noService:
        status = co_await offThisThread([] { return settle(notAvailable); });
        break;
    case KeyringState::failing:
        status = co_await offThisThread([] { return settle(otherFailure); });
        break;
    case KeyringState::locked:
    case KeyringState::noKeyring: {
        // Whatever the user answers, this was the process's one request.
        userAsked().store(true);
        auto asking = askDesktop();
        GError *error = co_await std::move(asking);
        status = co_await offThisThread(readiness) == KeyringState::ready ? success : interactionNotAllowed;
        if (status != success && error && statusFor(error) != success && statusFor(error) != itemNotFound)
            status = statusFor(error);
        g_clear_error(&error);
        status = co_await offThisThread([status] { return settle(status); });
        break;
    }
    }
    pendingRequest().reset();
    request->finish();
    co_return status;
}

QCoro::Task<bool> knownUnusable()
{
    if (const std::shared_ptr<Request> pending = pendingRequest())
        co_await Request::Wait{pending.get()};
    const bool asked = userAsked().load();
    if (!asked && !failedBefore().load())
        co_return false;
    switch (co_await offThisThread(readiness)) {
    case KeyringState::ready:
        co_return false;
    case KeyringState::locked:
    case KeyringState::noKeyring:
        // Not asked yet: ensureUsable() would still ask the user.
        co_return asked;
    case KeyringState::noService:
    case KeyringState::failing:
        co_return true;
    }
    co_return false;
}

} // namespace SecretServiceItems
