// Remote procedure calls of debugger clients: the calls the server thread queues run one at a
// time, in order, on the "RPCHelper Thread", and each reply goes back to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/container/list.h"
#include "common/export.h"
#include "common/memory/memorystream.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/function/functionid.h"
#include "common/sharedptr.h"
#include "common/string.h"
#include "common/threading/thread.h"
#include "common/threading/threaded.h"

namespace ZELM::Common::Network::Message {
class MessageBuilder;
class MessageReader;
} // namespace ZELM::Common::Network::Message

namespace ZELM::Common::Reflection::Function {
class FunctionArgumentList;
class FunctionRegistrar;
} // namespace ZELM::Common::Reflection::Function

namespace ZELM::Common::Debugger {

class Server;
template <typename Owner, typename Names> class SingletonLife;

class ZELM_COMMON_API RPCHelper : public Threading::Threaded
{
public:
    // The stack asked for the RPC thread (the platform raises it to its floor).
    static constexpr int THREAD_STACK_SIZE = 16000;

    struct RPCCall
    {
        std::uint32_t connectionID;
        Reflection::Function::FunctionID functionID;
        // Not owned: the server's or a module's registrar.
        Reflection::Function::FunctionRegistrar* registrar;
        // Owned: the request from the first argument to its end.
        Memory::MemoryStream* arguments;
        BasicString<char> name;
        // The caller's connection life (Server::ConnectionRef): the reply goes to it only.
        std::uint64_t session = 0;
    };

    // The most calls of one connection that wait at a time; its requests are not read meanwhile.
    static constexpr std::size_t MAX_QUEUED_CALLS_PER_CONNECTION = 64;

    // Called by the server's createInstance; a second instance is reported.
    static void createInstance(const SharedPtr<Memory::Allocator>& allocator);
    // Stops a running RPC thread first.
    static void destroyInstance();
    static RPCHelper* getInstance();
    // Starts the RPC thread (on the server thread); refusals are Error log records.
    static bool runAsync();
    // Whether the RPC thread exists (read on the server thread, which starts and stops it).
    static bool isThreadRunning() { return mThread != nullptr; }
    // Stops and joins the RPC thread; refusals are Error log records.
    static bool exitAsync();

    ~RPCHelper() override;

    // Takes the call (and its argument stream); the RPC thread runs it after those before it.
    void addCall(RPCCall call);
    // Ends the RPC thread's loop once every queued call has run.
    void stop();
    // Drops the queued calls of registrar and waits until none of its functions runs, so a
    // registrar can be destroyed safely afterwards. Not to be called on the RPC thread.
    void dropCallsOf(const Reflection::Function::FunctionRegistrar* registrar);
    // The number of calls waiting (not the running one).
    std::size_t getQueuedCallCount() const;
    // Whether the calls of one connection's life already waiting reach MAX_QUEUED_CALLS_PER_CONNECTION.
    bool isAtCallBound(std::uint64_t session) const;
    // Whether the calling thread is the RPC thread.
    bool isRPCThread() const;
    // Whether a function of registrar runs now.
    bool isRunning(const Reflection::Function::FunctionRegistrar* registrar) const;

    std::int32_t run() override;

    // Reads one argument of a built-in datatype (exact tag) into list at index; false reported.
    bool readArgument(Network::Message::MessageReader& reader, Reflection::Datatype::DatatypeID type,
                      Reflection::Function::FunctionArgumentList& list, std::uint32_t index);
    // Appends value, of the built-in datatype type, tagged; false reported.
    bool writeReturnValue(const void* value, Network::Message::MessageBuilder& builder,
                          Reflection::Datatype::DatatypeID type);

private:
    template <typename Owner, typename Names> friend class SingletonLife;

    RPCHelper(Server* server);

    void clearCalls();
    void executeQueuedCalls();
    void executeCall(RPCCall& call);
    bool sendReply(const RPCCall& call, const BasicString<char>& name, const void* value,
                   Reflection::Datatype::DatatypeID returnType);

    static RPCHelper* mInstance;
    static Threading::Thread* mThread;

    Server* mServer;
    Container::List<RPCCall> mCalls;
    bool mRunning;
    mutable std::mutex mMutex;
    // Replaces waiting at a gate: a wake-up given before the thread waits is remembered by the
    // state it checks (queue not empty, or stopped), so none is lost.
    std::condition_variable mWake;
    std::condition_variable mCallDone;
    const Reflection::Function::FunctionRegistrar* mRunningRegistrar;
    std::atomic<std::uintptr_t> mThreadToken{0};
};

} // namespace ZELM::Common::Debugger
