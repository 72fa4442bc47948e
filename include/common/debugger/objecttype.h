// A class of the host's objects: its declared variables, its unique identifier, its live
// instances, and its registration with the connected client.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/container/lookup.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/variabletype.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class ClientInfo;
class Module;
class ObjectGroup;

inline constexpr std::uint32_t INVALID_OBJECT_TYPE_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API ObjectType : public Memory::MemoryManaged
{
    friend class ObjectInstance;

public:
    // Only ObjectGroup::createObjectType builds types.
    ObjectType(const BasicString<char>& name, ObjectGroup* group);
    // Sends the unregistration of an attached type and deletes its instances and variable types.
    ~ObjectType() override;

    const BasicString<char>& getName() const { return mName; }
    std::uint32_t getID() const { return mID; }
    bool isAttached() const { return mIsAttached; }
    ObjectGroup* getGroup() const { return mGroup; }
    Module* getModule() const;

    // Once, by the creating group.
    void setID(std::uint32_t id);
    void setUniqueID(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
    void getUniqueID(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) const;

    bool registerVariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly);
    // Before attach. storedVariables (may be null) names the variables every hit records; an
    // unknown breakpoint type or stored name gives null (reported).
    BreakpointInstance* registerBreakpointInstance(const BasicString<char>& breakpointTypeName,
                                                   const BasicString<char>& name,
                                                   const Container::List<BasicString<char>>* storedVariables);
    // The breakpoint of that name with the lowest identifier; false (no report) when none.
    bool getBreakpoint(BreakpointInstance*& out, const BasicString<char>& name) const;
    void attach();
    // Attached instances only are announced; the host registers variables and attaches.
    ObjectInstance* createObjectInstance(const BasicString<char>& name);
    bool destroyObjectInstance(std::uint32_t objectInstanceID);

    bool existsVariable(std::uint32_t variableID) const { return mVariableList.exists(variableID); }
    bool getVariableType(VariableType*& out, const BasicString<char>& name) const;
    bool getVarID(std::uint32_t& id, const BasicString<char>& name) const;
    bool getObjectInstance(ObjectInstance*& out, std::uint32_t id) const;

    void connectClient(ClientInfo* client);
    void disconnectClient();
    bool sendRegister();
    bool sendUnregister();
    void reportUnregistrationObjectInstance(ObjectInstance* instance);
    void attachObjectInstance(ObjectInstance* instance);
    ClientInfo* getClientConnected() const { return mClientConnected; }

    // The type's step of the hold chain, on the AI thread. False for a second hold.
    bool hold(BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    bool isBreakpointHolding() const { return mHoldingBreakpointID.load() != INVALID_BREAKPOINT_INSTANCE_ID; }
    bool isBreakpointActivated() const;

private:
    BasicString<char> mName;
    std::uint32_t mID;
    ObjectGroup* mGroup;
    std::uint32_t mUniqueID[4];
    Container::LookUp<std::uint32_t, BreakpointInstance*> mBreakpointInstances;
    Container::LookUp<std::uint32_t, VariableType*> mVariableList;
    Container::LookUp<std::uint32_t, ObjectInstance*> mObjectInstances;
    Container::StringLookUp<std::uint32_t> mVarNamesToVarIDs;
    std::atomic<std::uint32_t> mHoldingBreakpointID;
    bool mIsAttached;
    ClientInfo* mClientConnected;
};

} // namespace ZELM::Common::Debugger
