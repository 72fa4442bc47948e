// The debugging server over loopback: identification round trips (clientInfo and its reply)
// beside a plain blocking TCP echo of the same request bytes, the server thread's cost while its
// connections are idle, how long exitAsync takes with many clients connected, and a good client's
// answer behind a flood of connections on a host limited to 1,024 descriptors.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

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
#include "common/network/message/streamids.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/function/functionregistrar.h"

using namespace ZELM::Common;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;

namespace {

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

// A running server on a loopback port; log records of type Message are switched off so that
// the accepted connections' records do not weigh on the figures.
class RunningServer
{
public:
    explicit RunningServer(std::uint32_t waitMs)
    {
        Network::InitializeNetwork();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, false);
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(waitMs));
        mPort = freePort();
        mRunning =
            Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort));
    }
    ~RunningServer()
    {
        Debugger::Server::destroyInstance();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, true);
        Network::CloseNetwork();
    }
    bool mRunning = false;
    std::uint16_t mPort = 0;
};

// One clientInfo and its reply per iteration; none when ready is false.
void roundTrips(benchmark::State& state, DebuggerClient& client, bool ready, const char* notReady)
{
    const Bytes request = ZelmTest::framed(ZelmTest::clientInfoMessage("bench", "user", 2));
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError(notReady);
            break;
        }
        client.sendRaw(request);
        auto reply = client.receiveMessage();
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
        benchmark::DoNotOptimize(reply->data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Debugger_HandshakeRoundTrip(benchmark::State& state)
{
    RunningServer server(100);
    DebuggerClient client;
    const bool ready = server.mRunning && client.connect(server.mPort) && client.identify("bench", "user");
    roundTrips(state, client, ready, "server not reachable");
}
BENCHMARK(BM_Debugger_HandshakeRoundTrip)->UseRealTime();

// The same round trip while range(0) identified clients stay connected and idle: every pass of
// the server serves them too.
void BM_Debugger_HandshakeBesideIdleClients(benchmark::State& state)
{
    const auto idle = static_cast<std::size_t>(state.range(0));
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_cur < 2 * idle + 64 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        state.SkipWithError("descriptor limit too low");
        return;
    }
    {
        RunningServer server(100);
        std::vector<std::unique_ptr<DebuggerClient>> clients;
        bool served = server.mRunning;
        for (std::size_t i = 0; i <= idle && served; ++i) {
            clients.push_back(std::make_unique<DebuggerClient>());
            served = clients.back()->connect(server.mPort) && clients.back()->identify("bench", "user");
        }
        roundTrips(state, *clients.back(), served, "clients not served");
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_Debugger_HandshakeBesideIdleClients)->Arg(1000)->UseRealTime();

// The peer: a blocking thread that reads each framed packet and writes it straight back.
void BM_PlainEcho_HandshakeRoundTrip(benchmark::State& state)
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
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0)
            return;
        const int noDelay = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::vector<unsigned char> packet;
        unsigned char head[4];
        auto readAll = [peer](unsigned char* to, std::size_t count) {
            std::size_t got = 0;
            while (got < count) {
                const ssize_t n = ::recv(peer, to + got, count - got, 0);
                if (n <= 0)
                    return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        };
        while (readAll(head, 4)) {
            const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                         (std::uint32_t{head[2]} << 8) | head[3];
            packet.assign(head, head + 4);
            packet.resize(4 + length);
            if (!readAll(packet.data() + 4, length))
                break;
            ::send(peer, packet.data(), packet.size(), MSG_NOSIGNAL);
        }
        ::close(peer);
    });
    DebuggerClient client;
    const bool connected = client.connect(port);
    roundTrips(state, client, connected, "connect failed");
    client.close();
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_PlainEcho_HandshakeRoundTrip)->UseRealTime();

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process's CPU time per wall second while the server waits with range(0) idle clients
// (at most 63: the reactor serves 64 sockets, the listening one among them). The benchmark's
// own thread sleeps, so what is counted is the server's loop.
void BM_Debugger_IdleCost(benchmark::State& state)
{
    RunningServer server(100);
    std::vector<std::unique_ptr<DebuggerClient>> clients;
    for (int i = 0; i < state.range(0); ++i) {
        clients.push_back(std::make_unique<DebuggerClient>());
        if (!clients.back()->connect(server.mPort) || !clients.back()->identify("idle", "user")) {
            state.SkipWithError("client not served");
            return;
        }
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu += processCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    }
    state.counters["cpu_per_wall_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_Debugger_IdleCost)->Arg(0)->Arg(63)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// A procedure a client may call: it takes its time, as a host's slow one does.
void slowProcedure()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// exitAsync at a wait time of 20 ms, with range(0) identified clients connected, the first of
// them attached to a module of 8 instances. With range(1) set, each client has just sent 16
// requests whose replies it never reads, so the teardown meets queued replies and unread bytes.
// range(2) AI threads hit breakpoints of the module without pause; with range(3) set, the attached
// client's break flag makes every hit hold, so one AI thread is held at the stop and the others
// wait for it. range(4) calls of a procedure that sleeps 50 ms are queued. Only exitAsync itself
// is timed.
void BM_Debugger_ExitAsync(benchmark::State& state)
{
    const auto clientCount = static_cast<std::size_t>(state.range(0));
    const bool busy = state.range(1) != 0;
    const auto aiThreads = static_cast<int>(state.range(2));
    const bool held = state.range(3) != 0;
    const auto slowCalls = static_cast<int>(state.range(4));
    const Bytes request = ZelmTest::framed(ZelmTest::clientInfoMessage("exit", "user", 2));
    Bytes burst;
    for (int i = 0; i < 16; ++i)
        burst.insert(burst.end(), request.begin(), request.end());
    double slowest = 0;
    for (auto _ : state) {
        RunningServer server(20);
        Debugger::Server* debugger = Debugger::Server::getInstance();
        debugger->getFunctionRegistrar().registerFunction(BasicString<char>("slow"), &slowProcedure);
        Debugger::Module* module = debugger->createModule("exit", 1, 4);
        module->registerBreakpointType("Move");
        Debugger::ObjectType* type = module->createObjectGroup("group")->createObjectType("type");
        type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "value", false);
        Debugger::BreakpointInstance* breakpoint = type->registerBreakpointInstance("Move", "arrive", nullptr);
        type->attach();
        std::vector<int> values(8);
        std::vector<Debugger::ObjectInstance*> instances;
        for (int& value : values) {
            instances.push_back(type->createObjectInstance("agent"));
            instances.back()->registerVariable("value", &value);
            instances.back()->attach();
        }
        module->attach();
        std::vector<std::unique_ptr<DebuggerClient>> clients;
        for (std::size_t i = 0; i < clientCount && server.mRunning; ++i) {
            clients.push_back(std::make_unique<DebuggerClient>());
            if (!clients.back()->connect(server.mPort) || !clients.back()->identify("exit", "user")) {
                state.SkipWithError("client not served");
                return;
            }
        }
        if (!clients.empty()) {
            DebuggerClient& first = *clients.front();
            first.sendMessage(ZelmTest::MessageBytes(0x1000003).string("exit").u32(1).boolean(false).bytes());
            // The reply, the group, the type and the eight instances.
            for (int i = 0; i < 11; ++i)
                first.receiveMessage();
            if (held)
                first.sendMessage(ZelmTest::MessageBytes(0x1000014).bytes());
        }
        std::atomic<bool> hitting{true};
        std::vector<std::thread> ai;
        for (int t = 0; t < aiThreads; ++t)
            ai.emplace_back([&, t] {
                for (std::size_t i = static_cast<std::size_t>(t); hitting.load(); i += 3)
                    breakpoint->enterBreakpoint(instances[i % instances.size()]);
            });
        // The breakpoint state of the first hold.
        if (held && !clients.empty() && aiThreads > 0 && !clients.front()->receiveMessage()) {
            state.SkipWithError("no hold");
            hitting = false;
            Debugger::Server::exitAsync();
            for (std::thread& thread : ai)
                thread.join();
            return;
        }
        for (int i = 0; i < slowCalls && !clients.empty(); ++i)
            clients[static_cast<std::size_t>(i) % clients.size()]->sendMessage(
                ZelmTest::MessageBytes(0x1000024).string("slow").bytes());
        if (busy)
            for (const auto& client : clients)
                client->sendRaw(burst);
        // Lets the server take in what was sent, as it would have before a host's stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto begin = std::chrono::steady_clock::now();
        const bool stopped = Debugger::Server::exitAsync();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        hitting = false;
        for (std::thread& thread : ai)
            thread.join();
        if (!stopped) {
            state.SkipWithError("exitAsync refused");
            return;
        }
    }
    state.counters["slowest_ms"] = slowest * 1000;
}
BENCHMARK(BM_Debugger_ExitAsync)
    ->ArgNames({"clients", "busy", "ai", "held", "slow"})
    ->Args({0, 0, 0, 0, 0})
    ->Args({100, 0, 0, 0, 0})
    ->Args({100, 1, 0, 0, 0})
    ->Args({100, 1, 4, 0, 0})
    ->Args({100, 1, 4, 1, 0})
    ->Args({100, 1, 4, 0, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The time from the server's first look at a queue of range(0) connections that never identify
// themselves to the answer of a good client queued behind them, on a host that allows the process
// 1,024 descriptors; range(1) busy loops share one core with the server's threads. The clients'
// own descriptors are taken above that limit before it is set, so the server alone is bound by it.
void BM_Debugger_AnswerBehindAQueue(benchmark::State& state)
{
    const auto queued = static_cast<std::size_t>(state.range(0));
    const auto busyLoops = static_cast<int>(state.range(1));
    constexpr rlim_t HOST_LIMIT = 1024;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit wide = saved;
    wide.rlim_cur = saved.rlim_max;
    if (wide.rlim_cur < HOST_LIMIT + queued + 64 || setrlimit(RLIMIT_NOFILE, &wide) != 0) {
        state.SkipWithError("descriptor limit too low for the flood");
        return;
    }
    cpu_set_t affinity;
    sched_getaffinity(0, sizeof affinity, &affinity);
    if (busyLoops > 0) {
        // Threads started from here on share this core.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    for (auto _ : state) {
        RunningServer server(100);
        std::atomic<bool> busy{true};
        std::vector<std::thread> loops;
        for (int i = 0; i < busyLoops; ++i)
            loops.emplace_back([&busy] {
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
        // Every free number below the host's limit is held while the clients open theirs.
        std::vector<int> placeholders;
        const int null = ::open("/dev/null", O_RDONLY);
        for (int handle = ::dup(null); handle >= 0; handle = ::dup(null)) {
            placeholders.push_back(handle);
            if (static_cast<rlim_t>(handle) >= HOST_LIMIT)
                break;
        }
        std::vector<int> flood;
        for (std::size_t i = 0; i < queued; ++i)
            flood.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        DebuggerClient good;
        const bool opened = good.open();
        for (int handle : placeholders)
            ::close(handle);
        ::close(null);
        rlimit host = wide;
        host.rlim_cur = HOST_LIMIT;
        setrlimit(RLIMIT_NOFILE, &host);

        // The server takes the first connection and then waits for its mutex while the rest queue.
        Threading::Mutex& serverMutex = Debugger::Server::getInstance()->getMutex();
        serverMutex.lock();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.mPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = server.mRunning && opened;
        for (int handle : flood)
            connected = connected && handle >= 0 &&
                        ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        connected = connected && good.connectOpened(server.mPort) &&
                    good.sendMessage(ZelmTest::clientInfoMessage("good", "client", 2));
        const auto start = std::chrono::steady_clock::now();
        serverMutex.unlock();
        const auto reply = connected ? good.receiveMessage(60000) : std::nullopt;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        setrlimit(RLIMIT_NOFILE, &wide);
        busy = false;
        for (std::thread& loop : loops)
            loop.join();
        good.close();
        for (int handle : flood)
            ::close(handle);
        if (!connected || !reply) {
            state.SkipWithError(connected ? "the good client got no answer" : "the flood could not connect");
            break;
        }
    }
    sched_setaffinity(0, sizeof affinity, &affinity);
    setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_Debugger_AnswerBehindAQueue)
    ->Args({2000, 0})
    ->Args({4000, 0})
    ->Args({4000, 3})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
