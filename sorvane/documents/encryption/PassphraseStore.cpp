#include "PassphraseStore.h"

#include "UserPresence.h"
#include "documents/DocumentsLog.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

#include <libsecret/secret.h>

#include <cstring>
#include <functional>
#include <memory>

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

// One libsecret call that may put up the desktop's keyring prompt (to unlock the
// keyring, or to make one), waited for in a local event loop as a modal dialog waits:
// the windows keep painting and taking input while the prompt is up. Its answer comes
// on the GLib main context, which Qt's event dispatcher runs on Linux; under another
// dispatcher a timer turns that context. Answers the call's result (owned by the
// caller), or none when the loop was ended by the application quitting, in which case
// the call is cancelled and its prompt taken down.
GAsyncResult *awaitKeyringCall(const std::function<void(GCancellable *, GAsyncReadyCallback, gpointer)> &start)
{
    struct Wait {
        GAsyncResult *result = nullptr;
        QEventLoop *loop = nullptr;
    };
    // Shared with the callback, which may come after this function gave up.
    auto wait = std::make_shared<Wait>();
    GCancellable *cancellable = g_cancellable_new();
    start(
        cancellable,
        [](GObject *, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait> *>(data));
            (*held)->result = G_ASYNC_RESULT(g_object_ref(result));
            if ((*held)->loop)
                (*held)->loop->quit();
        },
        new std::shared_ptr<Wait>(wait));
    if (!wait->result) {
        QEventLoop loop;
        QTimer pump;
        const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
            QObject::connect(&pump, &QTimer::timeout, [] { g_main_context_iteration(nullptr, FALSE); });
            pump.start(20);
        }
        wait->loop = &loop;
        loop.exec();
        wait->loop = nullptr;
    }
    GAsyncResult *result = std::exchange(wait->result, nullptr);
    if (!result)
        g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return result;
}

// Whether the keyring holds an item for the account; nothing when it could not be
// asked (no Secret Service on the bus, or the search failed), which is not the same
// as holding none.
std::optional<bool> hasItem(const QByteArray &account)
{
    GError *error = nullptr;
    GList *items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error,
                                               "service", PassphraseStore::service,
                                               "account", account.constData(), nullptr);
    const bool failed = error != nullptr;
    noteError(&error, "search for a passphrase");
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (failed)
        return std::nullopt;
    return found;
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
    const QByteArray accountBytes = account.toUtf8();
    remove(account);
    QByteArray secret = passphrase.toUtf8();
    GError *error = nullptr;
    GHashTable *fields = itemAttributes(accountBytes);
    // A locked keyring, or none yet, asks the user; the window goes on meanwhile.
    GAsyncResult *result = awaitKeyringCall([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_storev(schema(), fields, SECRET_COLLECTION_DEFAULT, accountBytes.constData(),
                               secret.constData(), cancellable, done, data);
    });
    g_hash_table_unref(fields);
    explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    const gboolean added = result && secret_password_store_finish(result, &error);
    if (result)
        g_object_unref(result);
    noteError(&error, "store a passphrase");
    return added;
}

std::optional<QString> PassphraseStore::read(const QString &account, bool *keyringFailed) const
{
    if (keyringFailed)
        *keyringFailed = false;
    const QByteArray accountBytes = account.toUtf8();
    // Asking for the login password only makes sense when there is something to unlock.
    const std::optional<bool> stored = hasItem(accountBytes);
    if (!stored) {
        if (keyringFailed)
            *keyringFailed = true;
        return std::nullopt;
    }
    if (!*stored)
        return std::nullopt;
    if (!m_presence->confirm(QStringLiteral("Unlock this sorv.ane document")))
        return std::nullopt;

    GError *error = nullptr;
    GHashTable *fields = itemAttributes(accountBytes);
    // A locked keyring asks the user to unlock it; the window goes on meanwhile.
    GAsyncResult *result = awaitKeyringCall([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookupv(schema(), fields, cancellable, done, data);
    });
    g_hash_table_unref(fields);
    gchar *secret = result ? secret_password_lookup_finish(result, &error) : nullptr;
    if (result)
        g_object_unref(result);
    noteError(&error, "give a passphrase");
    if (!secret) {
        if (keyringFailed)
            *keyringFailed = true;
        return std::nullopt;
    }
    const QByteArray bytes(secret);
    secret_password_free(secret);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool PassphraseStore::remove(const QString &account) const
{
    const QByteArray accountBytes = account.toUtf8();
    GError *error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error,
                                                        "service", service,
                                                        "account", accountBytes.constData(), nullptr);
    noteError(&error, "remove a passphrase");
    return removed;
}
