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

    // A link keeps its target unless the scheme runs script or carries a page, read as
    // the browser reads it: letter case, character references and the blanks and
    // controls it drops do not hide one. Pictures may also be data:image/.
    void linkTargets_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        const auto link = [](const QString &href) { return QStringLiteral("<a href=\"%1\">x</a>").arg(href); };
        const QString hash = link(QStringLiteral("#"));
        for (const char *kept : {"zotero://select/items/ABC", "obsidian://open?vault=a", "vscode://file/x",
                                 "ssh://host/x", "git+https://example.org/a/b.git", "irc://irc.example.org/x",
                                 "git://github.com/a/b.git", "git+ssh://git@github.com/a/b.git",
                                 "https://example.org/a?b=1&amp;c=2", "other.md#part", "#anchor"})
            QTest::newRow(kept) << link(QLatin1String(kept)) << link(QLatin1String(kept));
        QTest::newRow("unquoted") << QStringLiteral("<a href=obsidian://open?vault=a>x</a>")
                                  << link(QStringLiteral("obsidian://open?vault=a"));
        QTest::newRow("image from another scheme") << QStringLiteral("<img src=\"zotero://x/y.png\">")
                                                   << QStringLiteral("<img src=\"zotero://x/y.png\">");
        QTest::newRow("data image picture") << QStringLiteral("<img src=\"data:image/png;base64,iVBORw0KGgo=\">")
                                            << QStringLiteral("<img src=\"data:image/png;base64,iVBORw0KGgo=\">");

        const struct { const char *name; const char *href; } gone[] = {
            {"javascript", "javascript:alert(1)"},
            {"mixed-case javascript", "JaVaScRiPt:alert(1)"},
            {"tab reference in the scheme", "java&#x09;script:alert(1)"},
            {"letter reference", "&#106;avascript:alert(1)"},
            {"colon reference", "javascript&colon;alert(1)"},
            {"leading spaces", "  javascript:alert(1)"},
            {"leading controls", "\x01\x1f javascript:alert(1)"},
            {"line breaks and tabs", "\n\tjava\nscript:alert(1)"},
            {"leading space and control references", "&#x20;&#1;javascript:alert(1)"},
            {"vbscript", "vbscript:msgbox(1)"},
            {"mixed-case vbscript", "VBScript:msgbox(1)"},
            {"data html", "data:text/html,<script>alert(1)</script>"},
            {"data plain", "data:,x"},
            {"data picture on a link", "DATA:image/png;base64,iVBORw0KGgo="},
            {"data spelled with a reference", " d&#97;ta:text/html,x"},
        };
        for (const auto &[name, href] : gone)
            QTest::newRow(qPrintable(QStringLiteral("gone: ") + QLatin1String(name))) << link(QLatin1String(href)) << hash;
        // A browser reads NUL as U+FFFD; readers of a copied page that drop it would read
        // a scheme, or a picture's type where there is none: gone.
        QTest::newRow("gone: NUL before the scheme") << link(QChar(0) + QStringLiteral("javascript:alert(1)")) << hash;
        QTest::newRow("gone: NUL in the scheme") << link(QStringLiteral("java") + QChar(0) + QStringLiteral("script:x")) << hash;
        QTest::newRow("gone: NUL before a picture's type")
            << QStringLiteral("<img src=\"data:") + QChar(0) + QStringLiteral("image/png;base64,AA\">")
            << QStringLiteral("<img src=\"#\">");
        QTest::newRow("gone: unquoted javascript") << QStringLiteral("<a href=JaVaScRiPt:alert(1)>x</a>") << hash;
        QTest::newRow("gone: javascript picture") << QStringLiteral("<img src=\"javascript:alert(1)\">")
                                                  << QStringLiteral("<img src=\"#\">");
        QTest::newRow("gone: data html picture") << QStringLiteral("<img src=\"data:text/html,x\">")
                                                 << QStringLiteral("<img src=\"#\">");
        QTest::newRow("gone: javascript cite") << QStringLiteral("<q cite=\"javascript:alert(1)\">x</q>")
                                               << QStringLiteral("<q cite=\"#\">x</q>");
    }
    void linkTargets()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(HTMLSanitizer::clean(html), expected);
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
