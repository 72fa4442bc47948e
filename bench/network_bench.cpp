// The message format and the packet sender beside hand-written peers on the same data: building
// and reading 1,000 mixed typed values and a 100,000-element float array against a plain
// big-endian encoder and decoder, and framed packets over loopback through the reactor and the
// packet sender against a plain blocking send loop of the same framing; and the cost of one
// reactor pass beside many idle connections.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/network/network.h"
#include "common/network/reactor.h"
#include "common/network/tcppacketsendhandler.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network;
using namespace ZELM::Common::Network::Message;

namespace {

// Called outside the timed loops, so making the stream is not part of any figure. The caller owns
// the result.
std::unique_ptr<Memory::MemoryStream> memoryStream(std::uint32_t blockSize = 65535)
{
    return std::unique_ptr<Memory::MemoryStream>(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream(BasicString<char>("bench"), blockSize));
}

// --- the hand-written peer: the same tagged big-endian bytes into and out of a byte vector ------

struct HandEncoder
{
    // The benchmarks clear this between passes, which keeps the capacity, so the vector grows in
    // the first pass only.
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    // Shifting gives the most significant byte first whatever the host's byte order: 0x01020304
    // becomes 01 02 03 04.
    void u32(std::uint32_t v)
    {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes.insert(bytes.end(), b, b + 4);
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v >> 32));
        u32(std::uint32_t(v));
    }
    // The length goes first and no terminator follows: "agent-name" becomes 00 00 00 0A and then
    // its ten characters.
    void text(const std::string& s)
    {
        u32(std::uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// A cursor over bytes it does not own, which must outlive it. The unread part runs from at up to,
// but not including, end, and each read checks what is left before it touches memory.
struct HandDecoder
{
    const std::uint8_t* at;
    const std::uint8_t* end;

    bool u8(std::uint8_t& v)
    {
        if (at == end)
            return false;
        v = *at++;
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        // A short rest fails without moving the cursor or changing v.
        if (end - at < 4)
            return false;
        // The bytes are widened to unsigned first, so that a leading byte of 0x80 or more is not
        // shifted into the sign bit of an int.
        v = (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
        at += 4;
        return true;
    }
    // If only the low half is missing, the high four bytes have already been consumed, but v keeps
    // its old value.
    bool u64(std::uint64_t& v)
    {
        std::uint32_t high, low;
        if (!u32(high) || !u32(low))
            return false;
        v = (std::uint64_t(high) << 32) | low;
        return true;
    }
    // The byte is consumed even when it does not match, so a caller cannot try another tag at the
    // same place.
    bool tag(std::uint8_t expected)
    {
        std::uint8_t t;
        return u8(t) && t == expected;
    }
    bool text(std::string& s)
    {
        std::uint32_t n;
        // The length is compared with the bytes left before any are copied, so a length that is
        // too large fails and does not read past end.
        if (!u32(n) || std::uint32_t(end - at) < n)
            return false;
        s.assign(reinterpret_cast<const char*>(at), n);
        at += n;
        return true;
    }
};

// --- 1,000 mixed values: int, float, double, string, uint64, Vec3f and bool in turn -------------

constexpr int MIXED_COUNT = 1000;

// The cycle of types must stay in step with handBuildMixed, readMixed and handReadMixed. As 1000
// is 142 * 7 + 6, the first six kinds occur 143 times and the bool 142 times.
void buildMixed(MessageBuilder& builder)
{
    // Made once per message and not once for each of the 143 strings, so the loop measures writing
    // more than string construction.
    const BasicString<char> name("agent-name");
    for (int i = 0; i < MIXED_COUNT; ++i) {
        switch (i % 7) {
        case 0:
            builder.write(i);
            break;
        case 1:
            builder.write(float(i) * 0.5f);
            break;
        case 2:
            builder.write(double(i) * 0.25);
            break;
        case 3:
            builder.write(name);
            break;
        case 4:
            // The cast makes the argument a 64-bit value, in line with the eight bytes the hand
            // encoder writes for this case.
            builder.write(static_cast<unsigned long long>(i) << 20);
            break;
        case 5:
            builder.write(Math::Vec3<float>(float(i), 1.0f, 2.0f));
            break;
        case 6:
            // Seven is odd, so the flag alternates from one round to the next: true for i = 6,
            // false for i = 13.
            builder.write(i % 2 == 0);
            break;
        }
    }
}

// Each value is a one-byte type tag followed by its big-endian payload, and the tags must be those
// the builder writes. One round of seven takes 5 + 5 + 9 + 15 + 9 + 13 + 2 = 58 bytes, so the
// whole message is 142 * 58 + 56 = 8292 bytes.
void handBuildMixed(HandEncoder& e)
{
    const std::string name("agent-name");
    for (int i = 0; i < MIXED_COUNT; ++i) {
        switch (i % 7) {
        case 0:
            e.u8(3), e.u32(std::uint32_t(i));
            break;
        case 1:
            // Sends the bit pattern, where a numeric conversion would lose the fraction: for i = 1
            // the value 0.5f goes out as 3F 00 00 00.
            e.u8(9), e.u32(std::bit_cast<std::uint32_t>(float(i) * 0.5f));
            break;
        case 2:
            e.u8(10), e.u64(std::bit_cast<std::uint64_t>(double(i) * 0.25));
            break;
        case 3:
            e.u8(11), e.text(name);
            break;
        case 4:
            e.u8(8), e.u64(std::uint64_t(i) << 20);
            break;
        case 5:
            e.u8(20), e.u32(std::bit_cast<std::uint32_t>(float(i))), e.u32(std::bit_cast<std::uint32_t>(1.0f)),
                e.u32(std::bit_cast<std::uint32_t>(2.0f));
            break;
        case 6:
            e.u8(0), e.u8(i % 2 == 0 ? 1 : 0);
            break;
        }
    }
}

// The type of each variable selects the read, so the cases must follow the order of buildMixed. A
// failed read does not end the loop, but &= keeps the result false from then on.
bool readMixed(MessageReader& reader)
{
    int i32 = 0;
    float f32 = 0;
    double f64 = 0;
    BasicString<char> text;
    unsigned long long u64 = 0;
    Math::Vec3<float> v3;
    bool flag = false;
    bool ok = true;
    for (int i = 0; i < MIXED_COUNT; ++i) {
        switch (i % 7) {
        case 0:
            ok &= reader.read(i32);
            break;
        case 1:
            ok &= reader.read(f32);
            break;
        case 2:
            ok &= reader.read(f64);
            break;
        case 3:
            ok &= reader.read(text);
            break;
        case 4:
            ok &= reader.read(u64);
            break;
        case 5:
            ok &= reader.read(v3);
            break;
        case 6:
            ok &= reader.read(flag);
            break;
        }
    }
    // Marks the last value of each kind as used, so that the decoding cannot be optimized away.
    benchmark::DoNotOptimize(i32), benchmark::DoNotOptimize(f32), benchmark::DoNotOptimize(f64);
    benchmark::DoNotOptimize(u64), benchmark::DoNotOptimize(v3), benchmark::DoNotOptimize(flag);
    return ok;
}

// Within a value, && stops at a wrong tag and leaves the payload unread. The loop still goes on to
// the next value, with the result already fixed at false.
bool handReadMixed(HandDecoder& d)
{
    std::uint32_t u32v = 0, x = 0, y = 0, z = 0;
    std::uint64_t u64v = 0;
    std::uint8_t flag = 0;
    std::string text;
    bool ok = true;
    for (int i = 0; i < MIXED_COUNT; ++i) {
        switch (i % 7) {
        case 0:
            ok &= d.tag(3) && d.u32(u32v);
            break;
        case 1:
            ok &= d.tag(9) && d.u32(u32v);
            break;
        case 2:
            ok &= d.tag(10) && d.u64(u64v);
            break;
        case 3:
            ok &= d.tag(11) && d.text(text);
            break;
        case 4:
            ok &= d.tag(8) && d.u64(u64v);
            break;
        case 5:
            ok &= d.tag(20) && d.u32(x) && d.u32(y) && d.u32(z);
            break;
        case 6:
            ok &= d.tag(0) && d.u8(flag);
            break;
        }
    }
    benchmark::DoNotOptimize(u32v), benchmark::DoNotOptimize(u64v), benchmark::DoNotOptimize(x);
    return ok;
}

std::vector<std::uint8_t> contents(IO::Stream& stream)
{
    std::vector<std::uint8_t> bytes(stream.getLength());
    // Writing leaves the position behind the last byte, so the stream is rewound to read it from
    // the start.
    stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    stream.read(bytes.data(), bytes.size());
    return bytes;
}

void BM_MessageBuilder_Mixed1000(benchmark::State& state)
{
    auto stream = memoryStream();
    for (auto _ : state) {
        // Each pass writes its message over the previous one. Without the rewind the stream would
        // grow with every iteration, and getLength below would no longer be the size of a single
        // message.
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        MessageBuilder builder(stream.get(), true);
        buildMixed(builder);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream->getLength()));
    // kIsRate divides the total by the elapsed time, and every iteration counts as 1000 values.
    state.counters["values/s"] =
        benchmark::Counter(double(state.iterations()) * MIXED_COUNT, benchmark::Counter::kIsRate);
}

void BM_HandEncoder_Mixed1000(benchmark::State& state)
{
    HandEncoder encoder;
    for (auto _ : state) {
        encoder.bytes.clear();
        handBuildMixed(encoder);
        benchmark::DoNotOptimize(encoder.bytes.data());
    }
    // The peer writes exactly the builder's bytes.
    auto stream = memoryStream();
    // This check runs after the timed loop and compares with the bytes of the last pass. If a tag
    // or a width changes on one side only, the run is reported as an error, so two different
    // formats are not compared.
    MessageBuilder builder(stream.get(), true);
    buildMixed(builder);
    if (contents(*stream) != encoder.bytes)
        state.SkipWithError("the hand encoder's bytes differ from the builder's");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(encoder.bytes.size()));
    state.counters["values/s"] =
        benchmark::Counter(double(state.iterations()) * MIXED_COUNT, benchmark::Counter::kIsRate);
}

void BM_MessageReader_Mixed1000(benchmark::State& state)
{
    auto stream = memoryStream();
    MessageBuilder builder(stream.get(), true);
    buildMixed(builder);
    for (auto _ : state) {
        // The loop does not rewind the stream, so it relies on a new reader starting at the first
        // value. Otherwise readMixed returns false and the run is marked as failed.
        MessageReader reader(stream.get(), true);
        if (!readMixed(reader))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream->getLength()));
    state.counters["values/s"] =
        benchmark::Counter(double(state.iterations()) * MIXED_COUNT, benchmark::Counter::kIsRate);
}

