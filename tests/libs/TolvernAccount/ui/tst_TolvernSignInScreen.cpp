/*
 * Tests the sign-in screen widget through a small Host helper that builds it with a phase, an
 * optional signed-in email and optional handlers, counts which handlers fire, and finds child
 * widgets by object name only while they are visible. Test data names phases as short strings, and
 * phaseFrom turns them into phase values so data rows can stay textual. Each test builds a fresh
 * Host, and calling make again replaces the screen that Host owns. The layout tests size things to
 * the screen's proposed natural window size, then check scroll ranges, button bounds, error
 * wrapping and pixel colours against it.
 */
#include "TolvernElidedLabel.h"
#include "TolvernPlainButton.h"
#include "TolvernProviderButton.h"
#include "TolvernProviderButtons.h"
#include "TolvernSignInScreen.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

const QColor kAccent = QColor::fromRgbF(0.35f, 0.55f, 0.95f);
// The two footer link targets; footerOpensLinks expects them to be opened in this order, privacy
// first.
const QUrl kPrivacy(QStringLiteral("https://tolvern.test/privacy/sorvane"));
const QUrl kTerms(QStringLiteral("https://tolvern.test/terms/sorvane"));

// Phases written as "ready", "busy", "offline" or "error:<message>".
TolvernSignInPhase phaseFrom(const QString &text)
{
    // Checked before the exact matches, so any text with this prefix is an error phase. mid(6)
    // drops the six prefix characters, so "error:" alone gives an error with an empty message.
    // Anything unrecognised, "ready" included, falls through to ready.
    if (text.startsWith(QLatin1String("error:")))
        return TolvernSignInPhase::error(text.mid(6));
    if (text == QLatin1String("busy"))
        return TolvernSignInPhase::busy();
    if (text == QLatin1String("offline"))
        return TolvernSignInPhase::offline();
    return TolvernSignInPhase::ready();
}

std::optional<QString> emailFrom(const QString &text)
{
    // An empty data column means no signed-in account; any other text is taken as the account's
    // email.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QPixmap sampleIcon()
{
    // A non-null pixmap filled with one colour, so the header has an icon to show;
    // headerStartsWithIconOrTitle passes a null QPixmap for the case without one.
    QPixmap icon(64, 64);
    icon.fill(QColor(43, 93, 122));
    return icon;
}

// The screen and what its handlers heard.
struct Host
{
    // Provider hints in the order they were tapped, so a test can compare against an exact list.
    QList<TolvernProviderHint> taps;
    // Each counter is raised by one of the three handlers that make() installs when withHandlers
    // is true.
    int cancels = 0;
    int retries = 0;
    int otherAccounts = 0;
    // Owns the screen; assigning a new one in make() destroys the previous screen.
    std::unique_ptr<TolvernSignInScreen> screen;

    // With withHandlers false, cancel, retry and other stay default-constructed Actions, which
    // lets tests check that such buttons fire nothing; the tap handler is set in every case. The
    // handlers capture this, so they count into whichever Host built the screen.
    TolvernSignInScreen *make(const TolvernSignInPhase &phase, const std::optional<QString> &email,
                              bool withHandlers = true, const QString &appName = QStringLiteral("sorv.ane"),
                              const QPixmap &icon = sampleIcon(), bool dark = false)
    {
        TolvernSignInScreen::Action cancel, retry, other;
        if (withHandlers) {
            cancel = [this] { ++cancels; };
            retry = [this] { ++retries; };
            other = [this] { ++otherAccounts; };
        }
        const auto style = dark ? TolvernProviderButtonStyle::dark(kAccent) : TolvernProviderButtonStyle::light(kAccent);
        screen = std::make_unique<TolvernSignInScreen>(
            icon, appName, QStringLiteral("Write Markdown, see it rendered."), style, phase, kPrivacy, kTerms, email,
            [this](TolvernProviderHint hint) { taps.append(hint); }, cancel, retry, other);
        // Sized to the screen's own proposed window size, so visibility and layout checks run at
        // the size a real window would use.
        screen->resize(TolvernSignInScreen::naturalWindowSize());
        screen->show();
        return screen.get();
    }

    // Returns null both when no child has that object name and when it exists but is hidden, so a
    // non-null result means shown. isVisible also requires every ancestor to be shown, which
    // make() ensures by showing the screen.
    QWidget *shown(const QString &name) const
    {
        auto *widget = screen->findChild<QWidget *>(name);
        return widget && widget->isVisible() ? widget : nullptr;
    }
};

// Top edge of widget in root's coordinates, so widgets with different parents can be ordered
// vertically.
int top(QWidget *widget, QWidget *root)
{
    return widget->mapTo(root, QPoint()).y();
}

// Widget's geometry translated into root's coordinates, for containment checks against root's
// rect.
QRect rectIn(QWidget *widget, QWidget *root)
{
    return QRect(widget->mapTo(root, QPoint()), widget->size());
}

// The longest error a host shows: "Sign-in failed: " and 160 characters of the auth
// server's words, the last an ellipsis; as sentences, and as one word without a break.
QString longestMessage(bool oneWord)
{
    // Both shapes are 159 characters before the ellipsis. The sentence is 45 characters long, so
    // four repeats give 180, cut to 159. The one-word form has no space at all, so word wrap has
    // no break point.
    const QString words = oneWord ? QString(QStringLiteral("x")).repeated(159)
                                  : QString(QStringLiteral("Your account is held for review by our team. ")).repeated(4).left(159);
    return QStringLiteral("Sign-in failed: ") + words + QChar(0x2026);
}

} // namespace

