/*
 * Keeps one debugged module: its tables of groups, types, instances and breakpoints by identifier,
 * the names of groups and breakpoint types, and the client connected to it. A breakpoint hit runs
 * through hold(), which records the hit in the history, sends the state built from that record to
 * the client and then waits in the link. What the module needs from the server, such as its mutex,
 * the game time and the connections, it gets through mLink. The module mutex has to be recursive,
 * because hold() calls functions that lock it again.
 */
#include "common/debugger/module.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/protocol.h"
#include "common/debugger/variabletype.h"
#include "common/network/message/peerreport.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

Module::Module(const BasicString<char>& name, const std::uint32_t& version, const std::uint32_t& moduleID,
               ModuleLink* link, std::uint32_t maxHistoryLength)
    : mName(name), mVersion(version), mModuleID(moduleID), mLink(link), mClientConnected(nullptr),
      mHistoryList(nullptr), mObjectGroups(allocatorOf(*this)), mObjectTypes(allocatorOf(*this)),
      mObjectInstances(allocatorOf(*this)), mBreakpointTypes(allocatorOf(*this)),
      mBreakpointInstances(allocatorOf(*this)), mVariableTypes(allocatorOf(*this)),
      mObjectGroupNames(allocatorOf(*this)), mBreakpointTypeNames(allocatorOf(*this)),
      mHoldingObjectGroupID(INVALID_OBJECT_GROUP_ID), mAttached(false), mStopInNextBreakpoint(false),
      mRPCRegistrar(allocatorOf(*this))
{
    Z_ASSERT_AS(maxHistoryLength > 0, "maxHistoryLength > 0",
                "Tried to create Module with historyLength=0 -> debugger needs history to report holding breakpoints");
    // Allocated as the last step of the constructor: mHistoryList is a raw pointer, and the
    // destructor would not run to free it if something after this line threw.
    mHistoryList = new (allocatorOf(*this)) HistoryList(maxHistoryLength, allocatorOf(*this));
}

// Deletes the object groups and breakpoint types, which the module owns. The other tables are
// expected to be empty by then; entries left in them are reported, not deleted.
Module::~Module()
{
    MutexHolder lock(mMutex);
    delete mHistoryList;
    mHistoryList = nullptr;
    for (const auto& [groupName, id] : mObjectGroupNames) {
        ObjectGroup* group = nullptr;
        if (!getObjectGroup(group, id)) {
            Z_REPORT("Internal error: ObjectGroup (name ", groupName, ", id: ", id,
                     ") isn't known within Module (name ", mName, ", version: ", mVersion,
                     ") during Module-Destructor");
            continue;
        }
        // The identifier is given back before the group goes, so the table never holds a pointer
        // to a deleted group. The name entries stay until the loop is done, since erasing them
        // here would disturb the iteration.
        mObjectGroups.remove(id);
        delete group;
    }
    mObjectGroupNames.clear();
    for (BreakpointType* type : mBreakpointTypes)
        delete type;
    mBreakpointTypes.clear();
    mBreakpointTypeNames.clear();
    if (!mObjectGroups.empty())
        Z_REPORT(mObjectGroups.size(), " ObjectGroup IDs are still registered");
    if (!mObjectTypes.empty())
        Z_REPORT(mObjectTypes.size(), " ObjectType IDs are still registered");
    if (!mObjectInstances.empty())
        Z_REPORT(mObjectInstances.size(), " ObjectInstance IDs are still registered");
    if (!mBreakpointInstances.empty())
        Z_REPORT(mBreakpointInstances.size(), " BreakpointInstance IDs are still registered");
    if (!mVariableTypes.empty())
        Z_REPORT(mVariableTypes.size(), " Variable IDs are still registered");
    if (mClientConnected)
        Z_REPORT("Client (", mLink->getComputerName(mClientConnected), ", ", mLink->getUserName(mClientConnected),
                 ") is still registered to this module (name ", mName, ", version: ", mVersion, ")");
}

namespace {
// Shared body of the lookups by identifier. The validity check has to come before the indexing,
// and out is left untouched when the identifier is unknown, so callers set it to null beforehand.
template <typename T> bool lookUp(const Container::IDVector<T*>& table, T*& out, std::uint32_t id)
{
    if (!table.isValidID(id))
        return false;
    out = table[id];
    return true;
}
} // namespace

bool Module::getObjectGroup(ObjectGroup*& out, std::uint32_t id) const
{
    return lookUp(mObjectGroups, out, id);
}
bool Module::getObjectType(ObjectType*& out, std::uint32_t id) const
{
    return lookUp(mObjectTypes, out, id);
}
bool Module::getObjectInstance(ObjectInstance*& out, std::uint32_t id) const
{
    return lookUp(mObjectInstances, out, id);
}
bool Module::getVariableType(VariableType*& out, std::uint32_t id) const
{
    return lookUp(mVariableTypes, out, id);
}
bool Module::getBreakpointType(BreakpointType*& out, std::uint32_t id) const
{
    return lookUp(mBreakpointTypes, out, id);
}
bool Module::getBreakpointInstance(BreakpointInstance*& out, std::uint32_t id) const
{
    return lookUp(mBreakpointInstances, out, id);
}