void BM_HandDecoder_Mixed1000(benchmark::State& state)
{
    HandEncoder encoder;
    handBuildMixed(encoder);
    for (auto _ : state) {
        // A new decoder puts the cursor back on the first byte, and the encoded bytes themselves
        // are only read.
        HandDecoder decoder{encoder.bytes.data(), encoder.bytes.data() + encoder.bytes.size()};
        if (!handReadMixed(decoder))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(encoder.bytes.size()));
    state.counters["values/s"] =
        benchmark::Counter(double(state.iterations()) * MIXED_COUNT, benchmark::Counter::kIsRate);
}

// --- a 100,000-element float array --------------------------------------------------------------

constexpr std::size_t FLOAT_COUNT = 100000;

// Both the library's side and the hand-written side take their array from here, so they encode the
// same numbers.
Container::Vector<float> floats()
{
    Container::Vector<float> values(Interface::getGlobalAllocator());
    for (std::size_t i = 0; i < FLOAT_COUNT; ++i)
        values.push_back(float(i) * 0.001f);
    return values;
}

void BM_MessageBuilder_FloatArray(benchmark::State& state)
{
    const Container::Vector<float> values = floats();
    auto stream = memoryStream();
    for (auto _ : state) {
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        MessageBuilder builder(stream.get(), true);
        builder.write(values);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream->getLength()));
}

