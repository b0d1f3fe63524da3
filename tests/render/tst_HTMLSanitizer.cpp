#include "render/HTMLSanitizer.h"

#include <QTest>

#include <cctype>

namespace {
// The C library's character classes are a table of the values from -128 to 255; any
// other argument reads outside it. This program's own isxdigit stands in for the
// library's and notes such an argument while a test watches.
bool watching = false;
int outsideTable = 0;
} // namespace

extern "C" int isxdigit(int c) noexcept
{
    if (c < -128 || c > 255) {
        if (watching)
            ++outsideTable;
        return 0;
    }
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class tst_HTMLSanitizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Character references whose digits are followed or replaced by units past ASCII:
    // the fullwidth and Arabic-Indic digits look like digits to Unicode, not to HTML.
    void referencesWithUnitsPastASCII_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("safe");
        QTest::newRow("Arabic-Indic digit after &#x") << QStringLiteral("jav&#x\u0661;script:alert(1)") << true;
        QTest::newRow("fullwidth A after &#x") << QStringLiteral("&#x\uFF21;b") << true;
        QTest::newRow("fullwidth digit after &#") << QStringLiteral("&#\uFF11;b") << true;
        QTest::newRow("surrogate pair after a digit") << QStringLiteral("&#x6\U0001F600;c") << true;
        QTest::newRow("a real reference still decodes") << QStringLiteral("jav&#x61;script:alert(1)") << false;
        // Past the last code point a browser reads U+FFFD, not the number's last digits;
        // leading zeros it ignores.
        QTest::newRow("hex past the last code point") << QStringLiteral("&#x10000006A;avascript:alert(1)") << true;
        QTest::newRow("decimal past the last code point") << QStringLiteral("&#4294967402;avascript:alert(1)")
                                                          << true;
        QTest::newRow("leading zeros") << QStringLiteral("&#x00000000006A;avascript:alert(1)") << false;
        QTest::newRow("decimal with leading zeros") << QStringLiteral("&#0000000000106;avascript:alert(1)") << false;
    }
    void referencesWithUnitsPastASCII()
    {
        QFETCH(QString, address);
        QFETCH(bool, safe);
        outsideTable = 0;
        watching = true;
        const bool link = HTMLSanitizer::isSafeURL(address, false);
        const QString cleaned = HTMLSanitizer::clean(QStringLiteral("<a href=\"%1\">x</a>").arg(address));
        watching = false;
        QCOMPARE(outsideTable, 0);
        QCOMPARE(link, safe);
        QCOMPARE(cleaned.contains(QLatin1String("href=\"#\"")), !safe);
    }
};

QTEST_GUILESS_MAIN(tst_HTMLSanitizer)
#include "tst_HTMLSanitizer.moc"
