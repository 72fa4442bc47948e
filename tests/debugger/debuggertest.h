// Shared pieces of the debugger tests: a thread-safe capture of log records, a free loopback
// port (from support/loopbackport.h), and a fixture with the library and the network started.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logrecord.h"
#include "common/interface.h"
#include "common/network/network.h"
#include "common/singleton.h"
#include "support/assertrecorder.h"
#include "support/loopbackport.h"

namespace ZelmTest {

struct LoggedRecord
{
    unsigned int type;
    std::string message;
    std::string function;
};

// Listeners are called from any thread that logs.
class ThreadSafeLogCapture : public ZELM::Common::Debug::LogListener
{
public:
    void receiveLog(const ZELM::Common::Debug::LogRecord& record) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mRecords.push_back({record.getType(), record.getMessage().c_str(), record.getFunction().c_str()});
        mChanged.notify_all();
    }
    std::vector<LoggedRecord> records() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRecords;
    }
    // Number of records whose message starts with prefix.
    std::size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        std::size_t found = 0;
        for (const LoggedRecord& record : mRecords)
            found += record.message.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }
    bool has(const std::string& message) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        for (const LoggedRecord& record : mRecords)
            if (record.message == message)
                return true;
        return false;
    }
    // Waits (bounded) until a record starting with prefix has come.
    bool waitFor(const std::string& prefix, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const LoggedRecord& record : mRecords)
                if (record.message.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }

    // Waits at most timeoutMs for any new record.
    void waitForChange(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const std::size_t seen = mRecords.size();
        mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mRecords.size() != seen; });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<LoggedRecord> mRecords;
};

inline ZELM::Common::Debug::LogManager* logManager()
{
    return ZELM::Common::Singleton<ZELM::Common::Debug::LogManager>::getInstance();
}

class DebuggerTest : public testing::Test
{
protected:
    static constexpr ZELM::Common::Debug::LogType CAPTURED =
        ZELM::Common::Debug::LOGTYPE_ERROR | ZELM::Common::Debug::LOGTYPE_MESSAGE;

    void SetUp() override
    {
        ZELM::Common::Interface::initLibrary();
        ASSERT_TRUE(ZELM::Common::Network::InitializeNetwork());
        logManager()->addLogListener(CAPTURED, &mLog);
    }
    void TearDown() override
    {
        logManager()->removeLogListener(CAPTURED, &mLog);
        ZELM::Common::Network::CloseNetwork();
        ZELM::Common::Interface::closeLibrary();
    }

    ThreadSafeLogCapture mLog;
};

} // namespace ZelmTest
