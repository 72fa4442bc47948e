/*
 * Tests the reactor's passes over real loopback connections. A test builds a reactor with a
 * time-out in microseconds, registers handlers that append their names to a shared journal, makes
 * server sockets readable by sending from the client side, runs a pass and compares the journal
 * with the expected order of steps. Reports that a call should raise are announced to
 * AssertRecorder just before that call. A registered handler that has a socket belongs to the
 * reactor and goes together with that socket; refused, unregistered and socket-less handlers stay
 * with the test, as do the client sides.
 */
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/memory/memorystream.h"
#include "common/network/outputhandler.h"
#include "common/network/reactor.h"
#include "network/loopback.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network;
using Sockets::Socket;
using Sockets::TCPSocket;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;

namespace {

// Module names that the expected reports must carry; expect takes one beside the report's text.
const char* const REACTOR = "common/network/reactor";
const char* const OUTPUTHANDLER = "common/network/outputhandler";

// Makes this process a kernel without the wait that takes a nanosecond time-out (before 5.11):
// that call fails with ENOSYS from now on.
bool refuseFineWait()
{
    // The first instruction loads the system call's number. The jump counts the instructions to
    // skip: 0 on a match, which falls through to the ENOSYS answer, and 1 otherwise, which lands
    // on the allowing return.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_pwait2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is a count of instructions, not bytes: here 4.
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The order matters: without the no-new-privileges flag the kernel refuses a filter from an
    // unprivileged process. If either call fails the result is false and the caller can skip the
    // test.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A handler that notes each step in a journal, drains its socket when it reads, and answers as told.
class RecordingHandler : public EventHandler
{
public:
    // The journal is kept by reference and must outlive the handler. The counter is optional; with
    // null the destruction goes uncounted.
    RecordingHandler(EventHandlerType type, Socket* socket, std::string name, std::vector<std::string>& journal,
                     int* destroyed = nullptr)
        : EventHandler(type, socket), mName(std::move(name)), mJournal(journal), mDestroyed(destroyed)
    {
    }
    ~RecordingHandler() override
    {
        // Lets a test tell a handler the reactor has deleted from one it still has to delete
        // itself.
        if (mDestroyed)
            ++*mDestroyed;
    }
    bool start() override { return true; }
    bool handle() override
    {
        // The name is noted before the hook runs, so anything the hook causes comes later in the
        // journal than the step itself.
        mJournal.push_back(mName);
        // Without this drain the byte would keep the socket readable, and the next pass would be a
        // reading one again. Socket-less handlers and writers have nothing to drain.
        if (mSocket && mType == EVENTTYPE_READ)
            ZelmTest::readWaiting(mSocket->getHandle());
        if (mOnStep)
            mOnStep();
        return mResult;
    }
    // Tests flip the answer between passes to take a reader out of the reading and bring it back.
    bool wantsEvents() const override { return mWants; }

    // What handle returns; false ends the pass in which the handler steps.
    bool mResult = true;
    bool mWants = true;
    // Runs inside handle, so a test can call the reactor in the middle of a pass. Empty means no
    // extra action.
    std::function<void()> mOnStep;

private:
    std::string mName;
    std::vector<std::string>& mJournal;
    int* mDestroyed;
};

// A stream that counts its deletions.
class CountedStream : public Memory::MemoryStream
{
public:
    explicit CountedStream(int& deleted) : MemoryStream(BasicString<char>("stream"), 64), mDeleted(deleted) {}
    // The count goes up at the moment of deletion, which shows whether a queue gave up the streams
    // it held.
    ~CountedStream() override { ++mDeleted; }

private:
    int& mDeleted;
};

// Supplies a start and a handle that do no work, so queued messages stay queued and a test can
// look at the queue and the registration by themselves.
class QueueingHandler : public OutputHandler
{
public:
    using OutputHandler::OutputHandler;
    bool start() override { return true; }
    bool handle() override { return true; }
};

// Holds the reactor, the journal its handlers write to and up to two connections. Tests that need
// other connections keep them in local variables and delete those clients themselves.
class ReactorTest : public ZelmTest::LoopbackTest
{
protected:
    void TearDown() override
    {
        // The reactor goes first, taking its handlers and server sockets along while the journal
        // and the listener's fixture still exist. A test that opened no client leaves null here,
        // and deleting null does nothing.
        mReactor.reset();
        delete mClientA;
        delete mClientB;
        LoopbackTest::TearDown();
    }

    // The new handler writes to mJournal and belongs to the caller until the reactor accepts it.
    // It comes from the library's global allocator, like the other objects the reactor deletes.
    RecordingHandler* handler(EventHandlerType type, Socket* socket, const std::string& name, int* destroyed = nullptr)
    {
        return new (Interface::getGlobalAllocator()) RecordingHandler(type, socket, name, mJournal, destroyed);
    }
    void makeReactor(std::int64_t timeout)
    {
        // The new reactor is built before reset deletes a former one, so a test that makes several
        // resets the old one itself first.
        mReactor.reset(new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(timeout)));
    }
    // A reactor waiting at most a second and two connections, A and B; the test registers both
    // server sides with the reactor, the clients go at tear-down.
    void twoConnections()
    {
        makeReactor(1000000);
        connectPair(mClientA, mServerA);
        connectPair(mClientB, mServerB);
    }
    // Sends one byte from client and waits until server sees it.
    static void poke(TCPSocket* client, TCPSocket* server)
    {
        const char byte = 1;
        // A failed ASSERT leaves this helper but not the test that called it, so the test runs on
        // with the failure recorded.
        ASSERT_EQ(client->send(&byte, 1, 0), 1);
        // Once this returns, the next pass finds the socket ready at its start and the result does
        // not hang on how fast the byte travels.
        ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
    }

    struct Deleter
    {
        void operator()(Reactor* reactor) const { delete reactor; }
    };
    // Members die in reverse order, so without the reset in TearDown the journal would be gone
    // before the reactor and its handlers.
    std::unique_ptr<Reactor, Deleter> mReactor;
    std::vector<std::string> mJournal;
    // TearDown deletes the two clients. The server sides are plain references here: the reactor
    // deletes them once a handler for them is registered.
    TCPSocket* mClientA = nullptr;
    TCPSocket* mServerA = nullptr;
    TCPSocket* mClientB = nullptr;
    TCPSocket* mServerB = nullptr;
};

// With nothing registered there is nothing to wait for. The time-out is ten seconds and the limit
// five, so a pass that did wait its time-out would fail clearly, while a slow machine still has
// room.
TEST_F(ReactorTest, EmptyReactorDoesNotWait)
{
    makeReactor(10000000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_TRUE(mReactor->handleNoSocketHandlers());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ReactorTest, WithoutTheFineWaitThePassWaitsByTheOlderOne)
{
    makeReactor(1000000);
    connectPair(mClientA, mServerA);
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, mServerA, "readA")));
    // The byte is sent before the fork. Parent and child share the connection, so the child's pass
    // finds it waiting.
    poke(mClientA, mServerA);
    // In a child process, since the filter stays for the life of the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code is the child's way to answer: 2 means the filter could not be set, 1 that
        // the pass failed or the journal differs, 0 success. _Exit skips destructors and exit
        // handlers, so the child does not run the test program's own clean-up.
        if (!refuseFineWait())
            std::_Exit(2);
        // The child appends to its own copy of the journal; the parent's stays empty, which is why
        // the comparison is made here.
        const bool passed = mReactor->handleEvents();
        std::_Exit(passed && mJournal == std::vector<std::string>{"readA"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, for instance after a crash; its exit code would then mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "this system does not let a process filter its system calls";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A served socket without a reader is not watched for reading: its peer's byte or close leaves
// every pass waiting its whole time-out instead of ending each wait at once, and its writer still
// steps when it has output.
TEST_F(ReactorTest, ASocketWithoutAReaderDoesNotEndTheWait)
{
    // The four cases combine two questions: was there once a reader that has since been
    // unregistered, and does the peer send a byte or close.
    struct Case
    {
        const char* name;
        bool readerRemoved;
        bool peerCloses;
    };
    for (Case c : {Case{"writer only, a byte", false, false}, Case{"writer only, a close", false, true},
                   Case{"reader removed, a byte", true, false}, Case{"reader removed, a close", true, true}}) {
        SCOPED_TRACE(c.name);
        // All cases run in one fixture, so the steps of the case before would still be in the
        // journal.
        mJournal.clear();
        constexpr int WAIT_MS = 20;
        // 20 ms become 20000 microseconds, the unit the reactor takes.
        makeReactor(WAIT_MS * 1000);
        TCPSocket* client = nullptr;
        TCPSocket* server = nullptr;
        connectPair(client, server);
        ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_WRITE, server, "write")));
        if (c.readerRemoved) {
            RecordingHandler* reader = handler(EVENTTYPE_READ, server, "read");
            ASSERT_TRUE(mReactor->registerEventHandler(reader));
            ASSERT_TRUE(mReactor->unregisterEventHandler(reader));
            // Unregistering hands the handler back without deleting it. The socket stays with the
            // reactor, since the writer is still registered for it.
            delete reader;
        }
        if (c.peerCloses) {
            delete client;
            // Null makes the delete at the end of the case harmless.
            client = nullptr;
            // A close also makes the socket readable, so this wait puts the tempting event in
            // place before the clock starts.
            ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
        } else {
            poke(client, server);
        }
        // Three passes of 20 ms should take 60 ms; the check below asks for nine tenths, 54 ms. If
        // the unread event ended the waits, the passes would take next to no time and fall far
        // below that.
        constexpr int PASSES = 3;
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < PASSES; ++pass) {
            ASSERT_TRUE(mReactor->removeDirtyConnections());
            ASSERT_TRUE(mReactor->handleEvents());
        }
        // A lower bound only: a slow machine makes the passes longer, never shorter.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(PASSES * WAIT_MS * 9 / 10));
        // The writer has not stepped either, because its socket is not yet on the list of those
        // with output.
        EXPECT_TRUE(mJournal.empty());
        mReactor->registerOutHandler(server);
        EXPECT_TRUE(mReactor->handleEvents());
        EXPECT_EQ(mJournal, std::vector<std::string>{"write"});
        mReactor->unregisterOutHandler(server);
        // Ends this case's writer and server before the next case builds its own reactor.
        mReactor.reset();
        delete client;
    }
}

