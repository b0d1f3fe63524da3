/*
 * Tests EditorView through its text view. Keys and drops arrive as real events, requests come
 * through the shared EditorRequestHub, and the find bar, the spelling decorator and the loading of
 * long texts are driven as a user would drive them. Most tests build an editor, set a selection
 * with select(), act, and then compare the text, the selection and the undo stack. Edits leave the
 * editor as userEdited deltas of position, removed length and inserted text. A DeltaMirror started
 * from the same text is compared with the editor's text to show that the deltas alone rebuild it.
 */
#include "EditorTestSupport.h"
#include "MarkedText.h"
#include "TestEnvironment.h"

#include "documents/EditorRequestHub.h"
#include "editor/FindReplaceBar.h"
#include "editor/SpellingDecorator.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// The anchor goes at start and the caret at end, so an end below start gives a backward selection;
// both are positions in the view's document.
void select(EditorView *editor, int start, int end)
{
    QTextCursor cursor(editor->textView()->document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->textView()->setTextCursor(cursor);
}

// Drags the data over the text and lets go near the top left; true when taken.
bool dropOnto(EditorView *editor, QMimeData *mime)
{
    // The events go to the viewport, where a text view takes its mouse and drag input. They follow
    // a real drag's order: enter, move, then drop, all at one point. The point (2, 2) is on the
    // first line, so what is dropped goes in before the existing text.
    QWidget *target = editor->textView()->viewport();
    const QPoint at(2, 2);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// What the table and codeBlock actions insert; the formatting rows build their expected text
// around these two strings.
const QString table = QStringLiteral("| Column 1 | Column 2 | Column 3 |\n"
                                     "|----------|----------|----------|\n"
                                     "| Cell     | Cell     | Cell     |\n"
                                     "| Cell     | Cell     | Cell     |");
const QString fence = QStringLiteral("```language\ncode\n```");

// Where the first line's spelling underlines start.
QList<int> underlinedStarts(EditorView *editor)
{
    QList<int> starts;
    // Only the first block is read. Underlines are found among the block layout's formats rather
    // than in the document's characters, which fits a spelling check leaving nothing to undo.
    for (const auto &range : editor->textView()->document()->firstBlock().layout()->formats()) {
        if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
            starts.append(range.start);
    }
    return starts;
}

// The underlined words of one line, or of every line.
QStringList underlinedWords(EditorView *editor, int blockNumber = -1)
{
    QStringList words;
    const QTextDocument *document = editor->textView()->document();
    // A blockNumber of -1, the default, takes every block. Each word is cut from its own block's
    // text by the format range, so words come out in document order.
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (blockNumber >= 0 && block.blockNumber() != blockNumber)
            continue;
        for (const auto &range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                words.append(block.text().mid(range.start, range.length));
        }
    }
    return words;
}

// Brings a line into view and checks the spelling of what shows.
void checkSpellingAtLine(EditorView *editor, int blockNumber)
{
    QTextCursor cursor(editor->textView()->document()->findBlockByNumber(blockNumber));
    editor->textView()->setTextCursor(cursor);
    editor->textView()->centerCursor();
    editor->spelling()->check();
}

// The requests an editor answers through EditorRequestHub, and whom they address.
enum class Request { find, replace, formatting, scrollToRange };
// noDocument sends the null QUuid; otherDocument sends a fresh one that no editor has.
enum class Addressee { otherDocument, noDocument, thisDocument };

// action is read only by formatting requests. scrollToRange always asks for position 2 and length
// 1, which lies inside the four-letter test text.
void send(Request request, const QUuid &documentID, MarkdownFormatAction action = MarkdownFormatAction::bold)
{
    auto &hub = EditorRequestHub::shared();
    switch (request) {
    case Request::find:
        return hub.requestFind(documentID);
    case Request::replace:
        return hub.requestReplace(documentID);
    case Request::formatting:
        return hub.requestFormatting(documentID, action);
    case Request::scrollToRange:
        return hub.requestScrollToRange(documentID, 2, 1);
    }
}

} // namespace

class tst_EditorView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatting_data();
    void formatting();
    void requestsForOtherDocumentsAreIgnored_data();
    void requestsForOtherDocumentsAreIgnored();
    void requestsForThisDocument();
    void scrollToRangeMovesCaretIntoView();
    void deltasKeepNbspAndLineSeparator();
    void deltasFollowEveryKindOfEdit();
    void replaceTextIsNotAUserEditAndClearsUndo();
    void replaceTextKeepsSelection_data();
    void replaceTextKeepsSelection();
    void imageDrop_data();
    void imageDrop();
    void nonImageDropFallsThrough();
    void tabAndKeyHooks();
    void findBar();
    void replaceAllIsOneUndoStep();
    void escapeClosesFindBar();
    void spellingUnderlinesAndSuggests();
    void spellingFollowsTypingUntilNextCheck();
    void spellingSkipsCodeMathAndLinkTargets_data();
    void spellingSkipsCodeMathAndLinkTargets();
    void spellingKnowsWhereABlockBeganFarAbove_data();
    void spellingKnowsWhereABlockBeganFarAbove();
    void longTextLoadsInTwoSteps_data();
    void longTextLoadsInTwoSteps();
    void veryLongTextStaysReadOnlyUntilLoaded();
    void findAndScrollWaitForTheirSlice_data();
    void findAndScrollWaitForTheirSlice();
    void longLinesAreShownBrokenAndReadOnly_data();
    void longLinesAreShownBrokenAndReadOnly();
    void keptStateComesBack_data();
    void keptStateComesBack();
};

