// Log types and the record that carries one report to the listeners.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Debug {

// Bits of an unsigned 32-bit value; a report or a mask may combine several.
enum LogType : std::uint32_t
{
    LOGTYPE_DBGMSG = 1,
    LOGTYPE_DBGERR = 2,
    LOGTYPE_MESSAGE = 4,
    LOGTYPE_WARNING = 8,
    LOGTYPE_ERROR = 16
};

constexpr LogType operator|(LogType left, LogType right)
{
    return static_cast<LogType>(static_cast<std::uint32_t>(left) | static_cast<std::uint32_t>(right));
}

// "DbgMsg", "DbgErr", "Message", "Warning" or "Error" for a single type bit; "UNKNOWN" otherwise.
ZELM_COMMON_API const char* getLogTypeName(LogType type);

// One report, built by the reporter and handed to the listeners by reference. Its strings live
// on the string allocator.
class ZELM_COMMON_API LogRecord
{
public:
    LogRecord(LogType type, const BasicString<char>& message, const BasicString<char>& reporterName,
              const BasicString<char>& function, const BasicString<char>& file, std::uint32_t line);

    LogType getType() const { return mType; }
    const BasicString<char>& getMessage() const { return mMessage; }
    const BasicString<char>& getReporterName() const { return mReporterName; }
    // The reporting function's qualified name, as the caller passed it.
    const BasicString<char>& getFunction() const { return mFunction; }
    // The reporting source file's path, as the caller passed it.
    const BasicString<char>& getFile() const { return mFile; }
    std::uint32_t getLine() const { return mLine; }

private:
    LogType mType;
    BasicString<char> mMessage;
    BasicString<char> mReporterName;
    BasicString<char> mFunction;
    BasicString<char> mFile;
    std::uint32_t mLine;
};

} // namespace ZELM::Common::Debug
