// One object's binding of a declared variable to the address where the host keeps its value.
#pragma once

#include <cstdint>

#include "common/debugger/variabletype.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/messagereader.h"

namespace ZELM::Common::Debugger {

class ZELM_COMMON_API VariableInstance : public Memory::MemoryManaged
{
public:
    static constexpr std::uint32_t ACCESS_READ = 1;
    static constexpr std::uint32_t ACCESS_READWRITE = 3;

    // The host owns variable; it must stay valid while the instance is registered.
    VariableInstance(VariableType* type, void* variable);
    ~VariableInstance() override;

    Network::Message::StreamIDs getVarType() const { return mType->getVarType(); }
    void* getValuePointer() const { return mVariablePtr; }
    VariableType* getVariableType() const { return mType; }
    const BasicString<char>& getName() const { return mType->getName(); }
    std::uint32_t getAccessMode() const { return mAccessMode; }

    // Writes the host's variable from a raw byte stream holding one tagged value at the
    // reader's position. False only for a variable without write access; a value that cannot
    // be read is reported and leaves the variable as it was (true).
    bool readFromMessage(Network::Message::MessageReader* reader);

private:
    void* mVariablePtr;
    VariableType* mType;
    std::uint32_t mAccessMode;
};

} // namespace ZELM::Common::Debugger
