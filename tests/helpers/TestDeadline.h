#pragma once

#include <QtCore/qtestsupport_core.h>
#include <QtGlobal>

#include <chrono>
#include <climits>

// How long a test may go on waiting for something: until shortly before CTest would stop
// it. sorvane_add_test hands each test its CTest limit as SORVANE_TEST_TIMEOUT, so a busy
// or a small machine gets all the time the test was given, while a condition that never
// comes still ends in the test's own message rather than in CTest's kill.
namespace TestDeadline {

// When this process started, near enough: set while the program initialises.
inline const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

// The test's whole limit; a test run by hand gets CTest's usual one.
inline qint64 limitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("SORVANE_TEST_TIMEOUT", &ok);
    return qint64(ok && seconds > 0 ? seconds : 300) * 1000;
}

// The end of the row of a table that runs now, when rows share the limit (startRow).
inline std::chrono::steady_clock::time_point rowEnd = std::chrono::steady_clock::time_point::max();

// What is left of the limit, less the time to report a failure and clean up; within a
// row that has its share of the limit, what is left of that share.
inline int remainingMs()
{
    using namespace std::chrono;
    const qint64 limit = limitMs();
    const qint64 margin = qMax<qint64>(10000, limit / 10);
    const steady_clock::time_point now = steady_clock::now();
    qint64 left = limit - margin - duration_cast<milliseconds>(now - started).count();
    if (rowEnd != steady_clock::time_point::max())
        left = qMin(left, qint64(duration_cast<milliseconds>(rowEnd - now).count()));
    return int(qBound(qint64(0), left, qint64(INT_MAX)));
}

// The row that starts now gets an equal share of what is left among `rowsLeft` rows,
// itself included: a row that fails by waiting out its time leaves the rows after it
// theirs. Every wait that asks remainingMs() keeps to it.
inline void startRow(int rowsLeft)
{
    rowEnd = std::chrono::steady_clock::time_point::max();
    rowEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs() / qMax(1, rowsLeft));
}

// Waits, turning the event loop, until `condition` holds (anything that tests as true,
// a found optional say) or the test may wait no more.
template <typename Condition>
[[nodiscard]] bool waitFor(Condition condition)
{
    return QTest::qWaitFor([&] { return bool(condition()); }, remainingMs());
}

} // namespace TestDeadline
