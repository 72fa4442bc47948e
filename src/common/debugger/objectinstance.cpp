/*
 * Stands for one object of an ObjectType towards the debugger and ties the variable IDs of that
 * type to pointers to the object's own values. Variables are registered first; attach() then
 * checks that the set is complete, creates the variable accessor and lets the type connect a
 * client that is already there. The calls that read, write, watch or look up variables assert that
 * the instance is attached. Connecting a client sends a registration message, and disconnecting
 * drops the watch list and the breakpoint flag.
 */
#include "common/debugger/objectinstance.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/module.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/protocol.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

ObjectInstance::ObjectInstance(ObjectType* type, const BasicString<char>& name)
    : mName(name), mType(type), mID(INVALID_OBJECT_INSTANCE_ID), mVariables(allocatorOf(*this)),
      mVariableAccessor(nullptr), mWatchpointList(allocatorOf(*this)), mBreakpointFlag(false), mIsAttached(false),
      mClientConnected(nullptr), mStopInNextBreakpoint(false), mAllocatingWritesAllowed(false)
{
}

ObjectInstance::~ObjectInstance()
{
    for (const auto& [id, variable] : mVariables)
        delete variable;
    mVariables.clear();
    // Null if attach() never came as far as creating the accessor.
    if (mVariableAccessor) {
        mVariableAccessor->~DebuggerVariableAccessor();
        allocatorOf(*this)->free(mVariableAccessor);
        mVariableAccessor = nullptr;
    }
    mWatchpointList.clear();
}

// The ID can be set once; a second call or the invalid ID is reported and the old value stays.
void ObjectInstance::setID(std::uint32_t id)
{
    if (mID != INVALID_OBJECT_INSTANCE_ID) {
        Z_REPORT("Tried to set ObjectInstanceID for second time");
        return;
    }
    if (id == INVALID_OBJECT_INSTANCE_ID) {
        Z_REPORT("Tried to set ObjectInstanceID with INVALID_OBJECT_INSTANCE_ID");
        return;
    }
    mID = id;
}

// Has to run before attach(), once for each variable that the type declares. The name is looked up
// in the type, and the type's variable ID becomes the key here, so a variable has the same ID in
// all instances of the type.
bool ObjectInstance::registerVariable(const BasicString<char>& name, void* variable)
{
    if (!variable) {
        Z_REPORT("Tried to register NULL pointer as variable");
        return false;
    }
    ModelSupport::ModelLock lock(mType->getModule());
    Z_ASSERT_AS(!mIsAttached, "!mIsAttached");
    VariableType* type = nullptr;
    if (!mType->getVariableType(type, name)) {
        Z_REPORT("Tried to registered variable (", name, ") that isn't known within ObjectType (", mType->getName(),
                 ") of objectInstance (", mName, ")");
        return false;
    }
    // Registering a name again also returns true, but the first pointer stays in the table and the
    // new one is ignored.
    if (!mVariables.exists(type->getID())) {
        // Owned until the table holds it: an insertion that runs out of memory frees it.
        std::unique_ptr<VariableInstance> instance(new (allocatorOf(*this)) VariableInstance(type, variable));
        mVariables.insert(type->getID(), instance.get());
        instance.release();
    }
    return true;
}

// Works on an attached instance only, whereas registerVariable() needs an unattached one. The type
// still knows the variable afterwards, so a lookup by name can find an ID that this instance no
// longer holds.
bool ObjectInstance::unregisterVariable(std::uint32_t variableID)
{
    ModelSupport::ModelLock lock(mType->getModule());
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to unregister variable to an unattached ObjectInstance");
    VariableInstance* variable = nullptr;
    if (!mVariables.find(variableID, variable)) {
        Z_REPORT("Tried to unregister unknown variable (id: ", variableID, ") within ObjectInstance (name: ", mName,
                 ", id: ", mID, ")");
        return false;
    }
    // Taken out of the table first, so the table doesn't keep a pointer to a deleted variable.
    mVariables.erase(variableID);
    delete variable;
    return true;
}

