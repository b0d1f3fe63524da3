/*
 * Exercises the themes settings tab against the shared ThemeService and Settings singletons: the
 * pro-theme picker, the custom CSS editor with its on/off switch, the button that reveals the CSS
 * file, and the path label. Each test builds a fresh ThemesTab, but the service outlives it, so
 * init clears what a previous test left behind. Typed text reaches ThemeService::customCSS at
 * once, while the file on disk is written on a flush, when the tab is hidden, or before the file
 * is revealed. A RecordingLauncher takes the place of the desktop and records each reveal request.
 */
#include "RecordingLauncher.h"
#include "TestEnvironment.h"

#include "platform/DesktopShare.h"
#include "platform/Settings.h"
#include "preview/ThemeService.h"
#include "settings/ThemesTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Returns the whole file, or a fixed marker when it cannot be opened. A missing file therefore
// never compares equal to an expected empty QByteArray, so a test can tell "written empty" from
// "not written at all".
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Types text as the keyboard does, one key event per character, beyond Latin-1 too.
void typeText(QWidget *widget, const QString &text)
{
    // Key code 0 with the character as the event text carries characters that have no Qt::Key
    // value. sendEvent delivers synchronously, so the widget has handled every keystroke by the
    // time this returns.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}


} // namespace

class tst_ThemesTab : public QObject
{
    Q_OBJECT

    ThemeService &themes() { return ThemeService::shared(); }

private Q_SLOTS:
    // Runs before every test function. The flush comes first so that a deferred save from the last
    // test cannot recreate the file after the removal. Each file check then starts from no file.
    void init()
    {
        themes().flushPendingSave();
        QFile::remove(ThemeService::customCSSPath());
    }

