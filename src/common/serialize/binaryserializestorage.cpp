#include "common/serialize/binaryserializestorage.h"

#include <algorithm>
#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debug/exceptions.h"
#include "common/debug/logreporter.h"
#include "common/io/stream.h"
#include "common/library.h"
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
    : mMode(mode), mStream(nullptr), mEndiness(endiness),
      mInstanceNameIndices(SerializeDetail::allocatorOf(mAllocator)),
      mTypeNameIndices(SerializeDetail::allocatorOf(mAllocator)),
      mInstanceNames(SerializeDetail::allocatorOf(mAllocator)), mTypeNames(SerializeDetail::allocatorOf(mAllocator)),
      mFeatures(BINARY_FEATURES), mHeaderPosition(0), mItemsEnd(0)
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
    takeNumber(versionBytes, &version, 4);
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
    takeNumber(featureBytes, &mFeatures, 4);
    return true;
}

void BinarySerializeStorage::writeHeader()
{
    unsigned char header[HEADER_SIZE];
    header[0] = BINARY_MAGIC;
    header[1] = static_cast<unsigned char>(mEndiness & 0xFF);
    const std::uint64_t noTable = 0;
    unsigned char* at = putNumber(header + 2, &BINARY_VERSION, 4);
    at = putNumber(at, &noTable, 8);
    putNumber(at, &mFeatures, 4);
    mStream->write(header, HEADER_SIZE);
}

void BinarySerializeStorage::readNameTables()
{
    unsigned char positionBytes[8];
    readExact(positionBytes, 8);
    std::uint64_t tablePosition = 0;
    takeNumber(positionBytes, &tablePosition, 8);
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
    SerializeDetail::ScopedBuffer buffer(SerializeDetail::allocatorOf(mAllocator), NAME_BUFFER_SIZE);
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
    unsigned char countBytes[4];
    readExact(countBytes, 4);
    std::uint32_t count = 0;
    takeNumber(countBytes, &count, 4);
    // Every entry takes at least its 2-byte length, so a count the rest of the stream cannot
    // hold is damage, found before anything is allocated for it.
    const std::uint64_t left = tableEnd - mStream->getPosition();
    if (count > left / 2)
        throwSerialize(damagedText);
    for (std::uint32_t index = 0; index < count; ++index) {
        unsigned char lengthBytes[2];
        readExact(lengthBytes, 2);
        std::uint16_t length = 0;
        takeNumber(lengthBytes, &length, 2);
        readExact(buffer, length);
        buffer[length] = 0;
        const BasicString<char>* stored = table.push_back(BasicString<char>(buffer));
        indices.insert(stored->c_str(), index);
    }
}

void BinarySerializeStorage::writeNameTable(const NameTable& table)
{
    const std::uint32_t count = table.size();
    unsigned char countBytes[4];
    putNumber(countBytes, &count, 4);
    mStream->write(countBytes, 4);
    for (std::uint32_t index = 0; index < count; ++index) {
        const BasicString<char>& name = table[index];
        const std::uint16_t length = static_cast<std::uint16_t>(name.getLength());
        unsigned char lengthBytes[2];
        putNumber(lengthBytes, &length, 2);
        mStream->write(lengthBytes, 2);
        mStream->write(name.c_str(), length);
    }
}

void BinarySerializeStorage::close()
{
    if (!mStream)
        return;
    if (mMode == SERIALIZEMODE_OUTPUT) {
        const std::uint64_t tablePosition = mStream->getPosition();
        writeNameTable(mInstanceNames);
        writeNameTable(mTypeNames);
        mStream->seek(static_cast<std::int64_t>(mHeaderPosition + TABLE_POSITION_OFFSET), IO::Stream::SEEKORIGIN_BEGIN);
        unsigned char positionBytes[8];
        putNumber(positionBytes, &tablePosition, 8);
        mStream->write(positionBytes, 8);
        mStream->seek(0, IO::Stream::SEEKORIGIN_END);
    }
    mStream = nullptr;
}

