#include "common/debugger/server.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/debug/ratelimitedlog.h"
#include "common/debugger/continuemsghandler.h"
#include "common/debugger/gethistorymsghandler.h"
#include "common/debugger/getvariablemsghandler.h"
#include "common/debugger/identityreplymsghandler.h"
#include "common/debugger/makestepmsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/moduleconnectmsghandler.h"
#include "common/debugger/moduledisconnectmsghandler.h"
#include "common/debugger/networkstreamanswermsghandler.h"
#include "common/debugger/networkstreamderegistermsghandler.h"
#include "common/debugger/networkstreamregistermsghandler.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/protocol.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/rpcmsghandler.h"
#include "common/debugger/setbreakpointclientmsghandler.h"
#include "common/debugger/setbreakpointconditionmsghandler.h"
#include "common/debugger/setbreakpointmsghandler.h"
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"
#include "common/debugger/setvariablemsghandler.h"
#include "common/debugger/setwatchesmsghandler.h"
#include "common/debugger/tcpconnectionlayer.h"
#include "common/memory/constructon.h"
#include "common/memory/memorystream.h"
#include "common/memory/outofmemory.h"
#include "common/network/message/dispatcher.h"
#include "common/network/message/messagereader.h"
#include "common/network/message/peerreport.h"
#include "common/platform/thread.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggertext.h"
#include "moduleregistry.h"
#include "singletonlife.h"

// A life-cycle record that finds no memory is lost: the step it reports has happened all the
// same, and must not look failed to the host. The record names the function that logs, as Z_LOG.
#define Z_LOG_STEP(type, message)                                                                                      \
    ::ZELM::Common::Memory::absorbOutOfMemory([&, signature = __PRETTY_FUNCTION__] {                                   \
        ::ZELM::Common::Debug::LogDetail::reportCommon((type), (message), signature, __FILE__, __LINE__);              \
    })

