/*
 * Tests how TokenRefresher merges and orders token refreshes. Each test drives refresh() with a
 * Script whose perform step waits at a Gate until the test opens it, so the test decides when a
 * request ends. The Script also counts how many performs ran and how many overlapped. Callers that
 * present the same token share one perform, a token that has already rotated is answered from the
 * remembered session, and different tokens are performed one at a time. outcome() reads each
 * task's result as text, and Script::rotated records every onRotated call as "token->tvs".
 */
#include "../AwaitTask.h"
#include "client/TokenRefresher.h"
#include "records/TolvernError.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QTest>

#include <memory>

namespace {

// Keeps a refresh open until the test lets it finish.
class Gate : public QObject
{
    Q_OBJECT
public:
    // One emit resumes every perform currently awaiting opened, so a single open() releases all
    // gated performs at once. Performs started afterwards wait for the next open().
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Builds a successful response whose refreshToken is "next_" plus the tvs; for example "tvs_A1"
// gives "next_tvs_A1". The tests only compare tvs.
TvsResponse session(const QString &tvs)
{
    TvsResponse response;
    response.ok = true;
    response.tvs = tvs;
    response.refreshToken = QStringLiteral("next_") + tvs;
    return response;
}

// A perform step that counts its calls and waits at the gate before answering
// `answer` (or throwing `error`).
struct Script {
    Gate gate;
    // Counts calls of the perform lambdas, not calls of refresh(). A caller that joins an open
    // refresh adds nothing here.
    int performed = 0;
    // Number of performs that have started but not yet passed the gate.
    int running = 0;
    // Peak of running. A value of 1 shows that no two performs ever overlapped.
    int mostAtOnce = 0;
    QStringList rotated;

    // The lambda captures this, so the Script must outlive any perform that is still suspended.
    // With wait false the step finishes without suspending. The step either throws error, or
    // returns the session for answer together with the optional rejection.
    TokenRefresher::Perform perform(const QString &answer, std::optional<TolvernError> error = std::nullopt,
                                    std::optional<TolvernError> rejection = std::nullopt, bool wait = true)
    {
        return [this, answer, error, rejection, wait]() -> QCoro::Task<TokenRefresher::Rotation> {
            ++performed;
            // Pre-increment first, then take the peak, so the current perform is included in
            // mostAtOnce.
            mostAtOnce = std::max(mostAtOnce, ++running);
            if (wait)
                co_await qCoro(&gate, &Gate::opened);
            --running;
            // Thrown after running is decremented, so a failed perform never inflates later
            // overlap counts.
            if (error)
                throw *error;
            // A rejection travels together with a real session;
            // blockedVersionKeepsTheRotatedSession relies on this pairing.
            co_return TokenRefresher::Rotation{session(answer), rejection};
        };
    }
    TokenRefresher::OnRotated onRotated()
    {
        // Records, for example, "A->tvs_A1" for token A rotated to session tvs_A1.
        return [this](const QString &token, const TvsResponse &response) { rotated << token + QStringLiteral("->") + response.tvs; };
    }
};

// The result of a finished task, or the text of its error.
QString outcome(QCoro::Task<TvsResponse> &task)
{
    // Returns tvs on success, or "error: " plus the description when a TolvernError is thrown.
    // Other exception types propagate. The task is moved from, so each task can be passed here
    // only once.
    try {
        return awaitTask(std::move(task)).tvs;
    } catch (const TolvernError &error) {
        return QStringLiteral("error: ") + error.errorDescription();
    }
}

} // namespace

class tst_TokenRefresher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameTokenSharesOneRefresh();
    void rotatedTokenIsAnsweredFromMemory();
    void otherTokenIsServedAfresh();
    void otherTokenAlreadyRotatedIsAnsweredFromMemory();
    void failureReachesEveryWaiterAndLeavesNoTrace();
    void refreshEndsAndIsRecordedWithoutWaiters();
    void blockedVersionKeepsTheRotatedSession();
    void waitersEndWhenTheRefresherGoesAway();
};

