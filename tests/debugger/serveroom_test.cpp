// The server's start and stop while the host's memory callback refuses one allocation: every
// failure leaves nothing behind, and a start after memory returns works.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "common/debug/exceptions.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "soakclient.h"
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

// A server listening on a free loopback port, in a library over host, with its Error records
// captured; stop() stops (unless exitAsync did) and releases all of it, and the host must then
// have all its memory back.
class HostedServer
{
public:
    explicit HostedServer(ZelmTest::RecordingMemoryCallback* host) : mHost(host), mCallback(host) {}
    void start(Platform::MilliSeconds waitTime = Platform::MilliSeconds(5))
    {
        Interface::initLibrary(mCallback);
        ASSERT_TRUE(Network::InitializeNetwork());
        ZelmTest::logManager()->addLogListener(Debug::LOGTYPE_ERROR, &log);
        port = ZelmTest::freeLoopbackPort();
        Server::createInstance(Interface::getGlobalAllocator(), waitTime);
        ASSERT_TRUE(Server::runAsync(loopback(port)));
    }
    bool exitAsync()
    {
        mExited = true;
        return Server::exitAsync();
    }
    void stop()
    {
        if (!mExited) {
            EXPECT_TRUE(Server::exitAsync());
        }
        Server::destroyInstance();
        ZelmTest::logManager()->removeLogListener(Debug::LOGTYPE_ERROR, &log);
        EXPECT_TRUE(ZelmTest::serverThreadsGone());
        Network::CloseNetwork();
        Interface::closeLibrary();
        EXPECT_EQ(mHost->liveBlocks(), 0u);
    }

    ZelmTest::ThreadSafeLogCapture log;
    std::uint16_t port = 0;

private:
    ZelmTest::RecordingMemoryCallback* mHost;
    SharedPtr<Callback::MemoryCallback> mCallback;
    bool mExited = false;
};

TEST(ServerOutOfMemory, TheServerThreadOutlivesAPassWithoutMemory)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    HostedServer server(host);
    ASSERT_NO_FATAL_FAILURE(server.start());
    ZelmTest::DebuggerClient client;
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_TRUE(client.identify("c", "u"));

    // An idle pass takes no memory; accepting a connection does, so its pass meets the refusal.
    host->setFailing(true);
    ZelmTest::DebuggerClient late;
    ASSERT_TRUE(late.connect(server.port));
    const bool reported = server.log.waitFor("Debugger server pass ran out of memory");
    host->setFailing(false);
    ZelmTest::AssertRecorder::instance().clear();
    EXPECT_TRUE(reported);
    // The first connection is still served.
    const auto answer = client.identify("c", "u");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 0);
    server.stop();
}

// Refuses allocations made on the server thread: the given one of them, counted from 0 (none
// for -1), and every one while it starves the thread.
class ServerThreadRefusal : public ZelmTest::RecordingMemoryCallback
{
public:
    explicit ServerThreadRefusal(int refused = -1) : mBeforeRefusal(refused) {}
    void* alloc(std::uint32_t size) override
    {
        if (onServerThread() && (mStarving || mBeforeRefusal.fetch_sub(1) == 0)) {
            ++mRefusals;
            return nullptr;
        }
        return RecordingMemoryCallback::alloc(size);
    }
    void setStarving(bool starving) { mStarving = starving; }
    std::size_t refusals() const { return mRefusals; }

private:
    static bool onServerThread()
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string_view(name).starts_with("Debugger server");
    }
    std::atomic<int> mBeforeRefusal;
    std::atomic<bool> mStarving{false};
    std::atomic<std::size_t> mRefusals{0};
};

