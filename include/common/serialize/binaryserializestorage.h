// The binary serialisation format: items in the writer's byte order, with every instance and
// type name stored once in two name tables behind the items.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/container/lookup.h"
#include "common/container/segmentvector.h"
#include "common/export.h"
#include "common/platform/endian.h"
#include "common/serialize/serializestorage.h"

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
    void close() override;

    PositionPtr getPosition() override;
    void setPosition(const PositionPtr& position) override;

    // Throws SerializeException at the end of the items and for an item kind outside 1 to 15.
    void skipItem(const char*& name, ItemType& type) override;
    // ITEMTYPE_NONE at the end of the items; nothing is consumed.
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
    bool swapping() const { return mEndiness != Platform::Endian::ENDIAN_LITTLE; }
    bool hasInstanceNames() const { return (mFeatures & FEAT_INSTANCENAMES) != 0; }
    bool hasStreamIDs() const { return (mFeatures & FEAT_STREAMIDS) != 0; }

    // Remembers where recently written names stand, by the address of their text, so that a
    // name written again from the same place costs one comparison instead of a map search.
    struct NameCacheSlot
    {
        const char* mText = nullptr;
        std::uint32_t mIndex = 0;
    };
    static constexpr std::uint32_t NAME_CACHE_SLOTS = 64;

    // The name's index in its table; Z_MAX_UINT32 when it is not there.
    std::uint32_t findName(const NameTable& table, const NameIndices& indices, NameCacheSlot* cache, const char* name);
    // The name's index, entering it first when it is new; a name too long for a table entry is
    // refused before anything changes.
    std::uint32_t resolveName(NameTable& table, NameIndices& indices, NameCacheSlot* cache, const char* name,
                              const char* argumentName);
    unsigned char* putHead(unsigned char* at, ItemType type, const char* name);
    unsigned char* putNumber(unsigned char* at, const void* value, std::uint32_t size) const;
    // Reads until count bytes came or a read brought none; returns how many came.
    std::uint64_t readUpTo(void* buffer, std::uint64_t count);
    void readExact(void* buffer, std::uint64_t count);
    const unsigned char* takeHead(const unsigned char* at, const char*& name) const;
    void readItem(ItemType type, const char*& name, unsigned char* buffer, std::uint32_t valueSize);
    void takeNumber(const unsigned char* at, void* value, std::uint32_t size) const;
    std::uint32_t headSize() const;

    template <typename T> void writeScalar(ItemType type, const char* name, T value);
    template <typename T> void readScalar(ItemType type, const char*& name, T& value);

    SerializeMode mMode;
    IO::Stream* mStream;
    Platform::Endian::Endiness mEndiness;
    NameIndices mInstanceNameIndices;
    NameIndices mTypeNameIndices;
    NameTable mInstanceNames;
    NameTable mTypeNames;
    std::uint32_t mFeatures;
    // Where open found the stream: the header's place.
    std::uint64_t mHeaderPosition;
    // Input: the table position, where the items end.
    std::uint64_t mItemsEnd;
    NameCacheSlot mInstanceNameCache[NAME_CACHE_SLOTS];
    NameCacheSlot mTypeNameCache[NAME_CACHE_SLOTS];
};

} // namespace ZELM::Common::Serialize
