// One live object of an object type: its variables bound to host memory, the client's watches
// on it, and its registration with the connected client.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/debugger/variableinstance.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class ClientInfo;
class DebuggerVariableAccessor;
class ObjectType;

inline constexpr std::uint32_t INVALID_OBJECT_INSTANCE_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API ObjectInstance : public Memory::MemoryManaged
{
public:
    // Only ObjectType::createObjectInstance builds instances.
    ObjectInstance(ObjectType* type, const BasicString<char>& name);
    ~ObjectInstance() override;

    const BasicString<char>& getName() const { return mName; }
    std::uint32_t getID() const { return mID; }
    bool isAttached() const { return mIsAttached; }
    ObjectType* getType() const { return mType; }

    // Once, by the creating type.
    void setID(std::uint32_t id);

    // Binds a declared variable to host memory. A second registration of a name keeps the first.
    bool registerVariable(const BasicString<char>& name, void* variable);
    bool unregisterVariable(std::uint32_t variableID);
    // Attaches when every declared variable is registered; reports the difference otherwise.
    void attach();
    bool getVarID(std::uint32_t& id, const BasicString<char>& name) const;

    bool registerWatchedVariable(std::uint32_t variableID);
    bool unregisterWatchedVariable(std::uint32_t variableID);
    bool isWatchedVariable(std::uint32_t variableID) const;
    const Container::List<std::uint32_t>& getWatchpointList() const { return mWatchpointList; }

    // Appends the variable's current value to builder as a raw byte stream with one tagged value.
    bool getVariableData(Network::Message::MessageBuilder& builder, std::uint32_t variableID);
    // 0: taken (or reported as unreadable), 1: unknown variable, 2: the write was refused.
    std::uint8_t setVariableData(std::uint32_t variableID, Network::Message::MessageReader* reader);
    void* getVariableValuePointer(const BasicString<char>& name) const;
    bool getVariableInstance(VariableInstance*& out, const BasicString<char>& name) const;
    bool getVariableInstance(VariableInstance*& out, std::uint32_t variableID) const;
    // The evaluation context of breakpoint conditions on this instance, owned by it; null (and
    // reported) until attached.
    DebuggerVariableAccessor* getVariableAccessor() const;

    void connectClient(ClientInfo* client);
    void disconnectClient();
    void sendRegistration();
    ClientInfo* getClientConnected() const { return mClientConnected; }

    bool getBreakpointFlag() const { return mBreakpointFlag; }
    void setBreakpointFlag(bool value) { mBreakpointFlag = value; }
    // The next hit of any breakpoint on this instance holds. Any thread.
    void stopInNextBreakpoint() { mStopInNextBreakpoint = true; }
    bool getStopInNextBreakpoint() const { return mStopInNextBreakpoint; }
    void clearStopInNextBreakpoint() { mStopInNextBreakpoint = false; }
    // Clears the flag and tells whether it was set (the hit's test). Read first: the exchange is
    // a locked instruction that every hit would pay while the flag is down.
    bool takeStopInNextBreakpoint() { return mStopInNextBreakpoint.load() && mStopInNextBreakpoint.exchange(false); }

    // While the AI thread is between the two, the server's setGameTime waits: the game time
    // stands still, also while a breakpoint holds the thread inside the area. Nestable; each
    // enter needs its leave on the same thread.
    void enterBreakArea();
    void leaveBreakArea();

    // Lets the client write string and array variables of this instance while it may run: such
    // a write reallocates host memory that the AI thread may be reading. Off by default.
    void setAllocatingWritesAllowed(bool allowed) { mAllocatingWritesAllowed = allowed; }
    bool areAllocatingWritesAllowed() const { return mAllocatingWritesAllowed; }

private:
    BasicString<char> mName;
    ObjectType* mType;
    std::uint32_t mID;
    Container::LookUp<std::uint32_t, VariableInstance*> mVariables;
    DebuggerVariableAccessor* mVariableAccessor;
    Container::List<std::uint32_t> mWatchpointList;
    bool mBreakpointFlag;
    bool mIsAttached;
    ClientInfo* mClientConnected;
    std::atomic<bool> mStopInNextBreakpoint;
    bool mAllocatingWritesAllowed;
};

} // namespace ZELM::Common::Debugger
