#include "common/debugger/networkstream.h"

#include <memory>
#include <new>
#include <utility>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/debugger/modulelink.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/memory/outofmemory.h"
#include "common/memory/ownallocator.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"

namespace ZELM::Common::Debugger {

using DebuggerText::peerText;
using DebuggerText::Text;
using DebuggerText::toText;

namespace {

constexpr std::uint64_t MAX_UINT32 = 0xFFFFFFFFu;

// A record of a read's or a seek's outcome that finds no memory is dropped: the outcome stands.
// The record names the function that reports, not the step run for it.
#define Z_STREAM_PEER_ERROR(message)                                                                                   \
    Memory::absorbOutOfMemory([&, signature = __PRETTY_FUNCTION__] {                                                   \
        Network::Message::PeerReport::logPeerError((message), signature, __FILE__, __LINE__);                          \
    })

} // namespace

NetworkStream::NetworkStream(Server* server, std::uint32_t networkStreamID, const BasicString<char>& name,
                             std::uint32_t length, std::uint32_t connectionID)
    : mServer(server), mNetworkStreamID(networkStreamID), mName(name), mLength(length), mConnectionID(connectionID),
      mPosition(0), mClosed(false), mTarget(nullptr), mDelivered(0), mHasTarget(false), mMissingBytes(0),
      mReadState(READ_IDLE), mReaders(0)
{
    mGate.activate();
}

NetworkStream::~NetworkStream()
{
    std::unique_lock<std::mutex> lock(mStateMutex);
    mServer = nullptr;
    closeLocked();
    // A reader let go above may still be copying out of its buffer.
    mReaderLeft.wait(lock, [this] { return mReaders == 0; });
}

bool NetworkStream::isClosed() const
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mClosed;
}

std::uint64_t NetworkStream::getLength() const
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mLength;
}

std::uint64_t NetworkStream::getPosition() const
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(mPosition));
}

std::uint64_t NetworkStream::read(void* dstBuffer, std::uint64_t numBytes)
{
    // The answers are copied into dstBuffer as they arrive, on the server thread.
    if (!dstBuffer && numBytes > 0)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "The destination buffer of a read from a MemoryStream cannot be NULL", "dstBuffer");
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        ++mReaders;
    }
    // Counted out on every way out: a read that throws must not leave a later deletion waiting.
    struct Leaving
    {
        NetworkStream& mStream;
        ~Leaving()
        {
            std::lock_guard<std::mutex> lock(mStream.mStateMutex);
            --mStream.mReaders;
            mStream.mReaderLeft.notify_all();
        }
    } leaving{*this};
    if (!startRead(dstBuffer, numBytes))
        return 0;
    mGate.enterPublic();
    return collectRead(numBytes);
}

// True when the first request is out and the reader is to wait at the gate.
bool NetworkStream::startRead(void* dstBuffer, std::uint64_t numBytes)
{
    Z_ASSERT_AS(numBytes < MAX_UINT32, "numBytes < Z_MAX_UINT32",
                "NetworkStream doesn't support reading more bytes than Z_MAX_UINT32");
    // A request carries a 32-bit count: a larger read could never be filled as asked.
    if (numBytes >= MAX_UINT32)
        return false;
    Server* server = mServer.load();
    // Released: nobody is left to ask. The host cannot see it coming, so it is no caller error.
    if (!server) {
        Z_STREAM_PEER_ERROR("Tried to read NetworkStream " + peerText(mName) + " after its release");
        return false;
    }
    if (server->isServerThread()) {
        Z_REPORT("NetworkStream ", mName, " can't be read on the debugger server thread: it delivers the data");
        return false;
    }
    // The server mutex first: a release (which takes it too) cannot come between the check
    // below and the request, so a request never reaches a connection that another client got.
    MutexHolder serverLock(server->getMutex());
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mServer.load() != server) {
        Z_STREAM_PEER_ERROR("Tried to read NetworkStream " + peerText(mName) + " after its release");
        return false;
    }
    const std::int64_t end = static_cast<std::int64_t>(mPosition) + static_cast<std::int64_t>(numBytes);
    if (end > static_cast<std::int64_t>(mLength)) {
        const std::int64_t left = static_cast<std::int64_t>(mLength) - mPosition;
        Z_ASSERT_AS(false, "mPosition + numBytes <= mLength", "Tried to read (", numBytes, ") bytes but from pos (",
                    mPosition, ") to end (", mLength, ") are only (", left, ") bytes left");
    }
    if (mReadState != READ_IDLE) {
        Z_REPORT("NetworkStream supports only one thread asking for data via network: ", mName, " is already occupied");
        return false;
    }
    mMissingBytes = static_cast<std::uint32_t>(numBytes);
    mTarget = static_cast<std::uint8_t*>(dstBuffer);
    mDelivered = 0;
    mHasTarget = true;
    mShortForMemory = false;
    mReadState = READ_WAITING;
    // A read whose first request is not out leaves the stream as it found it, also when the
    // request ran out of memory: nothing was asked, so no answer can come for it.
    bool asked = false;
    try {
        asked = askData();
    } catch (...) {
        abandonRead();
        throw;
    }
    if (!asked) {
        abandonRead();
        Z_REPORT("Failed to ask for more data within NetworkStream");
        return false;
    }
    return true;
}

void NetworkStream::abandonRead()
{
    mTarget = nullptr;
    mHasTarget = false;
    mMissingBytes = 0;
    mReadState = READ_IDLE;
}

