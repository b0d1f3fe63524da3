// Where save and open panels start and what a typed name becomes, through the
// presenter base every panel passes, and once through the real file dialog.
#include "ScriptedAlertPresenter.h"
#include "TestEnvironment.h"

#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

// Qt Test cases for the alert presenter: the free helpers withDefaultSuffix, elidedForAlert and
// elidedLinesForAlert are checked as pure functions, ScriptedAlertPresenter plays back queued
// answers and records each request it received, and WidgetAlertPresenter is driven through real
// QMessageBox and QFileDialog windows. A modal call blocks the test, so answerWhenShown arms a
// zero-interval timer beforehand; the timer fires inside the modal event loop, reads what the
// window shows into locals and then clicks, accepts or rejects to end the call. Tests that check
// colours first open a separately coloured active window with activeWindowWithOwnColours and keep
// it alive until they finish. AlertRequest::Icon is registered as a metatype so alertIcon can use
// it as a data column.
Q_DECLARE_METATYPE(AlertRequest::Icon)

namespace {

// Serves both as the filter a panel is given and as the text its type line is expected to show in
// filePanelFitsItsWindowAndEntries, so a change here changes both sides of that comparison.
const QString markdownFilter = QStringLiteral("Markdown (*.md *.markdown *.mdown *.mkd *.mkdn *.mdx)");

// An empty directory means the request names no folder, which is the case
// panelWithoutFolderStartsInLastUsed needs when it calls this without an argument.
FilePanelRequest markdownPanel(const QString &directory = QString())
{
    FilePanelRequest request;
    request.nameFilters = {markdownFilter};
    request.defaultSuffix = QStringLiteral("md");
    request.directory = directory;
    return request;
}

// Resolves links and relative parts so two routes to one temporary folder compare equal;
// canonicalFilePath gives an empty string for a path that does not exist, so two missing paths
// would also compare equal.
QString canonicalFolder(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Runs act on the first visible top-level Dialog once it shows; the modal call under
// test returns when act has closed it.
template <typename Dialog, typename Act>
void answerWhenShown(QTimer &timer, QObject *context, Act act)
{
    // With a zero interval the timeout runs at every pass of the event loop, including the nested
    // loop the modal call runs, so it keeps polling until the dialog has been shown.
    timer.setInterval(0);
    // The timer is captured by reference and must outlive the modal call, which each test ensures
    // by declaring it as a local before that call; act is copied, and the connection is dropped if
    // context is destroyed.
    QObject::connect(&timer, &QTimer::timeout, context, [&timer, act] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<Dialog *>(widget);
            // Skips dialogs that exist but are not shown yet, so act never runs against a window
            // the modal call has not opened.
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before act runs, because act may spin the event loop (as qWaitFor does) and
            // a further timeout would otherwise run act a second time.
            timer.stop();
            act(dialog);
            return;
        }
    });
    // Started before the modal call, so the first timeout is handled inside that call's own event
    // loop.
    timer.start();
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
class tst_AlertPresenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // keepsOther sets the request's keepsOtherSuffix flag; typed is the name as it comes from the
    // panel and expected is the name after completion.
    void defaultSuffix_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<bool>("keepsOther");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        const QStringList markdown{markdownFilter};
        const QStringList pdf{QStringLiteral("PDF (*.pdf)")};
        const QStringList html{QStringLiteral("HTML (*.html *.htm)")};
        const QString md = QStringLiteral("md");
        const QString enc = QStringLiteral("md.enc");
        // Rows take C strings and convert them with fromUtf8, so the ellipsis-free names here stay
        // plain ASCII while any non-ASCII text would still arrive intact.
        const auto row = [](const char *name, const QString &suffix, const QStringList &filters, bool keepsOther,
                            const char *typed, const char *expected) {
            QTest::newRow(name) << suffix << filters << keepsOther << QString::fromUtf8(typed)
                                << QString::fromUtf8(expected);
        };