// The server thread's first allocations start the RPC thread: without memory for its object or
// its record the server serves all the same, and its stop has no RPC thread to stop.
TEST(ServerOutOfMemory, AServerWhoseRemoteCallThreadCouldNotStartServesAndStops)
{
    struct Case
    {
        int refused;
        const char* record;
    };
    const Case cases[] = {
        {0, "Start of the RPCHelper Thread ran out of memory"},
        {1, "Couldn't start RPCHelper because its thread could not be created"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        HostedServer server(new ServerThreadRefusal(c.refused));
        ASSERT_NO_FATAL_FAILURE(server.start());
        EXPECT_TRUE(server.log.waitFor(c.record));
        ZelmTest::DebuggerClient client;
        ASSERT_TRUE(client.connect(server.port));
        const auto answer = client.identify("c", "u");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, 0);
        EXPECT_FALSE(Debugger::RPCHelper::isThreadRunning());
        server.stop();
        EXPECT_EQ(server.log.count("RPCHelper thread isn't running"), 0u);
    }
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

bool readable(const ZelmTest::DebuggerClient& client)
{
    pollfd entry{client.handle(), POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// A server with an identified client whose thread gets no memory once a message for that client
// has been handed over from this thread: from then on every pass gives up where it queues the
// message for the connection.
struct StarvedServer
{
    ServerThreadRefusal* host = new ServerThreadRefusal;
    HostedServer server{host};
    ZelmTest::DebuggerClient client;
    const ZelmTest::Bytes notice = ZelmTest::MessageBytes(0x1000002).bytes();

    void start(Platform::MilliSeconds waitTime)
    {
        ASSERT_NO_FATAL_FAILURE(server.start(waitTime));
        ASSERT_TRUE(client.connect(server.port));
        ASSERT_TRUE(client.identify("c", "u"));
        // The process's first out-of-memory exception reads the debug information for its call
        // stack, once: here, not in a test's measure of the server thread.
        ASSERT_TRUE(ZelmTest::outOfMemoryStillServed(1));
        host->setStarving(true);
        auto* stream = new (Interface::getGlobalAllocator()) Memory::MemoryStream("stream", 65535);
        stream->open();
        stream->write(notice.data(), static_cast<std::uint32_t>(notice.size()));
        if (!Server::getInstance()->sendMessage(0, stream)) {
            delete stream;
            FAIL() << "the message was not taken";
        }
        ASSERT_TRUE(eventually([&] { return host->refusals() != 0; }));
    }
    // Memory is back; the refusals' reports are the host's by design.
    void feed()
    {
        host->setStarving(false);
        ZelmTest::AssertRecorder::instance().clear();
    }
};

// While memory stays short the server thread does not spin from one given-up pass to the next,
// and once memory is back the message goes out.
TEST(ServerOutOfMemory, PassesWithoutMemoryDoNotMakeTheServerSpin)
{
    StarvedServer starved;
    ASSERT_NO_FATAL_FAILURE(starved.start(Platform::MilliSeconds(20)));
    int polled = -1;
    const double busySeconds = ZelmTest::busyWhileWaiting(starved.client, polled);
    starved.feed();
    EXPECT_LT(busySeconds, 0.3);
    EXPECT_EQ(polled, 0);
    const auto received = starved.client.receiveMessage();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, starved.notice);
    starved.server.stop();
}

// The pause after a pass without memory lasts up to the wait time, and the stop cuts it short.
TEST(ServerOutOfMemory, AStopEndsThePauseAfterAPassWithoutMemory)
{
    StarvedServer starved;
    // Far beyond the bound below: only the stop's wake ends the pause in time.
    ASSERT_NO_FATAL_FAILURE(starved.start(Platform::MilliSeconds(60000)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(starved.server.exitAsync());
    const auto took = std::chrono::steady_clock::now() - before;
    starved.feed();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(starved.client.waitClosed());
    starved.server.stop();
}

struct Round
{
    ZelmTest::RecordingMemoryCallback& host;
    Server& server;
    ZelmTest::DebuggerClient& client;
    std::uint16_t port;
    // The Error and Message records of the round.
    const ZelmTest::ThreadSafeLogCapture& log;
};

// For n = -1 (nothing refused: counts what act takes), 0, 1, ...: a server with one connected
// client, prepare, then act while allocation n is refused: alone, or with every one after it
// until the test has seen the refusal (so that the reports of the failure find no memory
// either). Once act is done or an allocation was refused, memory is back and check looks at
// what is left; a new client is then still served and the teardown leaves nothing. counted, when
// given, gets the allocations act takes with nothing refused.
void sweepRounds(const std::function<void(Round&)>& prepare, const std::function<void(Round&)>& act,
                 const std::function<bool(Round&)>& done, const std::function<void(Round&)>& check,
                 long* counted = nullptr)
{
    for (const bool once : {true, false}) {
        long total = -1;
        for (long n = -1; total < 0 || n < total + 8; ++n) {
            SCOPED_TRACE(std::string(once ? "only" : "from") + " refused allocation " + std::to_string(n));
            auto* host = new ZelmTest::RecordingMemoryCallback;
            SharedPtr<Callback::MemoryCallback> callback(host);
            Interface::initLibrary(callback);
            ASSERT_TRUE(Network::InitializeNetwork());
            // A host that listens: the records of the failure and of the steps take memory too.
            ZelmTest::ThreadSafeLogCapture log;
            ZelmTest::logManager()->addLogListener(Debug::LOGTYPE_ERROR | Debug::LOGTYPE_MESSAGE, &log);
            const std::uint16_t port = ZelmTest::freeLoopbackPort();
            Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(5));
            Server* server = Server::getInstance();
            ASSERT_NE(server, nullptr);
            ASSERT_TRUE(Server::runAsync(loopback(port)));
            ZelmTest::DebuggerClient client;
            ASSERT_TRUE(client.connect(port));
            ASSERT_TRUE(eventually([&] { return server->getClientCount() == 1; }));
            Round round{*host, *server, client, port, log};
            prepare(round);
            ASSERT_FALSE(testing::Test::HasFailure());

            const std::size_t before = host->allocCount();
            if (n >= 0 && once)
                host->failOnce(n);
            else if (n >= 0)
                host->failAfter(n);
            act(round);
            EXPECT_TRUE(eventually([&] { return host->refusedCount() != 0 || done(round); }));
            host->failOnce(-1);
            host->failAfter(-1);
            ASSERT_TRUE(serverMutexFree(*server));
            if (n < 0) {
                ASSERT_TRUE(done(round));
                total = static_cast<long>(host->allocCount() - before);
                ASSERT_GT(total, 0);
                if (counted)
                    *counted = total;
            }
            check(round);

            ZelmTest::DebuggerClient next;
            ASSERT_TRUE(next.connect(port));
            const auto answer = next.identify("d", "v");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->first, 0);

            EXPECT_TRUE(Server::exitAsync());
            Server::destroyInstance();
            EXPECT_TRUE(ZelmTest::serverThreadsGone());
            ZelmTest::logManager()->removeLogListener(Debug::LOGTYPE_ERROR | Debug::LOGTYPE_MESSAGE, &log);
            ZelmTest::expectOnlyExhaustionReports();
            Network::CloseNetwork();
            Interface::closeLibrary();
            EXPECT_EQ(host->liveBlocks(), 0u);
            if (testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

TEST(ServerOutOfMemory, AClientInfoRequestThatMeetsARefusedAllocationKeepsTheConnectionAndItsRecordTogether)
{
    sweepRounds([](Round&) {},
                [](Round& round) { ASSERT_TRUE(round.client.sendMessage(ZelmTest::clientInfoMessage("c", "u", 2))); },
                [](Round& round) { return readable(round.client); },
                [](Round& round) {
                    // The request after it is read from its own start and answered (the first
                    // answer that comes may be the refused one's): the connection kept its
                    // record. Or the connection was dropped, and its record went with it.
                    const auto again = round.client.identify("c", "u");
                    if (again) {
                        EXPECT_EQ(again->first, 0);
                        EXPECT_EQ(round.server.getClientCount(), 1u);
                    } else {
                        EXPECT_TRUE(round.client.waitClosed());
                        EXPECT_TRUE(eventually([&] { return round.server.getClientCount() == 0; }));
                    }
                });
}

// A connection accepted and identified while memory runs out is taken whole (its client record
// made, its identify answered) or not at all (closed, with nothing left under its identifier, which
// the next connection gets), and the connection already there is still served.
TEST(ServerOutOfMemory, AConnectionAcceptedWhileMemoryRunsOutIsTakenWholeOrNotAtAll)
{
    ZelmTest::DebuggerClient newcomer;
    sweepRounds([](Round& round) { ASSERT_TRUE(round.client.identify("c", "u")); },
                [&](Round& round) {
                    ASSERT_TRUE(newcomer.connect(round.port));
                    ASSERT_TRUE(newcomer.sendMessage(ZelmTest::clientInfoMessage("n", "u", 2)));
                },
                [&](Round&) { return readable(newcomer); },
                [&](Round& round) {
                    // The first answer that comes may be the one to the request above.
                    const auto identified = newcomer.identify("n", "u");
                    if (identified) {
                        EXPECT_EQ(identified->first, 0);
                        EXPECT_EQ(round.server.getClientCount(), 2u);
                    } else {
                        EXPECT_TRUE(newcomer.waitClosed());
                        EXPECT_TRUE(eventually([&] { return round.server.getClientCount() == 1; }));
                        ZelmTest::DebuggerClient later;
                        ASSERT_TRUE(later.connect(round.port));
                        const auto answer = later.identify("l", "u");
                        ASSERT_TRUE(answer);
                        EXPECT_EQ(answer->first, 0);
                        EXPECT_NE(round.server.getConnectionRef(1).mSession, 0u) << "identifier 1 is still taken";
                    }
                    newcomer.close();
                    const auto first = round.client.identify("c", "u");
                    ASSERT_TRUE(first);
                    EXPECT_EQ(first->first, 0);
                });
}

TEST(ServerOutOfMemory, AConnectionThatGoesWhileMemoryRunsOutTakesItsRecordAlong)
{
    sweepRounds(
        [](Round& round) {
            const auto answer = round.client.identify("c", "u");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->first, 0);
        },
        // Half closed: the server's close of its end, once the connection is gone, shows here.
        [](Round& round) { ASSERT_EQ(::shutdown(round.client.handle(), SHUT_WR), 0); },
        [](Round& round) { return readable(round.client); },
        [](Round& round) {
            // A disconnect given up is tried again in a later pass.
            EXPECT_TRUE(round.client.waitClosed());
            EXPECT_TRUE(eventually([&] { return round.server.getClientCount() == 0; }));
        });
}

// A stop while memory runs out, with clients connected (one half-way through a request, one that
// the last passes may or may not accept): every connection is closed, and the server starts again
// on its address and serves.
TEST(ServerOutOfMemory, AStopThatRunsOutOfMemoryLeavesTheServerToStartAgain)
{
    ZelmTest::DebuggerClient others[2];
    ZelmTest::DebuggerClient arriving;
    sweepRounds(
        [&](Round& round) {
            ASSERT_TRUE(round.client.identify("c", "u"));
            for (ZelmTest::DebuggerClient& other : others) {
                ASSERT_TRUE(other.connect(round.port));
                ASSERT_TRUE(other.identify("c", "u"));
            }
            ASSERT_TRUE(others[1].sendRaw({0x00, 0x00, 0x01, 0x00, 0x07}));
            ASSERT_TRUE(arriving.connect(round.port));
        },
        [](Round&) { EXPECT_TRUE(Server::exitAsync()); }, [](Round&) { return true; },
        [&](Round& round) {
            EXPECT_TRUE(round.client.waitClosed());
            for (ZelmTest::DebuggerClient& other : others)
                EXPECT_TRUE(other.waitClosed());
            EXPECT_TRUE(arriving.waitClosed());
            EXPECT_EQ(round.server.getClientCount(), 0u);
            ASSERT_TRUE(Server::runAsync(loopback(round.port)));
        });
}

// Replies built while memory runs out (a module connect, a variable read): the stream of one
// that cannot be finished or queued goes with it.
TEST(ServerOutOfMemory, RepliesThatMeetARefusedAllocationLeaveNothingBehind)
{
    const ZelmTest::Bytes requests[] = {
        ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes(),
        ZelmTest::MessageBytes(0x1000003).string("none").u32(1).boolean(false).bytes(),
    };
    for (const ZelmTest::Bytes& request : requests) {
        sweepRounds(
            [](Round& round) {
                ASSERT_TRUE(round.client.identify("c", "u"));
                Debugger::Module* module = round.server.createModule("ai", 1, 1);
                ASSERT_NE(module, nullptr);
                module->attach();
            },
            [&](Round& round) { ASSERT_TRUE(round.client.sendMessage(request)); },
            [](Round& round) { return readable(round.client); }, [](Round&) {});
    }
}

// A module connect whose registrations run out of memory: the model is connected whole (a
// notice that found no memory is lost), so leaving the module or the connection later reports
// nothing, and the next connect registers everything.
TEST(ServerOutOfMemory, AModuleConnectThatRunsOutOfMemoryLeavesNoObjectHalfConnected)
{
    int health = 5;
    sweepRounds(
        [&](Round& round) {
            ASSERT_TRUE(round.client.identify("c", "u"));
            Debugger::Module* module = round.server.createModule("ai", 1, 1);
            ASSERT_NE(module, nullptr);
            Debugger::ObjectGroup* group = module->createObjectGroup("agents");
            group->registerSubObjectGroup("squad");
            Debugger::ObjectType* type = group->createObjectType("soldier");
            type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
            type->attach();
            for (const char* name : {"one", "two"}) {
                Debugger::ObjectInstance* instance = type->createObjectInstance(name);
                instance->registerVariable("health", &health);
                instance->attach();
            }
            module->attach();
        },
        [](Round& round) {
            ASSERT_TRUE(
                round.client.sendMessage(ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()));
        },
        [](Round& round) { return readable(round.client); },
        [](Round& round) {
            // Whatever came of it, the client goes, and with it its hold on the module if it got
            // one; a new client takes the module: the reply and the registrations of two groups,
            // a type and two instances.
            ZelmTest::DebuggerClient again;
            ASSERT_TRUE(again.connect(round.port));
            ASSERT_TRUE(again.identify("c", "u"));
            round.client.close();
            EXPECT_TRUE(eventually([&] { return round.server.getClientCount() == 1; }));
            ASSERT_TRUE(
                again.sendMessage(ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()));
            for (int i = 0; i < 6; ++i)
                EXPECT_TRUE(again.receiveMessage()) << "message " << i;
        });
}

// A client that goes while memory runs out, attached to a module with an active breakpoint: once
// it is gone the module is free, the breakpoint off and without its condition, and a new client
// takes the module whole.
TEST(ServerOutOfMemory, AClientThatGoesWhileMemoryRunsOutLeavesItsModuleWhole)
{
    int health = 5;
    Debugger::Module* module = nullptr;
    Debugger::BreakpointInstance* breakpoint = nullptr;
    const ZelmTest::Bytes connect = ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes();
    sweepRounds(
        [&](Round& round) {
            ASSERT_TRUE(round.client.identify("c", "u"));
            module = round.server.createModule("ai", 1, 1);
            ASSERT_NE(module, nullptr);
            module->registerBreakpointType("Move");
            Debugger::ObjectType* type = module->createObjectGroup("agents")->createObjectType("soldier");
            type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
            breakpoint = type->registerBreakpointInstance("Move", "arrive", nullptr);
            type->attach();
            Debugger::ObjectInstance* instance = type->createObjectInstance("one");
            instance->registerVariable("health", &health);
            instance->attach();
            module->attach();
            // The reply, then the registrations of the group, the type and the instance.
            ASSERT_TRUE(round.client.sendMessage(connect));
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(round.client.receiveMessage());
            const std::string condition = "<c datatype=\"Boolean\" expressiontype=\"value\"><value>false</value></c>";
            Memory::MemoryStream stream("stream", 256);
            stream.open();
            stream.write(condition.data(), static_cast<std::uint32_t>(condition.size()));
            stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
            Debugger::MutexHolder lock(round.server.getMutex());
            ASSERT_EQ(breakpoint->setCondition(&stream), Debugger::BreakpointInstance::CONDITION_SET);
            breakpoint->setActive(true);
        },
        // Half closed: the server's close of its end, once the connection is gone, shows here.
        [](Round& round) { ASSERT_EQ(::shutdown(round.client.handle(), SHUT_WR), 0); },
        [](Round& round) { return readable(round.client); },
        [&](Round& round) {
            // A disconnect given up is tried again in a later pass.
            EXPECT_TRUE(round.client.waitClosed());
            EXPECT_TRUE(eventually([&] { return round.server.getClientCount() == 0; }));
            {
                Debugger::MutexHolder lock(round.server.getMutex());
                EXPECT_FALSE(module->isClientConnected());
                EXPECT_FALSE(breakpoint->isActive());
                EXPECT_FALSE(breakpoint->hasCondition());
            }
            ZelmTest::DebuggerClient again;
            ASSERT_TRUE(again.connect(round.port));
            ASSERT_TRUE(again.identify("c", "u"));
            ASSERT_TRUE(again.sendMessage(connect));
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(again.receiveMessage()) << "message " << i;
        });
}

int addNumbers(int a, int b)
{
    return a + b;
}

ZelmTest::Bytes addCall(std::int32_t a, std::int32_t b)
{
    return ZelmTest::concat(ZelmTest::concat(ZelmTest::MessageBytes(0x1000024).string("add").bytes(),
                                             ZelmTest::tagged32(3, static_cast<std::uint32_t>(a))),
                            ZelmTest::tagged32(3, static_cast<std::uint32_t>(b)));
}

// The reply to add(a, b) comes, past any other reply (one of a call that met the refusal may
// still come late).
bool answered(ZelmTest::DebuggerClient& client, std::int32_t a, std::int32_t b)
{
    const ZelmTest::Bytes expected = ZelmTest::concat(ZelmTest::MessageBytes(0x1000025).string("add").bytes(),
                                                      ZelmTest::tagged32(3, static_cast<std::uint32_t>(a + b)));
    if (!client.sendMessage(addCall(a, b)))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        const auto reply = ZelmTest::awaitReply(client, 0x1000025, 5000);
        if (!reply)
            return false;
        if (*reply == expected)
            return true;
    }
    return false;
}

// The remote-procedure thread drops a call whose arguments or reply find no memory and serves
// the next one.
TEST(ServerOutOfMemory, ARemoteCallThatRunsOutOfMemoryIsDroppedAndTheNextOneAnswered)
{
    sweepRounds(
        [](Round& round) {
            const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
            manager->registerDatatype<int>(BasicString<char>("Integer32"), 0);
            round.server.getFunctionRegistrar().registerFunction(BasicString<char>("add"), &addNumbers);
            ASSERT_TRUE(round.client.identify("c", "u"));
        },
        [](Round& round) { ASSERT_TRUE(round.client.sendMessage(addCall(1, 2))); },
        [](Round& round) { return readable(round.client); },
        [](Round& round) {
            if (answered(round.client, 20, 22))
                return;
            // Or the pass that received the call gave its connection up.
            EXPECT_TRUE(round.client.waitClosed());
            ZelmTest::DebuggerClient again;
            ASSERT_TRUE(again.connect(round.port));
            ASSERT_TRUE(again.identify("c", "u"));
            EXPECT_TRUE(answered(again, 20, 22));
        });
}

// The module "ai" of the hit tests, attached: the breakpoint "arrive" of type "Move" on the type
// "soldier", which stores the variable health, and one attached instance over health.
void attachSoldiers(Server& server, int& health, Debugger::Module*& module, Debugger::BreakpointInstance*& breakpoint,
                    Debugger::ObjectInstance*& instance)
{
    module = server.createModule("ai", 1, 8);
    ASSERT_NE(module, nullptr);
    module->registerBreakpointType("Move");
    Debugger::ObjectType* type = module->createObjectGroup("agents")->createObjectType("soldier");
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
    const Container::List<BasicString<char>> stored({"health"}, Interface::getGlobalAllocator());
    breakpoint = type->registerBreakpointInstance("Move", "arrive", &stored);
    type->attach();
    instance = type->createObjectInstance("one");
    instance->registerVariable("health", &health);
    instance->attach();
    module->attach();
}

// An AI thread that hits a breakpoint of an attached instance, on its own thread.
struct AIThread
{
    Debugger::BreakpointInstance* breakpoint = nullptr;
    Debugger::ObjectInstance* instance = nullptr;
    int health = 5;
    std::thread thread;
    std::atomic<bool> returned{false};
    std::atomic<bool> threw{false};

    void hit()
    {
        returned = false;
        thread = std::thread([this] {
            try {
                breakpoint->enterBreakpoint(instance);
            } catch (...) {
                threw = true;
            }
            returned = true;
        });
    }
    // Lets a hold go that the client was told of, until the hit has returned (bounded); whether
    // it held.
    bool finish(ZelmTest::DebuggerClient& client)
    {
        bool held = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned && std::chrono::steady_clock::now() < end) {
            const auto message = client.receiveMessage(20);
            if (message && ZelmTest::messageIDOf(*message) == 0x1000000) {
                held = true;
                EXPECT_TRUE(client.sendMessage(ZelmTest::MessageBytes(0x100001F).bytes()));
            }
        }
        EXPECT_TRUE(returned) << "the AI thread is still waiting" << (held ? " (after a notice)" : " (no notice)");
        // A thread left waiting is let go by the server's stop.
        if (!returned)
            Server::exitAsync();
        thread.join();
        EXPECT_FALSE(threw) << "an exception escaped the breakpoint";
        return held;
    }
};

// A hit that would hold meets the refusal: the AI thread comes back (held and continued, or not
// held at all) with no lock of the server left taken, and a later hit holds again.
TEST(ServerOutOfMemory, ABreakpointHitThatRunsOutOfMemoryLeavesNoLockTakenAndNoThreadWaiting)
{
    AIThread ai;
    sweepRounds(
        [&](Round& round) {
            ASSERT_TRUE(round.client.identify("c", "u"));
            Debugger::Module* module = nullptr;
            ASSERT_NO_FATAL_FAILURE(attachSoldiers(round.server, ai.health, module, ai.breakpoint, ai.instance));
            // The reply, then the registrations of the group, the type and the instance.
            ASSERT_TRUE(
                round.client.sendMessage(ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()));
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(round.client.receiveMessage());
            ai.instance->stopInNextBreakpoint();
        },
        [&](Round&) { ai.hit(); }, [&](Round& round) { return ai.returned || readable(round.client); },
        [&](Round& round) {
            ai.finish(round.client);
            ai.instance->stopInNextBreakpoint();
            ai.hit();
            EXPECT_TRUE(ai.finish(round.client));
        });
}

// One sweep over every request a client sends: each allocation its handling makes is refused in
// turn; once memory is back the request is sent again on the same connection and on a new one,
// and both are served correctly, no record blames a well-formed request on the client, and
// nothing leaks.

void noNotice(const ZelmTest::Bytes&) {}

// "health smaller than limit" as a condition document.
std::string healthBelow(int limit)
{
    return "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
           "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
           "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>" +
           std::to_string(limit) + "</value></rhs></condition>";
}

ZelmTest::Bytes connectModule(bool force)
{
    return ZelmTest::MessageBytes(0x1000003).string("ai").u32(1).boolean(force).bytes();
}

// The first message with messageID whose fields after it accepts takes (any other message is
// passed over), within 5 s.
std::optional<ZelmTest::Bytes> awaitMessage(ZelmTest::DebuggerClient& client, std::uint32_t messageID,
                                            const std::function<bool(ZelmTest::MessageParser&)>& accepts)
{
    return ZelmTest::awaitMatching(
        client,
        [&](const ZelmTest::Bytes& message) {
            ZelmTest::MessageParser fields(message);
            return fields.u32() == messageID && accepts(fields);
        },
        5000, noNotice);
}

// A module no request names: the answer to a read from it shows that every request sent before
// on the connection has been handled, since the server answers a connection's requests in order.
constexpr std::uint32_t SETTLING_MODULE = 0xBA55;

// False when the connection was dropped (or no answer came in time).
bool settled(ZelmTest::DebuggerClient& client)
{
    if (!client.sendMessage(ZelmTest::MessageBytes(0x1000010).u32(SETTLING_MODULE).u32(0).u32(0).bytes()))
        return false;
    return awaitMessage(client, 0x1000011,
                        [](ZelmTest::MessageParser& reply) { return reply.u32() == SETTLING_MODULE; })
        .has_value();
}

// Whether the connection's registration of network stream id was accepted.
bool registered(ZelmTest::DebuggerClient& client, std::uint32_t id)
{
    if (!client.sendMessage(ZelmTest::MessageBytes(0x1000026).string("s").u32(id).u32(64).bytes()))
        return false;
    return awaitMessage(client, 0x1000027,
                        [&](ZelmTest::MessageParser& reply) {
                            return reply.string() == "s" && reply.u32() == id && reply.u32() == 64u && reply.u8() == 0;
                        })
        .has_value();
}

// A host thread's read of a network stream, as an AI thread makes it.
struct StreamRead
{
    std::thread thread;
    std::atomic<bool> finished{false};
    // What came; written before finished is set.
    ZelmTest::Bytes bytes;

    void start(SharedPtr<Debugger::NetworkStream> handle, std::uint32_t count)
    {
        finished = false;
        bytes.clear();
        thread = std::thread([this, handle, count]() mutable {
            ZelmTest::Bytes got(count);
            try {
                got.resize(static_cast<std::size_t>(handle->read(got.data(), count)));
            } catch (Memory::OutOfMemoryException* exception) {
                delete exception;
                got.clear();
            }
            // The handle goes before the read counts as ended: the round's teardown counts blocks.
            handle = SharedPtr<Debugger::NetworkStream>();
            bytes = std::move(got);
            finished = true;
        });
    }
};

// The model of a round: a module with a type and one attached instance, its breakpoint and one
// history entry; the server's function add; and what the requests without reply need running:
// a held hit, a stream's read.
struct Model
{
    Debugger::Module* module = nullptr;
    Debugger::ObjectInstance* instance = nullptr;
    Debugger::BreakpointInstance* breakpoint = nullptr;
    int health = 5;
    AIThread ai;
    StreamRead read;
    SharedPtr<Debugger::NetworkStream> stream;
    // The stream whose read waits for its bytes, and how many it asked for.
    std::uint32_t askedStream = 0;
    std::uint32_t askedCount = 0;
    // The reads of the round that the test let go before their bytes came (an answer lost with
    // its packet): each logs its shortfall.
    std::size_t readsLetGo = 0;

    ~Model() { joinThreads(); }

    // A thread that a failed round left waiting was let go by that round's server stop.
    void joinThreads()
    {
        if (ai.thread.joinable())
            ai.thread.join();
        if (read.thread.joinable())
            read.thread.join();
    }
    // Before the round's teardown, which counts blocks: a read still waiting is let go, an ended
    // hit joined, the stream's handle dropped.
    void settle()
    {
        if (stream) {
            readsLetGo += read.finished ? 0 : 1;
            stream->close();
            EXPECT_TRUE(eventually([&] { return read.finished.load(); }));
            stream = SharedPtr<Debugger::NetworkStream>();
        }
        if (read.thread.joinable() && read.finished)
            read.thread.join();
        if (ai.thread.joinable() && ai.returned)
            ai.thread.join();
        EXPECT_FALSE(ai.thread.joinable()) << "a hit is still held";
    }
};

void buildModel(Round& round, Model& model)
{
    model.joinThreads();
    Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
    round.server.getFunctionRegistrar().registerFunction(BasicString<char>("add"), &addNumbers);
    model.health = 5;
    ASSERT_NO_FATAL_FAILURE(attachSoldiers(round.server, model.health, model.module, model.breakpoint, model.instance));
    model.ai.breakpoint = model.breakpoint;
    model.ai.instance = model.instance;
}

// What a connection does before its request.
enum class Join
{
    NONE,
    IDENTIFY,
    // Identifies and takes the module, from the round's first connection if need be.
    MODULE
};

void join(Join how, ZelmTest::DebuggerClient& client, const char* computer)
{
    if (how == Join::NONE)
        return;
    const auto identified = client.identify(computer, "u");
    ASSERT_TRUE(identified);
    ASSERT_EQ(identified->first, 0);
    if (how == Join::IDENTIFY)
        return;
    ASSERT_TRUE(client.sendMessage(connectModule(true)));
    ASSERT_TRUE(awaitMessage(client, 0x1000004, [](ZelmTest::MessageParser& reply) {
        return reply.string() == "ai" && reply.u32() == 1u && reply.u8() == 0;
    }));
    // Past the registrations of the group, the type and the instance.
    ASSERT_TRUE(settled(client));
}

// One sending of a kind's request.
struct Attempt
{
    Round& round;
    Model& model;
    ZelmTest::DebuggerClient& client;
    // 0 while allocations are refused, 1 again on the same connection, 2 on a new connection.
    int number;
    // What the connection identifies as.
    const char* computer;
};

// Runs use on the record of the client that identified as computer, under the server mutex;
// false when there is none.
template <typename Use> bool withClient(Server& server, const char* computer, Use use)
{
    Debugger::MutexHolder lock(server.getMutex());
    for (std::uint32_t id = 0; id < 16; ++id) {
        Debugger::ClientInfo* client = nullptr;
        if (server.getConnectionRef(id).mSession != 0 && server.getClientInfo(client, id) &&
            std::string_view(client->mComputerName.c_str()) == computer) {
            use(*client);
            return true;
        }
    }
    return false;
}

bool breakflagIs(Attempt& attempt, bool set)
{
    bool flag = !set;
    return withClient(attempt.round.server, attempt.computer,
                      [&](Debugger::ClientInfo& client) { flag = client.mBreakflag; }) &&
           flag == set;
}

void setBreakflag(Attempt& attempt, bool set)
{
    ASSERT_TRUE(withClient(attempt.round.server, attempt.computer,
                           [&](Debugger::ClientInfo& client) { client.mBreakflag = set; }));
}

// The model as the server thread leaves it: under the server mutex.
template <typename Use> auto locked(Attempt& attempt, Use use)
{
    Debugger::MutexHolder lock(attempt.round.server.getMutex());
    return use();
}

// The echoed fields are followed by code 0, no text, and nothing else.
bool succeeded(ZelmTest::MessageParser& reply)
{
    return reply.u8() == 0 && reply.string() == "" && reply.finished();
}

// A hit that an earlier attempt left held is continued by the client of its module; then the
// instance's next hit holds, and the client hears of it.
void holdHit(Attempt& attempt)
{
    AIThread& ai = attempt.model.ai;
    if (ai.thread.joinable()) {
        if (!ai.returned) {
            ASSERT_TRUE(attempt.client.sendMessage(ZelmTest::MessageBytes(0x100001F).bytes()));
        }
        ASSERT_TRUE(eventually([&] { return ai.returned.load(); }));
        ai.thread.join();
    }
    ai.instance->stopInNextBreakpoint();
    ai.hit();
    ASSERT_TRUE(awaitMessage(attempt.client, 0x1000000, [](ZelmTest::MessageParser&) { return true; }));
}

// A host read of a stream the connection registers, waiting for its bytes; the read of an earlier
// attempt is let go first.
void awaitAsk(Attempt& attempt)
{
    Model& model = attempt.model;
    model.settle();
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::uint32_t id = 20 + static_cast<std::uint32_t>(attempt.number);
    ASSERT_TRUE(registered(attempt.client, id));
    ASSERT_TRUE(attempt.round.server.getNetworkStream(model.stream, id));
    model.read.start(model.stream, 4);
    ASSERT_TRUE(awaitMessage(attempt.client, 0x1000028, [&](ZelmTest::MessageParser& ask) {
        return ask.u32() == id && ask.u32() == 0u && ask.u32() == 4u && ask.finished();
    }));
    model.askedStream = id;
    model.askedCount = 4;
}

ZelmTest::Bytes answerBytes(const Attempt& attempt)
{
    ZelmTest::Bytes bytes;
    for (std::uint32_t i = 0; i < attempt.model.askedCount; ++i)
        bytes.push_back(static_cast<unsigned char>(0xA0 + attempt.number * 0x10 + static_cast<int>(i)));
    return bytes;
}

// Each attempt adds other numbers: the reply to a refused call may still come late.
std::int32_t addend(const Attempt& attempt)
{
    return 10 * attempt.number + 1;
}

// A request kind: what it needs, what it sends, and what a correct answer is.
struct RequestKind
{
    const char* name;
    Join join;
    // Puts the model or the connection where the attempt's request expects them; may be null.
    void (*before)(Attempt&);
    ZelmTest::Bytes (*request)(const Attempt&);
    // The reply's identifier (0: none), and whether the fields after it answer the attempt.
    std::uint32_t replyID;
    bool (*answers)(ZelmTest::MessageParser&, const Attempt&);
    // The request's effect once it was served; may be null for a kind with a reply.
    bool (*served)(Attempt&);
};

void PrintTo(const RequestKind& kind, std::ostream* out)
{
    *out << kind.name;
}

using Fields = ZelmTest::MessageParser;
using ZelmTest::MessageBytes;

const RequestKind REQUEST_KINDS[] = {
    {"clientInfo", Join::NONE, nullptr,
     [](const Attempt& a) { return ZelmTest::clientInfoMessage(a.computer, "u", 2); }, 0x100000F,
     [](Fields& reply, const Attempt&) { return succeeded(reply); },
     [](Attempt& a) { return withClient(a.round.server, a.computer, [](Debugger::ClientInfo&) {}); }},
    {"connectModule", Join::IDENTIFY,
     [](Attempt& a) {
         locked(a, [&] {
             if (a.model.module->isClientConnected())
                 a.model.module->disconnectClient();
         });
     },
     [](const Attempt&) { return connectModule(false); }, 0x1000004,
     // The module's identifier and its one breakpoint type.
     [](Fields& reply, const Attempt&) {
         return reply.string() == "ai" && reply.u32() == 1u && reply.u8() == 0 && reply.string() == "" &&
                reply.u32() == 0u && reply.u32() == 1u && reply.string() == "Move" && reply.u32() == 0u &&
                reply.finished();
     },
     [](Attempt& a) { return locked(a, [&] { return a.model.module->isClientConnected(); }); }},
    {"disconnectModule", Join::MODULE,
     // Held already, or taken again after a disconnect that met the refusal.
     [](Attempt& a) {
         ASSERT_TRUE(a.client.sendMessage(connectModule(true)));
         ASSERT_TRUE(awaitMessage(a.client, 0x1000004, [](Fields& reply) {
             reply.string();
             reply.u32();
             const auto code = reply.u8();
             return code == 0 || code == 3;
         }));
     },
     [](const Attempt&) { return MessageBytes(0x1000005).u32(0).bytes(); }, 0x1000006,
     [](Fields& reply, const Attempt&) { return reply.u32() == 0u && succeeded(reply); },
     [](Attempt& a) { return locked(a, [&] { return !a.model.module->isClientConnected(); }); }},
    {"getHistory", Join::MODULE, nullptr, [](const Attempt&) { return MessageBytes(0x100000C).u32(0).u32(0).bytes(); },
     0x100000D,
     // The game and wall times, then the one entry: its times, its breakpoint and the stored health.
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.u8() == 0 && reply.string() == "" && reply.u32() &&
                reply.u32() && reply.u32() == 1u && reply.u32() && reply.u32() && reply.u32() == 0u &&
                reply.u32() == 1u && reply.u32() == 0u && reply.raw() == ZelmTest::tagged32(3, 5) && reply.finished();
     },
     nullptr},
    {"getVariable", Join::MODULE, nullptr,
     [](const Attempt&) { return MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes(); }, 0x1000011,
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.u32() == 0u && reply.u8() == 0 &&
                reply.string() == "" && reply.raw() == ZelmTest::tagged32(3, 5) && reply.finished();
     },
     nullptr},
    {"setVariable", Join::MODULE, nullptr,
     [](const Attempt& a) {
         const auto value = static_cast<std::uint32_t>(40 + a.number);
         return MessageBytes(0x1000012).u32(0).u32(0).u32(0).raw(ZelmTest::tagged32(3, value)).bytes();
     },
     0x1000013,
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.u32() == 0u && succeeded(reply);
     },
     [](Attempt& a) { return locked(a, [&] { return a.model.health == 40 + a.number; }); }},
    {"setBreakpointObjectInstance", Join::MODULE,
     [](Attempt& a) { locked(a, [&] { a.model.instance->setBreakpointFlag(false); }); },
     [](const Attempt&) { return MessageBytes(0x1000016).u32(0).u32(0).boolean(true).bytes(); }, 0x1000017,
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.boolean() == true && succeeded(reply);
     },
     [](Attempt& a) { return locked(a, [&] { return a.model.instance->getBreakpointFlag(); }); }},
    {"setBreakpoint", Join::MODULE,
     [](Attempt& a) {
         locked(a, [&] {
             if (a.model.breakpoint->isActive())
                 a.model.breakpoint->setActive(false);
         });
     },
     [](const Attempt&) { return MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(); }, 0x100001B,
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.boolean() == true && succeeded(reply);
     },
     [](Attempt& a) { return locked(a, [&] { return a.model.breakpoint->isActive(); }); }},
    {"setBreakpointCondition", Join::MODULE,
     [](Attempt& a) { locked(a, [&] { a.model.breakpoint->dropCondition(); }); },
     [](const Attempt&) {
         const std::string condition = healthBelow(10);
         return MessageBytes(0x100001C).u32(0).u32(0).raw(ZelmTest::Bytes(condition.begin(), condition.end())).bytes();
     },
     0x100001D,
     [](Fields& reply, const Attempt&) { return reply.u32() == 0u && reply.u32() == 0u && succeeded(reply); },
     [](Attempt& a) { return locked(a, [&] { return a.model.breakpoint->hasCondition(); }); }},
    {"setWatch", Join::MODULE,
     [](Attempt& a) {
         locked(a, [&] {
             if (a.model.instance->isWatchedVariable(0))
                 a.model.instance->unregisterWatchedVariable(0);
         });
     },
     [](const Attempt&) { return MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes(); }, 0x1000021,
     [](Fields& reply, const Attempt&) {
         return reply.u32() == 0u && reply.u32() == 0u && reply.u32() == 0u && reply.boolean() == true &&
                succeeded(reply);
     },
     [](Attempt& a) { return locked(a, [&] { return a.model.instance->isWatchedVariable(0); }); }},
    {"callRPC", Join::IDENTIFY, nullptr, [](const Attempt& a) { return addCall(addend(a), 2); }, 0x1000025,
     // The name, then the sum as a tagged 32-bit integer.
     [](Fields& reply, const Attempt& a) {
         return reply.string() == "add" && reply.value32(3) == static_cast<std::uint32_t>(addend(a) + 2) &&
                reply.finished();
     },
     nullptr},
    {"registerNetworkStream", Join::IDENTIFY, nullptr,
     [](const Attempt& a) { return MessageBytes(0x1000026).string("s").u32(10 + a.number).u32(64).bytes(); }, 0x1000027,
     [](Fields& reply, const Attempt& a) {
         return reply.string() == "s" && reply.u32() == static_cast<std::uint32_t>(10 + a.number) &&
                reply.u32() == 64u && succeeded(reply);
     },
     [](Attempt& a) {
         SharedPtr<Debugger::NetworkStream> stream;
         return a.round.server.getNetworkStream(stream, 10 + a.number);
     }},
    {"deregisterNetworkStream", Join::IDENTIFY, [](Attempt& a) { ASSERT_TRUE(registered(a.client, 10 + a.number)); },
     [](const Attempt& a) { return MessageBytes(0x100002A).u32(10 + a.number).bytes(); }, 0x100002B,
     [](Fields& reply, const Attempt& a) {
         return reply.u32() == static_cast<std::uint32_t>(10 + a.number) && succeeded(reply);
     },
     [](Attempt& a) {
         SharedPtr<Debugger::NetworkStream> stream;
         return !a.round.server.getNetworkStream(stream, 10 + a.number);
     }},
    // The requests without reply: each shows in the model.
    {"continue", Join::IDENTIFY, [](Attempt& a) { setBreakflag(a, true); },
     [](const Attempt&) { return MessageBytes(0x100001F).bytes(); }, 0, nullptr,
     [](Attempt& a) { return breakflagIs(a, false); }},
    {"setBreakpointClient", Join::IDENTIFY, [](Attempt& a) { setBreakflag(a, false); },
     [](const Attempt&) { return MessageBytes(0x1000014).bytes(); }, 0, nullptr,
     [](Attempt& a) { return breakflagIs(a, true); }},
    // The held hit goes on, and the step waits for the next hit.
    {"makeStep", Join::MODULE, holdHit,
     [](const Attempt&) { return MessageBytes(0x100001E).boolean(false).u32(0xFFFFFFFF).bytes(); }, 0, nullptr,
     [](Attempt& a) { return a.model.ai.returned && locked(a, [&] { return a.round.server.isStepRequested(); }); }},
    // The waiting read gets the bytes of the answer.
    {"updateDataNetworkStream", Join::IDENTIFY, awaitAsk,
     [](const Attempt& a) { return MessageBytes(0x1000029).u32(a.model.askedStream).raw(answerBytes(a)).bytes(); }, 0,
     nullptr, [](Attempt& a) { return a.model.read.finished && a.model.read.bytes == answerBytes(a); }},
};

