// Shows a document in the live preview, whose page loads its shell through the app's
// own URL scheme.
#include "WebEngineTest.h"
#include "preview/MarkdownPreview.h"

class tst_SanitizePreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsADocument()
    {
        MarkdownPreview preview;
        preview.resize(640, 480);
        preview.show();
        preview.setBodyHTML(QStringLiteral("<p>shown</p>"));
        QTRY_VERIFY_WITH_TIMEOUT(preview.isPageLoaded(), 120000);
        QVERIFY(waitForScript(preview.page(),
                              QStringLiteral("document.getElementById('content').textContent === 'shown'")));
    }
};

SORVANE_WEBENGINE_TEST_MAIN(tst_SanitizePreview)
#include "sanitize_preview.moc"
