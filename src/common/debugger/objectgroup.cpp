/*
 * Keeps a tree of named groups with object types hanging from them, and mirrors that tree to a
 * connected debugger client. Creating a node takes the model lock, lists the node in the module's
 * table and in this group's tables by ID and by name; a new subgroup is announced at once if a
 * client is there, a type only when it is attached. Connecting a client walks downwards: the group
 * itself, then its types, then its subgroups. A breakpoint hold travels the other way, from a type
 * through its group and each parent to the module, and leaves a mark in every group it passes.
 */
#include "common/debugger/objectgroup.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/debugger/module.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

ObjectGroup::ObjectGroup(Module* module, const BasicString<char>& name, ObjectGroup* parent)
    : mName(name), mObjectGroupID(INVALID_OBJECT_GROUP_ID), mParent(parent), mModule(module),
      mSubGroups(allocatorOf(*this)), mObjectTypeList(allocatorOf(*this)), mObjectTypeNames(allocatorOf(*this)),
      mSubGroupNames(allocatorOf(*this)), mHoldingObjectTypeID(INVALID_OBJECT_GROUP_ID),
      mHoldingSubGroupID(INVALID_OBJECT_GROUP_ID), mClientConnected(nullptr)
{
}

ObjectGroup::~ObjectGroup()
{
    // Each child leaves the module's table before it is deleted, so the module doesn't list a
    // freed pointer. Deleting a subgroup runs this destructor again one level down, so the whole
    // subtree goes.
    for (const auto& [id, group] : mSubGroups) {
        mModule->mObjectGroups.remove(id);
        delete group;
    }
    mSubGroups.clear();
    for (const auto& [id, type] : mObjectTypeList) {
        mModule->mObjectTypes.remove(id);
        delete type;
    }
    mObjectTypeList.clear();
    // Cleared only now, because the destructors of the types above still ask this group for its
    // module.
    mModule = nullptr;
    mParent = nullptr;
}

// The ID can be set once. A second call, or the invalid ID, is reported and changes nothing.
void ObjectGroup::setObjectGroupID(std::uint32_t id)
{
    if (mObjectGroupID != INVALID_OBJECT_GROUP_ID) {
        Z_REPORT("Tried to set ObjectGroupID for second time");
        return;
    }
    if (id == INVALID_OBJECT_GROUP_ID) {
        Z_REPORT("Tried to set ObjectGroupID with INVALID_OBJECT_GROUP_ID");
        return;
    }
    mObjectGroupID = id;
}

// Names have to be unique among the direct subgroups of this group only; the same name may appear
// elsewhere in the tree. A taken name gives nullptr.
ObjectGroup* ObjectGroup::registerSubObjectGroup(const BasicString<char>& name)
{
    ModelSupport::ModelLock lock(mModule);
    if (mSubGroupNames.exists(name)) {
        Z_REPORT("Tried to register new subGroup that has the same name (", name,
                 ") as an already known subGroup within ObjectGroup (", mName, ")");
        return nullptr;
    }
    ObjectGroup* group = new (allocatorOf(*this)) ObjectGroup(mModule, name, this);
    // The name is inserted as the last step, so the second callback has only the ID entry to take
    // back.
    ModelSupport::listWhole(
        mModule->mObjectGroups, group,
        [&](std::uint32_t id) {
            group->setObjectGroupID(id);
            mSubGroups.insert(id, group);
            mSubGroupNames.insert(name, id);
        },
        [&](std::uint32_t id) { mSubGroups.erase(id); });
    // A client's connect walk has already passed this group, so a group added later has to be
    // connected here.
    if (mClientConnected)
        group->connectClient(mClientConnected);
    return group;
}

