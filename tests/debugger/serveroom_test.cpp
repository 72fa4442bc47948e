// The server's start and stop while the host's memory callback refuses one allocation: every
// failure leaves nothing behind, and a start after memory returns works.
#include <algorithm>
#include <chrono>
#include <poll.h>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/debug/exceptions.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "support/assertrecorder.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"
#include "support/serverthreads.h"

using namespace ZELM::Common;
using Debugger::Server;

namespace {

Network::Sockets::HostAddress loopback(std::uint16_t port)
{
    return Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port);
}

// The step of the cycle that gave up (out-of-memory or a refusal), or 4 when all went through.
int failingCycle(std::uint16_t port)
{
    int step = 0;
    try {
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
        if (!Server::getInstance())
            return step;
        step = 1;
        if (!Server::runAsync(loopback(port)))
            return step;
        step = 2;
        if (!Server::exitAsync())
            return step;
        step = 3;
        Server::destroyInstance();
        return Server::getInstance() ? step : 4;
    } catch (Memory::OutOfMemoryException* exception) {
        delete exception;
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "std::bad_alloc escaped at step " << step << " instead of the library's exception";
    }
    return step;
}

// The allocations one whole cycle makes.
std::size_t cycleAllocations(ZelmTest::RecordingMemoryCallback& host, std::uint16_t port)
{
    const std::size_t before = host.allocCount();
    EXPECT_EQ(failingCycle(port), 4);
    return host.allocCount() - before;
}

TEST(ServerOutOfMemory, AFailedAllocationInTheLifeCycleLeavesNothingBehind)
{
    // No client connects: each cycle listens on a port the system picks, so a port that another
    // test's connection takes between two cycles cannot fail a cycle.
    const std::uint16_t port = 0;
    std::size_t total = 0;
    {
        auto* host = new ZelmTest::RecordingMemoryCallback;
        SharedPtr<Callback::MemoryCallback> callback(host);
        Interface::initLibrary(callback);
        ASSERT_TRUE(Network::InitializeNetwork());
        total = cycleAllocations(*host, port);
        ASSERT_TRUE(ZelmTest::serverThreadsGone());
        Network::CloseNetwork();
        Interface::closeLibrary();
        ASSERT_EQ(host->liveBlocks(), 0u);
    }
    ASSERT_GT(total, 100u);
    // Every allocation near the ends of the cycle, a sample in between: bounded in time.
    const std::size_t stride = std::max<std::size_t>(1, total / 300);
    for (std::size_t n = 0; n < total + 8; n += (n < 64 || n + 64 > total) ? 1 : stride) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        auto* host = new ZelmTest::RecordingMemoryCallback;
        SharedPtr<Callback::MemoryCallback> callback(host);
        Interface::initLibrary(callback);
        ASSERT_TRUE(Network::InitializeNetwork());
        host->failAfter(static_cast<long>(n));
        const int reached = failingCycle(port);

        host->failAfter(-1);
        // A refused allocation is reported to the host's assert callback by design; only the
        // reports of the cycle after it count.
        ZelmTest::AssertRecorder::instance().clear();
        // What a failed step left is given back by the next steps of the life cycle.
        if (reached == 2) {
            EXPECT_TRUE(Server::exitAsync());
        }
        if (reached < 4 && Server::getInstance())
            Server::destroyInstance();
        EXPECT_EQ(Server::getInstance(), nullptr);
        EXPECT_EQ(Debugger::RPCHelper::getInstance(), nullptr);
        EXPECT_TRUE(Reflection::ReflectionInterface::getDatatypeManager().isNull());
        // Memory is back: a whole cycle works.
        EXPECT_EQ(failingCycle(port), 4);
        EXPECT_TRUE(Reflection::ReflectionInterface::getDatatypeManager().isNull());
        EXPECT_TRUE(ZelmTest::serverThreadsGone());
        Network::CloseNetwork();
        Interface::closeLibrary();
        EXPECT_EQ(host->liveBlocks(), 0u);
        if (HasFailure())
            break;
    }
}

TEST(ServerOutOfMemory, TheServerThreadOutlivesAPassWithoutMemory)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    ASSERT_TRUE(Network::InitializeNetwork());
    ZelmTest::ThreadSafeLogCapture log;
    ZelmTest::logManager()->addLogListener(Debug::LOGTYPE_ERROR, &log);
    const std::uint16_t port = ZelmTest::freeLoopbackPort();
    Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
    ASSERT_TRUE(Server::runAsync(loopback(port)));
    ZelmTest::DebuggerClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.identify("c", "u"));

    // An idle pass takes no memory; accepting a connection does, so its pass meets the refusal.
    host->setFailing(true);
    ZelmTest::DebuggerClient late;
    ASSERT_TRUE(late.connect(port));
    const bool reported = log.waitFor("Debugger server pass ran out of memory");
    host->setFailing(false);
    ZelmTest::AssertRecorder::instance().clear();
    EXPECT_TRUE(reported);
    // The first connection is still served.
    const auto answer = client.identify("c", "u");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 0);

    EXPECT_TRUE(Server::exitAsync());
    Server::destroyInstance();
    ZelmTest::logManager()->removeLogListener(Debug::LOGTYPE_ERROR, &log);
    EXPECT_TRUE(ZelmTest::serverThreadsGone());
    Network::CloseNetwork();
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

