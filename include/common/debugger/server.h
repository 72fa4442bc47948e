// The debugging server: one per process, created by the host, running the "Debugger server
// Thread" that accepts debugger clients and dispatches their requests under the server mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/container/pair.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/mutexgate.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/protocol.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/network/sockets/hostaddress.h"
#include "common/platform/time.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/sharedptr.h"
#include "common/threading/mutex.h"
#include "common/threading/spinlock.h"
#include "common/threading/thread.h"
#include "common/threading/threaded.h"

namespace ZELM::Common::Network::Message {
class Dispatcher;
class MessageHandler;
class MessageReader;
} // namespace ZELM::Common::Network::Message

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class ConnectionLayer;
class Module;
class ObjectInstance;
class ModuleRegistry;
template <typename Owner, typename Names> class SingletonLife;

// Any peer that reaches the address given to runAsync can drive the debugger: the protocol has
// no authentication. Loopback is the safe choice.
class ZELM_COMMON_API Server : public Threading::Threaded
{
public:
    // The default bound of one received packet's length; a longer prefix drops the connection.
    static constexpr std::uint32_t DEFAULT_MAX_PACKET_LENGTH = 16u * 1024u * 1024u;
    // The stack asked for the server thread (the platform raises it to its floor).
    static constexpr int THREAD_STACK_SIZE = 16000;

    // Initialises reflection and creates the singleton; a second instance is reported.
    static void createInstance(const SharedPtr<Memory::Allocator>& allocator, Platform::MilliSeconds waitTime);
    // Stops a running server first.
    static void destroyInstance();
    // Listens on address and starts the server thread; refusals are Error log records.
    static bool runAsync(Network::Sockets::HostAddress address);
    // Stops the thread and waits for its teardown. Refused (false) on the server thread itself.
    static bool exitAsync();
    static Server* getInstance();
    static Platform::MilliSeconds getSystemTime();

    // The host's bound of a received packet's length, read when each packet's prefix arrives.
    static void setMaxPacketLength(std::uint32_t maxLength);
    static std::uint32_t getMaxPacketLength();
    // The bound of the bytes held, across every connection, for packets not yet wholly
    // received. A connection whose packet would go beyond it is dropped with an Error record.
    static constexpr std::uint64_t DEFAULT_MAX_PARTIAL_PACKET_BYTES = 64u * 1024u * 1024u;
    static void setMaxPartialPacketBytes(std::uint64_t maxBytes);
    static std::uint64_t getMaxPartialPacketBytes();
    // How long a connection may stay without an accepted clientInfo before it is closed with an
    // Error record; 0 keeps such connections (they still make room for new ones when every
    // place is taken).
    static constexpr Platform::MilliSeconds DEFAULT_IDENTIFY_TIMEOUT{10000};
    static void setIdentifyTimeout(Platform::MilliSeconds timeout);
    static Platform::MilliSeconds getIdentifyTimeout();

    ~Server() override;

    Platform::MilliSeconds getWaitTime() const { return mWaitTime; }
    Platform::MilliSeconds getGameTime() const { return Platform::MilliSeconds(mGameTime.load()); }
    // Stores the host's game time, then waits until no AI thread is inside a break area. Never
    // call it with the server mutex held.
    void setGameTime(const Platform::MilliSeconds& gameTime);
    // The recursive mutex of the break areas (ObjectInstance::enterBreakArea).
    Threading::Mutex& getBreakAreaMutex() { return mBreakAreaMutex; }

