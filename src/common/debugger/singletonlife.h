// The life cycle that the debugger's two singletons share, the server and its remote-call helper:
// one instance that the host creates and destroys, and one thread of its own that runAsync starts
// and exitAsync stops. Each refusal is reported in the owner's words, from the owner's function.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/debug/assert.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/library.h"
#include "common/string.h"
#include "common/threading/thread.h"

namespace ZELM::Common::Debugger {

// Where a report or record comes from: the owner's function, source file and line, as the
// report and log macros name them.
struct ReportSite
{
    const char* function;
    const char* file;
    unsigned int line;
};

#define Z_REPORT_SITE (::ZELM::Common::Debugger::ReportSite{__PRETTY_FUNCTION__, __FILE__, __LINE__})

// Owner is a Threading::Threaded with the statics mInstance and mThread (it befriends this class)
// and a static exitAsync. Names gives the two forms of the owner's name that its refusals use, as
// static constexpr C strings: TITLE, where a text begins with it or names the instance ("Debugger
// Server"), and NAME, where a text speaks of starting it ("debugger server").
template <typename Owner, typename Names> class SingletonLife
{
public:
    // createInstance: false, reported, while an instance exists.
    static bool mayCreate(const ReportSite& site)
    {
        if (!Owner::mInstance)
            return true;
        Debug::AssertDetail::reportPieces("", site.file, site.line, "there is already an instance of ", Names::TITLE);
        return false;
    }

    // destroyInstance: false, reported, without an instance. A thread that still runs is stopped
    // first; false when the owner's exitAsync refuses.
    static bool mayDestroy(const ReportSite& site)
    {
        if (!Owner::mInstance) {
            Debug::AssertDetail::reportPieces("", site.file, site.line, "There isn't a ", Names::TITLE, " to destroy");
            return false;
        }
        return !Owner::mThread || Owner::exitAsync();
    }

    static void deleteInstance()
    {
        delete Owner::mInstance;
        Owner::mInstance = nullptr;
    }

    // runAsync: false, logged, while the thread runs or without an instance.
    static bool mayRun(const ReportSite& site)
    {
        if (Owner::mThread) {
            logError(site,
                     {"There is already a running ", Names::NAME, ": use getInstance() instead of starting a new one"});
            return false;
        }
        if (!Owner::mInstance) {
            logError(site, {"Forgot to call createInstance() before runAsync() ? ", Names::TITLE, " instance missing"});
            return false;
        }
        return true;
    }

    // Starts the thread that runs the instance, on the instance's allocator; false, logged, when
    // the system gave no thread.
    static bool startThread(const BasicString<char>& name, int stackSize, const ReportSite& site)
    {
        Owner* instance = Owner::mInstance;
        auto* thread = new (instance->getMemoryAllocator()) Threading::Thread(instance, name, stackSize);
        if (thread->getHandle() == Threading::THREAD_INVALID_HANDLE) {
            delete thread;
            logError(site, {"Couldn't start ", Names::NAME, " because its thread could not be created"});
            return false;
        }
        Owner::mThread = thread;
        return true;
    }

    // exitAsync: false, logged, without an instance or a thread.
    static bool mayExit(const ReportSite& site)
    {
        if (!Owner::mInstance) {
            logError(site, {Names::TITLE, " instance doesn't exist, did you call destroyInstance before"});
            return false;
        }
        if (!Owner::mThread) {
            logError(site, {Names::TITLE, " thread isn't running - did you start ", Names::NAME, " with runAsync() ?"});
            return false;
        }
        return true;
    }

    // Waits for the thread to end and forgets it.
    static void joinThread()
    {
        Owner::mThread->join();
        delete Owner::mThread;
        Owner::mThread = nullptr;
    }

private:
    // Built only for a reporter that takes Error records, as Z_LOG builds its record.
    static void logError(const ReportSite& site, std::initializer_list<std::string_view> pieces)
    {
        const Debug::LogReporter* reporter = Library::getLogReporter();
        if (!reporter || !reporter->isEnabled(Debug::LOGTYPE_ERROR))
            return;
        std::uint32_t length = 0;
        for (std::string_view piece : pieces)
            length += static_cast<std::uint32_t>(piece.size());
        BasicString<char> text;
        text.reserve(length);
        for (std::string_view piece : pieces)
            text.append(piece.data(), static_cast<std::uint32_t>(piece.size()));
        Debug::LogDetail::reportCommon(Debug::LOGTYPE_ERROR, text, site.function, site.file, site.line);
    }
};

} // namespace ZELM::Common::Debugger
