// The consent screen of a new Apple account as a real widget against the identity
// stand-in: its starting opt-in per region, what a tap on the button sends, the
// error and retry, one submission per double tap, the links, and its forced dark
// look (screenshots under a light and a dark application palette).
#include "ConsentTestBench.h"
#include "FailingDesktop.h"
#include "TestEnvironment.h"
#include "account/SIWAConsentConfirmView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

using namespace ConsentTestBench;

namespace {

struct Screen {
    explicit Screen(TolvernAccountBridge &bridge)
        : view(bridge, [this] { ++continued; })
    {
        // The fixed size keeps the screenshots below, and the corner pixels read in
        // staysDarkUnderEitherAppearance, the same from run to run.
        view.resize(520, 640);
        view.show();
    }
    // Each accessor looks its widget up by object name; findChild returns null when no child has
    // that name, so renaming an objectName in the view breaks these lookups.
    QAbstractButton *checkbox() const { return view.findChild<QAbstractButton *>("consentMarketing"); }
    QPushButton *button() const { return view.findChild<QPushButton *>("consentContinue"); }
    QLabel *error() const { return view.findChild<QLabel *>("consentError"); }
    QLabel *terms() const { return view.findChild<QLabel *>("consentTerms"); }
    // The button shows its caption through a child QLabel rather than QPushButton::text, so this
    // returns the first non-empty child label's text, or an empty string when every child label is
    // empty or there are none.
    QString buttonText() const
    {
        for (QLabel *label : button()->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                return label->text();
        }
        return {};
    }
    // Clicks 8 pixels in from the left edge at half height instead of QTest's default centre
    // point; every call toggles the box once.
    void tapCheckbox() { QTest::mouseClick(checkbox(), Qt::LeftButton, {}, QPoint(8, checkbox()->height() / 2)); }
    void tapButton() { QTest::mouseClick(button(), Qt::LeftButton); }

    // Declared before view, so it is built before the view and destroyed after it; the view's
    // callback writes here through the captured this.
    int continued = 0;
    SIWAConsentConfirmView view;
};

// Fusion's standard palette; the style is created only to read it, and the unique_ptr deletes it
// on return.
QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// Only seven roles are set; every other role keeps QPalette's default colour.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::Base, QColor(20, 20, 20));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Button, QColor(45, 45, 45));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    palette.setColor(QPalette::Link, QColor(120, 170, 255));
    return palette;
}

// Allows a difference of up to 2 in each channel and ignores alpha: (30,30,30) matches (32,29,31),
// but not (33,30,30).
bool near(const QColor &seen, const QColor &wanted)
{
    return qAbs(seen.red() - wanted.red()) <= 2 && qAbs(seen.green() - wanted.green()) <= 2
           && qAbs(seen.blue() - wanted.blue()) <= 2;
}

} // namespace

class tst_SignupConsentScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startingState_data();
    void startingState();
    void submission_data();
    void submission();
    void failureThenRetry();
    void doubleTapSubmitsOnce();
    void closedWhileSubmitting();
    void linksOpenInTheBrowser();
    void staysDarkUnderEitherAppearance();
};

// Every test renders with Fusion, so the pixel checks and the image comparison do not depend on
// the platform's own style.
void tst_SignupConsentScreen::initTestCase()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// Only the US row starts opted in; both a foreign region and an empty region start unchecked.
void tst_SignupConsentScreen::startingState_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("checked");

    QTest::newRow("US") << "US" << true;
    QTest::newRow("Germany") << "DE" << false;
    QTest::newRow("no region") << "" << false;
}

