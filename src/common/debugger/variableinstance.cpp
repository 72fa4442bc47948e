/*
 * Writes a value received in a message into a variable that the host owns. The instance pairs a
 * raw pointer with its VariableType, which supplies the stream code. readFromMessage copies the
 * payload into a stream of its own, then uses ValueTypes::visit to turn the code into a C++ type
 * and assigns through it.
 */
#include "common/debugger/variableinstance.h"

#include <memory>

#include "common/debug/assert.h"
#include "common/memory/memorystream.h"
#include "common/memory/ownallocator.h"
#include "valuetypes.h"

namespace ZELM::Common::Debugger {

// Access is fixed here from the type's read-only flag, so type must not be null, and it must
// describe the real type behind variable.
VariableInstance::VariableInstance(VariableType* type, void* variable)
    : mVariablePtr(variable), mType(type), mAccessMode(type->isReadOnly() ? ACCESS_READ : ACCESS_READWRITE)
{
}

VariableInstance::~VariableInstance()
{
    mVariablePtr = nullptr;
    mType = nullptr;
}

bool VariableInstance::readFromMessage(Network::Message::MessageReader* reader)
{
    if (mAccessMode != ACCESS_READWRITE) {
        Z_REPORT("Tried to write variable (name: ", getName(), ") that has no write access");
        return false;
    }
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOrGlobal(mAllocator);
    std::unique_ptr<Memory::MemoryStream> varStream(new (allocator)
                                                        Memory::MemoryStream(BasicString<char>("stream"), 65535));
    if (!reader->readStream(varStream.get()))
        Z_ASSERT_AS(false, "msgReader->readStream(varStream)",
                    "The replied message doesn't contain the reply variable");
    // Filling the stream moved its position to the end, so it must be rewound before the second
    // reader starts.
    varStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    Network::Message::MessageReader msgReaderVariable(varStream.get(), true);
    // The value is read into a copy and stored only when it is complete, so a short or mistyped
    // payload never leaves the host's variable half written.
    bool done = false;
    ValueTypes::visit(static_cast<unsigned>(getVarType()), [&](auto tag) {
        using T = typename decltype(tag)::Type;
        // This cast is right only if the stream code matches the host's variable.
        T* target = static_cast<T*>(mVariablePtr);
        if constexpr (ValueTypes::IsVector<T>::value) {
            // The scratch array draws on the same allocator as the stream.
            T value(allocator);
            done = msgReaderVariable.readForceUseType(&value, getVarType(), true);
            if (done)
                *target = value;
        } else {
            T value = *target;
            done = msgReaderVariable.readForceUseType(&value, getVarType(), true);
            if (done)
                *target = value;
        }
    });
    // done also stays false when visit knows no type for the code, as the lambda then never runs.
    if (!done)
        Z_ASSERT_AS(false, "msgReaderVariable.readForceUseType(mVariablePtr, getVarType(), true)",
                    "The replied message doesn't contain the reply variable");
    return true;
}

} // namespace ZELM::Common::Debugger
