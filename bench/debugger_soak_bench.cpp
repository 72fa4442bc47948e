// The debugging server's soak as figures: requests per second answered to its well-behaved
// clients and the peak of the library's memory, with one client alone, with a hundred, and with
// a hundred beside hostile peers; AI threads hit breakpoints and host threads read streams in
// all. ZELM_SOAK_SECONDS sets each run's length (default 5).
#include <benchmark/benchmark.h>

#include "../tests/debugger/soakharness.h"
#include "common/debug/logmanager.h"
#include "common/library.h"

namespace {

void BM_DebuggerSoak(benchmark::State& state)
{
    ZelmTest::Soak::Options options;
    options.clients = static_cast<int>(state.range(0));
    options.hostiles = static_cast<int>(state.range(1));
    options.aiThreads = static_cast<int>(state.range(2));
    options.seconds = ZelmTest::Soak::secondsFromEnvironment(5);
    for (auto _ : state) {
        ZelmTest::Soak::Run soak(options);
        if (!soak.start()) {
            state.SkipWithError("server did not start");
            break;
        }
        // The records of every accepted connection would weigh on the figures.
        ZELM::Common::Library::getLogReporter()->enableLogType(ZELM::Common::Debug::LOGTYPE_MESSAGE, false);
        const ZelmTest::Soak::Figures figures = soak.run();
        std::string failure;
        for (const ZelmTest::Soak::ClientResult& client : figures.clients)
            if (failure.empty() && !client.failure.empty())
                failure = client.failure;
        state.SetIterationTime(figures.seconds);
        state.counters["requests_per_s"] = static_cast<double>(figures.requests) / figures.seconds;
        state.counters["slowest_reply_ms"] = static_cast<double>(figures.worstReplyMs);
        state.counters["peak_MiB"] = static_cast<double>(figures.memoryPeak) / 1048576.0;
        state.counters["start_MiB"] = static_cast<double>(figures.memoryBefore) / 1048576.0;
        state.counters["hostile_rounds"] = static_cast<double>(figures.hostileRounds);
        state.counters["holds"] = static_cast<double>(figures.holds);
        state.counters["stream_reads"] = static_cast<double>(figures.streamReads);
        soak.stop();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
}
BENCHMARK(BM_DebuggerSoak)
    ->ArgNames({"clients", "hostiles", "ai"})
    ->Args({1, 0, 4})
    ->Args({100, 0, 4})
    ->Args({100, 8, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

// The soak initialises the library itself, over its counting memory callback.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
