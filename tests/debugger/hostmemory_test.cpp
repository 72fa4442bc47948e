// With a host memory callback, one debugger client's traffic through the whole protocol takes
// nothing from the process's default heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "common/container/list.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/network.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debugger/debuggertest.h"
#include "debugger/soakclient.h"
#include "support/hostheap.h"
#include "support/serverthreads.h"

using namespace ZELM::Common;
using ZelmTest::expectNothingFromTheDefaultHeap;
using ZelmTest::HostHeap;
using ZelmTest::inArea;
using ZelmTest::startCounting;
using ZelmTest::stopCounting;
using ZelmTest::Uncounted;

namespace {

// The client's side of the traffic runs as the host's own code: its allocations are not counted.
template <typename Step> auto asPeer(Step step)
{
    // Declared before the step runs and destroyed after its result is built, so the whole call,
    // return value included, falls inside the uncounted span.
    Uncounted host;
    return step();
}

int hostAdd(int left, int right)
{
    return left + right;
}

// The reply to request, past the notices; null bytes when none comes.
ZelmTest::Bytes ask(ZelmTest::DebuggerClient& client, const ZelmTest::Bytes& request, std::uint32_t replyID)
{
    // A request that could not be sent gets no reply, so the wait is skipped. The empty bytes
    // returned here, or when no reply comes, make resultCode give -1, which matches none of the
    // expected codes.
    if (!client.sendMessage(request))
        return {};
    return ZelmTest::awaitReply(client, replyID, 5000).value_or(ZelmTest::Bytes{});
}

// The result code of a reply after its identifier, an echoed name when named, and `u32s` echoed
// numbers (and a flag), or -1.
int resultCode(const ZelmTest::Bytes& reply, int u32s, bool withFlag = false, bool named = false)
{
    ZelmTest::MessageParser parser(reply);
    // The number and code readers return optionals, so these tests ask whether a field is present,
    // not whether it is zero: an echoed 0 passes. For the attach reply, called with one number and
    // a name, the order read is identifier, name, number, then the code byte.
    if (!parser.u32() || (named && !parser.string()))
        return -1;
    for (int i = 0; i < u32s; ++i)
        if (!parser.u32())
            return -1;
    if (withFlag && !parser.boolean())
        return -1;
    const auto code = parser.u8();
    return code ? *code : -1;
}

// What the debugger traffic saw, checked after the measured section.
struct DebuggerOutcome
{
    // The flags start false, so a return before the first step leaves the checks in the test to
    // fail.
    bool started = false;
    bool identified = false;
    bool attached = false;
    bool variables = false;
    bool refusals = false;
    bool watchAndHistory = false;
    bool breakpoints = false;
    bool held = false;
    bool remoteCall = false;
    bool stream = false;
    // Bound to the debugged instance by address, so this struct has to outlive the server that
    // workDebugger creates and destroys.
    unsigned int hits = 0;
    int rank = 0;
};

// One client through the protocol: handshake, attach, variable read and write, a watch, the
// history, a breakpoint with a condition that holds the AI thread until the client continues,
// a remote call, a network stream the host reads, and requests that are refused.
void workDebugger(DebuggerOutcome& outcome, std::uint16_t port)
{
    using namespace ZelmTest;
    using Network::Message::STREAM_TYPE_INT32;
    using Network::Message::STREAM_TYPE_UINT32;
    if (!Network::InitializeNetwork())
        return;
    const SharedPtr<Memory::Allocator>& global = Interface::getGlobalAllocator();
    Debugger::Server::createInstance(global, Platform::MilliSeconds(20));
    Debugger::Server* server = Debugger::Server::getInstance();
    // The host's module joins the built-in datatype its function uses.
    Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
    server->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &hostAdd);
    // The client's attach request repeats this name and the number 1. Group, type, instance,
    // breakpoint and the variable hits are each the first of their kind, which is why the requests
    // further down address them with 0; rank, registered second, is 1.
    Debugger::Module* module = server->createModule("ai", 1, 4);
    module->registerBreakpointType("Move");
    Debugger::ObjectType* type = module->createObjectGroup("agents")->createObjectType("soldier");
    type->registerVariableType(STREAM_TYPE_UINT32, "hits", false);
    type->registerVariableType(STREAM_TYPE_INT32, "rank", false);
    const Container::List<BasicString<char>> stored({"hits"}, global);
    Debugger::BreakpointInstance* arrive = type->registerBreakpointInstance("Move", "arrive", &stored);
    type->attach();
    Debugger::ObjectInstance* one = type->createObjectInstance("one");
    one->registerVariable("hits", &outcome.hits);
    one->registerVariable("rank", &outcome.rank);
    // Both variables are bound before attaching, because an instance that lacks one of its type's
    // variables refuses to attach.
    one->attach();
    module->attach();
    // The model is complete before the server starts, so the client meets all of it on its first
    // connection.
    outcome.started =
        Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port));

    DebuggerClient client;
    outcome.identified = outcome.started && asPeer([&] {
                             const auto identity = client.connect(port) ? client.identify("pc", "me") : std::nullopt;
                             return identity && identity->first == 0;
                         });
    outcome.attached =
        outcome.identified && asPeer([&] {
            return resultCode(
                       ask(client, MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes(), 0x1000004), 1,
                       false, true) == 0;
        });
    // Reads variable 0, hits, then writes 9 to variable 1, rank. The test later looks for that 9
    // in outcome.rank, which shows that the write reached the host's own variable.
    outcome.variables = asPeer([&] {
        const Bytes value = ask(client, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes(), 0x1000011);
        const Bytes written = ask(
            client, concat(MessageBytes(0x1000012).u32(0).u32(0).u32(1).bytes(), rawField(tagged32(3, 9))), 0x1000013);
        return resultCode(value, 3) == 0 && value.size() > 20 && resultCode(written, 3) == 0;
    });
    // One number is wrong in each request, and each position has its own code: 12 in the last
    // place gives 4, 7 in the first gives 1, and 5 in the middle of the watch request gives 3.
    outcome.refusals = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000010).u32(0).u32(0).u32(12).bytes(), 0x1000011), 3) == 4 &&
               resultCode(ask(client, MessageBytes(0x1000010).u32(7).u32(0).u32(0).bytes(), 0x1000011), 3) == 1 &&
               resultCode(ask(client, MessageBytes(0x1000020).u32(0).u32(5).u32(0).boolean(true).bytes(), 0x1000021), 3,
                          true) == 3;
    });
    const bool watched = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes(), 0x1000021), 3,
                          true) == 0;
    });
    // Entered outside asPeer, so what the library allocates here is counted. Both calls come
    // before the breakpoint requests below: this thread is also the one that sends the continue,
    // so being held here would never end.
    arrive->enterBreakpoint(one);
    arrive->enterBreakpoint(one);
    outcome.watchAndHistory =
        watched && asPeer([&] {
            return resultCode(ask(client, MessageBytes(0x100000C).u32(0).u32(0).bytes(), 0x100000D), 2) == 0;
        });
    // The same breakpoint request is sent twice: the first is accepted with 0, the repeat is
    // refused with 4. The condition follows once the breakpoint is known to be set.
    outcome.breakpoints = asPeer([&] {
        // The condition reads rank < 10. The earlier write left rank at 9, so it is true and the
        // next entry is held.
        const std::string condition =
            "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
            "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>rank</name></lhs>"
            "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>10</value></rhs></condition>";
        const Bytes document(condition.begin(), condition.end());
        return resultCode(ask(client, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(), 0x100001B), 2,
                          true) == 0 &&
               resultCode(ask(client, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(), 0x100001B), 2,
                          true) == 4 &&
               resultCode(
                   ask(client, concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(), rawField(document)), 0x100001D),
                   2) == 0;
    });
    // The AI thread is held by the condition until the client continues.
    std::thread* ai = asPeer([&] { return new std::thread([&] { arrive->enterBreakpoint(one); }); });
    // The notice proves that the thread is held before the continue is sent. The join has to come
    // after the continue, since the thread cannot finish until then.
    outcome.held = asPeer([&] {
        const bool told = awaitReply(client, 0x1000000, 5000).has_value();
        const bool continued = client.sendMessage(MessageBytes(0x100001F).bytes());
        ai->join();
        delete ai;
        return told && continued;
    });
    // The whole reply is compared byte by byte: the echoed name followed by the tagged result, 2 +
    // 40 = 42.
    outcome.remoteCall = asPeer([&] {
        const Bytes reply =
            ask(client, concat(concat(MessageBytes(0x1000024).string("add").bytes(), tagged32(3, 2)), tagged32(3, 40)),
                0x1000025);
        return reply == concat(MessageBytes(0x1000025).string("add").bytes(), tagged32(3, 42));
    });

    const bool registered = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000026).string("file").u32(5).u32(100).bytes(), 0x1000027), 2,
                          false, true) == 0;
    });
    bool read = false;
    // The read needs its own thread because it depends on the pieces that this thread sends in the
    // loop below.
    std::thread* reader = asPeer([&] {
        return new std::thread([&] {
            SharedPtr<Debugger::NetworkStream> stream;
            unsigned char bytes[100] = {};
            read = server->getNetworkStream(stream, 5) && stream->read(bytes, sizeof bytes) == sizeof bytes &&
                   bytes[99] == 99;
        });
    });
    const bool answered = asPeer([&] {
        std::uint32_t sent = 0;
        // The host's side asks for pieces and the client answers each one until 100 bytes are
        // covered. Asked for position 0 and count 100, one round is enough; with smaller counts
        // the loop goes on until position plus count reaches 100.
        while (sent < 100) {
            const auto asked = awaitReply(client, 0x1000028, 5000);
            if (!asked)
                break;
            MessageParser parser(*asked);
            parser.u32();
            parser.u32();
            const auto position = parser.u32();
            const auto count = parser.u32();
            if (!position || !count)
                break;
            Bytes piece;
            // Each byte holds its own offset in the stream, so the reader can check that byte 99
            // is 99. Offsets stay below 100 and fit in one byte.
            for (std::uint32_t i = 0; i < *count; ++i)
                piece.push_back(static_cast<unsigned char>(*position + i));
            if (!client.sendMessage(concat(MessageBytes(0x1000029).u32(5).bytes(), rawField(piece))))
                break;
            sent = *position + *count;
        }
        // Joining before the lambda returns makes the reader's result visible to this thread,
        // which looks at it only afterwards.
        reader->join();
        delete reader;
        return sent == 100;
    });
    outcome.stream = registered && answered && read && asPeer([&] {
                         return resultCode(ask(client, MessageBytes(0x100002A).u32(5).bytes(), 0x100002B), 1) == 0;
                     });

    // The server is destroyed while the client's connection is still open; the client closes next,
    // and the network, initialised first, is closed last.
    Debugger::Server::destroyInstance();
    asPeer([&] {
        client.close();
        return true;
    });
    Network::CloseNetwork();
}

