/*
 * Exercises log reporters, the log manager that dispatches their records to listeners, and the
 * Z_LOG macro. Most tests use the Logging fixture, whose listeners append to one shared journal
 * from which count, order and content are read. Assertion reports that a step should raise are
 * announced to the AssertRecorder before that step runs. The LoggingLifecycle and LoggingMemory
 * tests do without the fixture, because they look at the state before, during and after the
 * library's start and close.
 */
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/debug/assert.h"
#include "common/debug/logmanager.h"
#include "common/debug/logreporter.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"
#include "common/singleton.h"
#include "support/allocationsweep.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using Debug::LogListener;
using Debug::LogManager;
using Debug::LogRecord;
using Debug::LogReporter;
using Debug::LogType;

namespace {

// Holds a record's fields as standard strings, so that a test can compare them after receiveLog
// has returned.
struct Received
{
    std::string listener;
    std::uint32_t type;
    std::string message;
    std::string reporter;
    std::string function;
    std::string file;
    std::uint32_t line;
    // How many assertion reports had come when the record arrived.
    std::size_t reportsBefore;
};

// Appends what it receives to a shared journal, so the order across listeners shows.
class JournalListener : public LogListener
{
public:
    // The journal is kept by reference and has to outlive the listener.
    JournalListener(std::string name, std::vector<Received>& journal) : mName(std::move(name)), mJournal(journal) {}
    void receiveLog(const LogRecord& record) override
    {
        // The report count is read at the moment of delivery. A test can thus tell whether the
        // listener ran before or after an assertion raised by the same record.
        mJournal.push_back({mName, record.getType(), record.getMessage().c_str(), record.getReporterName().c_str(),
                            record.getFunction().c_str(), record.getFile().c_str(), record.getLine(),
                            ZelmTest::AssertRecorder::instance().reports().size()});
    }

private:
    std::string mName;
    std::vector<Received>& mJournal;
};

// 31 is 1 + 2 + 4 + 8 + 16, the five types that have a listener list. A new reporter enables eight
// bits, so 32, 64 and 128 are enabled but not covered here.
constexpr LogType kAllTypes = static_cast<LogType>(31);

// Lets a test pass a plain bit value, including combinations and bits that have no name.
LogType typeOf(std::uint32_t bits)
{
    return static_cast<LogType>(bits);
}

// Builds the report expected for a type with its assert bit set: the message first, then the
// type's name and the reporter's name, each on its own line.
std::string logBreakText(const std::string& message, const std::string& type, const std::string& reporter)
{
    return ZelmTest::reportText(message + "\nLogBreak ErrorType: " + type + "\nInstance: " + reporter);
}

// Keeps the listeners, the journal they write to and the pointers needed to unregister them
// together, so that a test only has to call listen and report.
class Logging : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because both pointers fetched below are null while the
        // library is not initialised.
        LibraryTest::SetUp();
        mManager = LogManager::getInstance();
        mCommon = Library::getLogReporter();
        ASSERT_NE(mManager, nullptr);
        ASSERT_NE(mCommon, nullptr);
    }
    void TearDown() override
    {
        // The manager holds plain pointers to the listeners, so they are taken out while it still
        // exists and before the fixture's members are destroyed. A test may already have removed
        // one itself; removing it again does no harm.
        for (auto* listener : mAdded)
            mManager->removeLogListener(kAllTypes, listener);
        LibraryTest::TearDown();
    }
    JournalListener& listen(const std::string& name, LogType types)
    {
        // Each listener has its own heap block, so its address stays the same when the vector
        // grows. Both the manager and the returned reference rely on that address.
        mListeners.push_back(std::make_unique<JournalListener>(name, mJournal));
        mManager->addLogListener(types, mListeners.back().get());
        mAdded.push_back(mListeners.back().get());
        return *mListeners.back();
    }
    void report(LogReporter* reporter, std::uint32_t type, const char* message = "text")
    {
        // Function, file and line are fixed values, which
        // NewReporterReportsEveryTypeAndAssertsNone compares with what arrives.
        reporter->reportLog(typeOf(type), message, "Scope::function", "some/file.cpp", 42);
    }

    LogManager* mManager = nullptr;
    LogReporter* mCommon = nullptr;
    // Declared before mListeners, so it is destroyed after them; every JournalListener refers to
    // it.
    std::vector<Received> mJournal;
    std::vector<std::unique_ptr<JournalListener>> mListeners;
    std::vector<LogListener*> mAdded;
};

} // namespace