SerializeStorage::PositionPtr BinarySerializeStorage::getPosition()
{
    IO::Stream* stream = streamForUse();
    return PositionPtr(new (SerializeDetail::allocatorOf(mAllocator)) BinaryPosition(stream->getPosition()));
}

void BinarySerializeStorage::setPosition(const PositionPtr& position)
{
    IO::Stream* stream = streamForUse();
    const auto* binary = dynamic_cast<const BinaryPosition*>(position.get());
    Z_ASSERT(binary, "The position was not made by a BinarySerializeStorage");
    if (binary)
        stream->seek(static_cast<std::int64_t>(binary->getOffset()), IO::Stream::SEEKORIGIN_BEGIN);
}

// --- writing ---------------------------------------------------------------------------------

unsigned char* BinarySerializeStorage::putNumber(unsigned char* at, const void* value, std::uint32_t size) const
{
    std::memcpy(at, value, size);
    if (swapping())
        std::reverse(at, at + size);
    return at + size;
}

std::uint32_t BinarySerializeStorage::findName(const NameTable& table, const NameIndices& indices, NameCacheSlot* cache,
                                               const char* name)
{
    NameCacheSlot& slot = cache[(reinterpret_cast<std::uintptr_t>(name) >> 3) % NAME_CACHE_SLOTS];
    // The text at a remembered address may have changed since: the comparison decides.
    if (slot.mText == name && std::strcmp(name, table[slot.mIndex].c_str()) == 0)
        return slot.mIndex;
    std::uint32_t index = 0;
    if (!indices.find(name, index))
        return Z_MAX_UINT32;
    slot.mText = name;
    slot.mIndex = index;
    return index;
}

std::uint32_t BinarySerializeStorage::resolveName(NameTable& table, NameIndices& indices, NameCacheSlot* cache,
                                                  const char* name, const char* argumentName)
{
    std::uint32_t index = findName(table, indices, cache, name);
    if (index != Z_MAX_UINT32)
        return index;
    checkedNameLength(name, argumentName);
    index = table.size();
    const BasicString<char>* stored = table.push_back(BasicString<char>(name));
    indices.insert(stored->c_str(), index);
    return index;
}

unsigned char* BinarySerializeStorage::putHead(unsigned char* at, ItemType type, const char* name)
{
    *at++ = static_cast<unsigned char>(type);
    if (hasInstanceNames()) {
        const std::uint32_t index = resolveName(mInstanceNames, mInstanceNameIndices, mInstanceNameCache, name, "name");
        at = putNumber(at, &index, 4);
    }
    return at;
}

template <typename T> void BinarySerializeStorage::writeScalar(ItemType type, const char* name, T value)
{
    IO::Stream* stream = streamForUse();
    name = orEmpty(name);
    unsigned char item[MAX_SCALAR_ITEM];
    unsigned char* at = putHead(item, type, name);
    at = putNumber(at, &value, sizeof(T));
    stream->write(item, static_cast<std::uint64_t>(at - item));
}

void BinarySerializeStorage::write(const char* name, const BasicString<wchar_t>& value)
{
    IO::Stream* stream = streamForUse();
    name = orEmpty(name);
    const std::uint32_t units = utf16Length(value);
    SerializeDetail::ScopedBuffer buffer(SerializeDetail::allocatorOf(mAllocator), MAX_SCALAR_ITEM + 2 * units);
    unsigned char* item = buffer.bytes();
    unsigned char* at = putHead(item, ITEMTYPE_WSTRING, name);
    const std::uint16_t length = static_cast<std::uint16_t>(units);
    at = putNumber(at, &length, 2);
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
    stream->write(item, static_cast<std::uint64_t>(at - item));
}