// Returns nothing, so a caller that wants to know whether it worked has to ask isAttached(). On a
// mismatch the instance stays unattached and the client hears nothing of it.
void ObjectInstance::attach()
{
    ModelSupport::ModelLock lock(mType->getModule());
    Z_ASSERT_AS(!mIsAttached, "!mIsAttached", "Tried to attach an ObjectInstance (", mName, ") second time");
    Z_ASSERT_AS(mType->mVariableList.size() == mType->mVarNamesToVarIDs.size(),
                "mType->mVariableList.size() == mType->mVarNamesToVarIDs.size()",
                "Lists of variables and corresponding variableName have different sizes");
    // Comparing counts is enough: registerVariable() accepts only names the type declares and
    // lists each ID once, so equal sizes mean the same set. With 3 declared and 2 registered, 1 is
    // reported missing. Each subtraction below sits in the branch where it can't wrap around.
    const std::size_t declared = mType->mVariableList.size();
    const std::size_t registered = mVariables.size();
    if (declared > registered) {
        Z_REPORT("Missing (", declared - registered, ") Variables within ObjectInstance (", mName,
                 ") that are known within ObjectType (", mType->getName(), ")");
        return;
    }
    if (declared < registered) {
        Z_REPORT("More Varaibles (", registered - declared, ") are registered within ObjectInstance (", mName,
                 ") that Variables are known within ObjectType (", mType->getName(), ")");
        return;
    }
    // The accessor is a plain formula interface, not a managed object: its memory comes from and
    // goes back to this instance's allocator by hand.
    if (!mVariableAccessor) {
        void* memory = allocatorOf(*this)->alloc(sizeof(DebuggerVariableAccessor));
        // Thrown before the attached flag is set, so the instance is still unattached and attach()
        // can be called again.
        if (!memory)
            Memory::throwOutOfMemory();
        mVariableAccessor = new (memory) DebuggerVariableAccessor(this);
    }
    // The flag comes first because attachObjectInstance(), connectClient() and sendRegistration()
    // all assert it.
    mIsAttached = true;
    mType->attachObjectInstance(this);
}

// The type answers, since it owns the names and their IDs. Whether this instance still holds the
// variable isn't checked.
bool ObjectInstance::getVarID(std::uint32_t& id, const BasicString<char>& name) const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get a variable ID of an unattached ObjectInstance");
    return mType->getVarID(id, name);
}

// The list holds each variable ID at most once: a second watch on the same variable is refused,
// not counted, so a single unregisterWatchedVariable() ends it.
bool ObjectInstance::registerWatchedVariable(std::uint32_t variableID)
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to register watched variable to an unattached ObjectInstance");
    VariableInstance* variable = nullptr;
    if (!mVariables.find(variableID, variable)) {
        Z_REPORT("Tried to register watched variable for unknown variable (id: ", variableID, ") within object (",
                 mName, ")");
        return false;
    }
    if (mWatchpointList.find(variableID) != mWatchpointList.end()) {
        Z_REPORT("Tried to set watch on already watched variable (name: ", variable->getName(), ") within object (",
                 mName, ")");
        return false;
    }
    mWatchpointList.push_back(variableID);
    return true;
}

// Returns false both for a variable this instance doesn't hold and for one that isn't watched; the
// reports tell the two apart.
bool ObjectInstance::unregisterWatchedVariable(std::uint32_t variableID)
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to unregister watched variable to an unattached ObjectInstance");
    VariableInstance* variable = nullptr;
    if (!mVariables.find(variableID, variable)) {
        Z_REPORT("Tried to unregister watched variable for unknown variable (id: ", variableID, ") within object (",
                 mName, ")");
        return false;
    }
    auto iter = mWatchpointList.find(variableID);
    if (iter == mWatchpointList.end()) {
        Z_REPORT("Tried to unset watch on not watched variable (name: ", variable->getName(), ") within object (",
                 mName, ")");
        return false;
    }
    mWatchpointList.erase(iter);
    return true;
}

// An unknown variable ID is simply not watched, and gives false without a report.
bool ObjectInstance::isWatchedVariable(std::uint32_t variableID) const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached",
                "Tried to ask about existence of a watched variable of an unattached ObjectInstance");
    return mWatchpointList.find(variableID) != mWatchpointList.end();
}

// Appends the current value of a variable to the caller's message. For an unknown ID nothing has
// been written to the builder when it returns false.
bool ObjectInstance::getVariableData(Network::Message::MessageBuilder& builder, std::uint32_t variableID)
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get variable data of an unattached ObjectInstance");
    VariableInstance* variable = nullptr;
    if (!mVariables.find(variableID, variable)) {
        Z_REPORT("Tried to get data for unknown variable (", variableID, ") within objectInstance (", mName, ")");
        return false;
    }
    // The value goes into a stream of its own first, because its length is known only after it has
    // been written.
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder valueBuilder(stream.get(), true);
        valueBuilder.write(variable->getValuePointer(), variable->getVarType());
    }
    // Writing left the position at the end of the stream; without the rewind the copy would start
    // behind the value.
    stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    builder.writeStream(stream.get(), stream->getLength(), false);
    return true;
}

// Returns 0 when the value was written, 1 when this instance has no such variable, and 2 when the
// write was refused or failed. With 1, or when the host's permission is missing, the value is
// still unread in the reader.
std::uint8_t ObjectInstance::setVariableData(std::uint32_t variableID, Network::Message::MessageReader* reader)
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to set variable data of an unattached ObjectInstance");
    VariableInstance* variable = nullptr;
    if (!mVariables.find(variableID, variable))
        return 1;
    // A string or array write reallocates memory that the object's AI thread may be reading at
    // this moment; the host has to allow it for the instance.
    if (variable->getAccessMode() == VariableInstance::ACCESS_READWRITE &&
        VariableType::isAllocating(variable->getVarType()) && !mAllocatingWritesAllowed) {
        Z_REPORT("Tried to write variable (name: ", variable->getName(), ") within object (", mName,
                 ") whose value owns memory, but the host does not allow such writes while the object runs");
        return 2;
    }
    // Variables that aren't read-write skip the check above and come here as well, so
    // readFromMessage() has the last word on them. Any failure there becomes 2.
    return variable->readFromMessage(reader) ? 0 : 2;
}

