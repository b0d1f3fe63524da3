#include "MarkdownToHTML.h"

#include "HTMLSanitizer.h"
#include "ScriptWatchdog.h"

#include <JavaScriptCore/JavaScript.h>

#include <QCache>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// How often (seconds of the render's own CPU time) a running render asks whether it
// is still wanted.
constexpr double abandonCheckSeconds = 0.05;

// One evaluation under the watchdog: given up when `abandoned` answers true, stopped
// once it has used `budget` seconds of this thread's CPU time. The watchdog counts
// the same CPU time, so a busy machine does not shorten a render.
struct RenderWatch
{
    const std::function<bool()> *abandoned = nullptr;
    double budget = std::numeric_limits<double>::infinity();
    double started = threadCpuSeconds();
    bool givenUp = false;
    bool overBudget = false;
    // Set once a render in chunks has read the whole text and renders its chunks, each
    // under a budget of its own.
    bool inChunks = false;
    // The budget of the chunk in hand, for the words on a chunk over it.
    double chunkBudget = 0;

    double used() const { return threadCpuSeconds() - started; }
    // Seconds of CPU time until the watchdog should ask again.
    double nextCheck() const
    {
        const double left = std::max(0.0, budget - used());
        return abandoned ? std::min(abandonCheckSeconds, left) : left;
    }
};

bool shouldTerminate(JSContextRef context, void *data)
{
    auto *watch = static_cast<RenderWatch *>(data);
    if (watch->abandoned && (*watch->abandoned)()) {
        watch->givenUp = true;
        return true;
    }
    if (watch->used() >= watch->budget) {
        watch->overBudget = true;
        return true;
    }
    // The watchdog fires once per limit it is given: a render that goes on sets the
    // next one.
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context), watch->nextCheck(), &shouldTerminate, data);
    return false;
}

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString escapeText(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// A part shown as its source: as written, wrapped at the pane's edge (a long line of
// it would otherwise widen the page).
QString sourceHTML(const QString &markdown)
{
    return QStringLiteral("<pre style=\"white-space: pre-wrap; overflow-wrap: anywhere\">") + escapeText(markdown)
        + QStringLiteral("</pre>\n");
}

// A block marked took too long over: a word on why, then its source.
QString overBudgetHTML(const QString &markdown, double budget)
{
    return QStringLiteral("<p class=\"render-over-budget\">This part took the renderer longer than its share of "
                          "processor time (%1 s), so it shows as its plain source:</p>\n")
               .arg(budget, 0, 'f', 1)
        + sourceHTML(markdown);
}

// A block marked itself gave up on (it threw: nesting deep enough to run it out of
// stack, say): shown as one over its budget is, so the reader sees why and its lines.
QString unreadableHTML(const QString &markdown)
{
    return QStringLiteral("<p class=\"render-over-budget\">The Markdown library could not read this part, so it "
                          "shows as its plain source:</p>\n")
        + sourceHTML(markdown);
}

JSStringRef makeJSString(const QString &text)
{
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.utf16()),
                                        static_cast<size_t>(text.size()));
}

QString fromJSString(JSStringRef string)
{
    return QString(reinterpret_cast<const QChar *>(JSStringGetCharactersPtr(string)),
                   static_cast<qsizetype>(JSStringGetLength(string)));
}

bool evaluate(JSGlobalContextRef context, const QString &source, const QString &name)
{
    JSStringRef script = makeJSString(source);
    JSStringRef url = makeJSString(name);
    JSValueRef exception = nullptr;
    JSEvaluateScript(context, script, nullptr, url, 1, &exception);
    JSStringRelease(url);
    JSStringRelease(script);
    return exception == nullptr;
}

