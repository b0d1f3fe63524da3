// Any text through the C++ of the Markdown render: the block split and outline read
// before the script engine, the sanitiser and the diagram and footnote passes after it
// (the engine itself is a pass-through stub, see script_engine_stub.cpp). A first byte
// of 1 mod 8 also renders the text grown past the block-wise threshold: that render
// is slow, so it is not every run's. What holds:
// blocks cover the text exactly, outline entries point at their headings, every output
// is valid UTF-16 (so valid UTF-8), the sanitiser's output is its own fixed point, and
// no output holds a tag, attribute or address the sanitiser does not let through.
#include "FuzzCheck.h"

#include "render/HTMLSanitizer.h"
#include "render/MarkdownToHTML.h"

#include <cstdint>

namespace {

bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Elements that run script, load other documents or change how the rest is parsed.
bool isActiveElement(QStringView name)
{
    for (const char *active : {"script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "svg",
                               "math", "template", "textarea", "title", "xmp", "noscript", "noembed", "noframes",
                               "plaintext", "select", "head", "base", "meta", "link", "form", "html", "body"}) {
        if (name == QLatin1String(active))
            return true;
    }
    return false;
}

// The sanitiser writes tags in one form only: "<name", then " attr" or ' attr="value"'
// (no '"' in the value), then ">"; end tags "</name>". Anything else is markup it let through.
void checkOnlySafeMarkup(const QString &html)
{
    FUZZ_CHECK(QStringView(html).isValidUtf16());
    const qsizetype n = html.size();
    // Past each tag, so a "<" inside a quoted value is not taken for one.
    for (qsizetype lt = html.indexOf(QLatin1Char('<')); lt >= 0; lt = html.indexOf(QLatin1Char('<'), lt)) {
        qsizetype i = lt + 1;
        if (i < n && html[i] == QLatin1Char('/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && isNameChar(html[i]))
            ++i;
        FUZZ_CHECK(i > nameStart);
        FUZZ_CHECK(!isActiveElement(QStringView(html).mid(nameStart, i - nameStart)));
        const QStringView element = QStringView(html).mid(nameStart, i - nameStart);
        while (i < n && html[i] == QLatin1Char(' ')) {
            ++i;
            const qsizetype attributeStart = i;
            while (i < n && isNameChar(html[i]))
                ++i;
            const QStringView attribute = QStringView(html).mid(attributeStart, i - attributeStart);
            FUZZ_CHECK(!attribute.isEmpty());
            FUZZ_CHECK(!attribute.startsWith(QLatin1String("on")));
            if (i < n && html[i] == QLatin1Char('=')) {
                FUZZ_CHECK(i + 1 < n && html[i + 1] == QLatin1Char('"'));
                const qsizetype close = html.indexOf(QLatin1Char('"'), i + 2);
                FUZZ_CHECK(close >= 0);
                const QString value = html.mid(i + 2, close - i - 2);
                if (attribute == QLatin1String("href") || attribute == QLatin1String("src")
                    || attribute == QLatin1String("cite"))
                    FUZZ_CHECK(HTMLSanitizer::isSafeURL(value, element == QLatin1String("img")
                                                                  && attribute == QLatin1String("src")));
                i = close + 1;
            }
        }
        FUZZ_CHECK(i < n && html[i] == QLatin1Char('>'));
        lt = i + 1;
    }
}

void checkSanitizer(const QString &html)
{
    const QString clean = HTMLSanitizer::clean(html);
    checkOnlySafeMarkup(clean);
    FUZZ_CHECK(HTMLSanitizer::clean(clean) == clean);
    FUZZ_CHECK(clean.toUtf8() == QString::fromUtf8(clean.toUtf8()).toUtf8());
}

void checkBlocks(const QString &markdown)
{
    const QList<QStringView> blocks = MarkdownToHTML::independentBlocks(markdown);
    if (blocks.isEmpty())
        return;
    qsizetype at = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        FUZZ_CHECK(blocks[i].data() == markdown.constData() + at);
        FUZZ_CHECK(!blocks[i].isEmpty());
        if (i > 0)
            FUZZ_CHECK(blocks[i].startsWith(QLatin1Char('#')));
        at += blocks[i].size();
    }
    FUZZ_CHECK(at == markdown.size());
}

void checkOutline(const QString &text)
{
    qsizetype previous = -1;
    for (const OutlineEntry &entry : MarkdownToHTML::parseOutline(text)) {
        FUZZ_CHECK(entry.level >= 1 && entry.level <= 6);
        FUZZ_CHECK(entry.location > previous && entry.length > 0 && entry.location + entry.length <= text.size());
        FUZZ_CHECK(text.at(entry.location) == QLatin1Char('#'));
        FUZZ_CHECK(QStringView(text).mid(entry.location, entry.length).contains(entry.title));
        previous = entry.location;
    }
}

// The text again under a few headings, each with a long plain paragraph, so the render
// goes block by block; few blocks keep the run quick.
QString grown(const QString &text)
{
    static const QString filler = QStringLiteral("word ").repeated(1700);
    QString out = text;
    for (int part = 1; out.size() < 33 * 1024; ++part)
        out += QStringLiteral("\n\n# Part %1\n\n").arg(part) + text + QStringLiteral("\n\n") + filler;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    checkSanitizer(text);
    checkOutline(text);
    if (text.contains(QLatin1String("$$")))
        FUZZ_CHECK(MarkdownToHTML::containsMath(text));
    checkOnlySafeMarkup(MarkdownToHTML::renderedBodyHTML(text));
    if (data[0] % 8 == 1) {
        const QString large = grown(text);
        checkBlocks(large);
        checkOnlySafeMarkup(MarkdownToHTML::renderedBodyHTML(large));
    }
    return 0;
}
