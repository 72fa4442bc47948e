#include "common/serialize/binaryserializestorage.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debug/exceptions.h"
#include "common/debug/logreporter.h"
#include "common/io/stream.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/serialize/serializedetail.h"
#include "common/serialize/serializeexception.h"

namespace ZELM::Common::Serialize {

namespace {

constexpr unsigned char BINARY_MAGIC = 0x12;
constexpr std::uint32_t BINARY_VERSION = 3;
constexpr std::uint32_t BINARY_FEATURES =
    BinarySerializeStorage::FEAT_INSTANCENAMES | BinarySerializeStorage::FEAT_STREAMIDS;
constexpr std::uint64_t HEADER_SIZE = 18;
constexpr std::uint64_t TABLE_POSITION_OFFSET = 6;
constexpr std::uint32_t MAX_STRING_LENGTH = 0xFFFF;
constexpr std::uint32_t NAME_BUFFER_SIZE = 65536;

const char* const CUT_SHORT_TEXT = "Stream is corrupted, an item or a table ends before its last byte";
const char* const INSTANCE_TABLE_TEXT = "The stream is corrupted. The instance name lookup table is not valid";
const char* const TYPE_TABLE_TEXT = "The stream is corrupted. The type name lookup table is not valid";

[[noreturn]] void throwSerialize(const char* message)
{
    Exceptions::throwException<SerializeException>(BasicString<char>(message));
}

[[noreturn]] void throwMismatch(SerializeStorage::ItemType expected, unsigned char found)
{
    const char* expectedWord = SerializeStorage::getItemTypeName(expected);
    const char* foundWord = SerializeStorage::getItemTypeName(static_cast<SerializeStorage::ItemType>(found));
    BasicString<char> message = BasicString<char>("Expected an item of type: '") + BasicString<char>(expectedWord) +
                                BasicString<char>("' but found an item of type: '") + BasicString<char>(foundWord) +
                                BasicString<char>("'");
    Exceptions::throwException<TypeMismatchException>(message, BasicString<char>(expectedWord),
                                                      BasicString<char>(foundWord));
}

// Names longer than a table entry's 16-bit length are refused, never cut.
std::uint32_t checkedNameLength(const char* name, const char* argumentName)
{
    const std::size_t length = std::strlen(name);
    if (length > MAX_STRING_LENGTH)
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
            BasicString<char>("The name exceeds the 65535 characters that the serialize stream can hold"),
            BasicString<char>(argumentName));
    return static_cast<std::uint32_t>(length);
}

void refuseLongString()
{
    Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
        BasicString<char>("The string exceeds the 65535 characters that the serialize stream can hold"),
        BasicString<char>("value"));
}

const char* orEmpty(const char* name)
{
    return name ? name : "";
}

// Where the first 0 byte of the 8 at bytes lies, 8 when there is none.
[[gnu::always_inline]] inline std::uint32_t zeroInWord(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    // The lowest marked byte is the first 0 byte (marks above it may be false); the word is
    // loaded lowest address first.
    const std::uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    return zeros ? static_cast<std::uint32_t>(__builtin_ctzll(zeros)) / 8 : 8;
}

// The characters in front of the first 0 byte of length, all of them when there is none; short
// texts are searched in place, without a call.
[[gnu::always_inline]] inline std::uint32_t textLength(const char* characters, std::uint32_t length)
{
    if (length >= 8 && length <= 16) {
        const std::uint32_t first = zeroInWord(characters);
        if (first < 8)
            return first;
        const std::uint32_t last = zeroInWord(characters + length - 8);
        return last < 8 ? length - 8 + last : length;
    }
    if (length < 8) {
        for (std::uint32_t i = 0; i < length; ++i)
            if (characters[i] == 0)
                return i;
        return length;
    }
    const void* terminator = std::memchr(characters, 0, length);
    return terminator ? static_cast<std::uint32_t>(static_cast<const char*>(terminator) - characters) : length;
}

// Stored characters are taken as a C text, as they always were: a 0 byte ends them. They go
// straight into the caller's string, which keeps its allocator.
void assignCText(BasicString<char>& value, const char* characters, std::uint32_t length)
{
    value.assign(characters, textLength(characters, length));
}

// Wide text goes into the stream as UTF-16 units: a character above U+FFFF becomes a
// surrogate pair; lone surrogates pass as they are.
std::uint32_t utf16Length(const BasicString<wchar_t>& text)
{
    std::uint64_t units = 0;
    const std::uint32_t length = text.getLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t code = static_cast<std::uint32_t>(text[i]);
        if (code > 0x10FFFF)
            Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
                BasicString<char>("The wide string holds a character outside the Unicode range"),
                BasicString<char>("value"));
        units += code > 0xFFFF ? 2 : 1;
    }
    if (units > MAX_STRING_LENGTH)
        refuseLongString();
    return static_cast<std::uint32_t>(units);
}

// Strings of up to this many characters are copied by the writes in place.
constexpr std::uint32_t SHORT_STRING = 16;

// count bytes, from sizeof(Word) to twice that, as two overlapping moves of one Word each.
template <typename Word>
[[gnu::always_inline]] inline void copyOverlapping(unsigned char* to, const char* from, std::uint32_t count)
{
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + count - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + count - sizeof(Word), &tail, sizeof(Word));
}

// count bytes, at most SHORT_STRING, with fixed-size moves instead of a call.
[[gnu::always_inline]] inline void copyShort(unsigned char* to, const char* from, std::uint32_t count)
{
    if (count >= 8) {
        copyOverlapping<std::uint64_t>(to, from, count);
    } else if (count >= 4) {
        copyOverlapping<std::uint32_t>(to, from, count);
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            to[i] = static_cast<unsigned char>(from[i]);
    }
}