// Marked's source after the tuning script's respelling of its masking loops;
// the source as shipped when the script is missing or fails.
QString tunedLibrary(JSGlobalContextRef context, const QString &library)
{
    JSObjectRef global = JSContextGetGlobalObject(context);
    JSStringRef name = JSStringCreateWithUTF8CString("__sorvaneLibrary");
    JSStringRef text = makeJSString(library);
    JSObjectSetProperty(context, global, name, JSValueMakeString(context, text), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(text);
    JSStringRef call = JSStringCreateWithUTF8CString(
        "typeof __sorvaneRegexTuning === 'undefined' ? __sorvaneLibrary"
        " : __sorvaneRegexTuning.patchLibrary(__sorvaneLibrary)");
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(context, call, nullptr, nullptr, 1, &exception);
    JSStringRelease(call);
    QString result = library;
    if (value && !exception && JSValueIsString(context, value)) {
        JSStringRef string = JSValueToStringCopy(context, value, nullptr);
        if (string) {
            result = fromJSString(string);
            JSStringRelease(string);
        }
    }
    JSObjectDeleteProperty(context, global, name, nullptr);
    JSStringRelease(name);
    return result;
}

// What the script tells of one block of several: the footnotes it refers to, in the
// order of the numbers it gave them, how many references to them it wrote, and whether
// marked's lexer ended it inside a link or raw element the next block would start in.
struct BlockFacts
{
    QStringList footnoteIds;
    int footnoteReferences = 0;
    bool leavesLexerState = true;
};

// How one render on the shared context ended, and its HTML when it finished.
struct Rendered
{
    enum class End { Done, Threw, GivenUp, OverBudget };
    End end = End::Threw;
    QString html;
    double budget = 0;

    std::optional<QString> done() const { return end == End::Done ? std::optional<QString>(html) : std::nullopt; }
};

// The one JavaScript context. JavaScriptCore takes its own lock per call, but
// a render is two calls (set the input, evaluate), so a mutex keeps them
// together.
class Engine
{
public:
    static Engine &shared()
    {
        static Engine engine;
        return engine;
    }

    bool ready() const { return m_context != nullptr; }

    // `budget` is seconds of CPU time; `block`, when given, renders the text as one block
    // of several (without a footnote list) and receives what the script tells of it;
    // `inlineOnly` parses the text as one run of inline content.
    Rendered render(const QString &markdown, const std::function<bool()> *abandoned, double budget,
                    BlockFacts *block = nullptr, bool inlineOnly = false)
    {
        return run(markdown, abandoned, budget, inlineOnly ? Call::Inline : block ? Call::Block : Call::Whole, block);
    }

    // The whole text lexed at once and rendered in chunks, each chunk with its own
    // budget and the chunks kept from earlier renders: the same HTML as `render`.
    // OverBudget only when lexing the text went over `budget`.
    Rendered renderInChunks(const QString &markdown, const std::function<bool()> *abandoned, double budget,
                            BlockFacts *facts)
    {
        return run(markdown, abandoned, budget, Call::Chunks, facts);
    }

    // The texts of the chunks a render in chunks would render.
    QStringList chunkTexts(const QString &markdown)
    {
        if (!m_context)
            return {};
        std::lock_guard lock(m_mutex);
        setInput(markdown);
        JSStringRef call = JSStringCreateWithUTF8CString("__sorvaneBlocks.chunks(__md__)");
        const QJsonArray texts =
            QJsonDocument::fromJson(evaluateToString(call).value_or(QString()).toUtf8()).array();
        JSStringRelease(call);
        setInput({});
        QStringList out;
        for (const QJsonValue &chunk : texts)
            out.append(chunk.toString());
        return out;
    }

    // Forgets the chunks kept in the context.
    void forgetChunks()
    {
        if (!m_context)
            return;
        std::lock_guard lock(m_mutex);
        evaluateToString(m_forgetChunksCall);
    }

private:
    enum class Call { Whole, Block, Inline, Chunks };

    Rendered run(const QString &markdown, const std::function<bool()> *abandoned, double budget, Call call,
                 BlockFacts *block)
    {
        if (!m_context)
            return {Rendered::End::Threw, {}};
        std::lock_guard lock(m_mutex);
        if (abandoned && (*abandoned)())
            return {Rendered::End::GivenUp, {}};
        JSContextGroupRef group = JSContextGetGroup(m_context);
        RenderWatch watch;
        watch.abandoned = abandoned;
        watch.budget = budget;
        m_watch = &watch;
        // Chunks each get a budget of their own, so the watchdog is set for every one.
        const bool watched = abandoned || std::isfinite(budget) || call == Call::Chunks;
        if (watched)
            JSContextGroupSetExecutionTimeLimit(group, watch.nextCheck(), &shouldTerminate, &watch);
        setInput(markdown);

        Rendered result;
        std::optional<QString> html = evaluateToString(call == Call::Inline ? m_inlineCall
                                                       : call == Call::Block ? m_blockCall
                                                       : call == Call::Chunks ? m_chunksCall
                                                                              : m_call);
        // A chunk the watchdog stopped shows as its source; the render goes on with
        // the next.
        while (call == Call::Chunks && !html && watch.inChunks && watch.overBudget && !watch.givenUp) {
            // The next chunk sets its own budget; until then only `abandoned` is asked.
            watch.overBudget = false;
            watch.budget = std::numeric_limits<double>::infinity();
            JSContextGroupSetExecutionTimeLimit(group, watch.nextCheck(), &shouldTerminate, &watch);
            html = evaluateToString(m_resumeChunksCall);
        }
        // A render that finished just past its budget counts as over it, as one
        // the watchdog stopped would.
        if (watch.givenUp)
            result.end = Rendered::End::GivenUp;
        else if (call == Call::Chunks ? watch.overBudget && !watch.inChunks : watch.overBudget || watch.used() >= budget)
            result.end = Rendered::End::OverBudget;
        else if (html)
            result = {Rendered::End::Done, *html};
        result.budget = budget;
        if (result.end == Rendered::End::Done && block) {
            const QJsonObject facts =
                QJsonDocument::fromJson(evaluateToString(m_blockFactsCall).value_or(QString()).toUtf8()).object();
            *block = {};
            for (const QJsonValue &id : facts.value(QLatin1String("ids")).toArray())
                block->footnoteIds.append(id.toString());
            block->footnoteReferences = facts.value(QLatin1String("references")).toInt();
            block->leavesLexerState = facts.value(QLatin1String("leavesState")).toBool(true);
        }
        // Let a large input go instead of keeping it alive until the next render.
        setInput({});
        if (watched)
            JSContextGroupClearExecutionTimeLimit(group);
        m_watch = nullptr;
        return result;
    }

    // The text the calls read as `__md__`; the engine's mutex held.
    void setInput(const QString &markdown)
    {
        JSStringRef text = makeJSString(markdown);
        JSObjectSetProperty(m_context, JSContextGetGlobalObject(m_context), m_inputName,
                            JSValueMakeString(m_context, text), kJSPropertyAttributeNone, nullptr);
        JSStringRelease(text);
    }

    // The budget for a block, the engine's mutex held.
    double budgetLocked(QStringView block) const
    {
        return m_budget ? m_budget(block) : MarkdownToHTML::defaultRenderBudget(block);
    }

    static QString argumentText(JSContextRef context, size_t count, const JSValueRef arguments[])
    {
        if (count < 1)
            return {};
        JSStringRef string = JSValueToStringCopy(context, arguments[0], nullptr);
        if (!string)
            return {};
        QString text = fromJSString(string);
        JSStringRelease(string);
        return text;
    }

    // __sorvaneChunkStarts(text): the chunk's budget starts now.
    static JSValueRef chunkStarts(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                  const JSValueRef arguments[], JSValueRef *)
    {
        Engine &engine = shared();
        if (RenderWatch *watch = engine.m_watch) {
            watch->inChunks = true;
            watch->budget = watch->chunkBudget = engine.budgetLocked(argumentText(context, count, arguments));
            watch->started = threadCpuSeconds();
            JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(engine.m_context), watch->nextCheck(),
                                                &shouldTerminate, watch);
        }
        return JSValueMakeUndefined(context);
    }

    // __sorvaneChunkOver(): whether the chunk just rendered went past its budget.
    static JSValueRef chunkOver(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                JSValueRef *)
    {
        const RenderWatch *watch = shared().m_watch;
        return JSValueMakeBoolean(context, watch && watch->used() >= watch->budget);
    }

    // __sorvaneUnreadableHTML(text): what a chunk marked threw on shows.
    static JSValueRef chunkUnreadableHTML(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                          const JSValueRef arguments[], JSValueRef *)
    {
        JSStringRef html = makeJSString(unreadableHTML(argumentText(context, count, arguments)));
        JSValueRef value = JSValueMakeString(context, html);
        JSStringRelease(html);
        return value;
    }

    // __sorvaneOverBudgetHTML(text): what a chunk over its budget shows.
    static JSValueRef chunkOverBudgetHTML(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                          const JSValueRef arguments[], JSValueRef *)
    {
        const RenderWatch *watch = shared().m_watch;
        JSStringRef html =
            makeJSString(overBudgetHTML(argumentText(context, count, arguments), watch ? watch->chunkBudget : 0));
        JSValueRef value = JSValueMakeString(context, html);
        JSStringRelease(html);
        return value;
    }

    static void defineFunction(JSGlobalContextRef context, const char *name, JSObjectCallAsFunctionCallback callback)
    {
        JSStringRef jsName = JSStringCreateWithUTF8CString(name);
        JSObjectSetProperty(context, JSContextGetGlobalObject(context), jsName,
                            JSObjectMakeFunctionWithCallback(context, jsName, callback), kJSPropertyAttributeNone,
                            nullptr);
        JSStringRelease(jsName);
    }

public:
    // The budget for a block, as set for this process.
    double budgetFor(QStringView block)
    {
        std::lock_guard lock(m_mutex);
        return budgetLocked(block);
    }

    void setBudget(MarkdownToHTML::RenderBudget budget)
    {
        std::lock_guard lock(m_mutex);
        m_budget = std::move(budget);
    }

private:
    std::optional<QString> evaluateToString(JSStringRef script)
    {
        JSValueRef exception = nullptr;
        JSValueRef value = JSEvaluateScript(m_context, script, nullptr, nullptr, 1, &exception);
        if (!value || exception || JSValueIsUndefined(m_context, value) || JSValueIsNull(m_context, value))
            return std::nullopt;
        std::optional<QString> result;
        JSStringRef string = JSValueToStringCopy(m_context, value, &exception);
        if (string && !exception)
            result = fromJSString(string);
        if (string)
            JSStringRelease(string);
        return result;
    }

    Engine()
    {
        const QString library = readResource(QStringLiteral(":/marked.min.js"));
        if (library.isEmpty())
            return;
        JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
        if (!context)
            return;
        const QString tuning = readResource(QStringLiteral(":/scripts/regex-tuning.js"));
        const QString footnotes = readResource(QStringLiteral(":/scripts/footnotes.js"));
        const QString math = readResource(QStringLiteral(":/scripts/math.js"));
        const QString blocks = readResource(QStringLiteral(":/scripts/blocks.js"));
        defineFunction(context, "__sorvaneChunkStarts", &chunkStarts);
        defineFunction(context, "__sorvaneChunkOver", &chunkOver);
        defineFunction(context, "__sorvaneOverBudgetHTML", &chunkOverBudgetHTML);
        defineFunction(context, "__sorvaneUnreadableHTML", &chunkUnreadableHTML);
        evaluate(context, tuning, QStringLiteral("regex-tuning.js"));
        evaluate(context, tunedLibrary(context, library), QStringLiteral("marked.min.js"));
        const QString setup = QStringLiteral("if (typeof __sorvaneRegexTuning !== 'undefined') "
                                             "__sorvaneRegexTuning.tuneMarked(marked);\n"
                                             "marked.setOptions({ gfm: true, breaks: false });\n")
            + footnotes + QLatin1Char('\n') + math
            + QLatin1Char('\n') + blocks
            + QStringLiteral("\nfunction __sorvaneRender(md) {\n    return marked.parse(md);\n}");
        evaluate(context, setup, QStringLiteral("setup.js"));
        m_context = context;
        m_inputName = JSStringCreateWithUTF8CString("__md__");
        m_call = JSStringCreateWithUTF8CString("__sorvaneRender(__md__)");
        m_blockCall = JSStringCreateWithUTF8CString("__sorvaneRenderBlock(__md__)");
        m_inlineCall = JSStringCreateWithUTF8CString("marked.parseInline(__md__)");
        m_chunksCall = JSStringCreateWithUTF8CString("__sorvaneBlocks.render(__md__)");
        m_resumeChunksCall = JSStringCreateWithUTF8CString("__sorvaneBlocks.resume()");
        m_forgetChunksCall = JSStringCreateWithUTF8CString("__sorvaneBlocks.forget()");
        m_blockFactsCall = JSStringCreateWithUTF8CString(
            "JSON.stringify({ ids: globalThis.__sorvaneFootnoteIds || [],"
            " references: globalThis.__sorvaneFootnoteReferences || 0,"
            " leavesState: globalThis.__sorvaneBlockLeavesState !== false })");
    }

    // Lives until the process ends, like the values built once on first use.
    ~Engine() = default;

    JSGlobalContextRef m_context = nullptr;
    JSStringRef m_inputName = nullptr;
    JSStringRef m_call = nullptr;
    JSStringRef m_blockCall = nullptr;
    JSStringRef m_inlineCall = nullptr;
    JSStringRef m_blockFactsCall = nullptr;
    JSStringRef m_chunksCall = nullptr;
    JSStringRef m_resumeChunksCall = nullptr;
    JSStringRef m_forgetChunksCall = nullptr;
    // The render in hand, for the functions the script calls; set while the mutex is held.
    RenderWatch *m_watch = nullptr;
    MarkdownToHTML::RenderBudget m_budget;
    std::mutex m_mutex;
};

