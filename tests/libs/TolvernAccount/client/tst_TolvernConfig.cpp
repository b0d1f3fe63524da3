/*
 * Tests TolvernConfig::withAutoInstallID and the library's version line. config() builds a
 * configuration with fixed endpoints, scopes and scheme, a chosen slug and an optional install
 * identifier. withAutoInstallID returns a copy that keeps a given identifier, or takes one from
 * the install metrics when none is given. The tests read the stored value back through
 * KeychainStorage under idKey. Each data row uses its own slug, so no row sees another row's
 * stored identifier.
 */
#include "storage/KeychainStorage.h"
#include "TolvernAccountLibrary.h"
#include "client/TolvernConfig.h"
#include "storage/TolvernInstallMetrics.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace {
TolvernConfig config(const QString &slug, std::optional<QString> installID, TolvernLogger logger = {})
{
    // Static, so the pointer handed to each configuration stays valid after config() returns, and
    // every configuration shares the same manager for the urlSession comparison.
    static QNetworkAccessManager network;
    return TolvernConfig(QUrl(QStringLiteral("https://auth.example.test")), QUrl(QStringLiteral("https://id.example.test/base/")),
                         slug, QStringLiteral("client-1"), QStringLiteral("1.1.18"),
                         QString::fromLatin1(TolvernAccountLibrary::libVersion),
                         QUrl(QStringLiteral("sorvane://auth/callback")), AuthScheme::systemBrowser,
                         QStringLiteral("some.group"), {QStringLiteral("tolvern.account"), QStringLiteral("openid")},
                         &network, std::move(logger), std::move(installID));
}

const QString idKey = QString::fromLatin1(TolvernInstallMetrics::Keys::installID);
} // namespace

// Runs inside a throwaway keyring: the install identifier lives there.
class tst_TolvernConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void givenIdentifierIsKeptWithoutTouchingTheKeyring_data()
    {
        QTest::addColumn<QString>("installID");
        // An empty string is still a given identifier and must be kept, not replaced.
        QTest::newRow("empty counts as a value") << "";
        QTest::newRow("any text") << "host-chosen";
    }
    void givenIdentifierIsKeptWithoutTouchingTheKeyring()
    {
        QFETCH(QString, installID);
        // The row tag becomes part of the slug, for example "any text" gives "given-any-text".
        const QString slug = QStringLiteral("given-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const TolvernConfig filled = config(slug, installID).withAutoInstallID();
        QCOMPARE(filled.installID(), std::optional<QString>(installID));
        // Nothing is stored under this slug, which shows a given identifier is never written to
        // the keyring.
        QCOMPARE(KeychainStorage(slug).getData(idKey), std::nullopt);
    }

    void missingIdentifierComesFromTheInstallMetrics()
    {
        int logged = 0;
        const TolvernConfig original = config(QStringLiteral("auto"), std::nullopt,
                                              [&logged](TolvernLogLevel, const QString &, const TolvernLogFields &) { ++logged; });
        const TolvernConfig first = original.withAutoInstallID();
        // A separate configuration with the same slug and no logger gets the same identifier, so
        // the first one was stored and read back rather than generated again.
        const TolvernConfig second = config(QStringLiteral("auto"), std::nullopt).withAutoInstallID();
        QVERIFY(first.installID());
        QCOMPARE(first.installID()->size(), 36);
        QCOMPARE(second.installID(), first.installID());
        // Stored without the configuration's access group.
        QCOMPARE(KeychainStorage(QStringLiteral("auto")).getData(idKey), std::optional<QByteArray>(first.installID()->toUtf8()));
        // withAutoInstallID leaves the configuration it is called on unchanged.
        QCOMPARE(original.installID(), std::nullopt);

        // Everything else is the same configuration, the log hook included.
        QCOMPARE(first.identityURL(), original.identityURL());
        QCOMPARE(first.keychainAccessGroup(), original.keychainAccessGroup());
        QCOMPARE(first.scopes(), original.scopes());
        QCOMPARE(first.urlSession(), original.urlSession());
        QCOMPARE(first.preferredScheme(), AuthScheme::systemBrowser);
        // Calling the copy's logger increments the counter captured by the original's hook, which
        // proves the hook was carried over.
        first.logger()(TolvernLogLevel::info, QStringLiteral("e"), {});
        QCOMPARE(logged, 1);
    }

    void versionLine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("line");
        QTest::newRow("host") << "sorvane 1.1.18" << "TolvernAccount/0.9.2 (sorvane 1.1.18)";
        // The parentheses stay even when the host part is empty.
        QTest::newRow("empty host") << "" << "TolvernAccount/0.9.2 ()";
    }
    void versionLine()
    {
        QFETCH(QString, host);
        QFETCH(QString, line);
        QCOMPARE(TolvernAccountLibrary::versionLine(host), line);
        // Pins libVersion so the expected lines above stay valid.
        QCOMPARE(QString::fromLatin1(TolvernAccountLibrary::libVersion), QStringLiteral("0.9.2"));
    }
};

QTEST_GUILESS_MAIN(tst_TolvernConfig)
#include "tst_TolvernConfig.moc"
