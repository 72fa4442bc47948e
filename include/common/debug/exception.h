// The base of every exception of the library: a message, the call stack of its creation, an
// optional inner exception it owns, and name/value parameters that derived classes add.
// Exceptions live on the exception allocator and are thrown and caught as pointers; the
// handler that catches one deletes it.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "common/container/list.h"
#include "common/container/pair.h"
#include "common/debug/callstack.h"
#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Exceptions {

class ZELM_COMMON_API Exception
{
public:
    // Bits that choose what each frame's line of a listed call stack shows.
    enum CallStackListingOption
    {
        CSLO_NONE = 0,
        CSLO_FUNCTION = 1,
        CSLO_FILELINE = 2,
        CSLO_MODULE = 8
    };

    using ParameterList = Container::List<Container::Pair<BasicString<char>, BasicString<char>>>;
    using CallStack = Container::List<CallStackFrame>;

    // Copies the message onto the exception allocator and captures the caller's stack.
    explicit Exception(const BasicString<char>& message);
    // Deletes the inner exception (and so its whole chain).
    virtual ~Exception();

    Exception(const Exception&) = delete;
    Exception& operator=(const Exception&) = delete;

    // The class's type name ("Exception", "FileNotFoundException", ...).
    virtual BasicString<char> getExceptionTypeName() const;
    // Shows the message, the inner exceptions' type names, the parameters and, unless option
    // is CSLO_NONE, the call stack in the library's message box under the type name.
    virtual void showException(CallStackListingOption option) const;

    // Takes ownership of inner; a previous inner exception is deleted first (inner itself, when
    // it is further down that chain, is taken out of it and kept). Null leaves the exception
    // without one; the one already set changes nothing. An exception whose chain holds this one
    // is reported and refused.
    void setInnerException(Exception* inner);
    Exception* getInnerException() const { return mInnerException; }
    const BasicString<char>& getMessage() const { return mMessage; }
    // Innermost frame first, beginning with this exception's constructor.
    const CallStack& getCallStack() const { return mCallStack; }

    // Fills frames with the calling thread's stack, innermost first, without the frames of
    // the capture itself. Frames without symbols have empty names and line 0.
    static void captureCallStack(CallStack& frames);
    // The listing of frames for option, on the frames' allocator: one line per frame, each
    // closed by "\n   "; empty for CSLO_NONE.
    static BasicString<char> formatCallStack(const CallStack& frames, CallStackListingOption option);

    // Memory comes from the exception allocator; before the library is initialised that is
    // reported and the process heap is used.
    static void* operator new(std::size_t size);
    // Returns the memory to the allocator recorded in the object, then releases it.
    static void operator delete(Exception* object, std::destroying_delete_t);
    // Used when a constructor fails.
    static void operator delete(void* memory);

protected:
    // Appends the object's (name, value) pairs to parameters. The base has none.
    virtual void getExceptionParameter(ParameterList& parameters) const;

    // The allocator the object lives on.
    const SharedPtr<Memory::Allocator>& getAllocator() const { return mAllocator; }

private:
    SharedPtr<Memory::Allocator> mAllocator;
    CallStack mCallStack;
    BasicString<char> mMessage;
    Exception* mInnerException = nullptr;
};

// Creates a T on the exception allocator from args and throws the pointer.
template <typename T, typename... Args> [[noreturn]] void throwException(Args&&... args)
{
    throw new T(std::forward<Args>(args)...);
}

} // namespace ZELM::Common::Exceptions