TEST(HostMemory, DebuggerTrafficTakesNothingFromTheDefaultHeap)
{
    const std::uint16_t port = ZelmTest::freeLoopbackPort();
    // The raw pointer is kept for the final check; callback owns the heap and lives to the end of
    // the test, so the pointer stays valid after the library is closed.
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    DebuggerOutcome outcome;

    // Without working counting, a result of no allocations would prove nothing, so the test stops
    // here.
    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("debugger");
    workDebugger(outcome, port);
    // The test's own look at the process's threads is not the library's.
    EXPECT_TRUE(asPeer([] { return ZelmTest::serverThreadsGone(); }));
    inArea("close");
    Interface::closeLibrary();
    // Counting ends only after the library is closed, so its shutdown is measured too. The checks
    // on the outcome follow, where their own allocations no longer matter.
    stopCounting();

    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.identified);
    EXPECT_TRUE(outcome.attached);
    EXPECT_TRUE(outcome.variables);
    EXPECT_EQ(outcome.rank, 9);
    EXPECT_TRUE(outcome.refusals);
    EXPECT_TRUE(outcome.watchAndHistory);
    EXPECT_TRUE(outcome.breakpoints);
    EXPECT_TRUE(outcome.held);
    EXPECT_TRUE(outcome.remoteCall);
    EXPECT_TRUE(outcome.stream);
    expectNothingFromTheDefaultHeap(*host);
}

} // namespace