// The client isn't told yet: a new type is unattached, and it is announced through
// attachObjectType() once its variables and breakpoints are registered.
ObjectType* ObjectGroup::createObjectType(const BasicString<char>& name)
{
    ModelSupport::ModelLock lock(mModule);
    if (mObjectTypeNames.exists(name)) {
        Z_REPORT("Tried to add a new ObjectType (", name,
                 ") that has the same name as an already known ObjectType within ObjectGroup (", mName, ")");
        return nullptr;
    }
    ObjectType* type = new (allocatorOf(*this)) ObjectType(name, this);
    return ModelSupport::listWhole(
        mModule->mObjectTypes, type,
        [&](std::uint32_t id) {
            type->setID(id);
            mObjectTypeList.insert(id, type);
            mObjectTypeNames.insert(name, id);
        },
        [&](std::uint32_t id) { mObjectTypeList.erase(id); });
}

// An unknown ID returns false without a report. On success the type is deleted, so pointers to it
// must not be used afterwards.
bool ObjectGroup::destroyObjectType(std::uint32_t objectTypeID)
{
    ModelSupport::ModelLock lock(mModule);
    ObjectType* type = nullptr;
    if (!mObjectTypeList.find(objectTypeID, type))
        return false;
    // The held AI thread still runs through the type's breakpoint when the client lets it go.
    if (type->isBreakpointHolding()) {
        Z_REPORT("Tried to destroy ObjectType (", type->getName(), ") of ObjectGroup (", mName,
                 ") while one of its breakpoints holds");
        return false;
    }
    // The tables forget the type before the delete, and the name entry needs the type's own name
    // to be found. The type's destructor then sends the unregister notice if the type was
    // attached.
    mObjectTypeNames.erase(type->getName());
    mObjectTypeList.erase(objectTypeID);
    mModule->mObjectTypes.remove(objectTypeID);
    delete type;
    return true;
}

ObjectGroup* ObjectGroup::getSubGroup(std::uint32_t groupID) const
{
    ObjectGroup* group = nullptr;
    if (!mSubGroups.find(groupID, group)) {
        Z_REPORT("Tried to get unknown subGroup (", groupID, ") from ObjectGroup (", mName, ")");
        return nullptr;
    }
    return group;
}

// Resolves the name to an ID and leaves the rest to the overload above. Only direct subgroups are
// searched.
ObjectGroup* ObjectGroup::getSubGroup(const BasicString<char>& name) const
{
    std::uint32_t id = 0;
    if (!mSubGroupNames.find(name, id)) {
        Z_REPORT("Tried to get unknown subGroup (", name, ") from ObjectGroup (", mName, ")");
        return nullptr;
    }
    return getSubGroup(id);
}

// Unlike getSubGroup(), an unknown name isn't reported, and out is then left untouched.
bool ObjectGroup::getObjectType(ObjectType*& out, const BasicString<char>& name) const
{
    std::uint32_t id = 0;
    if (!mObjectTypeNames.find(name, id))
        return false;
    return mObjectTypeList.find(id, out);
}

void ObjectGroup::connectClient(ClientInfo* client)
{
    Z_ASSERT_AS(mClientConnected == nullptr, "mClientConnected == NULL");
    mClientConnected = client;
    // Stays false when memory runs out before the send, so only a send that the module turns down
    // ends the walk below.
    bool refused = false;
    // A registration without memory is lost, not what lies below it: the model stays connected
    // whole, so that the client's leaving finds everything connected.
    ModelSupport::survivingOutOfMemory("A registration notice", [&] {
        ModelSupport::MessageStream stream = ModelSupport::newMessageStream(allocatorOf(*this));
        {
            // The inner block ends the builder before the stream it writes to is handed over.
            Network::Message::MessageBuilder builder(stream.get(), true);
            builder.write(static_cast<std::uint32_t>(Protocol::registerObjectGroupMessage));
            builder.write(mModule->getModuleID());
            builder.write(mName);
            builder.write(mObjectGroupID);
            // A root group has no parent and sends the invalid ID in that place.
            builder.write(mParent ? mParent->getID() : INVALID_OBJECT_GROUP_ID);
        }
        refused = !mModule->sendMessage(stream.release());
    });
    if (refused) {
        Z_REPORT("Couldn't send (late)bound message to client");
        return;
    }
    // Types follow their group's own message, which carries the ID they refer to. Unattached ones
    // are skipped; attachObjectType() connects them later.
    for (const auto& [id, type] : mObjectTypeList)
        if (type->isAttached())
            type->connectClient(client);
    for (const auto& [id, group] : mSubGroups)
        group->connectClient(client);
}

