/*
 * Checks PamUserPresence against PAM under pam_wrapper. checkPassword is driven directly with
 * several service, user and password combinations. confirm is driven through a
 * ScriptedPassphrasePrompt installed as the shared PassphrasePrompt, which checks that each
 * scripted answer maps to confirmed, refused or cancelled and that the prompt is asked exactly
 * once with the given message.
 */
#include "EncryptionDoubles.h"
#include "TestEnvironment.h"

#include "documents/encryption/PamUserPresence.h"

#include <QApplication>
#include <QTest>

// Registered so the QTest data columns below can hold these types.
Q_DECLARE_METATYPE(std::optional<PassphraseAnswer>)
Q_DECLARE_METATYPE(UserPresence::Answer)

// Runs under pam_wrapper: PAM reads the service files of this test's fixture
// folder, whose pam_matrix module knows alice with the password "s3cret" for the
// service "sorvane_test" only.
class tst_PamUserPresence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture's PAM configuration is only visible when the pam_wrapper variable is set, so
        // any other run skips the whole class.
        if (qEnvironmentVariable("PAM_WRAPPER") != QLatin1String("1"))
            QSKIP("needs pam_wrapper (run through ctest)");
    }

    void checkPassword_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "sorvane_test" << "alice" << "s3cret" << true;
        // A trailing space is enough to make the password wrong.
        QTest::newRow("wrong password") << "sorvane_test" << "alice" << "s3cret " << false;
        QTest::newRow("empty password") << "sorvane_test" << "alice" << "" << false;
        QTest::newRow("another user's password") << "sorvane_test" << "alice" << "hunter2" << false;
        // The password belongs to a user of a different service, so it must not count here.
        QTest::newRow("user of another service") << "sorvane_test" << "bob" << "hunter2" << false;
        QTest::newRow("unknown user") << "sorvane_test" << "mallory" << "s3cret" << false;
        // A service with no policy file must refuse even the right password.
        QTest::newRow("service without a policy") << "no_such_service" << "alice" << "s3cret" << false;
    }

    void checkPassword()
    {
        QFETCH(QString, service);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QCOMPARE(PamUserPresence(service, user).checkPassword(password), accepted);
    }

    void confirmAsksForTheLoginPassword_data()
    {
        QTest::addColumn<std::optional<PassphraseAnswer>>("answer");
        QTest::addColumn<UserPresence::Answer>("confirmed");
        using A = UserPresence::Answer;
        QTest::newRow("right password") << std::optional<PassphraseAnswer>(PassphraseAnswer{"s3cret", {}}) << A::confirmed;
        // A wrong or empty password is not a cancel: the user is told it was not accepted.
        QTest::newRow("wrong password") << std::optional<PassphraseAnswer>(PassphraseAnswer{"guess", {}}) << A::refused;
        QTest::newRow("empty password") << std::optional<PassphraseAnswer>(PassphraseAnswer{"", {}}) << A::refused;
        QTest::newRow("cancelled") << std::optional<PassphraseAnswer>() << A::cancelled;
    }

    void confirmAsksForTheLoginPassword()
    {
        QFETCH(std::optional<PassphraseAnswer>, answer);
        QFETCH(UserPresence::Answer, confirmed);
        ScriptedPassphrasePrompt prompt;
        prompt.answers = {answer};
        // The prompt has to be installed before confirm runs, and it is cleared before the
        // QCOMPAREs, so a failing comparison can't return early and leave this stack object
        // registered.
        PassphrasePrompt::setShared(&prompt);
        PamUserPresence presence(QStringLiteral("sorvane_test"), QStringLiteral("alice"));
        const UserPresence::Answer result = presence.confirm(QStringLiteral("Unlock this sorv.ane document"));
        PassphrasePrompt::setShared(nullptr);
        QCOMPARE(result, confirmed);
        // Exactly one request is expected, so a refused password is not asked again.
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests.first().messageText, QStringLiteral("Unlock this sorv.ane document"));
        // The request must not be marked as confirming.
        QVERIFY(!prompt.requests.first().confirming);
    }

    void defaultUserIsTheProcessOwner()
    {
        // Built with no arguments, the presence has to find a user name by itself.
        QVERIFY(!PamUserPresence().user().isEmpty());
    }
};


SORVANE_TEST_MAIN(tst_PamUserPresence)
#include "tst_PamUserPresence.moc"