// Goes from name to ID through the type and from ID to variable through this instance. The second
// step can fail on its own, after unregisterVariable() has removed the variable here.
void* ObjectInstance::getVariableValuePointer(const BasicString<char>& name) const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get variable value pointer of an unattached ObjectInstance");
    std::uint32_t id = 0;
    if (!mType->getVarID(id, name)) {
        Z_REPORT("Tried to set value for unknown variable (name: ", name, ")");
        return nullptr;
    }
    VariableInstance* variable = nullptr;
    if (!mVariables.find(id, variable)) {
        Z_REPORT("Tried to set value for unknown variable (id: ", id, ")");
        return nullptr;
    }
    return variable->getValuePointer();
}

// The variable found stays owned by this instance, and unregisterVariable() or the destructor
// deletes it, so the pointer must not be kept beyond that. An unknown ID gives false without a
// report.
bool ObjectInstance::getVariableInstance(VariableInstance*& out, std::uint32_t variableID) const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get variable value pointer of an unattached ObjectInstance");
    return mVariables.find(variableID, out);
}

// Unknown names are not reported, and out is left untouched for them.
bool ObjectInstance::getVariableInstance(VariableInstance*& out, const BasicString<char>& name) const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get variable value pointer of an unattached ObjectInstance");
    std::uint32_t id = 0;
    if (!mType->getVarID(id, name))
        return false;
    return mVariables.find(id, out);
}

// Never null on an attached instance, since attach() creates the accessor before it sets the flag.
// It lives as long as the instance and must not be freed by the caller.
DebuggerVariableAccessor* ObjectInstance::getVariableAccessor() const
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to getVariableAccessor of an unattached ObjectInstance");
    return mVariableAccessor;
}

// Called from the type, either while it connects all its attached instances or when this one
// attaches with a client already present.
void ObjectInstance::connectClient(ClientInfo* client)
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to send ObjectInstanceRegistration of an unattached ObjectInstance");
    if (mClientConnected) {
        // The check is known to fail here; it is written out inside the branch so that both
        // clients can be named in the message.
        ModuleLink* link = mType->getModule()->getLink();
        Z_ASSERT_AS(false, "mClientConnected == NULL", "ObjectInstance connected to new client (",
                    link->getComputerName(client), ", ", link->getUserName(client), ") but older client (",
                    link->getComputerName(mClientConnected), ", ", link->getUserName(mClientConnected),
                    ") is still set");
    }
    mClientConnected = client;
    // A registration without memory is lost; the instance is connected all the same, as its
    // type's other instances are.
    ModelSupport::survivingOutOfMemory("A registration notice", [this] { sendRegistration(); });
}

// Tells the client about this instance under its type's ID, so the type's own registration has to
// go out earlier; ObjectType::connectClient() keeps that order. The sequence of writes is the
// message format. A send that is turned down is reported and otherwise ignored.
void ObjectInstance::sendRegistration()
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to send ObjectInstanceRegistration of an unattached ObjectInstance");
    Module* module = mType->getModule();
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::registerObjectInstanceMessage));
        builder.write(module->getModuleID());
        builder.write(mType->getID());
        builder.write(mName);
        builder.write(mID);
    }
    if (!module->sendMessage(stream.release()))
        Z_REPORT("Couldn't send (late)bound message to client");
}

// Watches and the breakpoint flag go with the client, so the next one starts without them.
void ObjectInstance::disconnectClient()
{
    Z_ASSERT_AS(mIsAttached, "mIsAttached", "Tried to get disconnect client from an unattached ObjectInstance");
    Z_ASSERT_AS(mClientConnected != nullptr, "mClientConnected != NULL",
                "ObjectInstance disconnected from not previously connected client");
    mClientConnected = nullptr;
    mWatchpointList.clear();
    mBreakpointFlag = false;
}

// The mutex belongs to the link, so it is shared by all instances whose modules use that link. No
// guard object releases it: each call needs its own leaveBreakArea(), on every way out of the
// area.
void ObjectInstance::enterBreakArea()
{
    mType->getModule()->getLink()->getBreakAreaMutex().lock();
}

// Must be called only after enterBreakArea(), to give back the mutex taken there.
void ObjectInstance::leaveBreakArea()
{
    mType->getModule()->getLink()->getBreakAreaMutex().unlock();
}

} // namespace ZELM::Common::Debugger
