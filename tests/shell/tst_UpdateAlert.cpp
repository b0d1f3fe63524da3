// The update alert: answered from the keyboard, notes shown as text, and its place
// remembered for the next time.
#include "TestEnvironment.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "shell/UpdateAlert.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a feed item for 1.3.0 with the given notes. Only shortVersion "1.3" reaches the alert's
// heading, as notesAreText expects "1.3 is now available", not "1.3.0".
AppcastItem release(const QString &notes)
{
    AppcastItem item;
    item.versionText = QStringLiteral("1.3.0");
    item.version = QVersionNumber(1, 3, 0);
    item.shortVersion = QStringLiteral("1.3");
    item.releaseNotes = notes;
    return item;
}

} // namespace

class tst_UpdateAlert : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so each alert starts with no remembered
    // frame; remembersItsPlace and ignoresAFrameNoWindowCanHave depend on that empty start.
    void init() { Settings::shared().remove(SettingsKeys::updateAlertFrame); }

    // Each row lists keys clicked in turn on whichever widget has focus, and the result finished
    // must carry. The rows fix the focus walk: Install first, Tab to Later, and Backtab from
    // Install to the notes.
    void keyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("result");

        QTest::newRow("Return installs") << QList<int>{Qt::Key_Return} << int(QDialog::Accepted);
        QTest::newRow("Enter installs") << QList<int>{Qt::Key_Enter} << int(QDialog::Accepted);
        QTest::newRow("Escape is Later") << QList<int>{Qt::Key_Escape} << int(QDialog::Rejected);
        QTest::newRow("Tab to Later, Space") << QList<int>{Qt::Key_Tab, Qt::Key_Space} << int(QDialog::Rejected);
        QTest::newRow("back to the notes, Tab, Space")
            << QList<int>{Qt::Key_Backtab, Qt::Key_Tab, Qt::Key_Space} << int(QDialog::Accepted);
    }

    void keyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, result);
        // The second argument is the running version the alert shows beside the offered one.
        UpdateAlert alert(release(QStringLiteral("Faster preview.")), QStringLiteral("1.2.0"));
        // The spy catches finished's int argument, so the result is read without running exec().
        QSignalSpy finished(&alert, &QDialog::finished);
        alert.show();
        // Key clicks go to QApplication::focusWidget(), which points into the alert only once it
        // is the active window, so activation is forced and waited for first.
        QApplication::setActiveWindow(&alert);
        QVERIFY(QTest::qWaitForWindowActive(&alert));
        // Every row assumes the walk starts on Install; with focus elsewhere, Return and Space
        // would land on other widgets.
        QCOMPARE(QApplication::focusWidget(), alert.installButton());
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        // Exactly one finished: a key sequence that ended the dialog twice, or not at all, fails
        // here.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
    }

    void closingIsLater()
    {
        UpdateAlert alert(release(QString()), QStringLiteral("1.2.0"));
        QSignalSpy finished(&alert, &QDialog::finished);
        alert.show();
        // close() returns true only if the close event was accepted; closing the window must end
        // the dialog as Later, that is Rejected.
        QVERIFY(alert.close());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    }

    void notesAreText()
    {
        // Markup, an image reference and an entity, compared verbatim below, so the view may
        // neither render nor decode any of them.
        const QString notes = QStringLiteral("<h1>Big</h1> <img src=\"https://tracker.example/p.png\"> &amp; more");
        // The running version also carries markup, to show that labels print it literally.
        UpdateAlert alert(release(notes), QStringLiteral("<b>1.2.0</b>"));
        QCOMPARE(alert.notesView()->toPlainText(), notes);
        QVERIFY(alert.notesView()->isReadOnly());
        bool sawVersions = false;
        // Every QLabel must be plain text. The loop does not stop at the first match, so all
        // labels are checked for their format.
        for (const QLabel *label : alert.findChildren<QLabel *>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            sawVersions = sawVersions || label->text().contains(QStringLiteral("1.3 is now available — you have <b>1.2.0</b>"));
        }
        QVERIFY(sawVersions);
    }

    void remembersItsPlace()
    {
        const QRect place(140, 90, 560, 400);
        {
            UpdateAlert alert(release(QStringLiteral("notes")), QStringLiteral("1.2.0"));
            alert.show();
            // Set after show() because showing may place the window itself; QTRY_COMPARE waits
            // until the new geometry has taken effect.
            alert.setGeometry(place);
            QTRY_COMPARE(alert.geometry(), place);
            alert.reject();
        }
        // The frame is stored as four space-separated integers, x y width height, by the time the
        // first alert is rejected and destroyed.
        QCOMPARE(Settings::shared().stringValue(SettingsKeys::updateAlertFrame), QStringLiteral("140 90 560 400"));
        // The new alert is never shown, so the remembered place must already apply from the
        // constructor.
        UpdateAlert next(release(QStringLiteral("notes")), QStringLiteral("1.2.0"));
        QCOMPARE(next.geometry(), place);
    }

    // The stored frame is text anyone may edit: numbers no window can have leave the
    // alert where it would be with no frame at all.
    void ignoresAFrameNoWindowCanHave_data()
    {
        QTest::addColumn<QString>("frame");
        // Rows cover a width that overflows int, infinity, a huge negative left edge, NaN, and
        // 3000000000, which is above the int maximum of 2147483647.
        QTest::newRow("1e300 wide") << QStringLiteral("140 90 1e300 400");
        QTest::newRow("infinitely high") << QStringLiteral("140 90 560 inf");
        QTest::newRow("-1e300 left") << QStringLiteral("-1e300 90 560 400");
        QTest::newRow("not a number") << QStringLiteral("nan 90 560 400");
        QTest::newRow("past any int") << QStringLiteral("140 3000000000 560 400");
    }
    void ignoresAFrameNoWindowCanHave()
    {
        QFETCH(QString, frame);
        // The baseline comes from an alert built while no frame is stored, since init removed it.
        // That alert is a temporary gone by the end of the statement, and the setValue below
        // replaces whatever is stored.
        const QRect unplaced = UpdateAlert(release(QStringLiteral("notes")), QStringLiteral("1.2.0")).geometry();
        Settings::shared().setValue(SettingsKeys::updateAlertFrame, frame);
        UpdateAlert alert(release(QStringLiteral("notes")), QStringLiteral("1.2.0"));
        QCOMPARE(alert.geometry(), unplaced);
    }
};

SORVANE_TEST_MAIN(tst_UpdateAlert)
#include "tst_UpdateAlert.moc"
