// Helpers of the formula tests: reflection initialised with the built-in datatypes, nodes on a
// counting allocator, host variable nodes, a resolver and an accessor, and formula documents.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/callback/assertcallback.h"
#include "common/interface.h"
#include "common/parser/formula/arithmeticmathvalue.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/comparisionmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/logicalmathvalue.h"
#include "common/parser/formula/untypedmathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "support/allocationsweep.h"
#include "support/assertrecorder.h"
#include "support/trackingallocator.h"
#include "xmltesting.h"

namespace ZelmTest {

namespace Formula = ZELM::Common::Parser::Formula;
using Formula::MathValue;
using Formula::TypedMathValue;
using ZELM::Common::BasicString;
using ZELM::Common::SharedPtr;
using ZELM::Common::Reflection::Datatype::DatatypeID;

// These three name the sources that expected reports come from, in the form the assert recorder
// compares.
inline const std::string kArithmeticFile = "common/parser/formula/arithmeticmathvalue";
inline const std::string kExpressionFile = "common/parser/formula/expression";
inline const std::string kTreeReaderFile = "common/parser/xml/xmltreereader";

// A host variable: reads *mAddress, is not constant, reports its access identifier and
// counts its evaluations.
template <typename T> class TestVariable final : public Formula::VariableMathValue<T>
{
public:
    // Only the address is kept, so the host value must outlive this node and its clones.
    TestVariable(const T* address, unsigned int accessID) : mAddress(address), mAccessID(accessID) {}

    DatatypeID getDatatypeID() const override { return Formula::formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    void getContainingVariables(ZELM::Common::Container::Vector<unsigned int>& variables) const override
    {
        // Appends without looking for duplicates: two nodes with the same identifier give two
        // entries.
        variables.push_back(mAccessID);
    }
    void replaceVariableAccessID(unsigned int from, unsigned int to) override
    {
        if (mAccessID == from)
            mAccessID = to;
    }
    // Forwards to the typed overload, so an evaluation counts once whichever way it is asked for.
    // The pointer must refer to a live T.
    void getValue(void* out, Formula::VariableAccessor* accessor) override
    {
        getValue(*static_cast<T*>(out), accessor);
    }
    void getValue(T& out, Formula::VariableAccessor* accessor) override
    {
        ++mEvaluations;
        mLastAccessor = accessor;
        // The host value is read at each call, so a change made after the tree was built shows in
        // the next evaluation.
        out = *mAddress;
    }
    MathValue* clone() const override
    {
        // The copy goes on the allocator of this node and keeps address and identifier, but its
        // evaluation count starts again at 0.
        return Formula::createMathValue<TestVariable>(this->mAllocator, mAddress, mAccessID);
    }
    bool isEqual(const MathValue* other) const override
    {
        // The type check comes first because it is what makes the cast valid. The access
        // identifier is left out: nodes with identifiers 1 and 2 on one address are equal.
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const TestVariable*>(other)->mAddress == mAddress;
    }
    unsigned int getMathValueTypeID() const override { return Formula::mathValueTypeIDOf<TestVariable>(); }

    unsigned int accessID() const { return mAccessID; }
    int mEvaluations = 0;
    Formula::VariableAccessor* mLastAccessor = nullptr;

private:
    const T* mAddress;
    unsigned int mAccessID;
};

// A host variable of any datatype, copied through the datatype object.
class UntypedTestVariable final : public MathValue
{
public:
    UntypedTestVariable(const void* address, DatatypeID type) : mAddress(address), mType(type) {}

    DatatypeID getDatatypeID() const override { return mType; }
    bool isConstant() const override { return false; }
    void getValue(void* out, Formula::VariableAccessor*) override
    {
        // The datatype is looked up at every evaluation, so reflection must be initialised and the
        // type registered. The value is assigned, not constructed, so out must already hold one of
        // that datatype.
        ZELM::Common::Reflection::ReflectionInterface::getDatatypeManager()->getDatatype(mType)->assignValue(mAddress,
                                                                                                             out);
    }
    MathValue* clone() const override
    {
        return Formula::createMathValue<UntypedTestVariable>(this->mAllocator, mAddress, mType);
    }
    bool isEqual(const MathValue* other) const override
    {
        // As with the typed variable, the address decides; the stored datatype is not compared.
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const UntypedTestVariable*>(other)->mAddress == mAddress;
    }
    unsigned int getMathValueTypeID() const override { return Formula::mathValueTypeIDOf<UntypedTestVariable>(); }

private:
    const void* mAddress;
    DatatypeID mType;
};

// Knows the variables it is given by name (the child "name" of a variable element); no
// constants and no custom types, which it counts.
class TestResolver : public Formula::VariableResolver
{
public:
    explicit TestResolver(const SharedPtr<ZELM::Common::Memory::Allocator>& allocator) : mAllocator(allocator) {}

    template <typename T> void add(const std::string& name, const T* address)
    {
        // Stores the address together with the identifier of T, which getVariable later relies on
        // to cast the address back. Adding a name again replaces its entry.
        mVariables[name] = {Formula::formulaDatatypeID<T>(), address};
    }
    // A variable of a datatype without a typed node.
    void add(const std::string& name, DatatypeID type, const void* address) { mVariables[name] = {type, address}; }

    // Reads the name, looks it up and builds a new node for each reference. A missing or unknown
    // name gives null with an error text.
    MathValue* getVariable(ZELM::Common::Parser::XML::XMLNodeElements* element,
                           Formula::Expression::ErrorMsg& errorMsg) override
    {
        const char* name = nullptr;
        if (!element->getNextText(name, "name")) {
            errorMsg.mErrorText = "variable without name";
            return nullptr;
        }
        auto found = mVariables.find(name);
        if (found == mVariables.end()) {
            errorMsg.mErrorText = BasicString<char>("unknown variable: ") + name;
            return nullptr;
        }
        const DatatypeID type = found->second.type;
        const void* address = found->second.address;
        // The recorded identifier selects the node type, so the untyped address is cast back to
        // the type it was added with.
        if (type == Formula::formulaDatatypeID<int>())
            return make<int>(address);
        if (type == Formula::formulaDatatypeID<unsigned int>())
            return make<unsigned int>(address);
        if (type == Formula::formulaDatatypeID<long long>())
            return make<long long>(address);
        if (type == Formula::formulaDatatypeID<float>())
            return make<float>(address);
        if (type == Formula::formulaDatatypeID<bool>())
            return make<bool>(address);
        // Anything else, such as a String, gets the untyped variable, which takes no access
        // identifier and leaves the counter unchanged.
        return Formula::createMathValue<UntypedTestVariable>(mAllocator, address, type);
    }
    MathValue* getConstant(ZELM::Common::Parser::XML::XMLNodeElements*,
                           Formula::Expression::ErrorMsg& errorMsg) override
    {
        errorMsg.mErrorText = "no constants here";
        return nullptr;
    }
    MathValue* getCustomMathValue(ZELM::Common::Parser::XML::XMLNodeElements*, Formula::FunctionEnvironment*,
                                  Formula::Expression::ErrorMsg&) override
    {
        // Null is returned without an error text, so the counter is the trace that the resolver
        // was asked.
        ++mCustomCalls;
        return nullptr;
    }

    int mCustomCalls = 0;

private:
    template <typename T> MathValue* make(const void* address)
    {
        // Identifiers are given per node, not per name: two references to the same variable get 1
        // and 2, yet compare equal because they read the same address.
        return Formula::createMathValue<TestVariable<T>>(mAllocator, static_cast<const T*>(address), mNextAccessID++);
    }

    struct Variable
    {
        DatatypeID type;
        const void* address;
    };
    SharedPtr<ZELM::Common::Memory::Allocator> mAllocator;
    std::map<std::string, Variable> mVariables;
    unsigned int mNextAccessID = 1;
};

// Serves formulas that need an accessor but no functions, as it offers no registrar.
class TestAccessor : public Formula::VariableAccessor
{
public:
    ZELM::Common::Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return nullptr; }
};

// The library and reflection with its built-in datatypes initialised; nodes go on mNodes.
class FormulaTest : public testing::Test
{
protected:
    // The order matters: the library comes first, then the manager on its own allocator, then
    // reflection, which is given the manager. The separate node allocator lets a test count or
    // fail nodes without touching the datatypes' memory.
    void SetUp() override
    {
        ZELM::Common::Interface::initLibrary();
        mManagerAllocator = SharedPtr<ZELM::Common::Memory::Allocator>(new TrackingAllocator(nullptr, "Manager"));
        mManager = SharedPtr<ZELM::Common::Reflection::Datatype::DatatypeManager>(
            new (mManagerAllocator) ZELM::Common::Reflection::Datatype::DatatypeManager());
        ZELM::Common::Reflection::ReflectionInterface::init(mManager);
        // The raw pointer is kept for counting and failing; ownership passes to mNodes on the next
        // line.
        mTracking = new TrackingAllocator(nullptr, "Nodes");
        mNodes = SharedPtr<ZELM::Common::Memory::Allocator>(mTracking);
    }
    void TearDown() override
    {
        // Checked before mNodes is released, since mTracking does not keep the allocator alive by
        // itself.
        EXPECT_EQ(mTracking->live(), 0) << "node memory left behind";
        mNodes.reset();
        // Taken down in reverse of SetUp: reflection lets go of the manager before the manager,
        // its allocator and finally the library go.
        ZELM::Common::Reflection::ReflectionInterface::close();
        mManager.reset();
        mManagerAllocator.reset();
        ZELM::Common::Interface::closeLibrary();
    }

