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

namespace {

// The library's memory (what it took from the host) may not pass this during the run.
constexpr std::uint64_t MEMORY_BOUND = 512ull * 1024 * 1024;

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
    ZelmTest::DebuggerClient last;
    ASSERT_TRUE(last.connect(soak.port()));
    const auto identified = last.identify("after", "soak");
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->first, 0u);

    std::printf("soak: %d clients, %.1f s, %.0f requests/s, slowest reply %lld ms, %llu hostile rounds, %llu holds, "
                "%llu stream reads, library memory %.1f MiB before, peak %.1f MiB\n",
                options.clients, figures.seconds, static_cast<double>(figures.requests) / figures.seconds,
                figures.worstReplyMs, static_cast<unsigned long long>(figures.hostileRounds),
                static_cast<unsigned long long>(figures.holds), static_cast<unsigned long long>(figures.streamReads),
                static_cast<double>(figures.memoryBefore) / 1048576.0,
                static_cast<double>(figures.memoryPeak) / 1048576.0);
}

} // namespace
