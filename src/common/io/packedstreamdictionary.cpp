#include "common/io/packedstreamdictionary.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debug/logreporter.h"
#include "common/io/bufferedstream.h"
#include "common/io/sectionedstream.h"
#include "common/io/stream.h"
#include "common/memory/memorystream.h"
#include "common/memory/outofmemory.h"
#include "common/memory/ownallocator.h"
#include "common/platform/endian.h"

namespace ZELM::Common::IO {

namespace {

constexpr unsigned char PACKED_DICT_MAGIC = 0x11;
constexpr std::uint32_t PACKED_DICT_VERSION = 1;
constexpr std::uint64_t HEADER_SIZE = 21;
constexpr std::uint64_t TABLE_POSITION_OFFSET = 5;
constexpr std::uint64_t DATA_END_OFFSET = 13;
// The smallest table entry: the name length, an empty name, the start and the end.
constexpr std::uint64_t MIN_ENTRY_SIZE = 4 + 8 + 8;
constexpr std::uint32_t COPY_BUFFER_SIZE = 65536;
// Room for the largest entry and, in the common case of short names, a few hundred of them.
constexpr std::uint32_t TABLE_BUFFER_SIZE = 16384;
static_assert(TABLE_BUFFER_SIZE >= MIN_ENTRY_SIZE + Z_PACKED_DICT_MAXNAMELENGTH);

// Memory for one operation, given back on every way out.
class ScopedBuffer
{
public:
    ScopedBuffer(const SharedPtr<Memory::Allocator>& allocator, std::uint32_t size)
        : mAllocator(allocator), mMemory(static_cast<unsigned char*>(allocator->alloc(size)))
    {
        if (!mMemory)
            Memory::throwOutOfMemory();
    }
    ~ScopedBuffer() { mAllocator->free(mMemory); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;

    unsigned char* get() const { return mMemory; }

private:
    const SharedPtr<Memory::Allocator>& mAllocator;
    unsigned char* mMemory;
};

void putBigEndian32(unsigned char* at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

void putBigEndian64(unsigned char* at, std::uint64_t value)
{
    value = Platform::Endian::swapBytes64(value);
    std::memcpy(at, &value, 8);
}

void writeBigEndian(Stream* stream, std::uint64_t value)
{
    unsigned char bytes[8];
    putBigEndian64(bytes, value);
    stream->write(bytes, 8);
}

// A stream may deliver fewer bytes than asked before its end; only a read that brings
// nothing means the bytes ran out. Returns whether all count bytes came.
bool readFully(Stream* stream, void* buffer, std::uint64_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t got = 0;
    while (got < count) {
        const std::uint64_t more = stream->read(bytes + got, count - got);
        if (more == 0)
            break;
        got += more;
    }
    return got == count;
}

// The size bytes read most significant first, when the read brought all of them (success). A
// short read is reported and yields 0 (which the checks of magic, version, counts and positions
// then refuse); the result is success.
bool bigEndianValue(const unsigned char* bytes, std::uint32_t size, bool success, std::uint64_t& value)
{
    Z_ASSERT(success, "Cannot read from stream, stream corrupted?");
    value = 0;
    if (!success)
        return false;
    for (std::uint32_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return true;
}

bool readBigEndian(Stream* stream, std::uint32_t size, std::uint64_t& value)
{
    unsigned char bytes[8] = {};
    const bool success = readFully(stream, bytes, size);
    return bigEndianValue(bytes, size, success, value);
}

// Blocks of one size for the table's nodes, cut from chunks that come from the dictionary's
// allocator and kept until the dictionary goes, so that a table of many streams is built and
// taken apart without a call into the allocator per node. Used by one thread, as the table is.
class NodePool : public Memory::Allocator
{
public:
    explicit NodePool(const SharedPtr<Memory::Allocator>& parent) : Allocator("NodePool"), mParent(parent) {}
    ~NodePool() override
    {
        while (mChunks) {
            Chunk* next = mChunks->mNext;
            mParent->free(mChunks);
            mChunks = next;
        }
    }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // The first request of a node's size sets the block size (the table asks for nothing but
    // nodes); a larger request goes to the parent.
    void* alloc(std::uint32_t size) override
    {
        if (mBlockSize == 0 && size <= MAX_BLOCK_SIZE)
            mBlockSize =
                (std::max<std::uint32_t>(size, sizeof(FreeBlock)) + BLOCK_ALIGNMENT - 1) & ~(BLOCK_ALIGNMENT - 1);
        if (size > mBlockSize) {
            void* memory = mParent->alloc(size);
            if (memory)
                ++mForeign;
            return memory;
        }
        if (mFree) {
            FreeBlock* block = mFree;
            mFree = block->mNext;
            return block;
        }
        if (mCarved == (mChunks ? mChunks->mBlocks : 0) && !addChunk())
            return nullptr;
        return reinterpret_cast<unsigned char*>(mChunks) + CHUNK_HEADER + mCarved++ * mBlockSize;
    }
    void free(void* p) override
    {
        if (!p)
            return;
        if (mForeign != 0 && !owns(p)) {
            --mForeign;
            mParent->free(p);
            return;
        }
        auto* block = static_cast<FreeBlock*>(p);
        block->mNext = mFree;
        mFree = block;
    }

private:
    struct FreeBlock
    {
        FreeBlock* mNext;
    };
    struct Chunk
    {
        Chunk* mNext;
        std::uint32_t mBlocks;
    };
    static constexpr std::uint32_t BLOCK_ALIGNMENT = 16;
    static constexpr std::uint32_t MAX_BLOCK_SIZE = 1024;
    static constexpr std::uint32_t CHUNK_HEADER = (sizeof(Chunk) + BLOCK_ALIGNMENT - 1) & ~(BLOCK_ALIGNMENT - 1);
    // Chunks double from the first to the last size, so that a small table takes little.
    static constexpr std::uint32_t FIRST_CHUNK_BLOCKS = 32;
    static constexpr std::uint32_t LAST_CHUNK_BLOCKS = 1024;

    bool addChunk()
    {
        const std::uint32_t blocks = mChunks ? std::min(2 * mChunks->mBlocks, LAST_CHUNK_BLOCKS) : FIRST_CHUNK_BLOCKS;
        auto* chunk = static_cast<Chunk*>(mParent->alloc(CHUNK_HEADER + blocks * mBlockSize));
        if (!chunk)
            return false;
        chunk->mNext = mChunks;
        chunk->mBlocks = blocks;
        mChunks = chunk;
        mCarved = 0;
        return true;
    }
    bool owns(const void* p) const
    {
        const auto* at = static_cast<const unsigned char*>(p);
        for (const Chunk* chunk = mChunks; chunk; chunk = chunk->mNext) {
            const auto* first = reinterpret_cast<const unsigned char*>(chunk) + CHUNK_HEADER;
            if (at >= first && at < first + chunk->mBlocks * mBlockSize)
                return true;
        }
        return false;
    }

    SharedPtr<Memory::Allocator> mParent;
    Chunk* mChunks = nullptr;
    // Blocks of the newest chunk handed out so far; older chunks are used up.
    std::uint32_t mCarved = 0;
    std::uint32_t mBlockSize = 0;
    FreeBlock* mFree = nullptr;
    // Requests served by the parent and not yet freed.
    std::uint32_t mForeign = 0;
};

// The pool for a new table; without memory for it, the table takes its nodes from parent one
// by one, as a dictionary that cannot have its pool still works.
SharedPtr<Memory::Allocator> nodePoolOn(const SharedPtr<Memory::Allocator>& parent)
{
    // Before the library is initialised there is no allocator to take the pool from.
    if (!parent)
        return parent;
    SharedPtr<Memory::Allocator> pool = parent;
    Memory::absorbOutOfMemory([&] { pool = SharedPtr<Memory::Allocator>(new (parent) NodePool(parent)); });
    return pool;
}

} // namespace

StreamDictionary::~StreamDictionary() = default;

PackedStreamDictionary::PackedStreamDictionary(bool exclusiveAccess, int bufferSize)
    : mUnderlyingStream(nullptr), mNodePool(nodePoolOn(ownAllocator())), mEntries(mNodePool), mDataEnd(0),
      mHeaderPosition(0), mModified(false), mStreamBufferSize(bufferSize), mExclusiveAccess(exclusiveAccess)
{
}

PackedStreamDictionary::~PackedStreamDictionary()
{
    // A stream that fails while the table is written cannot throw out of a destructor.
    try {
        close();
    } catch (Exceptions::Exception* exception) {
        Z_REPORT("Closing the packed stream dictionary failed: ", exception->getMessage());
        delete exception;
    }
}

const SharedPtr<Memory::Allocator>& PackedStreamDictionary::ownAllocator() const
{
    return Memory::ownOrGlobal(mAllocator);
}

// The checks stay in this one function: its log records name it as their function.
bool PackedStreamDictionary::open(Stream* underlyingStream, bool createNew)
{
    Z_ASSERT(underlyingStream, "Stream cannot be NULL");
    if (!underlyingStream)
        return false;
    // An open dictionary writes its table before it starts over, so no added stream is lost.
    // Writing it may move the new stream too (it may be the same one): the header is still
    // looked for where the caller left it.
    if (mUnderlyingStream) {
        const std::uint64_t callerPosition = underlyingStream->getPosition();
        close();
        if (underlyingStream->canSeek())
            underlyingStream->seek(static_cast<std::int64_t>(callerPosition), Stream::SEEKORIGIN_BEGIN);
    }
    if (!underlyingStream->canRead()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Underlying stream for packed dictionary must be readable");
        return false;
    }
    if (!underlyingStream->canSeek()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Underlying stream for packed dictionary must be seekable");
        return false;
    }

    // The dictionary takes the stream only once nothing can fail any more, or where a failure
    // lets it go again: an open that throws leaves it closed, holding no stream its owner may
    // delete. The name is copied first for that reason.
    BasicString<char> streamName(underlyingStream->getName(), mStreamName.getAllocator());
    if (createNew || underlyingStream->getLength() == 0) {
        if (!underlyingStream->canWrite()) {
            Z_LOG(Debug::LOGTYPE_ERROR,
                  "Underlying stream for packed dictionary must be writable if createNew enabled");
            return false;
        }
        const std::uint64_t headerPosition = underlyingStream->getPosition();
        unsigned char header[HEADER_SIZE] = {};
        header[0] = PACKED_DICT_MAGIC;
        putBigEndian32(header + 1, PACKED_DICT_VERSION);
        underlyingStream->write(header, HEADER_SIZE);
        mUnderlyingStream = underlyingStream;
        mHeaderPosition = headerPosition;
        clear();
    } else {
        mHeaderPosition = underlyingStream->getPosition();
        const std::uint64_t length = underlyingStream->getLength();
        // Stored positions are absolute; the tables and the data lie behind this header.
        const std::uint64_t firstData = mHeaderPosition + HEADER_SIZE;
        std::uint64_t magic = 0;
        std::uint64_t version = 0;
        std::uint64_t tablePosition = 0;
        readBigEndian(underlyingStream, 1, magic);
        if (magic != PACKED_DICT_MAGIC) {
            Z_LOG(Debug::LOGTYPE_ERROR, "Stream does not contain a PackedStreamDictionary");
            return false;
        }
        readBigEndian(underlyingStream, 4, version);
        if (version != PACKED_DICT_VERSION) {
            Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("Version mismatch for PackedStreamDictionary, expected: ") +
                                            BasicString<char>(PACKED_DICT_VERSION) + BasicString<char>(" found: ") +
                                            BasicString<char>(static_cast<unsigned int>(version)));
            return false;
        }
        readBigEndian(underlyingStream, 8, tablePosition);
        if (tablePosition == 0 || tablePosition < firstData || tablePosition > length) {
            Z_LOG(Debug::LOGTYPE_ERROR, "Invalid table index position, stream corrupted or not closed properly!");
            return false;
        }
        readBigEndian(underlyingStream, 8, mDataEnd);
        if (mDataEnd == 0 || mDataEnd < firstData || mDataEnd > length) {
            Z_LOG(Debug::LOGTYPE_ERROR, "Invalid data end position, stream corrupted or not closed properly!");
            return false;
        }
        mUnderlyingStream = underlyingStream;
        bool tableRead;
        try {
            tableRead = readTable(tablePosition);
        } catch (...) {
            // A table cut short by memory or by the stream: nothing of it stays.
            mEntries.clear();
            mUnderlyingStream = nullptr;
            throw;
        }
        if (!tableRead) {
            mEntries.clear();
            mUnderlyingStream = nullptr;
            return false;
        }
    }
    mStreamName = std::move(streamName);
    return true;
}

// The table's bytes, taken from the stream in pieces of up to TABLE_BUFFER_SIZE instead of one
// read per field. Pieces stop at the stream's length unless a field needs more; finish puts the
// stream just behind the bytes taken, where reading them one by one would have left it.
class PackedStreamDictionary::TableReader
{
public:
    TableReader(Stream* stream, std::uint64_t length, unsigned char* buffer)
        : mStream(stream), mLength(length), mPosition(stream->getPosition()), mBuffer(buffer)
    {
    }