// One item's head and value, gathered so that the stream sees one write per item.
constexpr std::uint32_t MAX_SCALAR_ITEM = 1 + 4 + 8;
constexpr std::uint32_t MAX_CLASS_ENTER_ITEM = 1 + 4 + 4 + 4 + 4;

} // namespace

// ---------------------------------------------------------------------------------------------

bool BinarySerializeStorage::BinaryPosition::isEqual(const PositionPtr& other) const
{
    const auto* binary = dynamic_cast<const BinaryPosition*>(other.get());
    Z_ASSERT(binary, "The position was not made by a BinarySerializeStorage");
    return binary && binary->mOffset == mOffset;
}

BinarySerializeStorage::BinarySerializeStorage(SerializeMode mode, Platform::Endian::Endiness endiness)
    : mMode(mode), mStream(nullptr), mEndiness(endiness), mInstanceNameIndices(Memory::ownOrGlobal(mAllocator)),
      mTypeNameIndices(Memory::ownOrGlobal(mAllocator)), mInstanceNames(Memory::ownOrGlobal(mAllocator)),
      mTypeNames(Memory::ownOrGlobal(mAllocator)), mInstanceNameTexts(Memory::ownOrGlobal(mAllocator)),
      mTypeNameTexts(Memory::ownOrGlobal(mAllocator)), mFeatures(BINARY_FEATURES),
      mHeadSize(headSizeOf(BINARY_FEATURES)), mHeaderPosition(0), mItemsEnd(0)
{
}

BinarySerializeStorage::~BinarySerializeStorage()
{
    // A stream that fails while the tables are written cannot throw out of a destructor.
    try {
        close();
    } catch (Exceptions::Exception* exception) {
        Z_REPORT("Closing the serialize storage failed: ", exception->getMessage());
        delete exception;
    }
}

IO::Stream* BinarySerializeStorage::streamForUse() const
{
    if (!mStream)
        Exceptions::throwException<Exceptions::InvalidStateException>(
            BasicString<char>("BinarySerializeStorage: the storage is not open on a stream"));
    return mStream;
}

// The checks stay in this one function: its log records name it as their function.
bool BinarySerializeStorage::open(IO::Stream* stream)
{
    Z_ASSERT(stream, "Stream cannot be NULL");
    if (!stream)
        return false;
    // A storage that is still open finishes its earlier stream first, so nothing written is lost.
    if (mStream)
        close();
    if (mMode == SERIALIZEMODE_OUTPUT) {
        if (!stream->canWrite()) {
            Z_LOG(Debug::LOGTYPE_ERROR, "IO stream has to be writable for an output serialize stream");
            return false;
        }
        if (!stream->canSeek()) {
            Z_LOG(Debug::LOGTYPE_ERROR, "IO stream has to be seekable for an output serialize stream");
            return false;
        }
        mStream = stream;
        // The table position goes into this header at close, wherever the stream stood.
        mHeaderPosition = stream->getPosition();
        // An output storage has no table position yet; its items are not bounded.
        mItemsEnd = UINT64_MAX;
        writeHeader();
        return true;
    }

    if (!stream->canRead()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "IO stream has to be readable for an input serialize stream");
        return false;
    }
    if (!stream->canSeek()) {
        Z_LOG(Debug::LOGTYPE_ERROR, "IO stream has to be seekable for an input serialize stream");
        return false;
    }
    mStream = stream;
    // Items of a plain memory stream are read straight from its blocks; a derived stream may
    // read differently and goes through its read.
    mMemoryInput =
        typeid(*stream) == typeid(Memory::MemoryStream) ? static_cast<Memory::MemoryStream*>(stream) : nullptr;
    mHeaderPosition = stream->getPosition();
    unsigned char magic = 0;
    if (stream->read(&magic, 1) != 1 || magic != BINARY_MAGIC) {
        Z_LOG(Debug::LOGTYPE_ERROR, "Wrong stream, this is no BinarySerializeStorage stream !");
        return false;
    }
    unsigned char order = 0;
    readExact(&order, 1);
    // Every order byte but 1 means the reversed order; the enumeration holds only the two.
    mEndiness =
        order == Platform::Endian::ENDIAN_LITTLE ? Platform::Endian::ENDIAN_LITTLE : Platform::Endian::ENDIAN_BIG;
    if (order != Platform::Endian::ENDIAN_LITTLE)
        Z_LOG(Debug::LOGTYPE_WARNING, "PERFORMANCE WARNING: Stream stored has not the same endiness as the current "
                                      "system, byte swapping enabled !");
    unsigned char versionBytes[4];
    readExact(versionBytes, 4);
    std::uint32_t version = 0;
    takeNumber<4>(versionBytes, &version);
    if (version != BINARY_VERSION) {
        Z_LOG(Debug::LOGTYPE_ERROR,
              BasicString<char>("The input stream has a wrong version for this serialize storage. We found version '") +
                  BasicString<char>(version) + BasicString<char>("' but expected version '") +
                  BasicString<char>(BINARY_VERSION) + BasicString<char>("'"));
        return false;
    }
    readNameTables();
    unsigned char featureBytes[4];
    readExact(featureBytes, 4);
    takeNumber<4>(featureBytes, &mFeatures);
    mHeadSize = headSizeOf(mFeatures);
    return true;
}

void BinarySerializeStorage::writeHeader()
{
    unsigned char header[HEADER_SIZE];
    header[0] = BINARY_MAGIC;
    header[1] = static_cast<unsigned char>(mEndiness & 0xFF);
    const std::uint64_t noTable = 0;
    unsigned char* at = putNumber<4>(header + 2, &BINARY_VERSION);
    at = putNumber<8>(at, &noTable);
    putNumber<4>(at, &mFeatures);
    stage(header, HEADER_SIZE);
}

