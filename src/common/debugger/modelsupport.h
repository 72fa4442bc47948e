// Helpers the debugged model's sources share: the lock of a host-side change, the mark of a hold
// and the message streams its notices are built in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/debug/ratelimitedlog.h"
#include "common/debugger/module.h"
#include "common/debugger/protocol.h"
#include "common/memory/memorystream.h"
#include "common/memory/ownallocator.h"

namespace ZELM::Common::Debugger::ModelSupport {

// A host-side change of the model holds the server mutex, then the module mutex, so the server
// thread never walks a table while the host changes it.
class ModelLock
{
public:
    explicit ModelLock(Module* module) : mServer(module->getLink()->getServerMutex()), mModule(module->getMutex()) {}

private:
    MutexHolder mServer;
    MutexHolder mModule;
};

using Debug::RateLimited::survivingOutOfMemory;

inline const SharedPtr<Memory::Allocator>& allocatorOf(const Memory::MemoryManaged& object)
{
    return Memory::ownOrGlobal(object.getMemoryAllocator());
}

// Marks a hold on its way up the model for one scope: a chain that runs out of memory further up
// leaves no mark behind.
class HoldingMark
{
public:
    HoldingMark(std::atomic<std::uint32_t>& mark, std::uint32_t id) : mMark(mark) { mMark = id; }
    ~HoldingMark() { mMark = Protocol::INVALID_ID; }
    HoldingMark(const HoldingMark&) = delete;
    HoldingMark& operator=(const HoldingMark&) = delete;

private:
    std::atomic<std::uint32_t>& mMark;
};

// Enters a new model object in table, the module's list by identifier, then runs list(id) for
// its identifier and its other listings. Listed everywhere or nowhere: when a listing runs out
// of memory, unlist(id) takes back those that were made (erasing one never made is harmless),
// the table gives the identifier back and the object goes. Otherwise the listings own it.
template <typename Table, typename T, typename List, typename Unlist>
T* listWhole(Table& table, T* object, List list, Unlist unlist)
{
    std::unique_ptr<T> owned(object);
    const std::uint32_t id = table.add(object);
    try {
        list(id);
    } catch (...) {
        unlist(id);
        table.remove(id);
        throw;
    }
    return owned.release();
}

// The stream every notice and reply is built in, held until it is handed over, so a write that
// runs out of memory frees it.
using MessageStream = std::unique_ptr<Memory::MemoryStream>;
inline MessageStream newMessageStream(const SharedPtr<Memory::Allocator>& allocator)
{
    return MessageStream(new (allocator) Memory::MemoryStream(BasicString<char>("stream"), 65535));
}

} // namespace ZELM::Common::Debugger::ModelSupport