// The second caller presents A while the first perform is still gated. Its own perform ("wrong")
// never runs and its onRotated is not called, yet it receives the first caller's session.
void tst_TokenRefresher::sameTokenSharesOneRefresh()
{
    TokenRefresher refresher;
    Script script;
    auto first = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1")), script.onRotated());
    auto second = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong")), script.onRotated());
    QCOMPARE(script.performed, 1);
    script.gate.open();
    QCOMPARE(outcome(first), QStringLiteral("tvs_A1"));
    QCOMPARE(outcome(second), QStringLiteral("tvs_A1"));
    QCOMPARE(script.rotated, QStringList{QStringLiteral("A->tvs_A1")});
}

// wait is false everywhere here, so each refresh completes without a gate. The third call would
// return "wrong" if it performed.
void tst_TokenRefresher::rotatedTokenIsAnsweredFromMemory()
{
    TokenRefresher refresher;
    Script script;
    auto first = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1"), {}, {}, false));
    QCOMPARE(outcome(first), QStringLiteral("tvs_A1"));
    // Token B rotates later; A is then answered with the latest session, sending nothing.
    auto other = refresher.refresh(QStringLiteral("B"), script.perform(QStringLiteral("tvs_B1"), {}, {}, false));
    QCOMPARE(outcome(other), QStringLiteral("tvs_B1"));
    auto again = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong"), {}, {}, false));
    QCOMPARE(outcome(again), QStringLiteral("tvs_B1"));
    QCOMPARE(script.performed, 2);
}

// Two different tokens are both started before either ends, to show that the second is queued
// rather than run alongside the first.
void tst_TokenRefresher::otherTokenIsServedAfresh()
{
    TokenRefresher refresher;
    Script script;
    auto forA = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1")), script.onRotated());
    auto forB = refresher.refresh(QStringLiteral("B"), script.perform(QStringLiteral("tvs_B1")), script.onRotated());
    // B's refresh waits for A's to end: one request at a time.
    QCOMPARE(script.performed, 1);
    script.gate.open();
    // Spins the event loop until B's perform starts, which only happens after A's has finished.
    // The second open() then releases B.
    QVERIFY(QTest::qWaitFor([&] { return script.performed == 2; }));
    script.gate.open();
    QCOMPARE(outcome(forA), QStringLiteral("tvs_A1"));
    QCOMPARE(outcome(forB), QStringLiteral("tvs_B1"));
    QCOMPARE(script.mostAtOnce, 1);
    // Rotation callbacks arrive in the order the refreshes ran.
    QCOMPARE(script.rotated, (QStringList{QStringLiteral("A->tvs_A1"), QStringLiteral("B->tvs_B1")}));
}

void tst_TokenRefresher::otherTokenAlreadyRotatedIsAnsweredFromMemory()
{
    TokenRefresher refresher;
    Script script;
    auto forB = refresher.refresh(QStringLiteral("B"), script.perform(QStringLiteral("tvs_B1"), {}, {}, false));
    QCOMPARE(outcome(forB), QStringLiteral("tvs_B1"));
    auto forA = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1")));
    // B is consumed: answered at once, even while A's refresh runs.
    auto againB = refresher.refresh(QStringLiteral("B"), script.perform(QStringLiteral("wrong")));
    // Checked before the gate opens, so B's answer cannot depend on A's refresh finishing.
    QVERIFY(againB.isReady());
    QCOMPARE(outcome(againB), QStringLiteral("tvs_B1"));
    script.gate.open();
    QCOMPARE(outcome(forA), QStringLiteral("tvs_A1"));
    QCOMPARE(script.performed, 2);
}

// One failing perform is shared by both callers. The failure must not be remembered: the next
// attempt with A performs again.
void tst_TokenRefresher::failureReachesEveryWaiterAndLeavesNoTrace()
{
    TokenRefresher refresher;
    Script script;
    const TolvernError refused = TolvernError::serverError(400, QStringLiteral("invalid_grant"));
    // An empty answer is never used because the error is thrown first.
    auto first = refresher.refresh(QStringLiteral("A"), script.perform(QString(), refused), script.onRotated());
    auto second = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong")));
    script.gate.open();
    const QString expected = QStringLiteral("error: ") + refused.errorDescription();
    QCOMPARE(outcome(first), expected);
    QCOMPARE(outcome(second), expected);
    // onRotated is never called when no session came back.
    QVERIFY(script.rotated.isEmpty());

    // performed reaching 2 shows that A was not treated as consumed after the failure.
    auto retry = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1"), {}, {}, false));
    QCOMPARE(outcome(retry), QStringLiteral("tvs_A1"));
    QCOMPARE(script.performed, 2);
}