void BinarySerializeStorage::readNameTables()
{
    unsigned char positionBytes[8];
    readExact(positionBytes, 8);
    std::uint64_t tablePosition = 0;
    takeNumber<8>(positionBytes, &tablePosition);
    if (tablePosition == 0)
        throwSerialize("Stream is corrupted, no lookup table stored in the stream");
    const std::uint64_t length = mStream->getLength();
    // The tables lie behind the header and inside the stream; anything else would send the
    // reads somewhere the stream has no bytes.
    if (tablePosition < mHeaderPosition + HEADER_SIZE || tablePosition > length)
        throwSerialize("Stream is corrupted, the lookup table position lies outside the stream");
    mItemsEnd = tablePosition;

    const std::uint64_t resume = mStream->getPosition();
    mStream->seek(static_cast<std::int64_t>(tablePosition), IO::Stream::SEEKORIGIN_BEGIN);
    SerializeDetail::ScopedBuffer buffer(Memory::ownOrGlobal(mAllocator), NAME_BUFFER_SIZE);
    std::fill(std::begin(mInstanceNameCache), std::end(mInstanceNameCache), NameCacheSlot{});
    std::fill(std::begin(mTypeNameCache), std::end(mTypeNameCache), NameCacheSlot{});
    readNameTable(mInstanceNames, mInstanceNameIndices, buffer.chars(), length, INSTANCE_TABLE_TEXT);
    readNameTable(mTypeNames, mTypeNameIndices, buffer.chars(), length, TYPE_TABLE_TEXT);
    mStream->seek(static_cast<std::int64_t>(resume), IO::Stream::SEEKORIGIN_BEGIN);
}

void BinarySerializeStorage::readNameTable(NameTable& table, NameIndices& indices, char* buffer, std::uint64_t tableEnd,
                                           const char* damagedText)
{
    indices.clear();
    table.clear();
    Container::Vector<const char*>& texts = textsOf(table);
    texts.clear();
    unsigned char countBytes[4];
    readExact(countBytes, 4);
    std::uint32_t count = 0;
    takeNumber<4>(countBytes, &count);
    // Every entry takes at least its 2-byte length, so a count the rest of the stream cannot
    // hold is damage, found before anything is allocated for it.
    const std::uint64_t left = tableEnd - mStream->getPosition();
    if (count > left / 2)
        throwSerialize(damagedText);
    for (std::uint32_t index = 0; index < count; ++index) {
        unsigned char lengthBytes[2];
        readExact(lengthBytes, 2);
        std::uint16_t length = 0;
        takeNumber<2>(lengthBytes, &length);
        readExact(buffer, length);
        buffer[length] = 0;
        const BasicString<char>* stored = table.push_back(BasicString<char>(buffer));
        indices.insert(stored->c_str(), index);
        texts.push_back(stored->c_str());
    }
}

void BinarySerializeStorage::writeNameTable(const NameTable& table)
{
    const std::uint32_t count = table.size();
    unsigned char countBytes[4];
    putNumber<4>(countBytes, &count);
    stage(countBytes, 4);
    for (std::uint32_t index = 0; index < count; ++index) {
        const BasicString<char>& name = table[index];
        const std::uint16_t length = static_cast<std::uint16_t>(name.getLength());
        unsigned char lengthBytes[2];
        putNumber<2>(lengthBytes, &length);
        stage(lengthBytes, 2);
        stage(name.c_str(), length);
    }
}

void BinarySerializeStorage::close()
{
    if (!mStream)
        return;
    if (mMode == SERIALIZEMODE_OUTPUT) {
        flushStaged();
        const std::uint64_t tablePosition = mStream->getPosition();
        writeNameTable(mInstanceNames);
        writeNameTable(mTypeNames);
        flushStaged();
        mStream->seek(static_cast<std::int64_t>(mHeaderPosition + TABLE_POSITION_OFFSET), IO::Stream::SEEKORIGIN_BEGIN);
        unsigned char positionBytes[8];
        putNumber<8>(positionBytes, &tablePosition);
        mStream->write(positionBytes, 8);
        mStream->seek(0, IO::Stream::SEEKORIGIN_END);
    }
    mStream = nullptr;
    mMemoryInput = nullptr;
}

SerializeStorage::PositionPtr BinarySerializeStorage::getPosition()
{
    IO::Stream* stream = streamForUse();
    flushStaged();
    PositionPtr position(new (Memory::ownOrGlobal(mAllocator)) BinaryPosition(stream->getPosition()));
    // Without a count block the pointer comes back empty, the position already gone.
    if (!position)
        Memory::throwOutOfMemory();
    return position;
}

void BinarySerializeStorage::setPosition(const PositionPtr& position)
{
    IO::Stream* stream = streamForUse();
    flushStaged();
    const auto* binary = dynamic_cast<const BinaryPosition*>(position.get());
    Z_ASSERT(binary, "The position was not made by a BinarySerializeStorage");
    if (binary)
        stream->seek(static_cast<std::int64_t>(binary->getOffset()), IO::Stream::SEEKORIGIN_BEGIN);
}

// --- writing ---------------------------------------------------------------------------------

// --- staging --------------------------------------------------------------------------------

void BinarySerializeStorage::flushStaged()
{
    if (mStagedCount == 0)
        return;
    // Emptied first: a stream that throws must not see the same bytes again from close.
    const std::uint32_t count = mStagedCount;
    mStagedCount = 0;
    mStream->write(mStaged, count);
}

unsigned char* BinarySerializeStorage::stagingRoom(std::uint32_t count)
{
    if (count > STAGING_SIZE - mStagedCount)
        flushStaged();
    return mStaged + mStagedCount;
}

void BinarySerializeStorage::stage(const void* bytes, std::uint64_t count)
{
    if (count > STAGING_SIZE - mStagedCount)
        flushStaged();
    if (count >= STAGING_SIZE) {
        mStream->write(bytes, count);
        return;
    }
    std::memcpy(mStaged + mStagedCount, bytes, count);
    mStagedCount += static_cast<std::uint32_t>(count);
}

