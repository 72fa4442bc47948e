// The debugging server under load and attack over loopback: a hundred well-behaved clients
// work on their modules while AI threads change the model and hostile peers send what they
// like. Nothing may crash or report, memory stays bounded and every request is answered in time.
//
// The run lasts ZELM_SOAK_SECONDS seconds (default 3), e.g.
//   ZELM_SOAK_SECONDS=600 ctest --test-dir build/debug -R Soak --output-on-failure
// It prints its requests per second, its slowest reply and the peak of the library's memory.
#include <cstdio>

#include <gtest/gtest.h>

#include "debuggerclient.h"
#include "soakharness.h"
#include "support/failuresweep.h"

namespace {

// The library's memory (what it took from the host) may not pass this during the run.
constexpr std::uint64_t MEMORY_BOUND = 512ull * 1024 * 1024;

// A new client is identified.
void expectServing(std::uint16_t port)
{
    ZelmTest::DebuggerClient last;
    ASSERT_TRUE(last.connect(port));
    const auto identified = last.identify("after", "soak");
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->first, 0u);
}

TEST(Soak, ManyClientsHostilePeersAndAIThreads)
{
    ZelmTest::Soak::Options options;
    options.seconds = ZelmTest::Soak::secondsFromEnvironment(3);
    ZelmTest::Soak::Run soak(options);
    ASSERT_TRUE(soak.start());
    const ZelmTest::Soak::Figures figures = soak.run();

    for (const ZelmTest::Soak::ClientResult& client : figures.clients) {
        EXPECT_EQ(client.failure, "");
        EXPECT_GT(client.requests, 0u);
    }
    EXPECT_EQ(figures.hostileFailures, 0u);
    EXPECT_GT(figures.hostileRounds, 0u);
    EXPECT_LT(figures.memoryPeak, MEMORY_BOUND);
    EXPECT_EQ(figures.streamFailures, 0u);
    EXPECT_GT(figures.streamReads, 0u);
    EXPECT_GT(figures.holds, 0u);

    // Still serving after all of it.
    expectServing(soak.port());

    std::printf("soak: %d clients, %.1f s, %.0f requests/s, slowest reply %lld ms, %llu hostile rounds, %llu holds, "
                "%llu stream reads, library memory %.1f MiB before, peak %.1f MiB\n",
                options.clients, figures.seconds, static_cast<double>(figures.requests) / figures.seconds,
                figures.worstReplyMs, static_cast<unsigned long long>(figures.hostileRounds),
                static_cast<unsigned long long>(figures.holds), static_cast<unsigned long long>(figures.streamReads),
                static_cast<double>(figures.memoryBefore) / 1048576.0,
                static_cast<double>(figures.memoryPeak) / 1048576.0);
}

// The server under traffic (remote calls, holds of hits on attached instances, reads) while the
// host's memory callback refuses one allocation in ONE_IN at random: nothing ends the process or
// reaches the assert callback, no thread is left waiting, and once memory is back every request
// is answered.
constexpr std::uint32_t ONE_IN = 2000;

void soakWhileMemoryRunsOut(int streamReaders, bool reconnect)
{
    ZelmTest::Soak::Options options;
    options.clients = 16;
    options.hostiles = 0;
    options.streamReaders = streamReaders;
    options.seconds = ZelmTest::Soak::secondsFromEnvironment(4);
    options.failOneIn = ONE_IN;
    options.reconnectWhileFailing = reconnect;
    ZelmTest::Soak::Run soak(options);
    ASSERT_TRUE(soak.start());
    const ZelmTest::Soak::Figures figures = soak.run();

    EXPECT_GT(figures.refusedAllocations, 0u);
    EXPECT_EQ(figures.threadsLeftWaiting, 0);
    std::uint64_t lost = 0;
    for (const ZelmTest::Soak::ClientResult& client : figures.clients) {
        EXPECT_EQ(client.failure, "");
        lost += client.lost;
    }
    EXPECT_GT(figures.holds, 0u);
    EXPECT_EQ(figures.streamFailures, 0u);
    if (streamReaders > 0) {
        EXPECT_GT(figures.streamReads, 0u);
    }
    expectServing(soak.port());
    soak.stop();
    // The free-list allocator reports each chunk the host refused; nothing else may report.
    ZelmTest::expectOnlyExhaustionReports();

    std::printf("soak while memory runs out: %d clients, %.1f s, %llu requests (%llu without reply), %llu "
                "allocations refused, %llu holds, %llu stream reads\n",
                options.clients, figures.seconds, static_cast<unsigned long long>(figures.requests),
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(figures.refusedAllocations),
                static_cast<unsigned long long>(figures.holds), static_cast<unsigned long long>(figures.streamReads));
}

TEST(Soak, CallsAndHoldsWhileHostMemoryRunsOut)
{
    soakWhileMemoryRunsOut(0, false);
}

TEST(Soak, NetworkStreamReadsWhileHostMemoryRunsOut)
{
    soakWhileMemoryRunsOut(4, false);
}

TEST(Soak, ConnectionsThatComeAndGoWhileHostMemoryRunsOut)
{
    soakWhileMemoryRunsOut(0, true);
}

} // namespace
