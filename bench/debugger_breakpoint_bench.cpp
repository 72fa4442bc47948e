// The cost of a breakpoint hit on the AI thread, its hot path: an instance that is not attached,
// an attached one with no client, a client connected with the breakpoint inactive, and an active
// breakpoint whose condition is false; beside an empty function call and the history entry that
// every hit on an attached instance records.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../tests/debugger/debuggerclient.h"
#include "common/callback/assertcallback.h"
#include "common/debug/logmanager.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"

using namespace ZELM::Common;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;

namespace {

// sin_port stays zero, which makes bind choose an unused port; getsockname then reads back the
// number chosen. The socket is closed before returning so that the server can bind the port
// itself.
std::uint16_t freePort()
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the size of the buffer and comes back as the size of the address.
    socklen_t length = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

// The unattached hit reports to the assert callback every time; without one it would abort.
class CountingAssertCallback : public Callback::AssertCallback
{
public:
    void showAssert(const char*, const char*, unsigned int) override { ++mReports; }
    // Reported as a counter after the loop, where it shows whether the hits really took the assert
    // path.
    unsigned long mReports = 0;
};

// A running server with one attached module: a type with an int "health", one breakpoint
// (no stored variables) and two instances, one attached.
class Scene
{
public:
    // Everything the server is to offer is built before runAsync, so the module is complete when
    // the first client can connect. With a client, the steps are joined by && and stop at the
    // first failure: connect, identify, ask for the module "bench", take one reply, wait until the
    // module reports the client. mRunning then stands for the whole chain, not for the server
    // alone.
    explicit Scene(bool withClient)
    {
        Network::InitializeNetwork();
        // Off so that log records for connections do not weigh on the figures; the destructor
        // turns the type on again, since the setting outlives the scene.
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, false);
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(50));
        mServer = Debugger::Server::getInstance();
        mModule = mServer->createModule("bench", 1, 16);
        mModule->registerBreakpointType("Move");
        mType = mModule->createObjectGroup("g")->createObjectType("t");
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        mBreakpoint = mType->registerBreakpointInstance("Move", "arrive", nullptr);
        mType->attach();
        mAttached = mType->createObjectInstance("attached");
        mAttached->registerVariable("health", &mHealth);
        mAttached->attach();
        // attach() is deliberately not called on this one, as it serves the benchmark of the
        // unattached hit.
        mUnattached = mType->createObjectInstance("unattached");
        mModule->attach();
        const std::uint16_t port = freePort();
        mRunning =
            Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port));
        if (mRunning && withClient)
            mRunning = mClient.connect(port) && mClient.identify("bench", "user") &&
                       mClient.sendMessage(MessageBytes(0x1000003).string("bench").u32(1).boolean(false).bytes()) &&
                       mClient.receiveMessage().has_value() && waitForClient();
    }
    // The server goes before the network it runs on. Members are destroyed after this body, so
    // mClient and mHealth are still there while the server shuts down.
    ~Scene()
    {
        Debugger::Server::destroyInstance();
        Library::getLogReporter()->enableLogType(Debug::LOGTYPE_MESSAGE, true);
        Network::CloseNetwork();
    }
    // health < 10 as the breakpoint's condition, the breakpoint active.
    void activateWithFalseCondition()
    {
        // A "smaller" operator with the variable on the left and the literal on the right. With
        // mHealth at 20 it evaluates 20 < 10, which is false.
        const std::string document =
            "<c datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
            "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
            "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>10</value></rhs></c>";
        // The server already runs on its own thread, so the breakpoint is changed only under the
        // server's mutex.
        Debugger::MutexHolder lock(mServer->getMutex());
        Memory::MemoryStream stream("condition", 4096);
        stream.write(document.data(), document.size());
        // Writing moved the position to the end; setCondition has to read from the first byte.
        stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        // Zero is taken as success. The breakpoint is made active either way, so callers must
        // check mConditionSet before they trust a figure.
        mConditionSet = mBreakpoint->setCondition(&stream) == 0;
        mBreakpoint->setActive(true);
    }

    // Scene never deletes the objects behind these pointers. They must not be used after the
    // destructor has called destroyInstance.
    Debugger::Server* mServer = nullptr;
    Debugger::Module* mModule = nullptr;
    Debugger::ObjectType* mType = nullptr;
    Debugger::BreakpointInstance* mBreakpoint = nullptr;
    Debugger::ObjectInstance* mAttached = nullptr;
    Debugger::ObjectInstance* mUnattached = nullptr;
    // The attached instance is given this variable's address, so it has to live as long as the
    // scene. Any value of 10 or more keeps the condition false.
    int mHealth = 20;
    bool mRunning = false;
    bool mConditionSet = false;
    DebuggerClient mClient;

