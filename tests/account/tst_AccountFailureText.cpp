// What a person reads, and what the "auth_failed" event carries, for the failures a
// sign-in meets: the library's fixed texts where they are meant for a person, one
// short sentence where its text is a developer's, and never a URL, an address, a
// code or a state.
#include "TestEnvironment.h"

#include "account/AccountFailureText.h"

#include "OidcError.h"
#include "OidcErrorUtilities.h"
#include "records/TolvernError.h"
#include "signin/OAuthDriver.h"

#include <QJsonObject>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

using Raise = std::function<void()>;

// A failure as the OAuth driver reports one of the client's errors.
TolvernError oauthFailure(const QString &domain, int code, const QString &description)
{
    // The analytics reason is built from the cause's domain and code rather than from the
    // description, so a URL in the description never reaches it.
    return TolvernError::authorizationFailed(description, TolvernError::Cause{domain, code});
}

// The auth server's error reply to the pending request, as the OAuth driver reports it.
TolvernError serverReply(const QJsonObject &reply)
{
    // Goes through the driver's own mapping, so each row checks the error the app actually meets,
    // not one built by hand.
    return OAuthDriver::map(OidcErrorUtilities::OAuthError(OidcErrorDomain::oauthAuthorization, reply));
}

// Put into library descriptions by some rows, so the leak checks in failures have a real URL to
// catch.
const QString authURL = QStringLiteral("https://auth.tolvern.dev/.well-known/openid-configuration");
// Six copies of a 53-character sentence, 317 characters once trimmed, for the row that expects the
// server's words to be cut.
const QString longWords = QString(QStringLiteral("The account is held for review by the support team. ")).repeated(6);

} // namespace

// Registers the thrower type with the meta-type system so a QTest column can hold it.
Q_DECLARE_METATYPE(Raise)

