// The binary serialisation format: items in the writer's byte order, with every instance and
// type name stored once in two name tables behind the items.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/container/lookup.h"
#include "common/container/segmentvector.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/platform/endian.h"
#include "common/serialize/serializestorage.h"

namespace ZELM::Common::Memory {
class MemoryStream;
}

namespace ZELM::Common::Serialize {

class ZELM_COMMON_API BinarySerializeStorage : public SerializeStorage
{
public:
    // Feature bits of a stream; an output storage always writes both.
    enum Features
    {
        FEAT_INSTANCENAMES = 0x1,
        FEAT_STREAMIDS = 0x2
    };

    // A place in the stream: the stream's own position.
    class ZELM_COMMON_API BinaryPosition : public Position
    {
    public:
        explicit BinaryPosition(std::uint64_t offset) : mOffset(offset) {}
        bool isEqual(const PositionPtr& other) const override;
        std::uint64_t getOffset() const { return mOffset; }

    private:
        std::uint64_t mOffset;
    };

    // An output storage writes in byte order endiness (ENDIAN_LITTLE is the platform's, any
    // other value the reversed order); an input storage takes the order from the stream.
    BinarySerializeStorage(SerializeMode mode, Platform::Endian::Endiness endiness);
    // Closes: an open output storage finishes its stream.
    ~BinarySerializeStorage() override;

    // Output: writes the header where the stream stands. Input: reads the header where the
    // stream stands, then the name tables. Returns false, with an Error log record of the
    // reporter "Common", for a stream that does not suit the mode or is not of this format;
    // throws SerializeException for one whose tables are missing or damaged.
    bool open(IO::Stream* stream) override;
    // Output: writes the name tables and the table position. The stream stays open.
    // Written items reach the stream in gathered writes of a few KiB: all of them are there
    // by close, getPosition or setPosition, whichever comes first.
    void close() override;

    PositionPtr getPosition() override;
    void setPosition(const PositionPtr& position) override;

    // Throws SerializeException at the end of the items, for an item kind outside 1 to 15 and
    // for a stream without item tags (after peekItemType's report).
    void skipItem(const char*& name, ItemType& type) override;
    // ITEMTYPE_NONE at the end of the items; nothing is consumed. A stream without item tags
    // is reported and answers ITEMTYPE_NONE: its next item's kind cannot be told.
    ItemType peekItemType() override;
    // Input: the bytes between the current item and the name tables.
    std::uint64_t getItemBytesLeft() override;

    // Reads throw TypeMismatchException for an item of another kind, SerializeException for a
    // damaged stream (a name index outside its table, an item cut short).
    void readClassEnter(const char*& instanceName, const char*& firstTypeName, const char*& secondTypeName,
                        std::uint32_t& value) override;
    void readClassExit() override;
    void read(const char*& name, BasicString<wchar_t>& value) override;
    void read(const char*& name, BasicString<char>& value) override;
    void read(const char*& name, double& value) override;
    void read(const char*& name, float& value) override;
    void read(const char*& name, long long& value) override;
    void read(const char*& name, unsigned long long& value) override;
    void read(const char*& name, int& value) override;
    void read(const char*& name, unsigned int& value) override;
    void read(const char*& name, short& value) override;
    void read(const char*& name, unsigned short& value) override;
    void read(const char*& name, char& value) override;
    void read(const char*& name, unsigned char& value) override;
    void read(const char*& name, bool& value) override;

    // Names and strings hold at most 65535 characters (wide strings: UTF-16 units); a longer
    // one is refused with ArgumentOutOfRangeException before anything is written. A null name
    // is stored as the empty name.
    void writeClassEnter(const char* instanceName, const char* firstTypeName, const char* secondTypeName,
                         std::uint32_t value) override;
    void writeClassExit() override;
    void write(const char* name, const BasicString<wchar_t>& value) override;
    void write(const char* name, const BasicString<char>& value) override;
    void write(const char* name, double value) override;
    void write(const char* name, float value) override;
    void write(const char* name, long long value) override;
    void write(const char* name, unsigned long long value) override;
    void write(const char* name, int value) override;
    void write(const char* name, unsigned int value) override;
    void write(const char* name, short value) override;
    void write(const char* name, unsigned short value) override;
    void write(const char* name, char value) override;
    void write(const char* name, unsigned char value) override;
    void write(const char* name, bool value) override;

    std::uint32_t getFeatures() const { return mFeatures; }
    Platform::Endian::Endiness getEndiness() const { return mEndiness; }

private:
    struct CStringLess
    {
        bool operator()(const char* left, const char* right) const { return std::strcmp(left, right) < 0; }
    };
    using NameIndices = Container::LookUp<const char*, std::uint32_t, CStringLess>;
    using NameTable = Container::SegmentVector<BasicString<char>>;

    void writeHeader();
    void readNameTables();
    void readNameTable(NameTable& table, NameIndices& indices, char* buffer, std::uint64_t tableEnd,
                       const char* damagedText);
    void writeNameTable(const NameTable& table);

