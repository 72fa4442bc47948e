/*
 * Describes one kind of object to the debugger: its variables, its breakpoints and the instances
 * that exist of it. Variables are registered first, then the breakpoints that may refer to them;
 * attach() closes this set and announces the type, and only then can instances be created. Each of
 * these parts is owned here and also listed in the module's tables, so it has to leave both places
 * before it is deleted. Client connections come down from the group and go on to the attached
 * instances, while a breakpoint hold goes up through the group.
 */
#include "common/debugger/objecttype.h"

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

ObjectType::ObjectType(const BasicString<char>& name, ObjectGroup* group)
    : mName(name), mID(INVALID_OBJECT_TYPE_ID), mGroup(group), mUniqueID{0, 0, 0, 0},
      mBreakpointInstances(allocatorOf(*this)), mVariableList(allocatorOf(*this)), mObjectInstances(allocatorOf(*this)),
      mVarNamesToVarIDs(allocatorOf(*this)), mHoldingBreakpointID(INVALID_BREAKPOINT_INSTANCE_ID), mIsAttached(false),
      mClientConnected(nullptr)
{
}

ObjectType::~ObjectType()
{
    // Comes first, while the type's ID and the way through the group to the module are still
    // usable, so the group has to outlive its types. A type that was never attached was never
    // announced and sends nothing.
    if (mIsAttached)
        sendUnregister();
    Module* module = getModule();
    for (const auto& [id, breakpoint] : mBreakpointInstances) {
        module->mBreakpointInstances.remove(id);
        delete breakpoint;
    }
    mBreakpointInstances.clear();
    // No notice goes out for the single instances here; the type's own unregister message is the
    // only one.
    for (const auto& [id, instance] : mObjectInstances) {
        module->mObjectInstances.remove(id);
        delete instance;
    }
    mObjectInstances.clear();
    // The variable types go last, because the instances deleted above hold variables that were
    // built on them.
    for (const auto& [id, variable] : mVariableList) {
        module->mVariableTypes.remove(id);
        delete variable;
    }
    mVariableList.clear();
    mVarNamesToVarIDs.clear();
}

// The type keeps no module pointer of its own and always asks its group, which therefore must be
// valid whenever the module is needed.
Module* ObjectType::getModule() const
{
    return mGroup->getModule();
}

// The ID can be set once; a second call or the invalid ID is reported and ignored.
void ObjectType::setID(std::uint32_t id)
{
    if (mID != INVALID_OBJECT_TYPE_ID) {
        Z_REPORT("Tried to set ObjectTypeID for second time");
        return;
    }
    if (id == INVALID_OBJECT_TYPE_ID) {
        Z_REPORT("Tried to set ObjectTypeID with INVALID_OBJECT_TYPE_ID");
        return;
    }
    mID = id;
}

// Allowed only before attach(), because sendRegister() puts these four words into the registration
// message and a later change would not reach the client.
void ObjectType::setUniqueID(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    Z_ASSERT_AS(!isAttached(), "!isAttached()", "Tried to set uniqueID to attached ObjectType");
    mUniqueID[0] = a;
    mUniqueID[1] = b;
    mUniqueID[2] = c;
    mUniqueID[3] = d;
}

void ObjectType::getUniqueID(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) const
{
    a = mUniqueID[0];
    b = mUniqueID[1];
    c = mUniqueID[2];
    d = mUniqueID[3];
}

// Has to run before attach(), as the variable list is part of the registration message. Variable
// names are unique within the type; a second registration of a name returns false.
bool ObjectType::registerVariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly)
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(!isAttached(), "!isAttached()", "Tried to register new VariableType to already attached ObjectType");
    if (mVarNamesToVarIDs.exists(name)) {
        Z_REPORT("Tired to registered already known VariableType (", name, ") within objectType (", mName, ")");
        return false;
    }
    // create() may return null; nothing has been listed by then, so there is nothing to undo.
    VariableType* variable = VariableType::create(type, name, readOnly, allocatorOf(*this));
    if (!variable)
        return false;
    // Lists the variable in the module and here. The name is inserted last, so the second callback
    // needs to take back only the ID entry.
    ModelSupport::listWhole(
        getModule()->mVariableTypes, variable,
        [&](std::uint32_t id) {
            variable->setVariableTypeID(id);
            mVariableList.insert(id, variable);
            mVarNamesToVarIDs.insert(name, id);
        },
        [&](std::uint32_t id) { mVariableList.erase(id); });
    return true;
}

