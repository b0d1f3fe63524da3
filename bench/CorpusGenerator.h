/*
 * Builds deterministic Markdown text for the benchmarks from one seeded pseudo-random generator:
 * `words` draws from a fixed vocabulary, `inlineText` wraps those words in inline spans, and
 * `section` adds a heading, a paragraph and a block. The public generators (`document`, `prose`,
 * `changelog`, `table`, `referenceLinks`, `stress`) each make their own `Random` from a seed, so
 * the same arguments always give the same text. Each then appends pieces until a size target is
 * reached. `document` counts the target in UTF-8 bytes; the others count it in `QString` UTF-16
 * units.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Deterministic Markdown documents of a given size for the benchmarks and the
// equality tests: ordinary prose with every construct the preview meets, and
// stress shapes that make regex-driven lexers slow.
namespace corpus {

// A 64-bit linear congruential generator whose state wraps modulo 2^64. The constructor applies
// one step to the seed, so seed 0 does not start from state 0.
class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t next()
    {
        // Only the top 31 bits are returned (shift by 33), so `next()` lies in 0..2^31-1.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(m_state >> 33);
    }
    // Gives 0..n-1 by modulo, with a slight bias toward low values. `n` must be positive: 0 would
    // divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

private:
    uint64_t m_state;
};

// Joins `count` words with single spaces, with none leading or trailing; a count of 0 gives an
// empty string. The vocabulary mixes multi-byte UTF-8 words with `<`, `&`, `*` and `_`, so
// escaping and non-ASCII paths are exercised.
inline QString words(Random &r, int count)
{
    static const char *const vocabulary[] = {
        "render", "preview", "markdown", "table", "value", "lexer", "paragraph", "quote", "online", "count",
        "one", "emphasis", "list", "item", "café", "naïve", "日本語", "über", "link", "the", "a", "of", "and",
        "document", "window", "theme", "speed", "line", "text", "code", "note", "<tag>", "a&b", "x*y", "snake_case",
    };
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += QString::fromUtf8(vocabulary[r.below(int(std::size(vocabulary)))]);
    }
    return out;
}

inline QString inlineText(Random &r, int count)
{
    QString out;
    // `count` is a rough word budget with one span per six units. For example, count 40 visits i =
    // 0, 6, …, 36, which is seven spans; each span holds between one and six words.
    for (int i = 0; i < count; i += 6) {
        if (i)
            out += QLatin1Char(' ');
        // Choices 8 to 11 all fall to the default, so plain six-word runs come up about a third of
        // the time.
        switch (r.below(12)) {
        case 0: out += QStringLiteral("**") + words(r, 2) + QStringLiteral("**"); break;
        case 1: out += QLatin1Char('*') + words(r, 2) + QLatin1Char('*'); break;
        case 2: out += QLatin1Char('`') + words(r, 2) + QLatin1Char('`'); break;
        case 3: out += QLatin1Char('[') + words(r, 2) + QStringLiteral("](https://example.org/") + QString::number(r.below(999)) + QLatin1Char(')'); break;
        case 4: out += QStringLiteral("~~") + words(r, 1) + QStringLiteral("~~"); break;
        case 5: out += QStringLiteral("https://example.com/path?q=") + QString::number(r.below(99)); break;
        case 6: out += QStringLiteral("$x_") + QString::number(r.below(9)) + QStringLiteral("^2$"); break;
        case 7: out += QStringLiteral("[^n") + QString::number(r.below(5)) + QLatin1Char(']'); break;
        default: out += words(r, 6); break;
        }
    }
    return out;
}

inline QString section(Random &r, int index)
{
    QString s;
    // Heading level 1 to 3, followed by a two-line paragraph, before the block that `index`
    // selects.
    s += QString(QLatin1Char('#')).repeated(1 + r.below(3)) + QLatin1Char(' ') + words(r, 3) + QStringLiteral("\n\n");
    s += inlineText(r, 40) + QLatin1Char('\n') + inlineText(r, 30) + QStringLiteral("\n\n");
    // Selecting by `index % 9` instead of by random makes consecutive sections cycle through all
    // nine block kinds. Any document of nine or more sections therefore contains each of them.
    switch (index % 9) {
    case 0:
        for (int i = 0; i < 4; ++i)
            s += QStringLiteral("- ") + inlineText(r, 8) + QLatin1Char('\n');
        // Two spaces nest a bullet under the last item, and four more nest an ordered item under
        // that bullet.
        s += QStringLiteral("  - nested ") + words(r, 3) + QStringLiteral("\n    1. deeper ") + words(r, 2) + QLatin1Char('\n');
        break;
    case 1:
        s += QStringLiteral("- [ ] ") + words(r, 4) + QStringLiteral("\n- [x] ") + words(r, 4) + QLatin1Char('\n');
        break;
    case 2:
        s += QStringLiteral("| Name | Value | Note |\n|:-----|------:|:----:|\n");
        for (int i = 0; i < 5; ++i)
            s += QStringLiteral("| ") + words(r, 1) + QStringLiteral(" | ") + QString::number(r.below(1000))
                + QStringLiteral(" | ") + inlineText(r, 3) + QStringLiteral(" |\n");
        break;
    case 3:
        s += QStringLiteral("```cpp\nint main() {\n    if (a) onload = init;\n    return x < y && y > z;\n}\n```\n");
        break;
    case 4:
        s += QStringLiteral("> ") + inlineText(r, 20) + QStringLiteral("\n> > ") + words(r, 6) + QLatin1Char('\n');
        break;
    case 5:
        s += QStringLiteral("$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$\n");
        break;
    case 6:
        // The dashes directly under a line of words make it a setext heading, not a rule.
        s += words(r, 4) + QStringLiteral("\n--------\n\n") + QStringLiteral("1. ") + words(r, 3)
            + QStringLiteral("\n2. ") + words(r, 3) + QLatin1Char('\n');
        break;
    case 7:
        s += QStringLiteral("[^n") + QString::number(r.below(5)) + QStringLiteral("]: a note about ") + words(r, 4)
            + QStringLiteral("\n\n***\n");
        break;
    default:
        s += QStringLiteral("    indented code ") + words(r, 3) + QStringLiteral("\n\n<div align=\"center\">") + words(r, 3)
            + QStringLiteral("</div>\n");
        break;
    }
    // The trailing blank line keeps the next section's heading apart from this block.
    return s + QLatin1Char('\n');
}

// Ordinary documents of about `bytes` UTF-8 bytes.
inline QString document(qsizetype bytes, uint64_t seed = 1)
{
    // Sections are appended until the UTF-8 total reaches `bytes`, so the text overshoots by at
    // most one section. Because the random sequence depends only on the seed, a smaller document
    // with the same seed is a prefix of a larger one.
    Random r(seed);
    QString out;
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        const QString s = section(r, i);
        // The vocabulary has multi-byte characters, so the UTF-16 length would undercount the
        // bytes.
        size += s.toUtf8().size();
        out += s;
    }
    return out;
}

// Paragraphs made by `paragraph(r, i)` to about `chars` UTF-16 units, a "## <title> N"
// heading before every `every`th.
template <typename Paragraph>
inline QString sectioned(qsizetype chars, uint64_t seed, int every, const QString &title, Paragraph paragraph)
{
    Random r(seed);
    QString out;
    // `every` must be nonzero. With every 5, paragraph 0 gets heading 1, paragraph 5 gets heading
    // 2, and so on.
    for (int i = 0; out.size() < chars; ++i) {
        if (i % every == 0)
            out += QStringLiteral("## %1 %2\n\n").arg(title).arg(i / every + 1);
        out += paragraph(r, i);
    }
    return out;
}

// Plain prose, a "## Section" heading before every fifth paragraph: long enough ahead
// of a text that the text renders in pieces.
inline QString prose(qsizetype chars, uint64_t seed = 11)
{
    return sectioned(chars, seed, 5, QStringLiteral("Section"), [](Random &r, int) {
        return words(r, 40) + QLatin1Char('\n') + words(r, 30) + QStringLiteral(".\n\n");
    });
}

// Release notes as projects keep them: a heading per version with an HTML anchor,
// sections of long bullet lists with inline code, issue links and reference links,
// and the versions' compare links as reference definitions at the end.
inline QString changelog(qsizetype chars, uint64_t seed = 21)
{
    Random r(seed);
    QString out = QStringLiteral("# Changelog\n\nAll notable changes to this project are listed here.\n\n");
    QString definitions;
    static const char *const kinds[] = {"Added", "Changed", "Fixed", "Removed", "Security"};
    // Splits a number into digits. For example, 2000 gives "20.0.0" and 1999 gives "19.9.9", so
    // the loop writes the newest version first.
    const auto versionName = [](int version) {
        return QStringLiteral("%1.%2.%3").arg(version / 100).arg(version / 10 % 10).arg(version % 10);
    };
    // The bound counts the definitions too, since they are appended after everything else.
    for (int version = 2000; out.size() + definitions.size() < chars; --version) {
        const QString name = versionName(version);
        out += QStringLiteral("<a name=\"v%1\"></a>\n## [%1] - 2024-%2-%3\n\n").arg(name).arg(1 + r.below(12)).arg(1 + r.below(28));
        if (r.below(3) == 0)
            out += words(r, 25) + QStringLiteral(", see the [upgrade guide](https://example.org/upgrade/") + name
                + QStringLiteral(").\n\n");
        // The limit is drawn again on each test of the condition, so it consumes random values as
        // it goes. The result is still the same for a given seed.
        for (int k = 0; k < 2 + r.below(3); ++k) {
            out += QStringLiteral("### ") + QString::fromLatin1(kinds[r.below(5)]) + QStringLiteral("\n\n");
            for (int item = 0; item < 3 + r.below(12); ++item) {
                out += QStringLiteral("- ") + words(r, 4 + r.below(10));
                switch (r.below(5)) {
                case 0: out += QStringLiteral(" in `") + words(r, 1) + QStringLiteral("()`"); break;
                case 1: out += QStringLiteral(" ([#%1](https://example.org/issues/%1))").arg(1000 + r.below(9000)); break;
                case 2: out += QStringLiteral(" (thanks @") + words(r, 1).remove(QLatin1Char(' ')) + QLatin1Char(')'); break;
                case 3: out += QStringLiteral(", as [%1] did").arg(name); break;
                default: break;
                }
                out += QLatin1Char('\n');
                if (r.below(8) == 0)
                    out += QStringLiteral("  - ") + words(r, 6) + QStringLiteral(" `--flag`\n");
            }
            out += QLatin1Char('\n');
        }
        // The two-argument `arg` fills %1 with this version and %2 with the one before it, which
        // yields a compare link such as v19.9.9...v20.0.0.
        definitions += QStringLiteral("[%1]: https://example.org/compare/v%2...v%1\n").arg(name, versionName(version - 1));
    }
    return out + definitions;
}

// A table of `rows` rows and three plain columns.
inline QString table(int rows, uint64_t seed = 31)
{
    Random r(seed);
    // The second column is right-aligned; its values are 0 to 99999.
    QString out = QStringLiteral("| Name | Count | Note |\n|------|------:|------|\n");
    for (int i = 0; i < rows; ++i)
        out += QStringLiteral("| ") + words(r, 1) + QStringLiteral(" | %1 | ").arg(r.below(100000)) + words(r, 2)
            + QStringLiteral(" |\n");
    return out;
}

// Prose whose links are reference links, each defined once near where it is first
// used: as many definitions as uses, spread over the text.
inline QString referenceLinks(qsizetype chars, uint64_t seed = 41)
{
    // Paragraph i defines `link-i` right after using it in a full reference. Its shortcut
    // reference picks a label from 0 to i, which is always a label defined by then or in this same
    // paragraph.
    return sectioned(chars, seed, 20, QStringLiteral("Part"), [](Random &r, int i) {
        return words(r, 12) + QStringLiteral(" [") + words(r, 2) + QStringLiteral("][link-%1] ").arg(i) + words(r, 10)
            + QStringLiteral(" [link-%1].\n\n[link-%2]: https://example.org/page/%2 \"Page %2\"\n\n")
                  .arg(r.below(i + 1))
                  .arg(i);
    });
}

// Pathological shapes, each selected in `stress` below.
enum class Stress { LongParagraph, DeepLists, BigTable, ManyQuotes, SetextHeadings, References, PlainText, CutOffAttribute };

inline QString stress(Stress kind, qsizetype bytes)
{
    // A fixed seed makes every kind reproducible; `bytes` is counted in UTF-16 units.
    Random r(7);
    QString out;
    switch (kind) {
    case Stress::LongParagraph:
        while (out.size() < bytes)
            out += inlineText(r, 12) + QLatin1Char('\n');
        break;
    case Stress::DeepLists:
        // Each pass writes the whole twelve-level ladder, with two more spaces per level, so the
        // text may overshoot `bytes` by up to a ladder.
        while (out.size() < bytes) {
            for (int depth = 0; depth < 12; ++depth)
                out += QString(depth * 2, QLatin1Char(' ')) + QStringLiteral("- ") + words(r, 4) + QLatin1Char('\n');
        }
        break;
    case Stress::BigTable:
        out += QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n");
        while (out.size() < bytes)
            out += QStringLiteral("| ") + words(r, 2) + QStringLiteral(" | *") + words(r, 1) + QStringLiteral("* | `")
                + words(r, 1) + QStringLiteral("` | ") + QString::number(r.below(1000)) + QStringLiteral(" |\n");
        break;
    case Stress::ManyQuotes:
        while (out.size() < bytes)
            out += QStringLiteral("> ") + words(r, 8) + QStringLiteral("\n>\n> > ") + words(r, 5) + QStringLiteral("\n\n");
        break;
    case Stress::SetextHeadings:
        while (out.size() < bytes)
            out += words(r, 6) + QLatin1Char('\n') + words(r, 6) + QStringLiteral("\n=====\n\n") + words(r, 10)
                + QStringLiteral("\n-----\n\n");
        break;
    case Stress::PlainText:
        // Words and line breaks only: the floor for a text of its size.
        while (out.size() < bytes)
            out += QStringLiteral("plain words of text without any markup at all\n");
        // Only this kind is cut to exactly `bytes` units.
        out.truncate(bytes);
        break;
    case Stress::CutOffAttribute:
        // A tag the end of the text cuts off inside its quoted value, the value a
        // long run of "<".
        out = QStringLiteral("text before <a href=\"");
        // The 21-unit prefix plus the run of `<` makes exactly `bytes` units. For example, `bytes`
        // 100 gives 79 `<` characters.
        out += QString(bytes - out.size(), QLatin1Char('<'));
        break;
    case Stress::References:
        // Reference definitions up front, then one paragraph full of
        // reference links, escapes and code spans for the masking passes.
        for (int i = 0; i < 200; ++i)
            out += QStringLiteral("[ref") + QString::number(i) + QStringLiteral("]: https://example.org/") + QString::number(i)
                + QStringLiteral(" \"title ") + QString::number(i) + QStringLiteral("\"\n");
        out += QLatin1Char('\n');
        // References are drawn from 0 to 249 while only ref0 to ref199 are defined, so about a
        // fifth of the shortcut references stay unresolved. The escaped asterisks and the code
        // span holding `]` sit beside the links.
        while (out.size() < bytes)
            out += words(r, 3) + QStringLiteral(" [ref") + QString::number(r.below(250)) + QStringLiteral("] \\*not\\* [") + words(r, 1)
                + QStringLiteral("][ref") + QString::number(r.below(200)) + QStringLiteral("] `a]b` ") + inlineText(r, 6) + QLatin1Char('\n');
        break;
    }
    return out;
}

} // namespace corpus
