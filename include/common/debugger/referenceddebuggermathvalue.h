// The value nodes that stand for a debugged variable in a breakpoint condition. A node holds only
// the variable's name; every evaluation looks the variable up in the instance of the accessor it
// is given and reads the live value.
#pragma once

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/export.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/parser/formula/mathvalue.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

// The registered names of the built-in datatypes of the 21 element types of referenced values,
// and of their containers.
template <typename T> struct ReferencedDatatypeNames;

#define Z_REFERENCED_DATATYPE_NAMES(type, name)                                                                        \
    template <> struct ReferencedDatatypeNames<type>                                                                   \
    {                                                                                                                  \
        static constexpr const char* element = name;                                                                   \
        static constexpr const char* container = "Container[" name "]";                                                \
    };
Z_REFERENCED_DATATYPE_NAMES(bool, "Boolean")
Z_REFERENCED_DATATYPE_NAMES(char, "Integer08")
Z_REFERENCED_DATATYPE_NAMES(short, "Integer16")
Z_REFERENCED_DATATYPE_NAMES(int, "Integer32")
Z_REFERENCED_DATATYPE_NAMES(long long, "Integer64")
Z_REFERENCED_DATATYPE_NAMES(unsigned char, "UnsignedInteger08")
Z_REFERENCED_DATATYPE_NAMES(unsigned short, "UnsignedInteger16")
Z_REFERENCED_DATATYPE_NAMES(unsigned int, "UnsignedInteger32")
Z_REFERENCED_DATATYPE_NAMES(unsigned long long, "UnsignedInteger64")
Z_REFERENCED_DATATYPE_NAMES(float, "Float")
Z_REFERENCED_DATATYPE_NAMES(double, "Double")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec2<float>, "Vec2f")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec2<double>, "Vec2d")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec2<int>, "Vec2i32")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec2<unsigned int>, "Vec2u32")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec3<float>, "Vec3f")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec3<double>, "Vec3d")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec3<int>, "Vec3i32")
Z_REFERENCED_DATATYPE_NAMES(Math::Vec3<unsigned int>, "Vec3u32")
Z_REFERENCED_DATATYPE_NAMES(BasicString<char>, "String")
Z_REFERENCED_DATATYPE_NAMES(BasicString<wchar_t>, "WString")
#undef Z_REFERENCED_DATATYPE_NAMES

// The identifier of a built-in datatype by its registered name in the installed datatype
// manager, so a node compiled into any module answers what the variable types answer; the
// invalid identifier when no manager is installed or the name is not registered.
ZELM_COMMON_API Parser::Formula::DatatypeID referencedDatatypeID(const char* name);

// The address of the variable called name in the instance of accessor, which must be a
// DebuggerVariableAccessor. Null, reported, for a null or foreign accessor; null for a
// variable the instance cannot serve (the instance reports it).
ZELM_COMMON_API void* referencedVariableAddress(Parser::Formula::VariableAccessor* accessor,
                                                const BasicString<char>& name);

// The shared behaviour of both typed families: Value is T or Container::Vector<T>.
template <typename Value, typename Node>
class ReferencedDebuggerMathValueBase : public Parser::Formula::VariableMathValue<Value>
{
public:
    explicit ReferencedDebuggerMathValueBase(const BasicString<char>& variableName) : mVariableName(variableName) {}

    bool isConstant() const override { return false; }
    void getContainingVariables(Container::Vector<unsigned int>&) const override { Z_REPORT("not needed"); }
    Parser::Formula::MathValue* merge() override { return nullptr; }
    bool isReferenceValue() const override { return true; }
    void replaceVariableAccessID(unsigned int, unsigned int) override { Z_REPORT("not needed"); }