// A pass in which a reader steps leaves the writers alone. The first pass serves readA, which
// drains its byte; the second finds nothing to read, so writeB gets its step although it was
// waiting from the start.
TEST_F(ReactorTest, ReadPassKeepsWritersWaiting)
{
    twoConnections();
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, mServerA, "readA")));
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_WRITE, mServerB, "writeB")));
    mReactor->registerOutHandler(mServerB);
    poke(mClientA, mServerA);

    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, std::vector<std::string>{"readA"});
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, (std::vector<std::string>{"readA", "writeB"}));
}

// A peer that keeps its socket readable in every pass: the writers still get a step after
// MAX_READ_PASSES_IN_A_ROW reading passes instead of waiting for a pass that never comes.
TEST_F(ReactorTest, ASteadyReaderDoesNotStarveTheWriters)
{
    twoConnections();
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, mServerA, "readA")));
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_WRITE, mServerB, "writeB")));
    mReactor->registerOutHandler(mServerB);
    std::vector<std::string> expected;
    // Two full rounds, to show that the count of reading passes starts again after the writers'
    // step. With a limit of 3, for example, there would be 8 passes, numbered 0 to 7, and writeB
    // would follow readA in passes 3 and 7.
    for (unsigned int pass = 0; pass < 2 * (Reactor::MAX_READ_PASSES_IN_A_ROW + 1); ++pass) {
        // The handler drains its socket in each step, so every pass needs a fresh byte to be a
        // reading one.
        poke(mClientA, mServerA);
        ASSERT_TRUE(mReactor->handleEvents());
        expected.push_back("readA");
        if (pass % (Reactor::MAX_READ_PASSES_IN_A_ROW + 1) == Reactor::MAX_READ_PASSES_IN_A_ROW)
            expected.push_back("writeB");
    }
    EXPECT_EQ(mJournal, expected);
}

