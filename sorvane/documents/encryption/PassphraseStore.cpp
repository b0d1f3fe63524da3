#include "PassphraseStore.h"

#include "UserPresence.h"
#include "documents/DocumentsLog.h"

#include "storage/SecretServiceItems.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

#include <libsecret/secret.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace {
const SecretSchema *schema()
{
    // Matched by attributes alone, so the items are the plain service/account
    // pairs other keyring tools show and find.
    static const SecretSchema value = {
        "dev.tolvern.sorvane.EncryptionPassphrase",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// The keyring's own words go to the log; the caller tells the user what failed.
void noteError(GError **error, const char *action)
{
    if (!*error)
        return;
    qCWarning(lcDocuments).nospace() << "The keyring could not " << action << ": " << (*error)->message;
    g_clear_error(error);
}

GHashTable *itemAttributes(const QByteArray &account)
{
    GHashTable *result = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(result, const_cast<char *>("service"), const_cast<char *>(PassphraseStore::service));
    g_hash_table_insert(result, const_cast<char *>("account"), const_cast<char *>(account.constData()));
    return result;
}

// Waits in a local event loop, as a modal dialog does, until the function end() hands
// out is called: the windows keep painting and taking input meanwhile. The keyring's
// answers come on the GLib main context, which Qt's event dispatcher runs on Linux;
// under another dispatcher a timer turns that context.
class LocalWait
{
public:
    // Ends the wait; harmless once the wait is over.
    std::function<void()> end() const
    {
        return [state = m_state] {
            state->ended = true;
            if (state->loop)
                state->loop->quit();
        };
    }
    // False when the loop was ended by the application quitting first.
    bool exec()
    {
        if (m_state->ended)
            return true;
        QEventLoop loop;
        QTimer pump;
        const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
            QObject::connect(&pump, &QTimer::timeout, [] { g_main_context_iteration(nullptr, FALSE); });
            pump.start(20);
        }
        m_state->loop = &loop;
        loop.exec();
        m_state->loop = nullptr;
        return m_state->ended;
    }

private:
    struct State {
        bool ended = false;
        QEventLoop *loop = nullptr;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// One asynchronous libsecret call, waited for locally. Answers the call's result (owned
// by the caller), or none when the application quit first: then the call is cancelled.
GAsyncResult *awaitKeyringCall(const std::function<void(GCancellable *, GAsyncReadyCallback, gpointer)> &start)
{
    struct Answer {
        GAsyncResult *result = nullptr;
        bool abandoned = false;
        std::function<void()> end;
    };
    LocalWait wait;
    // Shared with the callback, which may come after the wait gave up.
    auto answer = std::make_shared<Answer>();
    answer->end = wait.end();
    GCancellable *cancellable = g_cancellable_new();
    start(
        cancellable,
        [](GObject *, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer> *>(data));
            if ((*held)->abandoned)
                return;
            (*held)->result = G_ASYNC_RESULT(g_object_ref(result));
            (*held)->end();
        },
        new std::shared_ptr<Answer>(answer));
    if (!wait.exec()) {
        answer->abandoned = true;
        g_cancellable_cancel(cancellable);
    }
    g_object_unref(cancellable);
    return std::exchange(answer->result, nullptr);
}

QCoro::Task<void> deliverStatus(QCoro::Task<std::int32_t> task, std::shared_ptr<std::int32_t> status,
                                std::function<void()> end)
{
    try {
        *status = co_await std::move(task);
    } catch (...) {
        *status = SecretServiceItems::otherFailure;
    }
    end();
}

// The launch's one request to the user, shared with the account: unlocks the default
// keyring, or makes one, only if nothing has asked the desktop before in this process;
// a request already out is waited for. Answers whether items can be read and stored now.
bool keyringUsable()
{
    LocalWait wait;
    auto status = std::make_shared<std::int32_t>(SecretServiceItems::interactionNotAllowed);
    deliverStatus(SecretServiceItems::ensureUsable(), status, wait.end());
    if (!wait.exec())
        return false;
    if (*status != SecretServiceItems::success)
        qCWarning(lcDocuments) << "The keyring could not be used, status" << *status;
    return *status == SecretServiceItems::success;
}

bool keyringKnownUnusable()
{
    LocalWait wait;
    auto unusable = std::make_shared<bool>(false);
    [](std::shared_ptr<bool> into, std::function<void()> end) -> QCoro::Task<void> {
        auto looking = SecretServiceItems::knownUnusable();
        *into = co_await std::move(looking);
        end();
    }(unusable, wait.end());
    return wait.exec() && *unusable;
}

// The passphrase items for the account; with their secrets when asked. Never unlocks:
// a locked item is found, locked. Nothing when the keyring could not be asked (no
// Secret Service on the bus, or the search failed), which is not the same as none.
std::optional<GList *> searchItems(const QByteArray &account, bool withSecrets)
{
    GHashTable *fields = itemAttributes(account);
    const auto flags = withSecrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE;
    GAsyncResult *result = awaitKeyringCall([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_search(nullptr, schema(), fields, flags, cancellable, done, data);
    });
    g_hash_table_unref(fields);
    if (!result)
        return std::nullopt;
    GError *error = nullptr;
    GList *items = secret_service_search_finish(nullptr, result, &error);
    g_object_unref(result);
    if (error) {
        noteError(&error, withSecrets ? "give a passphrase" : "search for a passphrase");
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    return items;
}

// Into the default keyring as it is now: libsecret's own store would unlock it, or
// make one, and so ask the user a second time in the launch.
bool createItem(const QByteArray &account, const QByteArray &secret)
{
    GError *error = nullptr;
    GAsyncResult *connected = awaitKeyringCall([](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
    });
    SecretService *service = connected ? secret_service_get_finish(connected, &error) : nullptr;
    if (connected)
        g_object_unref(connected);
    SecretCollection *collection = nullptr;
    if (service) {
        GAsyncResult *found = awaitKeyringCall([service](GCancellable *cancellable, GAsyncReadyCallback done,
                                                         gpointer data) {
            secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, done,
                                        data);
        });
        collection = found ? secret_collection_for_alias_finish(found, &error) : nullptr;
        if (found)
            g_object_unref(found);
    }
    bool added = false;
    if (collection) {
        GHashTable *fields = itemAttributes(account);
        SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
        // Locked since the gate: the service refuses the item, and no prompt follows.
        GAsyncResult *created = awaitKeyringCall([&](GCancellable *cancellable, GAsyncReadyCallback done,
                                                     gpointer data) {
            secret_item_create(collection, schema(), fields, account.constData(), value, SECRET_ITEM_CREATE_REPLACE,
                               cancellable, done, data);
        });
        secret_value_unref(value);
        g_hash_table_unref(fields);
        if (SecretItem *item = created ? secret_item_create_finish(created, &error) : nullptr) {
            added = true;
            g_object_unref(item);
        }
        if (created)
            g_object_unref(created);
        g_object_unref(collection);
    }
    if (service)
        g_object_unref(service);
    noteError(&error, "store a passphrase");
    return added;
}

// Removes the unlocked items for the account; true when there was one.
bool clearItems(const QByteArray &account)
{
    GHashTable *fields = itemAttributes(account);
    GAsyncResult *result = awaitKeyringCall([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_clearv(schema(), fields, cancellable, done, data);
    });
    g_hash_table_unref(fields);
    GError *error = nullptr;
    const gboolean removed = result && secret_password_clear_finish(result, &error);
    if (result)
        g_object_unref(result);
    noteError(&error, "remove a passphrase");
    return removed;
}
} // namespace

PassphraseStore::PassphraseStore(UserPresence &presence)
    : m_presence(&presence)
{
}

PassphraseStore PassphraseStore::shared()
{
    return PassphraseStore(UserPresence::shared());
}

bool PassphraseStore::store(const QString &passphrase, const QString &account) const
{
    if (!keyringUsable())
        return false;
    const QByteArray accountBytes = account.toUtf8();
    clearItems(accountBytes);
    QByteArray secret = passphrase.toUtf8();
    const bool added = createItem(accountBytes, secret);
    explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    return added;
}

bool PassphraseStore::isKnownUnusable()
{
    return keyringKnownUnusable();
}

std::optional<QString> PassphraseStore::read(const QString &account, ReadFailure *failure) const
{
    if (failure)
        *failure = ReadFailure::none;
    const auto fail = [failure](ReadFailure why = ReadFailure::keyring) -> std::optional<QString> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    const QByteArray accountBytes = account.toUtf8();
    // Asking for the login password only makes sense when there is something to unlock,
    // and a keyring that stays locked for this launch unlocks nothing.
    const std::optional<GList *> stored = searchItems(accountBytes, false);
    if (!stored)
        return fail();
    if (!*stored)
        return std::nullopt;
    g_list_free_full(*stored, g_object_unref);
    if (keyringKnownUnusable())
        return fail();
    switch (m_presence->confirm(QStringLiteral("Unlock this sorv.ane document"))) {
    case UserPresence::Answer::confirmed:
        break;
    case UserPresence::Answer::cancelled:
        return std::nullopt;
    case UserPresence::Answer::refused:
        return fail(ReadFailure::presenceRefused);
    }
    if (!keyringUsable())
        return fail();

    const std::optional<GList *> items = searchItems(accountBytes, true);
    if (!items || !*items)
        return fail();
    // The search puts an unlocked item first.
    auto *item = SECRET_ITEM((*items)->data);
    SecretValue *value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    g_list_free_full(*items, g_object_unref);
    if (!value)
        return fail();
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    secret_value_unref(value);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool PassphraseStore::remove(const QString &account) const
{
    return keyringUsable() && clearItems(account.toUtf8());
}