TEST(LoggingLifecycle, CommonReporterFollowsTheLibrary)
{
    EXPECT_EQ(Library::getLogReporter(), nullptr);
    EXPECT_EQ(LogManager::getInstance(), nullptr);
    // The second cycle shows that closing leaves nothing behind that would hinder a new start.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        Interface::initLibrary();
        LogReporter* common = Library::getLogReporter();
        ASSERT_NE(common, nullptr);
        EXPECT_EQ(Interface::getLogReporter(), common);
        EXPECT_STREQ(common->getName().c_str(), "Common");
        // One instance, seen alike from this program and from inside the library.
        EXPECT_EQ(common->getLogManager(), LogManager::getInstance());
        EXPECT_EQ(LogManager::getInstance()->getMemoryAllocator(), Library::getDebugAlloc());
        // The library has already taken this name, and a name in use yields null instead of a
        // second reporter.
        EXPECT_EQ(LogManager::getInstance()->createLogReporter("Common"), nullptr);
        Interface::closeLibrary();
        EXPECT_EQ(Library::getLogReporter(), nullptr);
        EXPECT_EQ(LogManager::getInstance(), nullptr);
    }
}

// When the host's memory runs out while the log manager or the reporter "Common" is built, the
// library stays wholly uninitialised and gives every block back.
TEST(LoggingLifecycle, OutOfMemoryDuringStartUpLeavesNothing)
{
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(new ZelmTest::ChunkReportFilter));
    bool initialised = false;
    // The first two blocks are the global and the library allocator objects.
    for (long successes = 2; successes < 64 && !initialised; ++successes) {
        SCOPED_TRACE(successes);
        auto* host = new ZelmTest::RecordingMemoryCallback;
        // Declared inside the round and alive until its end, so host can still be asked for its
        // live blocks after the library has closed.
        const ZelmTest::MemoryCallbackPtr callback(host);
        host->failAfter(successes);
        const bool failed = ZelmTest::throwsOutOfMemory([&] { Interface::initLibrary(callback); });
        initialised = !failed;
        if (failed) {
            // After a failed start nothing may be left half built, so the reporter, the manager
            // and both allocators must all be unset.
            EXPECT_EQ(Library::getLogReporter(), nullptr);
            EXPECT_EQ(LogManager::getInstance(), nullptr);
            EXPECT_TRUE(Library::getDebugAlloc().isNull());
            EXPECT_TRUE(Interface::getGlobalAllocator().isNull());
        } else {
            EXPECT_NE(Library::getLogReporter(), nullptr);
            // Lifts the limit first, so that closing does not run on an allowance that the start
            // has just used up.
            host->failAfter(-1);
            Interface::closeLibrary();
        }
        // Holds for both outcomes: a failed start gives its blocks back by itself, a successful
        // one through closeLibrary.
        EXPECT_EQ(host->liveBlocks(), 0u);
    }
    EXPECT_TRUE(initialised);
}

// Without an initialised library the macro reports nowhere and touches nothing.
TEST(LoggingLifecycle, MacroBeforeInitDoesNothing)
{
    // There is no listener to ask, so the test passes simply by getting past this call.
    Z_LOG(Debug::LOGTYPE_ERROR, "nobody hears this");
    SUCCEED();
}

