// The typed layer of registration: the full signature of a function type, and the invokers
// that turn a call by identifier back into a typed call of a member or free function.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "common/container/vector.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/function/cfunction.h"
#include "common/reflection/function/functionargumentlist.h"

namespace ZELM::Common::Reflection::Function {

// Replaces signature with the full signature of R (A...): the return type's identifier
// (0xFFFFFFFE for void), then the parameters', each without reference and const. The return
// type is asked first, then the parameters from left to right; an unregistered type is reported
// and leaves its element invalid.
template <typename R, typename... A> void createFullSignature(Container::Vector<DatatypeID>& signature)
{
    signature.clear();
    signature.resize(sizeof...(A) + 1, DatatypeID());
    signature[0] = GET_DATATYPE_ID(std::remove_cvref_t<R>);
    std::size_t index = 1;
    // A braced list evaluates left to right.
    [[maybe_unused]] const int sequence[] = {0, ((signature[index++] = GET_DATATYPE_ID(std::remove_cvref_t<A>)), 0)...};
}

namespace InvokerDetail {

// The stored value of argument I as the parameter type A: a by-value parameter gets a copy,
// a reference binds to the value itself.
template <typename A> std::remove_cvref_t<A>& argumentAt(const FunctionArgumentList& arguments, unsigned int index)
{
    return *static_cast<std::remove_cvref_t<A>*>(arguments.getValuePtrUnchecked(index));
}

// Whether argument index holds a value the parameter type A can take: its own datatype, or the
// other one of Integer32 and UnsignedInteger32 (which a look-up lets stand for each other).
// Checked before every call, so kept to a few loads in the caller: the slot, the identifier its
// object holds and the list's; only a mismatch asks matchDatatypes.
template <typename A>
[[gnu::always_inline]] inline bool acceptsArgument(const FunctionArgumentList& arguments, unsigned int index)
{
    using Value = std::remove_cvref_t<A>;
    const auto* datatype = Datatype::TypedDatatype<Value>::getStaticInstance();
    if (!datatype)
        return false;
    const DatatypeID expected = datatype->getDatatypeID();
    const DatatypeID given = arguments.getDatatypeIDUnchecked(index);
    return given == expected || matchDatatypes(given, expected);
}

template <typename F> F readFunction(const CFunction* function)
{
    F target;
    std::memcpy(&target, function->mFunctionBytes, sizeof(F));
    return target;
}

// Whether the record holds a function of type F and the list fits n parameters.
template <typename F> bool callable(const CFunction* function, const FunctionArgumentList& arguments, unsigned int n)
{
    return function && function->mFunctionBytes && function->mFunctionSize == sizeof(F) && arguments.isValid() &&
           arguments.size() == n;
}

// Calls call(), assigning its value to the R at result unless R is void or result is null.
template <typename R, typename Call> void callAndStore(void* result, Call&& call)
{
    if constexpr (std::is_void_v<R>) {
        call();
    } else if (result) {
        *static_cast<std::remove_cvref_t<R>*>(result) = call();
    } else {
        call();
    }
}

template <typename F, typename R, typename... A> struct Invoker
{
    static constexpr unsigned int ARITY = sizeof...(A);
    static_assert(ARITY <= Z_FUNCTION_MAX_ARGUMENTS, "a reflected function takes at most 10 arguments");

    static bool invoke(void*, CFunction* function, void* object, const FunctionArgumentList& arguments)
    {
        return run(nullptr, function, object, arguments, std::index_sequence_for<A...>());
    }
    static bool invokeWithResult(void* result, CFunction* function, void* object, const FunctionArgumentList& arguments)
    {
        return run(result, function, object, arguments, std::index_sequence_for<A...>());
    }

private:
    template <std::size_t... I>
    static bool run(void* result, CFunction* function, void* object, const FunctionArgumentList& arguments,
                    std::index_sequence<I...>)
    {
        if (!callable<F>(function, arguments, ARITY))
            return false;
        // Arguments come from documents and peers: a value of another type is never handed over.
        if (!(acceptsArgument<A>(arguments, static_cast<unsigned int>(I)) && ...))
            return false;
        const F target = readFunction<F>(function);
        if constexpr (std::is_member_function_pointer_v<F>) {
            using Class = typename MemberClass<F>::type;
            Class* receiver = static_cast<Class*>(object);
            callAndStore<R>(result, [&]() -> R {
                return (receiver->*target)(argumentAt<A>(arguments, static_cast<unsigned int>(I))...);
            });
        } else {
            // A free function ignores the object.
            (void)object;
            callAndStore<R>(result,
                            [&]() -> R { return target(argumentAt<A>(arguments, static_cast<unsigned int>(I))...); });
        }
        return true;
    }

    template <typename G> struct MemberClass;
    template <typename C, typename Rm, typename... Am> struct MemberClass<Rm (C::*)(Am...)>
    {
        using type = C;
    };
    template <typename C, typename Rm, typename... Am> struct MemberClass<Rm (C::*)(Am...) const>
    {
        using type = const C;
    };
};

} // namespace InvokerDetail

// The two FunctionInvoker functions of one function-pointer type: invoke drops the result,
// invokeWithResult assigns it to the constructed value at result (a returned reference is
// copied from). Both return false and call nothing when the argument list does not hold exactly
// the function's number of values, or a value whose datatype is not its parameter's (Integer32
// and UnsignedInteger32 stand for each other).
template <typename F> struct MemberFunctionInvoker;

template <typename C, typename R, typename... A>
struct MemberFunctionInvoker<R (C::*)(A...)> : InvokerDetail::Invoker<R (C::*)(A...), R, A...>
{
};
template <typename C, typename R, typename... A>
struct MemberFunctionInvoker<R (C::*)(A...) const> : InvokerDetail::Invoker<R (C::*)(A...) const, R, A...>
{
};
template <typename R, typename... A>
struct MemberFunctionInvoker<R (*)(A...)> : InvokerDetail::Invoker<R (*)(A...), R, A...>
{
};

} // namespace ZELM::Common::Reflection::Function