// Readers step in the order their sockets were first served, whatever order they came ready in.
TEST_F(ReactorTest, ReadersStepInTheOrderTheirSocketsWereServed)
{
    makeReactor(1000000);
    TCPSocket* clients[3];
    TCPSocket* servers[3];
    const char* const names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        connectPair(clients[i], servers[i]);
        ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, servers[i], names[i])));
    }
    // The bytes arrive in the reverse order, third to first. A reactor that went by arrival would
    // fill the journal the other way round.
    for (int i = 2; i >= 0; --i)
        poke(clients[i], servers[i]);
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, (std::vector<std::string>{"first", "second", "third"}));
    for (TCPSocket* client : clients)
        delete client;
}

// A reader that would not read takes no step, and its waiting bytes do not make the pass a
// reading one; it steps again in the first pass after it would read.
TEST_F(ReactorTest, AReaderThatWouldNotReadSitsOutUntilItWould)
{
    twoConnections();
    RecordingHandler* reader = handler(EVENTTYPE_READ, mServerA, "readA");
    // Set before registration, so the reader is unwilling from the first pass on.
    reader->mWants = false;
    ASSERT_TRUE(mReactor->registerEventHandler(reader));
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_WRITE, mServerB, "writeB")));
    mReactor->registerOutHandler(mServerB);
    poke(mClientA, mServerA);

    // Both passes let the writer step while A's byte lies unread. Had that byte counted as
    // reading, the first pass would have held writeB back.
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, (std::vector<std::string>{"writeB", "writeB"}));
    reader->mWants = true;
    // With B off the output list, readA is the one step left for the next pass.
    mReactor->unregisterOutHandler(mServerB);
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, (std::vector<std::string>{"writeB", "writeB", "readA"}));
}