// Has to run before attach(), after the module knows the breakpoint type and after the variables
// in storedVariables are registered. A null storedVariables means that the breakpoint stores none.
// Returns nullptr if the type or one of the variables is unknown.
BreakpointInstance* ObjectType::registerBreakpointInstance(const BasicString<char>& breakpointTypeName,
                                                           const BasicString<char>& name,
                                                           const Container::List<BasicString<char>>* storedVariables)
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(!isAttached(), "!isAttached()",
                "Tried to register new BreakpointInstance to already attached ObjectType");
    Module* module = getModule();
    BreakpointType* breakpointType = nullptr;
    if (!module->getBreakpointType(breakpointType, breakpointTypeName)) {
        Z_REPORT("Tired to register Breakpoint (", name, ") that has an unknown BreakpointType (", breakpointTypeName,
                 ") within object (", mName, ")");
        return nullptr;
    }
    // All names are checked before the breakpoint is created, so an unknown one leaves nothing
    // behind.
    if (storedVariables)
        for (const BasicString<char>& stored : *storedVariables)
            if (!mVarNamesToVarIDs.exists(stored)) {
                Z_REPORT("Tried to create new BreakpointInstance (", name, ") with a storeVariable (", stored,
                         ") that isn't known within this ObjectType (", mName, ")");
                return nullptr;
            }
    // Stands in for a null storedVariables, since the constructor is given a list in either case.
    const Container::List<BasicString<char>> none(allocatorOf(*this));
    BreakpointInstance* breakpoint = new (allocatorOf(*this))
        BreakpointInstance(name, breakpointType, this, storedVariables ? *storedVariables : none);
    return ModelSupport::listWhole(
        module->mBreakpointInstances, breakpoint,
        [&](std::uint32_t id) {
            breakpoint->setBreakpointInstanceID(id);
            mBreakpointInstances.insert(id, breakpoint);
        },
        [&](std::uint32_t id) { mBreakpointInstances.erase(id); });
}

// Searches one by one, as breakpoints have no table by name. Registration doesn't refuse a name
// that is already used, so with equal names the first one in table order is returned. If none
// matches, out is left untouched.
bool ObjectType::getBreakpoint(BreakpointInstance*& out, const BasicString<char>& name) const
{
    for (const auto& [id, breakpoint] : mBreakpointInstances)
        if (breakpoint->getName() == name) {
            out = breakpoint;
            return true;
        }
    return false;
}

// First step of a hold: marks this type, then asks the group, which marks itself and goes on up to
// the module. Returns false if this type or any level above already holds.
bool ObjectType::hold(BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    if (isBreakpointHolding()) {
        Z_REPORT("Another BreakpointInstance is already holding (NOT holding additional BreakpointInstances)");
        return false;
    }
    // A local object, so the mark is in place for the whole of the call to the group.
    // destroyObjectType() asks isBreakpointHolding() and refuses to delete the type meanwhile.
    ModelSupport::HoldingMark mark(mHoldingBreakpointID, breakpoint->getID());
    return mGroup->hold(this, breakpoint, objectInstance);
}

// True also when the hold is elsewhere, as the group goes on to ask its parents and the module.
bool ObjectType::isBreakpointActivated() const
{
    return isBreakpointHolding() || mGroup->isBreakpointActivated();
}

// Reports an unknown name, unlike getVarID(), which only returns false. The variable type found
// stays owned by this ObjectType.
bool ObjectType::getVariableType(VariableType*& out, const BasicString<char>& name) const
{
    std::uint32_t id = 0;
    if (!mVarNamesToVarIDs.find(name, id)) {
        Z_REPORT("Tried to get unknown VariableType (", name, ") within objectType (", mName, ")");
        return false;
    }
    return mVariableList.find(id, out);
}