void BM_HandEncoder_FloatArray(benchmark::State& state)
{
    const Container::Vector<float> values = floats();
    HandEncoder encoder;
    for (auto _ : state) {
        encoder.bytes.clear();
        // An array has one tag and one count for all its elements, which carry no tags of their
        // own. That makes 1 + 4 + 400,000 = 400,005 bytes, where separately tagged floats would
        // take 500,000.
        encoder.u8(137);
        encoder.u32(std::uint32_t(values.size()));
        for (float value : values)
            encoder.u32(std::bit_cast<std::uint32_t>(value));
        benchmark::DoNotOptimize(encoder.bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(encoder.bytes.size()));
}

void BM_MessageReader_FloatArray(benchmark::State& state)
{
    auto stream = memoryStream();
    MessageBuilder builder(stream.get(), true);
    builder.write(floats());
    // Declared ahead of the loop so that its storage can serve again in later passes.
    Container::Vector<float> values(Interface::getGlobalAllocator());
    for (auto _ : state) {
        MessageReader reader(stream.get(), true);
        if (!reader.read(values))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream->getLength()));
}

void BM_HandDecoder_FloatArray(benchmark::State& state)
{
    HandEncoder encoder;
    encoder.u8(137);
    encoder.u32(FLOAT_COUNT);
    for (float value : floats())
        encoder.u32(std::bit_cast<std::uint32_t>(value));
    std::vector<float> values;
    for (auto _ : state) {
        HandDecoder decoder{encoder.bytes.data(), encoder.bytes.data() + encoder.bytes.size()};
        std::uint32_t count = 0;
        // The product is formed in size_t, because a count of 0x40000000 times 4 would wrap to 0
        // in 32 bits and pass the test.
        if (!decoder.tag(137) || !decoder.u32(count) || std::size_t(decoder.end - decoder.at) < std::size_t(count) * 4)
            state.SkipWithError("read failed");
        values.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t raw = 0;
            decoder.u32(raw);
            values[i] = std::bit_cast<float>(raw);
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(encoder.bytes.size()));
}

