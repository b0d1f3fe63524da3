// Markdown through the whole render as the app runs it: JavaScriptCore with the marked
// the app bundles, our set-up, math and footnote scripts, then the sanitiser and the C++
// around them. Slower than fuzz_markdown_render, whose script engine is a stand-in, and
// it reaches what that one cannot: marked, our scripts and how they meet the C++.
//
// The first byte chooses the checks; the text follows it. For every text:
//   - the body holds no script element, no handler attribute and no unsafe address, and
//     is valid UTF-16 (so valid UTF-8 for the page);
//   - the text renders the same a second time.
// A first byte of 1 mod 8: the text grown past the block-wise threshold renders block by
// block exactly as in one piece. (Both comparisons are left out when a block went over
// its render budget: where that happens depends on the clock.)
// A first byte of 2 mod 32: the slow-input check. Bytes 1 and 2 give the byte lengths of
// a prefix and a repeated unit, the rest is a suffix; the text is the prefix, the unit
// repeated, the suffix, at 128 Ki and at 512 Ki characters. A render whose CPU time grows
// more than 6 times from the one to the other (4 times the text) is quadratic: a finding,
// unless marked alone (respelled as the app runs it, without our extensions) grows at
// least half as fast on that text: a text marked itself is slow on is bounded by the
// render budget, and not ours to find here. A render that takes over 2.5 s of CPU time
// for the smaller text, where marked alone takes under 0.2 s, is a finding too. Each
// verdict is measured twice before it counts.
#include "FuzzCheck.h"
#include "RenderFuzzing.h"

#include "render/MarkdownToHTML.h"
#include "render/ScriptWatchdog.h"

#include <JavaScriptCore/JavaScript.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

QString resource(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Marked as the app bundles it and with its rules respelled as the app's set-up does,
// but without our math and footnote extensions, in a context of its own: the yardstick
// for the slow-input check. (Marked as it ships is no yardstick here: JavaScriptCore
// runs some of its rules in quadratic time, which is what the respelling is for.)
class PlainMarked
{
public:
    PlainMarked()
    {
        m_context = JSGlobalContextCreate(nullptr);
        FUZZ_CHECK(evaluate(resource(QStringLiteral(":/scripts/regex-tuning.js"))));
        setInput(resource(QStringLiteral(":/marked.min.js")));
        FUZZ_CHECK(evaluate(QStringLiteral("(0, eval)(__sorvaneRegexTuning.patchLibrary(__md__)); "
                                           "__sorvaneRegexTuning.tuneMarked(marked); "
                                           "marked.setOptions({ gfm: true, breaks: false }); 0")));
        setInput({});
    }

    // CPU seconds marked takes over `text`, or none when it would take more than `limit`.
    std::optional<double> seconds(const QString &text, double limit)
    {
        setInput(text);
        JSContextGroupRef group = JSContextGetGroup(m_context);
        JSContextGroupSetExecutionTimeLimit(group, limit, [](JSContextRef, void *) { return true; }, nullptr);
        const double start = threadCpuSeconds();
        const bool finished = evaluate(QStringLiteral("marked.parse(__md__).length"));
        const double used = threadCpuSeconds() - start;
        JSContextGroupClearExecutionTimeLimit(group);
        setInput({});
        if (!finished || used >= limit)
            return std::nullopt;
        return used;
    }

private:
    static JSStringRef string(const QString &text)
    {
        return JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.utf16()), size_t(text.size()));
    }

    void setInput(const QString &text)
    {
        JSStringRef name = JSStringCreateWithUTF8CString("__md__");
        JSStringRef value = string(text);
        JSObjectSetProperty(m_context, JSContextGetGlobalObject(m_context), name, JSValueMakeString(m_context, value),
                            kJSPropertyAttributeNone, nullptr);
        JSStringRelease(value);
        JSStringRelease(name);
    }

    bool evaluate(const QString &source)
    {
        JSStringRef script = string(source);
        JSValueRef exception = nullptr;
        JSEvaluateScript(m_context, script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        return exception == nullptr;
    }

    JSGlobalContextRef m_context = nullptr;
};

PlainMarked &plainMarked()
{
    static PlainMarked marked;
    return marked;
}

// CPU seconds of our whole render of `text`, with nothing kept from an earlier one and
// marked stopped after `budget` seconds.
double ourSeconds(const QString &text, double budget)
{
    MarkdownToHTML::setRenderBudget([budget](QStringView) { return budget; });
    const double start = threadCpuSeconds();
    const QString html = MarkdownToHTML::renderedBodyHTML(text);
    const double used = threadCpuSeconds() - start;
    MarkdownToHTML::setRenderBudget({});
    fuzz::checkOnlySafeMarkup(html);
    return used;
}

QString repeated(const QString &prefix, const QString &unit, const QString &suffix, qsizetype size)
{
    const qsizetype count = std::max<qsizetype>(1, (size - prefix.size() - suffix.size()) / unit.size());
    return prefix + unit.repeated(count) + suffix;
}