// Receives the links the screen opens.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // URLs in the order the desktop services handler delivered them.
    QList<QUrl> opened;
public Q_SLOTS:
    // Reached by name as the "open" slot once registered with QDesktopServices::setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

class tst_TolvernSignInScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void phaseEquality_data();
    void phaseEquality();
    void contentByPhase_data();
    void contentByPhase();
    void buttonsCallTheirHandlers_data();
    void buttonsCallTheirHandlers();
    void progressText_data();
    void progressText();
    void headerStartsWithIconOrTitle();
    void longEmailStaysOnOneLine();
    void footerOpensLinks_data();
    void footerOpensLinks();
    void hostChangesPhase();
    void fitsItsWindowInEveryPhase_data();
    void fitsItsWindowInEveryPhase();
    void hostBackgroundShowsThrough();
};

void tst_TolvernSignInScreen::phaseEquality_data()
{
    // Rows cover equal phases, errors compared by their message, different kinds, and an
    // empty-message error that must still differ from ready.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("ready, ready") << "ready" << "ready" << true;
    QTest::newRow("busy, busy") << "busy" << "busy" << true;
    QTest::newRow("same error message") << "error:Nope" << "error:Nope" << true;
    QTest::newRow("different error messages") << "error:Nope" << "error:Other" << false;
    QTest::newRow("error with empty message, ready") << "error:" << "ready" << false;
    QTest::newRow("busy, offline") << "busy" << "offline" << false;
}

void tst_TolvernSignInScreen::phaseEquality()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(phaseFrom(a) == phaseFrom(b), equal);
    // Both operators are checked so that == and != cannot disagree.
    QCOMPARE(phaseFrom(a) != phaseFrom(b), !equal);
}

void tst_TolvernSignInScreen::contentByPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("withHandlers");
    // Each row names which one of the three content blocks is shown and whether the error row,
    // progress row and cancel button appear. An email picks the account block over the provider
    // buttons, except offline, where the offline card replaces both. Busy keeps its progress row
    // with either block, but in these rows cancel appears only with a handler and no account.
    QTest::addColumn<QString>("content"); // offline-card, account-block or provider-buttons
    QTest::addColumn<bool>("errorRow");
    QTest::addColumn<bool>("progressRow");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("ready") << "ready" << "" << true << "provider-buttons" << false << false << false;
    QTest::newRow("busy with cancel") << "busy" << "" << true << "provider-buttons" << false << true << true;
    QTest::newRow("busy without cancel") << "busy" << "" << false << "provider-buttons" << false << true << false;
    QTest::newRow("error above the buttons")
        << "error:Sign-in failed. Please try again." << "" << true << "provider-buttons" << true << false << false;
    QTest::newRow("offline") << "offline" << "" << true << "offline-card" << false << false << false;
    QTest::newRow("offline hides the account") << "offline" << "ann@example.com" << true << "offline-card" << false
                                               << false << false;
    QTest::newRow("signed in") << "ready" << "ann@example.com" << true << "account-block" << false << false << false;
    QTest::newRow("error above the account")
        << "error:Could not open sign-in." << "ann@example.com" << true << "account-block" << true << false << false;
    QTest::newRow("busy with the account") << "busy" << "ann@example.com" << true << "account-block" << false << true
                                           << false;
}