TEST_F(Logging, SecondSingletonIsReportedAndTheFirstStays)
{
    // Announced beforehand, because the second createInstance raises the report during the call.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("there is already an instance of this singleton object"), "common/singleton");
    Singleton<LogManager>::createInstance(Library::getDebugAlloc());
    EXPECT_EQ(LogManager::getInstance(), mManager);
    EXPECT_EQ(mCommon->getLogManager(), mManager);
}

TEST_F(Logging, NewReporterReportsEveryTypeAndAssertsNone)
{
    LogReporter* reporter = mManager->createLogReporter("Fresh");
    ASSERT_NE(reporter, nullptr);
    // 0xFF stands for eight enabled types, three more than have listener lists. The assert mask
    // starts empty, so the reports below reach the listeners without raising an assertion.
    EXPECT_EQ(reporter->getEnabledTypes(), 0xFFu);
    EXPECT_EQ(reporter->getAssertTypes(), 0u);
    listen("all", kAllTypes);
    for (std::uint32_t type : {1u, 2u, 4u, 8u, 16u})
        report(reporter, type, ("type " + std::to_string(type)).c_str());
    ASSERT_EQ(mJournal.size(), 5u);
    std::uint32_t expectedType = 1;
    // Records must arrive in the order they were sent, so the expected type doubles with each one:
    // 1, 2, 4, 8, 16.
    for (const Received& r : mJournal) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(r.type, expectedType);
        EXPECT_EQ(r.message, "type " + std::to_string(expectedType));
        EXPECT_EQ(r.reporter, "Fresh");
        EXPECT_EQ(r.function, "Scope::function");
        EXPECT_EQ(r.file, "some/file.cpp");
        EXPECT_EQ(r.line, 42u);
        expectedType <<= 1;
    }
    mManager->releaseLogReporter(reporter);
}

TEST_F(Logging, RecordStringsLiveOnTheStringAllocator)
{
    // Keeps only the allocators' addresses, because these are compared after the record is gone.
    struct Check : LogListener
    {
        void receiveLog(const LogRecord& record) override
        {
            allocators = {record.getMessage().getAllocator().get(), record.getReporterName().getAllocator().get(),
                          record.getFunction().getAllocator().get(), record.getFile().getAllocator().get()};
        }
        std::vector<Memory::Allocator*> allocators;
    } check;
    mManager->addLogListener(Debug::LOGTYPE_MESSAGE, &check);
    // The three strings are deliberately made on a different allocator. If the record merely took
    // them over with their allocator, the comparison at the end would show it.
    const SharedPtr<Memory::Allocator> other(new Memory::DefaultAllocator("Other"));
    mCommon->reportLog(Debug::LOGTYPE_MESSAGE, BasicString<char>("m", other), BasicString<char>("f", other),
                       BasicString<char>("x.cpp", other), 1);
    // The listener lives on this function's stack and not in the fixture's list, so TearDown would
    // not remove it.
    mManager->removeLogListener(Debug::LOGTYPE_MESSAGE, &check);
    ASSERT_EQ(check.allocators.size(), 4u);
    for (Memory::Allocator* allocator : check.allocators)
        EXPECT_EQ(allocator, Library::getStringAlloc().get());
}

TEST_F(Logging, DisabledTypeIsNeitherDispatchedNorAsserted)
{
    listen("all", kAllTypes);
    mCommon->enableLogType(Debug::LOGTYPE_WARNING, false);
    // The assert bit is set on purpose: a type that is switched off must not assert even then.
    mCommon->enableAssertType(Debug::LOGTYPE_WARNING, true);
    // 0xFF without the warning bit, 8, is 0xF7.
    EXPECT_EQ(mCommon->getEnabledTypes(), 0xF7u);
    report(mCommon, 8);
    EXPECT_TRUE(mJournal.empty());

    mCommon->enableLogType(Debug::LOGTYPE_WARNING, true);
    // With the assert bit cleared, the next report only has to reach the listener, so no assertion
    // is announced for it.
    mCommon->enableAssertType(Debug::LOGTYPE_WARNING, false);
    report(mCommon, 8);
    EXPECT_EQ(mJournal.size(), 1u);
}

