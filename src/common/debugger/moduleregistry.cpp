/*
 * Owns the server's modules and serves as the link through which they reach the server. Host calls
 * create and destroy modules, while client requests connect to them and disconnect from them; both
 * work on the same table under the server mutex. A module's own mutex is taken after that one.
 * Connection requests are answered by messages built here, and the plain link functions at the end
 * pass their calls on to the server or read a client's fields. The server has to outlive the
 * registry, whose destructor still locks the server's mutex.
 */
#include "moduleregistry.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/protocol.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"

namespace ZELM::Common::Debugger {

namespace {

using DebuggerText::str;
using DebuggerText::Text;
using DebuggerText::toText;

Text moduleText(const Module* module)
{
    return "(name: " + str(module->getName()) + ", version: " + toText(module->getVersion()) +
           ", id: " + toText(module->getModuleID()) + " )";
}

} // namespace

// The allocator serves the table, the modules and the streams of the messages alike. Forced
// take-overs are allowed from the start.
ModuleRegistry::ModuleRegistry(Server* server, const SharedPtr<Memory::Allocator>& allocator)
    : mServer(server), mAllocator(allocator), mModules(allocator), mForcedTakeOverAllowed(true)
{
}

ModuleRegistry::~ModuleRegistry()
{
    // Done in the destructor's body, while this object can still answer as the link: a module that
    // goes with a client connected asks it for the client's names.
    deleteAll();
}

void ModuleRegistry::deleteAll()
{
    MutexHolder lock(mServer->getMutex());
    for (Module* module : mModules)
        delete module;
    // Until this line the table holds pointers to deleted modules; the server mutex keeps other
    // threads that take it from seeing them.
    mModules.clear();
}

// A module is identified by name and version together, so versions 1 and 2 of the same name can
// exist side by side. A second one with both equal is refused with null. The registry owns the
// module until destroyModule() or deleteAll().
Module* ModuleRegistry::createModule(const BasicString<char>& name, const std::uint32_t& version,
                                     std::uint32_t maxHistoryLength)
{
    MutexHolder lock(mServer->getMutex());
    Module* existing = nullptr;
    if (getModule(existing, name, version)) {
        Z_REPORT("Tried to register already registered module (name: ", name, ", version: ", version, ")");
        return nullptr;
    }
    // The slot is taken before the module exists, so its identifier can be given to it; a module
    // that cannot be made gives it back.
    const std::uint32_t id = mModules.add(nullptr);
    Module* module = nullptr;
    try {
        module = new (mAllocator) Module(name, version, id, this, maxHistoryLength);
    } catch (...) {
        mModules.remove(id);
        throw;
    }
    // Up to here the slot holds null, so code that walks the table has to expect null entries.
    mModules[id] = module;
    return module;
}

// Works in three steps: take the module out of the table, wait for its remote calls to end, then
// delete it. The caller's pointer is set to null only on success; after a refusal it still points
// to the registered module.
bool ModuleRegistry::destroyModule(Module*& module)
{
    Module* removed = takeModule(module);
    if (!removed)
        return false;
    // A running call may wait for the server mutex (to send its reply) or for the server thread
    // (reading a network stream), so its end is awaited without the mutex.
    if (RPCHelper* helper = RPCHelper::getInstance())
        helper->dropCallsOf(&removed->getRPCRegistrar());
    // The mutex is needed again for the deletion, because takeModule() released its own hold on it
    // so that the wait above could run without it.
    MutexHolder lock(mServer->getMutex());
    delete removed;
    module = nullptr;
    return true;
}

// Makes all its checks before it changes anything, so a refused module stays registered and keeps
// its client. Once it returns the module, the table no longer has it and the caller must delete
// it.
Module* ModuleRegistry::takeModule(Module* module)
{
    MutexHolder lock(mServer->getMutex());
    if (!module) {
        Z_REPORT("Tried to unregister a NULL pointer as module");
        return nullptr;
    }
    const std::uint32_t id = module->getModuleID();
    // Only a module found in its slot is dereferenced beyond its identifier check.
    if (!mModules.isValidID(id)) {
        Z_REPORT("Tried to unregister unknown module ", moduleText(module));
        return nullptr;
    }
    Module* other = mModules[id];
    // Identifiers are reused after a removal, so a valid one is not enough: the slot has to hold
    // this very module.
    if (other != module) {
        Z_REPORT("Tried to unregister module ", moduleText(module), " but its moduleID is occupied by another module ",
                 moduleText(other));
        return nullptr;
    }
    RPCHelper* helper = RPCHelper::getInstance();
    // Waiting for a call of this module that runs on this very thread would never end.
    if (helper && helper->isRPCThread() && helper->isRunning(&module->getRPCRegistrar())) {
        Z_REPORT("Tried to destroy module ", moduleText(module), " from within one of its own remote procedures");
        return nullptr;
    }
    // The held AI thread runs on in the module's objects when it is let go.
    if (module->isBreakpointHolding() || mServer->getModuleHolding() == module) {
        Z_REPORT("Tried to unregister module ", moduleText(module),
                 " while one of its breakpoints holds an AI thread (continue it first)");
        return nullptr;
    }
    // The notice goes out first, while the module still names the client whose connection it
    // needs. A failed send does not stop the removal.
    if (ClientInfo* client = module->getClientConnected()) {
        sendModuleShutdown(client->mConnectionID, module);
        module->disconnectClient();
    }
    // Out of the table, the server thread finds it no more and queues no new call of it.
    mModules.remove(id);
    return module;
}

// Reports an unknown identifier, while findModule() stays silent for callers that answer the
// client themselves. On failure the output is either left alone or set to null, so only the return
// value tells whether it can be used.
bool ModuleRegistry::getModule(Module*& module, const std::uint32_t& moduleID)
{
    MutexHolder lock(mServer->getMutex());
    if (moduleID >= mModules.capacity() || !mModules.isValidID(moduleID)) {
        Z_REPORT("Tried to get unknown module via moduleID: ", moduleID);
        return false;
    }
    if (!mModules[moduleID]) {
        module = nullptr;
        Z_REPORT("Registered Modules has a NULL pointer to moduleID: ", moduleID);
        return false;
    }
    module = mModules[moduleID];
    return true;
}

// Takes no lock of its own; disconnectClientFromModule() calls it with the server mutex held, and
// the pointer is good only as long as the module can't be destroyed.
bool ModuleRegistry::findModule(Module*& module, std::uint32_t moduleID) const
{
    if (!mModules.isValidID(moduleID) || !mModules[moduleID])
        return false;
    module = mModules[moduleID];
    return true;
}

// Searches the whole table, since modules are indexed by identifier only. The output is untouched
// when nothing matches, and nothing is reported, because for createModule() a miss is the normal
// case.
bool ModuleRegistry::getModule(Module*& module, const BasicString<char>& name, const std::uint32_t& version) const
{
    for (Module* candidate : mModules)
        if (candidate && candidate->getVersion() == version && candidate->getName() == name) {
            module = candidate;
            return true;
        }
    return false;
}

// Once the client is known, each outcome is answered with a connect reply, and the return value
// says whether the client now holds the module. The mutex is held throughout, so the holder can't
// change between the checks and the connection.
bool ModuleRegistry::connectClientToModule(std::uint32_t connectionID, const BasicString<char>& moduleName,
                                           const std::uint32_t& moduleVersion, bool forceConnect)
{
    MutexHolder lock(mServer->getMutex());
    if (!mServer->existsClient(connectionID)) {
        Z_REPORT("Tried to connect client to module but the connectionID determining the client isn't known within "
                 "the server");
        return false;
    }
    ClientInfo* client = nullptr;
    if (!mServer->getClientInfo(client, connectionID)) {
        // The report's fixed condition text: it names myClientInfo, which this code does not have.
        Z_ASSERT_AS(false, "getClientInfo(myClientInfo, connectionID)",
                    "Internal error: no clientInfo available for communicating connectionID");
        return false;
    }
    const Text who = "Client (" + str(client->mComputerName) + ", " + str(client->mUserName) + ")";
    const Text version = toText(moduleVersion);
    Module* module = nullptr;
    if (!getModule(module, moduleName, moduleVersion)) {
        sendConnectModuleReply(
            connectionID, moduleName, moduleVersion, Protocol::RESULT_UNKNOWN_MODULE,
            who + " tried to connect to unknown module: " + str(moduleName) + ", version: " + version, nullptr);
        return false;
    }
    // The client gets the same result code as for an unknown module; only the text tells the two
    // apart.
    if (!module->isAttached()) {
        sendConnectModuleReply(connectionID, moduleName, moduleVersion, Protocol::RESULT_UNKNOWN_MODULE,
                               who + " tried to connect to known module ( " + str(moduleName) +
                                   ", version: " + version + " ) that isn't attached",
                               nullptr);
        return false;
    }
    const Text secondTime = who + " tried to connect to module: " + str(moduleName) + ", version: " + version +
                            ") for second time (is already connected)";
    // Suppose connection 7 holds the module. A new request from 7 gets RESULT_HELD_ALREADY, even
    // with the force flag. A request from 9 gets RESULT_HELD_BY_OTHER, unless it sets the flag and
    // take-overs are allowed; then 7 is disconnected and 9 goes on below.
    if (ClientInfo* holder = module->getClientConnected()) {
        if (holder->mConnectionID == connectionID) {
            sendConnectModuleReply(connectionID, moduleName, moduleVersion, Protocol::RESULT_HELD_ALREADY, secondTime,
                                   nullptr);
            return false;
        }
        if (!forceConnect || !mForcedTakeOverAllowed) {
            sendConnectModuleReply(connectionID, moduleName, moduleVersion, Protocol::RESULT_HELD_BY_OTHER, secondTime,
                                   nullptr);
            return false;
        }
        // The new client takes the module, not the step the old one asked for in it.
        mServer->dropMakeStepFilter(holder, module);
        // Module::connectClient() refuses a client while another is set, so the old one has to be
        // gone before the call below.
        module->disconnectClient();
        sendModuleDisconnectForced(holder->mConnectionID, module, client);
    }
    // Sent before anything else about the module, because it tells the client the module's
    // identifier, which the breakpoint state message below refers to.
    sendConnectModuleReply(connectionID, moduleName, moduleVersion, Protocol::RESULT_SUCCESS, "", module);
    module->connectClient(client);
    // A thread held in the module (kept through a take-over) now waits for this client: it hears
    // of the hold as a hit would have told it.
    if (ObjectInstance* held = mServer->getWaitingHold(module))
        module->sendBreakpointState(held);
    return true;
}

// Refusals for an unknown module or one held by someone else are answered too. The return value
// tells whether the reply was sent, not whether the module was disconnected: a refusal that
// reached the client returns true.
bool ModuleRegistry::disconnectClientFromModule(std::uint32_t connectionID, const std::uint32_t& moduleID)
{
    MutexHolder lock(mServer->getMutex());
    if (!mServer->existsClient(connectionID)) {
        Z_REPORT("Tried to disconnect client to module but the socket determining the client isn't known within the "
                 "server");
        return false;
    }
    ClientInfo* client = nullptr;
    if (!mServer->getClientInfo(client, connectionID)) {
        // The report's fixed condition text: it names myClientInfo, which this code does not have.
        Z_ASSERT_AS(false, "getClientInfo(myClientInfo, connectionID)",
                    "Internal error: no clientInfo available for communicating socket");
        return false;
    }
    const Text who = "Client (" + str(client->mComputerName) + ", " + str(client->mUserName) + ")";
    std::uint8_t code = Protocol::RESULT_SUCCESS;
    Text text;
    Module* module = nullptr;
    if (!findModule(module, moduleID)) {
        code = Protocol::RESULT_UNKNOWN_MODULE;
        text = who + " tried to disconnect from module: " + toText(moduleID) + " that isn't known";
    } else if (module->getClientConnected() != client) {
        code = Protocol::RESULT_NOT_CONNECTED;
        text = who + " tried to disconnect from module: " + str(module->getName()) +
               " that isn't connected to this Client";
    } else {
        // The held thread waits for this client to continue it, so it is let go before the client
        // leaves. A forced take-over differs: there the hold passes to the new client.
        if (mServer->isBreakpointHolding() && mServer->getModuleHolding() == module)
            mServer->makeContinue(client);
        // A step the client asked for in this module ends with its hold on the module.
        mServer->dropMakeStepFilter(client, module);
        module->disconnectClient();
    }
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(mAllocator);
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::disconnectModuleReply));
        builder.write(moduleID);
        builder.write(code);
        builder.write(BasicString<char>(text.c_str()));
    }
    return sendNotice(connectionID, std::move(stream), "Couldn't send successful module disconnect message to client");
}