// --- names -----------------------------------------------------------------------------------

// Kept out of line so that the cached path of findName stays small where it is inlined.
[[gnu::noinline]] std::uint32_t BinarySerializeStorage::findUncachedName(const NameIndices& indices,
                                                                         NameCacheSlot& slot, const char* name)
{
    const auto found = indices.find(name);
    if (found == indices.end())
        return Z_MAX_UINT32;
    slot.mText = name;
    slot.mStored = found->first;
    slot.mIndex = found->second;
    return found->second;
}

std::uint32_t BinarySerializeStorage::enterName(NameTable& table, NameIndices& indices, const char* name)
{
    const std::uint32_t index = table.size();
    const BasicString<char>* stored = table.push_back(BasicString<char>(name));
    indices.insert(stored->c_str(), index);
    textsOf(table).push_back(stored->c_str());
    return index;
}

[[gnu::noinline]] std::uint32_t BinarySerializeStorage::enterNewName(NameTable& table, NameIndices& indices,
                                                                     const char* name, const char* argumentName)
{
    checkedNameLength(name, argumentName);
    return enterName(table, indices, name);
}

[[gnu::always_inline]] inline std::uint32_t BinarySerializeStorage::resolveName(NameTable& table, NameIndices& indices,
                                                                                NameCacheSlot* cache, const char* name,
                                                                                const char* argumentName)
{
    const std::uint32_t index = findName(indices, cache, name);
    if (index != Z_MAX_UINT32) [[likely]]
        return index;
    return enterNewName(table, indices, name, argumentName);
}

[[gnu::always_inline]] inline unsigned char* BinarySerializeStorage::putHead(unsigned char* at, ItemType type,
                                                                             const char* name)
{
    *at++ = static_cast<unsigned char>(type);
    if (hasInstanceNames()) {
        const std::uint32_t index = resolveName(mInstanceNames, mInstanceNameIndices, mInstanceNameCache, name, "name");
        at = putNumber<4>(at, &index);
    }
    return at;
}

// The in-place writes take every member they need before their first store: a store through
// the byte buffer may alias any member, so a member read after it would be read again.
[[gnu::always_inline]] inline unsigned char* BinarySerializeStorage::headInPlace(ItemType type, const char* name,
                                                                                 std::uint32_t room, bool swap)
{
    const std::uint32_t staged = mStagedCount;
    if (!mStream || !name || staged > STAGING_SIZE - room)
        return nullptr;
    const bool names = hasInstanceNames();
    const std::uint32_t index = names ? findShortName(mInstanceNameCache, name) : 0;
    if (index == Z_MAX_UINT32)
        return nullptr;
    unsigned char* at = mStaged + staged;
    *at++ = static_cast<unsigned char>(type);
    if (names)
        at = putBytes<4>(at, &index, swap);
    return at;
}

template <typename T>
[[gnu::always_inline]] inline bool BinarySerializeStorage::writeScalarInPlace(ItemType type, const char* name, T value)
{
    const bool swap = swapping();
    unsigned char* at = headInPlace(type, name, MAX_SCALAR_ITEM, swap);
    if (!at)
        return false;
    at = putBytes<sizeof(T)>(at, &value, swap);
    mStagedCount = static_cast<std::uint32_t>(at - mStaged);
    return true;
}

template <typename T>
[[gnu::noinline]] void BinarySerializeStorage::writeScalarFully(ItemType type, const char* name, T value)
{
    streamForUse();
    name = orEmpty(name);
    unsigned char* item = stagingRoom(MAX_SCALAR_ITEM);
    unsigned char* at = putHead(item, type, name);
    at = putNumber<sizeof(T)>(at, &value);
    mStagedCount += static_cast<std::uint32_t>(at - item);
}

template <typename T>
[[gnu::always_inline]] inline void BinarySerializeStorage::writeScalar(ItemType type, const char* name, T value)
{
    if (!writeScalarInPlace(type, name, value))
        writeScalarFully(type, name, value);
}

void BinarySerializeStorage::write(const char* name, const BasicString<wchar_t>& value)
{
    IO::Stream* stream = streamForUse();
    name = orEmpty(name);
    const std::uint32_t units = utf16Length(value);
    const std::uint32_t itemSize = MAX_SCALAR_ITEM + 2 * units;
    // A string that fits is built in the staging buffer; a longer one in a buffer of its own.
    const bool staged = itemSize <= STAGING_SIZE;
    SerializeDetail::ScopedBuffer buffer(Memory::ownOrGlobal(mAllocator), staged ? 0 : itemSize);
    unsigned char* item = staged ? stagingRoom(itemSize) : buffer.bytes();
    unsigned char* at = putHead(item, ITEMTYPE_WSTRING, name);
    const std::uint16_t length = static_cast<std::uint16_t>(units);
    at = putNumber<2>(at, &length);
    // The characters are low byte first in every byte order; only the length follows it.
    const std::uint32_t characters = value.getLength();
    for (std::uint32_t i = 0; i < characters; ++i) {
        std::uint32_t code = static_cast<std::uint32_t>(value[i]);
        if (code > 0xFFFF) {
            code -= 0x10000;
            const std::uint32_t high = 0xD800 + (code >> 10);
            const std::uint32_t low = 0xDC00 + (code & 0x3FF);
            *at++ = static_cast<unsigned char>(high & 0xFF);
            *at++ = static_cast<unsigned char>(high >> 8);
            *at++ = static_cast<unsigned char>(low & 0xFF);
            *at++ = static_cast<unsigned char>(low >> 8);
        } else {
            *at++ = static_cast<unsigned char>(code & 0xFF);
            *at++ = static_cast<unsigned char>(code >> 8);
        }
    }
    if (staged) {
        mStagedCount += static_cast<std::uint32_t>(at - item);
    } else {
        flushStaged();
        stream->write(item, static_cast<std::uint64_t>(at - item));
    }
}

