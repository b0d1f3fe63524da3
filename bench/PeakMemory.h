#pragma once

#include <QByteArray>
#include <QFile>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// The process's resident memory from /proc/self/status ("VmRSS", "VmHWM"), in KiB; 0
// when it cannot be read.
inline long processStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// The peak resident memory of one run of a benchmark (each repetition is a run, and so
// is each of the runs the library makes to pick an iteration count). Made before the
// loop, it starts the peak from what is resident then; report() gives it as the
// counter "peak_rss_MiB" and fails the run when it lies more than `marginMiB` above the
// first run of the same `key`: work left behind by one iteration piles up under the
// next, and a peak that grows with every repetition shows it.
class PeakMemory
{
public:
    PeakMemory()
    {
        // "5" resets the high-water mark to the current size (Linux 4.0 on). Where that
        // is refused the peak is the process's own, which grows just the same.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }

    void report(benchmark::State &state, const std::string &key, double marginMiB) const
    {
        const double peakMiB = double(processStatusKiB("VmHWM")) / 1024.0;
        state.counters["peak_rss_MiB"] = peakMiB;
        static std::map<std::string, double> firstPeakMiB;
        const auto [first, isFirst] = firstPeakMiB.emplace(key, peakMiB);
        if (!isFirst && !state.error_occurred() && peakMiB > first->second + marginMiB) {
            const std::string message = "peak memory grew from " + std::to_string(int(first->second)) + " MiB in the first run to "
                + std::to_string(int(peakMiB)) + " MiB";
            state.SkipWithError(message.c_str());
        }
    }
};