    IO::Stream* streamForUse() const;
    // The stream for a read: bytes still staged by writes reach it first.
    IO::Stream* streamForRead()
    {
        IO::Stream* stream = streamForUse();
        if (mStagedCount != 0)
            flushStaged();
        return stream;
    }
    bool swapping() const { return mEndiness != Platform::Endian::ENDIAN_LITTLE; }
    bool hasInstanceNames() const { return (mFeatures & FEAT_INSTANCENAMES) != 0; }
    bool hasStreamIDs() const { return (mFeatures & FEAT_STREAMIDS) != 0; }

    // Remembers where recently written names stand, by the address of their text, so that a
    // name written again from the same place costs one comparison instead of a map search.
    struct NameCacheSlot
    {
        const char* mText = nullptr;
        // The table entry's characters, compared before the slot is trusted.
        const char* mStored = nullptr;
        std::uint32_t mIndex = 0;
    };
    static constexpr std::uint32_t NAME_CACHE_BITS = 6;
    static constexpr std::uint32_t NAME_CACHE_SLOTS = 1u << NAME_CACHE_BITS;

    // Literals of one function lie a few bytes apart: a multiplicative hash spreads them over
    // the slots where the low address bits alone would put neighbours into one.
    static NameCacheSlot& slotOf(NameCacheSlot* cache, const char* name)
    {
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(name);
        return cache[(address * 0x9E3779B97F4A7C15ull) >> (64 - NAME_CACHE_BITS)];
    }
    // The name's index in its table; Z_MAX_UINT32 when it is not there.
    std::uint32_t findName(const NameIndices& indices, NameCacheSlot* cache, const char* name)
    {
        NameCacheSlot& slot = slotOf(cache, name);
        // The text at a remembered address may have changed since: the stored bytes decide.
        if (slot.mText == name && sameText(name, slot.mStored))
            return slot.mIndex;
        return findUncachedName(indices, slot, name);
    }
    // findName's answer for a remembered name of fewer than SHORT_NAME characters, without a
    // call; Z_MAX_UINT32 for any other, which findName then looks up.
    static std::uint32_t findShortName(NameCacheSlot* cache, const char* name)
    {
        const NameCacheSlot& slot = slotOf(cache, name);
        if (slot.mText != name)
            return Z_MAX_UINT32;
        for (std::uint32_t i = 0; i < SHORT_NAME; ++i) {
            const char c = slot.mStored[i];
            if (name[i] != c)
                return Z_MAX_UINT32;
            if (c == 0)
                return slot.mIndex;
        }
        return Z_MAX_UINT32;
    }
    static constexpr std::uint32_t SHORT_NAME = 16;
    // Equal up to the terminator. Stops at the first difference, so it never reads behind a
    // shorter text's terminator; the short names items carry are compared without a call.
    static bool sameText(const char* text, const char* stored)
    {
        for (std::uint32_t i = 0; i < 8; ++i) {
            const char c = stored[i];
            if (text[i] != c)
                return false;
            if (c == 0)
                return true;
        }
        return std::strcmp(text + 8, stored + 8) == 0;
    }
    std::uint32_t findUncachedName(const NameIndices& indices, NameCacheSlot& slot, const char* name);
    // The characters of each table entry by index, for reads.
    Container::Vector<const char*>& textsOf(const NameTable& table)
    {
        return &table == &mInstanceNames ? mInstanceNameTexts : mTypeNameTexts;
    }
    // Appends a name known to be missing and short enough; returns its index.
    std::uint32_t enterName(NameTable& table, NameIndices& indices, const char* name);
    // The name's index, entering it first when it is new; a name too long for a table entry is
    // refused before anything changes.
    std::uint32_t resolveName(NameTable& table, NameIndices& indices, NameCacheSlot* cache, const char* name,
                              const char* argumentName);
    // resolveName's way for a name that is not in the table yet.
    std::uint32_t enterNewName(NameTable& table, NameIndices& indices, const char* name, const char* argumentName);
    unsigned char* putHead(unsigned char* at, ItemType type, const char* name);
    // Numbers of SIZE bytes in the stream's byte order; a fixed size lets each copy compile to a
    // load and a store.
    template <std::uint32_t SIZE> unsigned char* putNumber(unsigned char* at, const void* value) const
    {
        return putBytes<SIZE>(at, value, swapping());
    }
    template <std::uint32_t SIZE> void takeNumber(const unsigned char* at, void* value) const
    {
        takeBytes<SIZE>(at, value, swapping());
    }
    template <std::uint32_t SIZE> static unsigned char* putBytes(unsigned char* at, const void* value, bool swap)
    {
        std::memcpy(at, value, SIZE);
        if (swap)
            reverseBytes(at, SIZE);
        return at + SIZE;
    }
    template <std::uint32_t SIZE> static void takeBytes(const unsigned char* at, void* value, bool swap)
    {
        unsigned char bytes[SIZE];
        std::memcpy(bytes, at, SIZE);
        if (swap)
            reverseBytes(bytes, SIZE);
        std::memcpy(value, bytes, SIZE);
    }
    static void reverseBytes(unsigned char* bytes, std::uint32_t size)
    {
        for (std::uint32_t low = 0, high = size - 1; low < high; ++low, --high) {
            const unsigned char byte = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = byte;
        }
    }
    // Reads until count bytes came or a read brought none; returns how many came.
    std::uint64_t readUpTo(void* buffer, std::uint64_t count);
    void readExact(void* buffer, std::uint64_t count);
    const unsigned char* takeHead(const unsigned char* at, const char*& name) const;
    std::uint32_t itemBytesInBlock(const unsigned char*& at, std::uint64_t& left) const;
    const unsigned char* takeFromBlock(ItemType type, std::uint32_t valueSize, const char*& name, std::uint64_t& left);
    void readItem(ItemType type, const char*& name, unsigned char* buffer, std::uint32_t valueSize,
                  std::uint64_t& left);
    // The value bytes of the next item: in place when takeFromBlock finds it, otherwise read
    // into buffer by readItem.
    const unsigned char* takeItem(ItemType type, std::uint32_t valueSize, const char*& name, unsigned char* buffer,
                                  std::uint64_t& left);
    // readItem's way when the first read was short, met a foreign tag or was not allowed: got
    // bytes of the item are in buffer already.
    void readItemSlowly(ItemType type, const char*& name, unsigned char* buffer, std::uint64_t wanted,
                        std::uint64_t left, std::uint64_t got);
    // Bytes from the stream's position to the end of the items.
    std::uint64_t itemBytesLeft(const IO::Stream* stream) const;
    // The bytes in front of every value: the tag and the instance-name index, as present.
    static constexpr std::uint32_t headSizeOf(std::uint32_t features)
    {
        return ((features & FEAT_STREAMIDS) != 0 ? 1u : 0u) + ((features & FEAT_INSTANCENAMES) != 0 ? 4u : 0u);
    }