[[gnu::always_inline]] inline bool BinarySerializeStorage::writeStringInPlace(const char* name,
                                                                              const BasicString<char>& value)
{
    const std::uint32_t characters = value.getLength();
    if (characters > SHORT_STRING)
        return false;
    const char* text = value.c_str();
    const bool swap = swapping();
    unsigned char* at = headInPlace(ITEMTYPE_BSTRING, name, MAX_SCALAR_ITEM + SHORT_STRING, swap);
    if (!at)
        return false;
    const std::uint16_t length = static_cast<std::uint16_t>(characters);
    at = putBytes<2>(at, &length, swap);
    copyShort(at, text, characters);
    mStagedCount = static_cast<std::uint32_t>(at + characters - mStaged);
    return true;
}

void BinarySerializeStorage::write(const char* name, const BasicString<char>& value)
{
    if (!writeStringInPlace(name, value))
        writeStringFully(name, value);
}

[[gnu::noinline]] void BinarySerializeStorage::writeStringFully(const char* name, const BasicString<char>& value)
{
    streamForUse();
    name = orEmpty(name);
    const std::uint32_t characters = value.getLength();
    if (characters > MAX_STRING_LENGTH)
        refuseLongString();
    unsigned char* head = stagingRoom(MAX_SCALAR_ITEM);
    unsigned char* at = putHead(head, ITEMTYPE_BSTRING, name);
    const std::uint16_t length = static_cast<std::uint16_t>(characters);
    at = putNumber<2>(at, &length);
    mStagedCount += static_cast<std::uint32_t>(at - head);
    stage(value.c_str(), characters);
}

void BinarySerializeStorage::write(const char* name, double value)
{
    writeScalar(ITEMTYPE_FLOAT64, name, value);
}
void BinarySerializeStorage::write(const char* name, float value)
{
    writeScalar(ITEMTYPE_FLOAT32, name, value);
}
void BinarySerializeStorage::write(const char* name, long long value)
{
    writeScalar(ITEMTYPE_INT64, name, value);
}
void BinarySerializeStorage::write(const char* name, unsigned long long value)
{
    writeScalar(ITEMTYPE_UINT64, name, value);
}
void BinarySerializeStorage::write(const char* name, int value)
{
    writeScalar(ITEMTYPE_INT32, name, value);
}
void BinarySerializeStorage::write(const char* name, unsigned int value)
{
    writeScalar(ITEMTYPE_UINT32, name, value);
}
void BinarySerializeStorage::write(const char* name, short value)
{
    writeScalar(ITEMTYPE_INT16, name, value);
}
void BinarySerializeStorage::write(const char* name, unsigned short value)
{
    writeScalar(ITEMTYPE_UINT16, name, value);
}
void BinarySerializeStorage::write(const char* name, char value)
{
    writeScalar(ITEMTYPE_INT08, name, value);
}
void BinarySerializeStorage::write(const char* name, unsigned char value)
{
    writeScalar(ITEMTYPE_UINT08, name, value);
}
void BinarySerializeStorage::write(const char* name, bool value)
{
    const unsigned char byte = value ? 1 : 0;
    writeScalar(ITEMTYPE_BOOL, name, byte);
}

[[gnu::always_inline]] inline bool BinarySerializeStorage::writeClassEnterInPlace(const char* instanceName,
                                                                                  const char* firstTypeName,
                                                                                  const char* secondTypeName,
                                                                                  std::uint32_t value)
{
    const std::uint32_t staged = mStagedCount;
    if (!mStream || !instanceName || !firstTypeName || !secondTypeName || staged > STAGING_SIZE - MAX_CLASS_ENTER_ITEM)
        return false;
    // The full way enters the instance name even where the stream holds no instance names.
    const std::uint32_t instance = findShortName(mInstanceNameCache, instanceName);
    const std::uint32_t first = findShortName(mTypeNameCache, firstTypeName);
    const std::uint32_t second = findShortName(mTypeNameCache, secondTypeName);
    if (instance == Z_MAX_UINT32 || first == Z_MAX_UINT32 || second == Z_MAX_UINT32)
        return false;
    const bool names = hasInstanceNames();
    const bool swap = swapping();
    unsigned char* const item = mStaged + staged;
    unsigned char* at = item;
    *at++ = static_cast<unsigned char>(ITEMTYPE_CLASSENTER);
    if (names)
        at = putBytes<4>(at, &instance, swap);
    at = putBytes<4>(at, &first, swap);
    at = putBytes<4>(at, &second, swap);
    at = putBytes<4>(at, &value, swap);
    mStagedCount = staged + static_cast<std::uint32_t>(at - item);
    return true;
}

void BinarySerializeStorage::writeClassEnter(const char* instanceName, const char* firstTypeName,
                                             const char* secondTypeName, std::uint32_t value)
{
    if (!writeClassEnterInPlace(instanceName, firstTypeName, secondTypeName, value))
        writeClassEnterFully(instanceName, firstTypeName, secondTypeName, value);
}

