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

    // Each element of a long run costs the same, however long the input: these took
    // many minutes when every element read the rest of the input again.
    void longRunsAreCleanedInOnePass_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // An element dropped with its content only up to its end tag: with none
        // anywhere, only each tag goes.
        QTest::newRow("embeds without an end tag")
            << QStringLiteral("<embed>x").repeated(500000) << QString(500000, QLatin1Char('x'));
        QTest::newRow("embeds before other end tags")
            << QStringLiteral("<embed>").repeated(300000) + QStringLiteral("</x>").repeated(300000) << QString();
        // A comment may also end at "--!>"; none in the whole input.
        QTest::newRow("comments") << QStringLiteral("<p>x</p><!-- c -->").repeated(300000)
                                  << QStringLiteral("<p>x</p>").repeated(300000);
        QTest::newRow("comments, one closed by --!>")
            << QStringLiteral("<!-- a --!> b <!-- c --> d") << QStringLiteral(" b  d");
    }
    void longRunsAreCleanedInOnePass()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HTMLSanitizer::clean(html), expected);
    }

    // End tags as a browser reads them: "</br>" is a line break, the end tags of other
    // void elements are nothing.
    void endTags_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("</br>") << QStringLiteral("a</br>b") << QStringLiteral("a<br>b");
        QTest::newRow("</BR> with attributes") << QStringLiteral("a</BR class=x onclick=y>b") << QStringLiteral("a<br>b");
        QTest::newRow("</br/>") << QStringLiteral("a</br/>b") << QStringLiteral("a<br>b");
        QTest::newRow("</hr>") << QStringLiteral("a</hr>b") << QStringLiteral("ab");
        QTest::newRow("</p>") << QStringLiteral("<p>a</p>") << QStringLiteral("<p>a</p>");
    }
    void endTags()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HTMLSanitizer::clean(html), expected);
    }

    // Whether more text after the input could change how it is cleaned: what a long
    // text rendered in blocks needs to know of each block.
    void readsToTheEnd_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("readToEnd");
        QTest::newRow("whole tags and text") << QStringLiteral("<p>a <b>b</b> &lt; c</p>\n") << false;
        QTest::newRow("closed comment and dropped element")
            << QStringLiteral("<!-- x --><script>y</script><embed>z</embed>.") << false;
        QTest::newRow("a quote left open") << QStringLiteral("<p>a <div title=\"x\n") << true;
        QTest::newRow("a tag without its >") << QStringLiteral("<p>a</p><div") << true;
        QTest::newRow("an end tag without its >") << QStringLiteral("<p>a</p") << true;
        QTest::newRow("a bare < at the end") << QStringLiteral("a <") << true;
        QTest::newRow("a bare </ at the end") << QStringLiteral("a </") << true;
        QTest::newRow("</ and no >") << QStringLiteral("a </ x") << true;
        QTest::newRow("a comment left open") << QStringLiteral("a <!-- b") << true;
        QTest::newRow("a declaration left open") << QStringLiteral("a <!x b") << true;
        QTest::newRow("a script without its end") << QStringLiteral("a <script>b") << true;
        QTest::newRow("an embed without its end") << QStringLiteral("a <embed>b") << true;
        QTest::newRow("plaintext") << QStringLiteral("a <plaintext>b") << true;
    }
    void readsToTheEnd()
    {
        QFETCH(QString, html);
        QFETCH(bool, readToEnd);
        bool reached = !readToEnd;
        HTMLSanitizer::clean(html, &reached);
        QCOMPARE(reached, readToEnd);
    }
};

QTEST_GUILESS_MAIN(tst_HTMLSanitizer)
#include "tst_HTMLSanitizer.moc"
