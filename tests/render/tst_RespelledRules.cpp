#include "TestEnvironment.h"

#include <JavaScriptCore/JavaScript.h>

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

// The render context respells marked's rules and replaces some of their searches with
// loops of its own, for speed in JavaScriptCore. Each rule must still find exactly
// what the rule as marked writes it finds: here both run, side by side in one
// context, over many short texts built from the pieces those rules react to.
class tst_RespelledRules : public QObject
{
    Q_OBJECT

    JSGlobalContextRef m_context = nullptr;

    static QString resource(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static JSStringRef string(const QString &text)
    {
        return JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.utf16()), size_t(text.size()));
    }

    // The script's value as text, or its exception's.
    QString evaluate(const QString &source)
    {
        JSStringRef script = string(source);
        JSValueRef exception = nullptr;
        JSValueRef value = JSEvaluateScript(m_context, script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        JSStringRef text = JSValueToStringCopy(m_context, exception ? exception : value, nullptr);
        const QString out = QString(reinterpret_cast<const QChar *>(JSStringGetCharactersPtr(text)),
                                    qsizetype(JSStringGetLength(text)));
        JSStringRelease(text);
        return exception ? QStringLiteral("exception: ") + out : out;
    }

    void define(const char *name, const QString &value)
    {
        JSStringRef jsName = JSStringCreateWithUTF8CString(name);
        JSStringRef jsValue = string(value);
        JSObjectSetProperty(m_context, JSContextGetGlobalObject(m_context), jsName, JSValueMakeString(m_context, jsValue),
                            kJSPropertyAttributeNone, nullptr);
        JSStringRelease(jsValue);
        JSStringRelease(jsName);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString library = resource(QStringLiteral(":/marked.min.js"));
        QVERIFY(!library.isEmpty());
        m_context = JSGlobalContextCreate(nullptr);
        define("__library", library);
        // Marked as it ships first, built with the engine's own RegExp; then the tuning
        // script and marked again, as the app's render context loads them.
        QCOMPARE(evaluate(QStringLiteral("(0, eval)(__library); var __asWritten = marked; 'ok'")), QStringLiteral("ok"));
        QCOMPARE(evaluate(resource(QStringLiteral(":/scripts/regex-tuning.js")) + QStringLiteral("\n'ok'")),
                 QStringLiteral("ok"));
        QCOMPARE(evaluate(QStringLiteral("(0, eval)(__sorvaneRegexTuning.patchLibrary(__library));"
                                         "__sorvaneRegexTuning.tuneMarked(marked); 'ok'")),
                 QStringLiteral("ok"));
        const QString check = resource(QStringLiteral(SORVANE_RESPELLED_RULES_SCRIPT));
        QVERIFY(!check.isEmpty());
        QCOMPARE(evaluate(check + QStringLiteral("\n'ok'")), QStringLiteral("ok"));
        QVERIFY(evaluate(QStringLiteral("marked !== __asWritten")) == QStringLiteral("true"));
    }

    void cleanupTestCase()
    {
        if (m_context)
            JSGlobalContextRelease(m_context);
    }

    // Every rule of the GFM tables the app renders with, tuned or not.
    void sameMatches_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("rule");
        const QString names = evaluate(QStringLiteral(
            "JSON.stringify(['block', 'inline'].flatMap(function (t) {"
            "  var rules = __asWritten.Lexer.rules[t].gfm;"
            "  return Object.keys(rules).filter(function (k) {"
            "    return rules[k] instanceof __asWritten.Lexer.rules.block.gfm.paragraph.constructor"
            "      && rules[k].flags.indexOf('g') < 0;"
            "  }).map(function (k) { return t + '.' + k; });"
            "}))"));
        const QStringList rules = QVariant(QJsonDocument::fromJson(names.toUtf8()).toVariant()).toStringList();
        QVERIFY2(rules.contains(QStringLiteral("block.paragraph")) && rules.contains(QStringLiteral("inline.text")),
                 qPrintable(names));
        for (const QString &rule : rules) {
            const QStringList parts = rule.split(QLatin1Char('.'));
            QTest::newRow(qPrintable(rule)) << parts[0] << parts[1];
        }
    }

    void sameMatches()
    {
        QFETCH(QString, table);
        QFETCH(QString, rule);
        const QString difference = evaluate(QStringLiteral("firstDifference('%1', '%2')").arg(table, rule));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

SORVANE_TEST_MAIN(tst_RespelledRules)
#include "tst_RespelledRules.moc"