// The only task is destroyed while its perform is gated. The refresh must still run to the end and
// remember its session.
void tst_TokenRefresher::refreshEndsAndIsRecordedWithoutWaiters()
{
    TokenRefresher refresher;
    Script script;
    {
        // The caller goes away while the refresh is open; no onRotated either.
        auto abandoned = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1")));
    }
    // Resumes the perform even though no caller holds a task for it any more.
    script.gate.open();
    auto later = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong"), {}, {}, false));
    // Answered from memory: "wrong" is not performed and performed stays 1.
    QCOMPARE(outcome(later), QStringLiteral("tvs_A1"));
    QCOMPARE(script.performed, 1);
}

// A perform that returns both a session and a rejection: callers get the error, but the new
// session is still handed to onRotated and kept.
void tst_TokenRefresher::blockedVersionKeepsTheRotatedSession()
{
    TokenRefresher refresher;
    Script script;
    const TolvernError upgrade = TolvernError::requiresUpgrade(QStringLiteral("2.0.0"));
    // The rejection is the third argument; the session tvs_A1 comes back with it.
    auto first = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1"), {}, upgrade),
                                   script.onRotated());
    auto second = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong")));
    script.gate.open();
    const QString expected = QStringLiteral("error: ") + upgrade.errorDescription();
    QCOMPARE(outcome(first), expected);
    QCOMPARE(outcome(second), expected);
    // The spent token's successor was handed on and kept: A is not presented again.
    QCOMPARE(script.rotated, QStringList{QStringLiteral("A->tvs_A1")});
    auto later = refresher.refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong"), {}, {}, false));
    QCOMPARE(outcome(later), QStringLiteral("tvs_A1"));
    QCOMPARE(script.performed, 1);
}

// The refresher is destroyed while A's perform is gated, a second caller waits on it, and B is
// queued behind it.
void tst_TokenRefresher::waitersEndWhenTheRefresherGoesAway()
{
    auto refresher = std::make_unique<TokenRefresher>();
    Script script;
    auto first = refresher->refresh(QStringLiteral("A"), script.perform(QStringLiteral("tvs_A1")), script.onRotated());
    auto second = refresher->refresh(QStringLiteral("A"), script.perform(QStringLiteral("wrong")));
    // B's perform never starts, which is why performed stays 1 at the end.
    auto forB = refresher->refresh(QStringLiteral("B"), script.perform(QStringLiteral("tvs_B1")));
    refresher.reset();
    // Every caller is answered at once, none left waiting for a signal that cannot come.
    QVERIFY(first.isReady());
    QVERIFY(second.isReady());
    QVERIFY(forB.isReady());
    const QString expected = QStringLiteral("error: ") + TolvernError::networkUnavailable().errorDescription();
    // Every waiter gets networkUnavailable, including B, which never reached its perform.
    QCOMPARE(outcome(first), expected);
    QCOMPARE(outcome(second), expected);
    QCOMPARE(outcome(forB), expected);
    // The request still out ends later and touches nothing of the refresher.
    script.gate.open();
    // QTRY_COMPARE keeps processing events while it retries. The check therefore holds whether the
    // callback runs inside open() or on a later turn of the loop.
    QTRY_COMPARE(script.rotated, QStringList{QStringLiteral("A->tvs_A1")});
    QCOMPARE(script.performed, 1);
}

// Runs the tests under a QCoreApplication, whose event loop carries the Gate signal to the
// awaiting coroutines.
QTEST_GUILESS_MAIN(tst_TokenRefresher)
#include "tst_TokenRefresher.moc"