// --- framed packets over loopback ---------------------------------------------------------------

struct NetworkSession
{
    // The benchmarks declare the session before any socket, so the network is closed only after
    // their sockets have been deleted.
    NetworkSession() { Network::InitializeNetwork(); }
    ~NetworkSession() { Network::CloseNetwork(); }
};

void setBlocking(int handle)
{
    // Reads the current flags and clears one bit, so the descriptor's other status flags survive.
    fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
}

// TCP keeps no message boundaries: 64 bytes may arrive as 40 and then 24, so the loop goes on
// until count bytes are in. A closed connection or an error gives false, and a count of 0 succeeds
// without a call to recv.
bool recvAll(int handle, void* buffer, std::size_t count)
{
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t got = recv(handle, at, count, 0);
        if (got <= 0)
            return false;
        at += got;
        count -= std::size_t(got);
    }
    return true;
}

bool sendAll(int handle, const void* buffer, std::size_t count)
{
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where the default signal would end the process.
        const ssize_t sent = send(handle, at, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        count -= std::size_t(sent);
    }
    return true;
}

// The receiving side of both runs: a blocking loop that reads packets (length, then body) until it
// has count of them; returns the body bytes received.
std::uint64_t receivePackets(int handle, std::uint64_t count)
{
    // Reused for all packets. Shrinking keeps the capacity, so packets of equal size cause one
    // allocation.
    std::vector<std::uint8_t> body;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t prefix[4];
        // If the connection ends early, the result covers complete packets only, and the part of a
        // broken one is left out.
        if (!recvAll(handle, prefix, 4))
            return total;
        // Big-endian like the senders' prefix: 00 00 00 40 is a body of 64 bytes.
        const std::uint32_t length = (std::uint32_t(prefix[0]) << 24) | (std::uint32_t(prefix[1]) << 16) |
                                     (std::uint32_t(prefix[2]) << 8) | prefix[3];
        body.resize(length);
        if (!recvAll(handle, body.data(), length))
            return total;
        total += length;
    }
    return total;
}

