// The debugging server under load and attack over loopback: a hundred well-behaved clients
// work on their modules while AI threads change the model and hostile peers send what they
// like. Nothing may crash or report, memory stays bounded and every request is answered in time.
//
// The run lasts ZELM_SOAK_SECONDS seconds (default 3), e.g.
//   ZELM_SOAK_SECONDS=600 ctest --test-dir build/debug -R soak --output-on-failure
// It prints its requests per second and the peak of the library's memory.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "soakclient.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::MessageParser;

namespace {

constexpr int CLIENTS = 100;
constexpr int HOSTILES = 8;
constexpr int AI_THREADS = 4;
// Generous for sanitizer builds on a shared machine; a lost reply waits this long and fails.
constexpr int REPLY_TIMEOUT_MS = 15000;
// The library's memory (what it took from the host) may not pass this during the run.
constexpr std::uint64_t MEMORY_BOUND = 512ull * 1024 * 1024;

int soakSeconds()
{
    const char* text = std::getenv("ZELM_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 3;
}

int add(int a, int b)
{
    return a + b;
}

// The host's memory behind one module's instances.
struct Agent
{
    unsigned int hits = 0;
    int rank = 3;
    unsigned int mark = 0;
};

struct HostModule
{
    Module* module = nullptr;
    ObjectType* type = nullptr;
    ObjectInstance* unit = nullptr;
    // Created and destroyed by an AI thread while the client works.
    ObjectInstance* temporary = nullptr;
    Agent unitData;
    Agent temporaryData;
};

// What each well-behaved client tells the test at the end.
struct ClientResult
{
    std::uint64_t requests = 0;
    std::uint64_t notices = 0;
    long long worstReplyMs = 0;
    std::string failure;
};

class Soak : public testing::Test
{
protected:
    void SetUp() override
    {
        mMemory = new ZelmTest::RecordingMemoryCallback();
        Interface::initLibrary(ZelmTest::MemoryCallbackPtr(mMemory));
        ASSERT_TRUE(Network::InitializeNetwork());
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
        manager->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        mServer->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &add);
        mHosts.resize(CLIENTS);
        for (int i = 0; i < CLIENTS; ++i)
            buildModule(i);
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
    }
    void TearDown() override
    {
        if (Server::getInstance())
            Server::destroyInstance();
        mHosts.clear();
        Network::CloseNetwork();
        Interface::closeLibrary();
    }

    void buildModule(int index)
    {
        HostModule& host = mHosts[static_cast<std::size_t>(index)];
        host.module = mServer->createModule(BasicString<char>(("ai" + std::to_string(index)).c_str()), 1, 8);
        ASSERT_NE(host.module, nullptr);
        ObjectGroup* group = host.module->createObjectGroup("agents");
        host.type = group->createObjectType("soldier");
        host.type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false);
        host.type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "rank", true);
        host.type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "mark", false);
        host.type->attach();
        host.unit = newInstance(host, "unit", host.unitData);
        host.module->attach();
    }
    static ObjectInstance* newInstance(HostModule& host, const char* name, Agent& data)
    {
        ObjectInstance* instance = host.type->createObjectInstance(name);
        instance->registerVariable("hits", &data.hits);
        instance->registerVariable("rank", &data.rank);
        instance->registerVariable("mark", &data.mark);
        instance->attach();
        return instance;
    }

    // An AI thread: changes its modules' variables, records hits and lets instances come and go.
    void aiLoop(int stripe)
    {
        unsigned int turn = 0;
        while (!mStop.load()) {
            for (int i = stripe; i < CLIENTS && !mStop.load(); i += AI_THREADS) {
                HostModule& host = mHosts[static_cast<std::size_t>(i)];
                {
                    MutexHolder lock(mServer->getMutex());
                    ++host.unitData.hits;
                    host.module->writeHistoryEntry(0, host.unit);
                }
                if (turn % 128 == 0) {
                    if (host.temporary) {
                        host.type->destroyObjectInstance(host.temporary->getID());
                        host.temporary = nullptr;
                    } else {
                        host.temporary = newInstance(host, "temporary", host.temporaryData);
                    }
                }
            }
            ++turn;
            // An AI frame: the host changes its model at a game's pace, not as fast as it can.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void clientLoop(int index, ClientResult& result)
    {
        const std::uint32_t moduleID = mHosts[static_cast<std::size_t>(index)].module->getModuleID();
        const std::uint32_t unitID = mHosts[static_cast<std::size_t>(index)].unit->getID();
        DebuggerClient client;
        auto fail = [&](const std::string& what) {
            if (result.failure.empty())
                result.failure = "client " + std::to_string(index) + ": " + what;
        };
        // Sends one request and waits for its reply, timing it.
        auto ask = [&](const Bytes& message, std::uint32_t replyID) -> std::optional<Bytes> {
            const auto start = std::chrono::steady_clock::now();
            if (!client.sendMessage(message))
                return std::nullopt;
            std::size_t notices = 0;
            auto reply = ZelmTest::awaitReply(client, replyID, REPLY_TIMEOUT_MS, &notices);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            result.worstReplyMs = std::max<long long>(result.worstReplyMs, took);
            result.notices += notices;
            ++result.requests;
            return reply;
        };
        // The code of a reply whose result follows `echoed` identifiers.
        auto codeOf = [](const Bytes& reply, int echoed, bool echoedName = false) -> int {
            MessageParser parser(reply);
            parser.u32();
            if (echoedName && !parser.string())
                return -1;
            for (int i = 0; i < echoed; ++i)
                if (!parser.u32())
                    return -1;
            const auto code = parser.u8();
            return code && parser.string() ? *code : -1;
        };
        auto attach = [&](bool force) {
            const auto reply = ask(
                MessageBytes(0x1000003).string("ai" + std::to_string(index)).u32(1).boolean(force).bytes(), 0x1000004);
            if (!reply || codeOf(*reply, 1, true) != 0)
                fail("attach");
        };
        auto open = [&](bool force) {
            if (!client.connect(mPort)) {
                fail("connect");
                return;
            }
            const auto reply = ask(ZelmTest::clientInfoMessage("pc" + std::to_string(index), "soak", 2), 0x100000F);
            if (!reply || codeOf(*reply, 0) != 0)
                fail("handshake");
            attach(force);
        };
        auto variable = [&](std::uint32_t variableID) -> std::optional<Bytes> {
            const auto reply =
                ask(MessageBytes(0x1000010).u32(moduleID).u32(unitID).u32(variableID).bytes(), 0x1000011);
            if (!reply || codeOf(*reply, 3) != 0 || reply->size() < 10)
                return std::nullopt;
            // The tail is the raw byte stream of a 32-bit typed value.
            return Bytes(reply->end() - 10, reply->end());
        };

        open(false);
        std::mt19937 random(static_cast<unsigned int>(index));
        unsigned int step = 0;
        while (!mStop.load() && result.failure.empty()) {
            switch (step++ % 9) {
            case 0: {
                if (!variable(0))
                    fail("read hits");
                break;
            }
            case 1: {
                const std::uint32_t mark = random();
                const auto set = ask(ZelmTest::concat(MessageBytes(0x1000012).u32(moduleID).u32(unitID).u32(2).bytes(),
                                                      ZelmTest::rawField(ZelmTest::tagged32(7, mark))),
                                     0x1000013);
                if (!set || codeOf(*set, 3) != 0)
                    fail("write mark");
                // Only this client writes the mark: it reads back what it wrote.
                else if (variable(2) != ZelmTest::rawField(ZelmTest::tagged32(7, mark)))
                    fail("mark read back");
                break;
            }
            case 2: {
                const auto refused =
                    ask(ZelmTest::concat(MessageBytes(0x1000012).u32(moduleID).u32(unitID).u32(1).bytes(),
                                         ZelmTest::rawField(ZelmTest::tagged32(3, 9))),
                        0x1000013);
                if (!refused || codeOf(*refused, 3) != 5)
                    fail("read-only write");
                break;
            }
            case 3:
            case 4: {
                const bool on = step % 9 == 4;
                const auto watch =
                    ask(MessageBytes(0x1000020).u32(moduleID).u32(unitID).u32(0).boolean(on).bytes(), 0x1000021);
                std::optional<std::uint8_t> code;
                if (watch) {
                    MessageParser parser(*watch);
                    parser.u32();
                    parser.u32();
                    parser.u32();
                    parser.u32();
                    if (parser.boolean() == on)
                        code = parser.u8();
                }
                if (code != std::uint8_t{0})
                    fail(on ? "watch" : "unwatch");
                break;
            }
            case 5: {
                const auto history = ask(MessageBytes(0x100000C).u32(moduleID).u32(unitID).bytes(), 0x100000D);
                if (!history || codeOf(*history, 2) != 0)
                    fail("history");
                break;
            }
            case 6: {
                const std::int32_t a = static_cast<std::int32_t>(random() % 1000);
                const std::int32_t b = static_cast<std::int32_t>(random() % 1000);
                const Bytes call =
                    ZelmTest::concat(ZelmTest::concat(MessageBytes(0x1000024).string("add").bytes(),
                                                      ZelmTest::tagged32(3, static_cast<std::uint32_t>(a))),
                                     ZelmTest::tagged32(3, static_cast<std::uint32_t>(b)));
                const auto reply = ask(call, 0x1000025);
                const Bytes expected = ZelmTest::concat(MessageBytes(0x1000025).string("add").bytes(),
                                                        ZelmTest::tagged32(3, static_cast<std::uint32_t>(a + b)));
                if (reply != expected)
                    fail("remote call");
                break;
            }
            case 7: {
                // Leave the module and take it again.
                const auto left = ask(MessageBytes(0x1000005).u32(moduleID).bytes(), 0x1000006);
                if (!left || codeOf(*left, 1) != 0)
                    fail("detach");
                attach(false);
                break;
            }
            case 8: {
                // Now and then a new connection; the old one's hold on the module may not be gone yet.
                if (random() % 4 == 0) {
                    client.close();
                    open(true);
                }
                break;
            }
            }
        }
    }

    // A peer that sends what it likes; it never waits for a reply.
    void hostileLoop(int index)
    {
        std::mt19937 random(static_cast<unsigned int>(1000 + index));
        std::vector<std::unique_ptr<DebuggerClient>> stalled;
        auto garbage = [&](std::size_t size) {
            Bytes bytes(size);
            for (unsigned char& byte : bytes)
                byte = static_cast<unsigned char>(random());
            // Not a message identifier: no handler sees it.
            bytes[0] = static_cast<unsigned char>(bytes[0] == 7 ? 8 : bytes[0]);
            return bytes;
        };
        const std::vector<Bytes> truncated = {
            MessageBytes(0x1000010).u32(0).u32(0).bytes(),
            MessageBytes(0x1000012).u32(0).u32(0).u32(0).bytes(),
            MessageBytes(0x100000E).string("x").string("y").bytes(),
            MessageBytes(0x1000003).string("ai0").u32(1).bytes(),
            MessageBytes(0x1000005).u8(1).bytes(),
            MessageBytes(0x100000C).u32(0).bytes(),
            MessageBytes(0x1000020).u32(0).u32(0).u32(0).u32(1).bytes(),
            ZelmTest::concat(MessageBytes(0x1000012).u32(0).u32(0).u32(0).bytes(), {0x85, 0xFF, 0xFF, 0xFF, 0xF0}),
            ZelmTest::concat(MessageBytes(0x100000E).bytes(), {11, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}),
        };
        while (!mStop.load()) {
            DebuggerClient peer;
            if (!peer.connect(mPort))
                continue;
            switch (random() % 8) {
            case 0:
                for (int i = 0; i < 10; ++i)
                    peer.sendMessage(garbage(1 + random() % 300));
                break;
            case 1:
                for (const Bytes& message : truncated)
                    peer.sendMessage(message);
                break;
            case 2: {
                // Longer than the server takes: it drops the connection.
                const Bytes prefix = random() % 2 ? Bytes{0xFF, 0xFF, 0xFF, 0xFF} : Bytes{0x01, 0x00, 0x00, 0x01};
                peer.sendRaw(prefix);
                if (!peer.waitClosed(REPLY_TIMEOUT_MS))
                    mHostileFailures.fetch_add(1);
                break;
            }
            case 3: {
                // Half a message, then gone.
                Bytes packet = ZelmTest::framed(MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes());
                packet.resize(1 + random() % (packet.size() - 1));
                peer.sendRaw(packet);
                break;
            }
            case 4: {
                // Half a message, then silence until the end.
                if (stalled.size() < 4) {
                    auto slow = std::make_unique<DebuggerClient>();
                    if (slow->connect(mPort) && slow->sendRaw({0x00, 0x00, 0x10, 0x00, 0x07, 0x01}))
                        stalled.push_back(std::move(slow));
                }
                break;
            }
            case 5: {
                // Identifiers nobody handles, many in one go.
                Bytes flood;
                for (int i = 0; i < 200; ++i) {
                    const std::uint32_t id = i % 3 == 0   ? 0x1000001
                                             : i % 3 == 1 ? 0x1000015
                                                          : 0x2000000 + random() % 1000;
                    const Bytes packet = ZelmTest::framed(MessageBytes(id).u32(random()).bytes());
                    flood.insert(flood.end(), packet.begin(), packet.end());
                }
                peer.sendRaw(flood);
                break;
            }
            case 6: {
                // Objects nobody has: each is answered with a refusal, which this peer reads.
                for (int i = 0; i < 20; ++i) {
                    peer.sendMessage(
                        MessageBytes(0x1000010).u32(100000 + random() % 1000).u32(random()).u32(random()).bytes());
                    if (!ZelmTest::awaitReply(peer, 0x1000011, REPLY_TIMEOUT_MS))
                        mHostileFailures.fetch_add(1);
                }
                break;
            }
            case 7: {
                // A whole request, then half of the next one.
                peer.sendMessage(MessageBytes(0x100000C).u32(0).u32(0).bytes());
                Bytes next = ZelmTest::framed(MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes());
                next.resize(next.size() / 2);
                peer.sendRaw(next);
                break;
            }
            }
            mHostileRounds.fetch_add(1);
        }
    }

    ZelmTest::RecordingMemoryCallback* mMemory = nullptr;
    Server* mServer = nullptr;
    std::uint16_t mPort = 0;
    std::vector<HostModule> mHosts;
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mHostileRounds{0};
    std::atomic<std::uint64_t> mHostileFailures{0};
};

TEST_F(Soak, ManyClientsHostilePeersAndAIThreads)
{
    const int seconds = soakSeconds();
    const std::uint64_t before = mMemory->liveBytes();
    std::atomic<std::uint64_t> peak{before};
    std::atomic<bool> monitorStop{false};
    std::thread monitor([&] {
        while (!monitorStop.load()) {
            const std::uint64_t now = mMemory->liveBytes();
            if (now > peak.load())
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<ClientResult> results(CLIENTS);
    std::vector<std::thread> threads;
    for (int i = 0; i < AI_THREADS; ++i)
        threads.emplace_back([this, i] { aiLoop(i); });
    for (int i = 0; i < CLIENTS; ++i)
        threads.emplace_back([this, i, &results] { clientLoop(i, results[static_cast<std::size_t>(i)]); });
    for (int i = 0; i < HOSTILES; ++i)
        threads.emplace_back([this, i] { hostileLoop(i); });

    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    mStop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    monitorStop = true;
    monitor.join();

    std::uint64_t requests = 0;
    long long worst = 0;
    for (const ClientResult& result : results) {
        EXPECT_EQ(result.failure, "");
        EXPECT_GT(result.requests, 0u);
        requests += result.requests;
        worst = std::max(worst, result.worstReplyMs);
    }
    EXPECT_EQ(mHostileFailures.load(), 0u);
    EXPECT_GT(mHostileRounds.load(), 0u);
    EXPECT_LT(peak.load(), MEMORY_BOUND);

    // Still serving after all of it.
    DebuggerClient last;
    ASSERT_TRUE(last.connect(mPort));
    const auto identified = last.identify("after", "soak");
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->first, 0u);

    std::printf("soak: %d clients, %.1f s, %.0f requests/s, worst reply %lld ms, %llu hostile rounds, "
                "library memory %.1f MiB before, peak %.1f MiB\n",
                CLIENTS, elapsed, static_cast<double>(requests) / elapsed, worst,
                static_cast<unsigned long long>(mHostileRounds.load()), static_cast<double>(before) / 1048576.0,
                static_cast<double>(peak.load()) / 1048576.0);
}

} // namespace
