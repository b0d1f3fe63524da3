/*
 * Tests the pure parts of the Apple sign-in driver on a platform where that service is
 * unavailable. authorize must throw siwa_unavailable. authorizationFromCredential turns a platform
 * credential into an AppleAuthorization or throws a named authorizationFailed reason.
 * errorFromPlatformError maps a platform code and message to cancelled or failed. Each credential
 * row starts from full() and changes one field, so each row differs from the fully shared case in
 * exactly one way.
 */
#include "signin/SignInWithAppleDriver.h"

#include "../AwaitTask.h"

#include <QTest>

namespace {
using Authorization = SignInWithAppleDriver::AppleAuthorization;
using Credential = SignInWithAppleDriver::Credential;

TolvernConfig config()
{
    return TolvernConfig(QUrl("https://auth.example"), QUrl("https://id.example"), "sorvane", "client", "1.0.0", "0.1.0",
                         QUrl("sorvane://auth/callback"), AuthScheme::systemBrowser, std::nullopt, {"openid"}, nullptr,
                         nullptr, std::nullopt);
}

// A credential with every field set and valid UTF-8 bytes; the completion rows copy it and clear
// or corrupt a single field.
Credential full()
{
    return Credential{true, QByteArray("c0de"), QByteArray("id.token.sig"), "001.user", "Ada", "Lovelace", "ada@example.com"};
}
} // namespace

Q_DECLARE_METATYPE(Credential)
Q_DECLARE_METATYPE(std::optional<Authorization>)

class tst_SignInWithAppleDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // isAvailable is false on this test platform, so authorize must throw rather than return;
    // reaching QFAIL means it returned a result. The driver still keeps the config it was given.
    void unavailableHere()
    {
        SignInWithAppleDriver driver(config());
        QVERIFY(!SignInWithAppleDriver::isAvailable());
        QObject window;
        try {
            awaitTask(driver.authorize(&window));
            QFAIL("an Apple sign-in cannot succeed here");
        } catch (const TolvernError &error) {
            QCOMPARE(error, TolvernError::authorizationFailed("siwa_unavailable"));
            QCOMPARE(error.errorDescription(), QStringLiteral("Sign-in failed: siwa_unavailable"));
        }
        QCOMPARE(driver.config().clientID(), QStringLiteral("client"));
    }

    void completion_data()
    {
        QTest::addColumn<Credential>("credential");
        QTest::addColumn<std::optional<Authorization>>("expected");
        // Empty on rows that expect an authorization, where no error should be thrown.
        QTest::addColumn<QString>("reason"); // when no record

        QTest::newRow("everything shared")
            << full()
            << std::optional(Authorization{"c0de", "id.token.sig", "001.user", "Ada", "Lovelace", "ada@example.com"})
            << "";
        Credential private_ = full();
        private_.givenName.reset();
        private_.familyName.reset();
        private_.email.reset();
        QTest::newRow("neither name nor e-mail")
            << private_ << std::optional(Authorization{"c0de", "id.token.sig", "001.user", {}, {}, {}}) << "";
        Credential noToken = full();
        noToken.identityToken = std::nullopt;
        QTest::newRow("no identity token")
            << noToken << std::optional(Authorization{"c0de", {}, "001.user", "Ada", "Lovelace", "ada@example.com"})
            << "";
        Credential badToken = full();
        // The token bytes are not valid UTF-8, yet the authorization still succeeds, with the
        // identity token left empty. This is unlike the code row at the end, where bad bytes make
        // the whole call fail.
        badToken.identityToken = QByteArray("\xff\xfe", 2);
        QTest::newRow("identity token not UTF-8")
            << badToken << std::optional(Authorization{"c0de", {}, "001.user", "Ada", "Lovelace", "ada@example.com"})
            << "";
        Credential other = full();
        other.isAppleIDCredential = false;
        // A credential of another kind fails outright, even though all its fields are set.
        QTest::newRow("not an Apple ID credential") << other << std::optional<Authorization>() << "siwa_missing_credential";
        Credential noCode = full();
        noCode.authorizationCode = std::nullopt;
        QTest::newRow("no code") << noCode << std::optional<Authorization>() << "siwa_missing_authcode";
        Credential badCode = full();
        badCode.authorizationCode = QByteArray("c0\xc3", 3);
        // A missing code and an undecodable code throw the same siwa_missing_authcode reason.
        QTest::newRow("code not UTF-8") << badCode << std::optional<Authorization>() << "siwa_missing_authcode";
    }
    void completion()
    {
        QFETCH(Credential, credential);
        QFETCH(std::optional<Authorization>, expected);
        QFETCH(QString, reason);
        try {
            // Either it returns, and the row must have expected that exact authorization, or it
            // throws, and the row must have had no expected value and the matching reason.
            const Authorization authorization = SignInWithAppleDriver::authorizationFromCredential(credential);
            QVERIFY(expected);
            QVERIFY(authorization == *expected);
        } catch (const TolvernError &error) {
            QVERIFY2(!expected, error.what());
            QCOMPARE(error, TolvernError::authorizationFailed(reason));
        }
    }

    void platformErrors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("cancelled");
        // Only this code maps to cancelled; every other code, including unknown ones, becomes
        // authorizationFailed carrying the platform's message as the reason.
        QTest::newRow("the user dismissed the sheet") << 1001 << true;
        QTest::newRow("failed") << 1000 << false;
        QTest::newRow("unknown") << -1 << false;
    }
    void platformErrors()
    {
        QFETCH(int, code);
        QFETCH(bool, cancelled);
        const TolvernError error = SignInWithAppleDriver::errorFromPlatformError(code, "The operation couldn't be completed.");
        QCOMPARE(error, cancelled ? TolvernError::authorizationCancelled()
                                  : TolvernError::authorizationFailed("The operation couldn't be completed."));
    }
};

QTEST_GUILESS_MAIN(tst_SignInWithAppleDriver)
#include "tst_SignInWithAppleDriver.moc"