    // Holding, stepping and continuing. At most one AI thread is held at a time.
    bool isBreakpointHolding() const { return mBreakpointHolding.load(); }
    // A hit begins on the AI thread: the breakpoint lock, then the server mutex once.
    void enterBreakpoint();
    // A hit ends: the server mutex, then the breakpoint lock.
    void leaveBreakpoint();
    // Entered with the hit's locks: records the hold, releases the server mutex, waits in the
    // gate until the server thread lets the thread pass, and takes the mutex again.
    bool holdBreakpoint(Module* module, BreakpointInstance* breakpointInstance, ObjectInstance* objectInstance);
    // Whether a hit ends the requested step (true when none is requested).
    bool matchesMakeStepFilter(Module* module, std::uint32_t breakpointTypeID, std::uint32_t objectInstanceID);
    bool isStepRequested() const { return mMakeStepFilter.mClient != nullptr; }
    bool isObjectInstanceHolding(const ObjectInstance* objectInstance) const
    {
        return mBreakpointHolding.load() && mObjectInstanceHolding == objectInstance;
    }
    Module* getModuleHolding() const { return mModuleHolding; }
    // The object instance whose AI thread module holds and has not let go yet, or null. Under
    // the server mutex.
    ObjectInstance* getWaitingHold(const Module* module) const
    {
        return mBreakpointHolding.load() && !mHoldReleased && mModuleHolding == module ? mObjectInstanceHolding
                                                                                       : nullptr;
    }
    // Server thread, under the server mutex: clears the client's break flag and step and lets
    // the held thread go when client holds its module. False when another client holds it.
    bool makeContinue(ClientInfo* client);
    // Server thread, under the server mutex: lets the held thread run to the next hit that
    // matches the filter. Refused (reported) without a hold or for another client.
    bool makeStep(std::uint32_t connectionID, bool objectInstanceFilter, std::uint32_t breakpointTypeFilterID);
    // Clears the step filter when client asked for it in module (under the server mutex).
    void dropMakeStepFilter(ClientInfo* client, Module* module);

    // One connection's life: its identifier and its client record's session. Work deferred
    // past the request that caused it (a remote call's reply) captures this, not the bare
    // identifier, which a later connection may get.
    struct ConnectionRef
    {
        std::uint32_t mConnectionID = 0xFFFFFFFFu;
        // 0: no such connection.
        std::uint64_t mSession = 0;
    };

    // Takes the handler when it returns true. Refused without a dispatcher (before runAsync or
    // after a failed start) or for an identifier that is taken.
    bool registerMessageHandler(Network::Message::MessageHandler* handler);
    // True: the connection layer owns message and sends it from the server thread; false: the
    // caller still owns it. Any thread may call it.
    bool sendMessage(std::uint32_t connectionID, IO::Stream* message);
    // As above, but only while that same connection lives; false, quietly, once it has gone.
    bool sendMessage(const ConnectionRef& connection, IO::Stream* message);
    // The connection's present life (mSession 0 when it has no client record).
    ConnectionRef getConnectionRef(std::uint32_t connectionID) const;

    // Clients (the connection layer and the request handlers).
    bool notifyNewConnection(std::uint32_t connectionID);
    bool setClientInfo(std::uint32_t connectionID, const BasicString<char>& computerName,
                       const BasicString<char>& userName, std::uint32_t protocolVersion);
    // Callers hold the server mutex. clientInfo is left as it was when none matches (reported).
    bool getClientInfo(ClientInfo*& clientInfo, std::uint32_t connectionID);
    bool existsClient(std::uint32_t connectionID) const;
    // Whether the connection's clientInfo has been accepted; takes the server mutex.
    bool isClientIdentified(std::uint32_t connectionID) const;
    void setClientBreakflag(ClientInfo* clientInfo);
    bool disconnectClient(std::uint32_t connectionID);
    std::uint32_t getClientCount() const;

    // Modules. A module's identifier is its slot, handed out again after destroyModule.
    // Returns null for a name and version registered already (reported).
    Module* createModule(const BasicString<char>& name, const std::uint32_t& version, std::uint32_t maxHistoryLength);
    // Tells its client (moduleShutdownMessage), deletes the module and sets module to null.
    bool destroyModule(Module*& module);
    bool getModule(Module*& module, const std::uint32_t& moduleID);
    bool getModule(Module*& module, const BasicString<char>& name, const std::uint32_t& version);
    // As getModule by identifier, without a report: for identifiers a peer sent.
    bool findModule(Module*& module, std::uint32_t moduleID);
    bool connectClientToModule(std::uint32_t connectionID, const BasicString<char>& moduleName,
                               const std::uint32_t& moduleVersion, bool forceConnect);
    bool disconnectClientFromModule(std::uint32_t connectionID, const std::uint32_t& moduleID);
    // Whether a client may take a module that another client holds (forceConnect). Default true.
    void setForcedTakeOverAllowed(bool allowed);

    // The server mutex (recursive); the receiver holds it around each dispatch.
    Threading::Mutex& getMutex() { return mMutex; }
    Network::Message::Dispatcher* getDispatcher() const { return mDispatcher; }
    MutexGate& getGate() { return mGate; }
    // Whether the calling thread is the server thread.
    bool isServerThread() const;