// Says nothing about unknown names; callers such as ObjectInstance::getVariableValuePointer() add
// their own report.
bool ObjectType::getVarID(std::uint32_t& id, const BasicString<char>& name) const
{
    return mVarNamesToVarIDs.find(name, id);
}

// Finds instances of this type only; the ID of another type's instance gives false.
bool ObjectType::getObjectInstance(ObjectInstance*& out, std::uint32_t id) const
{
    return mObjectInstances.find(id, out);
}

// From here on no variables, breakpoints or unique ID can be added or changed, but instances can
// be created.
void ObjectType::attach()
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(!mIsAttached, "!mIsAttached", "Tried to attach an ObjectType (", mName, ") second time");
    // Set before the call because the group asserts it, and so do connectClient() and
    // sendRegister(), which run at once if a client is connected.
    mIsAttached = true;
    mGroup->attachObjectType(this);
}

// Needs an attached type, the opposite of the register methods above. The client isn't told yet:
// the caller first registers the instance's variables and then calls its attach(), which leads to
// attachObjectInstance().
ObjectInstance* ObjectType::createObjectInstance(const BasicString<char>& name)
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to register new ObjectInstance to unattached ObjectType");
    ObjectInstance* instance = new (allocatorOf(*this)) ObjectInstance(this, name);
    return ModelSupport::listWhole(
        getModule()->mObjectInstances, instance,
        [&](std::uint32_t id) {
            instance->setID(id);
            mObjectInstances.insert(id, instance);
        },
        [&](std::uint32_t id) { mObjectInstances.erase(id); });
}

// Returns false, and leaves the instance alone, if it isn't one of this type or if a breakpoint
// holds it. Otherwise the instance is deleted and pointers to it become invalid.
bool ObjectType::destroyObjectInstance(std::uint32_t objectInstanceID)
{
    ModelSupport::ModelLock lock(getModule());
    ObjectInstance* instance = nullptr;
    if (!mObjectInstances.find(objectInstanceID, instance)) {
        Z_REPORT("Tried to remove an unknown ObjectInstance (id: ", objectInstanceID, ") from ObjectType (", mName,
                 ")");
        return false;
    }
    // The held AI thread still uses the instance when the client lets it go.
    if (getModule()->getLink()->isObjectInstanceHolding(instance)) {
        Z_REPORT("Tried to remove ObjectInstance (name: ", instance->getName(), ", id: ", objectInstanceID,
                 ") from ObjectType (", mName, ") while a breakpoint holds it");
        return false;
    }
    // Only an attached instance was ever announced, so only that one is taken back. The notice
    // needs the instance's ID and so goes out before the delete.
    if (instance->isAttached())
        reportUnregistrationObjectInstance(instance);
    // Both tables drop the ID before the delete, so neither is left with a freed pointer.
    mObjectInstances.erase(objectInstanceID);
    getModule()->mObjectInstances.remove(objectInstanceID);
    delete instance;
    return true;
}

// Sends the type first and then its instances, because an instance's registration refers to the
// type by ID.
void ObjectType::connectClient(ClientInfo* client)
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to connect not attached ObjectType to Client");
    ModuleLink* link = getModule()->getLink();
    if (mClientConnected)
        Z_ASSERT_AS(false, "mClientConnected == NULL", "ObjectType connected to new client (",
                    link->getComputerName(client), ", ", link->getUserName(client), ") but older client (",
                    link->getComputerName(mClientConnected), ", ", link->getUserName(mClientConnected),
                    ") is still set");
    mClientConnected = client;
    // A registration without memory is lost, not the connection of the instances.
    ModelSupport::survivingOutOfMemory("A registration notice", [this] {
        // sendRegister() counts a missing client as success, so false means that the module turned
        // the message down. That only shows the assert message; the instances below are connected
        // all the same.
        if (!sendRegister())
            Debug::ShowAssertMessage("sendRegister()", __FILE__, __LINE__);
    });
    // An unattached instance is skipped, since its connectClient() would assert. It is connected
    // when it attaches.
    for (const auto& [id, instance] : mObjectInstances)
        if (instance->isAttached())
            instance->connectClient(client);
}

