// The soak of the debugging server, shared by its test and its benchmark: a hundred
// well-behaved clients work on their own modules while AI threads change the model and hostile
// peers send what they like, all over loopback. The run counts requests, times every reply and
// follows the library's memory through a counting host memory callback.
#pragma once


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/callback/memorycallback.h"
#include "common/debug/exceptions.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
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
#include "soakclient.h"
#include "support/loopbackport.h"

namespace ZelmTest::Soak {

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;

// Generous for sanitizer builds on a shared machine; a lost reply waits this long and fails.
constexpr int REPLY_TIMEOUT_MS = 15000;

inline int addNumbers(int a, int b)
{
    return a + b;
}

// The network stream each client registers, and the byte it holds at a position.
constexpr std::uint32_t STREAM_LENGTH = 200;
inline std::uint32_t streamIDOf(int client)
{
    return 1000u + static_cast<std::uint32_t>(client);
}
inline unsigned char streamByte(std::uint32_t streamID, std::uint32_t position)
{
    return static_cast<unsigned char>(streamID + position * 3);
}

// Counts the bytes the library holds from the host, and their peak; refuses one allocation in n
// at random when told to. Thread-safe, lock-free.
class CountingMemoryCallback : public Callback::MemoryCallback
{
public:
    void* alloc(std::uint32_t size) override
    {
        if (const std::uint32_t oneIn = mFailOneIn.load(std::memory_order_relaxed); oneIn && draw() % oneIn == 0) {
            mRefused.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        auto* block = static_cast<std::uint64_t*>(std::malloc(std::size_t{size} + 16));
        if (!block)
            return nullptr;
        block[0] = size;
        const std::uint64_t live = mLive.fetch_add(size) + size;
        std::uint64_t peak = mPeak.load();
        while (live > peak && !mPeak.compare_exchange_weak(peak, live)) {
        }
        return block + 2;
    }
    void free(void* p) override
    {
        if (!p)
            return;
        auto* block = static_cast<std::uint64_t*>(p) - 2;
        mLive.fetch_sub(block[0]);
        std::free(block);
    }
    std::uint64_t liveBytes() const { return mLive.load(); }
    std::uint64_t peakBytes() const { return mPeak.load(); }
    void resetPeak() { mPeak = mLive.load(); }
    // From now on one allocation in oneIn (at random) is refused; 0 refuses none.
    void failOneIn(std::uint32_t oneIn) { mFailOneIn = oneIn; }
    std::uint64_t refused() const { return mRefused.load(); }

private:
    // A step of splitmix64 over a shared counter: any thread, no lock.
    std::uint64_t draw()
    {
        std::uint64_t z = mDraws.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::atomic<std::uint64_t> mLive{0};
    std::atomic<std::uint64_t> mPeak{0};
    std::atomic<std::uint32_t> mFailOneIn{0};
    std::atomic<std::uint64_t> mRefused{0};
    std::atomic<std::uint64_t> mDraws{0x5EED};
};

struct Options
{
    int clients = 100;
    int hostiles = 8;
    int aiThreads = 4;
    int streamReaders = 10;
    int seconds = 3;
    // Once every client has taken its module, the host refuses one allocation in this many at
    // random (0: none) until the run's time is up. The clients then take a lost reply or a dropped
    // connection in their stride, the AI threads leave their instances be, and every check is made
    // once memory is back.
    std::uint32_t failOneIn = 0;
    // Whether a client opens a new connection after a lost reply while memory runs out, or stays
    // on its connection (and, should the server drop it, waits for memory to come back).
    bool reconnectWhileFailing = false;
};

// The run's length: ZELM_SOAK_SECONDS when set to a positive number, else fallback.
inline int secondsFromEnvironment(int fallback)
{
    const char* text = std::getenv("ZELM_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : fallback;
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
    // Hit by the AI threads; the module's client makes it hold now and then.
    BreakpointInstance* tick = nullptr;
    // Created and destroyed by an AI thread while the client works.
    ObjectInstance* temporary = nullptr;
    Agent unitData;
    Agent temporaryData;
};

// What each well-behaved client tells at the end.
struct ClientResult
{
    std::uint64_t requests = 0;
    // Requests given up without their reply (only while the host's memory runs out).
    std::uint64_t lost = 0;
    std::uint64_t notices = 0;
    std::uint64_t holds = 0;
    std::uint64_t asks = 0;
    long long worstReplyMs = 0;
    std::string failure;
};

struct Figures
{
    double seconds = 0;
    std::uint64_t requests = 0;
    long long worstReplyMs = 0;
    std::uint64_t hostileRounds = 0;
    std::uint64_t hostileFailures = 0;
    std::uint64_t holds = 0;
    std::uint64_t streamReads = 0;
    std::uint64_t streamFailures = 0;
    std::uint64_t memoryBefore = 0;
    std::uint64_t memoryPeak = 0;
    std::uint64_t refusedAllocations = 0;
    // Threads of the host (AI threads, stream readers) still not back a while after the clients
    // were done: each waits for ever in the library.
    int threadsLeftWaiting = 0;
    std::vector<ClientResult> clients;
};

// One soak: start() sets up the library, the model and the server; run() drives them; stop()
// tears everything down again.
class Run
{
public:
    explicit Run(const Options& options) : mOptions(options) {}
    ~Run() { stop(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool start()
    {
        mMemory = new CountingMemoryCallback();
        Interface::initLibrary(SharedPtr<Callback::MemoryCallback>(mMemory));
        mLibrary = true;
        if (!Network::InitializeNetwork())
            return false;
        mNetwork = true;
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
        manager->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        mServer->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &addNumbers);
        mHosts.resize(static_cast<std::size_t>(mOptions.clients));
        for (int i = 0; i < mOptions.clients; ++i)
            if (!buildModule(i))
                return false;
        mPort = freeLoopbackPort();
        return Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort));
    }
    void stop()
    {
        if (Server::getInstance())
            Server::destroyInstance();
        mHosts.clear();
        if (mNetwork)
            Network::CloseNetwork();
        mNetwork = false;
        if (mLibrary)
            Interface::closeLibrary();
        mLibrary = false;
    }
    std::uint16_t port() const { return mPort; }

    Figures run()
    {
        Figures figures;
        mMemory->resetPeak();
        figures.memoryBefore = mMemory->liveBytes();
        figures.clients.resize(static_cast<std::size_t>(mOptions.clients));
        mAsked = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(mOptions.clients));
        std::vector<std::thread> threads;
        std::vector<std::thread> clients;
        for (int i = 0; i < mOptions.aiThreads; ++i)
            threads.emplace_back([this, i] { hostThread([&] { aiLoop(i); }); });
        for (int i = 0; i < mOptions.clients; ++i)
            clients.emplace_back([this, i, &figures] {
                ClientResult& result = figures.clients[static_cast<std::size_t>(i)];
                if (mOptions.failOneIn)
                    survivingClientLoop(i, result);
                else
                    clientLoop(i, result);
            });
        for (int i = 0; i < mOptions.hostiles; ++i)
            threads.emplace_back([this, i] { hostileLoop(i); });
        for (int i = 0; i < mOptions.streamReaders; ++i)
            threads.emplace_back([this, i] { hostThread([&] { readerLoop(i, mOptions.streamReaders); }); });
        const auto start = std::chrono::steady_clock::now();
        if (mOptions.failOneIn) {
            mAllOpen.wait();
            mMemory->failOneIn(mOptions.failOneIn);
        }
        std::this_thread::sleep_for(std::chrono::seconds(mOptions.seconds));
        // The clients finish what they must have seen once; the AI threads and stream readers they
        // need go on until then. Memory is back for that.
        mMemory->failOneIn(0);
        figures.refusedAllocations = mMemory->refused();
        mStopTime = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(mStopMutex);
            mStop = true;
        }
        mStopChanged.notify_all();
        for (std::thread& thread : clients)
            thread.join();
        mClientsDone = true;
        {
            std::unique_lock<std::mutex> lock(mHostThreadsMutex);
            const int expected = mOptions.aiThreads + mOptions.streamReaders;
            mHostThreadsChanged.wait_for(lock, std::chrono::milliseconds(REPLY_TIMEOUT_MS),
                                         [&] { return mHostThreadsBack == expected; });
            figures.threadsLeftWaiting = expected - mHostThreadsBack;
        }
        // A thread left waiting is let go by the server's stop, so that it can be joined.
        if (figures.threadsLeftWaiting)
            Server::exitAsync();
        for (std::thread& thread : threads)
            thread.join();
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.memoryPeak = mMemory->peakBytes();
        figures.hostileRounds = mHostileRounds.load();
        figures.hostileFailures = mHostileFailures.load();
        figures.streamReads = mStreamReads.load();
        figures.streamFailures = mStreamFailures.load();
        for (const ClientResult& client : figures.clients) {
            figures.requests += client.requests;
            figures.holds += client.holds;
            figures.worstReplyMs = std::max(figures.worstReplyMs, client.worstReplyMs);
        }
        return figures;
    }

private:
    bool buildModule(int index)
    {
        HostModule& host = mHosts[static_cast<std::size_t>(index)];
        host.module = mServer->createModule(BasicString<char>(("ai" + std::to_string(index)).c_str()), 1, 8);
        if (!host.module)
            return false;
        ObjectGroup* group = host.module->createObjectGroup("agents");
        host.type = group->createObjectType("soldier");
        host.type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false);
        host.type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "rank", true);
        host.type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "mark", false);
        host.module->registerBreakpointType("Tick");
        const Container::List<BasicString<char>> stored({"hits"}, Interface::getGlobalAllocator());
        host.tick = host.type->registerBreakpointInstance("Tick", "tick", &stored);
        host.type->attach();
        host.unit = newInstance(host, "unit", host.unitData);
        host.module->attach();
        return true;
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

    // Runs the body of a host thread and counts it back.
    template <typename Body> void hostThread(Body&& body)
    {
        body();
        std::lock_guard<std::mutex> lock(mHostThreadsMutex);
        ++mHostThreadsBack;
        mHostThreadsChanged.notify_all();
    }

    // An AI thread: changes its modules' variables, records hits and lets instances come and go.
    void aiLoop(int stripe)
    {
        unsigned int turn = 0;
        while (!mClientsDone.load()) {
            for (int i = stripe; i < mOptions.clients && !mClientsDone.load(); i += mOptions.aiThreads) {
                HostModule& host = mHosts[static_cast<std::size_t>(i)];
                {
                    MutexHolder lock(mServer->getMutex());
                    ++host.unitData.hits;
                }
                // Records a hit, and holds here while the client has made the breakpoint hold.
                host.tick->enterBreakpoint(host.unit);
                // A host that changes its model while its memory runs out meets the exceptions of
                // its own calls; that is not what the run is about.
                if (turn % 128 == 0 && !mOptions.failOneIn) {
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

    // A host thread that reads the clients' network streams whenever they are registered.
    void readerLoop(int stripe, int stripes)
    {
        std::vector<unsigned char> bytes(STREAM_LENGTH);
        while (!mClientsDone.load()) {
            for (int i = stripe; i < mOptions.clients && !mClientsDone.load(); i += stripes) {
                // After the stop only the clients still waiting for their first ask are read, so that
                // a slow machine gets round to all of them.
                if (mStop.load() && mAsked[static_cast<std::size_t>(i)].load())
                    continue;
                SharedPtr<NetworkStream> stream;
                if (!mServer->getNetworkStream(stream, streamIDOf(i)))
                    continue;
                stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
                // A client that goes lets the read end early with what had arrived.
                // After the stop one ask is all a client still needs, once a whole stream was read.
                const std::uint32_t want = mStop.load() && mStreamReads.load() > 0 ? 64 : STREAM_LENGTH;
                std::uint64_t got = 0;
                try {
                    got = stream->read(bytes.data(), want);
                } catch (Memory::OutOfMemoryException* exception) {
                    // The host's own call may run out of memory; the stream stays usable.
                    delete exception;
                    continue;
                }
                for (std::uint32_t at = 0; at < got; ++at)
                    if (bytes[at] != streamByte(streamIDOf(i), at)) {
                        mStreamFailures.fetch_add(1);
                        break;
                    }
                if (got == STREAM_LENGTH)
                    mStreamReads.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What a client does with a notice: a hold is let go at once; an ask for stream bytes is
    // answered with them. False for an ask that is not well formed.
    bool answer(DebuggerClient& client, int index, ClientResult& result, const Bytes& notice)
    {
        const std::uint32_t id = messageIDOf(notice);
        if (id == 0x1000000) {
            noteProgress();
            ++result.holds;
            client.sendMessage(MessageBytes(0x100001F).bytes());
        } else if (id == 0x1000028) {
            noteProgress();
            ++result.asks;
            MessageParser parser(notice);
            parser.u32();
            const auto stream = parser.u32();
            const auto position = parser.u32();
            const auto count = parser.u32();
            if (!stream || !position || !count || *count > 64)
                return false;
            Bytes data;
            for (std::uint32_t at = 0; at < *count; ++at)
                data.push_back(streamByte(*stream, *position + at));
            client.sendMessage(concat(MessageBytes(0x1000029).u32(*stream).bytes(), rawField(data)));
            mAsked[static_cast<std::size_t>(index)] = true;
        }
        return true;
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
        unsigned int holds = 0;
        const std::function<void(const Bytes&)> answerNotice = [&](const Bytes& notice) {
            holds += messageIDOf(notice) == 0x1000000 ? 1 : 0;
            if (!answer(client, index, result, notice))
                fail("stream ask");
        };
        bool streamRegistered = false;
        // Sends one request and waits for its reply, timing it.
        auto ask = [&](const Bytes& message, std::uint32_t replyID) -> std::optional<Bytes> {
            const auto start = std::chrono::steady_clock::now();
            if (!client.sendMessage(message))
                return std::nullopt;
            std::size_t notices = 0;
            auto reply = awaitReply(client, replyID, REPLY_TIMEOUT_MS, &notices, answerNotice);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            result.worstReplyMs = std::max<long long>(result.worstReplyMs, took);
            result.notices += notices;
            ++result.requests;
            return reply;
        };
        // The code of a reply whose result follows `echoed` identifiers.
        auto codeOf = [](const Bytes& reply, int echoed, bool echoedName = false, bool echoedBool = false) -> int {
            MessageParser parser(reply);
            parser.u32();
            if (echoedName && !parser.string())
                return -1;
            for (int i = 0; i < echoed; ++i)
                if (!parser.u32())
                    return -1;
            if (echoedBool && !parser.boolean())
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
            const auto reply = ask(clientInfoMessage("pc" + std::to_string(index), "soak", 2), 0x100000F);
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
        // Until the stop, and at least until this client has let a hold go and answered an ask.
        auto finished = [&] {
            if (!mStop.load())
                return false;
            // Holds need AI threads, asks need stream readers.
            if ((result.holds > 0 || mOptions.aiThreads == 0) && (result.asks > 0 || mOptions.streamReaders == 0))
                return true;
            // Slow is not stuck: only a stretch without any client's hold or ask fails.
            const auto since = std::max(mStopTime, lastProgress());
            if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(REPLY_TIMEOUT_MS))
                fail(result.holds == 0 ? "no hold came" : "no stream ask came");
            return false;
        };
        while (result.failure.empty() && !finished()) {
            switch (step++ % 9) {
            case 0: {
                if (!variable(0))
                    fail("read hits");
                break;
            }
            case 1: {
                const std::uint32_t mark = random();
                const auto set = ask(concat(MessageBytes(0x1000012).u32(moduleID).u32(unitID).u32(2).bytes(),
                                            rawField(tagged32(7, mark))),
                                     0x1000013);
                if (!set || codeOf(*set, 3) != 0)
                    fail("write mark");
                // Only this client writes the mark: it reads back what it wrote.
                else if (variable(2) != rawField(tagged32(7, mark)))
                    fail("mark read back");
                break;
            }
            case 2: {
                const auto refused = ask(
                    concat(MessageBytes(0x1000012).u32(moduleID).u32(unitID).u32(1).bytes(), rawField(tagged32(3, 9))),
                    0x1000013);
                if (!refused || codeOf(*refused, 3) != 5)
                    fail("read-only write");
                if (!streamRegistered) {
                    const std::uint32_t stream = streamIDOf(index);
                    const auto registered =
                        ask(MessageBytes(0x1000026).string("soak").u32(stream).u32(STREAM_LENGTH).bytes(), 0x1000027);
                    const Bytes reply = registered.value_or(Bytes{});
                    MessageParser parser(reply);
                    parser.u32();
                    parser.string();
                    parser.u32();
                    parser.u32();
                    if (parser.u8() != std::uint8_t{0})
                        fail("stream registration");
                    streamRegistered = true;
                }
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
                // After the stop only a client still waiting for its first hold asks for one: holds are
                // one at a time across the server.
                if (mOptions.aiThreads > 0 && ((!mStop.load() && (step / 9) % 4 == 0) || result.holds == 0)) {
                    // Makes the breakpoint hold the AI thread for a while, then lets it be.
                    const std::uint32_t tick = mHosts[static_cast<std::size_t>(index)].tick->getID();
                    const unsigned int before = holds;
                    const auto on =
                        ask(MessageBytes(0x100001A).u32(moduleID).u32(tick).boolean(true).bytes(), 0x100001B);
                    if (!on || codeOf(*on, 2, false, true) != 0)
                        fail("breakpoint on");
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_TIMEOUT_MS);
                    while (holds == before && std::chrono::steady_clock::now() < until)
                        ask(ZelmTest::clientInfoMessage("pc" + std::to_string(index), "soak", 2), 0x100000F);
                    const auto off =
                        ask(MessageBytes(0x100001A).u32(moduleID).u32(tick).boolean(false).bytes(), 0x100001B);
                    if (!off || codeOf(*off, 2, false, true) != 0)
                        fail("breakpoint off");
                }
                break;
            }
            case 6: {
                const std::int32_t a = static_cast<std::int32_t>(random() % 1000);
                const std::int32_t b = static_cast<std::int32_t>(random() % 1000);
                const Bytes call = concat(
                    concat(MessageBytes(0x1000024).string("add").bytes(), tagged32(3, static_cast<std::uint32_t>(a))),
                    tagged32(3, static_cast<std::uint32_t>(b)));
                const auto reply = ask(call, 0x1000025);
                const Bytes expected = concat(MessageBytes(0x1000025).string("add").bytes(),
                                              tagged32(3, static_cast<std::uint32_t>(a + b)));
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
                // Not after the stop: a new connection drops the stream a reader may be waiting for.
                if (!mStop.load() && random() % 4 == 0) {
                    client.close();
                    streamRegistered = false;
                    open(true);
                }
                break;
            }
            }
        }
    }

    // A client while the host's memory runs out: any reply may be lost and its connection dropped,
    // so it waits for a reply only a while and starts over on a new connection after a loss. A
    // reply that comes must be right, and once memory is back every request is answered.
    void survivingClientLoop(int index, ClientResult& result)
    {
        const HostModule& host = mHosts[static_cast<std::size_t>(index)];
        const std::uint32_t moduleID = host.module->getModuleID();
        const std::uint32_t unitID = host.unit->getID();
        const std::uint32_t tick = host.tick->getID();
        const std::string moduleName = "ai" + std::to_string(index);
        auto fail = [&](const std::string& what) {
            if (result.failure.empty())
                result.failure = "client " + std::to_string(index) + ": " + what;
        };
        DebuggerClient client;
        const std::function<void(const Bytes&)> answerNotice = [&](const Bytes& notice) {
            if (!answer(client, index, result, notice))
                fail("stream ask");
        };
        // One request and the first reply that is, by accepts, its own (a late reply to a request
        // given up before is passed over); null when none came within timeoutMs.
        auto ask = [&](const Bytes& message, const std::function<bool(const Bytes&)>& accepts,
                       int timeoutMs) -> std::optional<Bytes> {
            ++result.requests;
            if (!client.sendMessage(message))
                return std::nullopt;
            return awaitMatching(client, accepts, timeoutMs, answerNotice);
        };
        auto isReply = [](std::uint32_t replyID) {
            return [replyID](const Bytes& reply) { return messageIDOf(reply) == replyID; };
        };
        const int shortMs = 500;
        auto open = [&](int timeoutMs) {
            client.close();
            // The module may still be held by this client's last connection: it is taken over, and
            // a hold taken over with it is let go.
            return client.connect(mPort) &&
                   ask(clientInfoMessage("pc" + std::to_string(index), "soak", 2), isReply(0x100000F), timeoutMs) &&
                   ask(MessageBytes(0x1000003).string(moduleName).u32(1).boolean(true).bytes(), isReply(0x1000004),
                       timeoutMs) &&
                   client.sendMessage(MessageBytes(0x100001F).bytes()) &&
                   (mOptions.streamReaders == 0 ||
                    ask(MessageBytes(0x1000026).string("soak").u32(streamIDOf(index)).u32(STREAM_LENGTH).bytes(),
                        isReply(0x1000027), timeoutMs));
        };
        auto add = [&](int timeoutMs) {
            const std::int32_t a = static_cast<std::int32_t>(result.requests % 1000);
            const Bytes expected =
                concat(MessageBytes(0x1000025).string("add").bytes(), tagged32(3, static_cast<std::uint32_t>(a + 7)));
            const Bytes call = concat(
                concat(MessageBytes(0x1000024).string("add").bytes(), tagged32(3, static_cast<std::uint32_t>(a))),
                tagged32(3, 7));
            return ask(
                       call, [&](const Bytes& reply) { return reply == expected; }, timeoutMs)
                .has_value();
        };
        // Makes the breakpoint hold once (the notice is answered on the way), then lets it be.
        auto holdOnce = [&](int timeoutMs) {
            const std::uint64_t before = result.holds;
            if (!ask(MessageBytes(0x100001A).u32(moduleID).u32(tick).boolean(true).bytes(), isReply(0x100001B),
                     timeoutMs))
                return false;
            awaitMatching(
                client, [&](const Bytes&) { return false; }, timeoutMs, answerNotice,
                [&] { return result.holds != before; });
            const bool held = result.holds != before;
            return ask(MessageBytes(0x100001A).u32(moduleID).u32(tick).boolean(false).bytes(), isReply(0x100001B),
                       timeoutMs) &&
                   held;
        };
        bool connected = open(REPLY_TIMEOUT_MS);
        if (!connected)
            fail("connect, identify and attach");
        mAllOpen.count_down();
        for (unsigned int step = 0; !mStop.load(); ++step) {
            if (!connected && mOptions.reconnectWhileFailing) {
                connected = open(shortMs);
                continue;
            }
            if (!connected) {
                std::unique_lock<std::mutex> lock(mStopMutex);
                mStopChanged.wait(lock, [&] { return mStop.load(); });
                break;
            }
            bool answered = true;
            switch (step % 4) {
            case 0:
                answered =
                    ask(MessageBytes(0x1000010).u32(moduleID).u32(unitID).u32(0).bytes(), isReply(0x1000011), shortMs)
                        .has_value();
                break;
            case 1:
                answered = add(shortMs);
                break;
            case 2:
                answered = mOptions.aiThreads == 0 || step % 16 != 2 || holdOnce(shortMs);
                break;
            case 3:
                answered = ask(MessageBytes(0x100000C).u32(moduleID).u32(unitID).bytes(), isReply(0x100000D), shortMs)
                               .has_value();
                break;
            }
            if (!answered) {
                ++result.lost;
                // What was lost may have been a continue: the next connection lets a hold go, and
                // so does the next continue on this one.
                connected = !mOptions.reconnectWhileFailing && !client.peerClosed(20);
                if (connected)
                    client.sendMessage(MessageBytes(0x100001F).bytes());
            }
        }
        // Memory is back: everything is answered again, on a new connection.
        if (!open(REPLY_TIMEOUT_MS))
            fail("connect, identify and attach once memory is back");
        else if (!add(REPLY_TIMEOUT_MS))
            fail("remote call once memory is back");
        else if (!ask(MessageBytes(0x1000010).u32(moduleID).u32(unitID).u32(0).bytes(), isReply(0x1000011),
                      REPLY_TIMEOUT_MS))
            fail("variable read once memory is back");
        else if (mOptions.aiThreads > 0 && !holdOnce(REPLY_TIMEOUT_MS))
            fail("hold once memory is back");
        // Stream readers still read from it until every client has been asked once.
        while (mOptions.streamReaders > 0 && !mAsked[static_cast<std::size_t>(index)].load() &&
               std::chrono::steady_clock::now() - std::max(mStopTime, lastProgress()) <
                   std::chrono::milliseconds(REPLY_TIMEOUT_MS))
            awaitMatching(
                client, [](const Bytes&) { return false; }, 100, answerNotice,
                [&] { return mAsked[static_cast<std::size_t>(index)].load(); });
        if (mOptions.streamReaders > 0 && !mAsked[static_cast<std::size_t>(index)].load())
            fail("no stream ask came once memory is back");
    }

    // A peer that sends what it likes; it never waits for a reply.
    void hostileLoop(int index)
    {
        std::mt19937 random(static_cast<unsigned int>(1000 + index));
        std::vector<std::unique_ptr<DebuggerClient>> stalled;
        std::unique_ptr<DebuggerClient> deaf;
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
            concat(MessageBytes(0x1000012).u32(0).u32(0).u32(0).bytes(), {0x85, 0xFF, 0xFF, 0xFF, 0xF0}),
            concat(MessageBytes(0x100000E).bytes(), {11, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}),
            // Breakpoints and steps of modules this peer does not hold, short or unknown.
            MessageBytes(0x100001A).u32(0).u32(0).bytes(),
            MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(),
            MessageBytes(0x1000016).u32(7).u32(0).boolean(true).bytes(),
            concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(), rawField({'<', 'x'})),
            concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(), {0x85, 0x00, 0x10, 0x00, 0x00}),
            MessageBytes(0x100001E).boolean(true).bytes(),
            MessageBytes(0x100001E).boolean(false).u32(0).bytes(),
            MessageBytes(0x100001F).bytes(),
            // Streams: short, unknown, answers nobody asked for.
            MessageBytes(0x1000026).string("s").u32(1).bytes(),
            MessageBytes(0x1000026).string("s").u32(0xFFFFFFFF).u32(0xFFFFFFFF).bytes(),
            concat(MessageBytes(0x1000029).u32(streamIDOf(0)).bytes(), rawField({1, 2, 3})),
            concat(MessageBytes(0x1000029).u32(77).bytes(), {0x85, 0xFF, 0xFF, 0xFF, 0xFF}),
            MessageBytes(0x100002A).u32(streamIDOf(1)).bytes(),
            MessageBytes(0x100002A).bytes(),
        };
        while (!mStop.load()) {
            DebuggerClient peer;
            if (!peer.connect(mPort))
                continue;
            switch (random() % 9) {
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
                Bytes packet = framed(MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes());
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
                    const Bytes packet = framed(MessageBytes(id).u32(random()).bytes());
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
                    if (!awaitReply(peer, 0x1000011, REPLY_TIMEOUT_MS))
                        mHostileFailures.fetch_add(1);
                }
                break;
            }
            case 7: {
                // A whole request, then half of the next one.
                peer.sendMessage(MessageBytes(0x100000C).u32(0).u32(0).bytes());
                Bytes next = framed(MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes());
                next.resize(next.size() / 2);
                peer.sendRaw(next);
                break;
            }
            case 8: {
                // Asks and asks on one connection and never reads a reply.
                if (!deaf) {
                    deaf = std::make_unique<DebuggerClient>();
                    if (!deaf->connect(mPort)) {
                        deaf.reset();
                        break;
                    }
                }
                Bytes burst;
                for (int i = 0; i < 50; ++i)
                    burst = concat(burst, framed(MessageBytes(0x1000010).u32(200000).u32(0).u32(0).bytes()));
                if (!deaf->sendRaw(burst))
                    deaf.reset();
                break;
            }
            }
            mHostileRounds.fetch_add(1);
        }
    }

    Options mOptions;
    CountingMemoryCallback* mMemory = nullptr;
    bool mLibrary = false;
    bool mNetwork = false;
    Server* mServer = nullptr;
    std::uint16_t mPort = 0;
    std::vector<HostModule> mHosts;
    std::atomic<bool> mStop{false};
    // Per client: has it answered a stream ask yet.
    std::unique_ptr<std::atomic<bool>[]> mAsked;
    std::atomic<bool> mClientsDone{false};
    std::chrono::steady_clock::time_point mStopTime;
    // When a client last saw a hold or a stream ask, in steady-clock ticks.
    std::atomic<std::chrono::steady_clock::rep> mLastProgress{0};
    void noteProgress() { mLastProgress = std::chrono::steady_clock::now().time_since_epoch().count(); }
    std::chrono::steady_clock::time_point lastProgress() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(mLastProgress.load()));
    }
    // Counted down by each client once it has taken its module.
    std::latch mAllOpen{mOptions.clients};
    std::mutex mStopMutex;
    std::condition_variable mStopChanged;
    std::mutex mHostThreadsMutex;
    std::condition_variable mHostThreadsChanged;
    int mHostThreadsBack = 0;
    std::atomic<std::uint64_t> mHostileRounds{0};
    std::atomic<std::uint64_t> mHostileFailures{0};
    std::atomic<std::uint64_t> mStreamReads{0};
    std::atomic<std::uint64_t> mStreamFailures{0};
};

} // namespace ZelmTest::Soak