void tst_TolvernSignInScreen::contentByPhase()
{
    QFETCH(QString, phase);
    QFETCH(QString, email);
    QFETCH(bool, withHandlers);
    QFETCH(QString, content);
    QFETCH(bool, errorRow);
    QFETCH(bool, progressRow);
    QFETCH(bool, cancel);
    Host host;
    TolvernSignInScreen *screen = host.make(phaseFrom(phase), emailFrom(email), withHandlers);

    const QStringList contents{QStringLiteral("offline-card"), QStringLiteral("account-block"),
                               QStringLiteral("provider-buttons")};
    // Exactly one of the three blocks may be visible: each name is compared against the row's
    // expected block.
    for (const QString &name : contents)
        QCOMPARE(host.shown(name) != nullptr, name == content);
    QCOMPARE(host.shown(QStringLiteral("progress-row")) != nullptr, progressRow);
    QCOMPARE(host.shown(QStringLiteral("cancel-sign-in")) != nullptr, cancel);

    QWidget *error = host.shown(QStringLiteral("error-row"));
    QCOMPARE(error != nullptr, errorRow);
    if (error) {
        // The error row shows the phase's message verbatim and exposes the same text as its
        // accessible name.
        QCOMPARE(qobject_cast<QLabel *>(error)->text(), phaseFrom(phase).message());
        QCOMPARE(error->accessibleName(), phaseFrom(phase).message());
        // The error row must end above the content below it: the email label when signed in,
        // otherwise the provider buttons.
        QWidget *below = host.shown(content == QLatin1String("account-block") ? QStringLiteral("signed-in-email")
                                                                               : QStringLiteral("provider-buttons"));
        QVERIFY(top(error, screen) + error->height() <= top(below, screen));
    }
    // Checked only when the buttons are shown. While busy they report busy and disable the button
    // tested here, and they stay at most 360 pixels wide.
    if (auto *buttons = qobject_cast<TolvernProviderButtons *>(host.shown(QStringLiteral("provider-buttons")))) {
        QCOMPARE(buttons->isBusy(), phase == QLatin1String("busy"));
        QCOMPARE(buttons->button(TolvernProviderHint::google)->isEnabled(), phase != QLatin1String("busy"));
        QVERIFY(buttons->width() <= 360);
    }
}

void tst_TolvernSignInScreen::buttonsCallTheirHandlers_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("withHandlers");
    QTest::addColumn<QString>("button");
    // tap:<hint> means the tap handler got that hint; cancel, retry or other names the counter
    // that moved. Rows without installed handlers expect nothing to move.
    QTest::addColumn<QString>("heard"); // the counter that moved, or "" for none
    QTest::newRow("google") << "ready" << "" << true << "provider-google" << "tap:google";
    QTest::newRow("email after an error") << "error:x" << "" << true << "provider-email" << "tap:email";
    QTest::newRow("apple") << "ready" << "" << true << "provider-apple" << "tap:apple";
    QTest::newRow("cancel while busy") << "busy" << "" << true << "cancel-sign-in" << "cancel";
    QTest::newRow("retry") << "offline" << "" << true << "retry" << "retry";
    QTest::newRow("retry without a handler") << "offline" << "" << false << "retry" << "";
    QTest::newRow("other account") << "ready" << "ann@example.com" << true << "use-different-account"
                                   << "other";
    QTest::newRow("other account without a handler")
        << "ready" << "ann@example.com" << false << "use-different-account" << "";
}

