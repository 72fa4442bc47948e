// A debugged variable's declaration: its name, the stream type of its value, whether the client
// may write it, and its module-wide identifier.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

inline constexpr std::uint32_t INVALID_VARIABLE_TYPE_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API VariableType : public Memory::MemoryManaged
{
public:
    // A variable type of a supported stream code (0-12, 16-23, 128-140, 144-151) on allocator,
    // or null with a report for any other code.
    static VariableType* create(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly,
                                const SharedPtr<Memory::Allocator>& allocator);

    VariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly);
    ~VariableType() override;

    // Once; a second call or the invalid identifier is reported and changes nothing.
    void setVariableTypeID(std::uint32_t id);

    Network::Message::StreamIDs getVarType() const { return mType; }
    const BasicString<char>& getName() const { return mName; }
    std::uint32_t getID() const { return mID; }
    bool isReadOnly() const { return mReadOnly; }

    // Whether a code names a value the debugger can hold.
    static bool isSupported(std::uint32_t code);
    // Whether writing a value of this code may reallocate host memory (strings and arrays).
    static bool isAllocating(Network::Message::StreamIDs type);

private:
    Network::Message::StreamIDs mType;
    BasicString<char> mName;
    std::uint32_t mID;
    bool mReadOnly;
};

} // namespace ZELM::Common::Debugger
