// The hop behind the GUI thread's queue: it runs after the work queued before it, and
// a hop the queue drops unrun still ends its coroutine instead of leaving it waiting.
#include "account/QueuedHop.h"

#include <QCoro/QCoroTask>

#include <QEvent>
#include <QStringList>
#include <QTest>

namespace {

QCoro::Task<void> hopThenNote(QStringList *steps)
{
    const bool ran = co_await QueuedHop();
    *steps << (ran ? QStringLiteral("after the hop") : QStringLiteral("hop dropped"));
}

} // namespace

class tst_QueuedHop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resumesBehindQueuedWork()
    {
        QStringList steps;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&steps] { steps << QStringLiteral("queued before"); }, Qt::QueuedConnection);
        auto task = hopThenNote(&steps);
        QVERIFY(!task.isReady());
        QTRY_VERIFY(task.isReady());
        QCOMPARE(steps, (QStringList{QStringLiteral("queued before"), QStringLiteral("after the hop")}));
    }

    // The application drops what is still queued when it ends; a coroutine waiting
    // there is resumed, told so, and its frame freed.
    void aDroppedHopEndsItsCoroutine()
    {
        QStringList steps;
        auto task = hopThenNote(&steps);
        QVERIFY(!task.isReady());
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        QVERIFY(task.isReady());
        QCOMPARE(steps, QStringList{QStringLiteral("hop dropped")});
    }
};

QTEST_GUILESS_MAIN(tst_QueuedHop)
#include "tst_QueuedHop.moc"