void tst_EditorView::formatting_data()
{
    // Rows mark the selection with ‹ ›, and an empty pair is a bare caret. With a caret, an inline
    // action inserts a selected placeholder: "ab ‹›cd" becomes "ab **‹bold text›**cd".
    QTest::addColumn<MarkdownFormatAction>("action");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    using A = MarkdownFormatAction;
    const QString T = table;
    const QString F = fence;
    QTest::newRow("bold, caret") << A::bold << "ab ‹›cd" << "ab **‹bold text›**cd";
    QTest::newRow("bold, selection") << A::bold << "ab ‹cd› ef" << "ab **cd**‹› ef";
    // Applying an action where it already holds takes its marks off instead, and the caret then
    // sits after the unwrapped text.
    QTest::newRow("bold, already bold") << A::bold << "ab **‹cd›** ef" << "ab cd‹› ef";
    QTest::newRow("italic, caret") << A::italic << "x‹›" << "x*‹italic text›*";
    QTest::newRow("italic, selection") << A::italic << "‹word›" << "*word*‹›";
    // Italic on bold text: "**word**" becomes "*word*", one star taken from each side, with the
    // caret before the closing star.
    QTest::newRow("italic, inside bold") << A::italic << "**‹word›**" << "*word‹›*";
    QTest::newRow("code, empty text") << A::code << "‹›" << "`‹code›`";
    QTest::newRow("code, selection") << A::code << "run ‹ls› now" << "run `ls`‹› now";
    QTest::newRow("code, already code") << A::code << "run `‹ls›` now" << "run ls‹› now";
    QTest::newRow("link, caret") << A::link << "see ‹›" << "see [‹link text›](url)";
    QTest::newRow("link, selection") << A::link << "‹site›" << "[site](url)‹›";
    QTest::newRow("link, already link") << A::link << "[‹site›](url)" << "site‹›";
    QTest::newRow("heading1, caret") << A::heading1 << "Ti‹›tle\nnext" << "# Title‹›\nnext";
    QTest::newRow("heading1, selection") << A::heading1 << "‹Title›" << "# Title‹›";
    QTest::newRow("heading1, already h1") << A::heading1 << "# Ti‹›tle" << "Title‹›";
    QTest::newRow("heading2, on h3") << A::heading2 << "### Ti‹›tle" << "## Title‹›";
    QTest::newRow("heading2, selection") << A::heading2 << "a\n‹Tit›le" << "a\n## Title‹›";
    QTest::newRow("heading2, already h2") << A::heading2 << "## ‹Title›\nx" << "Title‹›\nx";
    QTest::newRow("heading2, bare marks keep the line break") << A::heading2 << "##‹›\nnext" << "## ‹›\nnext";
    QTest::newRow("heading3, empty text") << A::heading3 << "‹›" << "### ‹›";
    QTest::newRow("heading3, on h1") << A::heading3 << "# ‹Title›" << "### Title‹›";
    QTest::newRow("heading3, already h3") << A::heading3 << "### ‹Title›" << "Title‹›";
    // A block insert in the middle of a line splits it. "ab" keeps its line, a blank line follows,
    // then the table, and the caret lands at the start of "cd" on its own line.
    QTest::newRow("table, mid-line") << A::table << "ab‹›cd" << "ab\n\n" + T + "\n‹›cd";
    QTest::newRow("table, selection at start") << A::table << "‹ab›" << T + "\n‹›ab";
    // On an empty line no blank line is added before the table.
    QTest::newRow("table, empty line") << A::table << "x\n‹›" << "x\n" + T + "\n‹›";
    QTest::newRow("codeBlock, mid-line") << A::codeBlock << "ab‹›cd" << "ab\n\n" + F + "\n‹›cd";
    QTest::newRow("codeBlock, selection") << A::codeBlock << "x\n‹ab›" << "x\n\n\n" + F + "\n‹›ab";
    QTest::newRow("codeBlock, empty line") << A::codeBlock << "x\n‹›\ny" << "x\n" + F + "\n‹›\ny";
    QTest::newRow("blockquote, caret") << A::blockquote << "quo‹›te" << "> quote‹›";
    QTest::newRow("blockquote, selection over lines") << A::blockquote << "a\n‹b\nc›" << "a\n> b‹›\nc";
    QTest::newRow("blockquote, already quoted") << A::blockquote << "> ‹quote›" << "quote‹›";
    QTest::newRow("bulletList, caret") << A::bulletList << "item‹›" << "- item‹›";
    // List actions put their mark before any list mark already there, so a numbered line becomes
    // "- 1. item".
    QTest::newRow("bulletList, on numbered line") << A::bulletList << "‹1. item›" << "- 1. item‹›";
    QTest::newRow("bulletList, already bullet") << A::bulletList << "- it‹›em" << "item‹›";
    QTest::newRow("numberedList, caret") << A::numberedList << "a‹›" << "1. a‹›";
    QTest::newRow("numberedList, selection") << A::numberedList << "‹a›\n2. b" << "1. a‹›\n2. b";
    QTest::newRow("numberedList, already numbered") << A::numberedList << "1. ‹a›" << "a‹›";
    QTest::newRow("taskList, caret") << A::taskList << "do‹›" << "- [ ] do‹›";
    QTest::newRow("taskList, on bullet") << A::taskList << "- ‹do›" << "- [ ] - do‹›";
    QTest::newRow("taskList, already task") << A::taskList << "- [ ] ‹do›" << "do‹›";
    QTest::newRow("horizontalRule, at start") << A::horizontalRule << "‹›text" << "---\n‹›text";
    // A selection is kept, not replaced: the rule goes in before "cd", and the caret goes after
    // the rule.
    QTest::newRow("horizontalRule, selection") << A::horizontalRule << "ab ‹cd›" << "ab \n\n---\n‹›cd";
    QTest::newRow("horizontalRule, after a rule") << A::horizontalRule << "---\n‹›" << "---\n---\n‹›";
}

void tst_EditorView::formatting()
{
    QFETCH(MarkdownFormatAction, action);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const Marked original = unmark(before);
    const Marked expected = unmark(after);

    auto editor = makeEditor(original.text, quietConfiguration());
    DeltaMirror mirror(editor.get(), original.text);
    select(editor.get(), original.start, original.end);

    editor->applyFormatting(action);

    QCOMPARE(editor->text(), expected.text);
    const QTextCursor cursor = editor->textView()->textCursor();
    QCOMPARE(cursor.selectionStart(), expected.start);
    QCOMPARE(cursor.selectionEnd(), expected.end);
    // A formatting action reaches listeners as exactly one delta, however many marks it adds.
    QCOMPARE(mirror.count(), 1);
    QCOMPARE(mirror.text(), expected.text);

    // One undo takes the whole action back. Nothing is left to undo afterwards, so loading the
    // text made no undo step of its own.
    editor->textView()->undo();
    QCOMPARE(editor->text(), original.text);
    QCOMPARE(mirror.text(), original.text);
    QVERIFY(!editor->textView()->document()->isUndoAvailable());
}

void tst_EditorView::requestsForOtherDocumentsAreIgnored_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<Addressee>("addressee");
    QTest::addColumn<MarkdownFormatAction>("action");

    using R = Request;
    using To = Addressee;
    const auto bold = MarkdownFormatAction::bold;
    QTest::newRow("find, other document") << R::find << To::otherDocument << bold;
    QTest::newRow("replace, other document") << R::replace << To::otherDocument << bold;
    QTest::newRow("find, no document") << R::find << To::noDocument << bold;
    QTest::newRow("replace, no document") << R::replace << To::noDocument << bold;
    QTest::newRow("formatting, other document") << R::formatting << To::otherDocument << bold;
    QTest::newRow("formatting, no document") << R::formatting << To::noDocument << bold;
    // An action value made from the size of MarkdownFormatActions::all() and sent to this very
    // editor, so only the value itself can make the request be ignored.
    QTest::newRow("formatting, not one of the actions")
        << R::formatting << To::thisDocument << MarkdownFormatAction(int(MarkdownFormatActions::all().size()));
    QTest::newRow("scroll, other document") << R::scrollToRange << To::otherDocument << bold;
    QTest::newRow("scroll, no document") << R::scrollToRange << To::noDocument << bold;
}

