// Log type names and the log record.
#include "common/debug/logrecord.h"

#include "common/library.h"

namespace ZELM::Common::Debug {

// Matches exactly one type bit, so a combined mask such as LOGTYPE_WARNING | LOGTYPE_ERROR equals
// no case and yields "UNKNOWN". The names are string literals: callers never free them.
const char* getLogTypeName(LogType type)
{
    switch (static_cast<std::uint32_t>(type)) {
    case LOGTYPE_DBGMSG:
        return "DbgMsg";
    case LOGTYPE_DBGERR:
        return "DbgErr";
    case LOGTYPE_MESSAGE:
        return "Message";
    case LOGTYPE_WARNING:
        return "Warning";
    case LOGTYPE_ERROR:
        return "Error";
    default:
        return "UNKNOWN";
    }
}

// Each text is built anew on the library's string allocator, whichever allocator the argument came
// from.
LogRecord::LogRecord(LogType type, const BasicString<char>& message, const BasicString<char>& reporterName,
                     const BasicString<char>& function, const BasicString<char>& file, std::uint32_t line)
    : mType(type), mMessage(message, Library::getStringAlloc()), mReporterName(reporterName, Library::getStringAlloc()),
      mFunction(function, Library::getStringAlloc()), mFile(file, Library::getStringAlloc()), mLine(line)
{
}

} // namespace ZELM::Common::Debug