// Reaches the same instances as connectClient(), the attached ones. An instance attached in
// between was connected by attachObjectInstance(), so each of them has a client to lose.
void ObjectType::disconnectClient()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to disconnect not attached ObjectType from Client");
    Z_ASSERT_AS(mClientConnected != nullptr, "mClientConnected != NULL");
    mClientConnected = nullptr;
    // What the leaving client set on the breakpoints goes with it; inactive ones keep theirs.
    // Nothing here takes memory: a disconnect given up half-way would leave the model half
    // connected for its second try.
    for (const auto& [id, breakpoint] : mBreakpointInstances)
        if (breakpoint->isActive()) {
            breakpoint->setActive(false);
            breakpoint->dropCondition();
        }
    for (const auto& [id, instance] : mObjectInstances)
        if (instance->isAttached())
            instance->disconnectClient();
}

// Describes the whole type in one message: its place in the model, its name and IDs, then its
// breakpoints and its variables. The order and width of the writes are the message format, so a
// change here has to be matched by the code that reads it.
bool ObjectType::sendRegister()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to register not attached ObjectType to Client");
    Module* module = getModule();
    // With no client there is nobody to tell, which counts as success and not as a failed send.
    if (!module->isClientConnected())
        return true;
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::registerObjectTypeMessage));
        builder.write(module->getModuleID());
        builder.write(mGroup->getID());
        builder.write(mName);
        builder.write(mID);
        for (std::uint32_t word : mUniqueID)
            builder.write(word);
        // The count goes first so that the reader knows how many entries follow. With two
        // breakpoints this writes 2 and then twice a type ID, a name and an instance ID.
        builder.write(static_cast<std::uint32_t>(mBreakpointInstances.size()));
        for (const auto& [id, breakpoint] : mBreakpointInstances) {
            builder.write(static_cast<std::uint32_t>(breakpoint->getType()->getID()));
            builder.write(breakpoint->getName());
            builder.write(id);
        }
        // Again the count, then four values per variable. The variable's type is cut down to one
        // byte, so its value has to stay below 256 to arrive unchanged.
        builder.write(static_cast<std::uint32_t>(mVariableList.size()));
        for (const auto& [id, variable] : mVariableList) {
            builder.write(static_cast<std::uint8_t>(variable->getVarType()));
            builder.write(variable->getName());
            builder.write(id);
            builder.write(variable->isReadOnly());
        }
    }
    if (!module->sendMessage(stream.release())) {
        Z_REPORT("Couldn't send (late)bound message to client");
        return false;
    }
    return true;
}

// Needs only the module ID and the type ID; the type's instances and breakpoints aren't listed in
// the message. The destructor calls it while both IDs can still be read.
bool ObjectType::sendUnregister()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to unregister not attached ObjectType from Client");
    Module* module = getModule();
    if (!module->isClientConnected())
        return true;
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::unregisterObjectTypeMessage));
        builder.write(module->getModuleID());
        builder.write(mID);
    }
    if (!module->sendMessage(stream.release())) {
        Z_REPORT("Couldn't unregister message to client");
        return false;
    }
    return true;
}

// Called by destroyObjectInstance() before the delete. A send that fails is reported only, so the
// instance is destroyed even if the client didn't hear of it.
void ObjectType::reportUnregistrationObjectInstance(ObjectInstance* instance)
{
    Module* module = getModule();
    if (!module->isClientConnected())
        return;
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::unregisterObjectInstanceMessage));
        builder.write(module->getModuleID());
        builder.write(instance->getID());
    }
    if (!module->sendMessage(stream.release()))
        Z_REPORT("Couldn't send reportUnregistrationObjectInstance message to client");
}

// ObjectInstance::attach() calls this after setting its flag, which the second check relies on.
// With no client connected nothing happens now, and a later connectClient() on this type includes
// the instance.
void ObjectType::attachObjectInstance(ObjectInstance* instance)
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to attach ObjectInstance to unattached ObjectType");
    Z_ASSERT_AS(instance->isAttached(), "obj->isAttached()", "Tried to attach ObjectInstance (", instance->getName(),
                ") to ObjectType (", mName, ") that has no attach flag set to true");
    if (mClientConnected)
        instance->connectClient(mClientConnected);
}

} // namespace ZELM::Common::Debugger