void tst_EditorView::requestsForOtherDocumentsAreIgnored()
{
    QFETCH(Request, request);
    QFETCH(Addressee, addressee);
    QFETCH(MarkdownFormatAction, action);
    auto editor = makeEditor(QStringLiteral("word"), quietConfiguration());
    // The whole word is selected first, so a formatting request that got through would change both
    // the text and the selection.
    select(editor.get(), 0, 4);
    QSignalSpy edits(editor.get(), &EditorView::userEdited);
    const QUuid target = addressee == Addressee::thisDocument ? editor->documentID()
                         : addressee == Addressee::otherDocument ? QUuid::createUuid()
                                                                 : QUuid();
    send(request, target, action);

    QVERIFY(editor->findBar()->isHidden());
    QCOMPARE(edits.count(), 0);
    QCOMPARE(editor->text(), QStringLiteral("word"));
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 0);
    QCOMPARE(editor->textView()->textCursor().selectionEnd(), 4);
}

void tst_EditorView::requestsForThisDocument()
{
    auto editor = makeEditor(QStringLiteral("word"), quietConfiguration());
    auto bystander = makeEditor(QStringLiteral("word"), quietConfiguration());
    select(editor.get(), 0, 4);
    select(bystander.get(), 0, 4);
    auto &hub = EditorRequestHub::shared();

    hub.requestFormatting(editor->documentID(), MarkdownFormatAction::bold);
    QCOMPARE(editor->text(), QStringLiteral("**word**"));

    // Find opens the bar without its replace row; a later replace request adds the row to the same
    // bar.
    hub.requestFind(editor->documentID());
    QVERIFY(editor->findBar()->isVisible());
    QVERIFY(!editor->findBar()->isReplaceShown());
    hub.requestReplace(editor->documentID());
    QVERIFY(editor->findBar()->isReplaceShown());

    // Every editor hears the broadcast; only the addressed one answers.
    QCOMPARE(bystander->text(), QStringLiteral("word"));
    QVERIFY(bystander->findBar()->isHidden());
}

void tst_EditorView::scrollToRangeMovesCaretIntoView()
{
    // 3000 lines put the target heading far below the first screen, and the first check confirms
    // it starts out of view.
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("line %1 of the document\n").arg(i);
    text += QStringLiteral("## Target heading\n");
    auto editor = makeEditor(text, quietConfiguration());
    const int location = int(text.indexOf(QStringLiteral("## Target")));
    QVERIFY(editor->textView()->visibleCharacterRange().second < location);

    select(editor.get(), 0, 0);
    // For a 16-character range, the caret goes to its start, and the whole range must lie inside
    // what visibleCharacterRange reports as shown.
    EditorRequestHub::shared().requestScrollToRange(editor->documentID(), location, 16);
    QCOMPARE(editor->textView()->textCursor().position(), location);
    const auto [first, length] = editor->textView()->visibleCharacterRange();
    QVERIFY(first <= location && location + 16 <= first + length);

    // A stale range beyond the end is clamped.
    editor->scrollToRange(int(text.size()) + 50, 10);
    // The text ends with a line break, so its last caret position equals text.size(), and the
    // stale range is clamped to that.
    QCOMPARE(editor->textView()->textCursor().position(), int(text.size()));
}

void tst_EditorView::deltasKeepNbspAndLineSeparator()
{
    // The no-break space, line separator and tab must survive in text().
    // QTextDocument::toPlainText() would turn the first into a plain space and the second into a
    // line break.
    const QString text = QStringLiteral("a\u00a0b\u2028c\ttab\nsecond line\n\nend");
    auto editor = makeEditor(text, quietConfiguration());
    QCOMPARE(editor->text(), text);
    QSignalSpy edits(editor.get(), &EditorView::userEdited);
    DeltaMirror mirror(editor.get(), text);

    select(editor.get(), int(text.size()), int(text.size()));
    QTest::keyClicks(editor->textView(), QStringLiteral("X"));
    QCOMPARE(edits.count(), 1);
    // Each delta is (position, removed, inserted); typing at the end gives (size, 0, "X").
    QCOMPARE(edits.at(0).at(0).toInt(), int(text.size()));
    QCOMPARE(edits.at(0).at(1).toInt(), 0);
    QCOMPARE(edits.at(0).at(2).toString(), QStringLiteral("X"));
    QCOMPARE(editor->text(), text + QLatin1Char('X'));

    // Pasted special characters arrive as they are.
    select(editor.get(), 0, 0);
    editor->textView()->insertPlainText(QStringLiteral("\u00a0\u2028\n"));
    QCOMPARE(edits.last().at(2).toString(), QStringLiteral("\u00a0\u2028\n"));
    QCOMPARE(mirror.text(), editor->text());
    QVERIFY(editor->text().contains(QStringLiteral("a\u00a0b\u2028c")));
}

void tst_EditorView::deltasFollowEveryKindOfEdit()
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("# Heading %1\nSome **bold**\u00a0text and a [link](x).\n\n").arg(i);
    // The default configuration leaves highlighting and spelling on. The check after highlighting
    // and a spelling check therefore shows that neither one emits a delta.
    auto editor = makeEditor(text, EditorViewConfiguration{});
    DeltaMirror mirror(editor.get(), text);
    auto *view = editor->textView();
    // After each step, the text rebuilt from deltas must equal the editor's; the step's name
    // becomes the failure message.
    const auto check = [&](const char *step) {
        QVERIFY2(mirror.text() == editor->text(), step);
    };

    select(editor.get(), 40, 40);
    QTest::keyClicks(view, QStringLiteral("typed"));
    check("typing");
    QTest::keyClick(view, Qt::Key_Return);
    check("return");
    // The first backspace takes out the break that Return just made, and the second takes the last
    // typed letter.
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Backspace);
    check("backspace over a line break");
    // Characters 10 to 300 span several of the three-line sections, so the deleted selection
    // crosses line breaks.
    select(editor.get(), 10, 300);
    QTest::keyClick(view, Qt::Key_Delete);
    check("delete a selection over lines");
    view->insertPlainText(QStringLiteral("pasted\nlines\n"));
    check("paste");
    // Undo and redo must emit deltas like any other edit: first the paste is undone, then the
    // deletion, then the deletion is redone.
    view->undo();
    check("undo");
    view->undo();
    check("second undo");
    view->redo();
    check("redo");
    editor->applyFormatting(MarkdownFormatAction::table);
    check("format");
    editor->applySyntaxHighlighting();
    editor->spelling()->check();
    check("highlighting");
    // Emptying the whole document and then undoing are the edge cases of a delta covering all of
    // the text.
    view->selectAll();
    QTest::keyClick(view, Qt::Key_Delete);
    check("delete everything");
    QVERIFY(editor->text().isEmpty());
    view->undo();
    check("undo of delete everything");
    // Keystrokes never carry the whole text.
    QVERIFY(mirror.count() > 8);
}

