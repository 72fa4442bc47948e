// Remote procedures of modules over loopback: which registrar a name reaches, for which
// client, and what destroying a module does to its calls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"

using namespace ZELM::Common;
using Debugger::Module;
using Debugger::RPCHelper;
using Debugger::Server;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::reportText;

namespace {

constexpr std::uint32_t CALL = 0x1000024;

// The five results differ, so the number in a reply tells which registrar a name reached: 1 is the
// server's, 2 and 10 belong to module a, 20 and 30 to module b.
int one()
{
    return 1;
}
int two()
{
    return 2;
}
int ten()
{
    return 10;
}
int twenty()
{
    return 20;
}
int thirty()
{
    return 30;
}

// The mutex guards both flags, and the condition variable announces a change to either: entered
// tells the test that the call runs, released lets the call return.
std::mutex gSlowMutex;
std::condition_variable gSlowChanged;
bool gSlowEntered = false;
bool gSlowReleased = false;

void slow()
{
    std::unique_lock<std::mutex> lock(gSlowMutex);
    gSlowEntered = true;
    gSlowChanged.notify_all();
    // The predicate covers a release that came before the wait and wake-ups without cause. The
    // limit only keeps a call that is never released from waiting for ever.
    gSlowChanged.wait_for(lock, std::chrono::seconds(120), [] { return gSlowReleased; });
}

// Holds the bytes readStream got, or 0 if it didn't find the stream. It is atomic because the
// call's thread writes it and the test's thread reads it.
std::atomic<std::uint64_t> gStreamRead{0};

// Reads 8 bytes of the caller's network stream 1: the call waits for the client's answer.
void readStream()
{
    SharedPtr<Debugger::NetworkStream> stream;
    unsigned char buffer[8];
    gStreamRead = Server::getInstance()->getNetworkStream(stream, 1) ? stream->read(buffer, 8) : 0;
}

Module* gSelf = nullptr;
// Starts as true, the result the test doesn't want, so finding false proves that the procedure ran
// and was refused.
std::atomic<bool> gSelfDestroyed{true};

void destroySelf()
{
    Module* module = gSelf;
    gSelfDestroyed = Server::getInstance()->destroyModule(module);
}

// Three registrars with overlapping names: "both" is in the server's and in a's, "shared" in a's
// and b's, "onlyB" in b's alone. One client holds both modules, so a call of its own can reach
// each of the three.
class ModuleRPCTest : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        mFirst = mServer->createModule("a", 1, 4);
        mSecond = mServer->createModule("b", 1, 4);
        ASSERT_TRUE(mFirst && mSecond);
        // Pins the order the tests rely on: a is the lower module, and one test looks it up by the
        // identifier 0.
        ASSERT_EQ(mFirst->getModuleID(), 0u);
        mFirst->attach();
        mSecond->attach();
        mServer->getFunctionRegistrar().registerFunction(BasicString<char>("both"), &one);
        mFirst->getRPCRegistrar().registerFunction(BasicString<char>("both"), &two);
        mFirst->getRPCRegistrar().registerFunction(BasicString<char>("shared"), &ten);
        mFirst->getRPCRegistrar().registerFunction(BasicString<char>("slow"), &slow);
        mFirst->getRPCRegistrar().registerFunction(BasicString<char>("destroySelf"), &destroySelf);
        mFirst->getRPCRegistrar().registerFunction(BasicString<char>("readStream"), &readStream);
        mSecond->getRPCRegistrar().registerFunction(BasicString<char>("shared"), &twenty);
        mSecond->getRPCRegistrar().registerFunction(BasicString<char>("onlyB"), &thirty);
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
        ASSERT_TRUE(mClient.connect(mPort));
        ASSERT_TRUE(mClient.identify("pc", "me"));
        ASSERT_TRUE(attach(mClient, "a"));
        ASSERT_TRUE(attach(mClient, "b"));
        // No call has been sent yet, so nothing else touches the flags and they need no lock here.
        gSlowEntered = false;
        gSlowReleased = false;
    }
    void TearDown() override
    {
        // A test that failed half-way may have left the slow call waiting.
        {
            // Done before destroyInstance, so that a call still inside slow() is free to return
            // when the server goes.
            std::lock_guard<std::mutex> lock(gSlowMutex);
            gSlowReleased = true;
        }
        gSlowChanged.notify_all();
        Server::destroyInstance();
        DebuggerTest::TearDown();
    }
    static bool attach(DebuggerClient& client, const std::string& name)
    {
        if (!client.sendMessage(MessageBytes(0x1000003).string(name).u32(1).boolean(false).bytes()))
            return false;
        const auto reply = client.receiveMessage();
        // A message opens with one tag byte and its id in four big-endian bytes, so index 4 is the
        // low byte of the id, here that of 0x1000004. The modules have no object groups, so no
        // registrations follow the reply.
        return reply && reply->size() > 4 && (*reply)[4] == 0x04;
    }
    static Bytes call(const std::string& name) { return MessageBytes(CALL).string(name).bytes(); }
    static Bytes reply(const std::string& name, std::optional<int> value = std::nullopt)
    {
        // Builds the complete expected answer, to be compared byte for byte. With a value, the
        // name is followed by the tag 3 and four big-endian bytes, so 10 gives 03 00 00 00 0A; the
        // reply of a function without a result ends with its name.
        Bytes bytes = MessageBytes(0x1000025).string(name).bytes();
        if (value) {
            bytes.push_back(3);
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(*value) >> shift));
        }
        return bytes;
    }
    static void waitForSlow()
    {
        std::unique_lock<std::mutex> lock(gSlowMutex);
        ASSERT_TRUE(gSlowChanged.wait_for(lock, std::chrono::seconds(5), [] { return gSlowEntered; }));
    }
    static void releaseSlow()
    {
        {
            std::lock_guard<std::mutex> lock(gSlowMutex);
            gSlowReleased = true;
        }
        gSlowChanged.notify_all();
    }

    Server* mServer = nullptr;
    Module* mFirst = nullptr;
    Module* mSecond = nullptr;
    std::uint16_t mPort = 0;
    DebuggerClient mClient;
};