void tst_TolvernSignInScreen::buttonsCallTheirHandlers()
{
    QFETCH(QString, phase);
    QFETCH(QString, email);
    QFETCH(bool, withHandlers);
    QFETCH(QString, button);
    QFETCH(QString, heard);
    Host host;
    TolvernSignInScreen *screen = host.make(phaseFrom(phase), emailFrom(email), withHandlers);
    QWidget *target = host.shown(button);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton);

    QList<TolvernProviderHint> taps;
    // mid(4) drops the prefix, and fromRawValue maps the rest to a hint. The rows name only known
    // hints, so the optional is dereferenced directly.
    if (heard.startsWith(QLatin1String("tap:")))
        taps.append(*TolvernProviderHints::fromRawValue(heard.mid(4)));
    QCOMPARE(host.taps, taps);
    // Each counter must be 1 only for its own row and 0 otherwise, which also catches a click that
    // reaches two handlers.
    QCOMPARE(host.cancels, heard == QLatin1String("cancel") ? 1 : 0);
    QCOMPARE(host.retries, heard == QLatin1String("retry") ? 1 : 0);
    QCOMPARE(host.otherAccounts, heard == QLatin1String("other") ? 1 : 0);
    // The phase is the host's: a button never changes it.
    QCOMPARE(screen->phase(), phaseFrom(phase));
    // The clicked control is still shown afterwards, since the phase did not change.
    QVERIFY(host.shown(button));
}

void tst_TolvernSignInScreen::progressText_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("text");
    // The busy text is "Signing in to " plus the app name and an ellipsis. With an empty name the
    // ellipsis follows the space directly.
    QTest::newRow("named") << "sorv.ane" << QStringLiteral("Signing in to sorv.ane\u2026");
    QTest::newRow("empty name") << "" << QStringLiteral("Signing in to \u2026");
}

void tst_TolvernSignInScreen::progressText()
{
    QFETCH(QString, appName);
    QFETCH(QString, text);
    Host host;
    host.make(TolvernSignInPhase::busy(), std::nullopt, true, appName);
    auto *label = qobject_cast<QLabel *>(host.shown(QStringLiteral("progress-text")));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    // The whole progress row carries the same text as its accessible name.
    QCOMPARE(host.shown(QStringLiteral("progress-row"))->accessibleName(), text);
}

void tst_TolvernSignInScreen::headerStartsWithIconOrTitle()
{
    Host host;
    host.make(TolvernSignInPhase::ready(), std::nullopt, true, QStringLiteral("sorv.ane"), sampleIcon());
    QLayout *header = host.shown(QStringLiteral("header"))->layout();
    // With an icon, the header layout's first item is a 96 by 96 icon widget, whatever size the
    // pixmap has.
    QCOMPARE(header->itemAt(0)->widget()->objectName(), QStringLiteral("app-icon"));
    QCOMPARE(header->itemAt(0)->widget()->size(), QSize(96, 96));

    // Calling make again replaces the Host's screen, so this half checks a fresh screen built with
    // a null pixmap.
    host.make(TolvernSignInPhase::ready(), std::nullopt, true, QStringLiteral("sorv.ane"), QPixmap());
    header = host.shown(QStringLiteral("header"))->layout();
    QCOMPARE(header->itemAt(0)->widget()->objectName(), QStringLiteral("title"));
    QCOMPARE(qobject_cast<QLabel *>(header->itemAt(0)->widget())->text(), QStringLiteral("sorv.ane"));
    // Without an icon, the icon widget does not exist at all, not even hidden.
    QVERIFY(!host.screen->findChild<QWidget *>(QStringLiteral("app-icon")));
}

void tst_TolvernSignInScreen::longEmailStaysOnOneLine()
{
    // A 98-character address (6 + 80 + 12). The label must keep the full text while showing a
    // middle-elided version on a single line no wider than 360 pixels.
    const QString email = QStringLiteral("first.") + QString(80, QLatin1Char('x')) + QStringLiteral("@example.com");
    Host host;
    host.make(TolvernSignInPhase::ready(), email);
    auto *label = qobject_cast<TolvernElidedLabel *>(host.shown(QStringLiteral("signed-in-email")));
    QVERIFY(label);
    QCOMPARE(label->fullText(), email);
    QVERIFY(label->width() <= 360);
    // Exactly one line high, so the address never wraps.
    QCOMPARE(label->height(), label->fontMetrics().height());
    const QString shown = label->text();
    QVERIFY2(shown.size() < email.size(), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("first.")) && shown.endsWith(QStringLiteral("@example.com")),
             qPrintable(shown));
    QVERIFY(shown.contains(QChar(0x2026)));
    // The shown text, ellipsis included, must fit the label's width.
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->width());
}