        // With keepsOther set, any extension already typed stays, including another case (.MD) or
        // a foreign one (.txt); only a bare name or a trailing dot gets .md, and the dot is not
        // doubled: "/d/notes." becomes "/d/notes.md".
        row("save as: bare name", md, markdown, true, "/d/notes", "/d/notes.md");
        row("save as: right extension", md, markdown, true, "/d/notes.md", "/d/notes.md");
        row("save as: right extension, other case", md, markdown, true, "/d/notes.MD", "/d/notes.MD");
        row("save as: another Markdown extension", md, markdown, true, "/d/notes.markdown", "/d/notes.markdown");
        row("save as: the user's own extension", md, markdown, true, "/d/notes.txt", "/d/notes.txt");
        row("save as: trailing dot", md, markdown, true, "/d/notes.", "/d/notes.md");
        // A leading dot alone does not count as an extension, so ".notes" becomes ".notes.md"; and
        // only the last path component is looked at, so the dot in "d.v2" is ignored.
        row("save as: hidden name", md, markdown, true, "/d/.notes", "/d/.notes.md");
        row("save as: dot in the folder only", md, markdown, true, "/d.v2/notes", "/d.v2/notes.md");
        // Without keepsOther, a foreign extension is appended to: "notes.txt" becomes
        // "notes.txt.pdf". The html rows show that any pattern in the filter counts as right,
        // since ".htm" is kept although the suffix is html.
        row("pdf: bare name", QStringLiteral("pdf"), pdf, false, "/d/notes", "/d/notes.pdf");
        row("pdf: right extension", QStringLiteral("pdf"), pdf, false, "/d/notes.pdf", "/d/notes.pdf");
        row("pdf: other extension", QStringLiteral("pdf"), pdf, false, "/d/notes.txt", "/d/notes.txt.pdf");
        row("html: bare name", QStringLiteral("html"), html, false, "/d/notes", "/d/notes.html");
        row("html: short extension", QStringLiteral("html"), html, false, "/d/notes.htm", "/d/notes.htm");
        // A two-part suffix with no filters: "notes.md" gets only ".enc" rather than a second
        // "md", giving "notes.md.enc", and a name ending in the last part alone, "notes.enc", is
        // left as typed.
        row("encrypted: bare name", enc, {}, false, "/d/notes", "/d/notes.md.enc");
        row("encrypted: plain Markdown name", enc, {}, false, "/d/notes.md", "/d/notes.md.enc");
        row("encrypted: right extension", enc, {}, false, "/d/notes.md.enc", "/d/notes.md.enc");
        row("encrypted: last part only", enc, {}, false, "/d/notes.enc", "/d/notes.enc");
        // An empty default suffix leaves every name as it was typed.
        row("no default suffix", QString(), {}, false, "/d/notes", "/d/notes");
    }

    // Each row starts from a fresh request, so a field set by one row cannot leak into the next.
    void defaultSuffix()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, filters);
        QFETCH(bool, keepsOther);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        FilePanelRequest request;
        request.defaultSuffix = suffix;
        request.nameFilters = filters;
        request.keepsOtherSuffix = keepsOther;
        QCOMPARE(withDefaultSuffix(typed, request), expected);
    }

    // Every presenter's answer gets the suffix, not only the real dialog's.
    void chosenPathGetsDefaultSuffix()
    {
        // The scripted user answers the first save panel with a bare name; the suffix "md" from
        // markdownPanel is added by the presenter base, not by the script.
        ScriptedAlertPresenter user;
        user.saveAnswers = {QStringLiteral("/d/notes")};
        // value_or keeps a missing answer from being dereferenced, turning it into a failed
        // comparison instead.
        QCOMPARE(user.chooseSaveFile(markdownPanel()).value_or(QString()), QStringLiteral("/d/notes.md"));
        // Only one answer was queued, so the second panel runs out of script and is expected to
        // come back empty, the same as a cancelled panel.
        QVERIFY(!user.chooseSaveFile(markdownPanel()));
    }

    // A name completed after the panel closed that names an existing file is asked
    // about before anything can replace it.
    void completedNameOfExistingFileAsksFirst_data()
    {
        // answer is the index of the button the scripted user presses in the replace alert; the
        // new-file row gives -1 because no alert is expected there to use it.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("new file") << false << -1 << true;
        QTest::newRow("existing, replace") << true << 0 << true;
        QTest::newRow("existing, cancel") << true << 1 << false;
    }
    void completedNameOfExistingFileAsksFirst()
    {
        QFETCH(bool, exists);
        QFETCH(int, answer);
        QFETCH(bool, chosen);
        // Each row gets its own temporary folder, so a file written by an existing-file row is
        // gone before the next row.
        QTemporaryDir dir;
        const QString completed = dir.filePath(QStringLiteral("notes.md"));
        if (exists) {
            QFile file(completed);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        ScriptedAlertPresenter user;
        // The answer lacks ".md", so the completed name, notes.md, is formed after the panel
        // closed and the panel itself never asked about replacing it.
        user.saveAnswers = {dir.filePath(QStringLiteral("notes"))};
        // Answer 0 presses the first button, which the test expects to read "Replace", and yields
        // the path; answer 1 leaves chooseSaveFile without a value.
        user.alertAnswers = {answer};
        const std::optional<QString> path = user.chooseSaveFile(markdownPanel());
        QCOMPARE(path.has_value(), chosen);
        if (chosen)
            QCOMPARE(*path, completed);
        // alerts records each alert the scripted presenter was asked to show, so its size counts
        // the questions asked.
        QCOMPARE(user.alerts.size(), exists ? 1 : 0);
        if (exists)
            QCOMPARE(user.alerts.first().buttons.first(), QStringLiteral("Replace"));
        // A name typed in full was the panel's own question: nothing more is asked.
        user.saveAnswers = {completed};
        // The count is checked against the same value as before this call, proving that a name
        // typed whole adds no alert even when the file exists.
        QCOMPARE(user.chooseSaveFile(markdownPanel()).value_or(QString()), completed);
        QCOMPARE(user.alerts.size(), exists ? 1 : 0);
    }

    // A panel without a folder starts at home, then where the user last went in a
    // save or open panel; a cancelled panel changes nothing; a given folder wins.
    void panelWithoutFolderStartsInLastUsed()
    {
        // Answers are consumed in call order: one save name, two cancelled saves (nullopt), then a
        // save into /given; the open script gives two files and then an empty list.
        ScriptedAlertPresenter user;
        user.saveAnswers = {QStringLiteral("/first/notes"), std::nullopt, std::nullopt, QStringLiteral("/given/x.md")};
        user.openAnswers = {QStringList{QStringLiteral("/opened/a.md"), QStringLiteral("/elsewhere/b.md")},
                            QStringList()};
        // The open-panel answers are not inspected here; only the folders the panels were opened
        // at matter.
        const auto ignored = [](const QStringList &) {};

        // Trace: save 1 starts at home and answers /first; save 2 starts at /first and is
        // cancelled; open 1 starts at /first and picks /opened/a.md first; save 3 starts at
        // /opened and is cancelled; save 4 is given /given and answers there; open 2 starts at
        // /given and returns nothing; save 5 starts at /given.
        user.chooseSaveFile(markdownPanel());
        user.chooseSaveFile(markdownPanel());
        user.chooseOpenFiles(markdownPanel(), ignored);
        user.chooseSaveFile(markdownPanel());
        user.chooseSaveFile(markdownPanel(QStringLiteral("/given")));
        user.chooseOpenFiles(markdownPanel(), ignored);
        user.chooseSaveFile(markdownPanel());

        // savePanels and openPanels hold the requests as the scripted presenter received them, so
        // their directory is the folder the base filled in, not what markdownPanel set.
        QStringList saveFolders;
        for (const FilePanelRequest &request : std::as_const(user.savePanels))
            saveFolders.append(request.directory);
        QStringList openFolders;
        for (const FilePanelRequest &request : std::as_const(user.openPanels))
            openFolders.append(request.directory);
        // /opened, not /elsewhere, follows the open panel: the folder of the first chosen file is
        // the one remembered.
        QCOMPARE(saveFolders, (QStringList{QDir::homePath(), QStringLiteral("/first"), QStringLiteral("/opened"),
                                           QStringLiteral("/given"), QStringLiteral("/given")}));
        QCOMPARE(openFolders, (QStringList{QStringLiteral("/first"), QStringLiteral("/given")}));
    }

    // maxChars counts UTF-16 units and includes the ellipsis; the emoji is one character made of
    // two units, which is what the last two rows need.
    void longTextIsElided_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        const QString face = QStringLiteral("\U0001F600"); // two UTF-16 units
        // A text exactly maxChars long is returned unchanged.
        QTest::newRow("fits") << QStringLiteral("/home/a.md") << 10 << QStringLiteral("/home/a.md");
        // Thirty units cut to 13: six from the head, one ellipsis, six from the tail, so both the
        // folder start and the file name end remain.
        QTest::newRow("path keeps both ends") << QStringLiteral("/home/user/deep/folder/name.md") << 13
                                              << QStringLiteral("/home/…ame.md");
        // Ten units cut to 9 would end the head on the emoji's first unit, so the whole emoji is
        // dropped: "abc" plus "…" plus the four-unit tail "efgh", eight units in all, one under
        // the limit.
        QTest::newRow("pair at the head's cut") << (QStringLiteral("abc") + face + QStringLiteral("defgh")) << 9
                                                << QStringLiteral("abc…efgh");
        // Ten units cut to 7 would start the tail on the emoji's second unit, so the tail shrinks
        // to "gh" and the result is six units rather than a split character.
        QTest::newRow("pair at the tail's cut") << (QStringLiteral("abcdef") + face + QStringLiteral("gh")) << 7
                                                << QStringLiteral("abc…gh");
    }

    void longTextIsElided()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, expected);
        QCOMPARE(elidedForAlert(text, maxChars), expected);
    }

    // maxChars applies to each line on its own and maxLines to the count of lines, unlike
    // elidedForAlert, which limits the whole text.
    void linesAreElidedEachOnItsOwn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("expected");
        // The first row's total of 57 units is over 25, yet no line is, so nothing is cut.
        QTest::newRow("short lines longer than a line in all")
            << QStringLiteral("Ctrl+N  New\nCtrl+Shift+S  Save as\nCtrl+PgDown  Next tab") << 25 << 5
            << QStringLiteral("Ctrl+N  New\nCtrl+Shift+S  Save as\nCtrl+PgDown  Next tab");
        QTest::newRow("one long line among short ones") << QStringLiteral("a\n/home/user/deep/folder/name.md\nb") << 13
                                                        << 5 << QStringLiteral("a\n/home/…ame.md\nb");
        // "a\n\nb\n" splits into four lines, two of them empty, all within five, and comes back
        // unchanged, trailing newline included.
        QTest::newRow("empty lines kept") << QStringLiteral("a\n\nb\n") << 13 << 5 << QStringLiteral("a\n\nb\n");
        QTest::newRow("as many lines as shown") << QStringLiteral("1\n2\n3") << 13 << 3 << QStringLiteral("1\n2\n3");
        // Four lines with room for three keep the first two and give the third place to a lone
        // ellipsis.
        QTest::newRow("more lines than shown") << QStringLiteral("1\n2\n3\n4") << 13 << 3
                                               << QStringLiteral("1\n2\n…");
    }

    void linesAreElidedEachOnItsOwn()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(int, maxLines);
        QFETCH(QString, expected);
        QCOMPARE(elidedLinesForAlert(text, maxChars, maxLines), expected);
    }

    // A list of short lines longer than an elided text may be (the keyboard shortcuts)
    // reaches the real message box whole, every line as given.
    void listOfShortLinesShowsWhole()
    {
        // Thirty lines of about thirty units each, long enough in total to pass the whole-text
        // limit that the QVERIFY below confirms.
        QStringList lines;
        for (int i = 0; i < 30; ++i)
            lines << QStringLiteral("Ctrl+Shift+%1  Command number %1").arg(i);
        const QString text = lines.join(QLatin1Char('\n'));
        QVERIFY(text.size() > maxAlertTextChars);
        // The three braced values fill the title, the text and the buttons in that order; a single
        // OK button means the answer clicked below is index 0.
        AlertRequest request{QStringLiteral("Keyboard Shortcuts"), text, {QStringLiteral("OK")}};
        request.icon = AlertRequest::Icon::None;

        WidgetAlertPresenter presenter;
        QString shown;
        QTimer answer;
        // The text is read before the click, since the click closes the box and ends runModal.
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            shown = box->informativeText();
            box->buttons().constFirst()->click();
        });
        QCOMPARE(presenter.runModal(request), 0);
        // The whole text arrives as the box's informative text, which shows that line-by-line
        // elision, not whole-text elision, is applied to it.
        QCOMPARE(shown, text);
    }

    // A sentence reads as one: the box gives it room for a line or two instead of
    // wrapping it every few words at the width of its longest word.
    void sentenceTakesALineOrTwo_data()
    {
        // Both sentences go through AlertRequest::failure as its informative text, one long and
        // one short.
        QTest::addColumn<QString>("informative");
        QTest::newRow("the permission alert")
            << QStringLiteral("sorv.ane no longer has permission to access \"draft.md\". Re-open the file or use Save As.");
        QTest::newRow("a short sentence") << QStringLiteral("The file may be missing.");
    }
    void sentenceTakesALineOrTwo()
    {
        // Counts wrapped lines as one plus the extra height the label needs at its real width over
        // its unwrapped height, in line spacings: a label 60 pixels tall at its width, 20
        // unwrapped, with 20-pixel spacing, gives 1 + 40 / 20 = 3 lines.
        QFETCH(QString, informative);
        WidgetAlertPresenter presenter;
        int lines = 0;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            // qt_msgbox_informativelabel is the object name QMessageBox gives its informative
            // label; if none is found, lines stays 0 and the check below fails.
            const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
            // Each wrapped line adds a line's spacing to the height the text has unwrapped.
            if (label)
                lines = 1 + (label->heightForWidth(label->width()) - label->heightForWidth(QWIDGETSIZE_MAX))
                        / label->fontMetrics().lineSpacing();
            box->buttons().constFirst()->click();
        });
        QCOMPARE(presenter.runModal(AlertRequest::failure(QStringLiteral("Could not save file"), informative)), 0);
        // The count is printed when the check fails, so the layout can be seen without a debugger.
        QVERIFY2(lines >= 1 && lines <= 2, qPrintable(QString::number(lines)));
    }

    // A name of a megabyte (a handed-over argument can be that long) reaches the real
    // message box elided: laid out whole it takes minutes.
    void alertWithHugeNameShowsItElided()
    {
        // One mebibyte of 'n' followed by a distinct end, so the checks can tell the head of the
        // name from its tail.
        const QString name = QString(1024 * 1024, QLatin1Char('n')) + QStringLiteral("-end.md");
        AlertRequest request = AlertRequest::failure(
            QStringLiteral("Could not open file"),
            QStringLiteral("sorv.ane could not open \"%1\". The file may be missing.").arg(name));
        // The accessory text is the same name under a folder, so both the informative text and the
        // accessory must be shortened.
        request.accessoryText = QStringLiteral("/start/") + name;

        WidgetAlertPresenter presenter;
        QString shownText;
        QString shownInformative;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            shownText = box->text();
            shownInformative = box->informativeText();
            box->buttons().constFirst()->click();
        });
        QCOMPARE(presenter.runModal(request), 0);

        QCOMPARE(shownText, QStringLiteral("Could not open file"));
        // The bound is the informative part at maxAlertTextChars, two newline characters between
        // it and the accessory, and the accessory at maxAlertPathChars.
        QVERIFY(shownInformative.size() <= maxAlertTextChars + 2 + maxAlertPathChars);
        // The checks show each part keeps both ends: the sentence still starts with the name's
        // head, the sentence's closing words precede the blank line, then the accessory starts
        // with "/start/" and the text ends with the name's end.
        QVERIFY(shownInformative.startsWith(QStringLiteral("sorv.ane could not open \"nnn")));
        QVERIFY(shownInformative.contains(QStringLiteral("\". The file may be missing.\n\n/start/nnn")));
        QVERIFY(shownInformative.endsWith(QStringLiteral("nnn-end.md")));
    }

    // Several long paths, one a line: each is shortened on its own and keeps its name.
    void eachPathLineElidedOnItsOwn()
    {
        // The folder is 164 units, long enough that each full path line needs cutting.
        const QString folder = QStringLiteral("/home/someone/") + QString(150, QLatin1Char('f'));
        AlertRequest request = AlertRequest::failure(QStringLiteral("Could not recover unsaved documents"),
                                                     QStringLiteral("They were kept."));
        // Two paths joined by a newline in the accessory text, so line-by-line elision must keep
        // each one's start and name.
        request.accessoryText = folder + QStringLiteral("/first.md\n") + folder + QStringLiteral("/second.md");

        WidgetAlertPresenter presenter;
        QString shown;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            shown = box->informativeText();
            box->buttons().constFirst()->click();
        });
        QCOMPARE(presenter.runModal(request), 0);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        // Four lines: the informative sentence, the blank separating line, then the two paths.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("/home/someone/")) && lines.at(2).endsWith(QStringLiteral("/first.md")),
                 qPrintable(shown));
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("/home/someone/")) && lines.at(3).endsWith(QStringLiteral("/second.md")),
                 qPrintable(shown));
        QVERIFY(lines.at(2).size() <= maxAlertPathChars);
    }

    // A path breaks between its folders, never inside a name: the box is wide enough
    // for the longest name, so none is cut off at its edge.
    void longNameInAPathShownWhole()
    {
        // A file name with no breaking points, so any wrap could only happen before or after it,
        // never within.
        const QString name = QStringLiteral("Recovery-22222222-2222-4333-8444-555555555555.md.corrupt-20261213T060322Z");
        AlertRequest request = AlertRequest::failure(QStringLiteral("Could not recover unsaved documents"),
                                                     QStringLiteral("They were kept."));
        request.accessoryText = QStringLiteral("/home/someone/.local/share/dev.tolvern.sorvane/") + name;

        WidgetAlertPresenter presenter;
        int room = 0;
        int needed = 0;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            // room is the label's width in pixels and needed the pixels the name takes in the
            // label's font; both stay 0 if the label is missing.
            if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
                room = label->width();
                needed = label->fontMetrics().horizontalAdvance(name);
            }
            box->buttons().constFirst()->click();
        });
        QCOMPARE(presenter.runModal(request), 0);
        // needed > 0 fails the test when no label was found instead of letting 0 >= 0 pass.
        QVERIFY2(needed > 0 && room >= needed, qPrintable(QStringLiteral("%1 < %2").arg(room).arg(needed)));
    }

    // A file name is text: markup in it must not turn into a link or a picture.
    void markupInNamesStaysText()
    {
        // The name holds bold markup and a link, so rich-text rendering would drop the tags from
        // view and make a clickable link.
        const QString name = QStringLiteral("<b>bold</b><a href=\"file:///etc/passwd\">x</a>.md");
        AlertRequest request = AlertRequest::failure(QStringLiteral("Could not open file %1").arg(name),
                                                     QStringLiteral("sorv.ane could not open \"%1\".").arg(name));
        // The name now appears in the title, the informative sentence and the accessory text.
        request.accessoryText = QStringLiteral("/start/") + name;

        WidgetAlertPresenter presenter;
        QStringList richLabels;
        int labelsWithName = 0;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            // Only labels whose stored text still holds the literal tags are counted; a QLabel
            // keeps its raw text whatever its format, so this finds every label given the name.
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (!label->text().contains(QStringLiteral("<b>bold</b>")))
                    continue;
                ++labelsWithName;
                if (label->textFormat() != Qt::PlainText)
                    richLabels << label->text();
            }
            box->buttons().constFirst()->click();
        });
        presenter.runModal(request);
        // Two labels are expected, the title and the informative label carrying both sentence and
        // accessory; this also proves the search found something before the empty richLabels list
        // is trusted.
        QCOMPARE(labelsWithName, 2);
        QVERIFY2(richLabels.isEmpty(), qPrintable(richLabels.join(u'|')));
    }

    void alertIcon_data()
    {
        QTest::addColumn<AlertRequest::Icon>("icon");
        QTest::addColumn<int>("symbol");
        QTest::addColumn<bool>("applicationIcon");
        // Information is the symbol the style shows for this request's style; Application shows no
        // standard symbol but a pixmap, and None shows neither.
        QTest::newRow("style's symbol") << AlertRequest::Icon::ForStyle << int(QMessageBox::Information) << false;
        QTest::newRow("application icon") << AlertRequest::Icon::Application << int(QMessageBox::NoIcon) << true;
        QTest::newRow("nothing") << AlertRequest::Icon::None << int(QMessageBox::NoIcon) << false;
    }

    // An informational alert shows the information symbol unless it asks for the
    // application's icon or for none at all.
    void alertIcon()
    {
        QFETCH(AlertRequest::Icon, icon);
        QFETCH(int, symbol);
        QFETCH(bool, applicationIcon);
        // A plain red application icon makes the application-icon case checkable by the colour at
        // the centre of what the box shows.
        QPixmap red(32, 32);
        red.fill(Qt::red);
        QApplication::setWindowIcon(QIcon(red));
        AlertRequest request{QStringLiteral("About"), QStringLiteral("Text"), {QStringLiteral("OK")}};
        request.icon = icon;

        WidgetAlertPresenter presenter;
        int shownSymbol = -1;
        QImage shownPixmap;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            shownSymbol = box->icon();
            shownPixmap = box->iconPixmap().toImage();
            box->buttons().constFirst()->click();
        });
        presenter.runModal(request);
        // The icon is reset before any comparison, since a failing QCOMPARE returns from the test
        // and would otherwise leave the red icon set for later tests.
        QApplication::setWindowIcon(QIcon());
        QCOMPARE(shownSymbol, symbol);
        // A pixmap is expected exactly when a symbol is shown or the application icon was asked
        // for.
        QCOMPARE(!shownPixmap.isNull(), symbol != int(QMessageBox::NoIcon) || applicationIcon);
        if (applicationIcon)
            QCOMPARE(shownPixmap.pixelColor(shownPixmap.width() / 2, shownPixmap.height() / 2), QColor(Qt::red));
    }

    void escapeChoosesTheCancellingButton_data()
    {
        // The buttons are listed in the order given to the request, which is the order of the
        // indices runModal returns.
        QTest::addColumn<QStringList>("buttons");
        // The answer Escape gives, or -1 when it leaves the alert up.
        QTest::addColumn<int>("answer");
        QTest::newRow("install location: Later") << QStringList{QStringLiteral("Show in File Manager"), QStringLiteral("Later")} << 1;
        QTest::newRow("default editor: Not Now") << QStringList{QStringLiteral("Set as Default"), QStringLiteral("Not Now")} << 1;
        // Escape is expected to pick the button that steps back wherever it sits: last of three
        // here, second of two in the rows around it.
        QTest::newRow("unsaved changes: Cancel")
            << QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")} << 2;
        QTest::newRow("replace: Cancel") << QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")} << 1;
        // With one button, Escape answers with it.
        QTest::newRow("one button") << QStringList{QStringLiteral("OK")} << 0;
        QTest::newRow("a folder took the file's place: OK")
            << QStringList{QStringLiteral("Save As\u2026"), QStringLiteral("OK")} << 1;
        // Neither button steps back: Escape must not pick one.
        QTest::newRow("recover or discard") << QStringList{QStringLiteral("Recover"), QStringLiteral("Discard")} << -1;
        QTest::newRow("keep the passphrase or not")
            << QStringList{QStringLiteral("Save in Keyring"), QStringLiteral("Don't save")} << -1;
    }

    // Escape closes an alert through its button that steps back, whichever words that
    // button has; an alert without one stays up.
    void escapeChoosesTheCancellingButton()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, answer);
        // Warning is passed as the fourth braced value, the request's style, so the escape rule is
        // checked on a warning alert.
        AlertRequest request{QStringLiteral("Question"), QStringLiteral("Text"), buttons, AlertRequest::Style::Warning};
        WidgetAlertPresenter presenter;
        bool stayedUp = false;
        QTimer press;
        answerWhenShown<QMessageBox>(press, this, [&](QMessageBox *box) {
            // keyClick delivers the key before returning, so isVisible on the next line reflects
            // whether Escape closed the box.
            QTest::keyClick(box, Qt::Key_Escape);
            stayedUp = box->isVisible();
            // A box that stayed up is closed with its first button, so runModal returns and the
            // test can fail or pass instead of hanging.
            if (stayedUp)
                box->buttons().constFirst()->click();
        });
        const int given = presenter.runModal(request);
        // A box that closed gives the index Escape chose, which must be the row's answer; a box
        // that stayed up returns the first button's index, which is not compared.
        QCOMPARE(stayedUp, answer < 0);
        if (answer >= 0)
            QCOMPARE(given, answer);
    }

    // The keyboard shortcuts: keys in one column, what they do in the next, and every
    // row on one line, the longest included.
    void keyColumnsShowEachRowOnOneLine()
    {
        // Each line is a key and its description separated by two spaces; "Advanced Search" is the
        // longest description.
        const QString text = QStringLiteral("Ctrl+N  New document\nCtrl+W  Close document\nCtrl+Shift+S  Save as\n"
                                            "Ctrl+H  Find and Replace\nCtrl+Shift+F  Advanced Search\n"
                                            "Ctrl++  Increase font\nCtrl+PgDown  Next tab\nCtrl+PgUp  Previous tab");
        AlertRequest request{QStringLiteral("Keyboard Shortcuts"), text, {QStringLiteral("OK")}};
        request.icon = AlertRequest::Icon::None;
        // keyColumns asks for the text to be laid out as separate key and description labels
        // instead of one text.
        request.keyColumns = true;

        WidgetAlertPresenter presenter;
        QStringList keys;
        QStringList descriptions;
        QSet<int> keyLefts;
        QSet<int> descriptionLefts;
        int keysRight = 0;
        QStringList problems;
        QTimer answer;
        answerWhenShown<QMessageBox>(answer, this, [&](QMessageBox *box) {
            // A probe label with the longest description, parented to the box so it uses the box's
            // font and style; created after the box was shown, it stays hidden and the loop below
            // skips it.
            QLabel oneLine(QStringLiteral("Advanced Search"), box);
            const int lineHeight = oneLine.sizeHint().height();
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (!label->isVisible())
                    continue;
                // Each label's left edge in box coordinates, so labels under different layouts can
                // be compared.
                const QPoint left = label->mapTo(box, QPoint(0, 0));
                if (label->objectName() == QLatin1String("key")) {
                    keys << label->text();
                    keyLefts << left.x();
                    // keysRight ends up as the rightmost pixel any key text needs, measured by its
                    // size hint rather than the label's current width.
                    keysRight = qMax(keysRight, left.x() + label->sizeHint().width());
                } else if (label->objectName() == QLatin1String("description")) {
                    descriptions << label->text();
                    descriptionLefts << left.x();
                    // Wrapped or cut, a row would be taller than a line or narrower than its text.
                    if (label->sizeHint().height() != lineHeight || label->height() < lineHeight
                        || label->width() < label->sizeHint().width())
                        problems << label->text();
                } else if (label->text().contains(QStringLiteral("Ctrl+"))) {
                    // A visible label holding "Ctrl+" that is neither a key nor a description
                    // means the list was shown as one text.
                    problems << QStringLiteral("shown as one text");
                }
            }
            box->buttons().constFirst()->click();
        });
        presenter.runModal(request);
        QCOMPARE(keys, (QStringList{QStringLiteral("Ctrl+N"), QStringLiteral("Ctrl+W"), QStringLiteral("Ctrl+Shift+S"),
                                    QStringLiteral("Ctrl+H"), QStringLiteral("Ctrl+Shift+F"), QStringLiteral("Ctrl++"),
                                    QStringLiteral("Ctrl+PgDown"), QStringLiteral("Ctrl+PgUp")}));
        QCOMPARE(descriptions.size(), keys.size());
        QCOMPARE(descriptions.at(4), QStringLiteral("Advanced Search"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'|')));
        // One distinct left edge per kind means keys line up in one column and descriptions in
        // another.
        QCOMPARE(keyLefts.size(), 1);
        QCOMPARE(descriptionLefts.size(), 1);
        // The description column must start past where the widest key ends, so no key overlaps its
        // description.
        QVERIFY(*descriptionLefts.cbegin() > keysRight);
    }

    // The file dialog itself opens in the folder and adds the suffix to a bare name.
    void fileDialogStartsInFolderAndAddsSuffix()
    {
        // The temporary folder exists until the test returns, so the dialog can open in it and the
        // result can be canonicalised.
        QTemporaryDir folder;
        WidgetAlertPresenter presenter;
        FilePanelRequest request;
        request.title = QStringLiteral("Export as PDF");
        request.nameFilters = {QStringLiteral("PDF (*.pdf)")};
        request.suggestedName = QStringLiteral("Untitled.pdf");
        request.defaultSuffix = QStringLiteral("pdf");
        request.directory = folder.path();
        QString shownFolder;
        QString shownSuffix;
        QTimer answer;
        // answerWhenShown can only find the panel as a visible QFileDialog widget.
        answerWhenShown<QFileDialog>(answer, this, [&](QFileDialog *dialog) {
            shownFolder = dialog->directory().absolutePath();
            shownSuffix = dialog->defaultSuffix();
            // A bare name is selected, so the ".pdf" must come from the suffix.
            dialog->selectFile(QStringLiteral("notes"));
            static_cast<QDialog *>(dialog)->accept(); // protected in QFileDialog
        });

        const std::optional<QString> chosen = presenter.chooseSaveFile(request);

        // Both sides are canonicalised because the dialog may report the folder by another route
        // than QTemporaryDir gave.
        QCOMPARE(canonicalFolder(shownFolder), canonicalFolder(folder.path()));
        QCOMPARE(shownSuffix, QStringLiteral("pdf"));
        QVERIFY(chosen);
        QCOMPARE(QFileInfo(*chosen).fileName(), QStringLiteral("notes.pdf"));
        QCOMPARE(canonicalFolder(QFileInfo(*chosen).absolutePath()), canonicalFolder(folder.path()));
    }

    // Save and open panels open at a size that shows every column of their entries
    // whole (the dates too), say in their type line what they list (every file when
    // the request names no filter, as an encrypted document's panel does), and take
    // the colours of the window they belong to.
    void filePanelFitsItsWindowAndEntries_data()
    {
        // typeLine is the text the panel's file type combo box is expected to show.
        QTest::addColumn<bool>("save");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("typeLine");
        QTest::newRow("save with a filter") << true << QStringList{markdownFilter} << markdownFilter;
        QTest::newRow("save, any name") << true << QStringList() << "All Files (*)";
        QTest::newRow("open") << false << QStringList{markdownFilter} << markdownFilter;
        QTest::newRow("open, any file") << false << QStringList() << "All Files (*)";
    }
    void filePanelFitsItsWindowAndEntries()
    {
        QFETCH(bool, save);
        QFETCH(QStringList, filters);
        QFETCH(QString, typeLine);
        QTemporaryDir folder;
        // Two files and one folder make three entries, the count the wait below looks for; the
        // long name widens the name column.
        for (const char *name : {"a-rather-long-file-name-for-the-list.md", "notes.md"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("text");
        }
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("a folder")));
        // The window the panel belongs to has colours of its own, as the settings window has.
        const auto window = activeWindowWithOwnColours();
        QVERIFY(window);

        WidgetAlertPresenter presenter;
        FilePanelRequest request;
        request.title = QStringLiteral("Choose");
        request.nameFilters = filters;
        request.directory = folder.path();
        request.suggestedName = QStringLiteral("notes.md");
        bool fits = false;
        QString shownTypeLine;
        QColor shownWindowColour;
        bool closed = false;
        QTimer answer;
        answerWhenShown<QFileDialog>(answer, this, [&](QFileDialog *dialog) {
            // fileTypeCombo and treeView are object names of QFileDialog's Qt-drawn widgets.
            shownTypeLine = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentText();
            shownWindowColour = dialog->palette().color(QPalette::Window);
            auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            // sizeHintForColumn is protected in QTreeView but public in QAbstractItemView, so it
            // is called through the base class pointer.
            const QAbstractItemView *entries = details;
            // The entries come from a thread: whole once they are in.
            fits = QTest::qWaitFor([&] {
                if (details->model()->rowCount(details->rootIndex()) < 3)
                    return false;
                for (int column = 0; column < details->header()->count(); ++column) {
                    // A column narrower than the widest entry it holds would cut text off, dates
                    // included.
                    if (details->header()->sectionSize(column) < entries->sizeHintForColumn(column))
                        return false;
                }
                return true;
            }, 30000);
            // Rejecting dismisses the panel, ending the save call or triggering the open call's
            // callback.
            dialog->reject();
        });
        // chooseSaveFile returns only after the panel has closed, so closed can be set right away.
        if (save) {
            presenter.chooseSaveFile(request);
            closed = true;
        } else {
            // The open panel reports through its callback, so the test waits up to a minute for it
            // to run before checking what the panel showed.
            presenter.chooseOpenFiles(request, [&closed](const QStringList &) { closed = true; });
            QTRY_VERIFY_WITH_TIMEOUT(closed, 60000);
        }
        QVERIFY(fits);
        QCOMPARE(shownTypeLine, typeLine);
        // The panel's window colour must match the owning window's, not the application's default.
        QCOMPARE(shownWindowColour, window->palette().color(QPalette::Window));
    }

    // An alert takes the colours of the window it belongs to, as the panels do.
    void alertTakesItsWindowsColours()
    {
        const auto window = activeWindowWithOwnColours();
        QVERIFY(window);
        WidgetAlertPresenter presenter;
        QColor shown;
        QTimer answer;
        // Only the colour is needed, so the box is rejected rather than answered through a button.
        answerWhenShown<QMessageBox>(answer, this, [&shown](QMessageBox *box) {
            shown = box->palette().color(QPalette::Window);
            box->reject();
        });
        presenter.runModal(AlertRequest::failure(QStringLiteral("Could not open the link"), QStringLiteral("Why.")));
        // The window returned by the helper is still alive here, so its palette can be read.
        QCOMPARE(shown, window->palette().color(QPalette::Window));
    }

private:
    // A shown, active window whose colours are its own, not the application's.
    static std::unique_ptr<QWidget> activeWindowWithOwnColours()
    {
        // The dark window colour and light text colour differ from a default palette, so
        // inheriting them is observable.
        auto window = std::make_unique<QWidget>();
        QPalette own = window->palette();
        own.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2d));
        own.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
        window->setPalette(own);
        window->show();
        window->activateWindow();
        // Returns nullptr when the window never becomes active, which each caller turns into a
        // failure with QVERIFY.
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        return window;
    }
};

// The generated moc file is included after this because the Q_OBJECT class is declared in this
// source file.
SORVANE_TEST_MAIN(tst_AlertPresenter)
#include "tst_AlertPresenter.moc"