// A step that marks another connection for removal: that connection takes no step in the rest of
// the pass. Closed at once, its peer sees the close before the next pass, the mark cannot be taken
// back, and the next pass deletes it once.
TEST_F(ReactorTest, AConnectionMarkedInAPassStepsNoMoreAndMayCloseAtOnce)
{
    twoConnections();
    int destroyed = 0;
    RecordingHandler* first = handler(EVENTTYPE_READ, mServerA, "first");
    // Being registered first, this handler steps first, so its hook runs while the other
    // connection is ready but has not yet stepped.
    ASSERT_TRUE(mReactor->registerEventHandler(first));
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, mServerB, "second", &destroyed)));
    first->mOnStep = [&] {
        // The mark comes before the close: the close acts on a connection already due for removal,
        // whose handler and socket stay in memory until removeDirtyConnections.
        EXPECT_TRUE(mReactor->removeConnectionRequest(mServerB));
        mReactor->closeNow(mServerB);
    };
    poke(mClientA, mServerA);
    poke(mClientB, mServerB);

    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, std::vector<std::string>{"first"});
    ASSERT_TRUE(ZelmTest::waitReadable(mClientB->getHandle(), 2000));
    char byte;
    const ssize_t got = recv(mClientB->getHandle(), &byte, 1, MSG_DONTWAIT);
    // The second handler never drained its byte, and closing a socket with unread data resets the
    // connection on Linux. The peer may therefore see a reset as well as an orderly end; both
    // count as the close.
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got;
    // Too late to have an effect: the connection is closed already, and the removal below still
    // goes ahead.
    mReactor->cancelConnectionRemoval(mServerB);
    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_EQ(destroyed, 1);
    // The first handler stays with the reactor until tear-down, after this test's local variables
    // are gone, so the hook that refers to the test is dropped here.
    first->mOnStep = nullptr;
}