// Takes a client off every module it holds, without sending it anything. The loop does not stop at
// the first match, because one client can hold several modules.
void ModuleRegistry::releaseClient(ClientInfo* client)
{
    MutexHolder lock(mServer->getMutex());
    for (Module* module : mModules) {
        if (!module)
            continue;
        ClientInfo* holder = nullptr;
        {
            // Only reading the holder needs the module mutex here; disconnectClient() locks it
            // again for itself.
            MutexHolder moduleLock(module->getMutex());
            holder = module->getClientConnected();
        }
        if (!holder || holder->mConnectionID != client->mConnectionID)
            continue;
        // The report's fixed condition text: it names ownClInfo and clInfo, which this code does not have.
        Z_ASSERT_AS(holder == client, "ownClInfo == clInfo",
                    "Internal Error: module has a matching socket but not the same clientInfo");
        module->disconnectClient();
    }
}

// The module is used only with RESULT_SUCCESS, so refusals pass null for it. A refusal ends after
// the text. A success goes on with the module identifier, the number of breakpoint types and a
// name and identifier for each: with two types, a count of 2 and then two such pairs.
bool ModuleRegistry::sendConnectModuleReply(std::uint32_t connectionID, const BasicString<char>& name,
                                            std::uint32_t version, std::uint8_t code, const Text& text, Module* module)
{
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(mAllocator);
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::connectModuleReply));
        builder.write(name);
        builder.write(version);
        builder.write(code);
        builder.write(BasicString<char>(text.c_str()));
        if (code == Protocol::RESULT_SUCCESS) {
            builder.write(module->getModuleID());
            const Container::IDVector<BreakpointType*>& types = module->getBreakpointTypes();
            // The count goes ahead of the entries, so the reader knows how many pairs follow.
            builder.write(static_cast<std::uint32_t>(types.size()));
            for (const BreakpointType* type : types) {
                builder.write(type->getName());
                builder.write(static_cast<std::uint32_t>(type->getID()));
            }
        }
    }
    return sendNotice(connectionID, std::move(stream), "Couldn't send successful module connect message to client");
}