private:
    // Asks up to 5000 times with a sleep of a millisecond between, so it gives up after roughly
    // five seconds or somewhat more. The inner block releases the mutex before each sleep; holding
    // it would keep the server thread from making the progress waited for.
    bool waitForClient()
    {
        for (int i = 0; i < 5000; ++i) {
            {
                Debugger::MutexHolder lock(mServer->getMutex());
                if (mModule->isClientConnected())
                    return true;
            }
            ::usleep(1000);
        }
        return false;
    }
};

// Kept out of line, and using its argument, so that a real call remains to be measured as the
// baseline.
__attribute__((noinline)) void emptyFunction(void* argument)
{
    benchmark::DoNotOptimize(argument);
}

void BM_EmptyFunctionCall(benchmark::State& state)
{
    // The pointer is volatile, so it is loaded again for every call and the compiler cannot assume
    // which function it points to.
    void (*volatile call)(void*) = &emptyFunction;
    int value = 0;
    for (auto _ : state)
        call(&value);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_Breakpoint_NotAttached(benchmark::State& state)
{
    // The raw pointer is kept to read the count later; the shared pointer made on the next line
    // takes ownership.
    auto* callback = new CountingAssertCallback;
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(callback));
    {
        // The inner block destroys the scene while the callback is still installed, so a report
        // made during the shutdown reaches it too.
        Scene scene(false);
        if (!scene.mRunning) {
            state.SkipWithError("server not running");
        } else {
            for (auto _ : state)
                scene.mBreakpoint->enterBreakpoint(scene.mUnattached);
        }
    }
    // Read before the callback is replaced below, since that may release the last reference to it.
    state.counters["reports"] = static_cast<double>(callback->mReports);
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Breakpoint_NotAttached);

// What every hit on an attached instance pays at least: its history entry, under the locks the
// AI thread takes.
void BM_Breakpoint_HistoryEntryAlone(benchmark::State& state)
{
    Scene scene(false);
    for (auto _ : state) {
        // Locked and unlocked in every pass, so the price of the mutex is part of the figure, as
        // it is for a real hit.
        Debugger::MutexHolder lock(scene.mServer->getMutex());
        scene.mModule->writeHistoryEntry(scene.mBreakpoint, scene.mAttached);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Breakpoint_HistoryEntryAlone);

// Set against the history entry alone, this shows what enterBreakpoint adds when nobody is
// connected.
void BM_Breakpoint_AttachedNoClient(benchmark::State& state)
{
    Scene scene(false);
    // Once an error is set before the loop, the loop runs no passes, so no return is needed here.
    if (!scene.mRunning)
        state.SkipWithError("server not running");
    for (auto _ : state)
        scene.mBreakpoint->enterBreakpoint(scene.mAttached);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Breakpoint_AttachedNoClient);

// The client is connected and has asked for the module, but setActive is never called, so the hit
// meets an inactive breakpoint.
void BM_Breakpoint_ClientInactive(benchmark::State& state)
{
    Scene scene(true);
    if (!scene.mRunning)
        state.SkipWithError("client not connected");
    for (auto _ : state)
        scene.mBreakpoint->enterBreakpoint(scene.mAttached);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Breakpoint_ClientInactive);

void BM_Breakpoint_ActiveConditionFalse(benchmark::State& state)
{
    Scene scene(true);
    // Done after the scene is complete, so the client is already connected when the breakpoint
    // turns active. Nothing changes mHealth during the loop, so every pass evaluates the condition
    // to false and carries on.
    scene.activateWithFalseCondition();
    if (!scene.mRunning || !scene.mConditionSet)
        state.SkipWithError("no client or no condition");
    for (auto _ : state)
        scene.mBreakpoint->enterBreakpoint(scene.mAttached);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Breakpoint_ActiveConditionFalse);

} // namespace
