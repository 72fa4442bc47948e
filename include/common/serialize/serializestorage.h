// The storage through which values are written to a stream and read back as a sequence of
// named, typed items, with class items bracketing objects.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/sharedptr.h"
#include "common/string.h"

namespace ZELM::Common {

namespace IO {
class Stream;
}

namespace Serialize {

class ZELM_COMMON_API SerializeStorage : public Memory::MemoryManaged
{
public:
    // The direction of a storage: SERIALIZEMODE_OUTPUT writes; every other value reads.
    enum SerializeMode : std::int32_t
    {
        SERIALIZEMODE_OUTPUT = 1,
        SERIALIZEMODE_INPUT = 2
    };

    // The kind of an item; ITEMTYPE_NONE is no item type (also what peekItemType answers at
    // the end of the items). Any byte value may appear, as peekItemType hands back what the
    // stream holds.
    enum ItemType : std::uint32_t
    {
        ITEMTYPE_NONE = 0,
        ITEMTYPE_BOOL = 1,
        ITEMTYPE_UINT08 = 2,
        ITEMTYPE_INT08 = 3,
        ITEMTYPE_UINT16 = 4,
        ITEMTYPE_INT16 = 5,
        ITEMTYPE_UINT32 = 6,
        ITEMTYPE_INT32 = 7,
        ITEMTYPE_UINT64 = 8,
        ITEMTYPE_INT64 = 9,
        ITEMTYPE_FLOAT32 = 10,
        ITEMTYPE_FLOAT64 = 11,
        ITEMTYPE_BSTRING = 12,
        ITEMTYPE_WSTRING = 13,
        ITEMTYPE_CLASSENTER = 14,
        ITEMTYPE_CLASSEXIT = 15
    };

    // A mark of a place in a storage, handed out by getPosition.
    class ZELM_COMMON_API Position : public Memory::MemoryManaged
    {
    public:
        ~Position() override;
        // True when both mark the same place.
        virtual bool isEqual(const SharedPtr<Position, SimpleReferenceCount, StandartObjectPolicy>& other) const = 0;
    };
    using PositionPtr = SharedPtr<Position, SimpleReferenceCount, StandartObjectPolicy>;

    // The type word of an item kind ("bool" ... "Class exit"); "unknown" outside 1 to 15.
    static const char* getItemTypeName(ItemType type);

    ~SerializeStorage() override;

    virtual PositionPtr getPosition() = 0;
    virtual void setPosition(const PositionPtr& position) = 0;
    // True when the storage can work on the stream in its mode. The stream is not owned.
    virtual bool open(IO::Stream* stream) = 0;
    // An output storage finishes its stream here; before that it cannot be read back.
    virtual void close() = 0;

    // Steps over the next item, a whole object for a class enter; name is the skipped value
    // item's name, empty for class items.
    virtual void skipItem(const char*& name, ItemType& type) = 0;
    // The kind of the next item, without consuming it.
    virtual ItemType peekItemType() = 0;
    // An input storage's upper bound of the bytes its remaining items take, so that a count read
    // from outside can be checked before it sizes anything; UINT64_MAX when it cannot tell.
    virtual std::uint64_t getItemBytesLeft() { return UINT64_MAX; }

    // Names handed out by the reads point into the storage and live as long as it does.
    virtual void readClassEnter(const char*& instanceName, const char*& firstTypeName, const char*& secondTypeName,
                                std::uint32_t& value) = 0;
    virtual void readClassExit() = 0;
    virtual void read(const char*& name, BasicString<wchar_t>& value) = 0;
    virtual void read(const char*& name, BasicString<char>& value) = 0;
    virtual void read(const char*& name, double& value) = 0;
    virtual void read(const char*& name, float& value) = 0;
    virtual void read(const char*& name, long long& value) = 0;
    virtual void read(const char*& name, unsigned long long& value) = 0;
    virtual void read(const char*& name, int& value) = 0;
    virtual void read(const char*& name, unsigned int& value) = 0;
    virtual void read(const char*& name, short& value) = 0;
    virtual void read(const char*& name, unsigned short& value) = 0;
    virtual void read(const char*& name, char& value) = 0;
    virtual void read(const char*& name, unsigned char& value) = 0;
    virtual void read(const char*& name, bool& value) = 0;

    // The two type names and the value of a class enter are kept and handed back unchanged.
    virtual void writeClassEnter(const char* instanceName, const char* firstTypeName, const char* secondTypeName,
                                 std::uint32_t value) = 0;
    virtual void writeClassExit() = 0;
    virtual void write(const char* name, const BasicString<wchar_t>& value) = 0;
    virtual void write(const char* name, const BasicString<char>& value) = 0;
    virtual void write(const char* name, double value) = 0;
    virtual void write(const char* name, float value) = 0;
    virtual void write(const char* name, long long value) = 0;
    virtual void write(const char* name, unsigned long long value) = 0;
    virtual void write(const char* name, int value) = 0;
    virtual void write(const char* name, unsigned int value) = 0;
    virtual void write(const char* name, short value) = 0;
    virtual void write(const char* name, unsigned short value) = 0;
    virtual void write(const char* name, char value) = 0;
    virtual void write(const char* name, unsigned char value) = 0;
    virtual void write(const char* name, bool value) = 0;
};

} // namespace Serialize
} // namespace ZELM::Common