void tst_EditorView::replaceTextIsNotAUserEditAndClearsUndo()
{
    auto editor = makeEditor(QStringLiteral("old text"), quietConfiguration());
    select(editor.get(), 8, 8);
    QTest::keyClicks(editor->textView(), QStringLiteral(" typed"));
    // The spy starts after the typing, so it counts only what replaceText emits.
    QSignalSpy edits(editor.get(), &EditorView::userEdited);

    editor->replaceText(QStringLiteral("brand new\u00a0text\u2028here"));
    QCOMPARE(edits.count(), 0);
    QCOMPARE(editor->text(), QStringLiteral("brand new\u00a0text\u2028here"));
    // The replacement also empties the undo stack, so neither the earlier typing nor the
    // replacement itself can be undone.
    QVERIFY(!editor->textView()->document()->isUndoAvailable());
    editor->textView()->undo();
    QCOMPARE(editor->text(), QStringLiteral("brand new\u00a0text\u2028here"));
    QCOMPARE(edits.count(), 0);

    // After the replacement, typing and undo work on the new text alone.
    DeltaMirror mirror(editor.get(), editor->text());
    select(editor.get(), 5, 5);
    QTest::keyClicks(editor->textView(), QStringLiteral("!"));
    editor->textView()->undo();
    QCOMPARE(editor->text(), QStringLiteral("brand new\u00a0text\u2028here"));
    QCOMPARE(mirror.text(), editor->text());

    // The same text again changes nothing, not even the undo history.
    QTest::keyClicks(editor->textView(), QStringLiteral("?"));
    // Given the same text, replaceText leaves the document alone, so the "?" typed just before
    // stays undoable.
    editor->replaceText(editor->text());
    QVERIFY(editor->textView()->document()->isUndoAvailable());
}

void tst_EditorView::replaceTextKeepsSelection_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // start and end give the selection after the replacement. A selection past the new end is cut
    // to it: "hello ‹world›" is 6 to 11, and the eight characters of "hello wo" leave 6 to 8.
    QTest::newRow("caret inside the new text") << "hello ‹›world" << "hello there" << 6 << 6;
    QTest::newRow("selection shortened at the end") << "hello ‹world›" << "hello wo" << 6 << 8;
    QTest::newRow("selection starting at the new end") << "hello ‹world›" << "hello " << 6 << 6;
    // A selection starting past the new end goes back to 0, not to the end: 6 lies beyond the two
    // characters of "hi".
    QTest::newRow("selection beyond the end is dropped") << "hello ‹world›" << "hi" << 0 << 0;
}

void tst_EditorView::replaceTextKeepsSelection()
{
    QFETCH(QString, before);
    QFETCH(QString, replacement);
    QFETCH(int, start);
    QFETCH(int, end);
    const Marked original = unmark(before);
    auto editor = makeEditor(original.text, quietConfiguration());
    select(editor.get(), original.start, original.end);
    editor->replaceText(replacement);
    QCOMPARE(editor->textView()->textCursor().selectionStart(), start);
    QCOMPARE(editor->textView()->textCursor().selectionEnd(), end);
}

void tst_EditorView::imageDrop_data()
{
    QTest::addColumn<QString>("baseFolder"); // relative to the temp folder; empty: unsaved document
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected"); // "@" stands for the temp folder

    // Images inside the document's folder, subfolders included, get relative paths. The alt text
    // is the file name without its last extension, so dog.final.JPG gives dog.final.
    QTest::newRow("two images beside the document")
        << "docs" << QStringList{"docs/cat.png", "docs/img/dog.final.JPG"}
        << "![cat](cat.png)\n![dog.final](img/dog.final.JPG)\n";
    QTest::newRow("image elsewhere keeps its absolute path")
        << "docs" << QStringList{"pictures/sun.gif"} << "![sun](@/pictures/sun.gif)\n";
    QTest::newRow("unsaved document") << "" << QStringList{"docs/cat.png"} << "![cat](@/docs/cat.png)\n";
    // A blank in the path puts the destination in angle brackets; the parentheses stay as they are
    // in both the alt text and the path.
    QTest::newRow("blank and brackets in the path")
        << "docs" << QStringList{"docs/my photos/shot (1).png"} << "![shot (1)](<my photos/shot (1).png>)\n";
    QTest::newRow("brackets in the name are escaped in the alt text")
        << "docs" << QStringList{"docs/a[b].png"} << "![a\\[b\\]](a[b].png)\n";
    // Here the angle brackets and the blank are percent-encoded rather than bracketing the whole
    // path.
    QTest::newRow("angle brackets are percent-encoded")
        << "docs" << QStringList{"docs/a <b>.png"} << "![a <b>](a%20%3Cb%3E.png)\n";
    QTest::newRow("non-image files among images are skipped")
        << "docs" << QStringList{"docs/notes.txt", "docs/cat.png"} << "![cat](cat.png)\n";
}

void tst_EditorView::imageDrop()
{
    QFETCH(QString, baseFolder);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    // The dropped files are never created in the temporary folder; only their URLs are dropped.
    QTemporaryDir temp;
    const QString root = temp.path();
    EditorViewConfiguration configuration = quietConfiguration();
    // With no base URL the editor stands for an unsaved document, whose images keep absolute
    // paths.
    if (!baseFolder.isEmpty())
        configuration.baseURL = QUrl::fromLocalFile(root + QLatin1Char('/') + baseFolder);
    auto editor = makeEditor(QStringLiteral("tail"), configuration);
    DeltaMirror mirror(editor.get(), editor->text());

    QList<QUrl> urls;
    for (const QString &file : files)
        urls.append(QUrl::fromLocalFile(root + QLatin1Char('/') + file));
    QMimeData mime;
    mime.setUrls(urls);
    QVERIFY(dropOnto(editor.get(), &mime));
    // The links go in one per line before the existing "tail", and each @ in the expected text
    // becomes the temporary folder's path.
    QCOMPARE(editor->text(), expected.replace(QLatin1Char('@'), root) + QStringLiteral("tail"));
    QCOMPARE(mirror.text(), editor->text());
    // A single undo removes every inserted link.
    editor->textView()->undo();
    QCOMPARE(editor->text(), QStringLiteral("tail"));
}

void tst_EditorView::nonImageDropFallsThrough()
{
    auto editor = makeEditor(QString(), quietConfiguration());
    QMimeData mime;
    // With no image among the URLs, the drop does not become a link, and the mime data's text goes
    // in instead.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    mime.setText(QStringLiteral("dropped words"));
    dropOnto(editor.get(), &mime);
    QCOMPARE(editor->text(), QStringLiteral("dropped words"));
}

void tst_EditorView::tabAndKeyHooks()
{
    auto editor = makeEditor(QStringLiteral("ab"), quietConfiguration());
    auto *view = editor->textView();
    select(editor.get(), 2, 2);
    // With no tab handler set, Tab inserts a literal tab character.
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(editor->text(), QStringLiteral("ab\t"));

    int asked = 0;
    // The handler is asked on each Tab and returns true, which takes the key: it is called once
    // and no second tab is added.
    view->tabExpansionHandler = [&] { return ++asked > 0; };
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(asked, 1);
    QCOMPARE(editor->text(), QStringLiteral("ab\t"));

    // The key handler claims only J, so the "j" is swallowed and the "k" is typed as usual.
    view->keyEventHandler = [](QKeyEvent *event) { return event->key() == Qt::Key_J; };
    QTest::keyClicks(view, QStringLiteral("jk"));
    QCOMPARE(editor->text(), QStringLiteral("ab\tk"));
}

