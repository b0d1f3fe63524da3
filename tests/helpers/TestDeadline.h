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

// What is left of the limit, less the time to report a failure and clean up.
inline int remainingMs()
{
    using namespace std::chrono;
    const qint64 limit = limitMs();
    const qint64 margin = qMax<qint64>(10000, limit / 10);
    const qint64 elapsed = duration_cast<milliseconds>(steady_clock::now() - started).count();
    return int(qBound(qint64(0), limit - margin - elapsed, qint64(INT_MAX)));
}

// Waits, turning the event loop, until `condition` holds (anything that tests as true,
// a found optional say) or the test may wait no more.
template <typename Condition>
[[nodiscard]] bool waitFor(Condition condition)
{
    return QTest::qWaitFor([&] { return bool(condition()); }, remainingMs());
}

} // namespace TestDeadline