void ObjectGroup::disconnectClient()
{
    Z_ASSERT_AS(mClientConnected != nullptr, "mClientConnected != NULL");
    mClientConnected = nullptr;
    for (const auto& [id, group] : mSubGroups)
        group->disconnectClient();
    for (const auto& [id, type] : mObjectTypeList)
        if (type->isAttached())
            type->disconnectClient();
}

// ObjectType::attach() calls this after setting its flag, which the first check relies on. Without
// a client nothing is sent; connectClient() picks the type up later.
void ObjectGroup::attachObjectType(ObjectType* objectType)
{
    Z_ASSERT_AS(objectType->isAttached(), "obj->isAttached()", "Tried to attach an ObjectType (", objectType->getName(),
                ") that hasn't its attached flag set");
    Z_ASSERT_AS(mObjectTypeList.exists(objectType->getID()), "mObjectTypeList.exists(obj->getID())",
                "Tried to attach ObjectType (", objectType->getName(), ") that isn't created within ObjectGroup (",
                mName, ")");
    if (mClientConnected)
        objectType->connectClient(mClientConnected);
}

// One mark stands for a hold by a type of this group, the other for a hold that came up from a
// subgroup. Either one counts.
bool ObjectGroup::isBreakpointHolding() const
{
    return mHoldingObjectTypeID.load() != INVALID_OBJECT_GROUP_ID ||
           mHoldingSubGroupID.load() != INVALID_OBJECT_GROUP_ID;
}

// Wider than isBreakpointHolding(), as it also asks the ancestors and the module. If root R has
// subgroups A and B and a type in A holds, A and R are marked; B has no mark, but asks R and
// returns true.
bool ObjectGroup::isBreakpointActivated() const
{
    return (mParent && mParent->isBreakpointActivated()) || isBreakpointHolding() || mModule->isBreakpointActivated();
}

bool ObjectGroup::hold(ObjectType* objectType, BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    if (isBreakpointHolding()) {
        Z_REPORT("Another BreakpointInstance is already holding (NOT holding additional BreakpointInstances)");
        return false;
    }
    // The mark is a local object, so it stays in place for the whole of the call upwards.
    ModelSupport::HoldingMark mark(mHoldingObjectTypeID, objectType->getID());
    return holdUpwards(breakpoint, objectInstance);
}

// The same step for a hold that arrives from a subgroup's holdUpwards(), marked with that
// subgroup's ID.
bool ObjectGroup::hold(ObjectGroup* subGroup, BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    if (isBreakpointHolding()) {
        Z_REPORT("Another BreakpointInstance is already holding (NOT holding additional BreakpointInstances)");
        return false;
    }
    ModelSupport::HoldingMark mark(mHoldingSubGroupID, subGroup->getID());
    return holdUpwards(breakpoint, objectInstance);
}

// Passes the hold one level up, with this group as the sender. For a type in C, with parent B and
// root A, C marks the type, B marks C, A marks B, and the module is called with A. A refusal at
// the top comes back through every level, and each one reports it.
bool ObjectGroup::holdUpwards(BreakpointInstance* breakpoint, ObjectInstance* objectInstance)
{
    if (mParent) {
        const bool held = mParent->hold(this, breakpoint, objectInstance);
        if (!held)
            Z_REPORT("Can't hold on Breakpoint because parent ObjectGroup found error");
        return held;
    }
    const bool held = mModule->hold(this, breakpoint, objectInstance);
    if (!held)
        Z_REPORT("Can't hold on Breakpoint because module found error");
    return held;
}

} // namespace ZELM::Common::Debugger