TEST_F(Logging, AssertTypeReportsLogBreakAfterTheListeners)
{
    listen("all", kAllTypes);
    mCommon->enableAssertType(Debug::LOGTYPE_ERROR, true);
    ZelmTest::AssertRecorder::instance().expect(logBreakText("disk on fire", "Error", "Common"),
                                                "common/debug/logreporter");
    report(mCommon, 16, "disk on fire");
    ASSERT_EQ(mJournal.size(), 1u);
    // Zero reports at delivery, yet one afterwards, proves that the listeners are served before
    // the assertion is raised.
    EXPECT_EQ(mJournal[0].reportsBefore, 0u);
    EXPECT_EQ(ZelmTest::AssertRecorder::instance().reports().size(), 1u);
    mCommon->enableAssertType(Debug::LOGTYPE_ERROR, false);
    // Clearing the assert bit leaves the type enabled, so this record still reaches the journal.
    report(mCommon, 16, "calm");
    EXPECT_EQ(mJournal.size(), 2u);
}

TEST_F(Logging, TypesWithoutAListReachNoListener)
{
    listen("all", kAllTypes);
    LogReporter* reporter = mManager->createLogReporter("High");
    // Type 32 lies within the 0xFF enabled at creation but has no listener list. It therefore
    // asserts, under the type name UNKNOWN, while the journal stays empty.
    reporter->enableAssertType(typeOf(32), true);
    ZelmTest::AssertRecorder::instance().expect(logBreakText("high", "UNKNOWN", "High"), "common/debug/logreporter");
    report(reporter, 32, "high");
    // Bits above the eight enabled at creation are not reported at all.
    report(reporter, 256, "higher");
    EXPECT_TRUE(mJournal.empty());
    mManager->releaseLogReporter(reporter);
}

TEST_F(Logging, SeveralBitsReachTheirListsInBitOrder)
{
    listen("dbgmsg", Debug::LOGTYPE_DBGMSG);
    listen("both", Debug::LOGTYPE_DBGMSG | Debug::LOGTYPE_DBGERR);
    listen("dbgerr", Debug::LOGTYPE_DBGERR);
    // 3 is 1 | 2, so two lists are served: first the one for bit 1 with dbgmsg and both, then the
    // one for bit 2 with both and dbgerr. A listener in two lists is called twice, and each call
    // sees the whole mask, 3, not the single bit.
    report(mCommon, 3);
    std::vector<std::string> order;
    for (const Received& r : mJournal) {
        order.push_back(r.listener);
        EXPECT_EQ(r.type, 3u);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"dbgmsg", "both", "both", "dbgerr"}));
}

TEST_F(Logging, ListenersAreAddedAndRemovedPerType)
{
    JournalListener& listener = listen("one", Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR);
    // A second add to a list that holds it changes nothing.
    mManager->addLogListener(Debug::LOGTYPE_WARNING, &listener);
    // One record of each type makes two entries. Had the second add been stored as well, the
    // warning would arrive twice and make three.
    report(mCommon, 8);
    report(mCommon, 16);
    EXPECT_EQ(mJournal.size(), 2u);

    // Leaves the listener in the error list, so of the next two records only the one of type 16
    // arrives and the total becomes three.
    mManager->removeLogListener(Debug::LOGTYPE_WARNING, &listener);
    report(mCommon, 8);
    report(mCommon, 16);
    EXPECT_EQ(mJournal.size(), 3u);
    mManager->removeLogListener(kAllTypes, &listener);
    report(mCommon, 16);
    EXPECT_EQ(mJournal.size(), 3u);

    // A null listener is reported and not stored; the record sent afterwards finds no listener and
    // the total stays at three.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("A null log listener cannot be added", "listener"),
                                                "common/debug/logmanager");
    mManager->addLogListener(kAllTypes, nullptr);
    report(mCommon, 16);
    EXPECT_EQ(mJournal.size(), 3u);
}