    // Copies count bytes (at most TABLE_BUFFER_SIZE) to to; false, with everything left taken,
    // when the stream ends before them.
    bool take(void* to, std::uint32_t count)
    {
        if (count > mEnd - mAt && !fill(count)) {
            mAt = mEnd;
            return false;
        }
        std::memcpy(to, mBuffer + mAt, count);
        mAt += count;
        return true;
    }
    // As readBigEndian.
    bool takeBigEndian(std::uint32_t size, std::uint64_t& value)
    {
        unsigned char bytes[8] = {};
        const bool success = take(bytes, size);
        return bigEndianValue(bytes, size, success, value);
    }
    // The stream position behind the bytes taken.
    std::uint64_t getPosition() const { return mPosition - (mEnd - mAt); }
    void finish()
    {
        if (mAt != mEnd)
            mStream->seek(static_cast<std::int64_t>(getPosition()), Stream::SEEKORIGIN_BEGIN);
    }

private:
    // Makes count bytes lie from mAt on; a stream may deliver fewer than asked before its end,
    // and only a read that brings nothing means the bytes ran out.
    bool fill(std::uint32_t count)
    {
        std::uint32_t held = mEnd - mAt;
        std::memmove(mBuffer, mBuffer + mAt, held);
        mAt = 0;
        mEnd = held;
        while (held < count) {
            const std::uint64_t ahead = mLength > mPosition ? mLength - mPosition : 0;
            const std::uint64_t room = TABLE_BUFFER_SIZE - held;
            const std::uint64_t wanted = std::max<std::uint64_t>(count - held, std::min(room, ahead));
            std::uint64_t got = mStream->read(mBuffer + held, wanted);
            if (got == 0)
                return false;
            // A stream that claims more than asked delivers no more than there is room for.
            got = std::min(got, wanted);
            held += static_cast<std::uint32_t>(got);
            mPosition += got;
            mEnd = held;
        }
        return true;
    }

