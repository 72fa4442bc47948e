// Remote procedure calls and network streams of the debugging server over loopback: call round
// trips of a two-argument function beside getVariable round trips, and a 1 MiB network stream
// read through the client (answering as asked, and all at once) beside the same bytes sent
// over a plain loopback socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/debugger/debuggerclient.h"
#include "common/debug/logmanager.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/network/message/streamids.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"

using namespace ZELM::Common;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::MessageParser;

namespace {

constexpr std::uint32_t STREAM_BYTES = 1u << 20;

// The blocks of a MiB that each round allocates (the client's answer and packet, the server's
// packet stream) would otherwise be trimmed from the heap or unmapped after every round, and
// each round would pay for fresh pages on one side only: both sides are measured warm.
const bool heapKeepsFreedMemory = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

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

int add(int a, int b)
{
    return a + b;
}

// A running server with one attached module holding one Integer32 variable, and a client that
// is identified and connected to the module. Message records are off so they weigh nothing.
class Rig
{
public:
    explicit Rig(std::uint32_t waitMs)
    {
        Network::InitializeNetwork();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, false);
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(waitMs));
        Debugger::Server* server = Debugger::Server::getInstance();
        Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        server->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &add);
        Debugger::Module* module = server->createModule("bench", 1, 4);
        Debugger::ObjectType* type = module->createObjectGroup("group")->createObjectType("type");
        type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "value", false);
        type->attach();
        Debugger::ObjectInstance* instance = type->createObjectInstance("one");
        instance->registerVariable("value", &mValue);
        instance->attach();
        module->attach();
        mInstanceID = instance->getID();
        const std::uint16_t port = freePort();
        mReady =
            Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port)) &&
            mClient.connect(port) && mClient.identify("bench", "user") &&
            mClient.sendMessage(MessageBytes(0x1000003).string("bench").u32(1).boolean(false).bytes());
        // The reply, then the group, type and instance registrations.
        for (int i = 0; mReady && i < 4; ++i)
            mReady = mClient.receiveMessage().has_value();
    }
    ~Rig()
    {
        mClient.close();
        Debugger::Server::destroyInstance();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, true);
        Network::CloseNetwork();
    }
    bool roundTrip(const Bytes& packet)
    {
        if (!mClient.sendRaw(packet))
            return false;
        auto reply = mClient.receiveMessage();
        benchmark::DoNotOptimize(reply);
        return reply.has_value();
    }

    bool mReady = false;
    int mValue = 7;
    std::uint32_t mInstanceID = 0;
    DebuggerClient mClient;
};

Bytes int32(Bytes bytes, std::int32_t value)
{
    bytes.push_back(3);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> shift));
    return bytes;
}

// range(0) is the server's wait time in milliseconds: a reply sent from the RPC thread leaves on
// the server thread's next reactor pass, which may be up to one wait time away.
void BM_Debugger_RPCRoundTrip(benchmark::State& state)
{
    Rig rig(static_cast<std::uint32_t>(state.range(0)));
    if (!rig.mReady) {
        state.SkipWithError("server not reachable");
        return;
    }
    const Bytes packet = ZelmTest::framed(int32(int32(MessageBytes(0x1000024).string("add").bytes(), 2), 40));
    for (auto _ : state)
        if (!rig.roundTrip(packet)) {
            state.SkipWithError("no reply");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Debugger_RPCRoundTrip)->Arg(100)->Arg(1)->UseRealTime();

void BM_Debugger_GetVariableRoundTrip(benchmark::State& state)
{
    Rig rig(static_cast<std::uint32_t>(state.range(0)));
    if (!rig.mReady) {
        state.SkipWithError("server not reachable");
        return;
    }
    const Bytes packet = ZelmTest::framed(MessageBytes(0x1000010).u32(0).u32(rig.mInstanceID).u32(0).bytes());
    for (auto _ : state)
        if (!rig.roundTrip(packet)) {
            state.SkipWithError("no reply");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Debugger_GetVariableRoundTrip)->Arg(100)->Arg(1)->UseRealTime();

// Serves the requests of one read: each ask is answered from data with as many bytes as asked
// (range 0) or with everything still missing (range 1).
bool serveRead(DebuggerClient& client, const Bytes& data, bool allAtOnce)
{
    std::uint32_t delivered = 0;
    while (delivered < data.size()) {
        const auto ask = client.receiveMessage();
        if (!ask)
            return false;
        MessageParser parser(*ask);
        const auto type = parser.u32();
        const auto id = parser.u32();
        const auto position = parser.u32();
        const auto count = parser.u32();
        if (type != 0x1000028u || !id || !position || !count || *position != delivered)
            return false;
        const std::uint32_t size = allAtOnce ? static_cast<std::uint32_t>(data.size()) - delivered : *count;
        Bytes answer = MessageBytes(0x1000029).u32(*id).bytes();
        answer.push_back(0x85);
        for (int shift = 24; shift >= 0; shift -= 8)
            answer.push_back(static_cast<unsigned char>(size >> shift));
        answer.insert(answer.end(), data.begin() + delivered, data.begin() + delivered + size);
        if (!client.sendMessage(answer))
            return false;
        delivered += size;
    }
    return true;
}

// range(1) is the server's wait time: the first request of a read leaves from the reading thread.
void BM_Debugger_NetworkStreamRead1MiB(benchmark::State& state)
{
    Rig rig(static_cast<std::uint32_t>(state.range(1)));
    if (!rig.mReady ||
        !rig.roundTrip(ZelmTest::framed(MessageBytes(0x1000026).string("bench").u32(1).u32(STREAM_BYTES).bytes()))) {
        state.SkipWithError("server not reachable");
        return;
    }
    SharedPtr<Debugger::NetworkStream> stream;
    Debugger::Server::getInstance()->getNetworkStream(stream, 1);
    const Bytes data(STREAM_BYTES, 0x5A);
    std::vector<unsigned char> target(STREAM_BYTES);
    const bool allAtOnce = state.range(0) == 1;
    for (auto _ : state) {
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        std::uint64_t read = 0;
        std::thread reader([&] { read = stream->read(target.data(), STREAM_BYTES); });
        const bool served = serveRead(rig.mClient, data, allAtOnce);
        reader.join();
        if (!served || read != STREAM_BYTES) {
            state.SkipWithError("read not served");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * STREAM_BYTES);
}
BENCHMARK(BM_Debugger_NetworkStreamRead1MiB)
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer: the same 1 MiB sent by one thread and received by another over a loopback socket.
void BM_PlainSocket_Transfer1MiB(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = freePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
        ::close(listener);
        state.SkipWithError("listen failed");
        return;
    }
    DebuggerClient client;
    const bool connected = client.connect(port);
    const int peer = ::accept(listener, nullptr, nullptr);
    const Bytes data(STREAM_BYTES, 0x5A);
    std::vector<unsigned char> target(STREAM_BYTES);
    for (auto _ : state) {
        if (!connected || peer < 0) {
            state.SkipWithError("connect failed");
            break;
        }
        std::thread sender([&] { client.sendRaw(data); });
        std::size_t got = 0;
        while (got < STREAM_BYTES) {
            const ssize_t n = ::recv(peer, target.data() + got, STREAM_BYTES - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        sender.join();
        if (got != STREAM_BYTES) {
            state.SkipWithError("transfer cut short");
            break;
        }
    }
    if (peer >= 0)
        ::close(peer);
    client.close();
    ::close(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * STREAM_BYTES);
}
BENCHMARK(BM_PlainSocket_Transfer1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