void tst_SignupConsentScreen::startingState()
{
    QFETCH(QString, region);
    QFETCH(bool, checked);

    Bench bench;
    // The region is set before the screen is built, because the starting opt-in is read straight
    // after construction.
    Bench::setRegion(region);
    Screen screen(*bench.bridge);

    QCOMPARE(screen.view.marketingChecked(), checked);
    QCOMPARE(screen.checkbox()->isChecked(), checked);
    // No tap has been made yet, so the box counts as untouched whatever its starting value.
    QVERIFY(!screen.view.touched());
    QCOMPARE(screen.buttonText(), QStringLiteral("Continue"));
    QVERIFY(screen.button()->isEnabled());
    QVERIFY(!screen.error()->isVisible());
    QCOMPARE(screen.view.findChild<QLabel *>("consentTitle")->text(), QStringLiteral("Finish creating your account"));
    QCOMPARE(screen.checkbox()->findChild<QLabel *>()->text(),
             QStringLiteral("Send me app updates & offers from Tolvern Studios"));
}

// taps is how many times the box is toggled. US starts checked: one tap unchecks it and no capture
// is sent; two taps check it again, but as touched, so the method is explicit_checkbox. GB starts
// unchecked, so one tap opts in explicitly.
void tst_SignupConsentScreen::submission_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<int>("taps");
    // Empty: no capture is sent.
    QTest::addColumn<QString>("method");

    QTest::newRow("US, left checked") << "US" << 0 << "default_checked";
    QTest::newRow("US, unchecked") << "US" << 1 << "";
    QTest::newRow("US, unchecked and checked again") << "US" << 2 << "explicit_checkbox";
    QTest::newRow("elsewhere, checked") << "GB" << 1 << "explicit_checkbox";
    QTest::newRow("elsewhere, left unchecked") << "GB" << 0 << "";
    QTest::newRow("no region, checked") << "" << 1 << "explicit_checkbox";
}

void tst_SignupConsentScreen::submission()
{
    QFETCH(QString, region);
    QFETCH(int, taps);
    QFETCH(QString, method);

    Bench bench;
    // A signed-in new account is needed before the tap, or the submission fails and the continue
    // callback never runs.
    QVERIFY(bench.signInNewAccount());
    Bench::setRegion(region);
    Screen screen(*bench.bridge);
    for (int i = 0; i < taps; ++i)
        screen.tapCheckbox();
    QCOMPARE(screen.view.touched(), taps > 0);
    QCOMPARE(screen.checkbox()->isChecked(), screen.view.marketingChecked());

    // The tap puts the view into its submitting state at once, with the button disabled; QTRY then
    // runs the event loop until the replies arrive and the callback fires.
    screen.tapButton();
    QVERIFY(screen.view.isSubmitting());
    QVERIFY(!screen.button()->isEnabled());
    QTRY_COMPARE(screen.continued, 1);

    QVERIFY(!screen.view.isSubmitting());
    QVERIFY(!screen.error()->isVisible());
    // Terms and privacy are sent on every submission here; capture is expected only when a method
    // is.
    QStringList wire{"terms", "privacy"};
    if (!method.isEmpty())
        wire << QStringLiteral("capture");
    QCOMPARE(wireOrder(bench.peer), wire);
    // When no capture was sent, value(0) gives a default-constructed entry, and the check relies
    // on its body having no consent_method, so it reads as the empty string that the opted-out
    // rows expect.
    const QJsonObject capture = bodyOf(bench.peer.requestsTo(IdentityPeer::kContactsCapture).value(0));
    QCOMPARE(capture.value("consent_method").toString(), method);
}

