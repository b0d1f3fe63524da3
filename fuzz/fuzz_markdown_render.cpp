// Any text through the C++ of the Markdown render: the block split and outline read
// before the script engine, the sanitiser and the diagram and footnote passes after it
// (the engine itself is a pass-through stub, see script_engine_stub.cpp). A first byte
// of 1 mod 8 also renders the text grown past the block-wise threshold: that render
// is slow, so it is not every run's. What holds:
// blocks cover the text exactly, outline entries point at their headings, every output
// is valid UTF-16 (so valid UTF-8), the sanitiser's output is its own fixed point, and
// no output holds a tag, attribute or address the sanitiser does not let through. The
// exported page's body, its addresses given the document's folder, is the sanitiser's
// fixed point too, with as many tags as the body it came from, and a second pass of the
// address rewrite leaves it as it is.
#include "FuzzCheck.h"
#include "RenderFuzzing.h"

#include "render/AttributeText.h"
#include "render/HTMLSanitizer.h"
#include "render/MarkdownToHTML.h"
#include "render/PageAddresses.h"

#include <QUrl>

#include <cstdint>

namespace {

using fuzz::checkOnlySafeMarkup;
using fuzz::grown;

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

// The tags of the sanitiser's output: each "<" outside an attribute's quoted value.
qsizetype tagCount(QStringView html)
{
    qsizetype tags = 0;
    for (qsizetype i = html.indexOf(QLatin1Char('<')); i >= 0; i = html.indexOf(QLatin1Char('<'), i)) {
        ++tags;
        while (++i < html.size() && html[i] != QLatin1Char('>')) {
            if (html[i] == QLatin1Char('"'))
                i = html.indexOf(QLatin1Char('"'), i + 1);
            if (i < 0)
                return tags;
        }
    }
    return tags;
}

void checkPage(const QString &text)
{
    static const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/fuzz/a b&c (1)'\"/"));
    static const PageAddresses addresses(folder);
    const QString body = MarkdownToHTML::renderedBodyHTML(text);
    const QString rewritten = addresses.rewrite(body);
    checkOnlySafeMarkup(rewritten);
    FUZZ_CHECK(HTMLSanitizer::clean(rewritten) == rewritten);
    FUZZ_CHECK(tagCount(rewritten) == tagCount(body));
    // Every address it changed now starts with a scheme: a second pass changes nothing.
    FUZZ_CHECK(addresses.rewrite(rewritten) == rewritten);
    // What is read of an attribute maps back onto what was written, in order.
    const AttributeText attribute(text);
    for (qsizetype i = 1; i <= attribute.text().size(); ++i)
        FUZZ_CHECK(attribute.writtenAt(i) >= attribute.writtenAt(i - 1));
    FUZZ_CHECK(attribute.writtenAt(attribute.text().size()) == text.size());
    // The page names its folder in a form that ends no attribute.
    const QString page = MarkdownToHTML::documentHTML(text, 15, folder, PreviewTheme::Standard, QString());
    FUZZ_CHECK(page.contains(QStringLiteral("<div id=\"content\" data-sorvane-folder=\"") + addresses.folder()
                             + QStringLiteral("\">")));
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
    checkPage(text);
    if (data[0] % 8 == 1) {
        const QString large = grown(text);
        checkBlocks(large);
        checkOnlySafeMarkup(MarkdownToHTML::renderedBodyHTML(large));
    }
    return 0;
}