void BinarySerializeStorage::write(const char* name, const BasicString<char>& value)
{
    IO::Stream* stream = streamForUse();
    name = orEmpty(name);
    const std::uint32_t characters = value.getLength();
    if (characters > MAX_STRING_LENGTH)
        refuseLongString();
    unsigned char head[MAX_SCALAR_ITEM];
    unsigned char* at = putHead(head, ITEMTYPE_BSTRING, name);
    const std::uint16_t length = static_cast<std::uint16_t>(characters);
    at = putNumber(at, &length, 2);
    stream->write(head, static_cast<std::uint64_t>(at - head));
    stream->write(value.c_str(), characters);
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

void BinarySerializeStorage::writeClassEnter(const char* instanceName, const char* firstTypeName,
                                             const char* secondTypeName, std::uint32_t value)
{
    IO::Stream* stream = streamForUse();
    instanceName = orEmpty(instanceName);
    firstTypeName = orEmpty(firstTypeName);
    secondTypeName = orEmpty(secondTypeName);
    // All three names are checked before any of them enters a table.
    if (findName(mInstanceNames, mInstanceNameIndices, mInstanceNameCache, instanceName) == Z_MAX_UINT32)
        checkedNameLength(instanceName, "instanceName");
    if (findName(mTypeNames, mTypeNameIndices, mTypeNameCache, firstTypeName) == Z_MAX_UINT32)
        checkedNameLength(firstTypeName, "firstTypeName");
    if (findName(mTypeNames, mTypeNameIndices, mTypeNameCache, secondTypeName) == Z_MAX_UINT32)
        checkedNameLength(secondTypeName, "secondTypeName");
    unsigned char item[MAX_CLASS_ENTER_ITEM];
    unsigned char* at = putHead(item, ITEMTYPE_CLASSENTER, instanceName);
    const std::uint32_t first =
        resolveName(mTypeNames, mTypeNameIndices, mTypeNameCache, firstTypeName, "firstTypeName");
    const std::uint32_t second =
        resolveName(mTypeNames, mTypeNameIndices, mTypeNameCache, secondTypeName, "secondTypeName");
    at = putNumber(at, &first, 4);
    at = putNumber(at, &second, 4);
    at = putNumber(at, &value, 4);
    stream->write(item, static_cast<std::uint64_t>(at - item));
}

void BinarySerializeStorage::writeClassExit()
{
    IO::Stream* stream = streamForUse();
    const unsigned char tag = ITEMTYPE_CLASSEXIT;
    stream->write(&tag, 1);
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

void BinarySerializeStorage::takeNumber(const unsigned char* at, void* value, std::uint32_t size) const
{
    unsigned char bytes[8];
    std::memcpy(bytes, at, size);
    if (swapping())
        std::reverse(bytes, bytes + size);
    std::memcpy(value, bytes, size);
}

std::uint32_t BinarySerializeStorage::headSize() const
{
    return (hasStreamIDs() ? 1u : 0u) + (hasInstanceNames() ? 4u : 0u);
}

const unsigned char* BinarySerializeStorage::takeHead(const unsigned char* at, const char*& name) const
{
    if (hasStreamIDs())
        ++at;
    if (!hasInstanceNames()) {
        name = nullptr;
        return at;
    }
    std::uint32_t index = 0;
    takeNumber(at, &index, 4);
    if (index >= mInstanceNames.size())
        throwSerialize(INSTANCE_TABLE_TEXT);
    name = mInstanceNames[index].c_str();
    return at + 4;
}

// Reads one item's head and its valueSize value bytes in one go; the value bytes are left at
// buffer + headSize(). A foreign tag leaves the stream just behind the tag, as a tag read by
// itself would.
void BinarySerializeStorage::readItem(ItemType type, const char*& name, unsigned char* buffer, std::uint32_t valueSize)
{
    IO::Stream* stream = streamForUse();
    const std::uint32_t head = headSize();
    const std::uint64_t wanted = head + valueSize;
    const std::uint64_t got = readUpTo(buffer, wanted);
    if (hasStreamIDs() && got >= 1 && buffer[0] != type) {
        if (got > 1)
            stream->seek(-static_cast<std::int64_t>(got - 1), IO::Stream::SEEKORIGIN_CURRENT);
        throwMismatch(type, buffer[0]);
    }
    if (got != wanted)
        throwSerialize(CUT_SHORT_TEXT);
    takeHead(buffer, name);
}

template <typename T> void BinarySerializeStorage::readScalar(ItemType type, const char*& name, T& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    readItem(type, name, item, sizeof(T));
    takeNumber(item + headSize(), &value, sizeof(T));
}

void BinarySerializeStorage::read(const char*& name, BasicString<wchar_t>& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    readItem(ITEMTYPE_WSTRING, name, item, 2);
    std::uint16_t units = 0;
    takeNumber(item + headSize(), &units, 2);
    SerializeDetail::ScopedBuffer buffer(SerializeDetail::allocatorOf(mAllocator), 2u * units + 2u);
    unsigned char* bytes = buffer.bytes();
    readExact(bytes, 2u * units);
    BasicString<wchar_t> text(SerializeDetail::allocatorOf(mAllocator));
    text.reserve(units);
    for (std::uint32_t i = 0; i < units; ++i) {
        std::uint32_t unit = bytes[2 * i] | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const std::uint32_t next = bytes[2 * i + 2] | (static_cast<std::uint32_t>(bytes[2 * i + 3]) << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        text.append(static_cast<wchar_t>(unit));
    }
    value = text;
}

void BinarySerializeStorage::read(const char*& name, BasicString<char>& value)
{
    unsigned char item[MAX_SCALAR_ITEM];
    readItem(ITEMTYPE_BSTRING, name, item, 2);
    std::uint16_t length = 0;
    takeNumber(item + headSize(), &length, 2);
    SerializeDetail::ScopedBuffer buffer(SerializeDetail::allocatorOf(mAllocator), length + 1u);
    readExact(buffer.chars(), length);
    buffer.chars()[length] = 0;
    value = BasicString<char>(buffer.chars());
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
    readItem(ITEMTYPE_CLASSENTER, instanceName, item, 12);
    const unsigned char* at = item + headSize();
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    takeNumber(at, &first, 4);
    takeNumber(at + 4, &second, 4);
    takeNumber(at + 8, &value, 4);
    if (first >= mTypeNames.size() || second >= mTypeNames.size())
        throwSerialize(TYPE_TABLE_TEXT);
    firstTypeName = mTypeNames[first].c_str();
    secondTypeName = mTypeNames[second].c_str();
}

void BinarySerializeStorage::readClassExit()
{
    IO::Stream* stream = streamForUse();
    if (!hasStreamIDs())
        return;
    unsigned char tag = 0;
    if (stream->read(&tag, 1) != 1)
        throwSerialize(CUT_SHORT_TEXT);
    if (tag != ITEMTYPE_CLASSEXIT)
        throwMismatch(ITEMTYPE_CLASSEXIT, tag);
}

SerializeStorage::ItemType BinarySerializeStorage::peekItemType()
{
    IO::Stream* stream = streamForUse();
    Z_ASSERT_AS(hasStreamIDs(), "HAS_FEAT_STREAMIDS()",
                "Needed feature StreamIDs is not enabled for the current stream");
    // The items end where the tables begin; at that end nothing is read and nothing moves.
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
            BasicString<char> value(SerializeDetail::allocatorOf(mAllocator));
            read(itemName, value);
            break;
        }
        case ITEMTYPE_WSTRING: {
            BasicString<wchar_t> value(SerializeDetail::allocatorOf(mAllocator));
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
    const PositionPtr here = getPosition();
    const std::uint64_t offset = static_cast<const BinaryPosition*>(here.get())->getOffset();
    return offset < mItemsEnd ? mItemsEnd - offset : 0;
}

} // namespace ZELM::Common::Serialize
