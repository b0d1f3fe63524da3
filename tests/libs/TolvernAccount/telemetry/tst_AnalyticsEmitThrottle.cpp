/*
 * Tests AnalyticsEmitThrottle against a clock moved by hand. allowEmit passes "$" events and the
 * never-drop list without recording a key or spending a token. Any other event is refused while
 * its coalescing key (the name plus its discriminator properties) is still recorded within the
 * window; otherwise it needs a token from one shared budget. Only a send that passes records its
 * key and spends. Under the production preset the tests show a 60 s window and 200 tokens that an
 * idle hour does not exceed. They also show a token back between 0.2 and 0.3 s after a drain,
 * pruning of expired keys once more than 256 are held, and the same results under eight racing
 * threads.
 */
#include "telemetry/AnalyticsEmitThrottle.h"

#include <QAtomicInt>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// A clock the test moves by hand.
struct ManualClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // qRound64 makes fractional steps exact in milliseconds: 59.9 s becomes 59900 ms, so window
    // boundaries are not blurred by floating-point error.
    void advance(double seconds) { now = now.addMSecs(qRound64(seconds * 1000)); }
    AnalyticsEmitThrottle::Clock reader()
    {
        // Captures the clock by pointer, so each allowEmit sees the latest now. The clock must
        // outlive any throttle given this reader, which holds here because each test declares the
        // clock before its throttle.
        return [this] { return now; };
    }
};

// Sets only the window, the budget ceiling and the refill. With a budget of 1 at a clock that
// never moves, exactly one non-exempt send can pass.
AnalyticsEmitThrottleOptions options(double window, double budgetMax, double refill)
{
    AnalyticsEmitThrottleOptions made;
    made.coalesceWindow = window;
    made.budgetMax = budgetMax;
    made.budgetRefill = refill;
    return made;
}

// Spends every token of a production throttle on distinct events at one instant.
void drainBudget(AnalyticsEmitThrottle &throttle)
{
    // Distinct names, so no send coalesces with another and each must take a token. All 200
    // passing shows the production budget holds at least that many.
    int passed = 0;
    for (int i = 0; i < 200; ++i)
        passed += throttle.allowEmit(QStringLiteral("drain_%1").arg(i)) ? 1 : 0;
    QCOMPARE(passed, 200);
}

} // namespace