class tst_AccountFailureText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void failures_data()
    {
        QTest::addColumn<Raise>("raise");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        // Each row stores a thrower that captures its error by value, so failures sees it thrown
        // and caught the way the app catches it; auto lets one lambda serve both library errors
        // and std::runtime_error.
        const auto raising = [](auto error) { return Raise([error] { throw error; }); };

        // The description names the auth URL, yet the message is only the generic network
        // sentence.
        QTest::newRow("no auth server to reach")
            << raising(oauthFailure(OidcErrorDomain::general, OidcErrorCode::networkError,
                                    QStringLiteral("Connection error fetching discovery document '%1': Connection "
                                                   "refused.").arg(authURL)))
            << "Can't reach the network. Try again." << "dev.tolvern.oidc.general:-5";
        // The auth server's replies to the pending request: its error code, then its
        // description, and never a link, be it its own error_uri or one inside its words.
        QTest::newRow("the auth server refuses, with the request's state")
            << raising(serverReply({{"error", "access_denied"}, {"error_description", "End-User denied the request"}}))
            << "Sign-in failed: access_denied: End-User denied the request" << "dev.tolvern.oidc.oauth_authorization:-4";
        // The error_uri is never shown, even though the code and description around it are.
        QTest::newRow("a refusal with a page about it")
            << raising(serverReply({{"error", "access_denied"},
                                    {"error_description", "End-User denied the request"},
                                    {"error_uri", "https://auth.tolvern.dev/errors/access_denied"}}))
            << "Sign-in failed: access_denied: End-User denied the request" << "dev.tolvern.oidc.oauth_authorization:-4";
        // A code the driver has no name for is still shown as the server's own word.
        QTest::newRow("a code of its own with a description")
            << raising(serverReply({{"error", "account_held"}, {"error_description", "Ask your admin."}}))
            << "Sign-in failed: account_held: Ask your admin." << "dev.tolvern.oidc.oauth_authorization:-61440";
        // A code that is itself a link is dropped, but the description beside it is kept.
        QTest::newRow("a link for a code, words beside it")
            << raising(serverReply({{"error", "https://evil.example"}, {"error_description", "Ask your admin."}}))
            << "Sign-in failed: Ask your admin." << "dev.tolvern.oidc.oauth_authorization:-61440";
        QTest::newRow("a code and a page, no description")
            << raising(serverReply({{"error", "temporarily_unavailable"}, {"error_uri", "https://auth.tolvern.dev/e"}}))
            << "Sign-in failed: temporarily_unavailable" << "dev.tolvern.oidc.oauth_authorization:-8";
        // With the code empty and the page dropped, nothing usable is left, so the fallback
        // sentence is shown.
        QTest::newRow("an empty code with a page")
            << raising(serverReply({{"error", ""}, {"error_uri", "https://tools.ietf.org/html/rfc6749#section-4.1.2.1"}}))
            << "Sign-in failed. Please try again." << "dev.tolvern.oidc.oauth_authorization:-61440";
        QTest::newRow("an empty code, nothing else")
            << raising(serverReply({{"error", ""}})) << "Sign-in failed. Please try again."
            << "dev.tolvern.oidc.oauth_authorization:-61440";
        // A description that carries a link is dropped whole: cut, it would point nowhere.
        QTest::newRow("a description with a link")
            << raising(serverReply({{"error", "access_denied"},
                                    {"error_description", "Blocked. Appeal at https://evil.example/appeal?id=1 today"}}))
            << "Sign-in failed: access_denied" << "dev.tolvern.oidc.oauth_authorization:-4";
        QTest::newRow("a description with a bare link")
            << raising(serverReply({{"error", "access_denied"}, {"error_description", "Call us or see www.evil.example for help"}}))
            << "Sign-in failed: access_denied" << "dev.tolvern.oidc.oauth_authorization:-4";
        QTest::newRow("a description with a host and a path")
            << raising(serverReply({{"error", "access_denied"}, {"error_description", "Visit evil.example/unlock"}}))
            << "Sign-in failed: access_denied" << "dev.tolvern.oidc.oauth_authorization:-4";
        // mailto has no "//" in it, so the link check cannot rest on "://" alone.
        QTest::newRow("a mail link")
            << raising(serverReply({{"error", "access_denied"}, {"error_description", "Write to mailto:help@evil.example"}}))
            << "Sign-in failed: access_denied" << "dev.tolvern.oidc.oauth_authorization:-4";
        // Both parts are dropped, which leaves the same fallback as an empty code.
        QTest::newRow("links everywhere")
            << raising(serverReply({{"error", "https://evil.example"}, {"error_description", "https://evil.example/x"}}))
            << "Sign-in failed. Please try again." << "dev.tolvern.oidc.oauth_authorization:-61440";
        // The newline and the tab collapse to a single space in the message.
        QTest::newRow("a description over several lines")
            << raising(serverReply({{"error", "access_denied"}, {"error_description", "Account held.\n\tAsk your admin."}}))
            << "Sign-in failed: access_denied: Account held. Ask your admin." << "dev.tolvern.oidc.oauth_authorization:-4";
        // The expected text is built the same way the message is: "held: " plus the trimmed words,
        // cut to one less than the limit, trimmed again so no space comes before the ellipsis
        // U+2026, then prefixed.
        QTest::newRow("the auth server's long words are cut")
            << raising(serverReply({{"error", "held"}, {"error_description", longWords}}))
            << QStringLiteral("Sign-in failed: ")
                   + (QStringLiteral("held: ") + longWords.trimmed()).left(AccountFailureText::serverWordsLimit - 1).trimmed()
                   + QChar(0x2026)
            << "dev.tolvern.oidc.oauth_authorization:-61440";
        QTest::newRow("no browser to open")
            << raising(oauthFailure(OidcErrorDomain::general, OidcErrorCode::browserOpenError,
                                    QStringLiteral("Unable to open the browser.")))
            << "Could not open sign-in. Please try again." << "dev.tolvern.oidc.general:-10";
        // A developer-facing description is swapped for the generic sentence, while the reason
        // still keeps its domain and code.
        QTest::newRow("another issuer's redirect")
            << raising(oauthFailure(OidcErrorDomain::general, OidcErrorCode::idTokenFailedValidationError,
                                    QStringLiteral("Issuer mismatch")))
            << "Sign-in failed. Please try again." << "dev.tolvern.oidc.general:-15";
        QTest::newRow("an invalid discovery document")
            << raising(oauthFailure(OidcErrorDomain::general, OidcErrorCode::invalidDiscoveryDocument,
                                    QStringLiteral("Invalid URL: token_endpoint")))
            << "Sign-in failed. Please try again." << "dev.tolvern.oidc.general:-2";
        // A reason word of the library shows only the generic message, but it is appended to the
        // analytics reason.
        QTest::newRow("a reason word of the library")
            << raising(TolvernError::authorizationFailed(QStringLiteral("sign_in_already_in_progress")))
            << "Sign-in failed. Please try again." << "TolvernError:authorizationFailed:sign_in_already_in_progress";
        // Free text that is not a reason word is dropped from the reason entirely, leaving only
        // the error's kind.
        QTest::newRow("a text the library passed on")
            << raising(TolvernError::authorizationFailed(QStringLiteral("std::bad_alloc at %1").arg(authURL)))
            << "Sign-in failed. Please try again." << "TolvernError:authorizationFailed";
        // The keyring code appears in both the message and the reason; this row and the next
        // differ only in that code.
        QTest::newRow("the keyring can't be used")
            << raising(TolvernError::keychainFailure(-25308))
            << "Couldn't read your stored sign-in (-25308). sorv.ane keeps your sign-in in the system keyring and "
               "couldn't use it. Start or unlock your keyring, then try again."
            << "TolvernError:keychainFailure:-25308";
        QTest::newRow("no keyring at all")
            << raising(TolvernError::keychainFailure(-25291))
            << "Couldn't read your stored sign-in (-25291). sorv.ane keeps your sign-in in the system keyring and "
               "couldn't use it. Start or unlock your keyring, then try again."
            << "TolvernError:keychainFailure:-25291";
        // Status and server word are joined by an em dash, U+2014, which the " - " leak check does
        // not match.
        QTest::newRow("the identity service fails")
            << raising(TolvernError::serverError(503, QStringLiteral("exchange_unavailable")))
            << "Server error (503 \u2014 exchange_unavailable)." << "TolvernError:serverError:503";
        QTest::newRow("an unreadable reply") << raising(TolvernError::malformedResponse(QStringLiteral("TvsResponse")))
                                             << "Couldn't read the server response (TvsResponse)."
                                             << "TolvernError:malformedResponse:TvsResponse";
        QTest::newRow("no network for the identity service")
            << raising(TolvernError::networkUnavailable()) << "Can't reach the network. Try again."
            << "TolvernError:networkUnavailable";
        QTest::newRow("the session expired") << raising(TolvernError::sessionExpired())
                                             << "Your session expired. Please sign in again."
                                             << "TolvernError:sessionExpired";
        QTest::newRow("cancelled") << raising(TolvernError::authorizationCancelled()) << "Sign-in was cancelled."
                                   << "TolvernError:authorizationCancelled";
        // A foreign exception gives the generic message, and its reason names the exception type
        // rather than its text, which holds an address and a URL.
        QTest::newRow("not the library's")
            << raising(std::runtime_error("socket 0x7f3a closed while reading https://auth.tolvern.dev/token"))
            << "Sign-in failed. Please try again." << "exception:St13runtime_error";
    }
    // Every row's error must be catchable as std::exception; otherwise it escapes the try and
    // aborts the test.
    void failures()
    {
        QFETCH(Raise, raise);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        try {
            raise();
            // Reached only when raise returned instead of throwing.
            QFAIL("nothing was thrown");
        } catch (const std::exception &error) {
            QCOMPARE(AccountFailureText::message(error), message);
            QCOMPARE(AccountFailureText::analyticsReason(error), reason);
            // Short enough for one row of the sign-in window or a narrow alert.
            QVERIFY(AccountFailureText::message(error).size() <= 16 + AccountFailureText::serverWordsLimit);
            // In the length bound above, 16 is the length of "Sign-in failed: "; every row's
            // message and reason are then checked for a scheme separator, the runtime error's
            // pointer text, the test hosts, the RFC host and a spaced hyphen.
            for (const QString &leak : {QStringLiteral("://"), QStringLiteral("0x7f3a"), QStringLiteral("evil.example"),
                                        QStringLiteral("tools.ietf"), QStringLiteral(" - ")}) {
                QVERIFY2(!AccountFailureText::message(error).contains(leak), qPrintable(message));
                QVERIFY2(!AccountFailureText::analyticsReason(error).contains(leak), qPrintable(reason));
            }
        }
    }
};

SORVANE_TEST_MAIN(tst_AccountFailureText)
#include "tst_AccountFailureText.moc"
