#include "SecretServiceItems.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstring>

namespace SecretServiceItems {

namespace {
constexpr const char *busName = "org.freedesktop.secrets";
constexpr const char *servicePath = "/org/freedesktop/secrets";
// Answers about the keyring's state, not the user: they come quickly or not at all.
constexpr int probeTimeoutMs = 5000;

enum class Readiness { ready, needsUser, noService, failing };

// Set once a call failed while the keyring needed the user, or ensureUsable() asked:
// this process has had its one request to unlock.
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

// Whether items can be read and stored now without the user: a default keyring that
// is unlocked. Asked without a prompt and without starting the service. A service
// that answers with an error of its own is failing, not waiting for the user.
Readiness readiness()
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return Readiness::noService;
    }
    Readiness result = Readiness::needsUser;
    GVariant *alias = probe(bus, servicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                            g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &error);
    if (!alias) {
        const std::int32_t status = statusFor(error);
        if (status == notAvailable)
            result = Readiness::noService;
        else if (status == otherFailure)
            result = Readiness::failing;
        g_clear_error(&error);
    } else {
        const gchar *path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        // "/" is no default keyring yet: making one asks the user for its password.
        if (std::strcmp(path, "/") != 0) {
            GVariant *locked = probe(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                     G_VARIANT_TYPE("(v)"), &error);
            if (locked) {
                GVariant *value = nullptr;
                g_variant_get(locked, "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value))
                    result = Readiness::ready;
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
    if (result == Readiness::noService)
        secret_service_disconnect();
    return result;
}

// The status a call would meet in this state, without making it.
std::int32_t statusOf(Readiness state)
{
    switch (state) {
    case Readiness::ready:
        return success;
    case Readiness::needsUser:
        return interactionNotAllowed;
    case Readiness::noService:
        return notAvailable;
    case Readiness::failing:
        return otherFailure;
    }
    return otherFailure;
}

// Before a call: the status to answer without going to the keyring, or success.
std::int32_t gate()
{
    if (!userAsked().load())
        return success;
    return statusOf(readiness());
}

// After a call: a failure while the keyring needed the user spends the one request.
std::int32_t settle(std::int32_t status)
{
    if (status != success && status != itemNotFound && readiness() != Readiness::ready)
        userAsked().store(true);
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
} // namespace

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
    if (const std::int32_t refused = gate())
        return refused;
    GHashTable *fields = table(attributes);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
    GError *error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(schema(), fields, SECRET_COLLECTION_DEFAULT,
                                                               label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(fields);
    std::int32_t status = stored ? success : statusFor(error);
    if (!stored && status == success)
        status = otherFailure;
    g_clear_error(&error);
    return settle(status);
}

Lookup lookup(const Attributes &attributes)
{
    if (const std::int32_t refused = gate())
        return Lookup{refused, {}};
    GHashTable *fields = table(attributes);
    GError *error = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), fields, nullptr, &error);
    g_hash_table_unref(fields);
    Lookup result;
    if (error) {
        result.status = statusFor(error);
        g_clear_error(&error);
    } else if (!value) {
        result.status = itemNotFound;
    } else {
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        result.status = success;
        result.secret = QByteArray(bytes, qsizetype(length));
    }
    if (value)
        secret_value_unref(value);
    settle(result.status);
    return result;
}

std::int32_t clear(const Attributes &attributes)
{
    if (const std::int32_t refused = gate())
        return refused;
    GHashTable *fields = table(attributes);
    GError *error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), fields, nullptr, &error);
    g_hash_table_unref(fields);
    std::int32_t status = error ? statusFor(error) : (removed ? success : itemNotFound);
    g_clear_error(&error);
    return settle(status);
}

std::int32_t ensureUsable()
{
    // The one request is spent: only look again, so that a keyring unlocked or
    // started since then is used, and one still locked is said at once.
    if (userAsked().load())
        return statusOf(readiness());
    if (readiness() == Readiness::noService) {
        // Any call starts a service the bus knows how to start; this one finds nothing.
        const Lookup started = lookup({{QStringLiteral("service"), QStringLiteral("com.tolvern.account.probe")}});
        if (started.status != success && started.status != itemNotFound)
            return started.status;
    }
    switch (readiness()) {
    case Readiness::ready:
        return success;
    case Readiness::noService:
        return settle(notAvailable);
    case Readiness::failing:
        return settle(otherFailure);
    case Readiness::needsUser:
        break;
    }
    // Whatever the user answers, this was the process's one request.
    userAsked().store(true);
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service) {
        SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &error);
        if (!collection && !error) {
            // No default keyring yet: made as a first store would make it, asking for a password.
            collection = secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
        } else if (collection && secret_collection_get_locked(collection)) {
            GList *objects = g_list_append(nullptr, collection);
            secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
            g_list_free(objects);
        }
        if (collection)
            g_object_unref(collection);
        g_object_unref(service);
    }
    // A dismissed prompt is no error to libsecret: what counts is the keyring now.
    std::int32_t status = readiness() == Readiness::ready ? success : interactionNotAllowed;
    if (status != success && error && statusFor(error) != success)
        status = statusFor(error);
    g_clear_error(&error);
    return settle(status);
}

} // namespace SecretServiceItems