// Both sockets are ready, but a false from the first handler stops the pass before the second one
// steps and becomes the result of handleEvents.
TEST_F(ReactorTest, FirstFalseEndsThePass)
{
    twoConnections();
    RecordingHandler* first = handler(EVENTTYPE_READ, mServerA, "first");
    first->mResult = false;
    ASSERT_TRUE(mReactor->registerEventHandler(first));
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, mServerB, "second")));
    poke(mClientA, mServerA);
    poke(mClientB, mServerB);
    EXPECT_FALSE(mReactor->handleEvents());
    EXPECT_EQ(mJournal, std::vector<std::string>{"first"});
}

// No byte is sent, so the 1 ms wait runs out, which handleEvents reports as success. Handlers
// without a socket step in a call of their own, in the order of registration and whether their
// type is read or write.
TEST_F(ReactorTest, TimeoutStillRunsSocketLessHandlers)
{
    makeReactor(1000);
    TCPSocket *client, *server;
    connectPair(client, server);
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, server, "read")));
    RecordingHandler* loneA = handler(EVENTTYPE_READ, nullptr, "loneA");
    RecordingHandler* loneB = handler(EVENTTYPE_WRITE, nullptr, "loneB");
    ASSERT_TRUE(mReactor->registerEventHandler(loneA));
    ASSERT_TRUE(mReactor->registerEventHandler(loneB));

    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_TRUE(mReactor->handleEvents());
    EXPECT_TRUE(mReactor->handleNoSocketHandlers());
    EXPECT_EQ(mJournal, (std::vector<std::string>{"loneA", "loneB"}));

    loneA->mResult = false;
    EXPECT_FALSE(mReactor->handleNoSocketHandlers());
    // The last entry is loneA, not loneB: a false ends this round too.
    EXPECT_EQ(mJournal.back(), "loneA");

    // Socket-less handlers go back to the test when unregistered, so both are deleted below. A
    // second attempt on the same handler finds no entry, is reported and gives false.
    EXPECT_TRUE(mReactor->unregisterEventHandler(loneA));
    EXPECT_TRUE(mReactor->unregisterEventHandler(loneB));
    AssertRecorder::instance().expect(reportText("trying to unregister unknown EventHandlerNoSocket"), REACTOR);
    EXPECT_FALSE(mReactor->unregisterEventHandler(loneB));
    delete loneA;
    delete loneB;
    delete client;
}

