// What a module needs of the debugging server: sending to a connection, the game time, the
// server mutex, and the few facts of a connected client that its messages and reports name.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/io/stream.h"
#include "common/platform/time.h"
#include "common/string.h"
#include "common/threading/mutex.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class ClientInfo;
class Module;
class ObjectInstance;

// The server side of a module, behind one small interface so the model can be driven on its own.
class ZELM_COMMON_API ModuleLink
{
public:
    virtual ~ModuleLink();

    // True: the transport owns message; false: the caller still owns it. Called with the server
    // mutex held.
    virtual bool sendToConnection(std::uint32_t connectionID, IO::Stream* message) = 0;
    virtual Platform::MilliSeconds getGameTime() const = 0;
    // The recursive server mutex; host-side changes of the model take it before the module's.
    virtual Threading::Mutex& getServerMutex() = 0;

    virtual std::uint32_t getConnectionID(const ClientInfo* client) const = 0;
    virtual const BasicString<char>& getComputerName(const ClientInfo* client) const = 0;
    virtual const BasicString<char>& getUserName(const ClientInfo* client) const = 0;

    // The breakpoint side of the server. The defaults serve a link without a server: hits pass
    // one at a time under the server mutex and never hold.

    // A hit begins: the breakpoint lock, then the server mutex (taken once).
    virtual void enterBreakpointHit();
    // A hit ends: the server mutex, then the breakpoint lock.
    virtual void leaveBreakpointHit();
    // Entered with the hit's locks; blocks while the breakpoint holds. False: it does not hold.
    virtual bool holdBreakpoint(Module* module, BreakpointInstance* breakpoint, ObjectInstance* objectInstance);
    virtual bool isBreakpointHolding() const;
    // Whether a breakpoint holds the AI thread of objectInstance now (under the server mutex).
    virtual bool isObjectInstanceHolding(const ObjectInstance* objectInstance) const;
    // Whether a client asked for a step that has not ended yet (under the server mutex).
    virtual bool isStepRequested() const;
    virtual bool matchesMakeStepFilter(Module* module, std::uint32_t breakpointTypeID, std::uint32_t objectInstanceID);
    virtual bool isClientBreakflagSet(const ClientInfo* client) const;
    // The recursive mutex that keeps the game time still while an AI thread is in a break area.
    virtual Threading::Mutex& getBreakAreaMutex();
};

// Holds a mutex for one scope.
class MutexHolder
{
public:
    explicit MutexHolder(Threading::Mutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexHolder() { mMutex.unlock(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

private:
    Threading::Mutex& mMutex;
};

} // namespace ZELM::Common::Debugger
