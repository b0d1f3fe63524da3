// Writing across tabs in the launched application, driven by the keys a writer uses:
// each open tab keeps its undo history, caret and scroll position while another tab
// is shown, and the keys the editor lets through never carry the focus out of the text.
#include "LaunchedShell.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "documents/DocumentManager.h"
#include "documents/TabDocument.h"
#include "editor/EditorView.h"
#include "editor/SorvaneTextView.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "window/DocumentContentView.h"
#include "window/MainView.h"
#include "window/MainWindow.h"
#include "window/TabBar.h"
#include "window/TabItemView.h"
#include "workspace/AgentWorkspaceService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class Fixture : public LaunchedShell
{
public:
    Fixture()
        : LaunchedShell({{SettingsKeys::spellCheck, false}},
                        {SettingsKeys::vimModeEnabled, SettingsKeys::preferredViewMode})
    {
    }

    DocumentContentView *pane() const { return window().mainView()->documentPane(); }
    SorvaneTextView *editor() const { return pane() ? pane()->editor()->textView() : nullptr; }

    // A key as the keyboard sends it, to whatever has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &window(), key, modifiers);
        // The pane of a tab no longer shown goes between two of the user's keys.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void type(const QString &text)
    {
        QWidget *target = QApplication::focusWidget();
        QTest::keyClicks(target ? target : &window(), text);
    }

    // Ctrl+T and the caret in the new tab's editor.
    bool newTab()
    {
        press(Qt::Key_T, Qt::ControlModifier);
        return QTest::qWaitFor([this] { return editor() && editor()->hasFocus(); });
    }

    bool editorFocused() const { return editor() && QApplication::focusWidget() == editor(); }
};

QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    writeFile(path, content);
    return path;
}

QString lines(int count)
{
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("Line %1 of a long enough note\n").arg(i);
    return text;
}

} // namespace

