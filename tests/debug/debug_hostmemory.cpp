// The logging and exceptions parts of the host-memory workload: records to a listener, a
// reader that logs, and an exception with its call stack shown in a box.
#include <atomic>

#include "common/debug/exceptions.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logreporter.h"
#include "common/debug/zmessagebox.h"
#include "common/io/packedstreamdictionary.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

class CountingListener : public Debug::LogListener
{
public:
    // Called by the log manager for the record types the listener was registered for; the count
    // becomes the logging result.
    void receiveLog(const Debug::LogRecord& record) override
    {
        mReceived += 1;
        mLastLength = record.getFile().getLength() + record.getFunction().getLength() + record.getMessage().getLength();
    }
    int mReceived = 0;
    std::uint32_t mLastLength = 0;
};

// Kept out of line so that the function has a frame of its own in the call stack captured by the
// exception.
__attribute__((noinline)) void throwWithCallStack()
{
    Exceptions::throwException<Exceptions::InvalidStateException>(BasicString<char>("the state is wrong"));
}

// Not reset between runs, so a repeated workload reports the running total.
std::atomic<int> gBoxesShown{0};

// Stands in for a real message box: it counts the call if both texts arrived and answers at once,
// so nothing waits for a user.
Debug::MessageBoxAnswer presentBox(const char* text, const char* caption, Debug::MessageBoxStyle)
{
    if (text && caption)
        gBoxesShown.fetch_add(1);
    return Debug::MBANSWER_OK;
}

} // namespace

void workLogging(Outcome& outcome)
{
    CountingListener listener;
    Debug::LogManager* manager = Debug::LogManager::getInstance();
    // The listener lives on this function's stack, so it must be removed, with the same type mask,
    // before the function returns.
    manager->addLogListener(Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR, &listener);
    Z_LOG(Debug::LOGTYPE_WARNING, "a warning from the host");
    Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("an error from the host"));
    Debug::LogReporter* reporter = manager->createLogReporter("Host");
    reporter->reportLog(Debug::LOGTYPE_WARNING, "direct", "Host::work", "host/work.cpp", 3);
    manager->releaseLogReporter(reporter);
    // A library reader that logs: a foreign stream is no packed stream dictionary.
    Memory::MemoryStream* empty = new (Library::getTempAlloc()) Memory::MemoryStream("foreign", 256);
    empty->open();
    empty->write("not a dictionary", 16);
    empty->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    // The inner block destroys the dictionary before the stream it was opened on is deleted.
    bool refused = false;
    {
        IO::PackedStreamDictionary dictionary(false, 0);
        refused = !dictionary.open(empty, false);
    }
    delete empty;
    manager->removeLogListener(Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR, &listener);
    // Reports -1 if the dictionary accepted the foreign stream, so that failure cannot pass for a
    // record count.
    outcome.logRecords = refused ? listener.mReceived : -1;
}

void workExceptions(Outcome& outcome)
{
    // Must be installed before showException runs, and is taken out again at the end.
    Debug::setMessageBoxPresenter(&presentBox);
    try {
        throwWithCallStack();
    } catch (Exceptions::Exception* e) {
        outcome.exceptionCaught = e->getMessage() == "the state is wrong";
        // Combining the enumerators with | gives an integer, hence the cast back to the option
        // type.
        const BasicString<char> listing = Exceptions::Exception::formatCallStack(
            e->getCallStack(), static_cast<Exceptions::Exception::CallStackListingOption>(
                                   Exceptions::Exception::CSLO_FUNCTION | Exceptions::Exception::CSLO_FILELINE |
                                   Exceptions::Exception::CSLO_MODULE));
        outcome.callStackListed = listing.getLength() > 0;
        // The outer exception takes ownership, so the single delete below frees both.
        e->setInnerException(new Exceptions::NotSupportedException(BasicString<char>("inner")));
        e->showException(Exceptions::Exception::CSLO_FUNCTION);
        delete e;
    }
    Debug::setMessageBoxPresenter(nullptr);
    outcome.boxesShown = gBoxesShown.load();
}

} // namespace ZelmTest::HostMemory