// Mermaid code blocks become diagram containers, the code still escaped. The
// sanitiser wrote every tag and attribute name in lower case, so only the
// language name can vary in case.
QString withDiagramBlocks(const QString &body)
{
    const QLatin1String open("<pre><code class=\"language-");
    const QLatin1String language("mermaid\">");
    const QLatin1String close("</code></pre>");
    qsizetype at = body.indexOf(open);
    if (at < 0)
        return body;
    QString out;
    qsizetype copied = 0;
    for (; at >= 0; at = body.indexOf(open, at + 1)) {
        const qsizetype code = at + open.size() + language.size();
        if (QStringView(body).mid(at + open.size(), language.size()).compare(language, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype end = body.indexOf(close, code);
        if (end < 0)
            break;
        if (out.isEmpty())
            out.reserve(body.size());
        out.append(QStringView(body).mid(copied, at - copied));
        out.append(QLatin1String("<div class=\"mermaid\">"));
        out.append(QStringView(body).mid(code, end - code));
        out.append(QLatin1String("</div>"));
        copied = end + close.size();
        at = copied - 1;
    }
    if (copied == 0)
        return body;
    out.append(QStringView(body).mid(copied));
    return out;
}


// The sanitised, diagram-ready body from marked's output (the escaped source in a
// <pre> under a word on why when marked went over its budget or threw). `readToEnd`,
// when given, tells whether the sanitiser's reading ran into the end of the output.
QString finishedBody(const QString &markdown, const Rendered &rendered, bool *readToEnd = nullptr)
{
    if (readToEnd)
        *readToEnd = false;
    if (!Engine::shared().ready())
        return QStringLiteral("<pre>") + escapeText(markdown) + QStringLiteral("</pre>");
    if (rendered.end == Rendered::End::OverBudget)
        return overBudgetHTML(markdown, rendered.budget);
    if (rendered.end != Rendered::End::Done)
        return unreadableHTML(markdown);
    QString body = HTMLSanitizer::clean(rendered.html, readToEnd);

    return withDiagramBlocks(body);
}

// Whether a line is a footnote definition, which the footnote extension takes
// out of the text line by line before marked sees it.
bool isFootnoteDefinition(QStringView line)
{
    // One per thread: renders run on pool threads, and matching with one object from
    // two threads at once is not safe.
    thread_local const QRegularExpression definition(QStringLiteral("^\\[\\^[^\\]\\s]+\\]:"));
    return line.startsWith(QLatin1StringView("[^")) && definition.match(line).hasMatch();
}

QStringView lineAround(QStringView text, qsizetype at)
{
    const qsizetype start = text.lastIndexOf(u'\n', at) + 1;
    qsizetype end = text.indexOf(u'\n', at);
    if (end < 0)
        end = text.size();
    return text.mid(start, end - start);
}

// A link reference definition serves links anywhere in the text, so it ties
// distant blocks together. (Footnotes are numbered over the blocks afterwards.)
bool tiesBlocksTogether(const QString &markdown)
{
    const QStringView text(markdown);
    // A line is read once, however many "]:" it holds: the next search starts past it.
    for (qsizetype at = text.indexOf(QLatin1StringView("]:")); at >= 0;) {
        const QStringView line = lineAround(text, at);
        at = text.indexOf(QLatin1StringView("]:"), line.data() - text.data() + line.size());
        if (isFootnoteDefinition(line))
            continue;
        // Past indentation, quote and list markers, a definition opens with "[".
        qsizetype i = 0;
        while (i < line.size()) {
            const QChar c = line[i];
            if (c == u' ' || c == u'\t' || c == u'>' || c == u'-' || c == u'*' || c == u'+' || c == u'.' || c == u')'
                || c.isDigit())
                ++i;
            else
                break;
        }
        if (i < line.size() && line[i] == u'[')
            return true;
    }
    return false;
}

// Raw HTML whose effect can reach across blank lines: comments, processing
// instructions, declarations and the elements the sanitiser drops with their
// content. A text holding any renders in one piece.
bool hasSpanningHTML(const QString &markdown)
{
    static constexpr std::array<QLatin1StringView, 18> names = {
        QLatin1StringView("script"),   QLatin1StringView("style"),    QLatin1StringView("textarea"),
        QLatin1StringView("pre"),      QLatin1StringView("iframe"),   QLatin1StringView("svg"),
        QLatin1StringView("math"),     QLatin1StringView("title"),    QLatin1StringView("head"),
        QLatin1StringView("object"),   QLatin1StringView("applet"),   QLatin1StringView("embed"),
        QLatin1StringView("noscript"), QLatin1StringView("noembed"),  QLatin1StringView("noframes"),
        QLatin1StringView("frameset"), QLatin1StringView("select"),   QLatin1StringView("template"),
    };
    const QStringView text(markdown);
    for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1)) {
        const QStringView rest = text.mid(at + 1);
        if (rest.startsWith(u'!') || rest.startsWith(u'?') || rest.startsWith(QLatin1StringView("xmp"), Qt::CaseInsensitive))
            return true;
        for (QLatin1StringView name : names) {
            if (rest.startsWith(name, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

// The fence a line opens or closes: up to three spaces, then three or more
// backticks or tildes.
struct FenceRun
{
    QChar mark;
    qsizetype length = 0;
    QStringView rest;
};

std::optional<FenceRun> fenceRun(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && at < 3 && line[at] == u' ')
        ++at;
    if (at >= line.size() || (line[at] != u'`' && line[at] != u'~'))
        return std::nullopt;
    const QChar mark = line[at];
    qsizetype end = at;
    while (end < line.size() && line[end] == mark)
        ++end;
    if (end - at < 3)
        return std::nullopt;
    return FenceRun{mark, end - at, line.mid(end)};
}

// Only a line of spaces ends a paragraph for marked: one holding a tab, a form feed or
// another space character goes on with it, so no block may be cut after it.
bool blankToMarked(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' '; });
}

// What may follow a closing fence's run for marked: more backticks or tildes, then
// spaces. Anything else leaves the code block open.
bool closesFence(QStringView rest)
{
    qsizetype at = 0;
    while (at < rest.size() && (rest[at] == u'`' || rest[at] == u'~'))
        ++at;
    while (at < rest.size() && rest[at] == u' ')
        ++at;
    return at == rest.size();
}

qsizetype unescapedDisplayDollars(QStringView line)
{
    qsizetype count = 0;
    for (qsizetype at = line.indexOf(QLatin1StringView("$$")); at >= 0;
         at = line.indexOf(QLatin1StringView("$$"), at + 2)) {
        if (at == 0 || line[at - 1] != u'\\')
            ++count;
    }
    return count;
}

// A block's finished HTML without a footnote list, and the footnotes it refers to in
// the order of the numbers it gave them. `standsAlone` is false when the block's HTML
// could come out otherwise with the rest of the text after it: marked's lexer or the
// sanitiser's reading ran on to its end (a link, raw element, tag or comment the block
// leaves open), or its footnote references cannot all be told from raw HTML that looks
// like them.
struct BlockHTML
{
    QString html;
    QStringList footnoteIds;
    bool standsAlone = true;
};

// Remembers the finished HTML of recent blocks, so an edit re-renders only the
// block it touched. Shared by every caller; cost is in UTF-16 units.
class BlockCache
{
public:
    static BlockCache &shared()
    {
        static BlockCache cache;
        return cache;
    }

    std::optional<BlockHTML> find(const QString &block)
    {
        std::lock_guard lock(m_mutex);
        if (const BlockHTML *html = m_cache.object(block))
            return *html;
        return std::nullopt;
    }

    void insert(const QString &block, const BlockHTML &html)
    {
        std::lock_guard lock(m_mutex);
        m_cache.insert(block, new BlockHTML(html), block.size() + html.html.size());
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_cache.clear();
    }

private:
    std::mutex m_mutex;
    QCache<QString, BlockHTML> m_cache{24 * 1024 * 1024};
};

const QLatin1StringView footnoteListOpen("<section class=\"footnotes\">");
const QLatin1StringView footnoteRefOpen("<sup class=\"footnote-ref\"><a id=\"fnref-");

// The footnote reference the footnote extension writes, when `at` holds one:
// <sup class="footnote-ref"><a id="fnref-N" href="#fn-N">N</a></sup>. Its number and
// the index past it.
struct FootnoteRef
{
    int number = 0;
    qsizetype end = 0;
};

std::optional<FootnoteRef> footnoteRefAt(QStringView html, qsizetype at)
{
    if (!html.mid(at).startsWith(footnoteRefOpen))
        return std::nullopt;
    const qsizetype digits = at + footnoteRefOpen.size();
    qsizetype end = digits;
    while (end < html.size() && html[end] >= u'0' && html[end] <= u'9')
        ++end;
    bool ok = false;
    const int n = html.mid(digits, end - digits).toInt(&ok);
    if (!ok || n < 1)
        return std::nullopt;
    const QString tail = QStringLiteral("\" href=\"#fn-%1\">%1</a></sup>").arg(n);
    if (!html.mid(end).startsWith(tail))
        return std::nullopt;
    return FootnoteRef{n, end + tail.size()};
}

qsizetype footnoteRefCount(QStringView html)
{
    qsizetype count = 0;
    for (qsizetype at = html.indexOf(footnoteRefOpen); at >= 0; at = html.indexOf(footnoteRefOpen, at + 1)) {
        if (footnoteRefAt(html, at))
            ++count;
    }
    return count;
}

// The block's footnote references renumbered from the block's own numbers (1, 2,
// ... in `ids` order) to the whole text's.
QString renumberedFootnotes(const QString &html, const QStringList &ids, QHash<QString, int> &numbers,
                            QStringList &order)
{
    QList<int> global;
    bool same = true;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        auto number = numbers.constFind(ids[i]);
        if (number == numbers.constEnd()) {
            order.append(ids[i]);
            number = numbers.insert(ids[i], int(order.size()));
        }
        global.append(*number);
        same = same && *number == i + 1;
    }
    if (same)
        return html;
    QString out;
    out.reserve(html.size() + 64);
    qsizetype copied = 0;
    for (qsizetype at = html.indexOf(footnoteRefOpen); at >= 0; at = html.indexOf(footnoteRefOpen, at + 1)) {
        const std::optional<FootnoteRef> ref = footnoteRefAt(html, at);
        if (!ref || ref->number > global.size())
            continue;
        out.append(QStringView(html).mid(copied, at - copied));
        out.append(QStringLiteral("%1%2\" href=\"#fn-%2\">%2</a></sup>").arg(footnoteRefOpen).arg(global[ref->number - 1]));
        copied = ref->end;
        at = copied - 1;
    }
    out.append(QStringView(html).mid(copied));
    return out;
}

// The footnote definitions as the footnote extension reads them: whole lines
// (split at "\n" only), the last of an id winning.
QHash<QString, QString> footnoteDefinitions(const QString &markdown)
{
    // JavaScript's \s, and its "." that stops at line terminators. One per thread, as above.
    thread_local const QRegularExpression definition(QStringLiteral(
        "\\A\\[\\^([^\\]\t\n\x0B\f\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]+)\\]:"
        "[\t\n\x0B\f\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]?"
        "([^\r\n\\x{2028}\\x{2029}]*)\\z"));
    QHash<QString, QString> definitions;
    const QStringView text(markdown);
    for (qsizetype at = text.indexOf(QLatin1StringView("[^")); at >= 0; at = text.indexOf(QLatin1StringView("[^"), at + 2)) {
        if (at > 0 && text[at - 1] != u'\n')
            continue;
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            end = text.size();
        const QRegularExpressionMatch match = definition.match(text.mid(at, end - at));
        if (match.hasMatch())
            definitions.insert(match.captured(1), match.captured(2));
    }
    return definitions;
}

// Below this a whole render is quick enough that splitting gains nothing.
constexpr qsizetype blockRenderMinimum = 32 * 1024;

struct Patterns
{
    QRegularExpression outline{QStringLiteral("(*ANY)^(#{1,6})\\s+(.+)$"),
                               QRegularExpression::MultilineOption};

    // One set per thread: the outline is parsed on pool threads while the window
    // thread parses it too, and one expression must not be matched from two at once.
    static const Patterns &forThisThread()
    {
        thread_local const Patterns patterns;
        return patterns;
    }
};

} // namespace