void tst_SignupConsentScreen::failureThenRetry()
{
    Bench bench;
    QVERIFY(bench.signInNewAccount());
    Bench::setRegion(QStringLiteral("US"));
    Screen screen(*bench.bridge);
    // Two taps leave the US box checked but touched, which the retry's capture must keep.
    screen.tapCheckbox();
    screen.tapCheckbox();
    // The 500 answers only the next consents request, terms; privacy and every request in the
    // retry get the default answer.
    bench.peer.enqueue(IdentityPeer::kConsents, IdentityPeer::jsonReply(500, "{}"));

    screen.tapButton();
    QTRY_VERIFY(!screen.view.isSubmitting());
    QCOMPARE(screen.continued, 0);
    QVERIFY(screen.error()->isVisible());
    QCOMPARE(screen.error()->text(),
             QStringLiteral("Could not confirm your account setup. Check your connection and try again."));
    QCOMPARE(screen.buttonText(), QStringLiteral("Try again"));
    QVERIFY(screen.button()->isEnabled());
    // A refused record stops the capture, yet privacy is still sent after terms fails.
    QCOMPARE(wireOrder(bench.peer), (QStringList{"terms", "privacy"}));
    QVERIFY(screen.view.marketingChecked());

    screen.tapButton();
    // The error is hidden as soon as the retry starts, before any reply.
    QVERIFY(!screen.error()->isVisible());
    QTRY_COMPARE(screen.continued, 1);
    QCOMPARE(wireOrder(bench.peer), (QStringList{"terms", "privacy", "terms", "privacy", "capture"}));
    // The box kept its value and its touch across the retry.
    QCOMPARE(bodyOf(bench.peer.requestsTo(IdentityPeer::kContactsCapture).value(0)).value("consent_method").toString(),
             QStringLiteral("explicit_checkbox"));
}

void tst_SignupConsentScreen::doubleTapSubmitsOnce()
{
    Bench bench;
    QVERIFY(bench.signInNewAccount());
    // FR starts unchecked, so a single submission sends only terms and privacy.
    Bench::setRegion(QStringLiteral("FR"));
    Screen screen(*bench.bridge);
    QSignalSpy submitting(&screen.view, &SIWAConsentConfirmView::submittingChanged);

    // A double click followed by a further tap, all before the replies come back, must still start
    // one submission only.
    QTest::mouseDClick(screen.button(), Qt::LeftButton);
    screen.tapButton();
    QTRY_COMPARE(screen.continued, 1);

    // One change into submitting and one back out; a second submission would add two more.
    QCOMPARE(submitting.count(), 2);
    QCOMPARE(wireOrder(bench.peer), (QStringList{"terms", "privacy"}));
}

// The host may close the screen while the records are in flight; their late answer
// must find nothing to update and nothing to continue.
void tst_SignupConsentScreen::closedWhileSubmitting()
{
    Bench bench;
    QVERIFY(bench.signInNewAccount());
    Bench::setRegion(QStringLiteral("US"));
    HttpPeer::Reply stalled;
    stalled.stall = true;
    // The stalled reply holds terms open; the 500 then answers privacy.
    bench.peer.enqueue(IdentityPeer::kConsents, stalled);
    bench.peer.enqueue(IdentityPeer::kConsents, IdentityPeer::jsonReply(500, "{}"));
    int continued = 0;
    auto view = std::make_unique<SIWAConsentConfirmView>(*bench.bridge, [&continued] { ++continued; });
    view->resize(520, 640);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Only log lines written after this mark are read back below.
    const qsizetype mark = logMark();

    QTest::mouseClick(view->findChild<QPushButton *>("consentContinue"), Qt::LeftButton);
    // Waits until the terms request has reached the peer, so the view is destroyed while it is
    // still outstanding.
    QTRY_COMPARE(bench.peer.count(IdentityPeer::kConsents), 1);
    QDir().mkpath(QStringLiteral("/tmp/shots"));
    view->grab().save(QStringLiteral("/tmp/shots/consent-submitting.png"));
    // Destroys the view mid-submission; its callback writes to a local counter by reference, which
    // must stay 0.
    view.reset();

    // The stalled record times out, then privacy is refused; the second line is
    // written just before the submission ends.
    QTRY_VERIFY_WITH_TIMEOUT(consentLines(mark).size() == 2, 30000);
    QVERIFY(consentLines(mark).at(0).startsWith(QLatin1String("warn Consent terms error: ")));
    QCOMPARE(consentLines(mark).at(1), QStringLiteral("warn Consent privacy failed: 500"));
    QCOMPARE(continued, 0);
}

