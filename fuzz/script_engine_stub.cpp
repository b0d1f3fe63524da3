// The few JavaScriptCore calls MarkdownToHTML makes, answered without a script engine,
// so the fuzzer reaches our C++ on both sides of it at full speed. "marked" here passes
// its input through as HTML (what a document's raw HTML does in the real one) and turns
// footnote references "[^id]" into the markup the footnote extension writes, numbered
// in order of first use; the call for a block's facts answers that order.
#include <JavaScriptCore/JavaScript.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>

struct OpaqueJSString {
    QString text;
};

struct OpaqueJSValue {
    enum class Kind { undefined, string, object } kind = Kind::undefined;
    QString text;
};

struct OpaqueJSContext {};
struct OpaqueJSContextGroup {};

namespace {

OpaqueJSContext context;
OpaqueJSContextGroup group;
OpaqueJSValue global{OpaqueJSValue::Kind::object, {}};
QHash<QString, QString> properties;
// A render makes a handful of values; the oldest are long dead when their slot is reused,
// and a fixed ring allocates nothing that outlives the run (so no leak check is set off).
std::array<OpaqueJSValue, 64> values;
size_t nextValue = 0;

JSValueRef makeValue(OpaqueJSValue::Kind kind, const QString &text = {})
{
    OpaqueJSValue &value = values[nextValue++ % values.size()];
    value = {kind, text};
    return &value;
}

struct Footnoted {
    QString html;
    QStringList ids;
    int references = 0;
};

Footnoted withFootnoteReferences(const QString &text)
{
    Footnoted out;
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(QLatin1String("[^")); at >= 0; at = text.indexOf(QLatin1String("[^"), at + 1)) {
        qsizetype end = at + 2;
        while (end < text.size() && text[end] != QLatin1Char(']') && !text[end].isSpace())
            ++end;
        if (end == at + 2 || end >= text.size() || text[end] != QLatin1Char(']'))
            continue;
        if (end + 1 < text.size() && text[end + 1] == QLatin1Char(':'))
            continue;
        const QString id = text.mid(at + 2, end - at - 2);
        qsizetype number = out.ids.indexOf(id) + 1;
        if (number == 0) {
            out.ids.append(id);
            number = out.ids.size();
        }
        out.html += QStringView(text).mid(copied, at - copied);
        out.html += QStringLiteral("<sup class=\"footnote-ref\"><a id=\"fnref-%1\" href=\"#fn-%1\">%1</a></sup>").arg(number);
        ++out.references;
        copied = end + 1;
        at = end;
    }
    out.html += QStringView(text).mid(copied);
    return out;
}

} // namespace

extern "C" {

JSGlobalContextRef JSGlobalContextCreate(JSClassRef) { return &context; }
JSContextGroupRef JSContextGetGroup(JSContextRef) { return &group; }
JSObjectRef JSContextGetGlobalObject(JSContextRef) { return &global; }

typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void *data);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double, JSShouldTerminateCallback, void *) {}
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef) {}

JSStringRef JSStringCreateWithCharacters(const JSChar *chars, size_t length)
{
    return new OpaqueJSString{QString(reinterpret_cast<const QChar *>(chars), qsizetype(length))};
}

JSStringRef JSStringCreateWithUTF8CString(const char *string)
{
    return new OpaqueJSString{QString::fromUtf8(string)};
}

void JSStringRelease(JSStringRef string) { delete string; }
const JSChar *JSStringGetCharactersPtr(JSStringRef string) { return reinterpret_cast<const JSChar *>(string->text.utf16()); }
size_t JSStringGetLength(JSStringRef string) { return size_t(string->text.size()); }

JSValueRef JSValueMakeString(JSContextRef, JSStringRef string) { return makeValue(OpaqueJSValue::Kind::string, string->text); }
JSValueRef JSValueMakeUndefined(JSContextRef) { return makeValue(OpaqueJSValue::Kind::undefined); }
JSValueRef JSValueMakeBoolean(JSContextRef, bool value)
{
    return makeValue(OpaqueJSValue::Kind::string, value ? QStringLiteral("true") : QStringLiteral("false"));
}
// The functions the app gives the script are never called: this "marked" calls nothing.
JSObjectRef JSObjectMakeFunctionWithCallback(JSContextRef, JSStringRef, JSObjectCallAsFunctionCallback)
{
    return const_cast<JSObjectRef>(makeValue(OpaqueJSValue::Kind::object));
}
bool JSValueIsString(JSContextRef, JSValueRef value) { return value->kind == OpaqueJSValue::Kind::string; }
bool JSValueIsUndefined(JSContextRef, JSValueRef value) { return value->kind == OpaqueJSValue::Kind::undefined; }
bool JSValueIsNull(JSContextRef, JSValueRef) { return false; }

JSStringRef JSValueToStringCopy(JSContextRef, JSValueRef value, JSValueRef *)
{
    return new OpaqueJSString{value->text};
}

void JSObjectSetProperty(JSContextRef, JSObjectRef, JSStringRef name, JSValueRef value, JSPropertyAttributes, JSValueRef *)
{
    properties.insert(name->text, value->text);
}

bool JSObjectDeleteProperty(JSContextRef, JSObjectRef, JSStringRef name, JSValueRef *)
{
    return properties.remove(name->text) > 0;
}

JSValueRef JSEvaluateScript(JSContextRef, JSStringRef script, JSObjectRef, JSStringRef, int, JSValueRef *)
{
    const QString &source = script->text;
    const QString input = properties.value(QStringLiteral("__md__"));
    // A text rendered in chunks comes back as one block would: notes numbered, no list.
    if (source == QLatin1String("__sorvaneRender(__md__)") || source == QLatin1String("__sorvaneRenderBlock(__md__)")
        || source == QLatin1String("__sorvaneBlocks.render(__md__)"))
        return makeValue(OpaqueJSValue::Kind::string, withFootnoteReferences(input).html);
    if (source == QLatin1String("marked.parseInline(__md__)"))
        return makeValue(OpaqueJSValue::Kind::string, input);
    // What the block script tells of a block: its notes, and that marked's lexer ended it
    // in no open link or raw element (this marked opens none).
    if (source.startsWith(QLatin1String("JSON.stringify({ ids: globalThis.__sorvaneFootnoteIds"))) {
        const Footnoted footnoted = withFootnoteReferences(input);
        QJsonObject facts;
        facts.insert(QLatin1String("ids"), QJsonArray::fromStringList(footnoted.ids));
        facts.insert(QLatin1String("references"), footnoted.references);
        facts.insert(QLatin1String("leavesState"), false);
        return makeValue(OpaqueJSValue::Kind::string,
                         QString::fromUtf8(QJsonDocument(facts).toJson(QJsonDocument::Compact)));
    }
    return makeValue(OpaqueJSValue::Kind::undefined);
}

} // extern "C"