// A listener may report again on its own thread, but may not change the lists from there.
TEST_F(Logging, ListenerMayReportButNotChangeTheLists)
{
    // Does from inside receiveLog what is allowed, a nested report, and what is refused, one add
    // and one remove.
    struct Echo : LogListener
    {
        Echo(LogManager* manager, LogReporter* reporter, JournalListener* other)
            : mManager(manager), mReporter(reporter), mOther(other)
        {
        }
        void receiveLog(const LogRecord& record) override
        {
            if (record.getType() != Debug::LOGTYPE_MESSAGE)
                return;
            // The nested record has a type for which Echo is not registered, so it goes to the
            // journal and does not come back here.
            mReporter->reportLog(Debug::LOGTYPE_DBGMSG, "echo", "Echo::receiveLog", "echo.cpp", 1);
            mManager->addLogListener(Debug::LOGTYPE_ERROR, mOther);
            mManager->removeLogListener(Debug::LOGTYPE_DBGMSG, mOther);
        }
        LogManager* mManager;
        LogReporter* mReporter;
        JournalListener* mOther;
    };
    JournalListener& journal = listen("journal", Debug::LOGTYPE_DBGMSG);
    Echo echo(mManager, mCommon, &journal);
    mManager->addLogListener(Debug::LOGTYPE_MESSAGE, &echo);
    const std::string refused =
        ZelmTest::reportText("Log listeners cannot be changed from inside receiveLog", "mDispatchDepth == 0");
    // Two reports are expected, one for the refused add and one for the refused remove.
    ZelmTest::AssertRecorder::instance().expect(refused, "common/debug/logmanager", 2);
    report(mCommon, 4);
    // Allowed here because the dispatch is over, and necessary because echo is a local object.
    mManager->removeLogListener(Debug::LOGTYPE_MESSAGE, &echo);
    ASSERT_EQ(mJournal.size(), 1u);
    EXPECT_EQ(mJournal[0].message, "echo");
    // Neither change took effect.
    report(mCommon, 16);
    // Type 1 must still find the journal, since its removal was refused, while type 16 must find
    // no listener. That takes the journal from one entry to two.
    report(mCommon, 1);
    EXPECT_EQ(mJournal.size(), 2u);
}

TEST_F(Logging, ReportersByName)
{
    LogReporter* first = mManager->createLogReporter("Net");
    ASSERT_NE(first, nullptr);
    // While the first reporter exists its name is taken, so the second request yields null.
    EXPECT_EQ(mManager->createLogReporter("Net"), nullptr);
    // The manager's own reporter is not among the named ones.
    LogReporter* named = mManager->createLogReporter("LogManager");
    ASSERT_NE(named, nullptr);
    mManager->releaseLogReporter(named);

    mManager->releaseLogReporter(first);
    // A pointer the manager no longer holds is not even read.
    mManager->releaseLogReporter(first);
    // Null is accepted and ignored, so a caller may pass on the result of a failed
    // createLogReporter.
    mManager->releaseLogReporter(nullptr);
    // The name is free again once its reporter has been released.
    LogReporter* again = mManager->createLogReporter("Net");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->getName().c_str(), "Net");
    mManager->releaseLogReporter(again);
}

TEST_F(Logging, MacroReportsThroughCommonWithItsSource)
{
    listen("all", kAllTypes);
    // Has to stay directly above the macro call it measures; a line put between the two would make
    // the expected number wrong.
    const unsigned int line = __LINE__ + 1;
    Z_LOG(Debug::LOGTYPE_MESSAGE, BasicString<char>("from the macro"));
    Z_LOG(Debug::LOGTYPE_DBGMSG, "plain text");
    ASSERT_EQ(mJournal.size(), 2u);
    EXPECT_EQ(mJournal[0].type, 4u);
    EXPECT_EQ(mJournal[0].message, "from the macro");
    EXPECT_EQ(mJournal[0].reporter, "Common");
    // This is the class that gtest generates from the suite and test names, so renaming either one
    // changes the expected text. The test stands outside the unnamed namespace, so no namespace
    // precedes it.
    EXPECT_EQ(mJournal[0].function, "Logging_MacroReportsThroughCommonWithItsSource_Test::TestBody");
    EXPECT_EQ(mJournal[0].file, Debug::modulePathOf(__FILE__));
    EXPECT_EQ(mJournal[0].line, line);
    EXPECT_EQ(mJournal[1].message, "plain text");
}

