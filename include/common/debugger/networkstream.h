// A read-only stream whose bytes live on the debugger client's side: each read asks the client
// for them, at most 64 bytes per request, and waits at the stream's own gate until they came.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/debugger/mutexgate.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorystream.h"
#include "common/string.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common::Debugger {

class Server;

// Held by counted handle (SharedPtr<NetworkStream>): the server keeps one while the stream is
// registered, Server::getNetworkStream hands out more, and the stream lives until the last
// handle goes. Hold a handle for as long as you read.
//
// A stream is released when its client deregisters it, when that client disconnects, or when
// the server stops: a reader that waits is let go with the bytes that had arrived, isClosed()
// turns true, and every later read and seek fails (0) without asking anyone, with an Error
// record instead of an assertion: the host cannot see a release coming.
class ZELM_COMMON_API NetworkStream : public IO::Stream, public LockedReferenceCounted
{
public:
    // The most bytes one request asks for.
    static constexpr std::uint32_t MAX_REQUEST_BYTES = 64;

    // Created by Server::registerNetworkStream on the server thread, which becomes the secure
    // thread of the stream's gate.
    NetworkStream(Server* server, std::uint32_t networkStreamID, const BasicString<char>& name, std::uint32_t length,
                  std::uint32_t connectionID);
    // Closes the stream; waits until a reader it let go has left read.
    ~NetworkStream() override;

    NetworkStream(const NetworkStream&) = delete;
    NetworkStream& operator=(const NetworkStream&) = delete;

    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return true; }
    bool isClosed() const override;

    std::uint64_t getLength() const override;
    // The position of the next byte to ask for; it moves by the bytes each answer delivers.
    std::uint64_t getPosition() const override;
    const BasicString<char>& getName() const override { return mName; }

    // Blocks until numBytes arrived, the client stopped delivering (an empty answer), or the
    // stream was closed or released; returns the bytes copied into dstBuffer, never more than
    // numBytes. One reader at a time; refused (0) on the server thread, which would have to
    // let it through, and for a count of 2^32 - 1 or more. A read that throws (out of memory
    // before its request is out) leaves the stream as it was.
    std::uint64_t read(void* dstBuffer, std::uint64_t numBytes) override;
    // Refused: the stream is read-only.
    void write(const void* buffer, std::uint64_t numBytes) override;
    // Uses the low 32 bits of offset. A position outside 0 to the length is reported and kept.
    // After the release: 0, the position unchanged.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    void flush() override {}
    // Lets a waiting reader go with what had arrived; the length and position become 0.
    void close() override;

    std::uint32_t getNetworkStreamID() const { return mNetworkStreamID; }
    std::uint32_t getConnectionID() const { return mConnectionID; }

    // Sends the next request of the read in progress. Called with the stream's state lock held.
    bool askData();
    // Takes one answer of the client; on the server thread, under the server mutex.
    bool updateData(IO::Stream* dataStream);
    // By the server, under its mutex: the stream leaves the server for good (see above).
    void release();

private:
    // Where the read in progress stands; guarded by mStateMutex.
    enum ReadState
    {
        READ_IDLE,
        READ_WAITING,
        READ_DONE
    };

    // Ends the read in progress and lets its reader pass the gate; state lock held.
    void finishRead();
    void closeLocked();
    bool startRead(void* dstBuffer, std::uint64_t numBytes);
    // Takes back what a read whose first request is not out has set; state lock held.
    void abandonRead();
    std::uint64_t collectRead(std::uint64_t numBytes);
    // updateData's work; state lock held.
    bool takeAnswer(IO::Stream* dataStream);

    std::atomic<Server*> mServer;
    std::uint32_t mNetworkStreamID;
    BasicString<char> mName;
    std::uint32_t mLength;
    std::uint32_t mConnectionID;
    std::int32_t mPosition;
    bool mClosed;
    // Where the read in progress puts its bytes: the reader's own buffer, which stays valid while
    // the reader waits at the gate; answers are copied straight into it.
    std::uint8_t* mTarget;
    // The bytes that arrived for the read in progress.
    std::uint32_t mDelivered;
    // True from the start of a read until its reader collects it.
    bool mHasTarget;
    // The read in progress was let go because memory ran out while an answer was taken.
    bool mShortForMemory = false;
    std::uint32_t mMissingBytes;
    MutexGate mGate;

    // Taken after the server mutex, never before it.
    mutable std::mutex mStateMutex;
    std::condition_variable mReaderLeft;
    ReadState mReadState;
    // Threads inside read; the destructor waits for them.
    std::uint32_t mReaders;
};

} // namespace ZELM::Common::Debugger