QString previewThemeRawValue(PreviewTheme theme)
{
    switch (theme) {
    case PreviewTheme::Standard: return QStringLiteral("Default");
    case PreviewTheme::GitHub: return QStringLiteral("GitHub");
    case PreviewTheme::Serif: return QStringLiteral("Serif");
    }
    return QStringLiteral("Default");
}

std::optional<PreviewTheme> previewThemeFromRawValue(const QString &rawValue)
{
    for (PreviewTheme theme : allPreviewThemes()) {
        if (previewThemeRawValue(theme) == rawValue)
            return theme;
    }
    return std::nullopt;
}

QList<PreviewTheme> allPreviewThemes()
{
    return {PreviewTheme::Standard, PreviewTheme::GitHub, PreviewTheme::Serif};
}

bool MarkdownToHTML::hasLibrary()
{
    return Engine::shared().ready();
}

std::optional<QString> MarkdownToHTML::libraryHTML(const QString &markdown)
{
    return Engine::shared().render(markdown, nullptr, std::numeric_limits<double>::infinity()).done();
}

double MarkdownToHTML::defaultRenderBudget(QStringView block)
{
    // Ordinary text costs 0.1 to 0.9 s of CPU per MiB, measured on two busy cores of
    // a 2.1 GHz server (release notes, joined READMEs, a table of 20,000 rows); a
    // render in chunks gives each chunk its own share. A second to start with and 4 s
    // a MiB leave room for a machine several times slower; only hostile shapes meet it.
    return 1.0 + 4.0 * double(block.size()) / (1024.0 * 1024.0);
}