TEST_F(Logging, MacroNamesTheSourceByItsModulePath)
{
    listen("all", kAllTypes);
    struct Case
    {
        const char* file;
        const char* module;
    };
    const Case cases[] = {
        {"/home/builder/zelmcommon/src/common/io/packedstreamdictionary.cpp", "common/io/packedstreamdictionary"},
        {"src/common/serialize/binaryserializestorage.cpp", "common/serialize/binaryserializestorage"},
        {"include/common/reflection/datatype/defaultdatatypeserializer.h",
         "common/reflection/datatype/defaultdatatypeserializer"},
    };
    // Calls the function directly because Z_LOG would report this test's own path each time.
    // Expected is the part after src/ or include/, without the extension.
    for (const Case& c : cases)
        Debug::LogDetail::reportCommon(Debug::LOGTYPE_WARNING, "text", "void f()", c.file, 7);
    ASSERT_EQ(mJournal.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mJournal[i].file, cases[i].module) << cases[i].file;
}

TEST_F(Logging, FunctionNameIsQualifiedNameFromTheSignature)
{
    struct Case
    {
        const char* signature;
        const char* name;
    };
    // The name ends where the parameter list begins, but the first parenthesis is not always that
    // place, as operator() and (anonymous namespace) show. Spaces and angle brackets are no simple
    // guide either: std::map<int, int> is a return type with a space in it, and operator< has an
    // unpaired bracket. Text without parentheses comes back whole.
    const Case cases[] = {
        {"void ZELM::Common::IO::FileStream::open(const char*, int)", "ZELM::Common::IO::FileStream::open"},
        {"int main()", "main"},
        {"bool Foo<T>::bar(T) const [with T = int]", "Foo<T>::bar"},
        {"std::map<int, int> Holder<A, B>::make(std::pair<int, int>)", "Holder<A, B>::make"},
        {"void {anonymous}::helper(int (*)(int))", "{anonymous}::helper"},
        {"void (anonymous namespace)::helper()", "(anonymous namespace)::helper"},
        {"void Functor::operator()(int)", "Functor::operator()"},
        {"bool Key::operator<(const Key&) const", "Key::operator<"},
        {"Stream& Stream::operator>>(int&)", "Stream::operator>>"},
        {"std::strong_ordering Key::operator<=>(const Key&) const", "Key::operator<=>"},
        {"bool operator==(const Key&, const Key&)", "operator=="},
        {"no parentheses", "no parentheses"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_STREQ(Debug::LogDetail::functionNameOf(c.signature).c_str(), c.name);
    }
}

// Records from several threads reach the listeners one at a time and in full.
TEST_F(Logging, RecordsFromThreadsArriveOneAtATime)
{
    // Detects overlapping calls with the atomic flag. The other two members are plain, because the
    // very thing under test is that calls come one at a time.
    struct Serial : LogListener
    {
        void receiveLog(const LogRecord& record) override
        {
            // exchange returns the previous value, so true means that another call has entered and
            // not yet left.
            if (inside.exchange(true))
                overlapped = true;
            // The message is a single letter, so 'c' from thread 2 gives index 2. The array has
            // four places and therefore limits kThreads to four.
            counts[record.getMessage()[0] - 'a'] += 1;
            inside = false;
        }
        std::atomic<bool> inside{false};
        bool overlapped = false;
        int counts[4] = {};
    } serial;
    // Registered in two lists, so each report, which carries both bits, is delivered twice.
    mManager->addLogListener(Debug::LOGTYPE_MESSAGE | Debug::LOGTYPE_WARNING, &serial);
    constexpr int kThreads = 4;
    constexpr int kReports = 500;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures may be
        // references, as the threads are joined before those objects go away.
        threads.emplace_back([&, t] {
            const char message[2] = {static_cast<char>('a' + t), 0};
            // Holds each worker until all four have arrived, so that their reports really compete.
            start.arrive_and_wait();
            for (int i = 0; i < kReports; ++i)
                mCommon->reportLog(Debug::LOGTYPE_MESSAGE | Debug::LOGTYPE_WARNING, message, "worker", "w.cpp", 1);
        });
    }
    // Joining comes before the removal and the checks, so no thread is still reporting and the
    // plain counters can be read.
    for (std::thread& thread : threads)
        thread.join();
    mManager->removeLogListener(kAllTypes, &serial);
    EXPECT_FALSE(serial.overlapped);
    // Two deliveries of 500 reports make 1000 for each thread; a lower count would mean that
    // records were lost.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(serial.counts[t], 2 * kReports) << t;
}

