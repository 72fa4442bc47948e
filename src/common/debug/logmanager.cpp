// The log manager: reporters by name and one listener list per type bit.
#include "common/debug/logmanager.h"

#include <new>

#include "common/debug/assert.h"

namespace ZELM::Common {

template class Singleton<Debug::LogManager>;

namespace Debug {

namespace {

// Counts a running dispatch, also when a listener throws.
class DispatchDepthGuard
{
public:
    explicit DispatchDepthGuard(std::uint32_t& depth) : mDepth(depth) { ++mDepth; }
    ~DispatchDepthGuard() { --mDepth; }
    DispatchDepthGuard(const DispatchDepthGuard&) = delete;
    DispatchDepthGuard& operator=(const DispatchDepthGuard&) = delete;

private:
    std::uint32_t& mDepth;
};

} // namespace

LogManager::LogManager()
    : mOwnReporter(nullptr), mReporters(mAllocator), mListeners{Container::List<LogListener*>(mAllocator),
                                                                Container::List<LogListener*>(mAllocator),
                                                                Container::List<LogListener*>(mAllocator),
                                                                Container::List<LogListener*>(mAllocator),
                                                                Container::List<LogListener*>(mAllocator)},
      mLock(4000)
{
    mOwnReporter = newReporter(BasicString<char>("LogManager", mAllocator));
}

LogManager::~LogManager()
{
    for (auto& entry : mReporters)
        deleteReporter(entry.second);
    mReporters.clear();
    deleteReporter(mOwnReporter);
    mOwnReporter = nullptr;
}

LogReporter* LogManager::newReporter(const BasicString<char>& name)
{
    void* memory = mAllocator->alloc(sizeof(LogReporter));
    if (!memory)
        Memory::throwOutOfMemory();
    try {
        return new (memory) LogReporter(name, this, mAllocator);
    } catch (...) {
        // The copy of the name found no memory; a placement new leaves the block to us.
        mAllocator->free(memory);
        throw;
    }
}

void LogManager::deleteReporter(LogReporter* reporter)
{
    if (!reporter)
        return;
    reporter->~LogReporter();
    mAllocator->free(reporter);
}

LogReporter* LogManager::createLogReporter(const BasicString<char>& name)
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    if (mReporters.exists(name))
        return nullptr;
    LogReporter* reporter = newReporter(name);
    try {
        mReporters.insert(BasicString<char>(name, mAllocator), reporter);
    } catch (...) {
        deleteReporter(reporter);
        throw;
    }
    return reporter;
}

void LogManager::releaseLogReporter(LogReporter* reporter)
{
    if (!reporter)
        return;
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    // Found by address, not by the name it holds: a pointer that is not ours is never read, and
    // a reporter of the same name cannot free another.
    for (auto entry = mReporters.begin(); entry != mReporters.end(); ++entry) {
        if (entry->second == reporter) {
            mReporters.erase(entry);
            deleteReporter(reporter);
            return;
        }
    }
}

void LogManager::dispatchLog(const LogRecord& record)
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    DispatchDepthGuard dispatching(mDispatchDepth);
    const std::uint32_t type = record.getType();
    for (int bit = 0; bit < kListenerLists; ++bit) {
        if ((type & (1u << bit)) == 0)
            continue;
        for (LogListener* listener : mListeners[bit])
            listener->receiveLog(record);
    }
}

void LogManager::addLogListener(LogType types, LogListener* listener)
{
    Z_ASSERT(listener, "A null log listener cannot be added");
    if (!listener)
        return;
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    Z_ASSERT(mDispatchDepth == 0, "Log listeners cannot be changed from inside receiveLog");
    if (mDispatchDepth != 0)
        return;
    // All or nothing: a host that is told no memory was left may delete the listener at once.
    std::uint32_t entered = 0;
    try {
        for (int bit = 0; bit < kListenerLists; ++bit) {
            if ((types & (1u << bit)) != 0 && mListeners[bit].find(listener) == mListeners[bit].end()) {
                mListeners[bit].push_back(listener);
                entered |= 1u << bit;
            }
        }
    } catch (...) {
        for (int bit = 0; bit < kListenerLists; ++bit) {
            if ((entered & (1u << bit)) != 0)
                mListeners[bit].pop_back();
        }
        throw;
    }
}

void LogManager::removeLogListener(LogType types, LogListener* listener)
{
    Threading::ScopedLock<Threading::SpinLock> hold(mLock);
    Z_ASSERT(mDispatchDepth == 0, "Log listeners cannot be changed from inside receiveLog");
    if (mDispatchDepth != 0)
        return;
    for (int bit = 0; bit < kListenerLists; ++bit) {
        if ((types & (1u << bit)) != 0)
            mListeners[bit].remove(listener);
    }
}

} // namespace Debug
} // namespace ZELM::Common