// Sends the attempt's request: true when its answer was correct and its effect shows.
bool served(const RequestKind& kind, Attempt& attempt)
{
    if (kind.before)
        kind.before(attempt);
    if (testing::Test::HasFatalFailure() || !attempt.client.sendMessage(kind.request(attempt)))
        return false;
    if (kind.replyID &&
        !awaitMessage(attempt.client, kind.replyID, [&](Fields& reply) { return kind.answers(reply, attempt); })) {
        ADD_FAILURE() << "no correct reply";
        return false;
    }
    if (kind.served && !eventually([&] { return kind.served(attempt); })) {
        ADD_FAILURE() << "the request shows no effect";
        return false;
    }
    return true;
}

// Every Error record of the round is one that memory running out brings, a step given up for
// it, never a request blamed on the client; or the shortfall of a read the test let go.
void expectOnlyExhaustionRecords(const ZelmTest::ThreadSafeLogCapture& log, std::size_t readsLetGo)
{
    const std::string shortfalls[] = {"NetworkStream didn't receive complete length",
                                      "NetworkStream couldn't read the complete received data"};
    std::size_t shortfallsLeft[] = {readsLetGo, readsLetGo};
    for (const ZelmTest::LoggedRecord& record : log.records()) {
        if (record.type != Debug::LOGTYPE_ERROR || record.message.find(" ran out of memory") != std::string::npos)
            continue;
        bool letGo = false;
        for (int i = 0; i < 2 && !letGo; ++i)
            if (record.message.rfind(shortfalls[i], 0) == 0 && shortfallsLeft[i] != 0) {
                --shortfallsLeft[i];
                letGo = true;
            }
        EXPECT_TRUE(letGo) << record.function << ": " << record.message;
    }
}

