// One AI component made visible to the debugger: the root of its debugged model, its tables of
// identifiers, its connection to at most one client and its history of breakpoint hits.
#pragma once

#include <cstdint>

#include "common/container/idvector.h"
#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/modulelink.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/string.h"
#include "common/threading/mutex.h"

namespace ZELM::Common::Debugger {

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
    void stopInNextBreakpoint() { mStopInNextBreakpoint = true; }
    bool getStopInNextBreakpoint() const { return mStopInNextBreakpoint; }

    // Lookups by identifier: true with out set for a used slot, false otherwise (no report).
    bool getObjectGroup(ObjectGroup*& out, std::uint32_t id) const;
    bool getObjectType(ObjectType*& out, std::uint32_t id) const;
    bool getObjectInstance(ObjectInstance*& out, std::uint32_t id) const;
    bool getVariableType(VariableType*& out, std::uint32_t id) const;

    // A new root group, or null for a root group name already taken.
    ObjectGroup* createObjectGroup(const BasicString<char>& name);
    bool getObjectGroup(ObjectGroup*& out, const BasicString<char>& name) const;

    // By the server when a client takes or leaves the module.
    void connectClient(ClientInfo* client);
    void disconnectClient();

    // Takes message in every case: handed to the connected client's connection, or deleted.
    bool sendMessage(IO::Stream* message);

    // Records one hit of a breakpoint on objectInstance: the server's game time, the wall time,
    // snapshots of the stored variables (names may be null) and of the watches.
    bool writeHistoryEntry(std::uint32_t breakpointInstanceID, ObjectInstance* objectInstance,
                           const Container::List<BasicString<char>>* storedVariables = nullptr,
                           const BasicString<char>& breakpointName = BasicString<char>());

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
    Container::IDVector<VariableType*> mVariableTypes;
    Container::StringLookUp<std::uint32_t> mObjectGroupNames;
    mutable Threading::Mutex mMutex;
    bool mAttached;
    bool mStopInNextBreakpoint;
    Reflection::Function::FunctionRegistrar mRPCRegistrar;
};

} // namespace ZELM::Common::Debugger