// Tells the client that lost the module who took it: connectionID is the old holder's, while the
// names are those of newClient.
bool ModuleRegistry::sendModuleDisconnectForced(std::uint32_t connectionID, Module* module, ClientInfo* newClient)
{
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(mAllocator);
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::moduleDisconnectForcedMessage));
        builder.write(module->getModuleID());
        builder.write(newClient->mComputerName);
        builder.write(newClient->mUserName);
    }
    return sendNotice(connectionID, std::move(stream), "Couldn't send module disconnect forced message to client");
}

bool ModuleRegistry::sendModuleShutdown(std::uint32_t connectionID, Module* module)
{
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(mAllocator);
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::moduleShutdownMessage));
        builder.write(module->getModuleID());
    }
    return sendNotice(connectionID, std::move(stream), "Couldn't send module shutdown message to client");
}

// Common end of the messages built here. It owns the stream, which is freed on return if the send
// fails and released only once the server has accepted it.
bool ModuleRegistry::sendNotice(std::uint32_t connectionID, ModelSupport::MessageStream stream, const char* failure)
{
    if (!mServer->sendMessage(connectionID, stream.get())) {
        Z_REPORT(failure);
        return false;
    }
    stream.release();
    return true;
}

// On false the stream still belongs to the caller; Module::sendMessage() relies on this and frees
// it.
bool ModuleRegistry::sendToConnection(std::uint32_t connectionID, IO::Stream* message)
{
    return mServer->sendMessage(connectionID, message);
}