void tst_EditorView::findBar()
{
    auto editor = makeEditor(QStringLiteral("Apple apple APPLE pear"), quietConfiguration());
    auto *bar = editor->findBar();
    editor->showFind(false);
    // Typing in the find field searches straight away and ignores case: "app" selects "App" at 0,
    // and the three matches sit at 0, 6 and 12.
    QTest::keyClicks(bar->findField(), QStringLiteral("app"));
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 0);
    QCOMPARE(editor->textView()->textCursor().selectedText(), QStringLiteral("App"));
    QVERIFY(bar->findNext());
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 6);
    QVERIFY(bar->findNext());
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 12);
    QVERIFY(bar->findNext()); // wraps
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 0);
    QVERIFY(bar->findPrevious()); // wraps backwards
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 12);

    // Turning on case matching searches again at once. Only the lowercase "apple" at 6 matches, so
    // findNext wraps onto the same match and still returns true.
    bar->matchCaseBox()->setChecked(true);
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 6);
    QVERIFY(bar->findNext());
    QCOMPARE(editor->textView()->textCursor().selectionStart(), 6);

    bar->findField()->setText(QStringLiteral("kiwi"));
    QVERIFY(!bar->findNext());

    bar->findField()->setText(QStringLiteral("pear"));
    bar->replaceField()->setText(QStringLiteral("plum"));
    QVERIFY(bar->findNext());
    // replaceCurrent replaces the match that findNext just selected.
    bar->replaceCurrent();
    QCOMPARE(editor->text(), QStringLiteral("Apple apple APPLE plum"));
}

void tst_EditorView::replaceAllIsOneUndoStep()
{
    const QString text = QStringLiteral("a cat, a Cat and\na CAT.");
    auto editor = makeEditor(text, quietConfiguration());
    DeltaMirror mirror(editor.get(), text);
    auto *bar = editor->findBar();
    // showFind(true) opens the bar with its replace field.
    editor->showFind(true);
    bar->findField()->setText(QStringLiteral("cat"));
    bar->replaceField()->setText(QStringLiteral("cats"));
    // replaceAll returns how many matches it replaced: three without case matching, and later one,
    // the lowercase "cat" at 2.
    QCOMPARE(bar->replaceAll(), 3);
    QCOMPARE(editor->text(), QStringLiteral("a cats, a cats and\na cats."));
    QCOMPARE(mirror.text(), editor->text());
    // All three replacements undo as one step, with nothing left to undo before them.
    editor->textView()->undo();
    QCOMPARE(editor->text(), text);
    QVERIFY(!editor->textView()->document()->isUndoAvailable());

    bar->matchCaseBox()->setChecked(true);
    QCOMPARE(bar->replaceAll(), 1);
    QCOMPARE(editor->text(), QStringLiteral("a cats, a Cat and\na CAT."));
}

void tst_EditorView::escapeClosesFindBar()
{
    auto editor = makeEditor(QStringLiteral("text"), quietConfiguration());
    editor->showFind(true);
    QVERIFY(editor->findBar()->isVisible());
    QSignalSpy closed(editor->findBar(), &FindReplaceBar::closed);
    QTest::keyClick(editor->findBar()->findField(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
    QVERIFY(editor->findBar()->isHidden());
}

void tst_EditorView::spellingUnderlinesAndSuggests()
{
    // Only spelling is switched on explicitly; every other setting keeps its default.
    EditorViewConfiguration configuration;
    configuration.spellCheck = true;
    const QString text = QStringLiteral("A speling mistake and `speling` in code, NASA, x_speling, https://speling.example/.");
    auto editor = makeEditor(text, configuration);
    editor->applySyntaxHighlighting();
    editor->spelling()->check();
    // Only the word at 2 is underlined. The same misspelling in a code span, in x_speling and in
    // the web address is skipped, and NASA is not underlined.
    QCOMPARE(underlinedStarts(editor.get()), QList<int>{2});
    QCOMPARE(editor->text(), text);
    QVERIFY(!editor->textView()->document()->isUndoAvailable());

    QMenu menu;
    // The context menu for position 4, inside the misspelt word, must offer the suggestion
    // "spelling" as an action.
    editor->textView()->contextMenuHandler(&menu, 4);
    QAction *fix = nullptr;
    for (QAction *action : menu.actions()) {
        if (action->text() == QLatin1String("spelling"))
            fix = action;
    }
    QVERIFY(fix);
    DeltaMirror mirror(editor.get(), text);
    // Taking the suggestion is an edit like any other and reaches the mirror as a delta.
    fix->trigger();
    QVERIFY(editor->text().startsWith(QStringLiteral("A spelling mistake")));
    QCOMPARE(mirror.text(), editor->text());

    // Switching spelling off removes every underline at once.
    editor->setSpellCheck(false);
    for (const auto &range : editor->textView()->document()->firstBlock().layout()->formats())
        QVERIFY(range.format.underlineStyle() != QTextCharFormat::SpellCheckUnderline);
}

// Underlines move with the text typed before them; the word being typed loses its
// underline until the next check. The setting switches the checks off and on.
void tst_EditorView::spellingFollowsTypingUntilNextCheck()
{
    auto editor = makeEditor(QStringLiteral("A speling mistake and anothr one"), EditorViewConfiguration{});
    editor->applySyntaxHighlighting();
    editor->spelling()->check();
    QCOMPARE(underlinedStarts(editor.get()), (QList<int>{2, 22}));

    select(editor.get(), 0, 0);
    // Typing "X " at 0 moves both underlines by its two characters, 2 to 4 and 22 to 24, without a
    // new check; that check stays pending.
    QTest::keyClicks(editor->textView(), QStringLiteral("X "));
    QCOMPARE(underlinedStarts(editor.get()), (QList<int>{4, 24}));
    QVERIFY(editor->spelling()->isCheckPending());

    select(editor.get(), 7, 7);
    // Position 7 falls inside "speling", after "X A spe", so the typed l makes "spelling". That
    // word loses its underline, and "anothr" moves on to 25.
    QTest::keyClicks(editor->textView(), QStringLiteral("l"));
    QCOMPARE(editor->text(), QStringLiteral("X A spelling mistake and anothr one"));
    QCOMPARE(underlinedStarts(editor.get()), QList<int>{25});
    editor->spelling()->check();
    QCOMPARE(underlinedStarts(editor.get()), QList<int>{25});

    editor->setSpellCheck(false);
    QVERIFY(!editor->spellCheck());
    QVERIFY(underlinedStarts(editor.get()).isEmpty());
    select(editor.get(), int(editor->text().size()), int(editor->text().size()));
    QTest::keyClicks(editor->textView(), QStringLiteral(" "));
    QVERIFY(!editor->spelling()->isCheckPending());
    // Switching spelling back on brings the underline back without an explicit check() call.
    editor->setSpellCheck(true);
    QVERIFY(editor->spellCheck());
    QCOMPARE(underlinedStarts(editor.get()), QList<int>{25});
}

void tst_EditorView::spellingSkipsCodeMathAndLinkTargets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("underlined");
    const QString s = QStringLiteral("speling");
    const QString w = QStringLiteral("wrod");

    // Each row lists the underlined words in document order; s and w are the two misspellings used
    // throughout.
    QTest::newRow("inline math") << "A speling $\\frac{dx}{mc}$ and $\\mathrm{velocty}$" << QStringList{s};
    // A dollar before a digit is a price, not a math opener, so the word between the two prices is
    // still checked.
    QTest::newRow("prices are not math") << "It costs $5 and speling $10" << QStringList{s};
    QTest::newRow("escaped dollars are not math") << "\\$wrod and speling\\$" << QStringList{w, s};
    // A double-backtick span may contain single backticks, and everything up to the closing pair
    // is code.
    QTest::newRow("code spans") << "Run `npm ci` and ``a `speling` b`` then wrod" << QStringList{w};
    QTest::newRow("a lone backtick is prose") << "A ` speling" << QStringList{s};
    QTest::newRow("display math") << "$$\n\\mathrm{velocty}\n\\text{speling}\n$$\nA speling" << QStringList{s};
    QTest::newRow("display math on one line") << "$$\\mathrm{velocty}$$ then speling" << QStringList{s};
    // An unclosed $$ block ends at a blank line, so the word after the blank line is checked.
    QTest::newRow("display math ends at a blank line") << "$$\n\\alpha\n\nA wrod" << QStringList{w};
    QTest::newRow("fenced code") << "```sh\nnpm ci --speling\n```\nA speling" << QStringList{s};
    QTest::newRow("tilde fence, longer closer") << "~~~\nspeling\n~~~~\nwrod" << QStringList{w};
    // A fence closes only on a run of the same mark at least as long as its opener, so the ```
    // inside a ```` fence is still code.
    QTest::newRow("a shorter run does not close") << "````\nspeling\n```\nwrod\n````\nA speling" << QStringList{s};
    QTest::newRow("fence in a list item") << "- item\n\n    ```\n    speling\n    ```\n- wrod" << QStringList{w};
    // Link text, image alt text and a title are prose; the targets speling.md and wrod.png are
    // not, which gives s, w, s.
    QTest::newRow("link and image targets")
        << "[A speling](speling.md) and ![wrod](wrod.png \"A speling title\")" << QStringList{s, w, s};
    QTest::newRow("link text beside a web address") << "[wrod](https://example.com/x)" << QStringList{w};
    QTest::newRow("target with parentheses") << "[a](x_(speling)) wrod" << QStringList{w};
    QTest::newRow("autolinks") << "<https://speling.example> <speling@example.com> <tel:speling> wrod" << QStringList{w};
    // In a reference definition only the title is prose; the bracketed label and the target are
    // skipped.
    QTest::newRow("reference definition") << "[wrod]: speling.md \"A speling title\"" << QStringList{s};
    QTest::newRow("footnote text is prose") << "[^1]: A speling note" << QStringList{s};
}

// Code, math and link targets are not prose, whatever the highlighting shows; the
// words around them and a link's text are.
void tst_EditorView::spellingSkipsCodeMathAndLinkTargets()
{
    QFETCH(QString, text);
    QFETCH(QStringList, underlined);
    // Both passes must give the same words, so the skipping cannot depend on the highlighter's
    // formats; the failure message lists the words found and names the pass.
    for (const bool highlighting : {false, true}) {
        EditorViewConfiguration configuration;
        configuration.syntaxHighlight = highlighting;
        auto editor = makeEditor(text, configuration);
        editor->spelling()->check();
        QVERIFY2(underlinedWords(editor.get()) == underlined,
                 qPrintable(underlinedWords(editor.get()).join(u',') + (highlighting ? " (highlighted)" : "")));
    }
}

void tst_EditorView::spellingKnowsWhereABlockBeganFarAbove_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("closer");
    QTest::newRow("fenced code") << QStringLiteral("```") << QStringLiteral("```");
    QTest::newRow("display math") << QStringLiteral("$$") << QStringLiteral("$$");
}