namespace ZELM::Common::Debugger {

Server* Server::mInstance = nullptr;
Threading::Thread* Server::mThread = nullptr;
std::atomic<std::uint32_t> Server::mMaxPacketLength{Server::DEFAULT_MAX_PACKET_LENGTH};
std::atomic<std::uint64_t> Server::mMaxPartialPacketBytes{Server::DEFAULT_MAX_PARTIAL_PACKET_BYTES};
std::atomic<std::uint32_t> Server::mIdentifyTimeout{Server::DEFAULT_IDENTIFY_TIMEOUT.mValue};
std::atomic<std::uint64_t> Server::mNextSession{1};

namespace {

using Debug::RateLimited::survivingOutOfMemory;
using DebuggerText::peerText;
using DebuggerText::str;
using DebuggerText::Text;
using DebuggerText::toText;

BasicString<char> text(const Text& value)
{
    return DebuggerText::toString(value);
}

// The server's name in the refusals of its life cycle.
struct ServerNames
{
    static constexpr const char* TITLE = "Debugger Server";
    static constexpr const char* NAME = "debugger server";
};

// The reactor's wait of one pass: the server's wait time, the product formed in 64 bits.
Platform::MicroSeconds selectTimeoutOf(Platform::MilliSeconds waitTime)
{
    return Platform::MicroSeconds(static_cast<std::int64_t>(waitTime.mValue) * 1000);
}

} // namespace

using ServerLife = SingletonLife<Server, ServerNames>;

Server::Server(Platform::MilliSeconds waitTime)
    : mConnectionLayer(nullptr), mDispatcher(nullptr), mWaitTime(waitTime), mGameTime(0), mRunning(true),
      mConnectedClients(mAllocator), mModules(nullptr), mBreakpointHolding(false), mModuleHolding(nullptr),
      mBreakpointInstanceHolding(nullptr), mObjectInstanceHolding(nullptr), mHoldReleased(false), mServerThreadToken(0),
      mFunctionRegistrar(mAllocator), mNetworkStreams(mAllocator)
{
    mModules = new (mAllocator) ModuleRegistry(this, mAllocator);
}

Server::~Server()
{
    // A server that never ran (or whose start failed, or whose teardown ran out of memory)
    // still releases what it holds; after a whole teardown this finds nothing. Nothing may
    // leave a destructor: the host would end.
    mRunning = false;
    survivingOutOfMemory("Debugger server teardown", [this] { shutdown(); });
    {
        MutexHolder lock(mMutex);
        releaseNetworkStreams(0, true);
    }
    // The host's module pointers stay valid until the server itself goes: the teardown of the
    // loop only detaches their clients. A hit still in progress ends before its model goes.
    std::lock_guard<Threading::SpinLock> hit(mBreakpointLock);
    delete mModules;
    mModules = nullptr;
}

void Server::createInstance(const SharedPtr<Memory::Allocator>& allocator, Platform::MilliSeconds waitTime)
{
    if (!ServerLife::mayCreate(Z_REPORT_SITE))
        return;
    {
        SharedPtr<Reflection::Datatype::DatatypeManager> manager =
            Reflection::ReflectionInterface::getDatatypeManager();
        if (!manager)
            manager = SharedPtr<Reflection::Datatype::DatatypeManager>(new (allocator)
                                                                           Reflection::Datatype::DatatypeManager());
        // Without memory for a manager there is nothing to count: the allocation was reported.
        if (!manager)
            return;
        Reflection::ReflectionInterface::init(manager);
        // A start that fails half-way undoes what it did, so the host may simply try again.
        try {
            Reflection::Datatype::registerDefaultDatatypes(manager);
            mInstance = new (allocator) Server(waitTime);
            RPCHelper::createInstance(allocator);
            if (!RPCHelper::getInstance()) {
                delete mInstance;
                mInstance = nullptr;
            }
        } catch (...) {
            delete mInstance;
            mInstance = nullptr;
            Reflection::ReflectionInterface::close();
            throw;
        }
        if (!mInstance) {
            Reflection::ReflectionInterface::close();
            return;
        }
    }
    Z_LOG_STEP(Debug::LOGTYPE_MESSAGE, "Debugger server was created");
}

void Server::destroyInstance()
{
    if (!ServerLife::mayDestroy(Z_REPORT_SITE))
        return;
    RPCHelper::destroyInstance();
    ServerLife::deleteInstance();
    Reflection::ReflectionInterface::close();
    Z_LOG_STEP(Debug::LOGTYPE_MESSAGE, "Debugger server was destroyed");
}

Server* Server::getInstance()
{
    return mInstance;
}

Platform::MilliSeconds Server::getSystemTime()
{
    return Platform::Time::getWallTime();
}

void Server::setMaxPacketLength(std::uint32_t maxLength)
{
    mMaxPacketLength = maxLength;
}

std::uint32_t Server::getMaxPacketLength()
{
    return mMaxPacketLength.load();
}

void Server::setMaxPartialPacketBytes(std::uint64_t maxBytes)
{
    mMaxPartialPacketBytes = maxBytes;
}

std::uint64_t Server::getMaxPartialPacketBytes()
{
    return mMaxPartialPacketBytes.load();
}

void Server::setIdentifyTimeout(Platform::MilliSeconds timeout)
{
    mIdentifyTimeout = timeout.mValue;
}

Platform::MilliSeconds Server::getIdentifyTimeout()
{
    return Platform::MilliSeconds(mIdentifyTimeout.load());
}

bool Server::isServerThread() const
{
    return mServerThreadToken.load() == Platform::currentThreadToken();
}

void Server::dropTransport()
{
    delete mDispatcher;
    mDispatcher = nullptr;
    if (mConnectionLayer) {
        mConnectionLayer->close();
        delete mConnectionLayer;
    }
    mConnectionLayer = nullptr;
}

bool Server::runAsync(Network::Sockets::HostAddress address)
{
    if (!ServerLife::mayRun(Z_REPORT_SITE))
        return false;
    Server* server = mInstance;
    // What a teardown that ran out of memory left goes first, the listening socket with it.
    if (server->mConnectionLayer || server->mDispatcher)
        server->shutdown();
    server->mHostAddress = address;
    server->mRunning = true;
    // Out of memory at any step: what the start built goes, and the host gets the exception.
    try {
        server->mDispatcher = new (server->mAllocator) Network::Message::Dispatcher();
        server->mConnectionLayer = new (server->mAllocator) TCPConnectionLayer(selectTimeoutOf(server->mWaitTime));
        if (!server->mConnectionLayer->connect(server->mHostAddress)) {
            Z_LOG(Debug::LOGTYPE_ERROR,
                  "Couldn't start debugger server because of error during connect of ConnectionLayer");
            server->dropTransport();
            return false;
        }
        if (!server->registerDefaultHandlers()) {
            Z_LOG(Debug::LOGTYPE_ERROR,
                  "Couldn't start debugger server because of error during register default handler");
            server->dropTransport();
            return false;
        }
        if (!ServerLife::startThread(BasicString<char>("Debugger server Thread"), THREAD_STACK_SIZE, Z_REPORT_SITE)) {
            server->dropTransport();
            return false;
        }
    } catch (...) {
        server->dropTransport();
        throw;
    }
    Z_LOG_STEP(Debug::LOGTYPE_MESSAGE, "Debugger server runs within his own thread");
    return true;
}

bool Server::exitAsync()
{
    if (!ServerLife::mayExit(Z_REPORT_SITE))
        return false;
    // Joining itself would never return.
    if (mInstance->isServerThread()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Debugger Server can't be stopped from its own thread");
        return false;
    }
    // The server thread's end waits for the RPC thread, which would wait here for it.
    if (RPCHelper* helper = RPCHelper::getInstance(); helper && helper->isRPCThread()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Debugger Server can't be stopped from within a remote procedure");
        return false;
    }
    {
        MutexHolder lock(mInstance->mMutex);
        mInstance->mRunning = false;
        if (mInstance->mConnectionLayer)
            mInstance->mConnectionLayer->prepareExit();
    }
    ServerLife::joinThread();
    Z_LOG_STEP(Debug::LOGTYPE_MESSAGE, "Debugger server was stopped and his thread was deleted");
    return true;
}

namespace {

using HandlerFactory = Network::Message::MessageHandler* (*)(Server* server,
                                                             const SharedPtr<Memory::Allocator>& allocator);

template <typename Handler>
Network::Message::MessageHandler* createHandler(Server* server, const SharedPtr<Memory::Allocator>& allocator)
{
    return new (allocator) Handler(server);
}

// The requests a client sends and their handlers, in the order of registration.
constexpr struct
{
    // The request the handler serves; the handler names it to the dispatcher itself.
    std::uint32_t messageID;
    HandlerFactory create;
} DEFAULT_HANDLERS[] = {
    {Protocol::getHistoryMessage, &createHandler<GetHistoryMsgHandler>},
    {Protocol::getVariableMessage, &createHandler<GetVariableMsgHandler>},
    {Protocol::clientInfo, &createHandler<IdentityReplyMsgHandler>},
    {Protocol::connectModuleMessage, &createHandler<ModuleConnectMsgHandler>},
    {Protocol::disconnectModuleMessage, &createHandler<ModuleDisconnectMsgHandler>},
    {Protocol::makeStepMessage, &createHandler<MakeStepMsgHandler>},
    {Protocol::continueMessage, &createHandler<ContinueMsgHandler>},
    {Protocol::deregisterNetworkStreamMessage, &createHandler<NetworkStreamDeregisterMsgHandler>},
    {Protocol::updateDataNetworkStreamMessage, &createHandler<NetworkStreamAnswerMsgHandler>},
    {Protocol::registerNetworkStreamMessage, &createHandler<NetworkStreamRegisterMsgHandler>},
    {Protocol::callRPCMessage, &createHandler<RPCMsgHandler>},
    {Protocol::setBreakpointClientMessage, &createHandler<SetBreakpointClientMsgHandler>},
    {Protocol::setBreakpointConditionMessage, &createHandler<SetBreakpointConditionMsgHandler>},
    {Protocol::setBreakpointMessage, &createHandler<SetBreakpointMsgHandler>},
    {Protocol::setBreakpointObjectInstanceMessage, &createHandler<SetBreakpointObjectInstanceMsgHandler>},
    {Protocol::setVariableMessage, &createHandler<SetVariableMsgHandler>},
    {Protocol::setWatchMessage, &createHandler<SetWatchesMsgHandler>},
};

} // namespace

bool Server::registerDefaultHandlers()
{
    for (const auto& entry : DEFAULT_HANDLERS) {
        Network::Message::MessageHandler* handler = entry.create(this, mAllocator);
        bool registered;
        try {
            registered = registerMessageHandler(handler);
        } catch (...) {
            delete handler;
            throw;
        }
        if (!registered) {
            // A refused handler stays with its creator.
            delete handler;
            return false;
        }
    }
    return true;
}

bool Server::registerMessageHandler(Network::Message::MessageHandler* handler)
{
    if (!handler) {
        Z_REPORT("Tried to register a NULL pointer as a new MessageHandler");
        return false;
    }
    MutexHolder lock(mMutex);
    return mDispatcher && mDispatcher->registerHandler(handler);
}

bool Server::sendMessage(std::uint32_t connectionID, IO::Stream* message)
{
    MutexHolder lock(mMutex);
    return mConnectionLayer && mConnectionLayer->send(connectionID, message);
}

bool Server::sendMessage(const ConnectionRef& connection, IO::Stream* message)
{
    MutexHolder lock(mMutex);
    // A client record goes before its connection's record and comes after it, so while the
    // session matches, the connection layer knows the identifier.
    const ClientInfo* client = findClient(connection.mConnectionID);
    if (!client || client->mSession != connection.mSession || connection.mSession == 0)
        return false;
    return mConnectionLayer && mConnectionLayer->send(connection.mConnectionID, message);
}

Server::ConnectionRef Server::getConnectionRef(std::uint32_t connectionID) const
{
    MutexHolder lock(mMutex);
    ConnectionRef ref;
    ref.mConnectionID = connectionID;
    if (const ClientInfo* client = findClient(connectionID))
        ref.mSession = client->mSession;
    return ref;
}

bool Server::getRPC(const BasicString<char>& name, Reflection::Function::FunctionID& functionID,
                    Reflection::Function::FunctionRegistrar*& registrar)
{
    const Container::Vector<Reflection::Function::FunctionID>* found = mFunctionRegistrar.getFunctionIDs(name);
    if (!found || found->empty())
        return false;
    // The report's fixed condition text: it names foundRPC, which this code does not have.
    Z_ASSERT_AS(found->size() == 1, "(foundRPC->size() == 1)", "The called RPC isn't unique by name ( ",
                peerText(name).c_str(), " ) within Server, found ( ", toText(found->size()).c_str(),
                " ) registered RPC for given name");
    functionID = (*found)[0];
    registrar = &mFunctionRegistrar;
    return true;
}

void Server::callRPC(Network::Message::MessageReader& reader, std::uint32_t connectionID)
{
    BasicString<char> name;
    bool named;
    {
        // A mistagged name is the client's fault: what the reader reports is an Error record.
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        named = reader.read(name);
    }
    if (!named) {
        Z_PEER_ERROR("Couldn't read the name of the remote procedure");
        name = BasicString<char>();
    }
    IO::Stream* source = reader.getStream();
    // Held until the call takes it: the copy, the lookup or the queue may run out of memory.
    std::unique_ptr<Memory::MemoryStream> arguments(new (mAllocator) Memory::MemoryStream("stream", 65535));
    arguments->open();
    const std::uint64_t length = source->getLength();
    const std::uint64_t position = source->getPosition();
    if (length > position)
        arguments->writeFromStream(source, length - position);
    Reflection::Function::FunctionID functionID;
    Reflection::Function::FunctionRegistrar* registrar = nullptr;
    // The server's functions hide the modules'; a module's serve only the client connected to it.
    const bool found =
        getRPC(name, functionID, registrar) || mModules->findRPC(name, connectionID, functionID, registrar);
    RPCHelper* helper = RPCHelper::getInstance();
    if (!found || !helper || !RPCHelper::isThreadRunning()) {
        Z_PEER_ERROR("the RPC (" + peerText(name) + ") isn't known within the server or any connected module ( " +
                     toText(mModules->getModuleCount()) + " connected ) (trying to call function of removed module?)");
        return;
    }
    // The reply goes to this connection's life: a later client under the same identifier never
    // gets it.
    const ConnectionRef caller = getConnectionRef(connectionID);
    // The receiver stops reading a connection at its bound, so only a call that came in the
    // same pass can meet a full queue.
    if (caller.mSession == 0 || helper->isAtCallBound(caller.mSession)) {
        Z_PEER_ERROR("the RPC (" + peerText(name) + ") of connection (" + DebuggerText::toText(connectionID) +
                     ") was dropped: too many of its calls are waiting");
        return;
    }
    RPCHelper::RPCCall call{connectionID, functionID, registrar, nullptr, name, caller.mSession};
    call.arguments = arguments.release();
    helper->addCall(std::move(call));
}

std::int32_t Server::run()
{
    mServerThreadToken = Platform::currentThreadToken();
    int result = 0;
    {
        MutexHolder loop(mRunMutex);
        mGate.activate();
        // Without an RPC thread the server still serves; remote calls are then refused.
        survivingOutOfMemory("Start of the RPCHelper Thread", [] { RPCHelper::runAsync(); });
        while (mRunning.load()) {
            // A pass that runs out of memory is given up; the next one tries again, but not at
            // once: while memory stays short it would give up as soon, and the thread would spin
            // beside the host's own. The pause lasts one wait, as an idle pass does, and the stop
            // ends it.
            if (!survivingOutOfMemory("Debugger server pass", [&] { result = mConnectionLayer->update(); })) {
                result = -1;
                mConnectionLayer->pause(selectTimeoutOf(mWaitTime));
            }
        }
        mGate.deactivate();
    }
    // Only a thread already waiting needs the pass: one that reaches the inactive gate later
    // goes through on its own.
    if (mBreakpointHolding.load() && mGate.getPublicCount() != 0) {
        bool released;
        {
            MutexHolder lock(mMutex);
            released = std::exchange(mHoldReleased, true);
        }
        if (!released)
            mGate.allowOnePublicPass();
    }
    // What a teardown without memory leaves, the next start or the destructor releases.
    survivingOutOfMemory("Debugger server teardown", [this] { shutdown(); });
    // After the teardown: a call still running sends into dropped connections and is reported.
    // An RPC thread whose start ran out of memory has nothing to stop, and the refusal's record
    // could itself find no memory on this thread, where nothing may escape.
    if (RPCHelper::isThreadRunning())
        RPCHelper::exitAsync();
    mServerThreadToken = 0;
    return result;
}

void Server::shutdown()
{
    // An AI thread just released from a breakpoint holds the breakpoint lock until it has left
    // the server's objects: taking it first means nothing it may still use is freed under it.
    // Held by scope: a disconnect that runs out of memory must not leave either taken.
    std::lock_guard<Threading::SpinLock> breakpointLock(mBreakpointLock);
    MutexHolder lock(mMutex);
    while (!mConnectedClients.empty() && mConnectionLayer) {
        const std::uint32_t id = mConnectedClients.front()->mConnectionID;
        bool dropped = false;
        // Without memory for the reactor's mark the client is released here; its connection goes
        // with the layer's close below all the same.
        if (!survivingOutOfMemory("A disconnect in the debugger server's teardown",
                                  [&] { dropped = mConnectionLayer->disconnect(id); }))
            dropped = disconnectClient(id);
        if (!dropped)
            removeClientInfo(id);
    }
    while (!mConnectedClients.empty())
        removeClientInfo(mConnectedClients.front()->mConnectionID);
    releaseNetworkStreams(0, true);
    dropTransport();
}

ClientInfo* Server::findClient(std::uint32_t connectionID) const
{
    for (ClientInfo* client : mConnectedClients)
        if (client->mConnectionID == connectionID)
            return client;
    return nullptr;
}

std::uint32_t Server::getClientCount() const
{
    MutexHolder lock(mMutex);
    return static_cast<std::uint32_t>(mConnectedClients.size());
}

bool Server::notifyNewConnection(std::uint32_t connectionID)
{
    {
        MutexHolder lock(mMutex);
        if (!findClient(connectionID)) {
            // Out of memory leaves no record: the connection layer then takes the connection back.
            auto* client = Memory::constructOn<ClientInfo>(mAllocator, connectionID, mNextSession++);
            try {
                mConnectedClients.push_back(client);
            } catch (...) {
                Memory::destroyOn(mAllocator, client);
                throw;
            }
            return true;
        }
    }
    Z_REPORT("Tried to notify about a connection that is already known within the server");
    return false;
}

bool Server::setClientInfo(std::uint32_t connectionID, const BasicString<char>& computerName,
                           const BasicString<char>& userName, std::uint32_t protocolVersion)
{
    if (protocolVersion != Protocol::PROTOCOL_VERSION) {
        Z_LOG(Debug::LOGTYPE_MESSAGE,
              text("Client (" + peerText(computerName) + ", " + peerText(userName) +
                   ") tried to connected with wrong protocolNumber (" + toText(protocolVersion) + ") server uses (" +
                   toText(Protocol::PROTOCOL_VERSION) + ")"));
        return false;
    }
    bool known = false;
    {
        // Held by scope: copying the names may run out of memory.
        MutexHolder lock(mMutex);
        ClientInfo* client = nullptr;
        known = getClientInfo(client, connectionID);
        if (known) {
            // Copied before the record changes: a copy that fails leaves it as it was.
            BasicString<char> computer(computerName);
            BasicString<char> user(userName);
            client->mComputerName = std::move(computer);
            client->mUserName = std::move(user);
            client->mIdentified = true;
        }
    }
    if (!known) {
        Z_REPORT("Tried to set ClientInfo (", str(computerName), ", ", str(userName), ") for not connected socket");
        return false;
    }
    Z_LOG(Debug::LOGTYPE_MESSAGE,
          text("Connected client (name: " + peerText(computerName) + ", user: " + peerText(userName) + ")"));
    return true;
}

bool Server::getClientInfo(ClientInfo*& clientInfo, std::uint32_t connectionID)
{
    ClientInfo* found = findClient(connectionID);
    if (!found) {
        Z_REPORT("Internal error: missing ClientInfo for connectionID (", connectionID, "), known Clients (",
                 mConnectedClients.size(), ")");
        return false;
    }
    clientInfo = found;
    return true;
}

bool Server::isClientIdentified(std::uint32_t connectionID) const
{
    MutexHolder lock(mMutex);
    const ClientInfo* client = findClient(connectionID);
    return client && client->mIdentified;
}

bool Server::existsClient(std::uint32_t connectionID) const
{
    return findClient(connectionID) != nullptr;
}

void Server::setClientBreakflag(ClientInfo* clientInfo)
{
    ClientInfo* found = clientInfo ? findClient(clientInfo->mConnectionID) : nullptr;
    if (!found) {
        Z_REPORT("Tried to set Breakflag for unknown Client");
        return;
    }
    found->mBreakflag = true;
}

bool Server::disconnectClient(std::uint32_t connectionID)
{
    Text names;
    {
        // Held by scope: what the release of a client does may run out of memory.
        MutexHolder lock(mMutex);
        ClientInfo* client = nullptr;
        if (!getClientInfo(client, connectionID)) {
            // The report's fixed condition text: it names ownClInfo, which this code does not have.
            Z_ASSERT_AS(false, "getClientInfo(ownClInfo, connectionID)",
                        "Tried to disconnect unkown Client (not connected)");
            return false;
        }
        if (mMakeStepFilter.mClient == client)
            clearMakeStepFilter();
        if (mBreakpointHolding.load() && mModuleHolding && mModuleHolding->getClientConnected() == client)
            makeContinue(client);
        mModules->releaseClient(client);
        // Its streams go with the session: a later connection under the same identifier inherits none.
        releaseNetworkStreams(connectionID, false);
        // Without memory for the names the client goes all the same, unnamed in the log.
        Memory::absorbOutOfMemory([&] {
            names = "Disconnecting client (name: " + peerText(client->mComputerName) +
                    ", user: " + peerText(client->mUserName) + ")";
        });
        removeClientInfo(connectionID);
    }
    // The client is gone: a record that finds no memory must not make the disconnect look failed.
    if (!names.empty())
        Z_LOG_STEP(Debug::LOGTYPE_MESSAGE, text(names));
    return true;
}

Module* Server::createModule(const BasicString<char>& name, const std::uint32_t& version,
                             std::uint32_t maxHistoryLength)
{
    Module* module = mModules->createModule(name, version, maxHistoryLength);
    // Logged here, not in the registry: the record names the host's entry point.
    if (module)
        Z_LOG(Debug::LOGTYPE_MESSAGE, text("Registered new module (name: " + str(name) + ", version: " +
                                           toText(version) + ", id: " + toText(module->getModuleID()) + " )"));
    return module;
}

bool Server::destroyModule(Module*& module)
{
    return mModules->destroyModule(module);
}

bool Server::getModule(Module*& module, const std::uint32_t& moduleID)
{
    return mModules->getModule(module, moduleID);
}

bool Server::getModule(Module*& module, const BasicString<char>& name, const std::uint32_t& version)
{
    MutexHolder lock(mMutex);
    return mModules->getModule(module, name, version);
}

bool Server::findModule(Module*& module, std::uint32_t moduleID)
{
    MutexHolder lock(mMutex);
    return mModules->findModule(module, moduleID);
}

bool Server::connectClientToModule(std::uint32_t connectionID, const BasicString<char>& moduleName,
                                   const std::uint32_t& moduleVersion, bool forceConnect)
{
    return mModules->connectClientToModule(connectionID, moduleName, moduleVersion, forceConnect);
}

bool Server::disconnectClientFromModule(std::uint32_t connectionID, const std::uint32_t& moduleID)
{
    return mModules->disconnectClientFromModule(connectionID, moduleID);
}

void Server::setForcedTakeOverAllowed(bool allowed)
{
    MutexHolder lock(mMutex);
    mModules->setForcedTakeOverAllowed(allowed);
}

void Server::setGameTime(const Platform::MilliSeconds& gameTime)
{
    {
        MutexHolder lock(mMutex);
        mGameTime = gameTime.mValue;
    }
    // Released before the wait: an AI thread held inside a break area needs the server mutex
    // to be let go. By hand, as a wait: taken and let go at once, it guards nothing.
    mBreakAreaMutex.lock();
    mBreakAreaMutex.unlock();
}

// By hand: the hit's locks span the module's tests and a hold between the two calls, and
// holdBreakpoint lets the server mutex go and takes it back in between.
void Server::enterBreakpoint()
{
    mBreakpointLock.lock();
    mMutex.lock();
}

void Server::leaveBreakpoint()
{
    mMutex.unlock();
    mBreakpointLock.unlock();
}

void Server::dropMakeStepFilter(ClientInfo* client, Module* module)
{
    MutexHolder lock(mMutex);
    if (mMakeStepFilter.mClient == client && mMakeStepFilter.mModule == module)
        clearMakeStepFilter();
}

void Server::clearMakeStepFilter()
{
    mMakeStepFilter = MakeStepFilter();
}

bool Server::holdBreakpoint(Module* module, BreakpointInstance* breakpointInstance, ObjectInstance* objectInstance)
{
    if (mBreakpointHolding.load()) {
        Z_REPORT("module (", module->getName(), ") becomes holding but module (",
                 mModuleHolding ? mModuleHolding->getName() : BasicString<char>(), ") is still holding");
        return false;
    }
    clearMakeStepFilter();
    mModuleHolding = module;
    mBreakpointInstanceHolding = breakpointInstance;
    mObjectInstanceHolding = objectInstance;
    mHoldReleased = false;
    mBreakpointHolding = true;
    // The hit's one hold of the mutex is let go around the wait: the server thread takes it to
    // dispatch the continue that lets this thread pass.
    mMutex.unlock();
    mGate.enterPublic();
    mMutex.lock();
    mBreakpointHolding = false;
    mHoldReleased = false;
    mModuleHolding = nullptr;
    mBreakpointInstanceHolding = nullptr;
    mObjectInstanceHolding = nullptr;
    return true;
}

bool Server::matchesMakeStepFilter(Module* module, std::uint32_t breakpointTypeID, std::uint32_t objectInstanceID)
{
    if (!mMakeStepFilter.mClient)
        return true;
    if (!mMakeStepFilter.mModule) {
        Z_ASSERT_AS(false, "mMakeStepFilter.mModule != NULL",
                    "Internal Error: MakeStep is aktive but no module is set");
        return true;
    }
    if (mMakeStepFilter.mModule != module)
        return true;
    if (mMakeStepFilter.mObjectInstanceID != Protocol::INVALID_ID &&
        mMakeStepFilter.mObjectInstanceID != objectInstanceID)
        return false;
    if (mMakeStepFilter.mBreakpointTypeID != Protocol::INVALID_ID &&
        mMakeStepFilter.mBreakpointTypeID != breakpointTypeID)
        return false;
    return true;
}

bool Server::makeContinue(ClientInfo* client)
{
    MutexHolder lock(mMutex);
    client->mBreakflag = false;
    if (mMakeStepFilter.mClient == client)
        clearMakeStepFilter();
    if (!mBreakpointHolding.load() || mHoldReleased)
        return true;
    if (!mModuleHolding) {
        Z_ASSERT_AS(false, "mModuleHolding != NULL",
                    "Internal Error: Breakpoint is holding but no holdingModule is set");
        return false;
    }
    // Only the client of the holding module lets it go; another one is ignored quietly.
    if (mModuleHolding->getClientConnected() != client)
        return false;
    if (!mGate.allowOnePublicPass()) {
        Z_REPORT("Error during make continue in a holding Breakpoint");
        return false;
    }
    mHoldReleased = true;
    return true;
}

bool Server::makeStep(std::uint32_t connectionID, bool objectInstanceFilter, std::uint32_t breakpointTypeFilterID)
{
    MutexHolder lock(mMutex);
    // A step that comes late (the thread was let go meanwhile) is the client's fault.
    if (!mBreakpointHolding.load() || mHoldReleased) {
        Z_PEER_ERROR("Tried to make step but no Breakpoint is holding");
        return false;
    }
    ClientInfo* client = findClient(connectionID);
    if (!client) {
        Z_ASSERT_AS(false, "getClientInfo(clientInfo, connectionID)", "Internal Error: ClientInfo missing");
        return false;
    }
    // Only the client of the holding module steps it; another one is ignored quietly.
    if (mModuleHolding->getClientConnected() != client)
        return false;
    mMakeStepFilter.mModule = mModuleHolding;
    mMakeStepFilter.mObjectInstanceID =
        objectInstanceFilter && mObjectInstanceHolding ? mObjectInstanceHolding->getID() : Protocol::INVALID_ID;
    mMakeStepFilter.mBreakpointTypeID = breakpointTypeFilterID;
    mMakeStepFilter.mClient = client;
    if (!mGate.allowOnePublicPass()) {
        Z_REPORT("Error during make step in a holding Breakpoint");
        return false;
    }
    mHoldReleased = true;
    return true;
}

void Server::removeClientInfo(std::uint32_t connectionID)
{
    for (auto it = mConnectedClients.begin(); it != mConnectedClients.end(); ++it) {
        if ((*it)->mConnectionID != connectionID)
            continue;
        ClientInfo* client = *it;
        mConnectedClients.erase(it);
        client->~ClientInfo();
        mAllocator->free(client);
        return;
    }
    // The report's fixed condition text: it names iter, which this code does not have.
    Z_ASSERT_AS(false, "iter != mConnectedClients.end()", "Internal Error: Client not found");
}

// Network streams.

bool Server::registerNetworkStream(std::uint32_t networkStreamID, const BasicString<char>& name, std::uint32_t length,
                                   std::uint32_t connectionID)
{
    MutexHolder lock(mMutex);
    if (!findClient(connectionID)) {
        Z_REPORT("Internal Error: ClientInfo missing during: Tried to register a new NetworkStream");
        return false;
    }
    if (mNetworkStreams.exists(networkStreamID))
        return false;
    std::uint32_t owned = 0;
    for (const auto& entry : mNetworkStreams)
        owned += entry.second.first == connectionID ? 1 : 0;
    if (owned >= MAX_NETWORK_STREAMS_PER_CLIENT) {
        Z_PEER_ERROR("Client (connectionID " + toText(connectionID) + ") tried to register more than " +
                     toText(MAX_NETWORK_STREAMS_PER_CLIENT) + " NetworkStreams");
        return false;
    }
    SharedPtr<NetworkStream> stream(new (mAllocator) NetworkStream(this, networkStreamID, name, length, connectionID));
    if (!stream)
        return false;
    mNetworkStreams.insert(networkStreamID,
                           Container::Pair<std::uint32_t, SharedPtr<NetworkStream>>(connectionID, stream));
    return true;
}

bool Server::deregisterNetworkStream(std::uint32_t networkStreamID, std::uint32_t connectionID)
{
    MutexHolder lock(mMutex);
    auto found = mNetworkStreams.find(networkStreamID);
    if (found == mNetworkStreams.end() || found->second.first != connectionID)
        return false;
    SharedPtr<NetworkStream> stream = found->second.second;
    mNetworkStreams.erase(found);
    stream->release();
    return true;
}

bool Server::updateNetworkStream(std::uint32_t networkStreamID, IO::Stream* data, std::uint32_t connectionID)
{
    SharedPtr<NetworkStream> stream;
    {
        MutexHolder lock(mMutex);
        auto found = mNetworkStreams.find(networkStreamID);
        if (found != mNetworkStreams.end() && found->second.first == connectionID)
            stream = found->second.second;
    }
    if (!stream) {
        Z_PEER_ERROR("Tried to update unknown NetworkStream");
        return false;
    }
    // On the server thread the dispatch still holds the server mutex here, so no release can
    // come between the lookup and the update.
    if (!stream->updateData(data)) {
        Z_REPORT("Update of NetworkStream resulted in Error");
        return false;
    }
    return true;
}

bool Server::getNetworkStream(SharedPtr<NetworkStream>& networkStream, std::uint32_t networkStreamID)
{
    MutexHolder lock(mMutex);
    auto found = mNetworkStreams.find(networkStreamID);
    if (found == mNetworkStreams.end())
        return false;
    networkStream = found->second.second;
    return true;
}

std::uint32_t Server::getNetworkStreamCount() const
{
    MutexHolder lock(mMutex);
    return static_cast<std::uint32_t>(mNetworkStreams.size());
}

void Server::releaseNetworkStreams(std::uint32_t connectionID, bool all)
{
    for (auto it = mNetworkStreams.begin(); it != mNetworkStreams.end();) {
        if (!all && it->second.first != connectionID) {
            ++it;
            continue;
        }
        // The table's handle goes last, after the stream let its reader go.
        SharedPtr<NetworkStream> stream = it->second.second;
        it = mNetworkStreams.erase(it);
        stream->release();
    }
}

} // namespace ZELM::Common::Debugger