Platform::MilliSeconds ModuleRegistry::getGameTime() const
{
    return mServer->getGameTime();
}

Threading::Mutex& ModuleRegistry::getServerMutex()
{
    return mServer->getMutex();
}

// Like the two name getters below, this reads the client directly, so the pointer must not be
// null.
std::uint32_t ModuleRegistry::getConnectionID(const ClientInfo* client) const
{
    return client->mConnectionID;
}

const BasicString<char>& ModuleRegistry::getComputerName(const ClientInfo* client) const
{
    return client->mComputerName;
}

const BasicString<char>& ModuleRegistry::getUserName(const ClientInfo* client) const
{
    return client->mUserName;
}

// Searches the modules held by the calling connection and takes the first that knows the name. If
// modules 2 and 5 are both held by it and both register the name, the one in module 2 is called.
// The outputs stay untouched when none does.
bool ModuleRegistry::findRPC(const BasicString<char>& name, std::uint32_t connectionID,
                             Reflection::Function::FunctionID& functionID,
                             Reflection::Function::FunctionRegistrar*& registrar)
{
    // IDVector iterates in slot order, which is identifier order.
    for (Module* module : mModules) {
        if (!module)
            continue;
        ClientInfo* holder = nullptr;
        {
            MutexHolder moduleLock(module->getMutex());
            holder = module->getClientConnected();
        }
        // Another client's module is not searched: its functions are not this client's to call,
        // and it must not hide those of a module this client holds.
        if (!holder || holder->mConnectionID != connectionID)
            continue;
        if (module->getRPC(name, functionID, registrar))
            return true;
    }
    return false;
}