// Once memory is back: the request again on the round's connection (unless the server dropped
// it), and on a new connection.
void serveAgain(const RequestKind& kind, Round& round, Model& model)
{
    // A request answered after the refusal is done with before the model is set for the next.
    if (settled(round.client)) {
        Attempt again{round, model, round.client, 1, "c"};
        EXPECT_TRUE(served(kind, again)) << "on the same connection";
    } else {
        EXPECT_TRUE(round.client.waitClosed());
    }
    ZelmTest::DebuggerClient fresh;
    ASSERT_TRUE(fresh.connect(round.port));
    ASSERT_NO_FATAL_FAILURE(join(kind.join, fresh, "n"));
    Attempt other{round, model, fresh, 2, "n"};
    EXPECT_TRUE(served(kind, other)) << "on a new connection";
}

class RequestSweep : public testing::TestWithParam<RequestKind>
{
};

TEST_P(RequestSweep, ARequestThatMeetsARefusedAllocationLeavesTheNextOneServed)
{
    const RequestKind& kind = GetParam();
    Model model;
    long allocations = 0;
    sweepRounds(
        [&](Round& round) {
            ASSERT_NO_FATAL_FAILURE(buildModel(round, model));
            ASSERT_NO_FATAL_FAILURE(join(kind.join, round.client, "c"));
            // The history's entry: a hit that does not hold.
            model.breakpoint->enterBreakpoint(model.instance);
            Attempt first{round, model, round.client, 0, "c"};
            if (kind.before) {
                ASSERT_NO_FATAL_FAILURE(kind.before(first));
            }
            // Nothing is left to read but what the request brings.
            ASSERT_TRUE(settled(round.client));
        },
        [&](Round& round) {
            ASSERT_TRUE(round.client.sendMessage(kind.request(Attempt{round, model, round.client, 0, "c"})));
        },
        [&](Round& round) {
            Attempt first{round, model, round.client, 0, "c"};
            return kind.replyID ? readable(round.client) : kind.served(first);
        },
        [&](Round& round) {
            serveAgain(kind, round, model);
            model.settle();
            expectOnlyExhaustionRecords(round.log, model.readsLetGo);
            model.readsLetGo = 0;
        },
        &allocations);
    // The allocations the request's handling makes with nothing refused.
    RecordProperty("allocations", static_cast<int>(allocations));
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, RequestSweep, testing::ValuesIn(REQUEST_KINDS),
                         [](const testing::TestParamInfo<RequestKind>& info) { return std::string(info.param.name); });

} // namespace
