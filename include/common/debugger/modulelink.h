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

class ClientInfo;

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