void tst_TolvernSignInScreen::footerOpensLinks_data()
{
    QTest::addColumn<bool>("hostOpener");
    QTest::newRow("the desktop's handler") << false;
    // A host that tells the user when a link cannot open hands its own opener in.
    QTest::newRow("the host's opener") << true;
}

void tst_TolvernSignInScreen::footerOpensLinks()
{
    QFETCH(bool, hostOpener);
    UrlSink sink;
    // Routes https links opened through QDesktopServices to the sink, so the test sees them
    // without opening a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    Host host;
    // The footer links are reached here in the offline phase.
    TolvernSignInScreen *screen = host.make(TolvernSignInPhase::offline(), std::nullopt);
    QList<QUrl> handedToHost;
    // Once a link opener is set, clicks go only to it and the desktop handler gets nothing, as the
    // last two comparisons require.
    if (hostOpener)
        screen->setLinkOpener([&handedToHost](const QUrl &url) { handedToHost.append(url); });
    QTest::mouseClick(host.shown(QStringLiteral("privacy-link")), Qt::LeftButton);
    QTest::mouseClick(host.shown(QStringLiteral("terms-link")), Qt::LeftButton);
    // Unregistered before the comparisons, since a failing QCOMPARE returns early and would
    // otherwise leave the handler pointing at a sink about to go out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    const QList<QUrl> links{kPrivacy, kTerms};
    QCOMPARE(handedToHost, hostOpener ? links : QList<QUrl>());
    QCOMPARE(sink.opened, hostOpener ? QList<QUrl>() : links);
}

void tst_TolvernSignInScreen::hostChangesPhase()
{
    // Phase and email are set separately after construction. Busy shows progress with either
    // block, offline hides the account block even while an email is set, and clearing the email
    // before returning to ready brings back the provider buttons.
    Host host;
    TolvernSignInScreen *screen = host.make(TolvernSignInPhase::ready(), std::nullopt);
    screen->setPhase(TolvernSignInPhase::busy());
    QVERIFY(host.shown(QStringLiteral("progress-row")));
    screen->setSignedInEmail(QStringLiteral("ann@example.com"));
    QVERIFY(host.shown(QStringLiteral("account-block")));
    QVERIFY(host.shown(QStringLiteral("progress-row")));
    screen->setPhase(TolvernSignInPhase::offline());
    QVERIFY(host.shown(QStringLiteral("offline-card")));
    QVERIFY(!host.shown(QStringLiteral("account-block")));
    screen->setSignedInEmail(std::nullopt);
    screen->setPhase(TolvernSignInPhase::ready());
    QVERIFY(host.shown(QStringLiteral("provider-buttons")));
    QVERIFY(!host.shown(QStringLiteral("offline-card")));
}

void tst_TolvernSignInScreen::fitsItsWindowInEveryPhase_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("email");
    // Every case is built once per style. Tags such as light-busy also serve as screenshot file
    // names.
    for (bool dark : {false, true}) {
        const char *look = dark ? "dark" : "light";
        QTest::addRow("%s-ready", look) << dark << "ready" << "";
        QTest::addRow("%s-busy", look) << dark << "busy" << "";
        QTest::addRow("%s-error", look) << dark << "error:Sign-in failed. Please try again." << "";
        QTest::addRow("%s-offline", look) << dark << "offline" << "";
        QTest::addRow("%s-signed-in", look) << dark << "ready" << "ann.example@tolvern.dev";
        QTest::addRow("%s-signed-in-error", look)
            << dark << "error:Could not open sign-in. Please try again." << "ann.example@tolvern.dev";
        for (bool oneWord : {false, true}) {
            const char *shape = oneWord ? "one-word" : "sentences";
            // The longest messages, in both shapes, alone and above an account block, are the
            // hardest cases for fitting the window.
            QTest::addRow("%s-longest-error-%s", look, shape) << dark << "error:" + longestMessage(oneWord) << "";
            QTest::addRow("%s-signed-in-longest-error-%s", look, shape)
                << dark << "error:" + longestMessage(oneWord) << "ann.example@tolvern.dev";
        }
    }
}

