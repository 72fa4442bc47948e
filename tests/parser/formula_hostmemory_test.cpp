// With a host memory callback, a formula parsed, folded, evaluated, cloned and compared takes
// nothing from the process's default heap, and closing the library gives everything back.
#include <gtest/gtest.h>

#include "common/interface.h"
#include "common/library.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"
#include "support/hostheap.h"

using namespace ZELM::Common;
using namespace ZelmTest;

namespace {

int addNumbers(int left, int right)
{
    return left + right;
}

// Variables are constants of the host's own choosing: x is 4.
class HostResolver : public Parser::Formula::VariableResolver
{
public:
    // The allocator is kept because getVariable creates a new node for each variable it is asked
    // for, and those nodes have to come from the library's allocator, not the default heap.
    explicit HostResolver(const SharedPtr<Memory::Allocator>& allocator) : mAllocator(allocator) {}
    Parser::Formula::MathValue* getVariable(Parser::XML::XMLNodeElements*,
                                            Parser::Formula::Expression::ErrorMsg&) override
    {
        // The element is not read, so whatever name the formula uses yields a new node holding 4.
        // Constants take the same path through getConstant.
        return Parser::Formula::createMathValue<Parser::Formula::AtomicMathValue<int>>(mAllocator, 4);
    }
    Parser::Formula::MathValue* getConstant(Parser::XML::XMLNodeElements* element,
                                            Parser::Formula::Expression::ErrorMsg& errorMsg) override
    {
        return getVariable(element, errorMsg);
    }
    Parser::Formula::MathValue* getCustomMathValue(Parser::XML::XMLNodeElements*, Parser::Formula::FunctionEnvironment*,
                                                   Parser::Formula::Expression::ErrorMsg&) override
    {
        return nullptr;
    }

private:
    SharedPtr<Memory::Allocator> mAllocator;
};

// Gives evaluation access to the registrar in which "add" is registered. The pointer is not owned,
// so the registrar has to outlive the accessor and each evaluation that uses it.
class HostAccessor : public Parser::Formula::VariableAccessor
{
public:
    explicit HostAccessor(Reflection::Function::FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

// add(3, x) < length of "hello world" + 1, folded, evaluated, cloned and compared; then a formula
// that names an unknown function.
bool workFormulas()
{
    namespace Formula = Parser::Formula;
    // The allocator belongs to the library, so this function may run only between initLibrary and
    // closeLibrary.
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    SharedPtr<Reflection::Datatype::DatatypeManager> manager(new (temp) Reflection::Datatype::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);
    // This module's slot for int, which registering a host function asks for.
    manager->registerDatatype<int>("Integer32", 0);
    // Declared outside the inner block so that the result outlives it. The registrar, environment
    // and resolver end with that block, before the reflection interface is closed and the manager
    // released.
    bool ok = false;
    {
        Reflection::Function::FunctionRegistrar registrar(temp);
        registrar.registerFunction("add", &addNumbers);
        Formula::FunctionEnvironment environment(registrar.getFunctionDeclarations(), &registrar, temp);
        HostResolver resolver(temp);
        HostAccessor accessor(&registrar);
        // A writable array, not a pointer to a literal, because parseBuffer is handed the buffer
        // itself. With x as 4 the left side is 3 + 4 = 7 and the right side is 11 + 1 = 12, so the
        // condition holds.
        char document[] =
            "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
            "<lhs datatype=\"Integer32\" expressiontype=\"function\"><functionname>add</functionname><argumentlist>"
            "<argument datatype=\"Integer32\" expressiontype=\"value\"><value>3</value></argument>"
            "<argument datatype=\"Integer32\" expressiontype=\"variable\"><name>x</name></argument>"
            "</argumentlist></lhs>"
            "<rhs datatype=\"UnsignedInteger32\" expressiontype=\"binaryoperator\" operatortype=\"add\">"
            "<lhs datatype=\"UnsignedInteger32\" expressiontype=\"memberfunction\">"
            "<value datatype=\"String\" expressiontype=\"value\"><value>hello world</value></value>"
            "<functionname>GetLength</functionname><argumentlist/></lhs>"
            "<rhs datatype=\"UnsignedInteger32\" expressiontype=\"value\"><value>1</value></rhs></rhs>"
            "</condition>";
        Parser::XML::XMLParser* parser = new (temp) Parser::XML::XMLParser();
        // The size leaves out the terminating zero that sizeof counts.
        Parser::XML::XMLNodeElements* root = parser->parseBuffer(document, sizeof document - 1, false);
        Formula::Expression::ErrorMsg errorMsg;
        Formula::MathValue* formula = Formula::Expression::parse(root, &resolver, &environment, temp, errorMsg, true);
        if (formula) {
            // A null result from merge means there is nothing to replace and the formula stays.
            // Otherwise the folded node takes its place and the old one is deleted here, since the
            // caller owns both.
            if (Formula::MathValue* folded = formula->merge()) {
                delete formula;
                formula = folded;
            }
            // Starts as false, so an evaluation that writes nothing fails the test. The cast below
            // relies on the condition being a Boolean expression.
            bool smaller = false;
            static_cast<Formula::TypedMathValue<bool>*>(formula)->getValue(smaller, &accessor);
            Formula::MathValue* copy = formula->clone();
            // Equality is asked in both directions, because each node answers with its own
            // isEqual. A null copy fails the check before it is dereferenced.
            ok = smaller && copy && copy->isEqual(formula) && formula->isEqual(copy);
            delete copy;
            delete formula;
        }
        // An unknown function is refused with a text.
        char unknown[] = "<e datatype=\"Integer32\" expressiontype=\"function\"><functionname>missing</functionname>"
                         "<argumentlist/></e>";
        // The same parser is used again and root now points into the second document. The first
        // formula has already been deleted by then.
        root = parser->parseBuffer(unknown, sizeof unknown - 1, false);
        Formula::Expression::ErrorMsg unknownError;
        Formula::MathValue* refused =
            Formula::Expression::parse(root, &resolver, &environment, temp, unknownError, true);
        ok = ok && !refused && unknownError.existsError();
        delete refused;
        delete parser;
    }
    // The interface is closed before the last local reference to the manager is dropped, the
    // reverse of the setup above.
    Reflection::ReflectionInterface::close();
    manager.reset();
    return ok;
}

TEST(HostMemory, FormulasTakeNothingFromTheDefaultHeap)
{
    // The raw pointer stays beside the shared one so that the counters can be read after
    // closeLibrary. The local callback keeps the heap alive until the test ends.
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("formulas");
    // The result is only stored here and is checked after stopCounting, so the text of a failed
    // expectation is not counted as an allocation of the library.
    const bool formulas = workFormulas();
    inArea("close");
    Interface::closeLibrary();
    stopCounting();

    EXPECT_TRUE(formulas);
    // Closing the library gives everything back, the table of node classes included.
    EXPECT_EQ(host->mLive.load(), 0);
    expectNothingFromTheDefaultHeap(*host);
}

} // namespace