// True for a hold in this module and also for one that the link reports, which may belong to
// another module.
bool Module::isBreakpointActivated() const
{
    return isBreakpointHolding() || mLink->isBreakpointHolding();
}

BreakpointType* Module::registerBreakpointType(const BasicString<char>& name)
{
    MutexHolder lock(mMutex);
    // A client gets the list of breakpoint types once, in the reply to its connect request, and
    // only an attached module accepts clients. Closing the list at attachment keeps a connected
    // client's copy complete.
    if (mAttached) {
        Z_REPORT("Tried to register BreakpointType within module (", mName, ") after it was attached");
        return nullptr;
    }
    if (mBreakpointTypeNames.exists(name)) {
        Z_REPORT("Tried to register BreakpointType (", name,
                 ") that has the same name as another already registered BreakpointType within module (name ", mName,
                 ", version: ", mVersion, ")");
        return nullptr;
    }
    BreakpointType* type = new (allocatorOf(*this)) BreakpointType(this, name);
    // Inserting the name is the last listing and the only one that can leave an entry behind, so
    // if it throws there is nothing to take back and the undo function is empty. listWhole() then
    // frees the identifier and the type.
    return ModelSupport::listWhole(
        mBreakpointTypes, type,
        [&](std::uint32_t id) {
            type->setBreakpointTypeID(id);
            mBreakpointTypeNames.insert(name, id);
        },
        [](std::uint32_t) {});
}

bool Module::getBreakpointType(BreakpointType*& out, const BasicString<char>& name)
{
    MutexHolder lock(mMutex);
    std::uint32_t id = 0;
    if (!mBreakpointTypeNames.find(name, id)) {
        Z_REPORT("Tried to get unknown BreakpointType (", name, ") within module (name ", mName,
                 ", version: ", mVersion, ")");
        return false;
    }
    // The name and identifier tables are filled together, so a name without a valid identifier
    // means that they have come apart.
    if (!getBreakpointType(out, id)) {
        Z_REPORT("Internal error: BreakpointType (", name, ") is only known by name");
        return false;
    }
    return true;
}

// Creates a root group, with null as its parent, under a name that is unique within the module.
// Returns null for a duplicate name and leaves the existing group as it is.
ObjectGroup* Module::createObjectGroup(const BasicString<char>& name)
{
    ModelSupport::ModelLock lock(this);
    if (mObjectGroupNames.exists(name)) {
        Z_REPORT("Tried to register ObjectGroup (", name,
                 ") that has the same name as another ObjectGroup within module (", mName, ")");
        return nullptr;
    }
    ObjectGroup* group = new (allocatorOf(*this)) ObjectGroup(this, name, nullptr);
    ModelSupport::listWhole(
        mObjectGroups, group,
        [&](std::uint32_t id) {
            group->setObjectGroupID(id);
            mObjectGroupNames.insert(name, id);
        },
        [](std::uint32_t) {});
    // connectClient() reaches only the groups that exist when it runs, so a group created during a
    // connection has to be told of the client here.
    if (mClientConnected)
        group->connectClient(mClientConnected);
    return group;
}

bool Module::getObjectGroup(ObjectGroup*& out, const BasicString<char>& name) const
{
    std::uint32_t id = 0;
    if (!mObjectGroupNames.find(name, id)) {
        Z_REPORT("Module (name ", mName, ", version: ", mVersion, ") tried to get unknown objectGroup (", name, ")");
        return false;
    }
    return getObjectGroup(out, id);
}

// Takes a client only while none is connected. To replace one, disconnectClient() has to run
// first, as ModuleRegistry does in a forced take-over; otherwise the call is reported and the old
// client stays.
void Module::connectClient(ClientInfo* client)
{
    MutexHolder lock(mMutex);
    if (mClientConnected) {
        Z_REPORT("Module connected to new Client without disconnecting from old Client");
        return;
    }
    mClientConnected = client;
    for (const auto& [groupName, id] : mObjectGroupNames) {
        ObjectGroup* group = nullptr;
        if (!getObjectGroup(group, id)) {
            Z_REPORT("Internal error: Couldn't get registered ObjectGroup (name: ", groupName, ", id: ", id, ")");
            break;
        }
        group->connectClient(client);
    }
}

void Module::disconnectClient()
{
    MutexHolder lock(mMutex);
    for (const auto& [groupName, id] : mObjectGroupNames) {
        ObjectGroup* group = nullptr;
        if (!getObjectGroup(group, id)) {
            Z_REPORT("Internal error: Couldn't get registered ObjectGroup (name: ", groupName, ", id: ", id, ")");
            return;
        }
        group->disconnectClient();
    }
    // Cleared only after the groups have been told, so the module still has its client while they
    // disconnect.
    mClientConnected = nullptr;
}

