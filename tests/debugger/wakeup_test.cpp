// Messages that other threads hand to the server, and a stop, do not wait for the end of the
// reactor's select time-out: with a long time-out both still happen at once.
#include <chrono>

#include <gtest/gtest.h>

#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "soakclient.h"

using namespace ZELM::Common;
using Debugger::Server;
using ZelmTest::MessageBytes;

namespace {

constexpr int LONG_WAIT_MS = 30000;

int add(int a, int b)
{
    return a + b;
}

class WakeUp : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(LONG_WAIT_MS));
        Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        Server::getInstance()->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &add);
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
    }
    void TearDown() override
    {
        if (Server::getInstance())
            Server::destroyInstance();
        DebuggerTest::TearDown();
    }
    std::uint16_t mPort = 0;
};

TEST_F(WakeUp, RepliesFromOtherThreadsAndTheStopDoNotWaitForTheTimeOut)
{
    ZelmTest::DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    ASSERT_TRUE(client.identify("pc", "me"));
    const auto call =
        ZelmTest::concat(ZelmTest::concat(MessageBytes(0x1000024).string("add").bytes(), ZelmTest::tagged32(3, 1)),
                         ZelmTest::tagged32(3, 2));
    // Each reply leaves the RPC thread while the server thread waits in select.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.sendMessage(call));
        EXPECT_EQ(client.receiveMessage(LONG_WAIT_MS / 2),
                  ZelmTest::concat(MessageBytes(0x1000025).string("add").bytes(), ZelmTest::tagged32(3, 3)));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Server::exitAsync());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LONG_WAIT_MS / 2));
}

} // namespace