void MarkdownToHTML::setRenderBudget(RenderBudget budget)
{
    Engine::shared().setBudget(std::move(budget));
    Engine::shared().forgetChunks();
    BlockCache::shared().clear();
}

QString MarkdownToHTML::renderedBodyHTML(const QString &markdown)
{
    return *bodyHTML(markdown, nullptr);
}

std::optional<QString> MarkdownToHTML::renderedBodyHTML(const QString &markdown,
                                                        const std::function<bool()> &abandoned)
{
    return bodyHTML(markdown, &abandoned);
}

namespace {

// The footnote list after a body rendered in pieces: the notes of `order`, each
// definition under a budget of its own.
QString footnoteList(const QString &markdown, const QStringList &order)
{
    Engine &engine = Engine::shared();
    const QHash<QString, QString> definitions = footnoteDefinitions(markdown);
    QString items;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const auto definition = definitions.constFind(order[i]);
        QString text;
        if (definition != definitions.constEnd()) {
            const Rendered rendered = engine.render(*definition, nullptr, engine.budgetFor(*definition), nullptr, true);
            text = rendered.end == Rendered::End::OverBudget ? escapeText(*definition) : rendered.done().value_or(QString());
        }
        items += QStringLiteral("<li id=\"fn-%1\">%2 <a href=\"#fnref-%1\" class=\"footnote-backref\">\u21a9</a></li>\n")
                     .arg(i + 1)
                     .arg(text);
    }
    return MarkdownToHTML::sanitizeHTML(footnoteListOpen + QStringLiteral("\n<ol>\n") + items
                                        + QStringLiteral("</ol>\n</section>\n"));
}