// A fence or formula opened screens above the lines on show still holds them, and an
// edit far above them changes what they are.
void tst_EditorView::spellingKnowsWhereABlockBeganFarAbove()
{
    QFETCH(QString, opener);
    QFETCH(QString, closer);
    // Block 0 opens the fence or formula, blocks 1 to 300 are inside it, block 301 closes it, and
    // blocks 302 to 601 are prose. Blocks 250 and 550 each lie hundreds of blocks from the opener.
    QString text = opener + QLatin1Char('\n');
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("speling inside\n");
    text += closer + QLatin1Char('\n');
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("A speling outside\n");
    auto editor = makeEditor(text, EditorViewConfiguration{});
    const int inside = 250;
    const int outside = 550;

    checkSpellingAtLine(editor.get(), inside);
    QCOMPARE(underlinedWords(editor.get(), inside), QStringList());
    checkSpellingAtLine(editor.get(), outside);
    QCOMPARE(underlinedWords(editor.get(), outside), QStringList{QStringLiteral("speling")});

    // Without its opener, the closer opens a block of its own over what followed it.
    QTextCursor cursor(editor->textView()->document());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("Now prose"));
    // Block 250 is now prose and gets its underline, while 550 now falls inside the block opened
    // by the old closer and loses it.
    checkSpellingAtLine(editor.get(), inside);
    QCOMPARE(underlinedWords(editor.get(), inside), QStringList{QStringLiteral("speling")});
    checkSpellingAtLine(editor.get(), outside);
    QCOMPARE(underlinedWords(editor.get(), outside), QStringList());

    // Undo must restore the exact text, and both results must come back with it.
    editor->textView()->undo();
    QCOMPARE(editor->text(), text);
    checkSpellingAtLine(editor.get(), inside);
    QCOMPARE(underlinedWords(editor.get(), inside), QStringList());
    checkSpellingAtLine(editor.get(), outside);
    QCOMPARE(underlinedWords(editor.get(), outside), QStringList{QStringLiteral("speling")});
}

void tst_EditorView::longTextLoadsInTwoSteps_data()
{
    // What reaches the editor first after it is made, before any event has run.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("typed");
    QTest::newRow("its first paint") << QStringLiteral("paint") << QString();
    QTest::newRow("never shown") << QStringLiteral("hidden") << QString();
    QTest::newRow("a key at the start") << QStringLiteral("start") << QStringLiteral("x");
    QTest::newRow("a key after Ctrl+End") << QStringLiteral("end") << QStringLiteral("x");
    QTest::newRow("a find request") << QStringLiteral("find") << QString();
    QTest::newRow("a scroll request to the end") << QStringLiteral("scroll") << QString();
}

