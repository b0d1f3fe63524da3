// Checks a login password through PAM as the suite does, under pam_wrapper with the
// fixture service whose pam_matrix module knows alice.
#include "TestEnvironment.h"
#include "documents/encryption/PamUserPresence.h"

#include <QApplication>
#include <QTest>

class tst_SanitizePam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksAPassword()
    {
        QCOMPARE(qEnvironmentVariable("PAM_WRAPPER"), QStringLiteral("1"));
        QVERIFY(PamUserPresence(QStringLiteral("sorvane_test"), QStringLiteral("alice"))
                    .checkPassword(QStringLiteral("s3cret")));
    }
};

SORVANE_TEST_MAIN(tst_SanitizePam)
#include "sanitize_pam.moc"
