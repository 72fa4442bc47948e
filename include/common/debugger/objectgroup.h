// A named folder of the debugged model: groups form a tree under a module and own the object
// types created in them.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/container/lookup.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class ClientInfo;
class Module;
class ObjectInstance;
class ObjectType;

inline constexpr std::uint32_t INVALID_OBJECT_GROUP_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API ObjectGroup : public Memory::MemoryManaged
{
public:
    // By Module::createObjectGroup (no parent) and registerSubObjectGroup.
    ObjectGroup(Module* module, const BasicString<char>& name, ObjectGroup* parent);
    ~ObjectGroup() override;

    const BasicString<char>& getName() const { return mName; }
    std::uint32_t getID() const { return mObjectGroupID; }
    ObjectGroup* getParent() const { return mParent; }
    Module* getModule() const { return mModule; }

    // Once, by the creator.
    void setObjectGroupID(std::uint32_t id);

    ObjectGroup* registerSubObjectGroup(const BasicString<char>& name);
    ObjectType* createObjectType(const BasicString<char>& name);
    bool destroyObjectType(std::uint32_t objectTypeID);
    ObjectGroup* getSubGroup(std::uint32_t groupID) const;
    ObjectGroup* getSubGroup(const BasicString<char>& name) const;
    bool getObjectType(ObjectType*& out, const BasicString<char>& name) const;

    // Registers the group, then its attached types, then its sub groups, depth first.
    void connectClient(ClientInfo* client);
    void disconnectClient();
    void attachObjectType(ObjectType* objectType);
    ClientInfo* getClientConnected() const { return mClientConnected; }

    // The group's steps of the hold chain, on the AI thread: from one of its object types and
    // from one of its sub groups. False for a second hold through the group.
    bool hold(ObjectType* objectType, BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    bool hold(ObjectGroup* subGroup, BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    // While a hold passes through this group.
    bool isBreakpointHolding() const;
    // While this group, a parent, the module or the server holds a breakpoint.
    bool isBreakpointActivated() const;

private:
    bool holdUpwards(BreakpointInstance* breakpoint, ObjectInstance* objectInstance);

    BasicString<char> mName;
    std::uint32_t mObjectGroupID;
    ObjectGroup* mParent;
    Module* mModule;
    Container::LookUp<std::uint32_t, ObjectGroup*> mSubGroups;
    Container::LookUp<std::uint32_t, ObjectType*> mObjectTypeList;
    Container::StringLookUp<std::uint32_t> mObjectTypeNames;
    Container::StringLookUp<std::uint32_t> mSubGroupNames;
    std::atomic<std::uint32_t> mHoldingObjectTypeID;
    std::atomic<std::uint32_t> mHoldingSubGroupID;
    ClientInfo* mClientConnected;
};

} // namespace ZELM::Common::Debugger