// Every phase fits the window size the screen proposes without scrolling. With
// TOLVERN_SCREENSHOT_DIR set, each is also saved there to be looked at.
void tst_TolvernSignInScreen::fitsItsWindowInEveryPhase()
{
    QFETCH(bool, dark);
    QFETCH(QString, phase);
    QFETCH(QString, email);
    // A plain window fills its own background, light or dark to match the style, and holds the
    // screen in a margin-free layout the way a host would.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, dark ? QColor(24, 24, 28) : QColor(246, 246, 248));
    window.setPalette(palette);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    Host host;
    host.make(phaseFrom(phase), emailFrom(email), true, QStringLiteral("sorv.ane"), sampleIcon(), dark);
    layout->addWidget(host.screen.get());
    // The window, not the screen, gets the natural size here, so the check is that the screen fits
    // inside a host of that size.
    window.resize(TolvernSignInScreen::naturalWindowSize());
    window.show();
    // Layout and scroll ranges are only settled once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *scroll = host.screen->findChild<QScrollArea *>(QStringLiteral("scroll"));
    // A maximum of zero on both bars means the scroll area's content fits with nothing to scroll.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    QWidget *footer = host.shown(QStringLiteral("footer"));
    // The footer must end at least 32 pixels above the window's bottom edge.
    QVERIFY(top(footer, &window) + footer->height() <= window.height() - 32);
    // Every button whole inside the window, and an error row shown in full, on as many
    // lines as its text needs.
    const QRect inside = window.rect();
    for (QAbstractButton *button : host.screen->findChildren<QAbstractButton *>()) {
        // Buttons hidden in this phase are skipped; the failure message names the offending
        // button.
        if (button->isVisibleTo(&window))
            QVERIFY2(inside.contains(rectIn(button, &window)), qPrintable(button->objectName() + button->text()));
    }
    if (auto *error = qobject_cast<QLabel *>(host.shown(QStringLiteral("error-row")))) {
        QVERIFY(inside.contains(rectIn(error, &window)));
        // The label must be at least as tall as its wrapped text needs at its width, so no line is
        // cut off, and the wrapped text must be no wider than the label's contents rect.
        QVERIFY2(error->height() >= error->heightForWidth(error->width()), qPrintable(QString::number(error->height())));
        const QRect text = error->fontMetrics().boundingRect(error->contentsRect(), Qt::TextWordWrap, error->text());
        QVERIFY2(text.width() <= error->contentsRect().width(), qPrintable(QString::number(text.width())));
    }

    // Screenshots are optional: with the variable unset or empty nothing is written. The data tag
    // names the file, for example dark-offline.png.
    const QString folder = qEnvironmentVariable("TOLVERN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QVERIFY(window.grab().save(folder + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + ".png"));
    }
}

namespace {
// A host that paints its own backdrop, as the sign-in window does.
class PaintedHost : public QWidget
{
protected:
    // Fills its whole rect with one colour, so a pixel of that colour in a grab can only come from
    // the host.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(200, 30, 40)); }
};
} // namespace

// The screen draws no background of its own: a host's backdrop stays visible around
// its content, in both styles.
void tst_TolvernSignInScreen::hostBackgroundShowsThrough()
{
    // One pass per style, each with its own host and screen.
    for (const bool dark : {false, true}) {
        PaintedHost host;
        host.resize(TolvernSignInScreen::naturalWindowSize());
        Host made;
        TolvernSignInScreen *screen = made.make(TolvernSignInPhase::ready(), std::nullopt, true,
                                                QStringLiteral("sorv.ane"), sampleIcon(), dark);
        // Reparenting embeds the already built screen in the painted host and makes it fill the
        // host.
        screen->setParent(&host);
        screen->setGeometry(host.rect());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage image = host.grab().toImage();
        // Pixels near the top-left corner and near the right edge at mid height must still show
        // the host's colour.
        QCOMPARE(image.pixelColor(4, 4), QColor(200, 30, 40));
        QCOMPARE(image.pixelColor(image.width() - 5, image.height() / 2), QColor(200, 30, 40));
        // The Host's unique_ptr still owns the screen, so it is detached from the painted host
        // before both go out of scope; otherwise it would be deleted twice.
        screen->setParent(nullptr);
    }
}

QTEST_MAIN(tst_TolvernSignInScreen)
#include "tst_TolvernSignInScreen.moc"
