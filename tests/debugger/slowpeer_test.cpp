// Peers that do not take their replies: one that asks and asks without reading holds only a
// bounded number of replies in the server, and gets all of them once it reads; one that resets
// its connection under unsent replies is dropped without a report to the host.
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/debugger/server.h"
#include "common/debugger/tcppacketreceivehandler.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "soakharness.h"

using namespace ZELM::Common;
using Debugger::Server;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;

namespace {

class SlowPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        mMemory = new ZelmTest::Soak::CountingMemoryCallback();
        Interface::initLibrary(SharedPtr<Callback::MemoryCallback>(mMemory));
        ASSERT_TRUE(Network::InitializeNetwork());
        ZelmTest::logManager()->addLogListener(Debug::LOGTYPE_ERROR, &mLog);
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
    }
    void TearDown() override
    {
        if (Server::getInstance())
            Server::destroyInstance();
        ZelmTest::logManager()->removeLogListener(Debug::LOGTYPE_ERROR, &mLog);
        Network::CloseNetwork();
        Interface::closeLibrary();
    }
    // Requests for a module nobody has: each is answered with a refusal of its own.
    static Bytes requests(int count)
    {
        Bytes burst;
        for (int i = 0; i < count; ++i)
            burst = ZelmTest::concat(
                burst,
                ZelmTest::framed(MessageBytes(0x1000010).u32(9).u32(static_cast<std::uint32_t>(i)).u32(0).bytes()));
        return burst;
    }

    ZelmTest::Soak::CountingMemoryCallback* mMemory = nullptr;
    ZelmTest::ThreadSafeLogCapture mLog;
    std::uint16_t mPort = 0;
};

TEST_F(SlowPeer, RepliesWaitingForAPeerAreBoundedAndAllArrive)
{
    constexpr int COUNT = 2000;
    DebuggerClient deaf;
    ASSERT_TRUE(deaf.connect(mPort));
    mMemory->resetPeak();
    const std::uint64_t before = mMemory->liveBytes();
    ASSERT_TRUE(deaf.sendRaw(requests(COUNT)));
    // Others are served meanwhile.
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("pc", "me"));
    // Every reply comes, in order, once the peer reads.
    for (int i = 0; i < COUNT; ++i) {
        const auto reply = deaf.receiveMessage();
        ASSERT_TRUE(reply) << i;
        ZelmTest::MessageParser parser(*reply);
        EXPECT_EQ(parser.u32(), 0x1000011u);
        EXPECT_EQ(parser.u32(), 9u);
        ASSERT_EQ(parser.u32(), static_cast<std::uint32_t>(i));
    }
    // Each reply is built in a stream of 64 KiB blocks: the whole burst at once would be 125 MiB.
    EXPECT_LT(mMemory->peakBytes() - before,
              std::uint64_t{4} * Debugger::TCPPacketReceiveHandler::MAX_UNSENT_MESSAGES * 65536);
}

TEST_F(SlowPeer, APeerResettingUnderUnsentRepliesIsDroppedQuietly)
{
    DebuggerClient rude;
    ASSERT_TRUE(rude.connect(mPort));
    ASSERT_TRUE(rude.sendRaw(requests(5000)));
    // Closing with unread data, and no lingering, resets the connection.
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(rude.handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    rude.close();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Server::getInstance()->getClientCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(Server::getInstance()->getClientCount(), 0u);
    DebuggerClient next;
    ASSERT_TRUE(next.connect(mPort));
    const auto identified = next.identify("pc", "me");
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->first, 0u);
}

} // namespace
