/*
 * Tests the session storage backends. InMemoryStorage runs everywhere; KeychainStorage runs
 * against a Secret Service keyring, either a live throwaway one or none on the bus, chosen by the
 * environment. Data-driven rows from backends() run a write, read and delete script per backend, a
 * byte-exact JSON round trip of StoredSession, and keyring attribute checks read back through the
 * secret-tool command. Other rows check the mapping from GLib errors to status codes, concurrent
 * use of the in-memory store and session expiry at its boundary. Keyring rows use distinct slugs,
 * so one row's items never appear under another row's service.
 */
#include "storage/InMemoryStorage.h"
#include "storage/KeychainStorage.h"
#include "records/StoredSession.h"
#include "records/TolvernError.h"

#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <libsecret/secret.h>

#include <memory>

// Runs in one of two set-ups, chosen by CTest through TOLVERN_TEST_SECRET_SERVICE:
// "keyring" (a throwaway gnome-keyring) or "none" (the session bus address names a
// missing socket). The in-memory rows run in both.
namespace {
QString secretServiceMode()
{
    return qEnvironmentVariable("TOLVERN_TEST_SECRET_SERVICE");
}

// "memory" gives a fresh InMemoryStorage and ignores slug and group. Any other backend name,
// including "no service", gives a KeychainStorage; the two keyring cases differ only in the
// environment.
std::shared_ptr<TolvernAccountDataStorage> makeStorage(const QString &backend, const QString &slug,
                                                       std::optional<QString> group = std::nullopt)
{
    if (backend == QLatin1String("memory"))
        return std::make_shared<InMemoryStorage>();
    return std::make_shared<KeychainStorage>(slug, group);
}

// The backends this run can exercise.
QStringList backends()
{
    // Memory always runs. The mode adds at most one keyring backend, and an unset or unknown mode
    // adds none.
    QStringList result{QStringLiteral("memory")};
    if (secretServiceMode() == QLatin1String("keyring"))
        result.append(QStringLiteral("keyring"));
    if (secretServiceMode() == QLatin1String("none"))
        result.append(QStringLiteral("no service"));
    return result;
}

// What another keyring client finds for these attributes: "attribute.x = y" lines.
QString searchedByOthers(const QStringList &attributes)
{
    // Runs secret-tool search --all with attribute and value pairs, waiting up to 30 s, and
    // returns stdout and stderr together. If the tool cannot start, the output is empty and the
    // callers' contains checks fail.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("search"), QStringLiteral("--all")} + attributes);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

StoredSession session(std::optional<QString> refreshToken)
{
    // Fixed values whose JSON form sessionAsJSON compares byte for byte; only the refresh token
    // varies.
    return StoredSession{QStringLiteral("tvs-abc"),
                         std::move(refreshToken),
                         QDateTime(QDate(2026, 6, 1), QTime(8, 30, 0), QTimeZone::utc()),
                         TolvernAccount{{QStringLiteral("ta_1")}, QStringLiteral("ana@example.test"),
                                        QList<TolvernProvider>{TolvernProvider::apple}},
                         QStringLiteral("sorvane"),
                         QDateTime(QDate(2026, 5, 1), QTime(8, 30, 0), QTimeZone::utc())};
}
} // namespace

class tst_KeychainStorage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (secretServiceMode().isEmpty())
            qInfo("TOLVERN_TEST_SECRET_SERVICE unset: only the in-memory storage runs");
    }

    // One write, read and delete script per backend; the "no service" backend is
    // the keyring store with nothing answering on the bus.
    void items_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QList<QByteArray>>("writes");   // in order, to one key
        QTest::addColumn<bool>("readable");               // what a read then gives
        QTest::addColumn<int>("writeStatus");             // 0: writes succeed
        for (const QString &backend : backends()) {
            const bool service = backend != QLatin1String("no service");
            // With no service, each write throws keychainFailure with this status and nothing can
            // be read back. The never-written row expects 0, since its loop never writes.
            const int status = service ? 0 : -25291;
            QTest::addRow("%s: never written", qPrintable(backend)) << backend << QList<QByteArray>{} << false << 0;
            QTest::addRow("%s: one write", qPrintable(backend)) << backend << QList<QByteArray>{"first"} << service << status;
            QTest::addRow("%s: second write replaces", qPrintable(backend)) << backend << QList<QByteArray>{"first", "second"} << service << status;
            QTest::addRow("%s: bytes kept as bytes", qPrintable(backend)) << backend << QList<QByteArray>{QByteArray("\x00\xff\x01 \n", 5)} << service
                                       << status;
        }
    }
    void items()
    {
        QFETCH(QString, backend);
        QFETCH(QList<QByteArray>, writes);
        QFETCH(bool, readable);
        QFETCH(int, writeStatus);
        // The data tag with spaces turned into dashes, so each row writes under its own service,
        // for example "items-keyring:-one-write".
        const QString slug = QStringLiteral("items-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto storage = makeStorage(backend, slug);
        const QString key = QStringLiteral("tolvern_session");

        for (const QByteArray &bytes : writes) {
            try {
                storage->setData(bytes, key);
                QCOMPARE(writeStatus, 0);
            } catch (const TolvernError &error) {
                QCOMPARE(error, TolvernError::keychainFailure(writeStatus));
            }
        }
        const std::optional<QByteArray> read = storage->getData(key);
        QCOMPARE(read.has_value(), readable);
        if (readable)
            QCOMPARE(*read, writes.last());
        // Only the live keyring can be searched from outside. Exactly one matching item after the
        // writes shows that a rewrite replaced the item.
        if (backend == QLatin1String("keyring") && !writes.isEmpty()) {
            // A second write replaced the item instead of adding one.
            const QString found = searchedByOthers({QStringLiteral("service"), QStringLiteral("com.tolvern.account.") + slug});
            QCOMPARE(found.count(QStringLiteral("attribute.account = tolvern_session")), 1);
        }

        // Deleting succeeds silently, twice, and leaves nothing behind.
        storage->deleteData(key);
        // A second delete of an item that is already gone must not throw either.
        storage->deleteData(key);
        QCOMPARE(storage->getData(key), std::nullopt);
        // Other keys are untouched by this key's delete.
        if (backend != QLatin1String("no service")) {
            storage->setData("other", QStringLiteral("tolvern_install_id"));
            storage->deleteData(key);
            QCOMPARE(storage->getData(QStringLiteral("tolvern_install_id")), std::optional<QByteArray>("other"));
        }
    }

    void sessionAsJSON_data()
    {
        QTest::addColumn<QString>("backend");
        for (const QString &backend : backends()) {
            if (backend != QLatin1String("no service"))
                QTest::newRow(qPrintable(backend)) << backend;
        }
    }
    void sessionAsJSON()
    {
        QFETCH(QString, backend);
        const auto storage = makeStorage(backend, QStringLiteral("json"));
        const QString key = QString::fromLatin1(KeychainStorage::Keys::session);

        // Two rounds: with a refresh token, and without one. Without one, the refreshToken key is
        // left out entirely rather than written as null.
        for (const auto &refresh : {std::optional<QString>(QStringLiteral("rt-1")), std::optional<QString>()}) {
            const StoredSession written = session(refresh);
            storage->setJSON(written, key);
            QCOMPARE(storage->getJSON<StoredSession>(key), std::optional<StoredSession>(written));
            // The exact bytes: key order, times with milliseconds and Z, and the apple provider
            // written as "apple.com".
            QByteArray expected = "{\"tvs\":\"tvs-abc\",";
            if (refresh)
                expected += "\"refreshToken\":\"rt-1\",";
            expected += "\"expiresAt\":\"2026-06-01T08:30:00.000Z\",\"account\":{\"tolvern_account_id\":\"ta_1\","
                        "\"email_primary\":\"ana@example.test\",\"providers\":[\"apple.com\"]},"
                        "\"appSlug\":\"sorvane\",\"issuedAt\":\"2026-05-01T08:30:00.000Z\"}";
            QCOMPARE(storage->getData(key), std::optional<QByteArray>(expected));
        }

        // An account without its e-mail reads as no session, and the item stays.
        const QByteArray damaged = "{\"tvs\":\"t\",\"expiresAt\":\"2026-06-01T08:30:00Z\",\"account\":"
                                   "{\"tolvern_account_id\":\"ta_1\"},\"appSlug\":\"s\",\"issuedAt\":\"2026-05-01T08:30:00Z\"}";
        // The damaged item holds an account without its e-mail. getJSON treats it as no session,
        // while the raw bytes stay stored untouched.
        storage->setData(damaged, key);
        QCOMPARE(storage->getJSON<StoredSession>(key), std::nullopt);
        QCOMPARE(storage->getData(key), std::optional<QByteArray>(damaged));
        // Bytes that are not JSON also read as no session rather than throwing.
        storage->setData("not json", key);
        QCOMPARE(storage->getJSON<StoredSession>(key), std::nullopt);
        storage->deleteData(key);
        QCOMPARE(storage->getJSON<StoredSession>(key), std::nullopt);
    }

    void keyringAttributes_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<std::optional<QString>>("group");
        QTest::newRow("sorvane, no group") << "sorvane" << std::optional<QString>();
        QTest::newRow("capitals stay") << "CapsStay" << std::optional<QString>();
        QTest::newRow("with a group") << "grouped" << std::optional<QString>(QStringLiteral("team.shared"));
    }
    void keyringAttributes()
    {
        // These checks read the keyring from outside, which only the live keyring allows.
        if (secretServiceMode() != QLatin1String("keyring"))
            QSKIP("needs the throwaway keyring");
        QFETCH(QString, slug);
        QFETCH(std::optional<QString>, group);
        KeychainStorage storage(slug, group);
        // The service is the fixed prefix plus the slug, with its case kept.
        QCOMPARE(storage.service(), QStringLiteral("com.tolvern.account.") + slug);
        storage.setData("v", QStringLiteral("tolvern_install_id"));

        const QString found = searchedByOthers(
            {QStringLiteral("service"), QStringLiteral("com.tolvern.account.") + slug, QStringLiteral("account"),
             QStringLiteral("tolvern_install_id")});
        // The item is found by its service and account attributes, and its secret is the written
        // value.
        QVERIFY2(found.contains(QStringLiteral("secret = v")), qPrintable(found));
        // access_group appears only with a group. Without one, the attribute is left out entirely,
        // not set empty.
        if (group)
            QVERIFY(found.contains(QStringLiteral("attribute.access_group = ") + *group));
        else
            QVERIFY2(!found.contains(QStringLiteral("access_group")), qPrintable(found)); // not even empty
        // Another case of the slug is another service.
        if (slug != slug.toLower())
            QCOMPARE(KeychainStorage(slug.toLower()).getData(QStringLiteral("tolvern_install_id")), std::nullopt);
    }

    void extraAttributesMarkTheItem()
    {
        if (secretServiceMode() != QLatin1String("keyring"))
            QSKIP("needs the throwaway keyring");
        // Extra attribute pairs are stored on the item next to the service attribute, so other
        // clients can find it by them alone.
        KeychainStorage tagged(QStringLiteral("extra"), std::nullopt,
                               {{QStringLiteral("application_tag"), QStringLiteral("dev.example.tag")},
                                {QStringLiteral("key_class"), QStringLiteral("private")}});
        tagged.setData("der bytes", QStringLiteral("key"));
        QCOMPARE(tagged.getData(QStringLiteral("key")), std::optional<QByteArray>("der bytes"));
        const QString found = searchedByOthers({QStringLiteral("application_tag"), QStringLiteral("dev.example.tag")});
        QVERIFY2(found.contains(QStringLiteral("attribute.key_class = private")), qPrintable(found));
        QVERIFY(found.contains(QStringLiteral("attribute.service = com.tolvern.account.extra")));
    }

    void statusOfFailures_data()
    {
        QTest::addColumn<quint32>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<int>("status");
        // Each GError maps to a status. A locked collection, a dismissed unlock prompt and a
        // remote IsLocked share one status. A missing object has its own. A missing service and a
        // missing bus share another. A protocol error and denied access share a fourth.
        QTest::newRow("collection locked") << quint32(SECRET_ERROR) << int(SECRET_ERROR_IS_LOCKED) << "" << -25308;
        QTest::newRow("unlock prompt dismissed") << quint32(G_IO_ERROR) << int(G_IO_ERROR_CANCELLED) << "" << -25308;
        QTest::newRow("remote IsLocked") << quint32(G_DBUS_ERROR) << int(G_DBUS_ERROR_FAILED)
                                         << "org.freedesktop.Secret.Error.IsLocked" << -25308;
        QTest::newRow("no such object") << quint32(SECRET_ERROR) << int(SECRET_ERROR_NO_SUCH_OBJECT) << "" << -25300;
        QTest::newRow("no service on the bus") << quint32(G_DBUS_ERROR) << int(G_DBUS_ERROR_SERVICE_UNKNOWN) << ""
                                               << -25291;
        QTest::newRow("no bus") << quint32(G_IO_ERROR) << int(G_IO_ERROR_NOT_FOUND) << "" << -25291;
        QTest::newRow("protocol") << quint32(SECRET_ERROR) << int(SECRET_ERROR_PROTOCOL) << "" << -25293;
        QTest::newRow("access denied") << quint32(G_DBUS_ERROR) << int(G_DBUS_ERROR_ACCESS_DENIED) << "" << -25293;
    }
    void statusOfFailures()
    {
        QFETCH(quint32, domain);
        QFETCH(int, code);
        QFETCH(QString, remoteName);
        QFETCH(int, status);
        // Rows with a remote name build a D-Bus error from that name, so statusFor must recognise
        // it by remote name rather than by domain and code.
        GError *error = remoteName.isEmpty()
            ? g_error_new_literal(GQuark(domain), code, "failure")
            : g_dbus_error_new_for_dbus_error(remoteName.toUtf8().constData(), "locked");
        QCOMPARE(SecretServiceItems::statusFor(error), status);
        // The GError is owned by this test and freed after use.
        g_error_free(error);
    }

    void inMemoryStorageIsSafeAcrossThreads()
    {
        InMemoryStorage storage;
        QList<QThread *> threads;
        // 8 threads write 500 keys each, and every key is unique across threads. Each odd-numbered
        // key is deleted right after its write, so the final contents are fixed whatever the
        // scheduling.
        for (int t = 0; t < 8; ++t) {
            threads.append(QThread::create([&storage, t] {
                for (int i = 0; i < 500; ++i) {
                    const QString key = QStringLiteral("k%1-%2").arg(t).arg(i);
                    storage.setData(key.toUtf8(), key);
                    if (i % 2)
                        storage.deleteData(key);
                }
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // Each thread gets up to 60 s; it is deleted only after it has finished.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        for (int t = 0; t < 8; ++t) {
            for (int i = 0; i < 500; ++i) {
                const QString key = QStringLiteral("k%1-%2").arg(t).arg(i);
                // Even-numbered keys keep their own bytes; odd-numbered ones are gone.
                QCOMPARE(storage.getData(key), i % 2 ? std::nullopt : std::optional<QByteArray>(key.toUtf8()));
            }
        }
    }

    void sessionExpiresAtItsExpiry()
    {
        const StoredSession stored = session(std::nullopt);
        // The expiry time itself counts as expired; 1 ms earlier does not.
        QVERIFY(stored.isExpired(stored.expiresAt));
        QVERIFY(!stored.isExpired(stored.expiresAt.addMSecs(-1)));
        QVERIFY(stored.isExpired(stored.expiresAt.addSecs(1)));
    }
};

QTEST_GUILESS_MAIN(tst_KeychainStorage)
#include "tst_KeychainStorage.moc"