class tst_TabEditing : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    void initTestCase()
    {
        f = std::make_unique<Fixture>();
        f->window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f->window()));
    }

    void cleanupTestCase() { f.reset(); }

    void init()
    {
        for (TabDocument *document : f->manager().documents()) {
            document->discardUnsavedChanges();
            f->manager().closeDocument(document->id());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Settings::shared().remove(SettingsKeys::showWorkspace);
        f->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f->window()));
    }

    // The writer's round trip: three lines in a new tab, another tab, back again. Undo
    // takes back the last typing, and typing goes on where the caret was.
    void tabKeepsUndoAndCaret()
    {
        QVERIFY(f->newTab());
        f->type(QStringLiteral("# Title"));
        f->press(Qt::Key_Return);
        f->type(QStringLiteral("first line"));
        f->press(Qt::Key_Return);
        f->type(QStringLiteral("second line"));
        const QUuid first = f->manager().selectedId();
        const QString written = QStringLiteral("# Title\nfirst line\nsecond line");
        QCOMPARE(f->manager().selectedDocument()->text(), written);

        QVERIFY(f->newTab());
        f->type(QStringLiteral("other"));
        f->press(Qt::Key_PageUp, Qt::ControlModifier);
        QTRY_COMPARE(f->manager().selectedId(), first);
        QTRY_VERIFY(f->editorFocused());
        QCOMPARE(f->editor()->textCursor().position(), int(written.size()));

        f->type(QStringLiteral("!"));
        QCOMPARE(f->manager().selectedDocument()->text(), written + QLatin1Char('!'));
        // Undo reaches back past the switch, into typing this pane never saw (the widget
        // merges a run of typing into one step, so how far one step goes may vary).
        f->press(Qt::Key_Z, Qt::ControlModifier);
        f->press(Qt::Key_Z, Qt::ControlModifier);
        const QString undone = f->manager().selectedDocument()->text();
        QVERIFY2(undone.size() < written.size() && written.startsWith(undone), qPrintable(undone));
        QCOMPARE(f->editor()->toPlainText(), undone);
        f->press(Qt::Key_Y, Qt::ControlModifier);
        f->press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(f->manager().selectedDocument()->text(), written + QLatin1Char('!'));
    }

    // A selection and a scroll position deep in a long text survive a round trip; the
    // other tab's own state is its own.
    void tabKeepsSelectionAndScroll()
    {
        const QString longText = lines(400);
        f->manager().openFile(writeFileIn(f->dir, QStringLiteral("long.md"), longText.toUtf8()));
        const QUuid longId = f->manager().selectedId();
        QTRY_VERIFY(f->editor());
        QTextCursor cursor = f->editor()->textCursor();
        const int anchor = int(longText.indexOf(QStringLiteral("Line 300 ")));
        cursor.setPosition(anchor);
        cursor.setPosition(anchor + 8, QTextCursor::KeepAnchor);
        f->editor()->setTextCursor(cursor);
        f->editor()->verticalScrollBar()->setValue(280);
        const int scrolled = f->editor()->verticalScrollBar()->value();
        QVERIFY(scrolled > 200);

        QVERIFY(f->newTab());
        QCOMPARE(f->editor()->verticalScrollBar()->value(), 0);
        f->press(Qt::Key_PageUp, Qt::ControlModifier);
        QTRY_COMPARE(f->manager().selectedId(), longId);
        QTRY_VERIFY(f->editor() && f->editor()->isVisible());
        QCOMPARE(f->editor()->textCursor().anchor(), anchor);
        QCOMPARE(f->editor()->textCursor().position(), anchor + 8);
        QTRY_COMPARE(f->editor()->verticalScrollBar()->value(), scrolled);
    }

    void outsideReplacementStartsAfresh_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("fromDisk");
        QTest::newRow("set, another length") << QStringLiteral("replaced\n") << false;
        // The kept text is as long as the new one: only its being out of date tells.
        QTest::newRow("set, the same length") << QStringLiteral("saved\nb") << false;
        QTest::newRow("reverted from disk, the same length") << QStringLiteral("saved\nb") << true;
    }

    // A revert or an outside reload (the text replaced while the tab is in the
    // background) leaves nothing to undo that would bring the old text back over the new.
    void outsideReplacementStartsAfresh()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, fromDisk);
        const QString path = writeFileIn(f->dir, QStringLiteral("revert.md"), "saved\n");
        f->manager().openFile(path);
        const QUuid id = f->manager().selectedId();
        TabDocument *document = f->manager().selectedDocument();
        QTRY_VERIFY(f->editor() && f->editor()->hasFocus());
        f->editor()->moveCursor(QTextCursor::End);
        f->type(QStringLiteral("a"));
        QCOMPARE(document->text(), QStringLiteral("saved\na"));

        QVERIFY(f->newTab());
        if (fromDisk) {
            writeFile(path, replacement.toUtf8());
            QVERIFY(document->revert());
        } else {
            document->setText(replacement);
        }
        QCOMPARE(document->text(), replacement);
        f->manager().setSelectedId(id);
        QTRY_VERIFY(f->editor() && f->editor()->hasFocus());
        QCOMPARE(f->editor()->toPlainText(), replacement);
        QVERIFY(f->editor()->textCursor().position() <= replacement.size());
        QVERIFY(f->editor()->textCursor().anchor() <= replacement.size());
        f->press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(document->text(), replacement);
        QCOMPARE(f->editor()->toPlainText(), replacement);
    }

    void saveAfterAnotherProgramMovedTheFile_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("renamed in its folder") << true;
        QTest::newRow("deleted") << false;
    }

    // Another program renames or deletes the open file, then the writer presses Ctrl+S.
    // A rename within the folder is followed: the text goes to the new name, the tab
    // takes that name and no second file appears. A file that is gone is said, with Save
    // As offered, and no new file is made in its place unless asked for.
    void saveAfterAnotherProgramMovedTheFile()
    {
        QFETCH(bool, renamed);
        const QTemporaryDir here;
        const QDir folder(here.path());
        const QString path = writeFileIn(here, QStringLiteral("draft.md"), "# Draft\n");
        const QString newPath = folder.filePath(QStringLiteral("final.md"));
        f->manager().openFile(path);
        TabDocument *document = f->manager().selectedDocument();
        QTRY_VERIFY(f->editor() && f->editor()->hasFocus());
        f->editor()->moveCursor(QTextCursor::End);
        f->type(QStringLiteral("more"));
        QVERIFY(document->isModified());
        QTRY_COMPARE(f->window().windowTitle(), QStringLiteral("draft.md \u2014 Edited"));

        if (renamed)
            QVERIFY(QFile::rename(path, newPath));
        else
            QVERIFY(QFile::remove(path));
        const qsizetype alertsBefore = f->alerts.alerts.size();
        f->press(Qt::Key_S, Qt::ControlModifier);

        QList<TabItemView *> tabs = f->window().mainView()->findChild<TabBar *>()->tabs();
        QCOMPARE(tabs.size(), 1);
        if (renamed) {
            QTRY_COMPARE(readFile(newPath), QByteArray("# Draft\nmore"));
            QCOMPARE(f->alerts.alerts.size(), alertsBefore);
            QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("final.md")});
            QVERIFY(!document->isModified());
            QCOMPARE(document->fileURL(), QUrl::fromLocalFile(newPath));
            QTRY_COMPARE(f->window().windowTitle(), QStringLiteral("final.md"));
            QTRY_COMPARE(tabs.first()->accessibleName(), QStringLiteral("final.md"));
        } else {
            QTRY_COMPARE(f->alerts.alerts.size(), alertsBefore + 1);
            const AlertRequest alert = f->alerts.alerts.last();
            QCOMPARE(alert.messageText, QStringLiteral("Could not save file"));
            QCOMPARE(alert.informativeText, QStringLiteral("sorv.ane could not save \"draft.md\": the file no longer "
                                                           "exists. It may have been moved or deleted. Use Save As "
                                                           "to save the text again."));
            QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Save As\u2026"), QStringLiteral("OK")}));
            QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList());
            // The text stays in the tab, still unsaved, for Save As.
            QVERIFY(document->isModified());
            QCOMPARE(document->text(), QStringLiteral("# Draft\nmore"));
            QCOMPARE(f->window().windowTitle(), QStringLiteral("draft.md \u2014 Edited"));
        }
        QVERIFY(f->editorFocused());
    }

    // Each key the editor has no command for leaves the focus in the text, with the
    // workspace's file tree beside it, and what is typed next lands in the document.
    void keysKeepTheFocusInTheText_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("secondTab");
        QTest::addColumn<QString>("expected");

        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << false << QStringLiteral("abxy");
        QTest::newRow("Tab, no snippet") << int(Qt::Key_Tab) << int(Qt::NoModifier) << false
                                         << QStringLiteral("ab\txy");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false << QStringLiteral("abxy");
        QTest::newRow("Ctrl+Tab, one tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << false
                                           << QStringLiteral("abxy");
        // With two tabs the key goes to the other tab, and the text follows it there.
        QTest::newRow("Ctrl+Tab, two tabs") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true
                                            << QStringLiteral("xy");
    }

    void keysKeepTheFocusInTheText()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, secondTab);
        QFETCH(QString, expected);

        writeFileIn(f->dir, QStringLiteral("tree/notes.md"), "# notes\n");
        writeFileIn(f->dir, QStringLiteral("tree/more.md"), "# more\n");
        f->workspace->agentWorkspace().setRoot(f->dir.filePath(QStringLiteral("tree")));
        Settings::shared().setValue(SettingsKeys::showWorkspace, true);

        if (secondTab)
            QVERIFY(f->newTab());
        QVERIFY(f->newTab());
        f->type(QStringLiteral("ab"));
        f->press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(f->editorFocused());
        f->type(QStringLiteral("xy"));
        QCOMPARE(f->manager().selectedDocument()->text(), expected);
    }
};

SORVANE_TEST_MAIN(tst_TabEditing)
#include "tst_TabEditing.moc"
