// Parses the input as an XML document and its root as a formula, with a resolver that knows the
// variables i (Integer32), u (UnsignedInteger32), l (Integer64), f (Float), b (Boolean),
// d (Double), s (String) and v (Vec2f), copied into the tree, and S (String), V (Vec2f) and
// C (Container[String]), which hand out their address for member calls in place, and n, a
// String that hands out none. A built tree is cloned, compared with its clone, folded and
// evaluated, and every node is freed again. The document is parsed once with a function
// environment over a small registrar (add, half, scale) and once without one and read-only,
// as breakpoint conditions are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/container/vector.h"
#include "common/math/vec2.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::Formula;
using ZELM::Common::Parser::XML::XMLNodeElements;
using ZELM::Common::Parser::XML::XMLParser;
using ZELM::Common::Reflection::ReflectionInterface;
using ZELM::Common::Reflection::Datatype::DatatypeBase;
using ZELM::Common::Reflection::Datatype::DatatypeManager;

namespace {

// A host variable that copies its value through the datatype object.
class FuzzVariable final : public VariableMathValue<bool>
{
public:
    // Keeps the address and not the value, so each evaluation reads the variable as it is then.
    // The variable has to outlive the node and its clones.
    FuzzVariable(const void* address, DatatypeID type) : mAddress(address), mType(type) {}

    DatatypeID getDatatypeID() const override { return mType; }
    // Not constant, so folding must leave the node in place instead of replacing it by a value
    // read too early.
    bool isConstant() const override { return false; }
    void getValue(void* out, VariableAccessor*) override
    {
        // Source first, target second. This assigns, so out must already hold a constructed value
        // of type mType; evaluate creates one before it calls.
        ReflectionInterface::getDatatypeManager()->getDatatype(mType)->assignValue(mAddress, out);
    }
    void getValue(bool& out, VariableAccessor* accessor) override { getValue(static_cast<void*>(&out), accessor); }
    // The clone points at the same variable, so original and clone give the same result as long as
    // nothing writes to it in between.
    MathValue* clone() const override { return createMathValue<FuzzVariable>(mAllocator, mAddress, mType); }
    bool isEqual(const MathValue* other) const override
    {
        // The type id is compared first, which makes the cast valid. Equality then means the same
        // address: two variables with equal contents are still different nodes.
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const FuzzVariable*>(other)->mAddress == mAddress;
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<FuzzVariable>(); }

private:
    const void* mAddress;
    DatatypeID mType;
};

// A host variable that hands out its address (or none), so member calls run on it in place.
class FuzzReference final : public MathValue
{
public:
    FuzzReference(void* address, DatatypeID type) : mAddress(address), mType(type) {}

    DatatypeID getDatatypeID() const override { return mType; }
    bool isConstant() const override { return false; }
    // True even when mAddress is null, so a caller that relies on this answer still has to check
    // what getValueReference returns.
    bool isReferenceValue() const override { return true; }
    void getValue(void* out, VariableAccessor*) override
    {
        // Without an address, out stays as it was. In evaluate that is the freshly created value,
        // so reading n gives a default String.
        if (mAddress)
            ReflectionInterface::getDatatypeManager()->getDatatype(mType)->assignValue(mAddress, out);
    }
    void* getValueReference(VariableAccessor*) override { return mAddress; }
    MathValue* clone() const override { return createMathValue<FuzzReference>(mAllocator, mAddress, mType); }
    bool isEqual(const MathValue* other) const override
    {
        // Two nodes for n are equal, since both addresses are null. S and s share one string but
        // are nodes of different classes, so they are not equal.
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const FuzzReference*>(other)->mAddress == mAddress;
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<FuzzReference>(); }

private:
    void* mAddress;
    DatatypeID mType;
};

// The plain members hold their values here. s, v and c only point to values that the fuzz function
// owns, and stay null until it sets them.
struct Variables
{
    int i = -7;
    unsigned int u = 3000000000u;
    long long l = -1;
    float f = 0.5f;
    bool b = true;
    double d = 2.25;
    BasicString<char>* s = nullptr;
    void* v = nullptr;
    void* c = nullptr;
};

class FuzzResolver : public VariableResolver
{
public:
    // The variables are held by reference and must outlive the resolver. The nodes take addresses
    // from them and none from the resolver, so a tree can be used after the resolver is gone.
    FuzzResolver(Variables& variables, const SharedPtr<Memory::Allocator>& allocator, bool readOnly)
        : mVariables(variables), mAllocator(allocator), mReadOnly(readOnly)
    {
    }

    bool isReadOnly() const override { return mReadOnly; }