// Replaces the plain lock of the default link with the server's own entry step;
// leaveBreakpointHit() is its counterpart, so both have to be overridden together.
void ModuleRegistry::enterBreakpointHit()
{
    mServer->enterBreakpoint();
}

void ModuleRegistry::leaveBreakpointHit()
{
    mServer->leaveBreakpoint();
}

// Called by Module::hold() without the module mutex, since the server thread may need that mutex
// to disconnect the client during the wait.
bool ModuleRegistry::holdBreakpoint(Module* module, BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    return mServer->holdBreakpoint(module, breakpoint, objectInstance);
}

bool ModuleRegistry::isBreakpointHolding() const
{
    return mServer->isBreakpointHolding();
}

bool ModuleRegistry::isObjectInstanceHolding(const ObjectInstance* objectInstance) const
{
    return mServer->isObjectInstanceHolding(objectInstance);
}

bool ModuleRegistry::isStepRequested() const
{
    return mServer->isStepRequested();
}

bool ModuleRegistry::matchesMakeStepFilter(Module* module, std::uint32_t breakpointTypeID,
                                           std::uint32_t objectInstanceID)
{
    return mServer->matchesMakeStepFilter(module, breakpointTypeID, objectInstanceID);
}

bool ModuleRegistry::isClientBreakflagSet(const ClientInfo* client) const
{
    return client->mBreakflag;
}

// Gives all modules of this registry the server's mutex instead of the static one that the default
// link shares.
Threading::Mutex& ModuleRegistry::getBreakAreaMutex()
{
    return mServer->getBreakAreaMutex();
}

} // namespace ZELM::Common::Debugger