// A long text shows its first screen first; whatever comes next meets the whole text,
// and the rest of the loading is neither an edit nor an undo step.
void tst_EditorView::longTextLoadsInTwoSteps()
{
    QFETCH(QString, first);
    QFETCH(QString, typed);
    QString text;
    // The text runs to four first screens and uses CRLF, which the editor holds as \n; shown is
    // what text() must return from the start.
    for (int i = 0; text.size() < 4 * EditorView::firstScreenChars; ++i)
        text += QStringLiteral("## Section %1\r\nSome *text*\u00a0here.\n\n").arg(i);
    const QString shown = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Sized but not yet shown, so each row's first action is the first thing the editor meets.
    auto editor = std::make_unique<EditorView>(QUuid::createUuid(), text, quietConfiguration());
    editor->resize(800, 600);
    DeltaMirror mirror(editor.get(), shown);
    auto *view = editor->textView();
    QVERIFY(editor->isLoading());
    // text() already returns the whole text while the document holds less than half of it.
    QCOMPARE(editor->text(), shown);
    QVERIFY(view->document()->characterCount() < text.size() / 2);

    if (first != QLatin1String("hidden"))
        editor->show();
    QString expected = shown;
    if (first == QLatin1String("start")) {
        QTest::keyClicks(view, typed);
        expected.prepend(typed);
    } else if (first == QLatin1String("end")) {
        // Ctrl+End must reach the end of the whole text, not the end of the part loaded so far.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(view, typed);
        expected.append(typed);
    } else if (first == QLatin1String("find")) {
        // Opening the find bar finishes the loading at once.
        editor->showFind(false);
        QVERIFY(!editor->isLoading());
    } else if (first == QLatin1String("scroll")) {
        // Scrolling to a position near the end lands there, even though that part was not in the
        // document yet.
        editor->scrollToRange(int(shown.size()) - 3, 2);
        QCOMPARE(view->textCursor().position(), int(shown.size()) - 3);
    }
    QTRY_VERIFY(!editor->isLoading());
    QCOMPARE(editor->text(), expected);
    QCOMPARE(mirror.text(), expected);
    // There is one delta per typed key and none for the rest of the text going in; undo and the
    // modified flag likewise come only from typing.
    QCOMPARE(mirror.count(), typed.size());
    QCOMPARE(view->document()->isUndoAvailable(), !typed.isEmpty());
    QCOMPARE(view->document()->isModified(), !typed.isEmpty());
    // The block count matches the line breaks, so the rest was joined to the first part without an
    // extra break or a lost one.
    QCOMPARE(view->document()->blockCount(), int(expected.count(QLatin1Char('\n'))) + 1);
    if (!typed.isEmpty()) {
        view->undo();
        QCOMPARE(editor->text(), shown);
        QCOMPARE(mirror.text(), shown);
    }
}

// Beyond what goes in at once, the rest loads in slices while the window answers; the
// text stays read-only meanwhile (a key typed then is not lost in the middle of the
// document) and becomes editable with the whole text in, with nothing to undo.
void tst_EditorView::veryLongTextStaysReadOnlyUntilLoaded()
{
    QString text;
    // The text runs 100 K characters past syncFinishChars, into the part that loads in slices.
    text.reserve(EditorView::syncFinishChars + 200 * 1024);
    for (int i = 0; text.size() < EditorView::syncFinishChars + 100 * 1024; ++i)
        text += QStringLiteral("Paragraph %1 with a few words in it.\n").arg(i);
    auto editor = makeEditor(text, quietConfiguration());
    DeltaMirror mirror(editor.get(), text);
    auto *view = editor->textView();
    QVERIFY(editor->isLoading());
    QVERIFY(view->isReadOnly());
    QVERIFY(editor->notice()->isVisible());
    // A key typed while loading is dropped: afterwards the text is unchanged and no delta was
    // sent.
    QTest::keyClicks(view, QStringLiteral("x"));
    // Loading in slices can take a long time on a slow machine, so the wait is up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 60000);
    QVERIFY(!view->isReadOnly());
    QVERIFY(!editor->notice()->isVisible());
    QCOMPARE(editor->text(), text);
    QCOMPARE(mirror.count(), 0);
    QVERIFY(!view->document()->isUndoAvailable());
    // Once loading ends, typing works and goes in at the start, where the caret was left.
    QTest::keyClicks(view, QStringLiteral("y"));
    QCOMPARE(mirror.text(), QStringLiteral("y") + text);
}

void tst_EditorView::findAndScrollWaitForTheirSlice_data()
{
    QTest::addColumn<bool>("oneParagraph");
    QTest::addColumn<QString>("request");
    QTest::newRow("lines, scroll to the end") << false << QStringLiteral("scroll");
    QTest::newRow("lines, find") << false << QStringLiteral("find");
    QTest::newRow("one paragraph, scroll to the end") << true << QStringLiteral("scroll");
    QTest::newRow("one paragraph, find previous") << true << QStringLiteral("find previous");
}

// Find and scroll-to-range in a text too long to take in at once do not pull the rest
// in with one long stall: the rest keeps coming in slices, and the request lands on its
// text once the slice that holds it is in.
void tst_EditorView::findAndScrollWaitForTheirSlice()
{
    QFETCH(bool, oneParagraph);
    QFETCH(QString, request);
    const QString needle = QStringLiteral("needle-in-the-rest");
    QString text;
    text.reserve(EditorView::syncFinishChars + 400 * 1024);
    // The needle comes after syncFinishChars plus 300 K characters, in a slice that loads late. In
    // the one-paragraph case there is no line break before it, which puts the editor in long-line
    // mode.
    for (int i = 0; text.size() < EditorView::syncFinishChars + 300 * 1024; ++i)
        text += oneParagraph ? QStringLiteral("words and more words, ") : QStringLiteral("Paragraph %1 with words.\n").arg(i);
    const int at = int(text.size());
    text += needle + (oneParagraph ? QStringLiteral(" and a few words after it.") : QStringLiteral("\nlast line\n"));
    auto editor = makeEditor(text, quietConfiguration());
    auto *view = editor->textView();
    QVERIFY(editor->isLoading());
    QCOMPARE(editor->isLongLineMode(), oneParagraph);

    // The text at the caret, as long as the needle (the view may have added breaks,
    // never inside a word).
    const auto atCaret = [&] {
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(cursor.selectionStart());
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, int(needle.size()));
        return cursor.selectedText();
    };
    if (request == QLatin1String("scroll")) {
        editor->scrollToRange(at, int(needle.size()));
    } else {
        editor->showFind(false);
        editor->findBar()->findField()->setText(needle);
        if (request == QLatin1String("find"))
            editor->findBar()->findNext();
        else
            editor->findBar()->findPrevious();
    }
    // Right after the request, loading must still be going on and the caret must not yet be on the
    // needle; it has to get there within the timeout.
    QVERIFY2(editor->isLoading(), "the request took in the whole rest at once");
    QVERIFY(atCaret() != needle);
    QTRY_COMPARE_WITH_TIMEOUT(atCaret(), needle, 60000);
    // Find also selects the needle, while scrolling only moves the caret to it.
    if (request != QLatin1String("scroll"))
        QCOMPARE(view->textCursor().selectedText(), needle);
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isLoading(), 60000);
    QCOMPARE(editor->text(), text);
    QCOMPARE(atCaret(), needle);
}