class tst_AnalyticsEmitThrottle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // "$" events and the never-drop list pass with the budget at zero, again and
    // again, and neither record a key nor spend a token.
    void exemptEventsPassWithoutCounting_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("dollar event") << "$identify";
        QTest::newRow("dollar event with discriminator") << "$pageview";
        QTest::newRow("never-drop event") << "auth_completed";
    }
    void exemptEventsPassWithoutCounting()
    {
        QFETCH(QString, event);
        ManualClock clock;
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.reader());
        drainBudget(throttle);
        // Read before the exempt sends, so an unchanged count afterwards shows that exempt events
        // record no key, even when they carry a discriminator like source.
        const qsizetype keys = throttle.recordedKeyCount();
        for (int i = 0; i < 3; ++i)
            QVERIFY(throttle.allowEmit(event, {{QStringLiteral("source"), QStringLiteral("menu")}}));
        QCOMPARE(throttle.recordedKeyCount(), keys);

        // With a budget of one token, the exempt event leaves it for the next one.
        AnalyticsEmitThrottle single(options(60, 1, 0), clock.reader());
        QVERIFY(single.allowEmit(event));
        QVERIFY(single.allowEmit(event));
        QVERIFY(single.allowEmit(QStringLiteral("ordinary")));
        QVERIFY(!single.allowEmit(QStringLiteral("another")));
    }

    // A second send of one event under the production preset, `after` seconds later.
    void repeatsCoalesce_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QVariantMap>("first");
        QTest::addColumn<QVariantMap>("second");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("secondPasses");
        const QVariantMap menu{{QStringLiteral("source"), QStringLiteral("menu")}};
        const QVariantMap toolbar{{QStringLiteral("source"), QStringLiteral("toolbar")}};
        const auto with = [](const QString &name, const QVariant &value) { return QVariantMap{{name, value}}; };

        // At 0 and 59.9 s the repeat is refused, at 60.0 s it passes, so a send exactly one window
        // after the first is no longer a repeat.
        QTest::newRow("same source at once") << "copy_html" << menu << menu << 0.0 << false;
        QTest::newRow("same source 59.9 s later") << "copy_html" << menu << menu << 59.9 << false;
        QTest::newRow("same source 60 s later") << "copy_html" << menu << menu << 60.0 << true;
        QTest::newRow("other source") << "copy_html" << menu << toolbar << 1.0 << true;
        QTest::newRow("no properties twice") << "share_document" << QVariantMap() << QVariantMap() << 1.0 << false;
        // size is not a discriminator, so both sends share the key copy_html|source=menu.
        QTest::newRow("only a non-discriminator differs")
            << "copy_html" << QVariantMap{{QStringLiteral("source"), QStringLiteral("menu")}, {QStringLiteral("size"), 1}}
            << QVariantMap{{QStringLiteral("source"), QStringLiteral("menu")}, {QStringLiteral("size"), 2}} << 1.0
            << false;
        // The first key is plain "copy_html" and the second "copy_html|source=menu", so the second
        // is no repeat.
        QTest::newRow("discriminator added") << "copy_html" << QVariantMap() << menu << 1.0 << true;
        // The key renders the integer as step=1 and the double as step=1.0, so these are different
        // keys.
        QTest::newRow("integer against double") << "e" << with(QStringLiteral("step"), 1)
                                                << with(QStringLiteral("step"), 1.0) << 1.0 << true;
        // true and the string "true" both render as on=true, so the second send is a repeat.
        QTest::newRow("Boolean against its text") << "e" << with(QStringLiteral("on"), true)
                                                  << with(QStringLiteral("on"), QStringLiteral("true")) << 1.0 << false;
        // A state that changed is no repeat.
        QTest::newRow("full screen off again") << "fullscreen_toggled" << with(QStringLiteral("on"), true)
                                               << with(QStringLiteral("on"), false) << 2.0 << true;
        QTest::newRow("full screen on twice") << "fullscreen_toggled" << with(QStringLiteral("on"), true)
                                              << with(QStringLiteral("on"), true) << 2.0 << false;
        QTest::newRow("beta switched off") << "beta_updates_setting_changed" << with(QStringLiteral("enabled"), true)
                                           << with(QStringLiteral("enabled"), false) << 2.0 << true;
        QTest::newRow("second export format") << "export_pandoc" << with(QStringLiteral("format"), QStringLiteral("docx"))
                                              << with(QStringLiteral("format"), QStringLiteral("epub")) << 2.0 << true;
        QTest::newRow("same export format") << "export_pandoc" << with(QStringLiteral("format"), QStringLiteral("docx"))
                                            << with(QStringLiteral("format"), QStringLiteral("docx")) << 2.0 << false;
        // A send recorded "in the future" still counts as inside the window.
        QTest::newRow("clock went back") << "copy_html" << menu << menu << -30.0 << false;
    }
    void repeatsCoalesce()
    {
        QFETCH(QString, event);
        QFETCH(QVariantMap, first);
        QFETCH(QVariantMap, second);
        QFETCH(double, after);
        QFETCH(bool, secondPasses);
        ManualClock clock;
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.reader());
        QVERIFY(throttle.allowEmit(event, first));
        clock.advance(after);
        QCOMPARE(throttle.allowEmit(event, second), secondPasses);
        // A refused send recorded nothing: the window still runs from the first send.
        if (!secondPasses && after >= 0) {
            // Moves to exactly 60 s after the first send (after 59.9 s, another 0.1 s). Passing
            // there shows the refused send did not restart the window.
            clock.advance(60 - after);
            QVERIFY(throttle.allowEmit(event, second));
        }
    }

    void keyTakesDiscriminatorsInListOrder_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("key");
        QTest::newRow("none") << QVariantMap() << "e";
        QTest::newRow("Boolean") << QVariantMap{{QStringLiteral("on"), true}} << "e|on=true";
        QTest::newRow("list order, not property order")
            << QVariantMap{{QStringLiteral("step"), 2}, {QStringLiteral("slot"), QStringLiteral("a")}} << "e|slot=a|step=2";
        // The map holds these alphabetically (enabled, format, on, plan), yet the key follows the
        // discriminator list: plan, on, enabled, format.
        QTest::newRow("every later discriminator")
            << QVariantMap{{QStringLiteral("format"), QStringLiteral("docx")},
                           {QStringLiteral("enabled"), false},
                           {QStringLiteral("on"), true},
                           {QStringLiteral("plan"), QStringLiteral("pro")}}
            << "e|plan=pro|on=true|enabled=false|format=docx";
        // reason is a discriminator and size is not.
        QTest::newRow("others left out") << QVariantMap{{QStringLiteral("size"), 3}, {QStringLiteral("reason"), QStringLiteral("x")}}
                                         << "e|reason=x";
        // An empty string still adds its discriminator, as variant= with nothing after it.
        QTest::newRow("empty string kept") << QVariantMap{{QStringLiteral("variant"), QString()}} << "e|variant=";
        // Whole doubles keep ".0", so they never match an integer of the same value. Negative zero
        // keeps its sign. 1e15 stays in fixed notation, while 1e17 switches to exponent form.
        QTest::newRow("whole double") << QVariantMap{{QStringLiteral("step"), 1.0}} << "e|step=1.0";
        QTest::newRow("fraction") << QVariantMap{{QStringLiteral("step"), 2.5}} << "e|step=2.5";
        QTest::newRow("negative zero") << QVariantMap{{QStringLiteral("step"), -0.0}} << "e|step=-0.0";
        QTest::newRow("large whole double") << QVariantMap{{QStringLiteral("step"), 1e15}} << "e|step=1000000000000000.0";
        QTest::newRow("beyond 2^54") << QVariantMap{{QStringLiteral("step"), 1e17}} << "e|step=1e+17";
        QTest::newRow("small") << QVariantMap{{QStringLiteral("step"), 0.0001}} << "e|step=0.0001";
        // 0.0001 is written out in full, but 0.00001 becomes 1e-05 with a two-digit exponent.
        QTest::newRow("tiny") << QVariantMap{{QStringLiteral("step"), 0.00001}} << "e|step=1e-05";
        // 9007199254740993 is 2^53 + 1, which no double holds. The exact digits show integers are
        // rendered without passing through double.
        QTest::newRow("64-bit integer") << QVariantMap{{QStringLiteral("step"), Q_INT64_C(9007199254740993)}}
                                        << "e|step=9007199254740993";
    }
    void keyTakesDiscriminatorsInListOrder()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QString, key);
        // Static, and takes the options, which supply the discriminator list applied here.
        QCOMPARE(AnalyticsEmitThrottle::coalescingKey(QStringLiteral("e"), properties,
                                                       AnalyticsEmitThrottleOptions::production()),
                 key);
    }

    // Two hundred distinct events in one instant pass and the next waits 0.3 s for a
    // token; an idle hour refills no more than the full budget.
    void budgetCapsTheRate_data()
    {
        QTest::addColumn<double>("idleFirst");
        QTest::newRow("fresh") << 0.0;
        QTest::newRow("after an idle hour") << 3600.0;
    }
    void budgetCapsTheRate()
    {
        QFETCH(double, idleFirst);
        ManualClock clock;
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.reader());
        // An hour of idle refill before the first send still caps the budget at 200, so the 201st
        // is refused just as when fresh.
        clock.advance(idleFirst);
        drainBudget(throttle);
        QVERIFY(!throttle.allowEmit(QStringLiteral("late")));
        // At 0.2 s after the drain no token has come back; at 0.3 s one has.
        clock.advance(0.2);
        QVERIFY(!throttle.allowEmit(QStringLiteral("late")));
        clock.advance(0.1);
        // Nothing was recorded for the refused key: it passes now.
        QVERIFY(throttle.allowEmit(QStringLiteral("late")));
        // The token regained at 0.3 s went to "late", so "later" at the same instant is refused.
        QVERIFY(!throttle.allowEmit(QStringLiteral("later")));
    }

    void clockGoingBackRefillsNothing()
    {
        ManualClock clock;
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.reader());
        drainBudget(throttle);
        const QDateTime drained = clock.now;
        // Ten seconds back, and then 0.3 s on, is still 9.7 s before the drain. The budget is
        // still empty there, so the backward step refilled nothing.
        clock.advance(-10);
        QVERIFY(!throttle.allowEmit(QStringLiteral("a")));
        clock.advance(0.3); // 0.3 s after the backward reading, still before the drain
        QVERIFY(!throttle.allowEmit(QStringLiteral("a")));
        // 300 ms after the drain instant the token is back, just as it would be without the
        // backward step.
        clock.now = drained.addMSecs(300);
        QVERIFY(throttle.allowEmit(QStringLiteral("a")));
    }

    // Keys recorded at `firstAt` seconds, then `laterCount` keys at `laterAt`: how
    // many stay recorded.
    void pruningDropsOnlyExpiredKeys_data()
    {
        QTest::addColumn<int>("firstCount");
        QTest::addColumn<int>("laterCount");
        QTest::addColumn<double>("laterAt");
        QTest::addColumn<int>("remaining");
        // 256 keys at 0 s, then one more at 60 s: the 257th key triggers a scan. All 256 are a
        // full window old, so only the new one stays.
        QTest::newRow("257th key prunes the old ones") << 256 << 1 << 60.0 << 1;
        // With 256 keys in total no scan runs, so the 255 expired keys stay.
        QTest::newRow("256 keys are never scanned") << 255 << 1 << 60.0 << 256;
        QTest::newRow("just inside the window") << 256 << 1 << 59.9 << 257;
        // Nothing is a window old at 59 s, so all 300 keys stay, though well above 256.
        QTest::newRow("300 young keys stay whole") << 150 << 150 << 59.0 << 300;
        // 200 keys at 0 s, then at 61 s the 57th new key brings the count to 257. The scan drops
        // the 200 old ones, leaving 57, and the remaining 43 make 100.
        QTest::newRow("old ones go, young ones stay") << 200 << 100 << 61.0 << 100;
    }
    void pruningDropsOnlyExpiredKeys()
    {
        QFETCH(int, firstCount);
        QFETCH(int, laterCount);
        QFETCH(double, laterAt);
        QFETCH(int, remaining);
        ManualClock clock;
        // A budget of 10000 keeps tokens from refusing any of the up to 300 distinct keys, so only
        // pruning affects the count.
        AnalyticsEmitThrottle throttle(options(60, 10000, 0.3), clock.reader());
        for (int i = 0; i < firstCount; ++i)
            QVERIFY(throttle.allowEmit(QStringLiteral("first_%1").arg(i)));
        clock.advance(laterAt);
        for (int i = 0; i < laterCount; ++i)
            QVERIFY(throttle.allowEmit(QStringLiteral("later_%1").arg(i)));
        QCOMPARE(throttle.recordedKeyCount(), qsizetype(remaining));
    }

    // Refill, test, spend and record are one step: eight threads racing for a budget
    // of 200 get exactly 200 sends, and one key passes once.
    void threadsShareOneBudget()
    {
        ManualClock clock; // never moves: nothing refills
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.reader());
        QAtomicInt passed;
        QAtomicInt sharedPassed;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back(QThread::create([&, t] {
                for (int i = 0; i < 100; ++i) {
                    // 800 attempts on one key across all threads: the first to pass records it,
                    // and every later one is a repeat.
                    if (throttle.allowEmit(QStringLiteral("shared"), {{QStringLiteral("source"), QStringLiteral("x")}}))
                        sharedPassed.fetchAndAddRelaxed(1);
                    if (throttle.allowEmit(QStringLiteral("t%1_%2").arg(t).arg(i)))
                        passed.fetchAndAddRelaxed(1);
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        QCOMPARE(sharedPassed.loadRelaxed(), 1);
        // 200 tokens minus the one the shared key took leaves 199 for the 800 distinct events.
        QCOMPARE(passed.loadRelaxed(), 199);
    }
};

QTEST_GUILESS_MAIN(tst_AnalyticsEmitThrottle)
#include "tst_AnalyticsEmitThrottle.moc"
