// The debugged model: GetVariable round trips over loopback for a u32 and for a 10,000-element
// float array beside the identification round trip (the floor of any request), and the cost of
// recording one breakpoint hit with 8 stored variables.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "../tests/debugger/debuggerclient.h"
#include "common/debug/logmanager.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"

using namespace ZELM::Common;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;

namespace {

// Leaving sin_port at zero makes bind pick an unused loopback port, and getsockname reads the
// choice back. The socket is closed again before returning, so that the server can bind the same
// number itself. The result is in host byte order.
std::uint16_t freePort()
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

// A running server with one module: an instance with a u32 and a 10,000-float array, and a
// client identified and attached to the module.
class ServedModel
{
public:
    // Everything a request can touch is built and attached before runAsync starts the server. The
    // module is handed the addresses of mCount and mFloats, so later requests read these members
    // themselves.
    ServedModel() : mFloats(10000, 0.5f, Interface::getGlobalAllocator())
    {
        Network::InitializeNetwork();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, false);
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(100));
        Debugger::Server* server = Debugger::Server::getInstance();
        Debugger::Module* module = server->createModule("bench", 1, 8);
        Debugger::ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
        // The order of these two registrations gives the variable indices the requests use: count
        // is 0 and floats is 1. The names must match those passed to registerVariable below.
        type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "count", false);
        type->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "floats", false);
        type->attach();
        Debugger::ObjectInstance* instance = type->createObjectInstance("o");
        instance->registerVariable("count", &mCount);
        instance->registerVariable("floats", &mFloats);
        instance->attach();
        module->attach();
        const std::uint16_t port = freePort();
        // The && chain stops at the first step that fails, so the client connects only once the
        // server runs and attaches to the module only once it is identified. The loop below drains
        // the four messages that attaching brings; any left unread would be taken by roundTrips
        // for the reply to its first request.
        mReady =
            Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port)) &&
            mClient.connect(port) && mClient.identify("bench", "user") &&
            mClient.sendMessage(MessageBytes(0x1000003).string("bench").u32(1).boolean(false).bytes());
        // The reply, then the group, type and instance registrations.
        for (int i = 0; mReady && i < 4; ++i)
            mReady = mClient.receiveMessage().has_value();
    }
    // The server goes first, while the variables it was given addresses of still exist: members
    // are destroyed only after this body. Message records are switched back on for whatever runs
    // next in the process.
    ~ServedModel()
    {
        Debugger::Server::destroyInstance();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, true);
        Network::CloseNetwork();
    }

    unsigned int mCount = 258;
    Container::Vector<float> mFloats;
    DebuggerClient mClient;
    bool mReady = false;
};

// Sends the same message over and over, one request in flight at a time, and counts the bytes of
// the replies. The model is built and the message framed before the loop, so neither is timed.
void roundTrips(benchmark::State& state, const Bytes& message)
{
    ServedModel model;
    if (!model.mReady) {
        state.SkipWithError("server not reachable");
        return;
    }
    const Bytes request = ZelmTest::framed(message);
    std::size_t bytes = 0;
    for (auto _ : state) {
        model.mClient.sendRaw(request);
        auto reply = model.mClient.receiveMessage();
        if (!reply) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("no reply");
            break;
        }
        bytes += reply->size();
        benchmark::DoNotOptimize(reply->data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Repeats the identification that ServedModel already made once, so it reads no model variable.
void BM_Debugger_HandshakeRoundTripFloor(benchmark::State& state)
{
    roundTrips(state, ZelmTest::clientInfoMessage("bench", "user", 2));
}
// Real time is reported because the answer is produced on the server's side while this thread
// waits; its own CPU time would leave that wait out.
BENCHMARK(BM_Debugger_HandshakeRoundTripFloor)->UseRealTime();

void BM_Debugger_GetVariableU32(benchmark::State& state)
{
    // The second number is the instance's ID, 0 for the one instance here, and the third is the
    // variable's index.
    roundTrips(state, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes());
}
BENCHMARK(BM_Debugger_GetVariableU32)->UseRealTime();

void BM_Debugger_GetVariableFloatArray10000(benchmark::State& state)
{
    // Differs from the u32 request only in the last number, index 1 for floats; the 10,000 values
    // alone make 40,000 bytes of reply.
    roundTrips(state, MessageBytes(0x1000010).u32(0).u32(0).u32(1).bytes());
}
BENCHMARK(BM_Debugger_GetVariableFloatArray10000)->UseRealTime();

// One hit with 8 stored u32 variables, no server running, into a history bounded at 16.
class HistoryLink : public Debugger::ModuleLink
{
public:
    // There is no connection behind this link, so sending reports failure and the lookups return
    // fixed values. Both name getters hand out a reference to the same empty member, which lives
    // as long as the link.
    bool sendToConnection(std::uint32_t, IO::Stream*) override { return false; }
    Platform::MilliSeconds getGameTime() const override { return Platform::MilliSeconds(0); }
    Threading::Mutex& getServerMutex() override { return mMutex; }
    std::uint32_t getConnectionID(const Debugger::ClientInfo*) const override { return 0; }
    const BasicString<char>& getComputerName(const Debugger::ClientInfo*) const override { return mName; }
    const BasicString<char>& getUserName(const Debugger::ClientInfo*) const override { return mName; }

    Threading::Mutex mMutex;
    BasicString<char> mName;
};

void BM_Debugger_WriteHistoryEntry8Stored(benchmark::State& state)
{
    // Declared outside the inner block because the module keeps a pointer to it and must be gone
    // first.
    HistoryLink link;
    unsigned int values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        auto* module = new (Interface::getGlobalAllocator()) Debugger::Module("bench", 1, 0, &link, 16);
        Debugger::ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
        Container::List<BasicString<char>> stored(Interface::getGlobalAllocator());
        for (int i = 0; i < 8; ++i) {
            // Builds "v0" to "v7"; a single digit is enough for eight names. The same spelling is
            // built again below, so that each variable of the instance matches its type entry and
            // its place in the stored list.
            const char name[] = {'v', static_cast<char>('0' + i), '\0'};
            type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, name, false);
            stored.push_back(name);
        }
        module->registerBreakpointType("Move");
        Debugger::BreakpointInstance* breakpoint = type->registerBreakpointInstance("Move", "bp", &stored);
        type->attach();
        Debugger::ObjectInstance* instance = type->createObjectInstance("o");
        for (int i = 0; i < 8; ++i) {
            const char name[] = {'v', static_cast<char>('0' + i), '\0'};
            instance->registerVariable(name, &values[i]);
        }
        instance->attach();
        for (auto _ : state) {
            module->writeHistoryEntry(breakpoint, instance);
            // Changes v0 between hits, so consecutive entries hold different values: 1, then 2,
            // then 3.
            ++values[0];
        }
        // The module is deleted while holding the mutex that it obtains through getServerMutex.
        link.mMutex.lock();
        delete module;
        link.mMutex.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Debugger_WriteHistoryEntry8Stored);

} // namespace