    // Small writes gather in mStaged and reach the stream in one write when it fills, at close
    // and before every position query or change, so the stream holds the same bytes in the end.
    void flushStaged();
    // Room for count bytes (at most STAGING_SIZE) at mStaged + mStagedCount; the caller adds
    // what it used to mStagedCount.
    unsigned char* stagingRoom(std::uint32_t count);
    void stage(const void* bytes, std::uint64_t count);
    static constexpr std::uint32_t STAGING_SIZE = 4096;

    // The in-place way when it can go, else the full one.
    template <typename T> void writeScalar(ItemType type, const char* name, T value);
    template <typename T> void writeScalarFully(ItemType type, const char* name, T value);
    // The common case of the writes, done without a call: the names remembered, short and
    // confirmed, and room in the staging buffer. False, changing nothing, where the full way
    // (which also refuses what must be refused) must go.
    template <typename T> bool writeScalarInPlace(ItemType type, const char* name, T value);
    // Puts the tag and the instance-name index of an in-place item of at most room bytes and
    // answers where its value goes; null, changing nothing, where the full way must go.
    unsigned char* headInPlace(ItemType type, const char* name, std::uint32_t room, bool swap);
    bool writeStringInPlace(const char* name, const BasicString<char>& value);
    bool writeClassEnterInPlace(const char* instanceName, const char* firstTypeName, const char* secondTypeName,
                                std::uint32_t value);
    void writeClassEnterFully(const char* instanceName, const char* firstTypeName, const char* secondTypeName,
                              std::uint32_t value);
    void writeStringFully(const char* name, const BasicString<char>& value);
    template <typename T> void readScalar(ItemType type, const char*& name, T& value);
    template <typename T> void readScalarFromStream(ItemType type, const char*& name, T& value);
    void readStringFromStream(const char*& name, BasicString<char>& value);

    SerializeMode mMode;
    IO::Stream* mStream;
    // Input: mStream when it is exactly a memory stream, whose blocks the reads take items from.
    Memory::MemoryStream* mMemoryInput = nullptr;
    Platform::Endian::Endiness mEndiness;
    NameIndices mInstanceNameIndices;
    NameIndices mTypeNameIndices;
    NameTable mInstanceNames;
    NameTable mTypeNames;
    Container::Vector<const char*> mInstanceNameTexts;
    Container::Vector<const char*> mTypeNameTexts;
    std::uint32_t mFeatures;
    // headSizeOf(mFeatures).
    std::uint32_t mHeadSize;
    // Where open found the stream: the header's place.
    std::uint64_t mHeaderPosition;
    // Input: the table position, where the items end; no read passes it.
    std::uint64_t mItemsEnd;
    NameCacheSlot mInstanceNameCache[NAME_CACHE_SLOTS];
    NameCacheSlot mTypeNameCache[NAME_CACHE_SLOTS];
    std::uint32_t mStagedCount = 0;
    unsigned char mStaged[STAGING_SIZE];
};

} // namespace ZELM::Common::Serialize
