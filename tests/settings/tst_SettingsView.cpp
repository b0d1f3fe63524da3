/*
 * Tests the settings window. Each bound control is checked for three things: it shows the value in
 * the shared Settings, it writes its key as soon as it is operated, and it follows writes made
 * elsewhere. Stored values of the wrong type show defaults and leave the settings file untouched.
 * The file also checks the window's size, dark palette, placement and close keys, the tabs and
 * keyboard tab stepping, the calls and events that the analytics, beta and update controls send to
 * RecordingServices, the About links, links that fail to open, drop-down colours, and screenshots.
 * Controls are looked up by object name, which for bound controls is their settings key.
 */
#include "FailingDesktop.h"
#include "RecordingServices.h"
#include "TestEnvironment.h"

#include "documents/Constants.h"
#include "documents/DocumentManager.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "settings/EditorTab.h"
#include "settings/MCPWriteModeToggle.h"
#include "settings/SegmentedPicker.h"
#include "settings/DiagnosticsSection.h"
#include "settings/SettingsView.h"
#include "window/WindowStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

namespace {
// init removes every key listed here, so each test starts from defaults. A new bound control needs
// its key added, or a value from an earlier test carries over.
const QStringList boundKeys = {
    SettingsKeys::appearanceMode, SettingsKeys::previewTheme,    SettingsKeys::preferredViewMode,
    SettingsKeys::restoreSession, SettingsKeys::showOutline,     SettingsKeys::mcpWriteMode,
    SettingsKeys::analyticsOptOut, SettingsKeys::betaUpdatesEnabled, SettingsKeys::fontSize,
    SettingsKeys::wordWrap,       SettingsKeys::spellCheck,      SettingsKeys::syntaxHighlight,
    SettingsKeys::vimModeEnabled,
};

// What a control shows: checked state, chosen text or slider position.
QVariant shown(QWidget *view, const QString &kind, const QString &name)
{
    // Looks the control up by its settings key; a missing control is a null pointer, and the test
    // crashes instead of failing.
    if (kind == QLatin1String("switch"))
        return view->findChild<QAbstractButton *>(name)->isChecked();
    if (kind == QLatin1String("choice"))
        return view->findChild<QComboBox *>(name)->currentText();
    if (kind == QLatin1String("segment"))
        return view->findChild<SegmentedPicker *>(name)->currentText();
    // Any kind other than switch, choice or segment is treated as a slider.
    return view->findChild<QSlider *>(name)->value();
}

// Does what the user would do to make the control show `value`.
void operate(QWidget *view, const QString &kind, const QString &name, const QVariant &value)
{
    if (kind == QLatin1String("switch")) {
        auto *button = view->findChild<QAbstractButton *>(name);
        // Clicks only when the state differs, so a switch already in place gets no click and
        // writes nothing.
        if (button->isChecked() != value.toBool())
            button->click();
    } else if (kind == QLatin1String("choice")) {
        auto *combo = view->findChild<QComboBox *>(name);
        // The text must match an item exactly; findText returns -1 otherwise, which clears the
        // selection.
        combo->setCurrentIndex(combo->findText(value.toString()));
    } else if (kind == QLatin1String("segment")) {
        // Each segment is a push button named after its own text, for example "Dark".
        view->findChild<SegmentedPicker *>(name)->findChild<QPushButton *>(value.toString())->click();
    } else {
        auto *slider = view->findChild<QSlider *>(name);
        // The slider moves one single step at a time through triggerAction, as a key press would,
        // so going from 15 to 16 takes one step.
        while (slider->value() < value.toInt())
            slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        while (slider->value() > value.toInt())
            slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    }
}
// The window on screen, open on a tab.
struct ShownWindow {
    // The constructor body runs after all three members are built, so the view exists before it is
    // shown and switched to the tab.
    explicit ShownWindow(int tab)
    {
        view.show();
        view.tabs()->setCurrentIndex(tab);
    }
    // services and documents are declared before view because view is built from them, and members
    // are built in declaration order.
    RecordingServices services;
    DocumentManager documents;
    SettingsView view{services, documents};
};
} // namespace