    // Stored raw value against the picker row it must select. Empty maps to the None row 0 and
    // known names map to their own row. Any name the picker does not list, including one that
    // differs only in case, maps to -1, meaning no row is selected.
    void pickerShowsTheStoredTheme_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("row");
        QTest::newRow("none") << QString() << 0;
        QTest::newRow("Serif Pro") << QStringLiteral("Serif Pro") << 1;
        QTest::newRow("Minimal") << QStringLiteral("Minimal") << 3;
        QTest::newRow("unknown") << QStringLiteral("Neon") << -1;
        QTest::newRow("wrong case") << QStringLiteral("mono") << -1;
    }

    void pickerShowsTheStoredTheme()
    {
        QFETCH(QString, stored);
        QFETCH(int, row);
        // The value is stored before the tab is built, so the picker's first selection has to come
        // from the stored value.
        themes().setSelectedProThemeRaw(stored);
        ThemesTab tab;
        QComboBox *picker = tab.themePicker();
        // The row order is fixed, with None first and then the three themes. The row numbers in
        // the data columns depend on this order.
        const QStringList expectedRows{QStringLiteral("None (use default from General)"), QStringLiteral("Serif Pro"),
                                       QStringLiteral("Mono"), QStringLiteral("Minimal")};
        QStringList rows;
        for (int i = 0; i < picker->count(); ++i)
            rows.append(picker->itemText(i));
        QCOMPARE(rows, expectedRows);
        QCOMPARE(picker->currentIndex(), row);
        // Showing the tab writes nothing.
        QCOMPARE(Settings::shared().storedValue(QStringLiteral("sorvane.proTheme")), QJsonValue(stored));

        // Choosing a row stores its value; a change from elsewhere moves the picker.
        picker->setCurrentIndex(2);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
        // Emitting it by hand drives the same store path a click would.
        Q_EMIT picker->activated(2);
        QCOMPARE(themes().selectedProThemeRaw(), QStringLiteral("Mono"));
        QCOMPARE(Settings::shared().storedValue(QStringLiteral("sorvane.proTheme")), QJsonValue(QStringLiteral("Mono")));
        // A change made through the service, not the picker, must move the picker back to row 0.
        // It must also store an empty string rather than removing the key.
        themes().setSelectedProThemeRaw(QString());
        QCOMPARE(picker->currentIndex(), 0);
        QCOMPARE(Settings::shared().storedValue(QStringLiteral("sorvane.proTheme")), QJsonValue(QString()));
    }

    // Text typed while custom CSS is off still reaches the service. The switch only decides
    // whether that text is appended to extraCSS after a marker comment line. Turning the switch
    // off clears extraCSS but keeps the editor text, so turning it on again gives the same output.
    void switchKeepsTheText()
    {
        themes().setUseCustomCSS(false);
        ThemesTab tab;
        tab.show();
        QPlainTextEdit *editor = tab.cssEditor();
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("h2 { color: olive; }"));
        QCOMPARE(themes().customCSS(), QStringLiteral("h2 { color: olive; }"));
        // The editor stays usable while the switch is off, so CSS can be prepared before it is
        // enabled.
        QVERIFY(editor->isEnabled());

        tab.customCSSSwitch()->click();
        QVERIFY(themes().useCustomCSS());
        QCOMPARE(Settings::shared().storedValue(QStringLiteral("sorvane.useCustomCSS")), QJsonValue(true));
        QVERIFY(themes().extraCSS().endsWith(QStringLiteral("\n/* user custom.css */\nh2 { color: olive; }")));
        tab.customCSSSwitch()->click();
        QCOMPARE(themes().extraCSS(), QString());
        QCOMPARE(editor->toPlainText(), QStringLiteral("h2 { color: olive; }"));
        tab.customCSSSwitch()->click();
        QVERIFY(themes().extraCSS().endsWith(QStringLiteral("\n/* user custom.css */\nh2 { color: olive; }")));
    }

    // Clearing the editor must still write a zero-byte file rather than keep the old contents or
    // skip the write. With the switch on, extraCSS then ends with the marker line and nothing
    // after it.
    void emptyingTheEditorWritesAnEmptyFile()
    {
        themes().setUseCustomCSS(true);
        ThemesTab tab;
        tab.show();
        tab.cssEditor()->selectAll();
        QTest::keyClick(tab.cssEditor(), Qt::Key_Delete);
        QCOMPARE(themes().customCSS(), QString());
        // Leaving the tab (the window closing) saves what was typed.
        tab.hide();
        // An empty QByteArray proves the file exists and is empty, because fileBytes returns its
        // marker for a missing file.
        QCOMPARE(fileBytes(ThemeService::customCSSPath()), QByteArray());
        QVERIFY(themes().extraCSS().endsWith(QStringLiteral("\n/* user custom.css */\n")));
    }

    // Builds 200 characters by cycling a 12-character alphabet of non-ASCII letters and CSS
    // punctuation. For example, index 12 wraps back to 'a' and index 23 is the space.
    void typedTextSurvivesAnImmediateQuit()
    {
        ThemesTab tab;
        tab.show();
        // Waiting for exposure lets setFocus take effect, so the hand-made key events reach the
        // editor as typing.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QPlainTextEdit *editor = tab.cssEditor();
        editor->setFocus();
        editor->selectAll();
        QString typed;
        const QString alphabet = QStringLiteral("a{é:ñ;ø→ß}Ж ");
        while (typed.size() < 200)
            typed += alphabet.at(typed.size() % alphabet.size());
        typeText(editor, typed);
        QCOMPARE(themes().customCSS(), typed);
        // What the application runs at quit, right after the last keystroke.
        themes().flushPendingSave();
        // Decoding as UTF-8 checks that the flushed file holds every typed character in that
        // encoding, with none lost from the pending save.
        QCOMPARE(QString::fromUtf8(fileBytes(ThemeService::customCSSPath())), typed);
    }

    // The file must be written before it is revealed, both when only the template is in memory and
    // after an edit.
    void showingTheFileWritesItFirst_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("before any edit") << false;
        QTest::newRow("after an edit") << true;
    }

    void showingTheFileWritesItFirst()
    {
        QFETCH(bool, edited);
        // A first run: the service's text is the template and no file exists.
        themes().setCustomCSS(ThemeService::startingTemplate());
        themes().flushPendingSave();
        // Flushing before the removal stops a deferred save from recreating the file once the test
        // has begun.
        QFile::remove(ThemeService::customCSSPath());
        RecordingLauncher launcher;
        // What the file was holding when it was shown.
        QList<QByteArray> contentsWhenShown;
        // The hook reads the file at the moment of the reveal, which proves the write happened
        // before the request and not after it.
        launcher.onShow = [&](const QStringList &uris) {
            for (const QString &uri : uris)
                contentsWhenShown.append(fileBytes(QUrl(uri).toLocalFile()));
        };
        ThemesTab tab;
        tab.show();
        QByteArray expected = ThemeService::startingTemplate().toUtf8();
        if (edited) {
            tab.cssEditor()->moveCursor(QTextCursor::End);
            // Return adds the newline that the expected bytes put before the new rule.
            QTest::keyClick(tab.cssEditor(), Qt::Key_Return);
            QTest::keyClicks(tab.cssEditor(), QStringLiteral("em { color: red; }"));
            expected += "\nem { color: red; }";
        }
        QTest::mouseClick(tab.showFileButton(), Qt::LeftButton);
        const QString uri = QUrl::fromLocalFile(ThemeService::customCSSPath()).toString(QUrl::FullyEncoded);
        // Exactly one reveal of one fully encoded file URL. The started list stays empty, so the
        // button only reveals the file.
        QCOMPARE(launcher.shown, QList<QStringList>{{uri}});
        QCOMPARE(contentsWhenShown, QList<QByteArray>{expected});
        QVERIFY(launcher.started.isEmpty());
    }

    // At 380 px the full path does not fit, and the test checks this first or it would prove
    // nothing. The label must keep the path's first characters and the file name, put U+2026
    // between them, and fit inside its own width.
    void pathIsElidedInTheMiddle()
    {
        ThemesTab tab;
        tab.resize(380, 420);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QLabel *path = tab.pathLabel();
        const QString full = ThemeService::customCSSPath();
        QVERIFY(!full.isEmpty());
        QVERIFY2(path->fontMetrics().horizontalAdvance(full) > path->width(), "the window is wide enough for the path");
        QVERIFY(path->text().endsWith(QStringLiteral("custom.css")));
        QVERIFY(path->text().startsWith(full.left(3)));
        QVERIFY(path->text().contains(QChar(0x2026)));
        QVERIFY(path->fontMetrics().horizontalAdvance(path->text()) <= path->width());
    }
};

SORVANE_TEST_MAIN(tst_ThemesTab)
#include "tst_ThemesTab.moc"