[[gnu::noinline]] void BinarySerializeStorage::writeClassEnterFully(const char* instanceName, const char* firstTypeName,
                                                                    const char* secondTypeName, std::uint32_t value)
{
    streamForUse();
    instanceName = orEmpty(instanceName);
    firstTypeName = orEmpty(firstTypeName);
    secondTypeName = orEmpty(secondTypeName);
    // All three names are checked before any of them enters a table.
    std::uint32_t instance = findName(mInstanceNameIndices, mInstanceNameCache, instanceName);
    std::uint32_t first = findName(mTypeNameIndices, mTypeNameCache, firstTypeName);
    std::uint32_t second = findName(mTypeNameIndices, mTypeNameCache, secondTypeName);
    if (instance == Z_MAX_UINT32)
        checkedNameLength(instanceName, "instanceName");
    if (first == Z_MAX_UINT32)
        checkedNameLength(firstTypeName, "firstTypeName");
    if (second == Z_MAX_UINT32)
        checkedNameLength(secondTypeName, "secondTypeName");
    if (instance == Z_MAX_UINT32)
        instance = enterName(mInstanceNames, mInstanceNameIndices, instanceName);
    if (first == Z_MAX_UINT32)
        first = enterName(mTypeNames, mTypeNameIndices, firstTypeName);
    // The second name may be the first one, entered just now.
    if (second == Z_MAX_UINT32)
        second = resolveName(mTypeNames, mTypeNameIndices, mTypeNameCache, secondTypeName, "secondTypeName");
    unsigned char* item = stagingRoom(MAX_CLASS_ENTER_ITEM);
    unsigned char* at = item;
    *at++ = static_cast<unsigned char>(ITEMTYPE_CLASSENTER);
    if (hasInstanceNames())
        at = putNumber<4>(at, &instance);
    at = putNumber<4>(at, &first);
    at = putNumber<4>(at, &second);
    at = putNumber<4>(at, &value);
    mStagedCount += static_cast<std::uint32_t>(at - item);
}

void BinarySerializeStorage::writeClassExit()
{
    if (mStream && mStagedCount < STAGING_SIZE) [[likely]] {
        mStaged[mStagedCount++] = static_cast<unsigned char>(ITEMTYPE_CLASSEXIT);
        return;
    }
    streamForUse();
    const unsigned char tag = ITEMTYPE_CLASSEXIT;
    stage(&tag, 1);
}

// --- reading ---------------------------------------------------------------------------------

std::uint64_t BinarySerializeStorage::readUpTo(void* buffer, std::uint64_t count)
{
    // A stream may deliver fewer bytes than asked before its end (a medium that trickles);
    // only a read that brings nothing means the bytes ran out.
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t got = mStream->read(bytes, count);
    while (got < count) {
        const std::uint64_t more = mStream->read(bytes + got, count - got);
        if (more == 0)
            break;
        got += more;
    }
    return got;
}

void BinarySerializeStorage::readExact(void* buffer, std::uint64_t count)
{
    if (readUpTo(buffer, count) != count)
        throwSerialize(CUT_SHORT_TEXT);
}

[[gnu::always_inline]] inline const unsigned char* BinarySerializeStorage::takeHead(const unsigned char* at,
                                                                                    const char*& name) const
{
    if (hasStreamIDs())
        ++at;
    if (!hasInstanceNames()) {
        name = nullptr;
        return at;
    }
    std::uint32_t index = 0;
    takeNumber<4>(at, &index);
    if (index >= mInstanceNameTexts.size())
        throwSerialize(INSTANCE_TABLE_TEXT);
    name = mInstanceNameTexts[index];
    return at + 4;
}

inline std::uint64_t BinarySerializeStorage::itemBytesLeft(const IO::Stream* stream) const
{
    const std::uint64_t position = stream->getPosition();
    return position < mItemsEnd ? mItemsEnd - position : 0;
}

// The item bytes of a plain memory stream that lie in its current block from the position on,
// before the table position: at points at them and left counts all item bytes from the position
// on. 0 for any other stream.
[[gnu::always_inline]] inline std::uint32_t BinarySerializeStorage::itemBytesInBlock(const unsigned char*& at,
                                                                                     std::uint64_t& left) const
{
    // Bytes that writes staged must reach the stream first: the stream's own way does that.
    if (!mMemoryInput || mStagedCount != 0)
        return 0;
    std::uint32_t available = 0;
    at = mMemoryInput->inBlock(available);
    const std::uint64_t position = mMemoryInput->getOpenPosition();
    if (available == 0 || position >= mItemsEnd)
        return 0;
    left = mItemsEnd - position;
    return left < available ? static_cast<std::uint32_t>(left) : available;
}

// The common case of every read: the whole item of kind type, with valueSize value bytes, in a
// memory stream's block. Consumes it, sets name and returns its value bytes; null, consuming
// nothing, where readItem must go instead.
[[gnu::always_inline]] inline const unsigned char*
BinarySerializeStorage::takeFromBlock(ItemType type, std::uint32_t valueSize, const char*& name, std::uint64_t& left)
{
    const std::uint32_t wanted = mHeadSize + valueSize;
    const unsigned char* at = nullptr;
    if (itemBytesInBlock(at, left) < wanted || (hasStreamIDs() && at[0] != type))
        return nullptr;
    // Consumed before the name is checked, as a read of the item would have.
    mMemoryInput->skipInBlock(wanted);
    left -= wanted;
    takeHead(at, name);
    return at + mHeadSize;
}

// Reads one item's head and its valueSize value bytes in one go into buffer. A foreign tag
// leaves the stream just behind the tag, as a tag read by itself would. left is set to the item
// bytes behind the item.
[[gnu::noinline]] void BinarySerializeStorage::readItem(ItemType type, const char*& name, unsigned char* buffer,
                                                        std::uint32_t valueSize, std::uint64_t& left)
{
    IO::Stream* stream = streamForRead();
    const std::uint64_t wanted = mHeadSize + valueSize;
    // Bytes at and behind the table position belong to the tables, never to an item.
    left = itemBytesLeft(stream);
    std::uint64_t got = 0;
    if (wanted <= left) [[likely]] {
        got = stream->read(buffer, wanted);
        if (got == wanted && (!hasStreamIDs() || buffer[0] == type)) [[likely]] {
            takeHead(buffer, name);
            left -= wanted;
            return;
        }
    }
    readItemSlowly(type, name, buffer, wanted, left, got);
    left -= wanted;
}