void tst_SignupConsentScreen::linksOpenInTheBrowser()
{
    Bench bench;
    // No sign-in or region is needed, because only the links are exercised.
    Screen screen(*bench.bridge);
    // Through the launcher, which tells the user when the browser cannot start; never
    // straight to the desktop's URL handler.
    FailingDesktop desktop;

    QLabel *terms = screen.terms();
    // Rich text makes the anchors reachable from the keyboard, as the Tab presses below need.
    QCOMPARE(terms->textFormat(), Qt::RichText);
    screen.view.activateWindow();
    terms->setFocus();
    // Focus arrives through the window system, so this waits for it rather than assuming it.
    QTRY_VERIFY(terms->hasFocus());
    // Each Tab reaches the next link; Return opens it.
    QTest::keyClick(terms, Qt::Key_Tab);
    QTest::keyClick(terms, Qt::Key_Return);
    QTest::keyClick(terms, Qt::Key_Tab);
    QTest::keyClick(terms, Qt::Key_Return);

    // Nothing went to the desktop's URL handler directly; both links went through the launcher, in
    // order.
    QCOMPARE(desktop.unchecked, QList<QUrl>());
    QCOMPARE(desktop.launcher.started, (QList<QStringList>{{"xdg-open", "https://tolvern.dev/terms/sorvane"},
                                                   {"xdg-open", "https://tolvern.dev/privacy/sorvane"}}));
    // The launcher fails, so each of the two launches raises its own alert.
    QCOMPARE(desktop.alerts.alerts.size(), 2);
    QCOMPARE(desktop.alerts.alerts.constFirst().messageText, QStringLiteral("Could not open the link"));
    // The link targets the launcher received above come from this text.
    QCOMPARE(SIWAConsentConfirmView::termsMarkdown(),
             QStringLiteral("By creating an account you agree to the [Terms of Service](https://tolvern.dev/terms/sorvane)"
                            " and [Privacy Policy](https://tolvern.dev/privacy/sorvane)"));
}

// The screen draws its own backdrop and colours, so the application's appearance
// must not show through anywhere.
void tst_SignupConsentScreen::staysDarkUnderEitherAppearance()
{
    Bench bench;
    Bench::setRegion(QStringLiteral("US"));
    const QString folder = QStringLiteral("/tmp/shots");
    QDir().mkpath(folder);
    // The palette is application-wide, so it is restored after the loop; a failing QVERIFY inside
    // the loop returns before the restore runs.
    const QPalette original = QApplication::palette();

    QList<QImage> shots;
    // Each pass sets the palette first and then builds a fresh screen, which is destroyed at the
    // end of the pass.
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), lightPalette()},
                                        std::pair{QStringLiteral("dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        Screen screen(*bench.bridge);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.view));
        const QImage shot = screen.view.grab().toImage();
        shot.save(folder + QStringLiteral("/consent-%1.png").arg(name));
        shots << shot;
    }
    QApplication::setPalette(original);

    // Exact equality: not a single pixel may differ between the two palettes.
    QCOMPARE(shots.at(0), shots.at(1));
    const QImage &shot = shots.first();
    // The gradient runs from the green top-left corner to the near-black bottom-right.
    QVERIFY(near(shot.pixelColor(1, 1), SIWAConsentConfirmView::backdropTop()));
    QVERIFY(near(shot.pixelColor(shot.width() - 2, shot.height() - 2), SIWAConsentConfirmView::backdropBottom()));

    // The error state (no one is signed in), for review.
    Screen failed(*bench.bridge);
    failed.tapButton();
    QTRY_VERIFY(failed.error()->isVisible());
    failed.view.grab().save(folder + QStringLiteral("/consent-error.png"));
}

SORVANE_TEST_MAIN(tst_SignupConsentScreen)
#include "tst_SignupConsentScreen.moc"
