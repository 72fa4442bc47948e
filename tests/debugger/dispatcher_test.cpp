/*
 * Checks how a Dispatcher picks a handler by the identifier at the front of a message stream, and
 * what it does with bytes or registrations it cannot accept. The tests build streams from literal
 * bytes, pass them to dispatch, then read the result from RecordingHandler's fields and the
 * captured log. Dispatcher, handlers and streams come from the library's global allocator and are
 * deleted before the fixture's TearDown closes the library. A registered handler goes down with
 * its dispatcher; streams and a refused handler are the test's to delete.
 */
#include <gtest/gtest.h>

#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "debuggerclient.h"
#include "debuggertest.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network::Message;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::reportText;

namespace {

const char* const DISPATCHER = "common/network/message/dispatcher";

// Records what it was handed and where its reader stood.
class RecordingHandler : public MessageHandler
{
public:
    RecordingHandler(unsigned int id, int* deleted = nullptr) : MessageHandler(id), mDeleted(deleted) {}
    ~RecordingHandler() override
    {
        // The counter is written during destruction, so it has to outlive the dispatcher that owns
        // the handler.
        if (mDeleted)
            ++*mDeleted;
    }
    bool handleMessage(MessageReader& reader, unsigned int connectionID) override
    {
        ++mCalls;
        mConnectionID = connectionID;
        // Taken before anything is read here, so it is the offset at which the dispatcher left the
        // stream.
        mPosition = reader.getStream()->getPosition();
        return true;
    }
    int mCalls = 0;
    unsigned int mConnectionID = 0;
    std::uint64_t mPosition = 0;
    int* mDeleted;
};

Memory::MemoryStream* streamOf(const Bytes& bytes)
{
    auto* stream = new (Interface::getGlobalAllocator()) Memory::MemoryStream(BasicString<char>("stream"), 256);
    // An empty list skips the write and gives a stream with no bytes at all, which the "empty"
    // case needs.
    if (!bytes.empty())
        stream->write(bytes.data(), bytes.size());
    return stream;
}

class DispatcherTest : public ZelmTest::DebuggerTest
{
protected:
    Dispatcher* newDispatcher() { return new (Interface::getGlobalAllocator()) Dispatcher(); }
};

TEST_F(DispatcherTest, RoutesByIdentifierWithReaderBehindIt)
{
    Dispatcher* dispatcher = newDispatcher();
    auto* handler = new (Interface::getGlobalAllocator()) RecordingHandler(0x1000010);
    ASSERT_TRUE(dispatcher->registerHandler(handler));
    // Tag 0x07 and four big-endian bytes make 0x01000010, the registered identifier; a second
    // tagged value follows as payload. The handler should therefore start at 1 + 4 = 5.
    Memory::MemoryStream* message = streamOf({0x07, 0x01, 0x00, 0x00, 0x10, 0x07, 0, 0, 0, 1});
    EXPECT_TRUE(dispatcher->dispatch(message, 42));
    EXPECT_EQ(handler->mCalls, 1);
    EXPECT_EQ(handler->mConnectionID, 42u);
    EXPECT_EQ(handler->mPosition, 5u);
    delete message;
    delete dispatcher;
}

// Peer bytes that cannot be dispatched are Error log records, never assertions.
TEST_F(DispatcherTest, UndispatchableMessagesAreLoggedNotAsserted)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* log;
    };
    // The first case has the right identifier behind a wrong tag, the second stops after two of
    // the four identifier bytes. The last is well formed but names 5, which has no handler.
    const Case cases[] = {
        {"wrong tag",
         {0x05, 0x01, 0x00, 0x00, 0x10},
         "Couldn't read the MessageTypeID out of the Stream -> messageStream can't be dispatched"},
        {"short",
         {0x07, 0x01, 0x00},
         "Couldn't read the MessageTypeID out of the Stream -> messageStream can't be dispatched"},
        {"empty", {}, "Couldn't read the MessageTypeID out of the Stream -> messageStream can't be dispatched"},
        {"unknown id", {0x07, 0x00, 0x00, 0x00, 0x05}, "No MessageHandler registered for MessageTypeID: 5"},
    };
    Dispatcher* dispatcher = newDispatcher();
    auto* handler = new (Interface::getGlobalAllocator()) RecordingHandler(0x1000010);
    ASSERT_TRUE(dispatcher->registerHandler(handler));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory::MemoryStream* message = streamOf(c.bytes);
        // Three cases share one log text, so a fixed total would not do: the count must grow by
        // exactly one per dispatch.
        const std::size_t before = mLog.count(c.log);
        EXPECT_FALSE(dispatcher->dispatch(message, 0));
        EXPECT_EQ(mLog.count(c.log), before + 1);
        delete message;
    }
    EXPECT_EQ(handler->mCalls, 0);
    // The newest record stems from the last case, so type and function are checked for the unknown
    // identifier.
    const auto records = mLog.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, 16u);
    EXPECT_EQ(records.back().function, "ZELM::Common::Network::Message::Dispatcher::dispatch");
    delete dispatcher;
}

TEST_F(DispatcherTest, SecondHandlerForAnIdentifierIsRefused)
{
    Dispatcher* dispatcher = newDispatcher();
    auto* first = new (Interface::getGlobalAllocator()) RecordingHandler(7);
    auto* second = new (Interface::getGlobalAllocator()) RecordingHandler(7);
    ASSERT_TRUE(dispatcher->registerHandler(first));
    // The refusal is reported as an assertion, so the expectation has to be in place before the
    // second registration.
    AssertRecorder::instance().expect(reportText("another messageHandler is already registered for this messageID: 7"),
                                      DISPATCHER);
    EXPECT_FALSE(dispatcher->registerHandler(second));
    EXPECT_EQ(dispatcher->findHandler(7), first);
    // Refused, this handler never passed to the dispatcher, whose deletion below frees just the
    // first one.
    delete second;
    delete dispatcher;
}

TEST_F(DispatcherTest, OwnsAndDeletesItsHandlers)
{
    int deleted = 0;
    Dispatcher* dispatcher = newDispatcher();
    for (unsigned int id : {3u, 1u, 2u})
        ASSERT_TRUE(dispatcher->registerHandler(new (Interface::getGlobalAllocator()) RecordingHandler(id, &deleted)));
    delete dispatcher;
    EXPECT_EQ(deleted, 3);
}

} // namespace