// A manager whose memory runs out while it makes a reporter or enters a listener keeps nothing
// half made: no reporter block without its name, no listener in some of its lists only. The
// library's start keeps a manager that is already there, so this one lives on a sweep allocator.
TEST(LoggingMemory, RefusedAllocationsLeaveNoHalfMadeEntry)
{
    auto* sweep = new ZelmTest::OneFailureAllocator;
    const SharedPtr<Memory::Allocator> allocator(sweep);
    // Must happen before initLibrary. The library then finds an instance in place and keeps it,
    // which raises the report announced below.
    Singleton<LogManager>::createInstance(allocator);
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("there is already an instance of this singleton object"), "common/singleton");
    Interface::initLibrary();
    LogManager* manager = LogManager::getInstance();
    // Confirms that the manager in use is the one on the sweep allocator; otherwise the sweeps
    // would not touch its allocations.
    EXPECT_EQ(manager->getMemoryAllocator(), allocator);
    LogReporter* common = Library::getLogReporter();
    std::vector<Received> journal;
    JournalListener listener("listener", journal);
    {
        // The text of this name is itself on the sweep allocator. The inner scope releases it, so
        // it is not counted as live at the end.
        const BasicString<char> name("A reporter of the host", allocator);
        // Creating and releasing in one step leaves the name free again, so every run begins from
        // the same state. When nothing was created, the release merely gets null.
        EXPECT_GT(ZelmTest::sweepSingleFailures(*sweep,
                                                [&] { manager->releaseLogReporter(manager->createLogReporter(name)); }),
                  0);
    }
    EXPECT_GT(ZelmTest::sweepSingleFailures(
                  *sweep,
                  [&] {
                      try {
                          // Two types mean two lists, so an allocation can fail after the first
                          // list has already been changed.
                          manager->addLogListener(Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR, &listener);
                      } catch (...) {
                          // One record of each type probes both lists: a listener left in either
                          // of them would write to the journal.
                          common->reportLog(Debug::LOGTYPE_WARNING, "warning", "f", "f.cpp", 1);
                          common->reportLog(Debug::LOGTYPE_ERROR, "error", "f", "f.cpp", 1);
                          EXPECT_TRUE(journal.empty()) << "entered for some types only";
                          // Passes the failure on, so that the sweep still sees it after the
                          // probe.
                          throw;
                      }
                      // After a run without failure the listener is taken out again, which leaves
                      // the lists as they were.
                      manager->removeLogListener(kAllTypes, &listener);
                  }),
              0);
    // Closing also destroys the manager that this test created itself, so afterwards the sweep
    // allocator must have no live block.
    Interface::closeLibrary();
    EXPECT_EQ(sweep->live(), 0);
}
