#include "common/debug/exception.h"

#include "common/debug/assert.h"
#include "common/debug/exceptionmemory.h"
#include "common/debug/zmessagebox.h"
#include "common/memory/placement.h"

namespace ZELM::Common::Exceptions {

namespace {

SharedPtr<Memory::Allocator> claimAllocator(const void* object)
{
    if (const SharedPtr<Memory::Allocator>* allocator = Memory::Placement::claim(object))
        return *allocator;
    return SharedPtr<Memory::Allocator>();
}

// An exception made without its operator new (a subobject or a local) still needs an
// allocator for its strings.
const SharedPtr<Memory::Allocator>& orFallback(const SharedPtr<Memory::Allocator>& allocator)
{
    return allocator ? allocator : Detail::exceptionMemory();
}

} // namespace

Exception::Exception(const BasicString<char>& message)
    : mAllocator(claimAllocator(this)), mCallStack(Detail::callStackMemory()), mMessage(message, orFallback(mAllocator))
{
    // The capture comes last so the stack it sees starts in this constructor.
    captureCallStack(mCallStack);
    // Keeps the capture from becoming a jump that would drop this constructor's frame.
    asm volatile("" ::: "memory");
}

Exception::~Exception()
{
    delete mInnerException;
}

BasicString<char> Exception::getExceptionTypeName() const
{
    return BasicString<char>("Exception", orFallback(mAllocator));
}

void Exception::setInnerException(Exception* inner)
{
    if (inner == mInnerException)
        return;
    // An exception inside its own chain would delete itself and show an endless list.
    for (const Exception* link = inner; link; link = link->mInnerException) {
        if (link == this) {
            Z_REPORT("An exception cannot be an inner exception of itself");
            return;
        }
    }
    // One from further down the chain being replaced leaves it first: it would go with it.
    for (Exception* link = mInnerException; link; link = link->mInnerException) {
        if (link->mInnerException == inner) {
            link->mInnerException = nullptr;
            break;
        }
    }
    delete mInnerException;
    mInnerException = inner;
}

void Exception::getExceptionParameter(ParameterList&) const {}

void Exception::showException(CallStackListingOption option) const
{
    const SharedPtr<Memory::Allocator>& allocator = orFallback(mAllocator);
    BasicString<char> text("Error: ", allocator);
    text += mMessage;

    if (mInnerException) {
        text += BasicString<char>("\nInner Exceptions:", allocator);
        for (const Exception* inner = mInnerException; inner; inner = inner->mInnerException) {
            text += BasicString<char>("\n   ", allocator);
            text += inner->getExceptionTypeName();
        }
    }

    ParameterList parameters(allocator);
    getExceptionParameter(parameters);
    if (!parameters.empty()) {
        text += BasicString<char>("\nParameters:", allocator);
        for (const auto& parameter : parameters) {
            text += BasicString<char>("\n   ", allocator);
            text += parameter.first;
            text += BasicString<char>(": ", allocator);
            text += parameter.second;
        }
    }

    if (option != CSLO_NONE) {
        text += BasicString<char>("\nCallStack:\n   ", allocator);
        text += formatCallStack(mCallStack, option);
    }

    Debug::ZMessageBox(getExceptionTypeName(), text, Debug::MBICON_NONE);
}

void* Exception::operator new(std::size_t size)
{
    if (Detail::exceptionMemoryIsFallback())
        Z_REPORT("An exception was created before the library was initialised; it lives on the process heap");
    const SharedPtr<Memory::Allocator>& allocator = Detail::exceptionMemory();
    void* memory = size <= Z_MAX_UINT32 ? allocator->alloc(static_cast<std::uint32_t>(size)) : nullptr;
    // An allocator that answers null instead of throwing would otherwise hand the constructor
    // no object at all.
    if (!memory)
        Memory::throwOutOfMemory();
    Memory::Placement::announce(memory, size, &allocator);
    return memory;
}

void Exception::operator delete(Exception* object, std::destroying_delete_t)
{
    // The memory goes back before the reference that keeps its allocator alive is dropped.
    SharedPtr<Memory::Allocator> allocator = object->mAllocator;
    void* memory = dynamic_cast<void*>(object);
    object->~Exception();
    if (allocator)
        allocator->free(memory);
    else
        ::operator delete(memory);
}

void Exception::operator delete(void* memory)
{
    Memory::Placement::withdraw(memory);
    Detail::exceptionMemory()->free(memory);
}

} // namespace ZELM::Common::Exceptions
