/*
 * Benchmarks the per-call cost of ErrorFirehoseClient::observeFromFacade at warning level, cycling
 * through a fixed set of log lines. A stub defaults source that reports consent as enabled is
 * installed first. The client is then built with a UTC clock and configured against a local
 * endpoint, all before the timed loop. Items processed equal iterations, so the report also gives
 * calls per second.
 */
#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/ErrorTelemetryDefaults.h"

#include <benchmark/benchmark.h>

#include <QMap>

#include <memory>

// observeFromFacade runs on whichever thread logs, often the GUI thread: the
// scrubbing and hashing it does before the lock is what a log call pays.
namespace {
// Defaults that report only the enabled key as present, with the value true; every other key reads
// as empty, and writes are dropped.
class ConsentOn : public ErrorTelemetryDefaults
{
public:
    bool contains(const QString &key) const override { return key == ErrorTelemetryConsent::Keys::enabled; }
    QVariant value(const QString &key) const override
    {
        return key == ErrorTelemetryConsent::Keys::enabled ? QVariant(true) : QVariant();
    }
    void setValue(const QString &, const QVariant &) override {}
};

struct LogLine {
    QString event;
    TolvernLogFields fields;
};

const QList<LogLine> &typicalLines()
{
    // Built once, on the first call, as a function-local static, so the timed loop only indexes
    // it. The lines mix a short event name with long free-text messages, so the scrubbing sees
    // both kinds.
    static const QList<LogLine> lines = {
        {QStringLiteral("request_server_failed"),
         {{"class", "server"}, {"status", "500"}, {"endpoint", "/api/app-sessions/refresh"}}},
        {QStringLiteral("Export to PDF failed for /home/jo/Documents/Quarterly notes.md: the file could not be written"),
         {{"category", "export"}}},
        {QStringLiteral("Session refresh for jo.doe@example.com at 2026-05-06T07:08:09.010Z gave 401 "
                        "(request 0190abcd-ef12-4a3b-9c8d-0123456789ab, account ta_0190abcdef12)"),
         {{"category", "auth"}}},
        {QStringLiteral("Autosave took 12345 ms"), {{"category", "documents"}}},
    };
    return lines;
}

void observeFromFacade(benchmark::State &state)
{
    ErrorTelemetryConsent::setDefaults(std::make_shared<ConsentOn>());
    ErrorFirehoseClient client([] { return QDateTime::currentDateTimeUtc(); }, 1.0);
    client.configure("sorvane", QStringLiteral("linux"), "1.1.18", QStringLiteral("6.1.0"), "install-1",
                     QUrl(QStringLiteral("http://127.0.0.1:9/")), nullptr);
    const QList<LogLine> &lines = typicalLines();
    qsizetype next = 0;
    for (auto _ : state) {
        const LogLine &line = lines.at(next);
        // Steps through indexes 0, 1, 2, 3, 0 and so on, so each of the four lines is observed
        // equally often.
        next = (next + 1) % lines.size();
        client.observeFromFacade(TolvernLogLevel::warning, line.event, line.fields);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(observeFromFacade)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