// A connected pair over loopback made through the library's sockets: the sending side is
// server, the receiving side's descriptor is left blocking for the receiver thread.
struct LoopbackPair
{
    LoopbackPair()
    {
        auto* listener = new (Interface::getGlobalAllocator()) Sockets::TCPSocket();
        // Port 0 lets the system pick a free port, which getsockname then reports, so no fixed
        // port can collide with another program's.
        listener->listen(Sockets::HostAddress(Sockets::IPV4(127, 0, 0, 1), 0), 4);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(listener->getHandle(), reinterpret_cast<sockaddr*>(&bound), &length);
        client = new (Interface::getGlobalAllocator()) Sockets::TCPSocket();
        // One thread can do both ends, because the system completes the handshake from the listen
        // queue before accept is called. The port is in network byte order and needs ntohs.
        client->connect(Sockets::HostAddress(Sockets::IPV4(127, 0, 0, 1), ntohs(bound.sin_port)));
        // Waits up to five seconds until a connection is pending, so that accept has one to take
        // even on a listener that does not block.
        pollfd waiting{listener->getHandle(), POLLIN, 0};
        poll(&waiting, 1, 5000);
        server = listener->accept(nullptr);
        delete listener;
        // On a non-blocking descriptor recv would return -1 whenever no data is there yet, and
        // recvAll would take that for the end of the connection.
        setBlocking(client->getHandle());
    }
    // The server end is not deleted here: BM_BlockingSendLoop deletes it itself, and
    // BM_ReactorPacketSender hands it to its send handler.
    ~LoopbackPair() { delete client; }

    Sockets::TCPSocket* client = nullptr;
    Sockets::TCPSocket* server = nullptr;
};

// A message stream that counts its deletion, so the feeder knows how far the sender has come.
class CountedStream : public Memory::MemoryStream
{
public:
    CountedStream(std::uint32_t blockSize, std::atomic<std::uint64_t>& deleted)
        : MemoryStream(BasicString<char>("stream"), blockSize), mDeleted(deleted)
    {
    }
    // Relaxed order is enough, as the counter is only a tally and no other data is published
    // through it.
    ~CountedStream() override { mDeleted.fetch_add(1, std::memory_order_relaxed); }

private:
    // A reference, so the counter must outlive every stream that is still queued.
    std::atomic<std::uint64_t>& mDeleted;
};

