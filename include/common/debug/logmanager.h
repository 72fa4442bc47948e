// The log manager: owns the reporters and hands every record to the listeners of its types.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/debug/loglistener.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/singleton.h"
#include "common/string.h"
#include "common/threading/spinlock.h"

namespace ZELM::Common::Debug {

// Exists from Library::init to Library::close (Singleton<LogManager>::getInstance()), placed on
// the debug allocator; everything it creates comes from that allocator.
//
// The host enters its listeners with addLogListener and takes them out with removeLogListener;
// until it does, records reach no one (apart from their assertions). The manager never deletes
// a listener: remove it before it dies, and before Library::close if it outlives the library.
class ZELM_COMMON_API LogManager : public Singleton<LogManager>, public Memory::MemoryManaged
{
public:
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // A new reporter of that name, or null when one of that name exists.
    LogReporter* createLogReporter(const BasicString<char>& name);
    // Frees reporter when it is one of this manager's reporters; otherwise does nothing.
    void releaseLogReporter(LogReporter* reporter);

    // Calls receiveLog on the listeners of each of the record's type bits 1, 2, 4, 8 and 16, in
    // that order and in the order they were added, under the manager's lock.
    void dispatchLog(const LogRecord& record);

    // Enters listener into the list of every type bit of types (bits above 16 are ignored); a
    // list that already holds it is left as it is. A null listener is reported and ignored.
    // When memory runs out, the exception leaves every list as it was.
    void addLogListener(LogType types, LogListener* listener);
    // Takes listener out of the list of every type bit of types.
    void removeLogListener(LogType types, LogListener* listener);

private:
    friend class Singleton<LogManager>;
    LogManager();
    ~LogManager() override;

    static constexpr int kListenerLists = 5;

    LogReporter* newReporter(const BasicString<char>& name);
    void deleteReporter(LogReporter* reporter);

    LogReporter* mOwnReporter;
    Container::StringLookUp<LogReporter*> mReporters;
    Container::List<LogListener*> mListeners[kListenerLists];
    Threading::SpinLock mLock;
    // How many dispatches of this thread are running; guarded by mLock.
    std::uint32_t mDispatchDepth = 0;
};

} // namespace ZELM::Common::Debug
