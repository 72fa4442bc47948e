// The messages and loopback parts of the host-memory workload: a message of every kind of
// value, built and read, then sent through a reactor to a loopback client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/container/list.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/network/network.h"
#include "common/network/reactor.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/network/tcppacketsendhandler.h"
#include "common/platform/time.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

// A message of every kind of value, tagged.
void buildMessage(IO::Stream* stream)
{
    // The two vectors below take their storage from this allocator and are gone when the function
    // returns; the stream keeps the encoded bytes.
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Network::Message::MessageBuilder builder(stream, true);
    // The order and types of these writes are the contract with readMessage, which has to be
    // changed together with them.
    builder.write(0x12345678u);
    builder.write(-5ll);
    builder.write(2.5f);
    builder.write(true);
    builder.write(BasicString<char>("narrow"));
    // Six characters in memory but seven 16-bit units in the message, since the last one needs a
    // surrogate pair.
    builder.write(BasicString<wchar_t>(L"wide \U0001F600"));
    builder.write(Math::Vec3<float>(1, 2, 3));
    Container::Vector<int> numbers(temp);
    Container::Vector<BasicString<char>> names(temp);
    for (int i = 0; i < 100; ++i)
        numbers.push_back(i);
    names.push_back(BasicString<char>("first"));
    names.push_back(BasicString<char>("second"));
    builder.write(numbers);
    builder.write(names);
    builder.write(Network::Message::STREAM_TYPE_INT32);
}

bool readMessage(IO::Stream* stream)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Network::Message::MessageReader reader(stream, true);
    unsigned int word = 0;
    long long big = 0;
    float real = 0;
    bool flag = false;
    BasicString<char> narrow;
    BasicString<wchar_t> wide;
    Math::Vec3<float> vector;
    Container::Vector<int> numbers(temp);
    Container::Vector<BasicString<char>> names(temp);
    Network::Message::StreamIDs id;
    // Reads in the order of the writes and stops at the first failure, so later targets may be
    // left unfilled.
    const bool read = reader.read(word) && reader.read(big) && reader.read(real) && reader.read(flag) &&
                      reader.read(narrow) && reader.read(wide) && reader.read(vector) && reader.read(numbers) &&
                      reader.read(names) && reader.read(id);
    // Testing read first keeps the comparisons away from values that were not filled, and the size
    // tests come before the indexing for the same reason. The trailing id is checked through its
    // tag and not by its value.
    return read && reader.isFinished() && word == 0x12345678u && big == -5 && real == 2.5f && flag &&
           narrow == "narrow" && wide.getLength() == 6 && vector.mY == 2.0f && numbers.size() == 100 &&
           numbers[99] == 99 && names.size() == 2 && names[1] == "second";
}

} // namespace

void workMessages(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* stream = new (temp) Memory::MemoryStream("message", 64);
    stream->open();
    buildMessage(stream);
    // Needs no seek after building, because the reader starts at the first byte by itself.
    outcome.messages = readMessage(stream);
    delete stream;
}

void workLoopback(Outcome& outcome)
{
    using Network::Sockets::HostAddress;
    using Network::Sockets::IPV4;
    using Network::Sockets::Socket;
    using Network::Sockets::TCPSocket;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    // Leaves outcome.loopback untouched when the network does not start, so the caller's initial
    // value stands.
    if (!Network::InitializeNetwork())
        return;
    TCPSocket* listener = new (temp) TCPSocket();
    // Port 0 lets the system choose a free port, so parallel runs do not collide. getsockname then
    // tells which one it was, in network byte order, hence the ntohs for the client.
    bool ok = listener->listen(HostAddress(IPV4(127, 0, 0, 1), 0), 4);
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(listener->getHandle(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    TCPSocket* client = new (temp) TCPSocket();
    // One thread can play both sides because the kernel completes the connection into the
    // listener's queue before accept is called.
    ok = ok && client->connect(HostAddress(IPV4(127, 0, 0, 1), ntohs(bound.sin_port)));
    Container::List<Socket*> waiting(temp);
    waiting.push_back(listener);
    // Waits at most five seconds for the connection, so a failed one ends the test instead of
    // blocking it in accept.
    ok = ok && Socket::select(&waiting, nullptr, nullptr, Platform::MicroSeconds(5000000)) == Socket::SELECT_READY;
    HostAddress peer;
    TCPSocket* server = ok ? listener->accept(&peer) : nullptr;
    ok = ok && server && peer.toString() == "127.0.0.1";

    auto* message = new (temp) Memory::MemoryStream("outgoing", 64);
    message->open();
    buildMessage(message);
    // Noted now because the message is handed over below and must not be touched afterwards.
    const std::uint32_t length = static_cast<std::uint32_t>(message->getLength());
    message->seek(0, IO::Stream::SEEKORIGIN_BEGIN);

    Network::Reactor* reactor = new (temp) Network::Reactor(Platform::MicroSeconds(1000));
    unsigned char received[4096];
    unsigned int got = 0;
    if (server) {
        auto* sender = new (temp) Network::TCPPacketSendHandler(server, reactor);
        ok = ok && reactor->registerEventHandler(sender);
        sender->queueMessage(message);
        // The sender has taken the message, so the pointer is cleared and the delete after the
        // loop does nothing. If there was no server, that delete releases it.
        message = nullptr;
        // Bounded: a few hundred bytes go out in well under this many passes.
        for (int pass = 0; pass < 2000 && got < 4 + length; ++pass) {
            ok =
                ok && reactor->removeDirtyConnections() && reactor->handleEvents() && reactor->handleNoSocketHandlers();
            const int n = client->receive(received, sizeof received, got);
            if (n > 0)
                got += static_cast<unsigned int>(n);
        }
    }
    delete message;
    // Puts the prefix together with the highest byte first: 00 00 01 2C would be 300.
    const std::uint32_t prefix = (std::uint32_t{received[0]} << 24) | (std::uint32_t{received[1]} << 16) |
                                 (std::uint32_t{received[2]} << 8) | received[3];
    ok = ok && got == 4 + length && prefix == length;
    if (ok) {
        auto* incoming = new (temp) Memory::MemoryStream("incoming", 64);
        incoming->open();
        // Skips the prefix, so the stream holds just what buildMessage wrote and the same check
        // applies as without a network.
        incoming->write(received + 4, length);
        ok = readMessage(incoming);
        delete incoming;
    }
    // The reactor goes before the sockets made here and the network closes last, when nothing uses
    // it any more.
    delete reactor;
    delete client;
    delete listener;
    Network::CloseNetwork();
    outcome.loopback = ok;
}

} // namespace ZelmTest::HostMemory