// The benchmark's own thread queues messages and drives the reactor, while a second thread drains
// the other end. The number of deleted streams links the two halves of the loop: it shows how many
// messages the sender has finished with, and so when to queue more and when to stop.
void BM_ReactorPacketSender(benchmark::State& state)
{
    const std::uint64_t count = std::uint64_t(state.range(0));
    const std::uint32_t size = std::uint32_t(state.range(1));
    NetworkSession session;
    const std::vector<std::uint8_t> payload(size, 0x5A);
    std::uint64_t received = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* pair = new LoopbackPair;
        auto* reactor = new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(1000000));
        auto* sender = new (Interface::getGlobalAllocator()) TCPPacketSendHandler(pair->server, reactor);
        reactor->registerEventHandler(sender);
        std::atomic<std::uint64_t> deleted{0};
        // The connection, the reactor and the thread are set up while the clock is stopped. The
        // thread adds to received, which this thread reads only after the join.
        std::thread receiver([&] { received += receivePackets(pair->client->getHandle(), count); });
        state.ResumeTiming();

        // A few messages queued ahead keep the sender busy without holding all of them in memory.
        std::uint64_t queued = 0;
        while (deleted.load(std::memory_order_relaxed) < count) {
            // At most eight messages are outstanding, so with 1 MiB messages about 8 MiB are held
            // and not 1000. Only queued streams are ever counted as deleted, so the unsigned
            // difference cannot wrap.
            while (queued < count && queued - deleted.load(std::memory_order_relaxed) < 8) {
                auto* message =
                    new (Interface::getGlobalAllocator()) CountedStream(size < 65535 ? size : 65535, deleted);
                message->write(payload.data(), payload.size());
                // The stream is left to the sender from here on. Its deletion there is what
                // advances the counter, so deleting it here as well would destroy it twice.
                sender->queueMessage(message);
                ++queued;
            }
            // The three calls make up one pass, and a failure in one skips the rest.
            if (!reactor->removeDirtyConnections() || !reactor->handleEvents() || !reactor->handleNoSocketHandlers()) {
                state.SkipWithError("reactor pass failed");
                break;
            }
        }
        // Still on the clock, so the time covers the arrival of the data and not just its
        // hand-over to the socket.
        receiver.join();

        state.PauseTiming();
        // Done while deleted is still in scope, because any stream destroyed along with the
        // reactor would count itself there.
        delete reactor;
        delete pair;
        state.ResumeTiming();
    }
    // Counts packet bodies without their four-byte prefixes, summed over the iterations: 6,400,000
    // bytes for 100,000 packets of 64.
    state.SetBytesProcessed(std::int64_t(received));
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations()) * double(count), benchmark::Counter::kIsRate);
}

void BM_BlockingSendLoop(benchmark::State& state)
{
    const std::uint64_t count = std::uint64_t(state.range(0));
    const std::uint32_t size = std::uint32_t(state.range(1));
    NetworkSession session;
    const std::vector<std::uint8_t> payload(size, 0x5A);
    std::uint64_t received = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* pair = new LoopbackPair;
        // With a blocking descriptor send waits when the socket buffer is full, where it would
        // otherwise return -1 and sendAll would give up.
        setBlocking(pair->server->getHandle());
        std::thread receiver([&] { received += receivePackets(pair->client->getHandle(), count); });
        state.ResumeTiming();

        // The same framing that receivePackets expects: a size of 1 << 20 becomes 00 10 00 00.
        const std::uint8_t prefix[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                        std::uint8_t(size)};
        for (std::uint64_t i = 0; i < count; ++i)
            if (!sendAll(pair->server->getHandle(), prefix, 4) ||
                !sendAll(pair->server->getHandle(), payload.data(), payload.size())) {
                state.SkipWithError("send failed");
                // Leaves only the packet loop, since the receiver thread must still be joined.
                break;
            }
        receiver.join();

        state.PauseTiming();
        delete pair->server;
        delete pair;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(received));
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations()) * double(count), benchmark::Counter::kIsRate);
}

// --- one reactor pass beside idle connections -------------------------------------------------

// A read handler that leaves its socket as it is: a socket with a byte waiting stays readable, so
// every pass's wait returns at once and the pass's own cost is what is measured.
class IdleReader : public EventHandler
{
public:
    explicit IdleReader(Sockets::Socket* socket) : EventHandler(EVENTTYPE_READ, socket) {}
    bool start() override { return true; }
    bool handle() override { return true; }
};