void BinarySerializeStorage::readItemSlowly(ItemType type, const char*& name, unsigned char* buffer,
                                            std::uint64_t wanted, std::uint64_t left, std::uint64_t got)
{
    const std::uint64_t limit = std::min(wanted, left);
    if (got < limit)
        got += readUpTo(buffer + got, limit - got);
    if (hasStreamIDs() && got >= 1 && buffer[0] != type) {
        if (got > 1)
            mStream->seek(-static_cast<std::int64_t>(got - 1), IO::Stream::SEEKORIGIN_CURRENT);
        throwMismatch(type, buffer[0]);
    }
    if (got != wanted)
        throwSerialize(CUT_SHORT_TEXT);
    takeHead(buffer, name);
}

template <typename T>
[[gnu::always_inline]] inline void BinarySerializeStorage::readScalar(ItemType type, const char*& name, T& value)
{
    std::uint64_t left = 0;
    if (const unsigned char* at = takeFromBlock(type, sizeof(T), name, left)) [[likely]] {
        takeNumber<sizeof(T)>(at, &value);
        return;
    }
    readScalarFromStream(type, name, value);
}

// readScalar's way through the stream's read, kept apart so that the way through a block
// saves no registers.
template <typename T>
[[gnu::noinline]] void BinarySerializeStorage::readScalarFromStream(ItemType type, const char*& name, T& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    std::uint64_t left = 0;
    readItem(type, name, item, sizeof(T), left);
    takeNumber<sizeof(T)>(item + mHeadSize, &value);
}

[[gnu::always_inline]] inline const unsigned char*
BinarySerializeStorage::takeItem(ItemType type, std::uint32_t valueSize, const char*& name, unsigned char* buffer,
                                 std::uint64_t& left)
{
    if (const unsigned char* at = takeFromBlock(type, valueSize, name, left))
        return at;
    readItem(type, name, buffer, valueSize, left);
    return buffer + mHeadSize;
}

void BinarySerializeStorage::read(const char*& name, BasicString<wchar_t>& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    std::uint64_t left = 0;
    const unsigned char* at = takeItem(ITEMTYPE_WSTRING, 2, name, item, left);
    std::uint16_t units = 0;
    takeNumber<2>(at, &units);
    if (2u * units > left)
        throwSerialize(CUT_SHORT_TEXT);
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOrGlobal(mAllocator);
    SerializeDetail::ScopedBuffer buffer(allocator, 2u * units);
    SerializeDetail::ScopedBuffer wide(allocator, static_cast<std::uint32_t>(sizeof(wchar_t)) * units);
    unsigned char* bytes = buffer.bytes();
    readExact(bytes, 2u * units);
    auto* characters = reinterpret_cast<wchar_t*>(wide.bytes());
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < units; ++i) {
        std::uint32_t unit = bytes[2 * i] | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const std::uint32_t next = bytes[2 * i + 2] | (static_cast<std::uint32_t>(bytes[2 * i + 3]) << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        characters[count++] = static_cast<wchar_t>(unit);
    }
    // Straight into the caller's string, which keeps its allocator.
    value.assign(characters, count);
}

void BinarySerializeStorage::read(const char*& name, BasicString<char>& value)
{
    // The common case: the whole item, characters included, in a memory stream's block; the
    // characters go straight into the string.
    const std::uint32_t head = mHeadSize + 2;
    const unsigned char* at = nullptr;
    std::uint64_t left = 0;
    const std::uint32_t inBlock = itemBytesInBlock(at, left);
    if (inBlock >= head && (!hasStreamIDs() || at[0] == ITEMTYPE_BSTRING)) {
        std::uint16_t length = 0;
        takeNumber<2>(at + mHeadSize, &length);
        if (head + length <= inBlock) {
            // The head is consumed before its name is checked, as a read of it would have.
            mMemoryInput->skipInBlock(head);
            takeHead(at, name);
            mMemoryInput->skipInBlock(length);
            assignCText(value, reinterpret_cast<const char*>(at + head), length);
            return;
        }
    }
    readStringFromStream(name, value);
}

[[gnu::noinline]] void BinarySerializeStorage::readStringFromStream(const char*& name, BasicString<char>& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    std::uint64_t left = 0;
    const unsigned char* at = takeItem(ITEMTYPE_BSTRING, 2, name, item, left);
    std::uint16_t length = 0;
    takeNumber<2>(at, &length);
    if (length > left)
        throwSerialize(CUT_SHORT_TEXT);
    SerializeDetail::ScopedBuffer buffer(Memory::ownOrGlobal(mAllocator), length);
    readExact(buffer.chars(), length);
    assignCText(value, buffer.chars(), length);
}

void BinarySerializeStorage::read(const char*& name, double& value)
{
    readScalar(ITEMTYPE_FLOAT64, name, value);
}
void BinarySerializeStorage::read(const char*& name, float& value)
{
    readScalar(ITEMTYPE_FLOAT32, name, value);
}
void BinarySerializeStorage::read(const char*& name, long long& value)
{
    readScalar(ITEMTYPE_INT64, name, value);
}
void BinarySerializeStorage::read(const char*& name, unsigned long long& value)
{
    readScalar(ITEMTYPE_UINT64, name, value);
}
void BinarySerializeStorage::read(const char*& name, int& value)
{
    readScalar(ITEMTYPE_INT32, name, value);
}
void BinarySerializeStorage::read(const char*& name, unsigned int& value)
{
    readScalar(ITEMTYPE_UINT32, name, value);
}
void BinarySerializeStorage::read(const char*& name, short& value)
{
    readScalar(ITEMTYPE_INT16, name, value);
}
void BinarySerializeStorage::read(const char*& name, unsigned short& value)
{
    readScalar(ITEMTYPE_UINT16, name, value);
}
void BinarySerializeStorage::read(const char*& name, char& value)
{
    readScalar(ITEMTYPE_INT08, name, value);
}
void BinarySerializeStorage::read(const char*& name, unsigned char& value)
{
    readScalar(ITEMTYPE_UINT08, name, value);
}
void BinarySerializeStorage::read(const char*& name, bool& value)
{
    // Any byte other than 0 reads as true, so a damaged byte cannot make an invalid bool.
    unsigned char byte = 0;
    readScalar(ITEMTYPE_BOOL, name, byte);
    value = byte != 0;
}