// The smaller of two measurements: a busy machine can only stretch one, and the first
// run of a new shape also pays for compiling it.
template<typename Measure>
auto fastestOfTwo(Measure measure) -> decltype(measure())
{
    const auto first = measure();
    const auto second = measure();
    if (!first || !second)
        return std::nullopt;
    return std::min(*first, *second);
}

constexpr qsizetype smallSize = 128 * 1024;
constexpr qsizetype largeSize = 4 * smallSize;
// Linear work grows 4 times from the small text to the large one, quadratic work up to
// 16 (less while the linear part still weighs).
constexpr double quadraticGrowth = 6.0;
// Over this, marked alone on the small text is slow on its own account.
constexpr double markedSlow = 0.4;

void checkNotQuadratic(const QString &prefix, const QString &unit, const QString &suffix)
{
    const QString small = repeated(prefix, unit, suffix, smallSize);
    const QString large = repeated(prefix, unit, suffix, largeSize);
    const std::optional<double> markedSmall = fastestOfTwo([&] { return plainMarked().seconds(small, markedSlow); });
    if (!markedSmall)
        return;
    const std::optional<double> markedLarge =
        fastestOfTwo([&] { return plainMarked().seconds(large, 2 * quadraticGrowth * *markedSmall + 0.1); });
    if (!markedLarge)
        return;
    const double theirs = *markedLarge / std::max(*markedSmall, 1e-3);
    // Measured again when the first says slow.
    for (int attempt = 0;; ++attempt) {
        const double oursSmall = ourSeconds(small, 2.5);
        if (oursSmall >= 2.5 && *markedSmall < markedSlow / 2) {
            if (attempt == 0)
                continue;
            std::fprintf(stderr, "slow input: %.2f s for %lld characters, marked alone %.3f s\n", oursSmall,
                         static_cast<long long>(small.size()), *markedSmall);
            FUZZ_CHECK(!"slow input");
        }
        // Room for the large text to show quadratic growth, and no more.
        const double oursLarge = ourSeconds(large, std::min(16 * oursSmall + 0.5, 10.0));
        const double growth = oursLarge / std::max(oursSmall, 1e-3);
        if (oursLarge < 0.25 || growth < quadraticGrowth || growth < 2 * theirs)
            return;
        if (attempt == 0)
            continue;
        std::fprintf(stderr, "quadratic input: %.3f s for %lld characters, %.3f s for %lld (marked alone %.3f s, %.3f s)\n",
                     oursSmall, static_cast<long long>(small.size()), oursLarge, static_cast<long long>(large.size()),
                     *markedSmall, *markedLarge);
        FUZZ_CHECK(!"quadratic input");
    }
}

// Whether a render gave up on a block for its budget: when it did depends on the clock,
// so two such renders need not be the same.
bool overBudget(const QString &html)
{
    return html.contains(QLatin1String("<pre style=\"white-space: pre-wrap; overflow-wrap: anywhere\">"));
}

QString fromBytes(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace

// JavaScriptCore keeps some of its own allocations to the end of the process (its
// start-up tables, the threads of its collector), and the leak check at exit sees them
// as leaks; its frames cannot be unwound further, so a report cannot tell them apart
// from anything else it allocated. Leaks whose allocation runs through the engine are
// left out; every other leak still fails the run.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk-4.1.so\n";
}

// The renders here make and drop strings of megabytes; a smaller quarantine of freed
// memory than the default 256 MB keeps the process well under libFuzzer's memory limit,
// and still holds the last few of them.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // JavaScriptCore sizes its heap by the machine's memory and let it reach 2 GB in ten
    // minutes here, libFuzzer's limit; told of 1 GB, it collects sooner (about 0.8 GB
    // after three minutes). Read when the engine starts, so before the first render.
    setenv("JSC_forceRAMSize", "1073741824", 0);
    FUZZ_CHECK(MarkdownToHTML::hasLibrary());
    plainMarked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    if (choice % 32 == 2) {
        if (size < 4)
            return 0;
        const size_t rest = size - 3;
        const size_t prefix = std::min<size_t>(data[1], rest);
        const size_t unit = std::min<size_t>(std::max<size_t>(data[2], 1), rest - prefix);
        if (unit == 0)
            return 0;
        const uint8_t *text = data + 3;
        checkNotQuadratic(fromBytes(text, prefix), fromBytes(text + prefix, unit),
                          fromBytes(text + prefix + unit, rest - prefix - unit));
        return 0;
    }
    const QString text = fromBytes(data + 1, size - 1);
    const QString html = MarkdownToHTML::renderedBodyHTML(text);
    fuzz::checkOnlySafeMarkup(html);
    const QString again = MarkdownToHTML::renderedBodyHTML(text);
    FUZZ_CHECK(again == html || overBudget(html) || overBudget(again));
    if (choice % 8 == 1) {
        const QString large = fuzz::grown(text);
        const QString inBlocks = MarkdownToHTML::renderedBodyHTML(large);
        fuzz::checkOnlySafeMarkup(inBlocks);
        const QString whole = MarkdownToHTML::wholeBodyHTML(large);
        FUZZ_CHECK(inBlocks == whole || overBudget(inBlocks) || overBudget(whole));
    }
    return 0;
}