// range(0) idle connections (a reader and a sender each, as a debugger connection has) and one
// connection with a byte always waiting; one iteration is one reactor pass.
void BM_Reactor_PassBesideIdleConnections(benchmark::State& state)
{
    // Counts connections, each of which needs two descriptors in this process. With 1000 idle ones
    // the limit has to be at least 2064, which includes 64 to spare for everything else.
    const auto idle = static_cast<std::size_t>(state.range(0));
    NetworkSession session;
    // Both ends of every connection live in this process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Kept so that the last line can put it back, as the limit applies to the whole process and
    // would carry over to later benchmarks.
    const rlimit saved = limit;
    if (limit.rlim_cur < 2 * idle + 64) {
        // A process may raise its soft limit as far as the hard one without extra rights.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Tested again because the hard limit may itself be too low.
    if (limit.rlim_cur < 2 * idle + 64) {
        state.SkipWithError("descriptor limit too low");
        return;
    }
    auto* listener = new (Interface::getGlobalAllocator()) Sockets::TCPSocket();
    listener->listen(Sockets::HostAddress(Sockets::IPV4(127, 0, 0, 1), 0), 4096);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener->getHandle(), reinterpret_cast<sockaddr*>(&bound), &length);
    const Sockets::HostAddress address(Sockets::IPV4(127, 0, 0, 1), ntohs(bound.sin_port));
    auto* reactor = new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(1000000));
    std::vector<Sockets::TCPSocket*> clients;
    bool ready = true;
    // The bound is inclusive, which gives idle + 1 connections. The last one made is the active
    // one, so an argument of 0 still leaves one to serve.
    for (std::size_t i = 0; i <= idle && ready; ++i) {
        auto* client = new (Interface::getGlobalAllocator()) Sockets::TCPSocket();
        // Stored before the connection is tried, so the clean-up loop also deletes a client that
        // failed to connect.
        clients.push_back(client);
        pollfd waiting{listener->getHandle(), POLLIN, 0};
        Sockets::TCPSocket* server = nullptr;
        if (client->connect(address) && poll(&waiting, 1, 5000) == 1)
            server = listener->accept(nullptr);
        // Both handlers share the one server socket. The chain stops at the first failure, so no
        // handler is made for a null socket.
        ready =
            server && reactor->registerEventHandler(new (Interface::getGlobalAllocator()) IdleReader(server)) &&
            reactor->registerEventHandler(new (Interface::getGlobalAllocator()) TCPPacketSendHandler(server, reactor));
    }
    const char byte = 1;
    // This byte is never read, so the last connection stays readable for the whole run.
    ready = ready && clients.back()->send(&byte, 1, 0) == 1;
    // Ten untimed passes come first, so that work done only in the first passes after registration
    // stays out of the figure.
    for (int i = 0; i < 10 && ready; ++i)
        ready = reactor->removeDirtyConnections() && reactor->handleEvents() && reactor->handleNoSocketHandlers();
    if (!ready)
        state.SkipWithError("connections not served");
    for (auto _ : state) {
        // Leaves the loop without returning, so that the deletions below still run after a failed
        // set-up.
        if (!ready)
            break;
        if (!reactor->removeDirtyConnections() || !reactor->handleEvents() || !reactor->handleNoSocketHandlers()) {
            state.SkipWithError("reactor pass failed");
            break;
        }
    }
    delete reactor;
    for (Sockets::TCPSocket* client : clients)
        delete client;
    delete listener;
    setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace

// The run without idle connections is the baseline, and the difference between the two is what
// 1000 idle ones add to a pass.
BENCHMARK(BM_Reactor_PassBesideIdleConnections)->Arg(0)->Arg(1000);
BENCHMARK(BM_MessageBuilder_Mixed1000);
BENCHMARK(BM_HandEncoder_Mixed1000);
BENCHMARK(BM_MessageReader_Mixed1000);
BENCHMARK(BM_HandDecoder_Mixed1000);
BENCHMARK(BM_MessageBuilder_FloatArray);
BENCHMARK(BM_HandEncoder_FloatArray);
BENCHMARK(BM_MessageReader_FloatArray);
BENCHMARK(BM_HandDecoder_FloatArray);
// One iteration already moves 100,000 small packets or 1000 MiB, so it is not repeated. Real time
// is used because the work is shared with the receiver thread, whose CPU time the main thread's
// clock would miss.
BENCHMARK(BM_ReactorPacketSender)
    ->Args({100000, 64})
    ->Args({1000, 1 << 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The arguments and settings equal those of the reactor run, so the two rates can be compared
// directly.
BENCHMARK(BM_BlockingSendLoop)
    ->Args({100000, 64})
    ->Args({1000, 1 << 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
