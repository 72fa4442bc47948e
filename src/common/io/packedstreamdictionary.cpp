#include "common/io/packedstreamdictionary.h"

#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debug/logreporter.h"
#include "common/io/bufferedstream.h"
#include "common/io/sectionedstream.h"
#include "common/io/stream.h"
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

void writeBigEndian(Stream* stream, std::uint32_t value)
{
    unsigned char bytes[4];
    putBigEndian32(bytes, value);
    stream->write(bytes, 4);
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

// Reads size bytes most significant first. A short read is reported and yields 0 (which the
// checks of magic, version and positions then refuse); the result says whether all came.
bool readBigEndian(Stream* stream, std::uint32_t size, std::uint64_t& value)
{
    unsigned char bytes[8] = {};
    const bool success = readFully(stream, bytes, size);
    Z_ASSERT(success, "Cannot read from stream, stream corrupted?");
    value = 0;
    if (!success)
        return false;
    for (std::uint32_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return true;
}

} // namespace

StreamDictionary::~StreamDictionary() = default;

PackedStreamDictionary::PackedStreamDictionary(bool exclusiveAccess, int bufferSize)
    : mUnderlyingStream(nullptr), mEntries(ownAllocator()), mDataEnd(0), mHeaderPosition(0), mModified(false),
      mStreamBufferSize(bufferSize), mExclusiveAccess(exclusiveAccess)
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

    if (createNew || underlyingStream->getLength() == 0) {
        if (!underlyingStream->canWrite()) {
            Z_LOG(Debug::LOGTYPE_ERROR,
                  "Underlying stream for packed dictionary must be writable if createNew enabled");
            return false;
        }
        mUnderlyingStream = underlyingStream;
        mHeaderPosition = underlyingStream->getPosition();
        unsigned char header[HEADER_SIZE] = {};
        header[0] = PACKED_DICT_MAGIC;
        putBigEndian32(header + 1, PACKED_DICT_VERSION);
        underlyingStream->write(header, HEADER_SIZE);
        clear();
    } else {
        mUnderlyingStream = underlyingStream;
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
            mUnderlyingStream = nullptr;
            return false;
        }
        readBigEndian(underlyingStream, 4, version);
        if (version != PACKED_DICT_VERSION) {
            Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("Version mismatch for PackedStreamDictionary, expected: ") +
                                            BasicString<char>(PACKED_DICT_VERSION) + BasicString<char>(" found: ") +
                                            BasicString<char>(static_cast<unsigned int>(version)));
            mUnderlyingStream = nullptr;
            return false;
        }
        readBigEndian(underlyingStream, 8, tablePosition);
        if (tablePosition == 0 || tablePosition < firstData || tablePosition > length) {
            Z_LOG(Debug::LOGTYPE_ERROR, "Invalid table index position, stream corrupted or not closed properly!");
            mUnderlyingStream = nullptr;
            return false;
        }
        readBigEndian(underlyingStream, 8, mDataEnd);
        if (mDataEnd == 0 || mDataEnd < firstData || mDataEnd > length) {
            Z_LOG(Debug::LOGTYPE_ERROR, "Invalid data end position, stream corrupted or not closed properly!");
            mUnderlyingStream = nullptr;
            return false;
        }
        if (!readTable(tablePosition)) {
            mEntries.clear();
            mUnderlyingStream = nullptr;
            return false;
        }
    }
    mStreamName = underlyingStream->getName();
    return true;
}