void tst_EditorView::longLinesAreShownBrokenAndReadOnly_data()
{
    QTest::addColumn<QString>("text");
    // Where the copied selection starts and how long it is, in the document's text.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");

    const int limit = EditorView::longLineLimit;
    QString words;
    // Words of six or seven characters, each ending in a blank, continue until the text passes the
    // long-line limit by 5000 characters, so display breaks can fall on blanks.
    for (int i = 0; words.size() <= limit + 5000; ++i)
        words += QStringLiteral("word%1 ").arg(i % 97);
    // A run of x with no blank anywhere, so every display break has to fall inside the run.
    QString unbroken(limit + 10, QLatin1Char('x'));
    // A surrogate pair just where the first break would fall: it stays whole.
    unbroken[EditorView::displayLineChars - 1] = QChar(0xD83D);
    unbroken[EditorView::displayLineChars] = QChar(0xDE00);
    QTest::newRow("one paragraph") << words << 990 << 2500;
    QTest::newRow("one long line among short ones") << QStringLiteral("# Title\n\nshort\n") + words + QStringLiteral("\nend\n")
                                                    << 10 << 5000;
    QTest::newRow("no blank to break at") << unbroken << 0 << 3000;
    // After CRLF is read as \n, position 1 is the \n after "a", so the copied range starts with a
    // line break.
    QTest::newRow("Windows line ends") << QStringLiteral("a\r\n") + words + QStringLiteral("\r\nb") << 1 << 40;
}

// A line the widget could only lay out in seconds, on every keystroke: the text is
// shown read-only with its long lines broken for display, and the editor says so.
// The document's text is untouched: what the editor reports, copies and scrolls to
// is in the document's own positions.
void tst_EditorView::longLinesAreShownBrokenAndReadOnly()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, length);
    EditorViewConfiguration configuration; // spelling and highlighting on
    // With Vim mode on, the keys "xdd" typed below are delete commands.
    configuration.vimModeEnabled = true;
    auto editor = makeEditor(text, configuration);
    DeltaMirror mirror(editor.get(), text);
    auto *view = editor->textView();
    QTRY_VERIFY(!editor->isLoading());
    const QString source = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    QVERIFY(editor->isLongLineMode());
    QCOMPARE(editor->text(), source);
    QVERIFY(view->isReadOnly());
    QVERIFY(editor->notice()->isVisible());
    QVERIFY(editor->notice()->text().contains(QStringLiteral("read-only")));
    QVERIFY(!editor->spelling()->isEnabled());
    // No shown block may be longer than displayLineChars. Taking every \n out of both the view and
    // the source must give the same characters, so the view only added breaks.
    int longest = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length() - 1);
    QVERIFY2(longest <= EditorView::displayLineChars, qPrintable(QString::number(longest)));
    QString shown = view->toPlainText();
    QCOMPARE(shown.remove(QLatin1Char('\n')), QString(source).remove(QLatin1Char('\n')));

    // Typing, Vim commands and formatting change nothing.
    QTest::keyClicks(view, QStringLiteral("xdd"));
    editor->applyFormatting(MarkdownFormatAction::bold);
    QCOMPARE(editor->text(), source);
    QCOMPARE(mirror.count(), 0);

    // A copy carries the document's characters, whatever breaks the view added.
    editor->scrollToRange(from, length);
    QTextCursor cursor = view->textCursor();
    const int start = cursor.position();
    editor->scrollToRange(from + length, 0);
    cursor.setPosition(view->textCursor().position(), QTextCursor::KeepAnchor);
    QVERIFY(cursor.position() - start >= length);
    view->setTextCursor(cursor);
    view->copy();
    // The copy drops the breaks the view added and gives exactly the document's characters in the
    // range.
    QCOMPARE(QGuiApplication::clipboard()->text(), source.mid(from, length));

    // Back to a text the editor can edit: everything is on again.
    editor->replaceText(QStringLiteral("short *text*"));
    QVERIFY(!editor->isLongLineMode());
    QVERIFY(!view->isReadOnly());
    QVERIFY(!editor->notice()->isVisible());
    QVERIFY(editor->spelling()->isEnabled());
    QCOMPARE(editor->text(), QStringLiteral("short *text*"));
}

void tst_EditorView::keptStateComesBack_data()
{
    // What happened to the tab while its editor was gone.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("nothing") << QStringLiteral("nothing") << true;
    QTest::newRow("replaced from outside") << QStringLiteral("stale") << false;
    QTest::newRow("a text that does not match") << QStringLiteral("other text") << false;
}

// The next editor of a tab takes over the text with its undo history, selection and
// scroll position; a text changed meanwhile starts afresh, with nothing to undo.
void tst_EditorView::keptStateComesBack()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, comesBack);
    QString text;
    // 300 short lines put position 900 and a scroll value of 120 within reach.
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const QUuid id = QUuid::createUuid();
    QObject tab;
    // current follows the text through the userEdited deltas, and later stands for the text handed
    // to the next editor.
    QString current = text;
    {
        // The first editor lives only inside this block; keepState stores its state on the tab
        // object before the editor is destroyed.
        auto editor = makeEditor(text, quietConfiguration(), id);
        auto *view = editor->textView();
        QTRY_VERIFY(!editor->isLoading());
        QObject::connect(editor.get(), &EditorView::userEdited, editor.get(),
                         [&current](int position, int removed, const QString &inserted) {
                             current.replace(position, removed, inserted);
                         });
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, QStringLiteral("typed"));
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(900);
        cursor.setPosition(905, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        view->verticalScrollBar()->setValue(120);
        QCOMPARE(view->verticalScrollBar()->value(), 120);
        QVERIFY(editor->keepState(&tab));
    }
    QCOMPARE(current, text + QStringLiteral("typed"));
    // keptOn finds the state stored on the tab. Marking it stale makes it unusable, while changing
    // current gives the next editor a text that differs from the kept one.
    EditorViewState *state = EditorViewState::keptOn(&tab);
    QVERIFY(state);
    if (meanwhile == QLatin1String("stale"))
        state->markStale();
    else if (meanwhile != QLatin1String("nothing"))
        current = meanwhile;

    EditorViewConfiguration configuration = quietConfiguration();
    // The kept state goes to the new editor, which takes it off the tab, so keptOn returns null
    // afterwards.
    configuration.keptState = state;
    auto editor = makeEditor(current, configuration, id);
    auto *view = editor->textView();
    QVERIFY(!EditorViewState::keptOn(&tab));
    // When the state comes back, the text is the kept one with "typed", undo history included.
    // Otherwise the editor starts from current with nothing to undo.
    QCOMPARE(editor->text(), comesBack ? text + QStringLiteral("typed") : current);
    QCOMPARE(view->document()->isUndoAvailable(), comesBack);
    if (!comesBack)
        return;
    QCOMPARE(view->textCursor().anchor(), 900);
    QCOMPARE(view->textCursor().position(), 905);
    QTRY_COMPARE(view->verticalScrollBar()->value(), 120);
    DeltaMirror mirror(editor.get(), editor->text());
    // The carried-over undo history removes the first editor's typing, and the new editor reports
    // that as a delta.
    view->undo();
    QCOMPARE(editor->text(), text);
    QCOMPARE(mirror.text(), text);
}

SORVANE_TEST_MAIN(tst_EditorView)
#include "tst_EditorView.moc"