// How a client's clientInfo request ended while one allocation of its handling was refused.
enum class IdentifyEnd
{
    ANSWERED,
    DROPPED,
    CLOSED,
    NOTHING
};

IdentifyEnd awaitIdentifyEnd(ZelmTest::DebuggerClient& client, ZelmTest::ThreadSafeLogCapture& log,
                             std::optional<std::uint8_t>& code)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{client.handle(), POLLIN, 0};
        if (poll(&entry, 1, 10) == 1) {
            const auto reply = client.receiveMessage(2000);
            if (!reply)
                return IdentifyEnd::CLOSED;
            ZelmTest::MessageParser parser(*reply);
            const auto id = parser.u32();
            code = parser.u8();
            return id && *id == 0x100000F ? IdentifyEnd::ANSWERED : IdentifyEnd::NOTHING;
        }
        if (log.count("Debugger server pass ran out of memory") != 0)
            return IdentifyEnd::DROPPED;
    }
    return IdentifyEnd::NOTHING;
}

// Bounded: a server thread that kept the mutex would make the test hang instead of fail.
bool serverMutexFree(Server& server)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        if (server.getMutex().tryLock()) {
            server.getMutex().unlock();
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

template <typename Condition> bool eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition())
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

TEST(ServerOutOfMemory, AClientInfoRequestThatMeetsARefusedAllocationKeepsTheConnectionAndItsRecordTogether)
{
    long total = -1;
    for (long n = -1; total < 0 || n < total + 8; ++n) {
        SCOPED_TRACE("refused allocation " + std::to_string(n));
        auto* host = new ZelmTest::RecordingMemoryCallback;
        SharedPtr<Callback::MemoryCallback> callback(host);
        Interface::initLibrary(callback);
        ASSERT_TRUE(Network::InitializeNetwork());
        ZelmTest::ThreadSafeLogCapture log;
        ZelmTest::logManager()->addLogListener(Debug::LOGTYPE_ERROR, &log);
        const std::uint16_t port = ZelmTest::freeLoopbackPort();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
        Server* server = Server::getInstance();
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(Server::runAsync(loopback(port)));
        ZelmTest::DebuggerClient client;
        ASSERT_TRUE(client.connect(port));
        ASSERT_TRUE(eventually([&] { return server->getClientCount() == 1; }));

        // The first round refuses nothing and counts what the request takes.
        const std::size_t before = host->allocCount();
        host->failOnce(n);
        ASSERT_TRUE(client.sendMessage(ZelmTest::clientInfoMessage("c", "u", 2)));
        std::optional<std::uint8_t> code;
        const IdentifyEnd end = awaitIdentifyEnd(client, log, code);
        host->failOnce(-1);
        if (n < 0) {
            ASSERT_EQ(end, IdentifyEnd::ANSWERED);
            total = static_cast<long>(host->allocCount() - before);
            ASSERT_GT(total, 0);
        }
        ASSERT_NE(end, IdentifyEnd::NOTHING);
        ASSERT_TRUE(serverMutexFree(*server));
        if (end == IdentifyEnd::ANSWERED) {
            EXPECT_EQ(code, std::optional<std::uint8_t>(0));
        }

        // A connection that stays keeps its record: it identifies itself (again); one that was
        // dropped took its record along.
        if (end == IdentifyEnd::CLOSED) {
            EXPECT_TRUE(eventually([&] { return server->getClientCount() == 0; }));
        } else {
            const auto again = client.identify("c", "u");
            ASSERT_TRUE(again);
            EXPECT_EQ(again->first, 0);
            EXPECT_EQ(server->getClientCount(), 1u);
        }
        ZelmTest::DebuggerClient next;
        ASSERT_TRUE(next.connect(port));
        const auto answer = next.identify("d", "v");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, 0);

        EXPECT_TRUE(Server::exitAsync());
        Server::destroyInstance();
        ZelmTest::logManager()->removeLogListener(Debug::LOGTYPE_ERROR, &log);
        EXPECT_TRUE(ZelmTest::serverThreadsGone());
        ZelmTest::expectOnlyExhaustionReports();
        Network::CloseNetwork();
        Interface::closeLibrary();
        EXPECT_EQ(host->liveBlocks(), 0u);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

} // namespace
