// Renders documents through the app's renderer, which hands each text to JavaScriptCore
// as a string of its own.
#include "TestEnvironment.h"
#include "render/MarkdownToHTML.h"

#include <QApplication>
#include <QTest>

class tst_SanitizeRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renders()
    {
        QVERIFY(MarkdownToHTML::hasLibrary());
        for (int i = 0; i < 3; ++i) {
            const QString html = MarkdownToHTML::renderedBodyHTML(
                QStringLiteral("# Heading %1\n\nSome *text* and a [link](https://example.com).\n").arg(i));
            QVERIFY2(html.contains(QStringLiteral("<em>text</em>")), qPrintable(html));
        }
    }
};

SORVANE_TEST_MAIN(tst_SanitizeRenderer)
#include "sanitize_renderer.moc"
