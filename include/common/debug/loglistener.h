// The interface of a receiver of log records.
#pragma once

#include "common/debug/logrecord.h"
#include "common/export.h"

namespace ZELM::Common::Debug {

// Entered into the log manager with LogManager::addLogListener; the manager does not own it.
class ZELM_COMMON_API LogListener
{
public:
    virtual ~LogListener() = default;
    // Called once per record and per listed type bit the record has, one record at a time under
    // the manager's lock. It may report again on the same thread; it must not wait for another
    // thread that reports, nor add or remove listeners.
    virtual void receiveLog(const LogRecord& record) = 0;
};

} // namespace ZELM::Common::Debug