// Each name shows one rule: "both" gives the server's 1 and not a's 2, "shared" gives 10 from a
// and not 20 from b, and "onlyB" gets past the server and a to b.
TEST_F(ModuleRPCTest, TheServerHidesModulesAndTheLowerModuleWins)
{
    struct Case
    {
        const char* name;
        int result;
    };
    for (const Case& c : {Case{"both", 1}, Case{"shared", 10}, Case{"onlyB", 30}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mClient.sendMessage(call(c.name)));
        EXPECT_EQ(mClient.receiveMessage(), reply(c.name, c.result));
    }
}

TEST_F(ModuleRPCTest, AModulesFunctionsServeOnlyTheClientConnectedToIt)
{
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("pc2", "you"));
    // This client is identified but holds no module, so only the server's functions serve it.
    ASSERT_TRUE(other.sendMessage(call("onlyB")));
    // Calls run in order: a reply to the refused call would come first.
    ASSERT_TRUE(other.sendMessage(call("both")));
    EXPECT_EQ(other.receiveMessage(), reply("both", 1));
    // The reply to the later call is already here, so the refusal has been logged and needs no
    // waiting. The text counts two connected modules, though neither is connected to this client.
    EXPECT_TRUE(mLog.has("the RPC (onlyB) isn't known within the server or any connected module ( 2 connected ) "
                         "(trying to call function of removed module?)"));

    // Once it holds the module, the client that took it over may call its functions.
    ASSERT_TRUE(other.sendMessage(MessageBytes(0x1000003).string("b").u32(1).boolean(true).bytes()));
    ASSERT_TRUE(other.receiveMessage());
    ASSERT_TRUE(mClient.receiveMessage());
    ASSERT_TRUE(other.sendMessage(call("shared")));
    // Module a still belongs to mClient, so its 10 is passed over and b answers with 20.
    EXPECT_EQ(other.receiveMessage(), reply("shared", 20));
}