    Stream* mStream;
    std::uint64_t mLength;
    // Where the stream stands: behind the bytes held.
    std::uint64_t mPosition;
    unsigned char* mBuffer;
    std::uint32_t mAt = 0;
    std::uint32_t mEnd = 0;
};

// Every count, length and position comes from the stream and is checked before it is used;
// the first damage ends the reading, and open refuses the dictionary.
bool PackedStreamDictionary::readTable(std::uint64_t tablePosition)
{
    Stream* stream = mUnderlyingStream;
    mEntries.clear();
    stream->seek(static_cast<std::int64_t>(tablePosition), Stream::SEEKORIGIN_BEGIN);
    ScopedBuffer buffer(ownAllocator(), TABLE_BUFFER_SIZE + Z_PACKED_DICT_MAXNAMELENGTH + 1);
    char* name = reinterpret_cast<char*>(buffer.get() + TABLE_BUFFER_SIZE);
    TableReader reader(stream, stream->getLength(), buffer.get());
    const bool read = readEntries(reader, name);
    reader.finish();
    return read;
}

bool PackedStreamDictionary::readEntries(TableReader& reader, char* name)
{
    std::uint64_t count = 0;
    if (!reader.takeBigEndian(4, count))
        return false;
    const std::uint64_t room = (mUnderlyingStream->getLength() - reader.getPosition()) / MIN_ENTRY_SIZE;
    const bool countFits = count <= room;
    Z_ASSERT(countFits, "The table holds more entries than the stream has room for, stream corrupted?");
    if (!countFits)
        return false;

    const std::uint64_t firstData = mHeaderPosition + HEADER_SIZE;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        if (!reader.takeBigEndian(4, length))
            return false;
        Z_ASSERT(length <= Z_PACKED_DICT_MAXNAMELENGTH, "Name of stream exceeds maximum name length of ",
                 Z_PACKED_DICT_MAXNAMELENGTH);
        if (length > Z_PACKED_DICT_MAXNAMELENGTH)
            return false;
        const bool success = reader.take(name, static_cast<std::uint32_t>(length));
        Z_ASSERT(success, "Cannot read from stream, stream corrupted?");
        if (!success)
            return false;
        name[length] = 0;
        StreamEntry entry{};
        if (!reader.takeBigEndian(8, entry.mStart) || !reader.takeBigEndian(8, entry.mEnd))
            return false;
        const bool inData = firstData <= entry.mStart && entry.mStart <= entry.mEnd && entry.mEnd <= mDataEnd;
        Z_ASSERT(inData, "Stream positions of the table lie outside the stored data, stream corrupted?");
        if (!inData)
            return false;
        // A table that close wrote is in ascending order, so each name goes in behind the last
        // one; a name that occurs twice keeps its first entry.
        mEntries.emplace_hint(mEntries.end(), BasicString<char>(name), entry);
    }
    return true;
}

bool PackedStreamDictionary::canAddStream() const
{
    return mUnderlyingStream && mUnderlyingStream->canWrite();
}

bool PackedStreamDictionary::canRemoveStream() const
{
    return false;
}

bool PackedStreamDictionary::isClosed() const
{
    return !mUnderlyingStream || mUnderlyingStream->isClosed();
}

bool PackedStreamDictionary::isEmpty() const
{
    return mEntries.empty();
}

const BasicString<char>& PackedStreamDictionary::getName() const
{
    return mStreamName;
}

// The checks stay in this one function: its log records name it as their function.
bool PackedStreamDictionary::addStream(Stream* source, const BasicString<char>& name)
{
    if (!mUnderlyingStream || !mUnderlyingStream->canWrite()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Method addStream requires that the underlying stream is writable");
        return false;
    }
    Z_ASSERT(source, "Source stream cannot be NULL");
    if (!source)
        return false;
    if (name.getLength() > Z_PACKED_DICT_MAXNAMELENGTH) {
        Z_LOG(Debug::LOGTYPE_ERROR,
              BasicString<char>("Stream name exceeds the maximum name length of the dictionary of ") +
                  BasicString<char>(static_cast<unsigned int>(Z_PACKED_DICT_MAXNAMELENGTH)));
        return false;
    }
    // The place of the name in the table, found once for the check and the insertion; a
    // derived dictionary's own containsStream still decides.
    const Entries::iterator place = mEntries.lower_bound(name);
    const bool contained = typeid(*this) == typeid(PackedStreamDictionary)
                               ? place != mEntries.end() && !mEntries.key_comp()(name, place->first)
                               : containsStream(name);
    if (contained) {
        Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("Dictionary contains already a stream with name: ") + name);
        return false;
    }
    source->seek(0, Stream::SEEKORIGIN_BEGIN);
    mUnderlyingStream->seek(static_cast<std::int64_t>(mDataEnd), Stream::SEEKORIGIN_BEGIN);
    // The table lies at the data end, so the copy overwrites it: close must write it again even
    // when the copy fails part way.
    mModified = true;
    if (typeid(*source) == typeid(Memory::MemoryStream) && source != mUnderlyingStream) {
        // A plain memory stream holds exactly its length: its blocks go over as they lie.
        mUnderlyingStream->writeFromStream(source, source->getLength());
    } else {
        // Sources may deliver less than asked before their end (buffered or sectioned streams
        // below them); only a read that brings nothing ends the copy, so nothing is cut off.
        ScopedBuffer buffer(ownAllocator(), COPY_BUFFER_SIZE);
        for (;;) {
            const std::uint64_t got = source->read(buffer.get(), COPY_BUFFER_SIZE);
            if (got == 0)
                break;
            mUnderlyingStream->write(buffer.get(), got);
        }
    }
    const StreamEntry entry{mDataEnd, mUnderlyingStream->getPosition()};
    // The data end moves only once the entry for the bytes is in place.
    mEntries.emplace_hint(place, name, entry);
    mDataEnd = entry.mEnd;
    return true;
}

bool PackedStreamDictionary::removeStream(const BasicString<char>&)
{
    Z_REPORT("PackedStreamDictionary does not support removeStream");
    return false;
}

Stream* PackedStreamDictionary::openStream(const BasicString<char>& name)
{
    StreamEntry entry{};
    if (!mEntries.find(name, entry))
        return nullptr;
    const SharedPtr<Memory::Allocator>& allocator = ownAllocator();
    Stream* section =
        new (allocator) SectionedStream(name, mUnderlyingStream, entry.mStart, entry.mEnd, mExclusiveAccess);
    if (mStreamBufferSize < 1)
        return section;
    BufferedStream::StreamOwner owner(section);
    // Without a count block the owner comes back empty, the section already gone.
    if (!owner)
        Memory::throwOutOfMemory();
    return new (allocator) BufferedStream(owner, static_cast<std::uint32_t>(mStreamBufferSize));
}

bool PackedStreamDictionary::containsStream(const BasicString<char>& name) const
{
    return mEntries.exists(name);
}

void PackedStreamDictionary::getStreamNames(Container::Vector<BasicString<char>>& names) const
{
    for (const auto& entry : mEntries)
        names.push_back(entry.first);
}

void PackedStreamDictionary::clear()
{
    mDataEnd = mHeaderPosition + HEADER_SIZE;
    mEntries.clear();
    mModified = true;
}

void PackedStreamDictionary::close()
{
    if (isClosed())
        return;
    if (mUnderlyingStream->canWrite() && mModified)
        writeTable();
    // The next stream starts unchanged.
    mModified = false;
    mUnderlyingStream = nullptr;
    // The name's array goes without a new one taken in its place: close runs in the
    // destructor, where running out of memory could not be reported.
    const BasicString<char> closedName(std::move(mStreamName));
}

void PackedStreamDictionary::writeTable()
{
    Stream* stream = mUnderlyingStream;
    const std::uint64_t tablePosition = stream->seek(static_cast<std::int64_t>(mDataEnd), Stream::SEEKORIGIN_BEGIN);
    // The count and the entries (length, name, start, end) gather in one buffer that goes to
    // the stream whenever the next entry would not fit.
    ScopedBuffer tableBuffer(ownAllocator(), TABLE_BUFFER_SIZE);
    unsigned char* const bytes = tableBuffer.get();
    putBigEndian32(bytes, static_cast<std::uint32_t>(mEntries.size()));
    std::uint32_t used = 4;
    for (const auto& [name, entry] : mEntries) {
        const std::uint32_t length = name.getLength();
        Z_ASSERT(length <= Z_PACKED_DICT_MAXNAMELENGTH, "Name of stream exceeds maximum name length of ",
                 Z_PACKED_DICT_MAXNAMELENGTH);
        // addStream and the table reader refuse longer names, so this cut never loses a stored name.
        const std::uint32_t stored = length <= Z_PACKED_DICT_MAXNAMELENGTH ? length : Z_PACKED_DICT_MAXNAMELENGTH;
        if (used + MIN_ENTRY_SIZE + stored > TABLE_BUFFER_SIZE) {
            stream->write(bytes, used);
            used = 0;
        }
        unsigned char* at = bytes + used;
        putBigEndian32(at, stored);
        std::memcpy(at + 4, name.c_str(), stored);
        putBigEndian64(at + 4 + stored, entry.mStart);
        putBigEndian64(at + 12 + stored, entry.mEnd);
        used += static_cast<std::uint32_t>(MIN_ENTRY_SIZE) + stored;
    }
    stream->write(bytes, used);
    stream->seek(static_cast<std::int64_t>(mHeaderPosition + TABLE_POSITION_OFFSET), Stream::SEEKORIGIN_BEGIN);
    writeBigEndian(stream, tablePosition);
    stream->seek(static_cast<std::int64_t>(mHeaderPosition + DATA_END_OFFSET), Stream::SEEKORIGIN_BEGIN);
    writeBigEndian(stream, mDataEnd);
}

} // namespace ZELM::Common::IO