// The text cut where the app's own line-wise reading finds a "#" heading in the first
// column after a blank line, outside fenced code and display math.
QList<QStringView> headingBlocks(const QString &markdown)
{
    QList<QStringView> blocks;
    const QStringView text(markdown);
    qsizetype blockStart = 0;
    std::optional<FenceRun> fence;
    bool inDisplayMath = false;
    bool previousBlank = false;
    for (qsizetype lineStart = 0; lineStart < text.size();) {
        // Lines as marked reads them: it makes every CR and CR LF a line feed first.
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && text[lineEnd] != u'\n' && text[lineEnd] != u'\r')
            ++lineEnd;
        qsizetype next = lineEnd;
        if (next < text.size())
            next += text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n' ? 2 : 1;
        const QStringView line = text.mid(lineStart, lineEnd - lineStart);
        const bool blank = blankToMarked(line);
        if (fence) {
            const auto run = fenceRun(line);
            if (run && run->mark == fence->mark && run->length >= fence->length && closesFence(run->rest))
                fence.reset();
        } else if (const auto run = fenceRun(line);
                   run && !(run->mark == u'`' && run->rest.contains(u'`'))) {
            fence = run;
        } else {
            // An ATX heading in the first column after a blank line ends every
            // open block: it is where marked's output can be cut.
            if (line.startsWith(u'#') && previousBlank && !inDisplayMath && lineStart > blockStart) {
                blocks.append(text.mid(blockStart, lineStart - blockStart));
                blockStart = lineStart;
            }
            if (unescapedDisplayDollars(line) % 2 == 1)
                inDisplayMath = !inDisplayMath;
        }
        previousBlank = blank && !fence;
        lineStart = next;
    }
    blocks.append(text.mid(blockStart));
    return blocks;
}

