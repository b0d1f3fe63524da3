#include "CorpusGenerator.h"
#include "TestEnvironment.h"
#include "render/MarkdownToHTML.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// The respelled rules must not change what marked produces: every case is
// rendered by the app's context and by the same marked under node, and the
// library output (before the sanitiser and the diagram step) must match byte
// for byte. Math spans are the one addition to plain marked: a text that
// holds none renders exactly as plain marked renders it.
class tst_MarkedEquality : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QMap<QString, QString> m_inputs;
    // The CommonMark and GFM example suites' examples, by name.
    QMap<QString, QString> m_examples;

    void add(const QString &name, const QString &text) { m_inputs.insert(name, text); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(MarkdownToHTML::hasLibrary());
        const char *cases[][2] = {
            {"atx", "# one\n## two ##\n###### six\n####### seven\n#nospace\n"},
            {"setext", "Title\n=====\n\nSub\ntitle\n---\n\nnot a heading\n\n---\n"},
            {"setext-lazy", "> quote\n===\n\n- item\n---\n"},
            {"paragraphs", "a\nb\n\nc  \nd\\\ne\n"},
            {"emphasis", "*a* _b_ **c** __d__ ***e*** *a **nested** b* foo*bar* snake_case_word _ a _\n"},
            {"emphasis-edge", "**foo*bar** *foo**bar* ***a*b** _foo_bar_ *(*foo*)* ****x****\n"},
            {"code-span", "`a` ``b ` c`` ` ` `unclosed\n```x``` \\`esc`\n"},
            {"fences", "```js\nlet a = 1 < 2;\n```\n\n~~~\ntilde\n~~~\n\n````\n```\nnested\n````\n\n```\nunclosed\n"},
            {"indented", "    code\n      more\n\n\tTab\n"},
            {"lists", "- a\n- b\n  - c\n    - d\n\n1. one\n2. two\n10) ten\n\n* loose\n\n* list\n"},
            {"list-edge", "- a\n -  b\n\n   c\n- \n  d\n1. x\n   ```\n   code\n   ```\n"},
            {"tasks", "- [ ] open\n- [x] done\n- [X] Done\n* [ ]\n"},
            {"quotes", "> a\n> > b\n> c\nlazy\n\n>\n> x\n"},
            {"links", "[a](http://x.org \"t\") [b](<url with space>) [c][ref] [ref] ![img](i.png 'x')\n\n[ref]: http://ref.org 'Title'\n"},
            {"autolinks", "<http://a.b> <mail@x.org> www.example.com https://x.org/a_b_(c) foo@bar.baz\n"},
            {"html", "<div>\n*raw*\n</div>\n\n<span>inline *md*</span> <!-- c -->\n\n<pre>\nx\n</pre>\n"},
            {"tables", "| a | b |\n|:--|--:|\n| 1 | 2 |\n| `|` | \\| |\n\nx | y\n--|--\nz\n"},
            {"strike", "~~gone~~ ~one~ ~~~three~~~\n"},
            {"entities", "&amp; &copy; &#35; &#x22; &bogus; < > \" '\n"},
            {"escapes", "\\* \\_ \\# \\[ \\\\ \\` \\a\n"},
            {"hr", "***\n---\n___\n- - -\n"},
            {"breaks", "line  \nbreak\\\nnext\n"},
            {"unicode", "# Größe\n\nnaïve café 日本語 emoji 😀 and ✓ \u00a0nbsp\n"},
            {"footnotes", "Ref[^a] and[^b] again[^a] none[^zz] [^not id]\n\n[^a]: first *note*\n[^b]: second\n[^unused]: never\n"},
            {"footnote-first-line", "[^a]: on the first line\nText[^a] and [^b].\r\n[^b]: after a carriage return\n x [^c]: not one\n"},
            {"math", "$x$ and $$y$$ \\(z\\) \\[w\\]\n"},
            {"math-markdown-inside", "*a $b*c$ d* _$x_1$_ [$y$](u) $\\{a\\}$ `$z$`\n\n$$\n- a \\\\\n# b\n$$\n"},
            {"dollars-without-math", "it costs $5 and $10, \\$3 or $ 4 $; $x $ and $y$5\n\n- $a\n- b$\n\n`$c$` $$ d\n"},
            {"crlf", "a\r\nb\r\n\r\n# h\r\n"},
            {"empty", ""},
            {"deep-nesting", "> - > - > - > deep\n"},
            // The setext rule, respelled to take its text a line at a time.
            {"setext-multiline", "one\ntwo\nthree\n===\nfour\n  five  \n---   \n\nsix\n======\nseven\n"},
            {"setext-interrupted", "a\n# h\n===\n\nb\n> q\n---\n\nc\n- item\n---\n\nd\n```\nx\n```\n===\n\ne\n<div>\n</div>\n---\n"},
            {"setext-blankish", "a\n \t\n===\n\nb\n\u00a0\n---\n\nc\n\f\n===\n"},
            {"setext-separators", "a\u2028b\n===\n\nc\u2029d\n---\n\ne\rf\n===\n"},
            {"setext-table-like", "a | b\n--- | ---\n\nx\n|:-|-:|\n===\n\n|a|\n===\n"},
            {"setext-indented", "   a\n   ===\n\n    b\n===\n\nc\n    ===\n\nd\n   =\n"},
            {"setext-end", "no newline\n==="},
            {"setext-lazy-quote", "> a\nb\n===\n\n- a\nb\n---\n"},
            // Rules anchored at the start, run through sticky copies.
            {"definitions", "[a]: /url \"t\"\n[b]:\n  /next\n  'multi\n  line'\n[c]: <with space> (paren)\n\n[a] [b] [c] [d]\n\ntext\n[e]: /no\n\n[e]\n"},
            {"definition-edge", "[ ]: /x\n[\\]]: /y\n[f\\[o]: /z 'a'b\n\n[\\]] [f\\[o] [ ]\n"},
            {"inline-html", "<a href=\"x\">*in*</a> <!-- c --> <?php x ?> <!DOCTYPE x> <![CDATA[y]]> </b > <x-y z=1/>\n"},
            {"hr-unrolled", "- - -\n***\n_ _ _ _\n* * *\n--\n**\n- item\n  * * *\n  - - -\n"},
            // Masking of code spans, links, escapes and reference links.
            {"masking", "*a `*` b* **[x*](y)** _<b a=\"_\">_ \\*no\\* `[`x`](y)` [a`]`b](c) *x* `` `*` ``\n"},
            {"masking-refs", "[r]: /r\n\n*[r]* **[x][r]** [r][] ![r] [q] *\\[r]* `[r]` _[r]_\n"},
            {"masking-reference-search", "[r]: /r\n[a b]: /ab\n\n*[a [b] c][r]* _[x](y)[r]_ *[r](z)* **![r][]** *[a\nb]*"
                                         " _[`]`][r]_ *[\\]][r]* *[r] [q][r]* *!![r]* *[[r]]* _[r]\\_ *[ ][r]*\n"},
            {"emphasis-links", "***[a](b)*** _[a_](b)_ *[a*](b) [*a](b)* <http://a*b>* ~~[a](b~~)\n"},
            // Text runs on past a "<" that starts no tag or autolink.
            {"angle-brackets", "a<<b> <1@x.org> <a.b@c.de> <x+y@z.io>* << <!-- c --> <?p?> </i> <!X y> < b <\\* <@x\n\n"
                               "<`code`> <*em*> <_u_> <[l](u)> <$x$> <[^n]> <~~d~~> <https://a.b> <www.x.org> <a@b.c\n\n"
                               "x <\n<\n\ntrailing <"},
            {"cut-off-attribute", "text before <a href=\"<<<<<<<< and *em* <b>bold</b> <<x@y.org> <<<\n"},
            // Runs of text end where an address, a mark, a link scheme or a hard break
            // can start, and only there.
            {"text-stops", "x*y_z@w.org and a @ b, @@x@ mail me@x.org.\nword  \nnext www.a.b http://c.d ftp://e.f hxx wyy\n"
                           "<a@b.c> < b@c.de <1@x> a_b_c@d.e \\@x `a@b` ~x@y~ **m@n.o** a.@b _@_ end@\n"},
            // References found from a run of "[^" with one search.
            {"footnote-runs", "[^a[^b] [^a [^b] [^[^c]] x[^d\te] [^e\u00a0f] [^g[^h[^i [^j] [^]\n\n[^a[^b]: one\n[^b]: two\n[^j]: jay\n"},
        };
        for (const auto &c : cases)
            add(QString::fromLatin1(c[0]), QString::fromUtf8(c[1]));
        // Paragraphs, setext text and table rows taken a line at a time, past the length
        // where a repeated group leaves the regex JIT; thematic breaks of any length.
        // Link labels read by a loop, titles and destinations unrolled.
        add(QStringLiteral("links-labels-and-titles"),
            QStringLiteral("[a [n] b](c) [a `]` b](c) [a `x b](c)` [a \\] b](c) [a\\\nb](c) ![i [j]](k) [a [b [c]] d](e)\n"
                           "[t](u \"a\\\"b\") [t](u \"a\\\") [t](u 'a\\'b') [t](u (a\\)b)) [t](u (a\\)) [t](<a\\>b> \"t\")\n"
                           "[t](u)\", x [t](u) (see [v](w)) [t](u).\" [t](a(b)c) [t](a\\(b) [t]( <a b> )\n"
                           "[r][l] [r] [l][] [x [y]][l] [`]`][l] [a\\]b][l]\n\n[l]: /l \"L\"\n[r]: /r\n\n")
                + QStringLiteral("[long ") + QStringLiteral("label words ").repeated(400) + QStringLiteral("](/long \"")
                + QStringLiteral("title words ").repeated(400) + QStringLiteral("\")\n\n[open](u \"") + QStringLiteral("never closed ").repeated(3000)
                + QStringLiteral("\n\n[open](u (") + QStringLiteral("never closed ").repeated(3000) + QStringLiteral("\n"));
        add(QStringLiteral("lines-table-edges"),
            QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\u2028x\n| 3 |\n\n| a |\n|-|\n\n| x\r| y |\n| - | - |\n| 1 |\n\n"
                           "a|b\n-|-"));
        add(QStringLiteral("lines-separators"),
            QStringLiteral("a\u2028b\nc\rd\n\ne\u2029\n===\n\nf\ng\u2028\n---\n\n\nh\n  \n===\n\n> q\nlazy\n===\n"));
        add(QStringLiteral("lines-breaks"),
            QStringLiteral("***\n * * *\t*\n- - -  -\n___\n__ _\n*  *  *  x\n-\t-\t-\n- - - a\n") + QString(100000, QLatin1Char('*'))
                + QStringLiteral("\n") + QStringLiteral("- ").repeated(5000) + QStringLiteral("\n\ntext\n") + QString(3000, QLatin1Char('_')));
        QString longLines;
        for (int i = 0; i < 20000; ++i)
            longLines += QStringLiteral("line %1 of a long paragraph\n").arg(i);
        add(QStringLiteral("text-long-run"), QStringLiteral("plain words of text without any markup at all\n").repeated(5000)
                                                 + QStringLiteral("then an address user@example.org  \nand a break\n"));
        add(QStringLiteral("lines-long-paragraph"), longLines + QStringLiteral("\n") + longLines + QStringLiteral("=====\n\n")
                                                         + longLines + QStringLiteral("# end\n") + corpus::table(5000));

        add(QStringLiteral("doc-10k"), corpus::document(10 * 1024, 3));
        add(QStringLiteral("doc-100k"), corpus::document(100 * 1024, 4));
        add(QStringLiteral("doc-1m"), corpus::document(1024 * 1024, 5));
        // Big enough that a paragraph holds thousands of masked spans and the
        // sticky and line-wise rules meet long remainders.
        const struct { const char *name; corpus::Stress kind; } shapes[] = {
            {"stress-paragraph", corpus::Stress::LongParagraph}, {"stress-lists", corpus::Stress::DeepLists},
            {"stress-table", corpus::Stress::BigTable},           {"stress-quotes", corpus::Stress::ManyQuotes},
            {"stress-setext", corpus::Stress::SetextHeadings},    {"stress-references", corpus::Stress::References},
        };
        // Marked under node is quadratic on a long paragraph full of spans: those two
        // are kept to 100 KB, minutes less on a busy machine.
        for (const auto &shape : shapes) {
            const bool quadratic = shape.kind == corpus::Stress::LongParagraph || shape.kind == corpus::Stress::References;
            add(QString::fromLatin1(shape.name), corpus::stress(shape.kind, (quadratic ? 100 : 200) * 1024));
        }

        // The suites' examples, each alone.
        const QString examples = m_dir.filePath(QStringLiteral("examples.json"));
        QVERIFY(runNode({QStringLiteral("--examples"), QStringLiteral(SORVANE_COMMONMARK_EXAMPLES),
                         QStringLiteral(SORVANE_GFM_EXAMPLES), examples}));
        QFile examplesFile(examples);
        QVERIFY(examplesFile.open(QIODevice::ReadOnly));
        for (const QJsonValue &example : QJsonDocument::fromJson(examplesFile.readAll()).array()) {
            const QJsonObject object = example.toObject();
            m_examples.insert(object.value(QLatin1String("name")).toString(),
                              object.value(QLatin1String("markdown")).toString());
        }
        QVERIFY(m_examples.size() > 600);
        for (auto it = m_examples.cbegin(); it != m_examples.cend(); ++it)
            add(it.key(), it.value());

        for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
            QFile file(m_dir.filePath(it.key() + QStringLiteral(".md")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value().toUtf8());
        }
        QVERIFY(runNode({m_dir.path()}));
    }

    void sameAsMarkedUnderNode_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : m_inputs.keys())
            QTest::newRow(qPrintable(name)) << name;
    }

    void sameAsMarkedUnderNode()
    {
        QFETCH(QString, name);
        QFile file(m_dir.filePath(name + QStringLiteral(".html")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(file.readAll());
        const std::optional<QString> actual = MarkdownToHTML::libraryHTML(m_inputs.value(name));
        QVERIFY(actual.has_value());
        if (*actual != expected) {
            qsizetype at = 0;
            while (at < actual->size() && at < expected.size() && actual->at(at) == expected.at(at))
                ++at;
            QFAIL(qPrintable(QStringLiteral("differs at %1: app «%2» node «%3»")
                                 .arg(at)
                                 .arg(actual->mid(qMax<qsizetype>(0, at - 40), 120), expected.mid(qMax<qsizetype>(0, at - 40), 120))));
        }
    }

    void withoutMathSameAsPlainMarked_data() { sameAsMarkedUnderNode_data(); }

    void withoutMathSameAsPlainMarked()
    {
        QFETCH(QString, name);
        const QString rendered = read(name + QStringLiteral(".html"));
        if (rendered.contains(QLatin1String("class=\"math ")))
            QSKIP("holds math");
        QCOMPARE(rendered, read(name + QStringLiteral(".plain.html")));
    }

    // What a reader gets is marked's output as it stands, but for raw HTML the sanitiser
    // is there to change. The suite examples it changes, each for that reason alone:
    void sanitisedSameAsMarked_data()
    {
        QTest::addColumn<QString>("name");
        static const QStringList rawHTML = {
            // Tags written back in its own form: names in lower case, attributes on one
            // line, no closing slash.
            QStringLiteral("commonmark-152"), QStringLiteral("commonmark-153"), QStringLiteral("commonmark-475"),
            // Elements and attributes it does not let through.
            QStringLiteral("commonmark-150"), QStringLiteral("commonmark-163"), QStringLiteral("commonmark-169"),
            QStringLiteral("commonmark-170"), QStringLiteral("commonmark-171"), QStringLiteral("commonmark-172"),
            QStringLiteral("commonmark-173"), QStringLiteral("commonmark-176"), QStringLiteral("commonmark-178"),
            QStringLiteral("commonmark-201"), QStringLiteral("commonmark-491"), QStringLiteral("commonmark-613"),
            QStringLiteral("commonmark-614"), QStringLiteral("commonmark-615"), QStringLiteral("commonmark-616"),
            QStringLiteral("commonmark-617"), QStringLiteral("commonmark-623"), QStringLiteral("gfm-657"),
            // Comments, declarations, processing instructions and CDATA, which go.
            QStringLiteral("commonmark-177"), QStringLiteral("commonmark-179"), QStringLiteral("commonmark-180"),
            QStringLiteral("commonmark-181"), QStringLiteral("commonmark-182"), QStringLiteral("commonmark-183"),
            QStringLiteral("commonmark-308"), QStringLiteral("commonmark-309"), QStringLiteral("commonmark-625"),
            QStringLiteral("commonmark-626"), QStringLiteral("commonmark-627"), QStringLiteral("commonmark-628"),
            QStringLiteral("commonmark-629"),
            // Tags cut off by the end of the text, which show as text.
            QStringLiteral("commonmark-156"), QStringLiteral("commonmark-157"), QStringLiteral("commonmark-158"),
        };
        for (const QString &name : m_examples.keys()) {
            if (!rawHTML.contains(name))
                QTest::newRow(qPrintable(name)) << name;
        }
    }

    void sanitisedSameAsMarked()
    {
        QFETCH(QString, name);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(m_examples.value(name)), read(name + QStringLiteral(".html")));
    }

    // Each suite example after long prose with headings, so that the text renders in
    // pieces: the pieces must come out as the whole render, and nothing may go over
    // its budget.
    void suiteExamplesRenderInPiecesAsWhole_data()
    {
        QTest::addColumn<QString>("example");
        for (auto it = m_examples.cbegin(); it != m_examples.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.value();
    }

    void suiteExamplesRenderInPiecesAsWhole()
    {
        QFETCH(QString, example);
        static const QString prose = corpus::prose(40 * 1024);
        const QString text = prose + example;
        QVERIFY(MarkdownToHTML::renderChunks(text).size() > 1);
        const QString whole = MarkdownToHTML::wholeBodyHTML(text);
        QCOMPARE(MarkdownToHTML::renderedBodyHTML(text), whole);
        QVERIFY(!whole.contains(QLatin1String("render-over-budget")));
    }

private:
    bool runNode(const QStringList &arguments)
    {
        QProcess node;
        node.start(QStringLiteral(SORVANE_NODE), QStringList{QStringLiteral(SORVANE_NODE_REFERENCE), QStringLiteral(SORVANE_MARKED_PATH),
                                                             QStringLiteral(SORVANE_FOOTNOTES_PATH), QStringLiteral(SORVANE_MATH_PATH)}
                                                     + arguments);
        // Plain marked is quadratic on some stress shapes: minutes on a busy machine.
        // The test's own timeout bounds it.
        if (!node.waitForFinished(-1) || node.exitCode() != 0) {
            qWarning("%s", node.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    QString read(const QString &fileName) const
    {
        QFile file(m_dir.filePath(fileName));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(missing)");
    }
};

SORVANE_TEST_MAIN(tst_MarkedEquality)
#include "tst_MarkedEquality.moc"