class tst_SettingsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Removing the keys makes every control start from its built-in default.
        for (const QString &key : boundKeys)
            Settings::shared().remove(key);
    }

    void bindings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("shownFresh");
        QTest::addColumn<QVariant>("operated");
        QTest::addColumn<QJsonValue>("written");
        QTest::addColumn<QJsonValue>("outside");
        QTest::addColumn<QVariant>("shownAfterOutside");

        // Each row gives, in order, the control's kind, its key, what it shows fresh, what the
        // user makes it show, what that writes, a value written from outside, and what the control
        // then shows.
        const auto row = [](const char *name, const char *kind, const QString &key, QVariant fresh, QVariant operated,
                            QJsonValue written, QJsonValue outside, QVariant after) {
            QTest::newRow(name) << QString::fromLatin1(kind) << key << fresh << operated << written << outside
                                << after;
        };
        row("theme", "segment", SettingsKeys::appearanceMode, QStringLiteral("Auto"), QStringLiteral("Dark"),
            QStringLiteral("Dark"), QStringLiteral("Light"), QStringLiteral("Light"));
        row("preview theme", "choice", SettingsKeys::previewTheme, QStringLiteral("Default"), QStringLiteral("Serif"),
            QStringLiteral("Serif"), QStringLiteral("GitHub"), QStringLiteral("GitHub"));
        row("default view", "choice", SettingsKeys::preferredViewMode, QStringLiteral("Split"),
            QStringLiteral("Editor"), QStringLiteral("Editor"), QStringLiteral("Preview"), QStringLiteral("Preview"));
        // For switches whose default is on, the user turns them off, and the outside write puts
        // them back on.
        row("reopen documents", "switch", SettingsKeys::restoreSession, true, false, false, true, true);
        row("outline", "switch", SettingsKeys::showOutline, false, true, true, false, false);
        row("MCP write access", "switch", SettingsKeys::mcpWriteMode, false, true, true, false, false);
        // The switch says "share", the key says "opt out".
        row("usage analytics", "switch", SettingsKeys::analyticsOptOut, true, false, true, false, true);
        row("beta updates", "switch", SettingsKeys::betaUpdatesEnabled, false, true, true, false, false);
        // The slider starts at 15, one step up writes 16, and an outside 20 moves it to 20.
        row("font size", "slider", SettingsKeys::fontSize, 15, 16, 16, 20, 20);
        row("word wrap", "switch", SettingsKeys::wordWrap, true, false, false, true, true);
        row("spell checking", "switch", SettingsKeys::spellCheck, true, false, false, true, true);
        row("syntax highlighting", "switch", SettingsKeys::syntaxHighlight, true, false, false, true, true);
        row("Vim mode", "switch", SettingsKeys::vimModeEnabled, false, true, true, false, false);
    }

    // Each control writes its key at once, and follows the key written elsewhere.
    void bindings()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QVariant, shownFresh);
        QFETCH(QVariant, operated);
        QFETCH(QJsonValue, written);
        QFETCH(QJsonValue, outside);
        QFETCH(QVariant, shownAfterOutside);

        RecordingServices services;
        // The beta switch is enabled only when a check can run, as updaterState shows. Without
        // this, clicking it would change nothing.
        services.setUpdater(true, true);
        DocumentManager documents;
        SettingsView view(services, documents);

        QCOMPARE(shown(&view, kind, key), shownFresh);
        operate(&view, kind, key, operated);
        // The write happens at once, with no Apply step in between.
        QCOMPARE(Settings::shared().storedValue(key), written);
        QCOMPARE(shown(&view, kind, key), operated);

        // Written from outside, the control must update without writing back, so the stored value
        // stays outside.
        Settings::shared().setValue(key, outside);
        QCOMPARE(shown(&view, kind, key), shownAfterOutside);
        QCOMPARE(Settings::shared().storedValue(key), outside);
    }

    void unusableStoredValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QVariant>("expectedShown");

        QTest::newRow("unknown appearance") << "segment" << SettingsKeys::appearanceMode
                                            << QJsonValue(QStringLiteral("Purple")) << QVariant(QStringLiteral("Auto"));
        // A number where a name is expected also falls back to Auto.
        QTest::newRow("appearance by number") << "segment" << SettingsKeys::appearanceMode << QJsonValue(2)
                                              << QVariant(QStringLiteral("Auto"));
        QTest::newRow("unknown preview theme") << "choice" << SettingsKeys::previewTheme
                                               << QJsonValue(QStringLiteral("Solarized"))
                                               << QVariant(QStringLiteral("Default"));
        // Matching is case-sensitive, so "editor" is not Editor and the default Split shows.
        QTest::newRow("lower-case view mode") << "choice" << SettingsKeys::preferredViewMode
                                              << QJsonValue(QStringLiteral("editor"))
                                              << QVariant(QStringLiteral("Split"));
        QTest::newRow("word wrap as a word") << "switch" << SettingsKeys::wordWrap
                                             << QJsonValue(QStringLiteral("sometimes")) << QVariant(true);
        // A list holding true is still not a Bool, so the default false shows.
        QTest::newRow("Vim mode as a list") << "switch" << SettingsKeys::vimModeEnabled
                                            << QJsonValue(QJsonArray{true}) << QVariant(false);
        QTest::newRow("opt-out as a word") << "switch" << SettingsKeys::analyticsOptOut
                                           << QJsonValue(QStringLiteral("maybe")) << QVariant(true);
        QTest::newRow("font size as text") << "slider" << SettingsKeys::fontSize << QJsonValue(QStringLiteral("big"))
                                           << QVariant(15);
    }

    // A value of the wrong type shows the default, and building the window writes nothing.
    void unusableStoredValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QVariant, expectedShown);

        // Takes the settings file's bytes before the window is built, to compare afterwards.
        Settings::shared().setValue(key, stored);
        QFile file(Settings::standardFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        QCOMPARE(shown(&view, kind, key), expectedShown);
        QCOMPARE(Settings::shared().storedValue(key), stored);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Identical bytes prove that building the window did not replace the unusable value with
        // the default.
        QCOMPARE(file.readAll(), before);
    }

    void fontSizeLabel_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("slider");

        // The label drops the fraction instead of rounding: 15.7 shows 15px and 11.99 shows 11px.
        QTest::newRow("fraction") << QJsonValue(15.7) << "15px" << 15;
        QTest::newRow("just under a whole") << QJsonValue(11.99) << "11px" << 11;
        QTest::newRow("top of the range") << QJsonValue(24) << "24px" << 24;
        // The menu may go beyond the slider; the label still tells the truth.
        QTest::newRow("beyond the slider") << QJsonValue(30) << "30px" << 24;
        // A size too large to use and an absent key both fall back to 15.
        QTest::newRow("absurd size") << QJsonValue(1e300) << "15px" << 15;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "15px" << 15;
    }

    void fontSizeLabel()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, label);
        QFETCH(int, slider);

        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        // Set after the window exists: the menu's font commands write while it is open.
        Settings::shared().setValue(SettingsKeys::fontSize, stored);
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("fontSizeLabel"))->text(), label);
        QCOMPARE(view.findChild<QSlider *>(SettingsKeys::fontSize)->value(), slider);
        // Showing a value never writes it back, not even after truncating it.
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::fontSize), stored);
    }

    void sliderStepsAndWholeNumbers()
    {
        // A fractional stored size, so the slider starts from the truncated 15.
        Settings::shared().setValue(SettingsKeys::fontSize, 15.7);
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        auto *slider = view.findChild<QSlider *>(SettingsKeys::fontSize);
        // The slider's range is 11 to 24.
        QCOMPARE(slider->minimum(), 11);
        QCOMPARE(slider->maximum(), 24);
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // One page step from 15 stores the whole number 16, not 15.7 plus a step.
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::fontSize), QJsonValue(16));
        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(Settings::shared().storedValue(SettingsKeys::fontSize), QJsonValue(11));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("fontSizeLabel"))->text(), QStringLiteral("11px"));
    }

    void windowFrame()
    {
        Settings::shared().setValue(SettingsKeys::appearanceMode, QStringLiteral("Light"));
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Equal minimum and maximum sizes fix the window at 560 by 420.
        QCOMPARE(view.size(), QSize(560, 420));
        QCOMPARE(view.minimumSize(), view.maximumSize());
        QVERIFY(view.isWindow());
        QVERIFY(!view.isModal());
        // Dark even though the stored appearance is Light.
        QVERIFY(view.palette().color(QPalette::Window).lightnessF() < 0.5);
        // Deep inside a tab, too: the light palette of the application does not leak in.
        auto *label = view.findChild<QLabel *>(QStringLiteral("fontSizeLabel"));
        QVERIFY(label->palette().color(QPalette::Window).lightnessF() < 0.5);
        QVERIFY(label->palette().color(QPalette::WindowText).lightnessF() > 0.5);
        // Switching the main window's scheme leaves this one dark.
        view.findChild<SegmentedPicker *>(SettingsKeys::appearanceMode)
            ->findChild<QPushButton *>(QStringLiteral("Light"))
            ->click();
        // The click stores Light for the rest of the app, yet this window keeps its dark palette.
        QVERIFY(view.palette().color(QPalette::Window).lightnessF() < 0.5);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("origin");
        const QRect screen(0, 0, 1920, 1080);
        const QRect second(1920, 0, 1280, 1024);
        // QRect::center uses right = left + width - 1. The anchor's centre is (549, 449), and
        // subtracting half of 560 by 420 gives (269, 239).
        QTest::newRow("centred on the window") << QRect(100, 100, 900, 700) << screen << QPoint(269, 239);
        // The centred x, 1669, is pulled back to 1920 - 560 = 1360 so the right edge stays on
        // screen.
        QTest::newRow("window past the right edge") << QRect(1500, 100, 900, 700) << screen << QPoint(1360, 239);
        // The centred y, 1039, is pulled up to 1080 - 420 = 660.
        QTest::newRow("window past the bottom") << QRect(100, 900, 900, 700) << screen << QPoint(269, 660);
        // The centred y, -460, is pushed down to the screen's top at 0.
        QTest::newRow("window above the top") << QRect(100, -600, 900, 700) << screen << QPoint(269, 0);
        QTest::newRow("on the second screen") << QRect(2000, 50, 900, 700) << second << QPoint(2169, 189);
        // The centred x, 1869, is pushed right to the second screen's left edge at 1920.
        QTest::newRow("window reaching back to the first") << QRect(1700, 50, 900, 700) << second << QPoint(1920, 189);
        // A screen smaller than the window: the title bar and left edge stay reachable.
        QTest::newRow("screen smaller than the window") << QRect(0, 0, 400, 300) << QRect(0, 0, 500, 400)
                                                        << QPoint(0, 0);
    }

    // Where the window goes relative to the main window and the free area of its screen.
    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, available);
        QFETCH(QPoint, origin);
        QCOMPARE(SettingsView::placement(QSize(560, 420), anchor, available), origin);
    }

    void opensOnTheMainWindowsScreen_data()
    {
        QTest::addColumn<QPoint>("mainWindowAt");
        QTest::addColumn<bool>("centred");
        // A 640 by 480 main window at (40, 30) leaves room to centre the 560 by 420 window over
        // it; the other two rows hang off the screen, so only containment is checked.
        QTest::newRow("middle of the screen") << QPoint(40, 30) << true;
        QTest::newRow("hanging off the bottom right") << QPoint(500, 400) << false;
        QTest::newRow("hanging off the top left") << QPoint(-400, -300) << false;
    }

    // Shown by the app for its main window, the whole window is on that screen, and
    // over the middle of the main window when it fits there.
    void opensOnTheMainWindowsScreen()
    {
        QFETCH(QPoint, mainWindowAt);
        QFETCH(bool, centred);
        QWidget mainWindow;
        mainWindow.resize(640, 480);
        mainWindow.move(mainWindowAt);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        // present() places the window for the main window passed in, or with no anchor when given
        // nullptr, as closeKeys does.
        view.present(&mainWindow);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.screen(), mainWindow.screen());
        const QRect available = view.screen()->availableGeometry();
        QVERIFY2(available.contains(view.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                          .arg(view.frameGeometry().x())
                                                                          .arg(view.frameGeometry().y())
                                                                          .arg(view.size().width())
                                                                          .arg(view.size().height())));
        if (centred)
            QVERIFY((view.frameGeometry().center() - mainWindow.frameGeometry().center()).manhattanLength() <= 2);

        // Presenting it again while open leaves it where the user put it.
        view.move(view.pos() + QPoint(-10, -10));
        const QPoint moved = view.pos();
        view.present(&mainWindow);
        QCOMPARE(view.pos(), moved);
    }

    void closeKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus");
        QTest::newRow("Esc on the tabs") << int(Qt::Key_Escape) << 0 << QString();
        QTest::newRow("Esc in a list") << int(Qt::Key_Escape) << 0 << SettingsKeys::previewTheme;
        QTest::newRow("Ctrl+W on the tabs") << int(Qt::Key_W) << int(Qt::ControlModifier) << QString();
        QTest::newRow("Ctrl+W on a switch") << int(Qt::Key_W) << int(Qt::ControlModifier) << SettingsKeys::showOutline;
    }

    // Esc and Ctrl+W close the window, wherever its keyboard focus is.
    void closeKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        RecordingServices services;
        DocumentManager documents;
        // The QPointer goes null when WA_DeleteOnClose deletes the window, which the final
        // QTRY_VERIFY waits for.
        QPointer<SettingsView> view = new SettingsView(services, documents);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->present(nullptr);
        // Key clicks need an active window, so this waits for activation, not just exposure.
        QVERIFY(QTest::qWaitForWindowActive(view));
        QWidget *target = view->tabs()->tabBar();
        if (!focus.isEmpty())
            target = view->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        // Focus changes arrive through events, so the check retries until it holds.
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!view);
    }

    void tabs()
    {
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTabWidget *tabs = view.tabs();
        QStringList labels;
        for (int i = 0; i < tabs->count(); ++i) {
            labels << tabs->tabText(i);
            QVERIFY2(!tabs->tabIcon(i).isNull(), qPrintable(tabs->tabText(i)));
        }
        // The labels are in slot order, and every tab must also have an icon.
        QCOMPARE(labels, (QStringList{"General", "Editor", "Themes", "Snippets", "Account", "About"}));
        QCOMPARE(tabs->currentIndex(), int(SettingsView::General));
        QVERIFY(tabs->isTabVisible(SettingsView::Snippets));
        // The Account slot exists but is hidden here, while Snippets shows;
        // keyboardSkipsHiddenTabs relies on this.
        QVERIFY(!tabs->isTabVisible(SettingsView::Account));
        // The General tab is taller than the window: it scrolls rather than squeezes.
        auto *general = qobject_cast<QScrollArea *>(tabs->widget(SettingsView::General));
        QVERIFY(general);
        // The scroll range is set only after layout, so this retries until the General page
        // overflows.
        QTRY_VERIFY(general->verticalScrollBar()->maximum() > 0);
    }

    // Ctrl+Tab and Ctrl+Shift+Tab step over the hidden slots both ways.
    void keyboardSkipsHiddenTabs()
    {
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTabWidget *tabs = view.tabs();
        // Sends Ctrl+Tab to the page now current and returns the index it moves to.
        const auto press = [&](Qt::KeyboardModifiers modifiers) {
            QTest::keyClick(tabs->currentWidget(), Qt::Key_Tab, modifiers);
            return tabs->currentIndex();
        };
        const Qt::KeyboardModifiers back = Qt::ControlModifier | Qt::ShiftModifier;
        QList<int> walk;
        for (int i = 0; i < 5; ++i)
            walk << press(Qt::ControlModifier);
        for (int i = 0; i < 5; ++i)
            walk << press(back);
        using V = SettingsView;
        // Forward from General, the hidden Account is skipped between Snippets and About, and the
        // walk wraps back to General. Backward it wraps to About first and retraces the same
        // slots.
        QCOMPARE(walk, (QList<int>{V::Editor, V::Themes, V::Snippets, V::About, V::General, V::About, V::Snippets,
                                   V::Themes, V::Editor, V::General}));
    }

    void settingsViewedOnEachShow()
    {
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        // Building the window sends no event; only showing it does.
        QCOMPARE(services.eventCount(QStringLiteral("settings_viewed")), 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.close();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // One event per show, and every recorded event carries no properties.
        QCOMPARE(services.eventCount(QStringLiteral("settings_viewed")), 2);
        for (const auto &event : services.events)
            QVERIFY(event.second.isEmpty());
    }

    void closesWhenSignedOut_data()
    {
        QTest::addColumn<QString>("accountAtOpen");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("staysOpen");

        // Only a change from signed in to signed out closes the window; a second sign-out, a
        // switch of account or a sign-in leave it open.
        QTest::newRow("signed in, then out") << "ta_1" << QStringList{QString()} << false;
        QTest::newRow("signed out throughout") << "" << QStringList{QString(), QString()} << true;
        QTest::newRow("another account") << "ta_1" << QStringList{"ta_2"} << true;
        QTest::newRow("signed in while open") << "" << QStringList{"ta_1"} << true;
        QTest::newRow("signed in, then out while open") << "" << QStringList{"ta_1", QString()} << false;
    }

    void closesWhenSignedOut()
    {
        QFETCH(QString, accountAtOpen);
        QFETCH(QStringList, changes);
        QFETCH(bool, staysOpen);

        RecordingServices services;
        services.account = accountAtOpen;
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const QString &id : changes)
            services.setAccount(id);
        QCOMPARE(view.isVisible(), staysOpen);
    }

    void analyticsSwitch_data()
    {
        QTest::addColumn<bool>("optedOutAtLaunch");
        QTest::addColumn<QList<bool>>("flips");
        QTest::addColumn<int>("setups");
        QTest::addColumn<int>("resets");

        // Analytics is set up at most once per launch, and only if launch did not already do it.
        // Each turn-off resets it. So turning it back on after launch had set it up calls neither.
        QTest::newRow("on at launch, off then on") << false << QList<bool>{false, true} << 0 << 1;
        QTest::newRow("off at launch, on") << true << QList<bool>{true} << 1 << 0;
        // Off at launch, then on, off, on gives one setup and one reset: the second turn-on does
        // not set up again.
        QTest::newRow("off at launch, on, off, on") << true << QList<bool>{true, false, true} << 1 << 1;
        QTest::newRow("on at launch, off") << false << QList<bool>{false} << 0 << 1;
    }

    void analyticsSwitch()
    {
        QFETCH(bool, optedOutAtLaunch);
        QFETCH(QList<bool>, flips);
        QFETCH(int, setups);
        QFETCH(int, resets);

        Settings::shared().setValue(SettingsKeys::analyticsOptOut, optedOutAtLaunch);
        RecordingServices services;
        // Launch set analytics up unless the user had opted out.
        services.setUpThisLaunch = !optedOutAtLaunch;
        DocumentManager documents;
        SettingsView view(services, documents);
        auto *toggle = view.findChild<QAbstractButton *>(SettingsKeys::analyticsOptOut);
        for (bool on : flips) {
            // The switch shows sharing, the opposite of the opt-out key, so each flip must change
            // it and store the negation.
            QVERIFY(toggle->isChecked() != on);
            toggle->click();
            QCOMPARE(Settings::shared().storedValue(SettingsKeys::analyticsOptOut), QJsonValue(!on));
        }
        QCOMPARE(services.setupCalls, setups);
        QCOMPARE(services.resetCalls, resets);
    }

    void betaSwitch_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("checks");

        // A check runs only when the switch is turned on and a check can start now.
        QTest::newRow("on, configured") << true << true << true << 1;
        QTest::newRow("on, not configured") << false << false << true << 0;
        QTest::newRow("on, check already running") << true << false << true << 0;
        QTest::newRow("off, configured") << true << true << false << 0;
        QTest::newRow("off, not configured") << false << false << false << 0;
    }

    void betaSwitch()
    {
        QFETCH(bool, configured);
        QFETCH(bool, canCheck);
        QFETCH(bool, on);
        QFETCH(int, checks);

        // The opposite value is stored first, so setChecked changes the state and emits.
        Settings::shared().setValue(SettingsKeys::betaUpdatesEnabled, !on);
        RecordingServices services;
        services.setUpdater(configured, canCheck);
        DocumentManager documents;
        SettingsView view(services, documents);
        auto *toggle = view.findChild<QAbstractButton *>(SettingsKeys::betaUpdatesEnabled);
        // The switch is disabled whenever no check can run.
        QCOMPARE(toggle->isEnabled(), canCheck);
        // setChecked works on a disabled button too, so every row records one change.
        toggle->setChecked(on);

        QCOMPARE(Settings::shared().storedValue(SettingsKeys::betaUpdatesEnabled), QJsonValue(on));
        // Exactly one change event is sent, with enabled set to the new value.
        QCOMPARE(services.eventCount(QStringLiteral("beta_updates_setting_changed")), 1);
        for (const auto &event : services.events) {
            if (event.first == QLatin1String("beta_updates_setting_changed"))
                QCOMPARE(event.second, (QVariantMap{{QStringLiteral("enabled"), on}}));
        }
        QCOMPARE(services.checkCalls, checks);
    }

    void updaterState_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("disabledNoteShown");

        // Only a build with no updater configured shows the note. A failed check shows its message
        // in the status label.
        QTest::newRow("not configured") << false << false << QString() << true;
        QTest::newRow("ready") << true << true << QString() << false;
        QTest::newRow("checking") << true << false << QString() << false;
        QTest::newRow("after a failed check") << true << true << QStringLiteral("Update check failed: offline")
                                              << false;
    }

    void updaterState()
    {
        QFETCH(bool, configured);
        QFETCH(bool, canCheck);
        QFETCH(QString, status);
        QFETCH(bool, disabledNoteShown);

        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        // Changes while the window is open reach it.
        services.setUpdater(configured, canCheck, status);

        auto *button = view.findChild<QPushButton *>(QStringLiteral("checkForUpdates"));
        QCOMPARE(button->text(), QStringLiteral("Check for Updates…"));
        QCOMPARE(button->isEnabled(), canCheck);
        QCOMPARE(view.findChild<QAbstractButton *>(SettingsKeys::betaUpdatesEnabled)->isEnabled(), canCheck);
        auto *note = view.findChild<QLabel *>(QStringLiteral("updatesDisabled"));
        QCOMPARE(note->text(), QStringLiteral("Automatic updates are disabled in this build."));
        QCOMPARE(!note->isHidden(), disabledNoteShown);
        auto *statusLabel = view.findChild<QLabel *>(QStringLiteral("updateStatus"));
        QCOMPARE(!statusLabel->isHidden(), !status.isEmpty());
        QCOMPARE(statusLabel->text(), status);

        button->click();
        // Clicking a disabled button does nothing, so no check is recorded.
        QCOMPARE(services.checkCalls, canCheck ? 1 : 0);
    }

    void aboutTab()
    {
        RecordingServices services;
        DocumentManager documents;
        SettingsView view(services, documents);
        // The About tab shows the same version string as Constants.
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("version"))->text(), Constants::version());

        QWidget *about = view.tabs()->widget(SettingsView::About);
        QStringList links;
        for (QLabel *label : about->findChildren<QLabel *>()) {
            // The diagnostics section has a link of its own; these are the tab's.
            bool inSection = false;
            // Walks up the parents, so a label nested at any depth inside the diagnostics section
            // is left out.
            for (QWidget *up = label->parentWidget(); up && !inSection; up = up->parentWidget())
                inSection = qobject_cast<DiagnosticsSection *>(up);
            if (inSection)
                continue;
            const QRegularExpressionMatch link =
                QRegularExpression(QStringLiteral("<a href=\"([^\"]*)\"[^>]*>(.*)</a>")).match(label->text());
            if (link.hasMatch())
                links << link.captured(2) + QLatin1Char(' ') + link.captured(1).replace(QStringLiteral("&amp;"), "&");
        }
        QCOMPARE(links, (QStringList{
                            "Contact Support https://tolvern.dev/contact?app=sorvane&platform=linux",
                            "Report an Issue https://tolvern.dev/contact?app=sorvane&platform=linux&topic=bug",
                            "Privacy Policy https://tolvern.dev/privacy/sorvane",
                            "Terms of Use https://tolvern.dev/terms/sorvane",
                            "sorv.ane on the web https://tolvern.dev/sorvane",
                        }));
    }

    // Every web link of the window goes through the launcher, so a desktop whose
    // browser cannot start says so, as the Help menu's links do.
    void linksTellWhenTheyCannotOpen_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("privacy policy") << int(SettingsView::General) << "Privacy policy"
                                        << "https://tolvern.dev/privacy/sorvane";
        QTest::newRow("contact support") << int(SettingsView::About) << "Contact Support"
                                         << "https://tolvern.dev/contact?app=sorvane&platform=linux";
        QTest::newRow("report an issue") << int(SettingsView::About) << "Report an Issue"
                                         << "https://tolvern.dev/contact?app=sorvane&platform=linux&topic=bug";
        QTest::newRow("terms") << int(SettingsView::About) << "Terms of Use" << "https://tolvern.dev/terms/sorvane";
        QTest::newRow("on the web") << int(SettingsView::About) << "sorv.ane on the web"
                                    << "https://tolvern.dev/sorvane";
        QTest::newRow("what reports hold") << int(SettingsView::About) << "Learn what's included in these reports"
                                           << "https://tolvern.dev/privacy#error-reports";
    }
    void linksTellWhenTheyCannotOpen()
    {
        QFETCH(int, tab);
        QFETCH(QString, text);
        QFETCH(QString, address);
        FailingDesktop desktop;
        // FailingDesktop is built before the window, so the window's links use it.
        ShownWindow shown(tab);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
        SettingsView &view = shown.view;
        QLabel *link = nullptr;
        for (QLabel *label : view.tabs()->widget(tab)->findChildren<QLabel *>()) {
            // Label text is HTML, so the words are escaped before matching them just before </a>.
            if (label->text().contains(QLatin1Char('>') + text.toHtmlEscaped() + QStringLiteral("</a>")))
                link = label;
        }
        QVERIFY(link);
        auto *area = qobject_cast<QScrollArea *>(view.tabs()->widget(tab));
        QVERIFY(area);
        // The General tab scrolls, so the link is scrolled into view before it is clicked.
        area->ensureWidgetVisible(link);
        QTRY_VERIFY(link->isVisible());
        // Where the user clicks: on the link's words.
        const QPoint onWords(link->contentsRect().left() + link->fontMetrics().horizontalAdvance(text) / 2,
                             link->contentsRect().center().y());
        // The click is half-way along the link's words, not at the label's centre, which may lie
        // past them.
        QTest::mouseClick(link, Qt::LeftButton, {}, onWords);

        // Nothing is opened outside the launcher, exactly one launch goes to the link's address,
        // and a single alert reports the failure.
        QCOMPARE(desktop.unchecked, QList<QUrl>());
        QCOMPARE(desktop.launcher.started.size(), 1);
        QCOMPARE(QUrl(desktop.launcher.lastOpened()), QUrl(address));
        QCOMPARE(desktop.alerts.alerts.size(), 1);
        QCOMPARE(desktop.alerts.alerts.constFirst().messageText, QStringLiteral("Could not open the link"));
    }

    // The window is dark whatever the appearance; its drop-down lists are windows of
    // their own and show dark too, under a light application.
    void dropDownListsInTheWindowsColours_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("name");
        QTest::newRow("preview theme") << int(SettingsView::General) << SettingsKeys::previewTheme;
        QTest::newRow("default view") << int(SettingsView::General) << SettingsKeys::preferredViewMode;
        QTest::newRow("extra theme") << int(SettingsView::Themes) << "themePicker";
    }
    void dropDownListsInTheWindowsColours()
    {
        QFETCH(int, tab);
        QFETCH(QString, name);
        // The application gets a light palette; the scope guard restores the default even when a
        // check fails and returns early.
        QApplication::setPalette(WindowStyle::paletteForColorScheme(QStringLiteral("light")));
        const auto restore = qScopeGuard([] { QApplication::setPalette(QPalette()); });
        ShownWindow shown(tab);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
        SettingsView &view = shown.view;
        auto *combo = view.findChild<QComboBox *>(name);
        QVERIFY(combo);
        QTRY_VERIFY(combo->isVisible());
        // The list is a separate popup window, so its colours are not inherited from this window.
        combo->showPopup();
        QAbstractItemView *list = combo->view();
        QTRY_VERIFY(list->isVisible());
        // A row that is not the current one, as the list draws it.
        const int row = combo->currentIndex() == 0 ? 1 : 0;
        QWidget *popup = list->window();
        const QImage drawn = popup->grab().toImage();
        const QRect rowRect = list->visualRect(combo->model()->index(row, 0));
        // Past the item's words, at the list's right edge.
        const QPoint inRow = list->viewport()->mapTo(popup, QPoint(list->viewport()->width() - 4, rowRect.center().y()));
        // The colour is read from the grabbed image, so what was actually painted is tested, not
        // just the palette.
        const QColor background = drawn.pixelColor(inRow);
        const QColor text = list->palette().color(QPalette::Text);
        // The popup is closed before the checks, so a failing check does not leave it open.
        combo->hidePopup();
        const QColor window = view.palette().color(QPalette::Window);
        // The row's background must be dark, within 40 lightness of the window, and its text must
        // be light.
        QVERIFY2(background.lightness() < 128, qPrintable(background.name()));
        QVERIFY2(qAbs(background.lightness() - window.lightness()) < 40, qPrintable(background.name()));
        QVERIFY2(text.lightness() > 160, qPrintable(text.name()));
    }

    // Pictures of each visible tab for a person to look at.
    void screenshots()
    {
        RecordingServices services;
        // No updater is configured, so the General picture includes the disabled-updates note.
        services.setUpdater(false, false);
        DocumentManager documents;
        SettingsView view(services, documents);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTabWidget *tabs = view.tabs();
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden slots such as Account are skipped.
            if (!tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            // The new page becomes visible only after the switch is processed, so the grab waits
            // for it.
            QTRY_VERIFY(tabs->widget(i)->isVisible());
            // Each picture is named after the tab's lower-cased label.
            const QString path = QStringLiteral("/tmp/sorvane-settings-%1.png").arg(tabs->tabText(i).toLower());
            QVERIFY(view.grab().save(path));
        }
    }
};

SORVANE_TEST_MAIN(tst_SettingsView)
#include "tst_SettingsView.moc"