std::optional<QString> unreadableBody(const QString &markdown, const std::function<bool()> *abandoned);

std::optional<QString> wholeBody(const QString &markdown, const std::function<bool()> *abandoned)
{
    Engine &engine = Engine::shared();
    const Rendered rendered = engine.render(markdown, abandoned, engine.budgetFor(markdown));
    if (rendered.end == Rendered::End::GivenUp)
        return std::nullopt;
    if (rendered.end == Rendered::End::Threw && engine.ready())
        return unreadableBody(markdown, abandoned);
    return finishedBody(markdown, rendered);
}

// `blocks` of the text, each rendered on its own; `whole` gives the body instead when
// a block cannot be rendered apart from the text after it.
std::optional<QString> blockwiseBody(const QString &markdown, const QList<QStringView> &blocks,
                                     const std::function<bool()> *abandoned,
                                     const std::function<std::optional<QString>()> &whole)
{
    Engine &engine = Engine::shared();
    QString body;
    body.reserve(markdown.size() * 2);
    QHash<QString, int> numbers;
    QStringList order;
    for (QStringView view : blocks) {
        const QString block = view.toString();
        std::optional<BlockHTML> html = BlockCache::shared().find(block);
        if (!html) {
            BlockFacts facts;
            const Rendered rendered = engine.render(block, abandoned, engine.budgetFor(block), &facts);
            if (rendered.end == Rendered::End::GivenUp)
                return std::nullopt;
            bool readToEnd = false;
            html = BlockHTML{finishedBody(block, rendered, &readToEnd), facts.footnoteIds};
            html->standsAlone = rendered.end != Rendered::End::Done
                || (!readToEnd && !facts.leavesLexerState && footnoteRefCount(html->html) == facts.footnoteReferences);
            // One over its budget is kept too: rendering it again would cost as much.
            if (rendered.end != Rendered::End::Threw)
                BlockCache::shared().insert(block, *html);
        }
        if (!html->standsAlone)
            return whole();
        body += renumberedFootnotes(html->html, html->footnoteIds, numbers, order);
    }
    if (!order.isEmpty())
        body += footnoteList(markdown, order);
    return body;
}