TEST_F(ReactorTest, RegistrationRules)
{
    makeReactor(0);
    TCPSocket *client, *server;
    connectPair(client, server);
    int destroyed = 0;
    RecordingHandler* reader = handler(EVENTTYPE_READ, server, "read", &destroyed);
    RecordingHandler* writer = handler(EVENTTYPE_WRITE, server, "write", &destroyed);
    EXPECT_TRUE(mReactor->registerEventHandler(reader));
    EXPECT_TRUE(mReactor->registerEventHandler(writer));

    struct Refusal
    {
        EventHandlerType type;
        const char* report;
    };
    // Each socket has one place for a reader and one for a writer, both taken here. The last row
    // uses a number outside the known types, which the report repeats.
    const Refusal refusals[] = {
        {EVENTTYPE_READ, "Tried to register a second EventHandler for reading on an occupied socket"},
        {EVENTTYPE_WRITE, "Tried to register a second EventHandler for writing on an occupied socket"},
        {static_cast<EventHandlerType>(7), "Unknown EventHandlerType tried to register in Reactor, type: 7"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.report);
        RecordingHandler* second = handler(refusal.type, server, "second");
        AssertRecorder::instance().expect(reportText(refusal.report), REACTOR);
        EXPECT_FALSE(mReactor->registerEventHandler(second));
        // A refused handler stays with the caller.
        delete second;
    }

    // Unregistering goes by socket and type: another read handler of the socket removes the entry.
    RecordingHandler* other = handler(EVENTTYPE_READ, server, "other");
    // This frees the reading place that the first reader held. The first reader is from now on the
    // test's to delete, and a repeated call finds the place empty.
    EXPECT_TRUE(mReactor->unregisterEventHandler(other));
    AssertRecorder::instance().expect(reportText("trying to unregister unknown EventHandlerRead"), REACTOR);
    EXPECT_FALSE(mReactor->unregisterEventHandler(other));
    RecordingHandler* error = handler(EVENTTYPE_ERROR, server, "error");
    AssertRecorder::instance().expect(reportText("trying to unregister unknown EventHandlerError"), REACTOR);
    EXPECT_FALSE(mReactor->unregisterEventHandler(error));
    RecordingHandler* strange = handler(static_cast<EventHandlerType>(-3), server, "strange");
    AssertRecorder::instance().expect(reportText("Trief to unregister unkown EventHandlerType: -3"), REACTOR);
    EXPECT_FALSE(mReactor->unregisterEventHandler(strange));
    EXPECT_TRUE(mReactor->registerEventHandler(other));

    // The socket is listed once: marked twice it goes once, with both its handlers.
    EXPECT_TRUE(mReactor->removeConnectionRequest(server));
    EXPECT_TRUE(mReactor->removeConnectionRequest(server));
    // Deletes the socket, its writer and the reader registered last. The count is 1 because that
    // reader was made without a counter and the first reader, which has one, is no longer
    // registered.
    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_EQ(destroyed, 1);
    // An empty read within the time allowed: the client sees the end of the connection.
    EXPECT_TRUE(ZelmTest::readExactly(client->getHandle(), 1, 1000).empty());
    AssertRecorder::instance().expect(reportText("Tried to remove unknown connection"), REACTOR);
    EXPECT_FALSE(mReactor->removeConnectionRequest(server));
    // These three were unregistered or never accepted, so the reactor did not delete them.
    delete reader;
    delete error;
    delete strange;
    delete client;
}

TEST_F(ReactorTest, OutHandlerBookkeeping)
{
    makeReactor(0);
    TCPSocket *client, *server;
    connectPair(client, server);
    int deleted = 0;
    // The handler is not registered for events; it merely uses the reactor's output list. The test
    // therefore deletes both it and the server socket.
    auto* output = new (Interface::getGlobalAllocator()) QueueingHandler(server, mReactor.get());
    for (int i = 0; i < 3; ++i)
        output->queueMessage(new (Interface::getGlobalAllocator()) CountedStream(deleted));
    AssertRecorder::instance().expect(
        reportText("Tried to register the same OutHandler twice for sending over socket - forgotten to unregister ?"),
        REACTOR);
    // Queueing the messages has already put the socket on the output list, so this call is the
    // second registration and is reported.
    mReactor->registerOutHandler(server);
    mReactor->unregisterOutHandler(server);
    AssertRecorder::instance().expect(
        reportText("Tried to deregister OutputHandler but there are still (3) messages to send"), OUTPUTHANDLER);
    // Nothing has sent the three streams, and the report states how many are left.
    output->unregisterFromReactor();
    AssertRecorder::instance().expect(reportText("Tried to unregister OutHandler from list of Handler waiting to "
                                                 "write data BUT the socket wasn't registered before"),
                                      REACTOR);
    mReactor->unregisterOutHandler(server);
    delete output;
    // The handler's destruction deletes the streams still in its queue.
    EXPECT_EQ(deleted, 3);
    delete client;
    delete server;
}