    MathValue* getVariable(XMLNodeElements* element, Expression::ErrorMsg& errorMsg) override
    {
        const char* name = nullptr;
        // The order matters: strlen runs only once a text was found, so it is not given the null
        // that name starts with. An empty name and one such as "ii" are both refused.
        if (!element->getNextText(name, "name") || std::strlen(name) != 1) {
            errorMsg.mErrorText = "unknown variable";
            return nullptr;
        }
        const DatatypeManager& manager = *ReflectionInterface::getDatatypeManager();
        const void* address = nullptr;
        const char* type = nullptr;
        void* reference = nullptr;
        // A case sets reference for a variable used in place or address for one that is copied,
        // and the name under which its datatype was registered. The case for n sets the type
        // alone, which leaves reference null.
        switch (name[0]) {
        case 'S':
            reference = mVariables.s, type = "String";
            break;
        case 'V':
            reference = mVariables.v, type = "Vec2f";
            break;
        case 'C':
            reference = mVariables.c, type = "Container[String]";
            break;
        case 'n':
            type = "String";
            break;
        case 'i':
            address = &mVariables.i, type = "Integer32";
            break;
        case 'u':
            address = &mVariables.u, type = "UnsignedInteger32";
            break;
        case 'l':
            address = &mVariables.l, type = "Integer64";
            break;
        case 'f':
            address = &mVariables.f, type = "Float";
            break;
        case 'b':
            address = &mVariables.b, type = "Boolean";
            break;
        case 'd':
            address = &mVariables.d, type = "Double";
            break;
        case 's':
            // The same string as S: a member call that changes it through S is seen by a later
            // read of s.
            address = mVariables.s, type = "String";
            break;
        case 'v':
            address = mVariables.v, type = "Vec2f";
            break;
        default:
            errorMsg.mErrorText = "unknown variable";
            return nullptr;
        }
        // Has to list exactly the letters whose cases set reference or, like n, leave both
        // pointers null. If V were missing here, it would become a FuzzVariable that copies from a
        // null address.
        const bool isReference = name[0] == 'S' || name[0] == 'V' || name[0] == 'C' || name[0] == 'n';
        // The cast gives both branches of the conditional one common type, MathValue*.
        MathValue* node = isReference ? static_cast<MathValue*>(createMathValue<FuzzReference>(
                                            mAllocator, reference, manager.getDatatypeID(type)))
                                      : createMathValue<FuzzVariable>(mAllocator, address, manager.getDatatypeID(type));
        // A null node is an allocation that failed. It gets its own text, so the caller can tell
        // it from an unknown name.
        if (!node)
            errorMsg.mErrorText = "no memory";
        return node;
    }
    MathValue* getConstant(XMLNodeElements*, Expression::ErrorMsg&) override
    {
        // Every constant is the integer 1, whatever the element says, so any reference to a
        // constant resolves.
        return createMathValue<AtomicMathValue<int>>(mAllocator, 1);
    }
    MathValue* getCustomMathValue(XMLNodeElements*, FunctionEnvironment*, Expression::ErrorMsg&) override
    {
        // No custom elements are known here, and null says so without setting an error text.
        return nullptr;
    }

private:
    Variables& mVariables;
    SharedPtr<Memory::Allocator> mAllocator;
    bool mReadOnly;
};

class FuzzAccessor : public VariableAccessor
{
public:
    // Gives evaluation the registrar to call functions from. It is only borrowed, and is the same
    // one in both passes.
    explicit FuzzAccessor(Reflection::Function::FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

int add(int a, int b)
{
    // Added as unsigned, because signed overflow is undefined: 2147483647 + 1 wraps to
    // -2147483648.
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}
double half(double value)
{
    return value / 2;
}
// Takes two different parameter types, so a call has to match each argument to its own: f and i
// give 0.5 * -7 = -3.5.
float scale(float value, int by)
{
    return value * static_cast<float>(by);
}

// Created once by initReflectionOnce and shared by all inputs; the exit handler deletes it.
Reflection::Function::FunctionRegistrar* gRegistrar = nullptr;

void initReflectionOnce()
{
    // The static initialiser makes the body run once per process, however many inputs follow.
    static const bool initialised = [] {
        const SharedPtr<DatatypeManager> manager(new (Interface::getGlobalAllocator()) DatatypeManager());
        ReflectionInterface::init(manager);
        // This module's datatype slots, which typed registration asks for.
        manager->registerDatatype<int>("Integer32", 0);
        // Together with int above, float and double are all the types that add, half and scale
        // take or return, so they are registered before the functions.
        manager->registerDatatype<float>("Float", 0.0f);
        manager->registerDatatype<double>("Double", 0.0);
        gRegistrar = new Reflection::Function::FunctionRegistrar(Interface::getGlobalAllocator());
        gRegistrar->registerFunction("add", &add);
        gRegistrar->registerFunction("half", &half);
        gRegistrar->registerFunction("scale", &scale);
        // Deletes the registrar while reflection still exists, then closes reflection. Exit
        // handlers run in reverse order, so this comes before those registered earlier.
        std::atexit([] {
            delete gRegistrar;
            ReflectionInterface::close();
        });
        return true;
    }();
    (void)initialised;
}

// Evaluates node into a fresh value of its datatype; a call without a result runs for its effect.
void evaluate(MathValue* node, VariableAccessor* accessor)
{
    // A void call has no datatype to create a value of, so it gets null as its target.
    if (node->getDatatypeID() == Reflection::Datatype::VOID_DATATYPE_ID) {
        node->getValue(nullptr, accessor);
        return;
    }
    const DatatypeBase* datatype = ReflectionInterface::getDatatypeManager()->getDatatype(node->getDatatypeID());
    if (!datatype)
        std::abort(); // every other node the parser builds has a registered datatype
    // Nodes assign into their target, so it has to be a constructed value and not raw memory. If
    // none can be created, the evaluation is skipped.
    void* out = datatype->createValue();
    if (!out)
        return;
    node->getValue(out, accessor);
    datatype->destroyValue(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    initReflectionOnce();
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();

    // New for every input, so changes made by a formula do not reach the next input. They do last
    // from the first pass to the second.
    Variables variables;
    BasicString<char> text("fuzz");
    variables.s = &text;
    const DatatypeBase* vec2 = ReflectionInterface::getDatatypeManager()->getDatatype(
        ReflectionInterface::getDatatypeManager()->getDatatypeID("Vec2f"));
    // Created by the datatype object, and therefore also destroyed through it at the end.
    variables.v = vec2->createValue();
    const DatatypeBase* names = ReflectionInterface::getDatatypeManager()->getDatatype(
        ReflectionInterface::getDatatypeManager()->getDatatypeID("Container[String]"));
    variables.c = names->createValue();

    using Names = Container::Vector<BasicString<char>>;
    FunctionEnvironment environment(gRegistrar->getFunctionDeclarations(), gRegistrar, allocator);
    // The cast is needed because both entries of the list must have the same type.
    for (FunctionEnvironment* withEnvironment : {&environment, static_cast<FunctionEnvironment*>(nullptr)}) {
        // What a read-only formula must leave as it found it.
        const BasicString<char> textBefore(*variables.s);
        // Copied inside the loop, since the first pass may already have changed the variables;
        // only changes made in the current pass count.
        const Math::Vec2<float> vectorBefore(*static_cast<Math::Vec2<float>*>(variables.v));
        const Names namesBefore(*static_cast<Names*>(variables.c));
        // The parser gets a writable buffer, so each pass works on its own copy. The fuzzer's data
        // stays unchanged, and the second pass reads the same text as the first.
        std::vector<char> buffer(data, data + size);
        auto* parser = new (allocator) XMLParser();
        XMLNodeElements* root = nullptr;
        try {
            root = parser->parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
        } catch (Exceptions::Exception* exception) {
            // The exception is thrown as a pointer and has to be deleted here. root is still null
            // then, so the pass goes on without a tree.
            delete exception;
        }
        MathValue* tree = nullptr;
        if (root) {
            // Read-only exactly in the pass without an environment, which is the pass checked for
            // changes below.
            FuzzResolver resolver(variables, allocator, withEnvironment == nullptr);
            Expression::ErrorMsg errorMsg;
            tree = Expression::parse(root, &resolver, withEnvironment, allocator, errorMsg, true);
        }
        // Deleted before the tree is used, so no node may keep a pointer into the document.
        delete parser;

        if (tree) {
            FuzzAccessor accessor(gRegistrar);
            // Cloned before folding, so the copy keeps the tree's original shape.
            MathValue* copy = tree->clone();
            evaluate(tree, &accessor);
            // Null means there is nothing to replace, and tree stays in use. Otherwise the result
            // is a separate tree owned here, and it must not share nodes with the old one, which
            // is deleted at once.
            if (MathValue* folded = tree->merge()) {
                delete tree;
                tree = folded;
            }
            evaluate(tree, &accessor);
            if (copy) {
                (void)tree->isEqual(copy);
                // The original may be gone by now, so this also shows that the clone has nodes of
                // its own.
                evaluate(copy, &accessor);
                delete copy;
            }
            ZELM::Common::Container::Vector<unsigned int> accessed(allocator);
            tree->getContainingVariables(accessed);
            delete tree;
        }
        // Compares only the text, the vector and the container, the variables whose addresses a
        // formula can get. With an environment, member calls may change them, so that pass is not
        // checked.
        if (!withEnvironment &&
            (!(*variables.s == textBefore) || !(*static_cast<Math::Vec2<float>*>(variables.v) == vectorBefore) ||
             !(*static_cast<Names*>(variables.c) == namesBefore)))
            std::abort(); // a read-only formula changed a variable
    }
    // Only v and c were created through datatypes. The string behind s is a local and ends with
    // the function.
    vec2->destroyValue(variables.v);
    names->destroyValue(variables.c);
    return 0;
}