// A text whose lexing alone went over its budget: cut at headings, each block rendered
// on its own.
std::optional<QString> linewiseBody(const QString &markdown, const std::function<bool()> *abandoned)
{
    const QList<QStringView> blocks = MarkdownToHTML::independentBlocks(markdown);
    const auto whole = [&] { return wholeBody(markdown, abandoned); };
    if (blocks.size() < 2)
        return whole();
    return blockwiseBody(markdown, blocks, abandoned, whole);
}

// A text marked threw on as a whole: cut at headings as above, whatever its length, so
// only the blocks marked cannot read show as their source. Without a cut, or when the
// blocks do not stand apart, the whole text does.
std::optional<QString> unreadableBody(const QString &markdown, const std::function<bool()> *abandoned)
{
    const auto whole = [&] { return std::optional<QString>(unreadableHTML(markdown)); };
    if (tiesBlocksTogether(markdown) || hasSpanningHTML(markdown))
        return whole();
    const QList<QStringView> blocks = headingBlocks(markdown);
    if (blocks.size() < 2)
        return whole();
    return blockwiseBody(markdown, blocks, abandoned, whole);
}

} // namespace

std::optional<QString> MarkdownToHTML::bodyHTML(const QString &markdown, const std::function<bool()> *abandoned)
{
    Engine &engine = Engine::shared();
    if (markdown.size() < blockRenderMinimum || !engine.ready())
        return wholeBody(markdown, abandoned);
    BlockFacts facts;
    const Rendered rendered = engine.renderInChunks(markdown, abandoned, engine.budgetFor(markdown), &facts);
    switch (rendered.end) {
    case Rendered::End::GivenUp:
        return std::nullopt;
    case Rendered::End::OverBudget:
        return linewiseBody(markdown, abandoned);
    case Rendered::End::Threw:
        return wholeBody(markdown, abandoned);
    case Rendered::End::Done:
        break;
    }
    bool readToEnd = false;
    const QString body = finishedBody(markdown, rendered, &readToEnd);
    if (facts.footnoteIds.isEmpty())
        return body;
    // Markup the body leaves open would take the list in.
    if (readToEnd)
        return wholeBody(markdown, abandoned);
    return body + footnoteList(markdown, facts.footnoteIds);
}

QStringList MarkdownToHTML::renderChunks(const QString &markdown)
{
    if (markdown.size() < blockRenderMinimum)
        return {};
    return Engine::shared().chunkTexts(markdown);
}

QString MarkdownToHTML::wholeBodyHTML(const QString &markdown)
{
    return *wholeBody(markdown, nullptr);
}

QList<QStringView> MarkdownToHTML::independentBlocks(const QString &markdown)
{
    if (markdown.size() < blockRenderMinimum || tiesBlocksTogether(markdown) || hasSpanningHTML(markdown))
        return {};
    return headingBlocks(markdown);
}

// Blocked elements, handlers and script addresses all fall to the allow-list
// pass: it reads whole tags and attributes as the browser does, where
// patterns over the tag text cut quoted values that merely held "onx=".
QString MarkdownToHTML::sanitizeHTML(const QString &html)
{
    return HTMLSanitizer::clean(html);
}

bool MarkdownToHTML::containsMath(const QString &markdown)
{
    if (markdown.contains(QLatin1String("$$")) || markdown.contains(QLatin1String("\\("))
        || markdown.contains(QLatin1String("\\[")))
        return true;
    // Counted as user-perceived characters: a "$" carrying a combining mark
    // is another character.
    int dollars = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, markdown);
    for (qsizetype at = markdown.indexOf(QLatin1Char('$')); at >= 0 && dollars < 2;
         at = markdown.indexOf(QLatin1Char('$'), at + 1)) {
        finder.setPosition(at);
        const bool startsCharacter = finder.isAtBoundary();
        finder.setPosition(at + 1);
        if (startsCharacter && finder.isAtBoundary())
            ++dollars;
    }
    return dollars >= 2;
}

QList<OutlineEntry> MarkdownToHTML::parseOutline(const QString &text)
{
    QList<OutlineEntry> entries;
    const QRegularExpression &re = Patterns::forThisThread().outline;
    if (!re.isValid())
        return entries;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.lastCapturedIndex() < 2)
            continue;
        OutlineEntry entry;
        entry.level = static_cast<int>(match.capturedLength(1));
        QString title = match.captured(2);
        qsizetype start = 0;
        qsizetype end = title.size();
        // Spaces and tabs in the Unicode sense, line breaks excluded.
        const auto blank = [](QChar c) {
            return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
        };
        while (start < end && blank(title.at(start)))
            ++start;
        while (end > start && blank(title.at(end - 1)))
            --end;
        entry.title = title.mid(start, end - start);
        entry.location = match.capturedStart();
        entry.length = match.capturedLength();
        entries.append(entry);
    }
    return entries;
}