TEST_F(ReactorTest, DestructionReportsSocketLessHandlersLeft)
{
    makeReactor(0);
    TCPSocket *client, *server;
    connectPair(client, server);
    int destroyed = 0;
    ASSERT_TRUE(mReactor->registerEventHandler(handler(EVENTTYPE_READ, server, "read", &destroyed)));
    RecordingHandler* lone = handler(EVENTTYPE_READ, nullptr, "lone", &destroyed);
    ASSERT_TRUE(mReactor->registerEventHandler(lone));
    AssertRecorder::instance().expect(reportText("1 mHandlerNoSocket are still existing"), REACTOR);
    mReactor.reset();
    // The reactor has deleted the reader with its connection, while the socket-less handler was
    // reported and left alive for the test to delete.
    EXPECT_EQ(destroyed, 1);
    delete lone;
    EXPECT_EQ(destroyed, 2);
    delete client;
}

// The listener's handler accepts; a connection beyond what one wait serves is refused by the
// reactor and closed at once, so the peer sees the close instead of a silent hang.
class AcceptingHandler : public EventHandler
{
public:
    AcceptingHandler(TCPSocket* listener, Reactor* reactor, std::vector<std::string>& journal)
        : EventHandler(EVENTTYPE_READ, listener), mReactor(reactor), mJournal(journal)
    {
    }
    bool start() override { return true; }
    bool handle() override
    {
        // The cast holds because the constructor accepts nothing but a TCPSocket. Null means no
        // connection is waiting, which is no reason to end the pass.
        TCPSocket* accepted = static_cast<TCPSocket*>(mSocket)->accept(nullptr);
        if (!accepted)
            return true;
        auto* reader =
            new (Interface::getGlobalAllocator()) RecordingHandler(EVENTTYPE_READ, accepted, "read", mJournal);
        if (!mReactor->registerEventHandler(reader)) {
            // After a refusal the handler and the socket still belong to this method. The reader
            // goes first, since it refers to the socket.
            delete reader;
            delete accepted;
            ++mRefused;
        }
        // True after a refusal as well, so one connection too many does not stop the reactor.
        return true;
    }
    int mRefused = 0;

private:
    Reactor* mReactor;
    std::vector<std::string>& mJournal;
};

TEST_F(ReactorTest, ConnectionsBeyondTheCapAreClosed)
{
    makeReactor(1000000);
    auto* acceptor = new (Interface::getGlobalAllocator()) AcceptingHandler(mListener, mReactor.get(), mJournal);
    ASSERT_TRUE(mReactor->registerEventHandler(acceptor));
    // The reactor now deletes the listener along with its handler; null keeps the fixture from
    // deleting it again.
    mListener = nullptr;
    std::vector<TCPSocket*> clients;
    // The listener occupies one place, so MAX_CONNECTIONS - 1 connections fit and the last attempt
    // of this loop is the one refused. One pass per connect lets the listener's handler accept
    // each client in turn.
    for (unsigned int i = 0; i < Reactor::MAX_CONNECTIONS; ++i) {
        clients.push_back(ZelmTest::newSocket());
        ASSERT_TRUE(clients.back()->connect(ZelmTest::HostAddress(ZelmTest::LOOPBACK, mPort)));
        ASSERT_TRUE(mReactor->handleEvents());
    }
    EXPECT_EQ(acceptor->mRefused, 1);
    // All but the last stay open (the listener takes one place); the last sees its connection closed.
    EXPECT_TRUE(ZelmTest::readExactly(clients.back()->getHandle(), 1, 2000).empty());
    char byte;
    // Zero bytes with the would-block number 10035 mean an open connection with nothing waiting;
    // after a close the error would be 0 instead.
    EXPECT_EQ(clients.front()->receive(&byte, 1, 0), 0);
    EXPECT_EQ(Socket::getLastError(), 10035);
    for (TCPSocket* client : clients)
        delete client;
}

} // namespace
