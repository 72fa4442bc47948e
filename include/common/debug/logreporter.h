// A named source of log records with its two masks, and Z_LOG, which reports through the
// library's reporter "Common".
#pragma once

#include <atomic>
#include <cstdint>

#include "common/debug/logrecord.h"
#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Debug {

class LogManager;

// Created and freed only by its LogManager; the pointer is invalid after releaseLogReporter or
// the manager's destruction.
class ZELM_COMMON_API LogReporter
{
public:
    LogReporter(const LogReporter&) = delete;
    LogReporter& operator=(const LogReporter&) = delete;

    // Hands a record to the manager's listeners when type is enabled, then reports an
    // assertion when type is also an assert type. A disabled type builds nothing and asserts
    // nothing.
    void reportLog(LogType type, const BasicString<char>& message, const BasicString<char>& function,
                   const BasicString<char>& file, unsigned int line) const;

    // Sets (enable) or clears the bits of type in the reported types; all of the low eight bits
    // are set at creation.
    void enableLogType(LogType type, bool enable);
    // The same on the types that are also turned into an assertion; none at creation.
    void enableAssertType(LogType type, bool enable);

    std::uint32_t getEnabledTypes() const { return mEnabledTypes.load(std::memory_order_relaxed); }
    std::uint32_t getAssertTypes() const { return mAssertTypes.load(std::memory_order_relaxed); }
    bool isEnabled(LogType type) const { return (getEnabledTypes() & type) != 0; }
    const BasicString<char>& getName() const { return mName; }
    LogManager* getLogManager() const { return mLogManager; }

private:
    friend class LogManager;
    LogReporter(const BasicString<char>& name, LogManager* manager, const SharedPtr<Memory::Allocator>& allocator);
    ~LogReporter() = default;

    // Read and changed without a lock; atomic so that a change is seen whole.
    std::atomic<std::uint32_t> mEnabledTypes{0xFF};
    std::atomic<std::uint32_t> mAssertTypes{0};
    BasicString<char> mName;
    LogManager* mLogManager;
};

namespace LogDetail {

// The qualified name of a function from the compiler's full signature text
// ("void ZELM::Common::IO::Foo::bar(int) const" gives "ZELM::Common::IO::Foo::bar").
ZELM_COMMON_API BasicString<char> functionNameOf(const char* signature);

// Reports through the library's reporter "Common"; nothing while the library is not initialised.
// The record names file by its module path; every string of it is on the string allocator.
ZELM_COMMON_API void reportCommon(LogType type, const char* message, const char* signature, const char* file,
                                  unsigned int line);
ZELM_COMMON_API void reportCommon(LogType type, const BasicString<char>& message, const char* signature,
                                  const char* file, unsigned int line);

} // namespace LogDetail
} // namespace ZELM::Common::Debug

// Reports message (a C string or a BasicString<char>) of the given LogType through the reporter
// "Common", with the calling function's qualified name, the module path of the source file
// ("common/io/packedstreamdictionary", as assertions name it) and the line.
#define Z_LOG(type, message)                                                                                           \
    ::ZELM::Common::Debug::LogDetail::reportCommon((type), (message), __PRETTY_FUNCTION__, __FILE__, __LINE__)