TEST_F(ModuleRPCTest, DestroyingAModuleDropsItsQueuedCallsAndWaitsForTheRunningOne)
{
    ASSERT_TRUE(mClient.sendMessage(call("slow")));
    ASSERT_TRUE(mClient.sendMessage(call("shared")));
    // Answered once the server thread has queued both calls.
    ASSERT_TRUE(mClient.sendMessage(ZelmTest::clientInfoMessage("pc", "me", 2)));
    ASSERT_TRUE(mClient.receiveMessage());
    waitForSlow();
    // The slow call has left the queue and is running; the one counted is "shared", waiting behind
    // it.
    ASSERT_EQ(RPCHelper::getInstance()->getQueuedCallCount(), 1u);

    std::atomic<bool> destroyed{false};
    // The destruction blocks until slow() returns, and the release comes from this test further
    // down, so it needs a thread of its own.
    std::thread host([&] {
        Module* module = mFirst;
        destroyed = mServer->destroyModule(module);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RPCHelper::getInstance()->getQueuedCallCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    // From here to the join the checks are EXPECT and not ASSERT: leaving the test while the
    // thread is still joinable would end the program through std::terminate. The queue is empty
    // although slow() still runs, so "shared" was dropped and not executed.
    EXPECT_EQ(RPCHelper::getInstance()->getQueuedCallCount(), 0u);
    // The module is told it goes, and the call that runs still has it.
    const auto shutdown = mClient.receiveMessage();
    EXPECT_TRUE(shutdown && shutdown->size() > 4 && (*shutdown)[4] == 0x22);
    // The shutdown message has arrived, so the destruction has begun, and yet it must not have
    // returned.
    EXPECT_FALSE(destroyed.load());
    releaseSlow();
    host.join();
    EXPECT_TRUE(destroyed.load());
    // The call that was running still gets its answer through, although its module is gone by now.
    EXPECT_EQ(mClient.receiveMessage(), reply("slow"));
    // The dropped call never answers, and the name now reaches the other module.
    ASSERT_TRUE(mClient.sendMessage(call("shared")));
    // A late answer from the dropped call would show up here as 10.
    EXPECT_EQ(mClient.receiveMessage(), reply("shared", 20));
}

// A destruction waits for the module's running call, so from within that call it would wait for
// itself. It is refused with a report instead, and the procedure goes on to send its normal reply.
TEST_F(ModuleRPCTest, AModuleCannotBeDestroyedByItsOwnProcedure)
{
    gSelf = mFirst;
    AssertRecorder::instance().expect(reportText("Tried to destroy module (name: a, version: 1, id: 0 ) from within "
                                                 "one of its own remote procedures"),
                                      "common/debugger/moduleregistry");
    ASSERT_TRUE(mClient.sendMessage(call("destroySelf")));
    EXPECT_EQ(mClient.receiveMessage(), reply("destroySelf"));
    EXPECT_FALSE(gSelfDestroyed.load());
    Module* found = nullptr;
    // The refused destruction left the module in its place under its identifier.
    EXPECT_TRUE(mServer->findModule(found, 0));
}

TEST_F(ModuleRPCTest, ACallWaitingForItsClientDoesNotStallTheModulesDestruction)
{
    // The 1 is the stream that readStream looks up, and the 8 matches the bytes it reads.
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x1000026).string("s").u32(1).u32(8).bytes()));
    ASSERT_TRUE(mClient.receiveMessage());
    gStreamRead = 0;
    ASSERT_TRUE(mClient.sendMessage(call("readStream")));
    const auto ask = mClient.receiveMessage();
    // Once the client is asked for the data, the call is known to be waiting in its read, so the
    // destruction below starts while it waits.
    ASSERT_TRUE(ask && ask->size() > 4 && (*ask)[4] == 0x28);

    std::atomic<bool> destroyed{false};
    std::thread host([&] {
        Module* module = mFirst;
        destroyed = mServer->destroyModule(module);
    });
    // The destruction waits for the call, and the server thread still takes the answer it needs.
    const auto shutdown = mClient.receiveMessage();
    EXPECT_TRUE(shutdown && shutdown->size() > 4 && (*shutdown)[4] == 0x22);
    EXPECT_FALSE(destroyed.load());
    // Sent while destroyModule is still waiting. If that held up the server thread, the read would
    // not get these 8 bytes, the call would not end and neither would the join.
    EXPECT_TRUE(mClient.sendMessage(MessageBytes(0x1000029).u32(1).raw(Bytes(8, 0x11)).bytes()));
    host.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(gStreamRead.load(), 8u);
    EXPECT_EQ(mClient.receiveMessage(), reply("readStream"));
}

} // namespace
