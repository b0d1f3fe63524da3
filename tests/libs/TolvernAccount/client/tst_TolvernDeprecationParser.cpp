/*
 * Table tests for TolvernDeprecationParser and Semver::compare. parse() splits a header value on
 * commas into entries. Each entry is a kind ("client" or "endpoint", in any case) followed by
 * semicolon-separated name=value parameters. The rows fix which entries become notices, how values
 * are cut, and which parameters are dropped as unreadable. notices() reads the same header from an
 * HTTPResponse. The semver rows give the expected order of a against b, and the test checks both
 * directions.
 */
#include "client/HTTPResponse.h"
#include "client/Semver.h"
#include "client/TolvernDeprecationParser.h"

#include <QTest>
#include <QTimeZone>

// Registers the notice type so lists of notices can be passed through QTest data columns and
// compared.
Q_DECLARE_METATYPE(TolvernDeprecationNotice)
using Notices = QList<TolvernDeprecationNotice>;
using Notice = TolvernDeprecationNotice;

namespace {
// Wraps a literal as an engaged optional, for the optional current and reason fields of a notice.
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}
} // namespace

class tst_TolvernDeprecationParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<Notices>("notices");
        // Shared by two rows: a plain date, and 01:00 at +01:00, which is the same instant in UTC.
        const QDateTime midnight(QDate(2027, 1, 31), QTime(0, 0), QTimeZone::utc());
        QTest::newRow("empty") << "" << Notices{};
        // An entry made only of separators and spaces yields no notice.
        QTest::newRow("commas and spaces") << " , ,, " << Notices{};
        // An endpoint needs no parameters to be a notice. A client needs a min-version (see the
        // row below).
        QTest::newRow("endpoint alone") << "endpoint" << Notices{Notice::endpoint({}, {}, {})};
        QTest::newRow("capitals in kind and name")
            << "Client; Min-Version=2.0.1" << Notices{Notice::client(QStringLiteral("2.0.1"), {}, {})};
        QTest::newRow("client without min-version") << "client; current=3.0" << Notices{};
        QTest::newRow("unknown kind") << "library; min-version=2.0" << Notices{};
        // Notices keep header order, and an entry with an unknown kind is skipped without
        // affecting its neighbours.
        QTest::newRow("two in order, unreadable skipped")
            << "client;min-version=1.0;current=1.5, bogus, endpoint;reason=gone"
            << Notices{Notice::client(QStringLiteral("1.0"), text("1.5"), {}), Notice::endpoint({}, {}, text("gone"))};
        // Commas are split before parameters are read, so " use v2" becomes a separate, unreadable
        // entry and the reason stops at "old".
        QTest::newRow("comma cuts a reason")
            << "endpoint;reason=old, use v2" << Notices{Notice::endpoint({}, {}, text("old"))};
        QTest::newRow("full endpoint")
            << "endpoint; replacement=https://id.example.test/v2/refresh; expires=2027-01-31T12:30:00Z; reason=moved"
            << Notices{Notice::endpoint(QUrl(QStringLiteral("https://id.example.test/v2/refresh")),
                                        QDateTime(QDate(2027, 1, 31), QTime(12, 30), QTimeZone::utc()), text("moved"))};
        // Quotes are not stripped. The quoted replacement and date become unreadable and are
        // dropped, while the reason keeps its quote characters.
        QTest::newRow("quoted values keep their quotes")
            << "endpoint; replacement=\"https://id.example.test/v2\"; expires=\"2027-01-31\"; reason=\"why\""
            << Notices{Notice::endpoint({}, {}, text("\"why\""))};
        QTest::newRow("plain date is midnight UTC") << "endpoint; expires=2027-01-31"
                                                    << Notices{Notice::endpoint({}, midnight, {})};
        QTest::newRow("date with offset") << "endpoint; expires=2027-01-31T01:00:00+01:00"
                                          << Notices{Notice::endpoint({}, midnight, {})};
        // Only whole-second timestamps are read. An unreadable expiry leaves the notice in place
        // with no date.
        QTest::newRow("fractional seconds are unreadable") << "endpoint; expires=2027-01-31T00:00:00.000Z"
                                                           << Notices{Notice::endpoint({}, {}, {})};
        // A date that does not exist is dropped in the same way as an unreadable one.
        QTest::newRow("impossible day") << "endpoint; expires=2027-02-30" << Notices{Notice::endpoint({}, {}, {})};
        // A parameter without "=" or with an empty value is ignored, not treated as an error.
        QTest::newRow("no = and empty value ignored")
            << "client; min-version=2.0; reason; current=" << Notices{Notice::client(QStringLiteral("2.0"), {}, {})};
        // Only the first "=" separates the name; everything after it is the value.
        QTest::newRow("later = stays in the value")
            << "client; min-version=2.0; reason=a=b" << Notices{Notice::client(QStringLiteral("2.0"), {}, text("a=b"))};
        QTest::newRow("leading = skipped")
            << "client; =min-version=2.0" << Notices{Notice::client(QStringLiteral("2.0"), {}, {})};
        // Parameter names are matched without regard to case, and a repeated parameter takes its
        // last value.
        QTest::newRow("later parameter wins")
            << "client; min-version=1.0; MIN-VERSION=1.1" << Notices{Notice::client(QStringLiteral("1.1"), {}, {})};
        // A replacement does not have to be absolute to be kept.
        QTest::newRow("relative replacement is a URL")
            << "endpoint; replacement=/v2/x" << Notices{Notice::endpoint(QUrl(QStringLiteral("/v2/x")), {}, {})};
    }
    void parse()
    {
        QFETCH(QString, header);
        QFETCH(Notices, notices);
        QCOMPARE(TolvernDeprecationParser::parse(header), notices);
    }

    void readsTheHeaderOfAReply()
    {
        HTTPResponse response;
        response.statusCode = 200;
        // A response without the header yields an empty list rather than failing.
        QCOMPARE(TolvernDeprecationParser::notices(response), Notices{});
        response.headerFields = {{"tolvern-deprecation", "client; min-version=9"}};
        QCOMPARE(TolvernDeprecationParser::notices(response), Notices{Notice::client(QStringLiteral("9"), {}, {})});
    }

    void semver_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
        // Missing trailing pieces compare as 0, so "1.2" equals "1.2.0".
        QTest::newRow("missing counts 0") << "1.2" << "1.2.0" << 0;
        // Pieces compare as numbers: 9 < 10, even though "1.9" sorts after "1.10" as text.
        QTest::newRow("numeric, not text") << "1.9" << "1.10" << -1;
        QTest::newRow("first difference decides") << "2" << "1.99.99" << 1;
        QTest::newRow("empty") << "" << "0.0.1" << -1;
        // A pre-release suffix on a piece does not lower the version.
        QTest::newRow("pre-release counts 0") << "2.0.0-rc1" << "2.0.0" << 0;
        QTest::newRow("space before digits counts 0") << "1. 5" << "1.0" << 0;
        // Signs are read, so -1 sorts below +0.
        QTest::newRow("signs") << "1.-1" << "1.+0" << -1;
        QTest::newRow("empty pieces dropped") << "1..2" << "1.2" << 0;
        // A piece too large to read as a number counts as 0, which makes this equal to "1.0".
        QTest::newRow("too big counts 0") << "1.99999999999999999999" << "1.0" << 0;
    }
    void semver()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(Semver::compare(a, b), order);
        // Swapping the arguments must negate the result, which also forces equal rows to give 0
        // both ways.
        QCOMPARE(Semver::compare(b, a), -order);
    }
};

QTEST_GUILESS_MAIN(tst_TolvernDeprecationParser)
#include "tst_TolvernDeprecationParser.moc"