    template <typename T> Formula::AtomicMathValue<T>* constant(const T& value)
    {
        return new (mNodes) Formula::AtomicMathValue<T>(value);
    }
    template <typename T> TestVariable<T>* variable(const T* address, unsigned int accessID = 0)
    {
        return new (mNodes) TestVariable<T>(address, accessID);
    }
    template <typename T> static T evaluate(MathValue* node, Formula::VariableAccessor* accessor = nullptr)
    {
        // Initialised to zero or false, so a node that writes nothing gives that value instead of
        // an undefined one.
        T out{};
        // The cast is not checked: node must be a typed node of exactly T. An untyped variable
        // does not qualify, even if its datatype matches.
        static_cast<TypedMathValue<T>*>(node)->getValue(out, accessor);
        return out;
    }
    DatatypeID idOf(const char* name) const { return mManager->getDatatypeID(name); }
    // The untyped constant of datatype name read from text, on the node allocator.
    Formula::UntypedAtomicMathValue* untypedConstant(const char* name, const char* text)
    {
        const auto* datatype = mManager->getDatatype(idOf(name));
        // The parsed value is placed on the node allocator and the constant takes it over, so one
        // constant accounts for two live blocks. The name must belong to a registered datatype, as
        // the lookup result is used directly.
        return new (mNodes) Formula::UntypedAtomicMathValue(datatype->parseValue(text, mNodes), idOf(name));
    }

