// A host that a debugger client drives: one module with an object type, one instance with a few
// variables, and an AI thread that passes a breakpoint every frame.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/callback/assertcallback.h"
#include "common/container/list.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logrecord.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/modulelink.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/message/streamids.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"

using namespace ZELM::Common;

namespace {

// The default callback stops the process; a host in release keeps running and logs instead.
class PrintingAssert : public Callback::AssertCallback
{
public:
    void showAssert(const char* text, const char* file, unsigned int line) override
    {
        std::fprintf(stderr, "library report (%s:%u): %s\n", file, line, text);
        ++mReports;
    }
    std::atomic<int> mReports{0};
};

// Prints the library's log records and tells when a debugger client has gone.
class ClientWatch : public Debug::LogListener
{
public:
    void receiveLog(const Debug::LogRecord& record) override
    {
        std::printf("log %s: %s\n", Debug::getLogTypeName(record.getType()), record.getMessage().c_str());
        if (std::strncmp(record.getMessage().c_str(), "Disconnecting client", 20) == 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mClientLeft = true;
            mChanged.notify_all();
        }
    }
    // Whether a client left within the time.
    bool waitForClientToLeave(std::chrono::seconds time)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, time, [this] { return mClientLeft; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mClientLeft = false;
};

// The state of one soldier, read and written by the debugger in place.
struct Soldier
{
    unsigned int hits = 258;
    int rank = 7;
    float speed = 1.5f;
};

// The model the client sees: module "ai" version 1, group "agents", type "soldier" with the
// breakpoint "arrive" of type "Move", and the instance "one".
Debugger::ObjectInstance* buildModel(Debugger::Server* server, Soldier& soldier, Debugger::BreakpointInstance*& arrive)
{
    Debugger::Module* module = server->createModule("ai", 1, 8);
    if (!module)
        return nullptr;
    module->registerBreakpointType("Move");
    Debugger::ObjectType* type = module->createObjectGroup("agents")->createObjectType("soldier");
    type->setUniqueID(1, 2, 3, 4);
    type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false);
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "rank", true);
    type->registerVariableType(Network::Message::STREAM_TYPE_FLOAT32, "speed", false);
    // Each hit of "arrive" keeps a snapshot of "hits" in the instance's history.
    const Container::List<BasicString<char>> stored({"hits"}, Interface::getGlobalAllocator());
    arrive = type->registerBreakpointInstance("Move", "arrive", &stored);
    type->attach();

    Debugger::ObjectInstance* instance = type->createObjectInstance("one");
    instance->registerVariable("hits", &soldier.hits);
    instance->registerVariable("rank", &soldier.rank);
    instance->registerVariable("speed", &soldier.speed);
    instance->attach();
    module->attach();
    return instance;
}

int run(std::uint16_t port, ClientWatch& watch)
{
    // Start-up: reflection, the network, the server, the model, then listening.
    SharedPtr<Reflection::Datatype::DatatypeManager> manager(new (Interface::getGlobalAllocator())
                                                                 Reflection::Datatype::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);
    if (!Network::InitializeNetwork())
        return 1;
    Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
    Debugger::Server* server = Debugger::Server::getInstance();

    Soldier soldier;
    Debugger::BreakpointInstance* arrive = nullptr;
    Debugger::ObjectInstance* instance = buildModel(server, soldier, arrive);
    if (!instance ||
        !Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port))) {
        std::puts("the debugging server did not start");
        return 1;
    }
    std::printf("debugging host listens on 127.0.0.1:%u\n", port);
    std::fflush(stdout);

    // The AI thread: one frame every 10 ms, each passing the breakpoint. A hit holds the thread
    // here while a client has activated the breakpoint, until the client continues.
    std::atomic<bool> running{true};
    std::thread ai([&] {
        while (running.load()) {
            {
                // Requests run under the server mutex, so the AI changes debugged state under it.
                Debugger::MutexHolder lock(server->getMutex());
                ++soldier.hits;
            }
            arrive->enterBreakpoint(instance);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Serve until one client has come and gone, or for at most 60 seconds.
    const bool served = watch.waitForClientToLeave(std::chrono::seconds(60));

    // Shut-down: stop the server first, which lets a held AI thread go, then join the AI.
    Debugger::Server::exitAsync();
    running = false;
    ai.join();
    // The model lives until the server is destroyed.
    Debugger::Server::destroyInstance();
    Network::CloseNetwork();
    Reflection::ReflectionInterface::close();
    std::printf("soldier one: hits %u, rank %d, speed %g\n", soldier.hits, soldier.rank, soldier.speed);
    return served ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::puts("usage: debughost PORT");
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::puts("the port is a number from 1 to 65535");
        return 2;
    }

    Interface::initLibrary();
    SharedPtr<PrintingAssert> reports(new PrintingAssert());
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(reports));
    // Records reach the host only through its listeners; take them out before the library closes.
    ClientWatch watch;
    const auto types = Debug::LOGTYPE_MESSAGE | Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR;
    Debug::LogManager::getInstance()->addLogListener(types, &watch);
    int result = run(static_cast<std::uint16_t>(port), watch);
    Debug::LogManager::getInstance()->removeLogListener(types, &watch);
    // Installed until the library is closed, so the reports of the shut-down reach it too.
    Interface::closeLibrary();
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
    result += reports->mReports.load() != 0;
    if (result == 0)
        std::puts("debugging host ok");
    return result == 0 ? 0 : 1;
}