// Every count, length and position comes from the stream and is checked before it is used;
// the first damage ends the reading, and open refuses the dictionary.
bool PackedStreamDictionary::readTable(std::uint64_t tablePosition)
{
    Stream* stream = mUnderlyingStream;
    mEntries.clear();
    stream->seek(static_cast<std::int64_t>(tablePosition), Stream::SEEKORIGIN_BEGIN);
    ScopedBuffer nameBuffer(ownAllocator(), Z_PACKED_DICT_MAXNAMELENGTH + 1);
    char* name = reinterpret_cast<char*>(nameBuffer.get());

    std::uint64_t count = 0;
    if (!readBigEndian(stream, 4, count))
        return false;
    const std::uint64_t room = (stream->getLength() - stream->getPosition()) / MIN_ENTRY_SIZE;
    const bool countFits = count <= room;
    Z_ASSERT(countFits, "The table holds more entries than the stream has room for, stream corrupted?");
    if (!countFits)
        return false;

    const std::uint64_t firstData = mHeaderPosition + HEADER_SIZE;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        if (!readBigEndian(stream, 4, length))
            return false;
        Z_ASSERT(length <= Z_PACKED_DICT_MAXNAMELENGTH, "Name of stream exceeds maximum name length of ",
                 Z_PACKED_DICT_MAXNAMELENGTH);
        if (length > Z_PACKED_DICT_MAXNAMELENGTH)
            return false;
        const bool success = readFully(stream, name, length);
        Z_ASSERT(success, "Cannot read from stream, stream corrupted?");
        if (!success)
            return false;
        name[length] = 0;
        StreamEntry entry{};
        if (!readBigEndian(stream, 8, entry.mStart) || !readBigEndian(stream, 8, entry.mEnd))
            return false;
        const bool inData = firstData <= entry.mStart && entry.mStart <= entry.mEnd && entry.mEnd <= mDataEnd;
        Z_ASSERT(inData, "Stream positions of the table lie outside the stored data, stream corrupted?");
        if (!inData)
            return false;
        mEntries.insert(BasicString<char>(name), entry);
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
    if (containsStream(name)) {
        Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("Dictionary contains already a stream with name: ") + name);
        return false;
    }
    source->seek(0, Stream::SEEKORIGIN_BEGIN);
    mUnderlyingStream->seek(static_cast<std::int64_t>(mDataEnd), Stream::SEEKORIGIN_BEGIN);
    {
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
    mDataEnd = entry.mEnd;
    mModified = true;
    mEntries.insert(name, entry);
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
    mUnderlyingStream = nullptr;
    mStreamName = BasicString<char>();
}

void PackedStreamDictionary::writeTable()
{
    Stream* stream = mUnderlyingStream;
    const std::uint64_t tablePosition = stream->seek(static_cast<std::int64_t>(mDataEnd), Stream::SEEKORIGIN_BEGIN);
    writeBigEndian(stream, static_cast<std::uint32_t>(mEntries.size()));
    // One write per entry: its length, name, start and end gathered in one buffer.
    ScopedBuffer entryBuffer(ownAllocator(), 4 + Z_PACKED_DICT_MAXNAMELENGTH + 16);
    unsigned char* bytes = entryBuffer.get();
    for (const auto& [name, entry] : mEntries) {
        const std::uint32_t length = name.getLength();
        Z_ASSERT(length <= Z_PACKED_DICT_MAXNAMELENGTH, "Name of stream exceeds maximum name length of ",
                 Z_PACKED_DICT_MAXNAMELENGTH);
        // addStream and the table reader refuse longer names, so this cut never loses a stored name.
        const std::uint32_t stored = length <= Z_PACKED_DICT_MAXNAMELENGTH ? length : Z_PACKED_DICT_MAXNAMELENGTH;
        putBigEndian32(bytes, stored);
        std::memcpy(bytes + 4, name.c_str(), stored);
        putBigEndian64(bytes + 4 + stored, entry.mStart);
        putBigEndian64(bytes + 12 + stored, entry.mEnd);
        stream->write(bytes, 20 + stored);
    }
    stream->seek(static_cast<std::int64_t>(mHeaderPosition + TABLE_POSITION_OFFSET), Stream::SEEKORIGIN_BEGIN);
    writeBigEndian(stream, tablePosition);
    stream->seek(static_cast<std::int64_t>(mHeaderPosition + DATA_END_OFFSET), Stream::SEEKORIGIN_BEGIN);
    writeBigEndian(stream, mDataEnd);
}

} // namespace ZELM::Common::IO
