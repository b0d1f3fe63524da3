/*
 * Tests TolvernRedaction, which turns request URLs and errors into log fields, and the parsing of
 * TolvernLogLevels. endpoint() keeps text only up to the first "?" or "#", so query and fragment
 * values never reach a log. decodeFailure and transportFailure build field maps whose endpoint is
 * already cut this way. Log levels parse only from their exact names.
 */
#include "records/TolvernError.h"
#include "client/TolvernLogLevel.h"
#include "client/TolvernRedaction.h"

#include <QTest>

#include <stdexcept>

class tst_TolvernRedaction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endpoint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("query and fragment") << "/api/x?token=abc#frag" << "/api/x";
        // Whichever of "#" and "?" comes first ends the endpoint.
        QTest::newRow("fragment before query") << "/api/x#a?b" << "/api/x";
        QTest::newRow("neither") << "https://id.example.test/api/app-sessions/refresh"
                                 << "https://id.example.test/api/app-sessions/refresh";
        // A leading "?" leaves nothing at all.
        QTest::newRow("starts with ?") << "?secret=1" << "";
        QTest::newRow("empty") << "" << "";
        // A "?" with a combining mark on it is another character, not a query start.
        QTest::newRow("? with combining mark") << QStringLiteral("/a?\u0301b?c") << QStringLiteral("/a?\u0301b");
        // A surrogate pair before the "?" is kept whole.
        QTest::newRow("non-BMP before the query") << QStringLiteral("/\U0001F600?x") << QStringLiteral("/\U0001F600");
    }
    void endpoint()
    {
        QFETCH(QString, text);
        QFETCH(QString, endpoint);
        QCOMPARE(TolvernRedaction::endpoint(text), endpoint);
    }

    void decodeFailureFields()
    {
        QCOMPARE(TolvernRedaction::decodeFailure(QStringLiteral("/api/app-sessions/exchange?x=1")),
                 (TolvernLogFields{{"endpoint", "/api/app-sessions/exchange"}, {"class", "decode"}}));
        // The optional field name is added as a "field" entry only when it is passed.
        QCOMPARE(TolvernRedaction::decodeFailure(QStringLiteral("/e"), QStringLiteral("TvsResponse")),
                 (TolvernLogFields{{"endpoint", "/e"}, {"class", "decode"}, {"field", "TvsResponse"}}));
    }

    void transportFailureFields()
    {
        // For QNetworkReply errors, error_code and url_error both carry the enum's integer value:
        // ConnectionRefusedError is 1 and TimeoutError is 4.
        QCOMPARE(TolvernRedaction::transportFailure(QStringLiteral("/api/x?q#f"),
                                                    QNetworkReply::ConnectionRefusedError),
                 (TolvernLogFields{{"endpoint", "/api/x"},
                                   {"class", "transport"},
                                   {"error_domain", "QNetworkReply"},
                                   {"error_code", "1"},
                                   {"url_error", "1"}}));
        QCOMPARE(TolvernRedaction::transportFailure(QStringLiteral("/api/x"), QNetworkReply::TimeoutError)
                     .value(QStringLiteral("url_error")),
                 QStringLiteral("4"));

        // Any other error: exactly four keys.
        const TolvernLogFields other =
            TolvernRedaction::transportFailure(QStringLiteral("/api/x"), std::runtime_error("boom"));
        QCOMPARE(other.keys(), (QStringList{"class", "endpoint", "error_code", "error_domain"}));
        // For a standard exception, the domain is the exception's type name.
        QCOMPARE(other.value(QStringLiteral("error_domain")), QStringLiteral("std::runtime_error"));
        const TolvernLogFields ours =
            TolvernRedaction::transportFailure(QStringLiteral("/x"), TolvernError::networkUnavailable());
        QCOMPARE(ours.value(QStringLiteral("error_domain")), QStringLiteral("TolvernError"));
        // For a TolvernError, the code is the integer value of its Case, and no url_error is
        // added.
        QCOMPARE(ours.value(QStringLiteral("error_code")), QString::number(int(TolvernError::Case::networkUnavailable)));
        QVERIFY(!ours.contains(QStringLiteral("url_error")));
    }

    void logLevels_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("level"); // -1: none
        QTest::newRow("debug") << "debug" << int(TolvernLogLevel::debug);
        QTest::newRow("warning") << "warning" << int(TolvernLogLevel::warning);
        // Only exact lower-case names parse; "warn" and "Error" give no level.
        QTest::newRow("abbreviation") << "warn" << -1;
        QTest::newRow("capitalised") << "Error" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void logLevels()
    {
        QFETCH(QString, raw);
        QFETCH(int, level);
        const auto parsed = TolvernLogLevels::fromRawValue(raw);
        QCOMPARE(parsed ? int(*parsed) : -1, level);
        // allCases lists the levels from debug to error in that order.
        QCOMPARE(TolvernLogLevels::allCases(),
                 (QList<TolvernLogLevel>{TolvernLogLevel::debug, TolvernLogLevel::info, TolvernLogLevel::warning,
                                         TolvernLogLevel::error}));
    }
};

QTEST_GUILESS_MAIN(tst_TolvernRedaction)
#include "tst_TolvernRedaction.moc"