    // The server's own remote procedures, searched before any module's. The host registers its
    // free functions here before clients call them.
    Reflection::Function::FunctionRegistrar& getFunctionRegistrar() { return mFunctionRegistrar; }
    // The server's part of a procedure's lookup; a name declared more than once is reported and
    // its first identifier used. False (no report) when the name is unknown here.
    bool getRPC(const BasicString<char>& name, Reflection::Function::FunctionID& functionID,
                Reflection::Function::FunctionRegistrar*& registrar);
    // Reads a call request (after its identifier) and queues it for the RPC thread; a call that
    // cannot be made is reported and gets no reply. Runs on the server thread.
    void callRPC(Network::Message::MessageReader& reader, std::uint32_t connectionID);

    // Network streams, keyed by the identifier their client chose. Each belongs to the
    // connection that registered it: only that connection answers or deregisters it, and its
    // disconnect releases it (see NetworkStream).
    // The most streams one connection may have registered at a time.
    static constexpr std::uint32_t MAX_NETWORK_STREAMS_PER_CLIENT = 64;
    // On the server thread. False for an identifier in use, a connection without a client
    // record (reported) or one at its bound of streams.
    bool registerNetworkStream(std::uint32_t networkStreamID, const BasicString<char>& name, std::uint32_t length,
                               std::uint32_t connectionID);
    // Releases the stream; false when it is unknown or another connection's.
    bool deregisterNetworkStream(std::uint32_t networkStreamID, std::uint32_t connectionID);
    // Hands one answer to the stream; false when it is unknown or another connection's.
    bool updateNetworkStream(std::uint32_t networkStreamID, IO::Stream* data, std::uint32_t connectionID);
    // For the host: a handle to the registered stream, or false with networkStream unchanged.
    // The handle keeps the stream alive after its release; a released stream reads nothing.
    bool getNetworkStream(SharedPtr<NetworkStream>& networkStream, std::uint32_t networkStreamID);
    std::uint32_t getNetworkStreamCount() const;

    std::int32_t run() override;

private:
    template <typename Owner, typename Names> friend class SingletonLife;

    // Releases the streams of connectionID, or every stream when all is set; server mutex held.
    void releaseNetworkStreams(std::uint32_t connectionID, bool all);

    explicit Server(Platform::MilliSeconds waitTime);

    bool registerDefaultHandlers();
    void shutdown();
    void removeClientInfo(std::uint32_t connectionID);
    ClientInfo* findClient(std::uint32_t connectionID) const;
    void dropTransport();
    void clearMakeStepFilter();

    // Which hit ends a requested step; mClient null: no step requested.
    struct MakeStepFilter
    {
        ClientInfo* mClient = nullptr;
        Module* mModule = nullptr;
        // Protocol::INVALID_ID: any.
        std::uint32_t mObjectInstanceID = Protocol::INVALID_ID;
        std::uint32_t mBreakpointTypeID = Protocol::INVALID_ID;
    };

    static Server* mInstance;
    static Threading::Thread* mThread;
    static std::atomic<std::uint32_t> mMaxPacketLength;
    static std::atomic<std::uint64_t> mMaxPartialPacketBytes;
    static std::atomic<std::uint32_t> mIdentifyTimeout;
    static std::atomic<std::uint64_t> mNextSession;

    Network::Sockets::HostAddress mHostAddress;
    ConnectionLayer* mConnectionLayer;
    Network::Message::Dispatcher* mDispatcher;
    Platform::MilliSeconds mWaitTime;
    std::atomic<std::uint32_t> mGameTime;
    std::atomic<bool> mRunning;
    mutable Threading::Mutex mMutex;
    Container::List<ClientInfo*> mConnectedClients;
    ModuleRegistry* mModules;
    MutexGate mGate;
    Threading::SpinLock mBreakpointLock;
    Threading::Mutex mBreakAreaMutex;
    Threading::Mutex mRunMutex;
    std::atomic<bool> mBreakpointHolding;
    Module* mModuleHolding;
    BreakpointInstance* mBreakpointInstanceHolding;
    ObjectInstance* mObjectInstanceHolding;
    // The held thread has been given its pass but has not taken the server mutex back yet: a
    // second continue or step in that moment must not leave a pass for the next hold.
    bool mHoldReleased;
    MakeStepFilter mMakeStepFilter;
    std::atomic<std::uintptr_t> mServerThreadToken;
    Reflection::Function::FunctionRegistrar mFunctionRegistrar;
    // The connection that registered each stream, and the server's handle to it.
    Container::LookUp<std::uint32_t, Container::Pair<std::uint32_t, SharedPtr<NetworkStream>>> mNetworkStreams;
};

} // namespace ZELM::Common::Debugger
