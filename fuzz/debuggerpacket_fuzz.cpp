// Feeds the input to the debugger's packet receiver as the bytes of one connection, in pieces
// whose sizes the first byte picks, with would-block receives between them; every complete
// packet goes to a dispatcher with the server's identification handler and placeholders. The
// server has no network: replies are refused and dropped. Remote procedure calls run on the
// RPC thread against two registered functions. Network stream requests register, answer and
// withdraw streams of the connection; after each input a host read of the first streams finds
// no connection to ask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/debugger/identityreplymsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstreamanswermsghandler.h"
#include "common/debugger/networkstreamderegistermsghandler.h"
#include "common/debugger/networkstreamregistermsghandler.h"
#include "common/debugger/placeholdermsghandler.h"
#include "common/debugger/protocol.h"
#include "common/debugger/rpchelper.h"
#include "common/debugger/rpcmsghandler.h"
#include "common/debugger/server.h"
#include "common/debugger/tcppacketreceivehandler.h"
#include "common/network/message/dispatcher.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;

namespace {

constexpr std::uint32_t CONNECTION = 0;

int add(int a, int b)
{
    // Any two values may come: wrapped rather than overflowed.
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

unsigned int twice(unsigned int value)
{
    return value * 2;
}

class FedReceiver : public Debugger::TCPPacketReceiveHandler
{
public:
    FedReceiver(const std::uint8_t* data, std::size_t size, unsigned int piece,
                Network::Message::Dispatcher* dispatcher)
        : TCPPacketReceiveHandler(nullptr, nullptr, CONNECTION), mData(data), mSize(size), mPiece(piece),
          mDispatcher(dispatcher)
    {
    }
    bool mDropped = false;

protected:
    int receiveBytes(void* buffer, unsigned int length) override
    {
        mWouldBlock = !mWouldBlock && mAt < mSize;
        if (mWouldBlock)
            return 0;
        std::size_t count = mSize - mAt;
        if (count > length)
            count = length;
        if (count > mPiece)
            count = mPiece;
        for (std::size_t i = 0; i < count; ++i)
            static_cast<std::uint8_t*>(buffer)[i] = mData[mAt + i];
        mAt += count;
        return static_cast<int>(count);
    }
    bool lastReceiveWouldBlock() const override { return mWouldBlock; }
    void dropConnection() override { mDropped = true; }
    void dispatchMessage() override
    {
        Debugger::Server* server = Debugger::Server::getInstance();
        server->getMutex().lock();
        mDispatcher->dispatch(mStream, CONNECTION);
        server->getMutex().unlock();
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
    unsigned int mPiece;
    bool mWouldBlock = false;
    Network::Message::Dispatcher* mDispatcher;
};

Network::Message::Dispatcher* buildDispatcher(Debugger::Server* server)
{
    using namespace Debugger::Protocol;
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    auto* dispatcher = new (allocator) Network::Message::Dispatcher();
    dispatcher->registerHandler(new (allocator) Debugger::IdentityReplyMsgHandler(server));
    for (std::uint32_t id : {getHistoryMessage, getVariableMessage, connectModuleMessage, continueMessage,
                             makeStepMessage, setBreakpointClientMessage, setWatchMessage})
        dispatcher->registerHandler(new (allocator) Debugger::PlaceholderMsgHandler(server, id));
    dispatcher->registerHandler(new (allocator) Debugger::RPCMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::NetworkStreamRegisterMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::NetworkStreamAnswerMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::NetworkStreamDeregisterMsgHandler(server));
    return dispatcher;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    static Debugger::Server* server = [] {
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(1));
        Debugger::Server* created = Debugger::Server::getInstance();
        created->notifyNewConnection(CONNECTION);
        // Calls run on the RPC thread; their replies are refused like every other.
        const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
        manager->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        manager->registerDatatype<unsigned int>(BasicString<char>("UnsignedInteger32"), 0u);
        created->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &add);
        created->getFunctionRegistrar().registerFunction(BasicString<char>("twice"), &twice);
        // A module the connection holds, whose functions come after the server's in a lookup.
        Debugger::Module* module = created->createModule(BasicString<char>("fuzz"), 1, 4);
        module->getRPCRegistrar().registerFunction(BasicString<char>("moduleTwice"), &twice);
        module->attach();
        created->connectClientToModule(CONNECTION, BasicString<char>("fuzz"), 1, false);
        Debugger::RPCHelper::runAsync();
        // The RPC thread must not outlive what it uses when the fuzzer exits.
        std::atexit([] { Debugger::RPCHelper::exitAsync(); });
        return created;
    }();
    static Network::Message::Dispatcher* dispatcher = buildDispatcher(server);
    if (size == 0)
        return 0;
    // Bounded so that one input cannot ask for the whole default packet length.
    Debugger::Server::setMaxPacketLength(1u << 16);
    FedReceiver receiver(data + 1, size - 1, (data[0] % 31) + 1, dispatcher);
    // Each byte takes at most two steps (a would-block and a receive), plus the start.
    const std::size_t maxSteps = 2 * size + 4;
    for (std::size_t step = 0; step < maxSteps && receiver.handle(); ++step) {
    }
    for (std::uint32_t id = 0; id < 4; ++id) {
        SharedPtr<Debugger::NetworkStream> stream;
        unsigned char byte = 0;
        if (server->getNetworkStream(stream, id))
            stream->read(&byte, 1);
    }
    return 0;
}
