// One AI component made visible to the debugger: the root of its debugged model, its tables of
// identifiers, its connection to at most one client and its history of breakpoint hits.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/container/idvector.h"
#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/modulelink.h"
#include "common/debugger/objectgroup.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/string.h"
#include "common/threading/mutex.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class BreakpointType;
class ClientInfo;
class ObjectGroup;
class ObjectInstance;
class ObjectType;
class VariableType;

class ZELM_COMMON_API Module : public Memory::MemoryManaged
{
    friend class ObjectGroup;
    friend class ObjectType;

public:
    // Created by the server; link reaches the server (it outlives the module).
    Module(const BasicString<char>& name, const std::uint32_t& version, const std::uint32_t& moduleID, ModuleLink* link,
           std::uint32_t maxHistoryLength);
    // Deletes the groups (and with them types, instances and variable types) and the history;
    // reports whatever is still registered.
    ~Module() override;

    const BasicString<char>& getName() const { return mName; }
    const std::uint32_t& getVersion() const { return mVersion; }
    const std::uint32_t& getModuleID() const { return mModuleID; }
    ModuleLink* getLink() const { return mLink; }

    void attach() { mAttached = true; }
    bool isAttached() const { return mAttached; }
    bool isClientConnected() const { return mClientConnected != nullptr; }
    ClientInfo* getClientConnected() const { return mClientConnected; }
    HistoryList* getHistoryList() const { return mHistoryList; }
    // The next hit of any breakpoint of the module holds. Any thread.
    void stopInNextBreakpoint() { mStopInNextBreakpoint = true; }
    bool getStopInNextBreakpoint() const { return mStopInNextBreakpoint; }
    // Clears the flag and tells whether it was set (the hit's test). Read first: the exchange is
    // a locked instruction that every hit would pay while the flag is down.
    bool takeStopInNextBreakpoint() { return mStopInNextBreakpoint.load() && mStopInNextBreakpoint.exchange(false); }
    // While a breakpoint holds through one of the module's root groups.
    bool isBreakpointHolding() const { return mHoldingObjectGroupID.load() != INVALID_OBJECT_GROUP_ID; }
    // While the module or the server holds a breakpoint.
    bool isBreakpointActivated() const;

    // Lookups by identifier: true with out set for a used slot, false otherwise (no report).
    bool getObjectGroup(ObjectGroup*& out, std::uint32_t id) const;
    bool getObjectType(ObjectType*& out, std::uint32_t id) const;
    bool getObjectInstance(ObjectInstance*& out, std::uint32_t id) const;
    bool getVariableType(VariableType*& out, std::uint32_t id) const;
    bool getBreakpointType(BreakpointType*& out, std::uint32_t id) const;
    bool getBreakpointInstance(BreakpointInstance*& out, std::uint32_t id) const;

    // Before attach only; null for a name already taken (reported).
    BreakpointType* registerBreakpointType(const BasicString<char>& name);
    bool getBreakpointType(BreakpointType*& out, const BasicString<char>& name);
    // The breakpoint types in ascending identifier order, as the connect reply lists them.
    const Container::IDVector<BreakpointType*>& getBreakpointTypes() const { return mBreakpointTypes; }

    // A new root group, or null for a root group name already taken.
    ObjectGroup* createObjectGroup(const BasicString<char>& name);
    bool getObjectGroup(ObjectGroup*& out, const BasicString<char>& name) const;

    // By the server when a client takes or leaves the module.
    void connectClient(ClientInfo* client);
    void disconnectClient();

    // Takes message in every case: handed to the connected client's connection, or deleted.
    bool sendMessage(IO::Stream* message);

    // Records one hit of breakpoint on objectInstance: the server's game time, the wall time,
    // snapshots of the breakpoint's stored variables and of the instance's watches.
    bool writeHistoryEntry(BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    // Sends breakpointStateMessage with the instance's newest history entry to the client.
    bool sendBreakpointState(ObjectInstance* objectInstance);
    // The top of the hold chain, from a root group on the AI thread: records the hit, reports
    // it to the client and blocks in the server until the client lets the thread go. False
    // (without blocking) when there is no client to report to.
    bool hold(ObjectGroup* rootGroup, BreakpointInstance* breakpoint, ObjectInstance* objectInstance);

    Threading::Mutex& getMutex() { return mMutex; }

    // The module's remote procedures: the host registers its functions here. A debugger client
    // may call them only while it is connected to this module.
    Reflection::Function::FunctionRegistrar& getRPCRegistrar() { return mRPCRegistrar; }
    // The module's part of a procedure's lookup; a name declared more than once is reported and
    // its first identifier used. False (no report) when the name is unknown here.
    bool getRPC(const BasicString<char>& name, Reflection::Function::FunctionID& functionID,
                Reflection::Function::FunctionRegistrar*& registrar);

private:
    BasicString<char> mName;
    std::uint32_t mVersion;
    std::uint32_t mModuleID;
    ModuleLink* mLink;
    ClientInfo* mClientConnected;
    HistoryList* mHistoryList;
    Container::IDVector<ObjectGroup*> mObjectGroups;
    Container::IDVector<ObjectType*> mObjectTypes;
    Container::IDVector<ObjectInstance*> mObjectInstances;
    Container::IDVector<BreakpointType*> mBreakpointTypes;
    Container::IDVector<BreakpointInstance*> mBreakpointInstances;
    Container::IDVector<VariableType*> mVariableTypes;
    Container::StringLookUp<std::uint32_t> mObjectGroupNames;
    Container::StringLookUp<std::uint32_t> mBreakpointTypeNames;
    mutable Threading::Mutex mMutex;
    // Written by the AI thread of a hold; read by any thread.
    std::atomic<std::uint32_t> mHoldingObjectGroupID;
    bool mAttached;
    std::atomic<bool> mStopInNextBreakpoint;
    Reflection::Function::FunctionRegistrar mRPCRegistrar;
};

} // namespace ZELM::Common::Debugger
