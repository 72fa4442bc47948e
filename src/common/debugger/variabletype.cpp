#include "common/debugger/variabletype.h"

#include "common/debug/assert.h"
#include "valuetypes.h"

namespace ZELM::Common::Debugger {

bool VariableType::isSupported(std::uint32_t code)
{
    return code <= 255 && ValueTypes::visit(code, [](auto) {});
}

bool VariableType::isAllocating(Network::Message::StreamIDs type)
{
    const unsigned code = static_cast<unsigned>(type);
    return code >= 128 || code == 11 || code == 12;
}

VariableType* VariableType::create(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly,
                                   const SharedPtr<Memory::Allocator>& allocator)
{
    const auto code = static_cast<std::uint32_t>(type);
    if (!isSupported(code)) {
        Z_REPORT("variable type not supported yet: (", code, ")");
        return nullptr;
    }
    return new (allocator) VariableType(type, name, readOnly);
}

VariableType::VariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly)
    : mType(type), mName(name), mID(INVALID_VARIABLE_TYPE_ID), mReadOnly(readOnly)
{
}

VariableType::~VariableType() = default;

void VariableType::setVariableTypeID(std::uint32_t id)
{
    if (mID != INVALID_VARIABLE_TYPE_ID) {
        Z_REPORT("Tried to set VariableTypeID for second time");
        return;
    }
    if (id == INVALID_VARIABLE_TYPE_ID) {
        Z_REPORT("Tried to set VariableTypeID with INVALID_VARIABLE_TYPE_ID");
        return;
    }
    mID = id;
}

} // namespace ZELM::Common::Debugger