std::uint64_t NetworkStream::collectRead(std::uint64_t numBytes)
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    mReadState = READ_IDLE;
    mMissingBytes = 0;
    const bool hadTarget = mHasTarget;
    mHasTarget = false;
    mTarget = nullptr;
    if (!hadTarget) {
        Z_ASSERT_AS(false, "mDataBuffer != NULL", "NetworkStream hasn't set his internal Buffer");
        return 0;
    }
    // The answers were copied into the reader's buffer as they came, never beyond numBytes.
    const std::uint64_t received = mDelivered;
    // Memory ran out where the server took an answer: that was reported where it happened.
    const bool shortForMemory = std::exchange(mShortForMemory, false);
    if (received < numBytes && !shortForMemory) {
        Z_STREAM_PEER_ERROR("NetworkStream didn't receive complete length: (" + toText(numBytes) + ") wanted (" +
                            toText(received) + ") received");
        Z_STREAM_PEER_ERROR("NetworkStream couldn't read the complete received data");
    }
    return received;
}

void NetworkStream::write(const void*, std::uint64_t)
{
    Z_REPORT("Write not supported in NetworkStream");
}

std::uint64_t NetworkStream::seek(std::int64_t offset, SeekOrigin origin)
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    // A length checked just before may have become 0 when the client went: the seek fails
    // without blaming the host.
    if (!mServer.load()) {
        Z_STREAM_PEER_ERROR("Tried to seek in NetworkStream " + peerText(mName) + " after its release");
        return 0;
    }
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(offset));
    std::uint32_t target;
    switch (origin) {
    case SEEKORIGIN_CURRENT:
        target = static_cast<std::uint32_t>(mPosition) + low;
        break;
    case SEEKORIGIN_END:
        target = mLength + low;
        break;
    case SEEKORIGIN_BEGIN:
        target = low;
        break;
    default:
        Z_REPORT("Invalid SeekOrigin in origin specified");
        return 0;
    }
    const auto position = static_cast<std::int32_t>(target);
    if (position < 0 || static_cast<std::uint32_t>(position) > mLength)
        Z_REPORT("Offset leads out of range of the stream");
    mPosition = position;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(mPosition));
}

void NetworkStream::close()
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    closeLocked();
}

void NetworkStream::closeLocked()
{
    if (mReadState == READ_WAITING)
        finishRead();
    mPosition = 0;
    mLength = 0;
    mClosed = true;
}

void NetworkStream::release()
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    mServer = nullptr;
    closeLocked();
}

void NetworkStream::finishRead()
{
    mReadState = READ_DONE;
    mMissingBytes = 0;
    // Remembered by the gate when the reader has not reached it yet.
    mGate.allowOnePublicPass();
}

bool NetworkStream::askData()
{
    Server* server = mServer.load();
    const std::uint32_t count = mMissingBytes < MAX_REQUEST_BYTES ? mMissingBytes : MAX_REQUEST_BYTES;
    std::unique_ptr<Memory::MemoryStream> stream(
        new (Memory::ownOrGlobal(mAllocator)) Memory::MemoryStream(BasicString<char>("NetworkStream askData"), 65535));
    stream->open();
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(Protocol::askDataNetworkStreamMessage));
        builder.write(mNetworkStreamID);
        builder.write(static_cast<std::uint32_t>(mPosition));
        builder.write(count);
    }
    if (!server || !server->sendMessage(mConnectionID, stream.get())) {
        Z_REPORT("Couldn't send returning message back to client");
        return false;
    }
    stream.release();
    return true;
}

bool NetworkStream::updateData(IO::Stream* dataStream)
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    // Whatever fails here (the answer's stream, or the next request for lack of memory) lets a
    // waiting reader go with what arrived: no answer would come for it.
    try {
        return takeAnswer(dataStream);
    } catch (Memory::OutOfMemoryException*) {
        // The client's answer came whole: what the read lacks is no fault of the client's.
        if (mReadState == READ_WAITING) {
            mShortForMemory = true;
            finishRead();
        }
        throw;
    } catch (...) {
        if (mReadState == READ_WAITING)
            finishRead();
        throw;
    }
}

bool NetworkStream::takeAnswer(IO::Stream* dataStream)
{
    const std::uint64_t length = dataStream->getLength();
    if (length >= MAX_UINT32)
        Z_PEER_ERROR("NetworkStream received data stream with length > Z_MAX_UINT32");
    std::uint32_t taken = static_cast<std::uint32_t>(length);
    dataStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    // Only a read that waits takes bytes: an answer after the read ended (or before one began)
    // must not end the next read early.
    const std::uint32_t missing = mReadState == READ_WAITING ? mMissingBytes : 0;
    if (taken > missing) {
        Z_PEER_ERROR("NetworkStream received more data than needed");
        taken = missing;
    }
    if (mReadState != READ_WAITING || !mHasTarget)
        return true;
    // A stream that yields fewer bytes than its length promised delivers only those it gave.
    if (taken > 0)
        taken = static_cast<std::uint32_t>(dataStream->read(mTarget + mDelivered, taken));
    mDelivered += taken;
    mPosition = static_cast<std::int32_t>(static_cast<std::uint32_t>(mPosition) + taken);
    mMissingBytes -= taken;
    // An empty answer while bytes are missing means the client has no more: asking again
    // would only repeat the same question.
    if (mMissingBytes == 0 || length == 0) {
        finishRead();
        return true;
    }
    if (!askData()) {
        Z_REPORT("Failed to ask for more data within NetworkStream");
        finishRead();
        return false;
    }
    return true;
}

} // namespace ZELM::Common::Debugger
