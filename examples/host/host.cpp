// A host that gives the library its memory through a counting callback, installs its own assert
// callback, registers a host function and evaluates a formula document over host variables.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/callback/assertcallback.h"
#include "common/callback/memorycallback.h"
#include "common/debug/exception.h"
#include "common/interface.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"

using namespace ZELM::Common;
namespace Formula = ZELM::Common::Parser::Formula;

namespace {

// Every byte the library takes comes from here; the counts show that all of it comes back.
class CountingMemory : public Callback::MemoryCallback
{
public:
    void* alloc(std::uint32_t size) override
    {
        void* block = std::malloc(size ? size : 1);
        if (block) {
            ++mLiveBlocks;
            ++mAllocations;
        }
        return block;
    }
    void free(void* block) override
    {
        if (block) {
            --mLiveBlocks;
            std::free(block);
        }
    }
    std::atomic<long> mLiveBlocks{0};
    std::atomic<long> mAllocations{0};
};

// The default callback stops the process; a host keeps running and logs instead.
class PrintingAssert : public Callback::AssertCallback
{
public:
    void showAssert(const char* text, const char* file, unsigned int line) override
    {
        std::fprintf(stderr, "library report (%s:%u): %s\n", file, line, text);
        ++mReports;
    }
    std::atomic<int> mReports{0};
};

// The host function the formula calls.
float threat(int enemies, float distance)
{
    return distance > 0.0f ? static_cast<float>(enemies) / distance : 0.0f;
}

// A host variable as a formula node: reads the variable's current value at each evaluation.
template <typename T> class HostVariable final : public Formula::VariableMathValue<T>
{
public:
    explicit HostVariable(const T* address) : mAddress(address) {}

    Formula::DatatypeID getDatatypeID() const override { return Formula::formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    void getValue(void* out, Formula::VariableAccessor* accessor) override
    {
        getValue(*static_cast<T*>(out), accessor);
    }
    void getValue(T& out, Formula::VariableAccessor*) override { out = *mAddress; }
    Formula::MathValue* clone() const override
    {
        return Formula::createMathValue<HostVariable>(this->mAllocator, mAddress);
    }
    bool isEqual(const Formula::MathValue* other) const override
    {
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const HostVariable*>(other)->mAddress == mAddress;
    }
    unsigned int getMathValueTypeID() const override { return Formula::mathValueTypeIDOf<HostVariable>(); }

private:
    const T* mAddress;
};

// The host's state that formulas may read.
struct Soldier
{
    int health = 100;
    int enemies = 0;
    float distance = 10.0f;
};

// Binds the names of "variable" elements (their child "name") to the soldier's members.
class SoldierResolver : public Formula::VariableResolver
{
public:
    SoldierResolver(const Soldier& soldier, const SharedPtr<Memory::Allocator>& allocator)
        : mSoldier(soldier), mAllocator(allocator)
    {
    }

    Formula::MathValue* getVariable(Parser::XML::XMLNodeElements* element,
                                    Formula::Expression::ErrorMsg& errorMsg) override
    {
        const char* name = nullptr;
        if (!element->getNextText(name, "name")) {
            errorMsg.mErrorText = "a variable needs a child \"name\"";
            return nullptr;
        }
        if (std::strcmp(name, "health") == 0)
            return Formula::createMathValue<HostVariable<int>>(mAllocator, &mSoldier.health);
        if (std::strcmp(name, "enemies") == 0)
            return Formula::createMathValue<HostVariable<int>>(mAllocator, &mSoldier.enemies);
        if (std::strcmp(name, "distance") == 0)
            return Formula::createMathValue<HostVariable<float>>(mAllocator, &mSoldier.distance);
        errorMsg.mErrorText = BasicString<char>("unknown variable: ") + name;
        return nullptr;
    }
    Formula::MathValue* getConstant(Parser::XML::XMLNodeElements*, Formula::Expression::ErrorMsg& errorMsg) override
    {
        errorMsg.mErrorText = "this host has no named constants";
        return nullptr;
    }
    // No expression types of its own: null with an empty text lets the parser report it.
    Formula::MathValue* getCustomMathValue(Parser::XML::XMLNodeElements*, Formula::FunctionEnvironment*,
                                           Formula::Expression::ErrorMsg&) override
    {
        return nullptr;
    }

private:
    const Soldier& mSoldier;
    SharedPtr<Memory::Allocator> mAllocator;
};

// Hands the registrar to the call nodes at evaluation.
class SoldierAccessor : public Formula::VariableAccessor
{
public:
    explicit SoldierAccessor(Reflection::Function::FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

// "flee" when health is below 30 and threat(enemies, distance) is above 0.5.
const char* const kFleeFormula =
    "<flee datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"and\">"
    " <lhs datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
    "  <lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
    "  <rhs datatype=\"Integer32\" expressiontype=\"value\"><value>30</value></rhs>"
    " </lhs>"
    " <rhs datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"greater\">"
    "  <lhs datatype=\"Float\" expressiontype=\"function\">"
    "   <functionname>threat</functionname>"
    "   <argumentlist>"
    "    <argument datatype=\"Integer32\" expressiontype=\"variable\"><name>enemies</name></argument>"
    "    <argument datatype=\"Float\" expressiontype=\"variable\"><name>distance</name></argument>"
    "   </argumentlist>"
    "  </lhs>"
    "  <rhs datatype=\"Float\" expressiontype=\"value\"><value>0.5</value></rhs>"
    " </rhs>"
    "</flee>";

// Reads the document in buffer, which must be writable and outlive the parser: the tree points
// into it. The reader throws what it refuses as a pointer, which the handler deletes; here that
// gives null.
Parser::XML::XMLNodeElements* readDocument(Parser::XML::XMLParser& xml, char* buffer)
{
    try {
        return xml.parseBuffer(buffer, static_cast<unsigned int>(std::strlen(buffer)), false);
    } catch (Parser::XML::XMLParserException* error) {
        std::printf("document refused at line %u, column %u: %s\n", error->getLine(), error->getColumn(),
                    error->getMessage().c_str());
        delete error;
    } catch (Exceptions::Exception* error) {
        // The library's out-of-memory exception.
        std::printf("document not read: %s\n", error->getMessage().c_str());
        delete error;
    }
    return nullptr;
}

bool evaluateFlee(Formula::MathValue* formula, SoldierAccessor& accessor)
{
    bool flee = false;
    static_cast<Formula::TypedMathValue<bool>*>(formula)->getValue(flee, &accessor);
    return flee;
}

int run()
{
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    SharedPtr<Reflection::Datatype::DatatypeManager> manager(new (allocator) Reflection::Datatype::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);

    // The built-ins (0 to 41) are registered, but this executable's own slots for int and float
    // are empty until it joins them: typed registration of a function over them needs that.
    manager->registerDatatype<int>("Integer32", 0);
    manager->registerDatatype<float>("Float", 0.0f);
    std::printf("Integer32 is %u, Float is %u, %u datatypes\n", manager->getDatatypeID("Integer32").getValue(),
                manager->getDatatypeID("Float").getValue(), manager->getDatatypeCount());

    int failures = 0;
    {
        Reflection::Function::FunctionRegistrar registrar(allocator);
        if (registrar.registerFunction("threat", &threat).getValue() == 0xFFFFFFFFu) {
            std::puts("threat could not be registered");
            return 1;
        }

        Soldier soldier;
        SoldierResolver resolver(soldier, allocator);
        Formula::FunctionEnvironment environment(registrar.getFunctionDeclarations(), &registrar, allocator);
        SoldierAccessor accessor(&registrar);

        char document[2048];
        std::snprintf(document, sizeof document, "%s", kFleeFormula);
        Parser::XML::XMLParser xml;
        Parser::XML::XMLNodeElements* root = readDocument(xml, document);
        if (!root)
            return 1;

        Formula::Expression::ErrorMsg error;
        Formula::MathValue* formula = Formula::Expression::parse(root, &resolver, &environment, allocator, error, true);
        if (!formula) {
            // Running out of memory leaves no text: the flag says it.
            std::printf("formula refused: %s\n", error.mOutOfMemory ? "out of memory" : error.mErrorText.c_str());
            return 1;
        }

        const bool calm = evaluateFlee(formula, accessor);
        soldier.health = 20;
        soldier.enemies = 3;
        soldier.distance = 4.0f;
        const bool hunted = evaluateFlee(formula, accessor);
        std::printf("flee at full health: %d, flee when hurt and outnumbered: %d\n", calm, hunted);
        failures += calm || !hunted;
        delete formula;

        // A mistake of the document goes to the ErrorMsg, not to the assert callback.
        char wrong[] = "<f datatype=\"Integer32\" expressiontype=\"binaryoperator\" operatortype=\"add\">"
                       "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
                       "<rhs datatype=\"Float\" expressiontype=\"variable\"><name>distance</name></rhs></f>";
        Parser::XML::XMLParser wrongXml;
        root = readDocument(wrongXml, wrong);
        Formula::Expression::ErrorMsg wrongError;
        if (!root)
            return 1;
        formula = Formula::Expression::parse(root, &resolver, &environment, allocator, wrongError, true);
        std::printf("refused: %s\n", wrongError.mErrorText.c_str());
        failures += formula != nullptr || !wrongError.existsError();
        delete formula;

        // What the reader's dialect does not have is an exception of the reader: here a
        // single-quoted attribute.
        char quoted[] = "<f datatype='Boolean' expressiontype=\"value\"><value>1</value></f>";
        Parser::XML::XMLParser quotedXml;
        failures += readDocument(quotedXml, quoted) != nullptr;
    }

    Reflection::ReflectionInterface::close();
    return failures;
}

} // namespace

int main()
{
    SharedPtr<CountingMemory> memory(new CountingMemory());
    Interface::initLibrary(SharedPtr<Callback::MemoryCallback>(memory));
    SharedPtr<PrintingAssert> reports(new PrintingAssert());
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(reports));

    int failures = run();

    // Installed until the library is closed, so the reports of the shut-down reach it too.
    Interface::closeLibrary();
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
    failures += reports->mReports.load();
    std::printf("%ld allocations through the callback, %ld blocks left\n", memory->mAllocations.load(),
                memory->mLiveBlocks.load());
    failures += memory->mLiveBlocks.load() != 0;
    if (failures == 0)
        std::puts("host example ok");
    return failures == 0 ? 0 : 1;
}