    // Without an address (no accessor, or a variable the instance no longer has) out keeps what
    // the caller put there.
    void getValue(void* out, Parser::Formula::VariableAccessor* accessor) override
    {
        getValue(*static_cast<Value*>(out), accessor);
    }
    void getValue(Value& out, Parser::Formula::VariableAccessor* accessor) override
    {
        if (const void* address = referencedVariableAddress(accessor, mVariableName))
            out = *static_cast<const Value*>(address);
    }
    // Null when there is no address to give.
    void* getValueReference(Parser::Formula::VariableAccessor* accessor) override
    {
        return referencedVariableAddress(accessor, mVariableName);
    }

    Parser::Formula::MathValue* clone() const override
    {
        return Parser::Formula::createMathValue<Node>(this->mAllocator, mVariableName);
    }
    bool isEqual(const Parser::Formula::MathValue*) const override
    {
        Z_REPORT("not needed");
        return false;
    }
    unsigned int getMathValueTypeID() const override { return Parser::Formula::mathValueTypeIDOf<Node>(); }

    virtual unsigned int getVariableID()
    {
        Z_REPORT("not implemented - not needed");
        return 0xFFFFFFFFu;
    }

    const BasicString<char>& getVariableName() const { return mVariableName; }

private:
    BasicString<char> mVariableName;
};

// A variable of one of the 21 scalar, vector and string datatypes.
template <typename T>
class ReferencedDebuggerMathValue final : public ReferencedDebuggerMathValueBase<T, ReferencedDebuggerMathValue<T>>
{
public:
    explicit ReferencedDebuggerMathValue(const BasicString<char>& variableName)
        : ReferencedDebuggerMathValueBase<T, ReferencedDebuggerMathValue<T>>(variableName)
    {
    }

    Parser::Formula::DatatypeID getDatatypeID() const override
    {
        return referencedDatatypeID(ReferencedDatatypeNames<T>::element);
    }
};

// A variable of one of the 21 container datatypes, "Container[Boolean]" to "Container[WString]".
template <typename T>
class ReferencedDebuggerMathValueVector final
    : public ReferencedDebuggerMathValueBase<Container::Vector<T>, ReferencedDebuggerMathValueVector<T>>
{
public:
    explicit ReferencedDebuggerMathValueVector(const BasicString<char>& variableName)
        : ReferencedDebuggerMathValueBase<Container::Vector<T>, ReferencedDebuggerMathValueVector<T>>(variableName)
    {
    }

    Parser::Formula::DatatypeID getDatatypeID() const override
    {
        return referencedDatatypeID(ReferencedDatatypeNames<T>::container);
    }
};

// A variable of any other datatype: it answers its datatype but cannot be read.
class ZELM_COMMON_API UntypedReferencedDebuggerMathValue final : public Parser::Formula::MathValue
{
public:
    UntypedReferencedDebuggerMathValue(const BasicString<char>& variableName,
                                       const Parser::Formula::DatatypeID& datatypeID);
    ~UntypedReferencedDebuggerMathValue() override;

    Parser::Formula::DatatypeID getDatatypeID() const override;
    bool isConstant() const override;
    void getContainingVariables(Container::Vector<unsigned int>& variables) const override;
    Parser::Formula::MathValue* merge() override;
    bool isReferenceValue() const override;
    void replaceVariableAccessID(unsigned int from, unsigned int to) override;
    // Reports "ToDo: implement"; out is not written.
    void getValue(void* out, Parser::Formula::VariableAccessor* accessor) override;
    void* getValueReference(Parser::Formula::VariableAccessor* accessor) override;
    // Reports and gives null.
    Parser::Formula::MathValue* clone() const override;
    bool isEqual(const Parser::Formula::MathValue* other) const override;
    unsigned int getMathValueTypeID() const override;
    virtual unsigned int getVariableID();

    const BasicString<char>& getVariableName() const { return mVariableName; }

private:
    BasicString<char> mVariableName;
    Parser::Formula::DatatypeID mDatatypeID;
};

} // namespace ZELM::Common::Debugger