void BinarySerializeStorage::readClassEnter(const char*& instanceName, const char*& firstTypeName,
                                            const char*& secondTypeName, std::uint32_t& value)
{
    unsigned char item[MAX_CLASS_ENTER_ITEM];
    std::uint64_t left = 0;
    const unsigned char* at = takeItem(ITEMTYPE_CLASSENTER, 12, instanceName, item, left);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    takeNumber<4>(at, &first);
    takeNumber<4>(at + 4, &second);
    takeNumber<4>(at + 8, &value);
    if (first >= mTypeNameTexts.size() || second >= mTypeNameTexts.size())
        throwSerialize(TYPE_TABLE_TEXT);
    firstTypeName = mTypeNameTexts[first];
    secondTypeName = mTypeNameTexts[second];
}

void BinarySerializeStorage::readClassExit()
{
    const unsigned char* at = nullptr;
    std::uint64_t left = 0;
    if (itemBytesInBlock(at, left) != 0 && *at == ITEMTYPE_CLASSEXIT && hasStreamIDs()) [[likely]] {
        mMemoryInput->skipInBlock(1);
        return;
    }
    IO::Stream* stream = streamForRead();
    if (!hasStreamIDs())
        return;
    unsigned char tag = 0;
    if (itemBytesLeft(stream) == 0 || stream->read(&tag, 1) != 1)
        throwSerialize(CUT_SHORT_TEXT);
    if (tag != ITEMTYPE_CLASSEXIT)
        throwMismatch(ITEMTYPE_CLASSEXIT, tag);
}

SerializeStorage::ItemType BinarySerializeStorage::peekItemType()
{
    IO::Stream* stream = streamForRead();
    Z_ASSERT_AS(hasStreamIDs(), "HAS_FEAT_STREAMIDS()",
                "Needed feature StreamIDs is not enabled for the current stream");
    // Without tags the next byte is no item kind: answering it would name an item that no read
    // can consume (a 0x0F byte would be a class exit of no bytes, for ever).
    if (!hasStreamIDs())
        return ITEMTYPE_NONE;
    // The items end where the tables begin; at that end nothing is read and nothing moves.
    const unsigned char* at = nullptr;
    std::uint64_t left = 0;
    if (itemBytesInBlock(at, left) != 0)
        return static_cast<ItemType>(*at);
    if (mMode != SERIALIZEMODE_OUTPUT && stream->getPosition() >= mItemsEnd)
        return ITEMTYPE_NONE;
    unsigned char tag = 0;
    if (stream->read(&tag, 1) != 1)
        return ITEMTYPE_NONE;
    stream->seek(-1, IO::Stream::SEEKORIGIN_CURRENT);
    return static_cast<ItemType>(tag);
}

void BinarySerializeStorage::skipItem(const char*& name, ItemType& type)
{
    // Objects are skipped by counting their depth, not by recursion, so nesting in a hostile
    // stream costs no stack. Every pass consumes at least one byte or throws.
    std::uint64_t depth = 0;
    bool first = true;
    do {
        const ItemType next = peekItemType();
        if (!hasStreamIDs())
            throwSerialize("The stream holds no item tags, so its items cannot be skipped");
        const char* itemName = nullptr;
        switch (next) {
        case ITEMTYPE_BOOL: {
            bool value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_UINT08: {
            unsigned char value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_INT08: {
            char value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_UINT16: {
            unsigned short value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_INT16: {
            short value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_UINT32: {
            unsigned int value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_INT32: {
            int value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_UINT64: {
            unsigned long long value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_INT64: {
            long long value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_FLOAT32: {
            float value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_FLOAT64: {
            double value;
            read(itemName, value);
            break;
        }
        case ITEMTYPE_BSTRING: {
            BasicString<char> value(Memory::ownOrGlobal(mAllocator));
            read(itemName, value);
            break;
        }
        case ITEMTYPE_WSTRING: {
            BasicString<wchar_t> value(Memory::ownOrGlobal(mAllocator));
            read(itemName, value);
            break;
        }
        case ITEMTYPE_CLASSENTER: {
            const char* firstTypeName = nullptr;
            const char* secondTypeName = nullptr;
            std::uint32_t value = 0;
            readClassEnter(itemName, firstTypeName, secondTypeName, value);
            ++depth;
            itemName = "";
            break;
        }
        case ITEMTYPE_CLASSEXIT:
            readClassExit();
            if (depth > 0)
                --depth;
            itemName = "";
            break;
        case ITEMTYPE_NONE:
            throwSerialize("Stream is corrupted, the items end inside an item to skip");
        default:
            throwSerialize("Stream is corrupted, an item has an unknown item type");
        }
        if (first) {
            name = itemName;
            type = next;
            first = false;
        }
    } while (depth > 0);
}

std::uint64_t BinarySerializeStorage::getItemBytesLeft()
{
    if (mMode == SERIALIZEMODE_OUTPUT)
        return UINT64_MAX;
    // The stream's own position: a count read from the stream is checked without taking memory.
    const std::uint64_t offset = streamForRead()->getPosition();
    return offset < mItemsEnd ? mItemsEnd - offset : 0;
}

} // namespace ZELM::Common::Serialize