// Takes ownership of message in every case: the connection gets it on success, and it is freed
// here on failure. A caller must not touch the stream after the call.
bool Module::sendMessage(IO::Stream* message)
{
    // Held until the connection takes it, whatever fails on the way.
    std::unique_ptr<IO::Stream> owned(message);
    // The connection identifier is read and the stream handed over under the server mutex, so a
    // connection that a disconnect frees and another client takes in between never gets it.
    MutexHolder serverLock(mLink->getServerMutex());
    std::uint32_t connectionID = 0;
    {
        MutexHolder lock(mMutex);
        Z_ASSERT_AS(
            isClientConnected(), "isClientConnected()",
            "Tried to send message but no Client is connected (use isClientConnected() to check before sending)");
        // Tested again after the assertion, so a module without a client gives up here instead of
        // asking for the connection of a null client.
        if (!mClientConnected)
            return false;
        connectionID = mLink->getConnectionID(mClientConnected);
    }
    if (!mLink->sendToConnection(connectionID, message)) {
        Z_REPORT("Couldn't send breakpoint state message to client");
        return false;
    }
    owned.release();
    return true;
}

bool Module::writeHistoryEntry(BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    MutexHolder lock(mMutex);
    mHistoryList->recordHit(mLink->getGameTime(), Platform::Time::getWallTime(), breakpoint, objectInstance,
                            allocatorOf(*this));
    return true;
}

// Finds a remote procedure by name and hands out its identifier with the registrar it belongs to.
// Both outputs stay untouched when the name is unknown. Names are meant to be unique within a
// module; if execution goes on after the assertion, the first match is used. The registrar's
// address also identifies this module's calls when ModuleRegistry::destroyModule() drops them.
bool Module::getRPC(const BasicString<char>& name, Reflection::Function::FunctionID& functionID,
                    Reflection::Function::FunctionRegistrar*& registrar)
{
    const Container::Vector<Reflection::Function::FunctionID>* found = mRPCRegistrar.getFunctionIDs(name);
    if (!found || found->empty())
        return false;
    // The report's fixed condition text: it names foundRPC, which this code does not have.
    Z_ASSERT_AS(found->size() == 1, "(foundRPC->size() == 1)", "The called RPC isn't unique by name ( ",
                Network::Message::PeerReport::escape(name.c_str()), " ) within Module ( ", mName, ", ", mVersion,
                " ), found ( ", found->size(), " ) registered RPC for given name");
    functionID = (*found)[0];
    registrar = &mRPCRegistrar;
    return true;
}

// Sends the message type, the module identifier, the object instance identifier and then the
// fields of the newest history entry for that instance. The hit must therefore be in the history
// before this is called. The stream frees itself on the early returns.
bool Module::sendBreakpointState(ObjectInstance* objectInstance)
{
    MutexHolder lock(mMutex);
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        // The builder lives in its own scope because it writes into the stream: it has to be gone
        // before the stream is given away.
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::breakpointStateMessage));
        builder.write(mModuleID);
        builder.write(objectInstance->getID());
        if (!mClientConnected) {
            Z_REPORT("Module is sending BreakpointState but no client is connected to this module (name ", mName,
                     ", version: ", mVersion, ")");
            return false;
        }
        HistoryEntry* entry = nullptr;
        if (!mHistoryList->getLastEntry(entry, objectInstance->getID())) {
            Z_REPORT("Can't get HistoryEntry for Object (", objectInstance->getName(),
                     ") -> can't report breakpoint state");
            return false;
        }
        entry->writeToMessage(builder);
    }
    return sendMessage(stream.release());
}

// Reports a hit to the client and keeps the calling thread waiting in the link. Returns false
// without waiting if the client can't be told, since nobody would then know that there is a thread
// to continue.
bool Module::hold(ObjectGroup* rootGroup, BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    {
        MutexHolder lock(mMutex);
        Z_ASSERT_AS(isClientConnected(), "isClientConnected()",
                    "Breakpoint becomes holding but no client is connected (internal error)");
        // Has to come before the state is sent, because sendBreakpointState() reads the entry that
        // is written here.
        writeHistoryEntry(breakpoint, objectInstance);
        if (!sendBreakpointState(objectInstance)) {
            Z_REPORT("Couldn't report to client that module has holding breakpoint");
            return false;
        }
        // The identifier marks the holding root group just for the wait: it is set after the
        // client has been told and cleared once the link returns, whatever the link's result.
        mHoldingObjectGroupID = rootGroup->getID();
    }
    // Without the module mutex: the server thread may disconnect the client while this waits.
    const bool held = mLink->holdBreakpoint(this, breakpoint, objectInstance);
    MutexHolder lock(mMutex);
    mHoldingObjectGroupID = INVALID_OBJECT_GROUP_ID;
    return held;
}

} // namespace ZELM::Common::Debugger