    SharedPtr<ZELM::Common::Memory::Allocator> mManagerAllocator;
    SharedPtr<ZELM::Common::Reflection::Datatype::DatatypeManager> mManager;
    // Does not own the allocator; it is valid only while mNodes or a node still holds it.
    TrackingAllocator* mTracking = nullptr;
    SharedPtr<ZELM::Common::Memory::Allocator> mNodes;
};

// For the sweeps of failing allocations: lets through the report of an argument list refused
// memory for its values (the list's own report of that failure) and records every other
// report as usual. Installed for one test; the test main installs the plain recorder again.
class ArgumentMemoryReportFilter : public ZELM::Common::Callback::AssertCallback
{
public:
    static void install()
    {
        ZELM::Common::Interface::setAssertCallback(
            SharedPtr<ZELM::Common::Callback::AssertCallback>(new ArgumentMemoryReportFilter));
    }
    void showAssert(const char* text, const char* file, unsigned int line) override
    {
        // Both conditions must hold: the exact file and the phrase somewhere in the text. Another
        // report from the same file is still recorded.
        if (std::string(file) == "common/reflection/function/functionargumentlist" &&
            std::string(text).find("no memory for the argument values") != std::string::npos)
            return;
        AssertRecorder::instance().record(text, file, line);
    }
};

// Sweeps failing allocations of allocator (from one on, then one alone) over parsing formula
// with environment on it, evaluating what is built and a clone of it. Parse never lets the
// out-of-memory exception through, a failure gives null, says that memory ran out and leaves
// nothing behind, and every node handed out, and every clone, evaluates to expected: it really
// calls what it names.
template <typename Evaluate>
void sweepFormulaParse(OneFailureAllocator& allocator, const SharedPtr<ZELM::Common::Memory::Allocator>& shared,
                       Formula::VariableResolver* resolver, Formula::FunctionEnvironment* environment,
                       const std::string& formula, const std::string& expected, Evaluate evaluated)
{
    // The first pass keeps failing once it has begun, the second fails one allocation and lets
    // later ones succeed, which also reaches the code that carries on after a failure.
    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "one failure" : "failures from one on");
        int built = 0;
        int refused = 0;
        // The sweep runs this again for each failure point, so everything it builds has to be made
        // and released inside.
        auto work = [&] {
            ParsedDocument document(formula);
            Formula::Expression::ErrorMsg errorMsg;
            MathValue* node = nullptr;
            try {
                // Nodes are requested through shared, which must lead to the same allocator that
                // the sweep makes fail.
                node = Formula::Expression::parse(document.root(), resolver, environment, shared, errorMsg, true);
            } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
                delete exception;
                ADD_FAILURE() << "parse let the out-of-memory exception through";
                return;
            }
            if (!node) {
                ++refused;
                // The formula itself is expected to be valid, so running out of memory is the one
                // accepted reason for a null node.
                EXPECT_TRUE(errorMsg.mOutOfMemory) << "text: \"" << errorMsg.mErrorText.c_str() << "\"";
                EXPECT_TRUE(errorMsg.existsError());
                return;
            }
            ++built;
            // Takes ownership at once, so the node is freed at the end of the run, before the next
            // failure point is tried.
            std::unique_ptr<MathValue> owner(node);
            EXPECT_EQ(evaluated(node), expected);
            std::unique_ptr<MathValue> copy(node->clone());
            // The failure may also strike while cloning, so a null copy is accepted; a copy that
            // does exist must evaluate like its source.
            if (copy) {
                EXPECT_EQ(evaluated(copy.get()), expected);
            }
        };
        if (single)
            sweepSingleFailures(allocator, work);
        else
            sweepAllocationFailures(allocator, work);
        // Both outcomes must occur in each pass. Without a built node no evaluation was checked,
        // and without a refusal the failures never reached the parser.
        EXPECT_GT(built, 0);
        EXPECT_GT(refused, 0);
    }
}

} // namespace ZelmTest
