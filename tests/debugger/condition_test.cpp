// Breakpoint conditions over the debugged model: documents parsed with the debugger's resolver
// and evaluated with the accessors of live instances.
#include <memory>
#include <set>
#include <string>

#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/debuggervariableresolver.h"
#include "common/debugger/referenceddebuggermathvalue.h"
#include "common/debugger/variabletype.h"
#include "common/parser/formula/datatypefunctionmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "modelfixture.h"
#include "parser/xmltesting.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using Network::Message::StreamIDs;
using Parser::Formula::Expression;
using Parser::Formula::MathValue;
using Parser::Formula::TypedMathValue;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;

namespace {

// The source names below go with each expected report as its second argument and say which unit
// has to raise it, so a report with the right text from another place does not satisfy the test.
const char* const NODES = "common/debugger/referenceddebuggermathvalue";
const char* const RESOLVER = "common/debugger/debuggervariableresolver";
const char* const ACCESSOR = "common/debugger/debuggervariableaccessor";
const char* const OBJECTTYPE = "common/debugger/objecttype";
const char* const OBJECTINSTANCE = "common/debugger/objectinstance";
const char* const TREEREADER = "common/parser/xml/xmltreereader";
const char* const EXPRESSION = "common/parser/formula/expression";

// The result starts with a space because callers append it directly to a tag name. Nothing is
// escaped, so type and kind must be plain attribute text.
std::string attributes(const std::string& type, const std::string& kind)
{
    return " datatype=\"" + type + "\" expressiontype=\"" + kind + "\"";
}
// For a variable element the datatype is only what the document claims. The node takes its type
// from the registered variable, as NodeTakesTheVariablesDatatypeNotTheAttribute checks.
std::string var(const std::string& tag, const std::string& type, const std::string& name)
{
    return "<" + tag + attributes(type, "variable") + "><name>" + name + "</name></" + tag + ">";
}
std::string val(const std::string& tag, const std::string& type, const std::string& text)
{
    return "<" + tag + attributes(type, "value") + "><value>" + text + "</value></" + tag + ">";
}
// lhs and rhs are finished elements and must already carry the tags lhs and rhs. The default tag
// suits the root; an operator nested inside another has to be given its operand tag instead.
std::string bin(const std::string& type, const std::string& op, const std::string& lhs, const std::string& rhs,
                const std::string& tag = "condition")
{
    return "<" + tag + attributes(type, "binaryoperator") + " operatortype=\"" + op + "\">" + lhs + rhs + "</" + tag +
           ">";
}

// The host's side of one unit: the storage its variables are registered with.
struct Unit
{
    // The instances keep the addresses of these fields, so a Unit must neither move nor die while
    // its instance exists. The C++ type of each field has to match the stream code registered for
    // it in SetUp.
    int health = 0;
    float speed = 0;
    BasicString<char> name;
    Math::Vec3<float> position;
    Container::Vector<float> weights{Interface::getGlobalAllocator()};
};

// Fixture with one object type and two attached instances of it, so that a single parsed tree can
// be read against different storage. Nodes come from an allocator of their own, which lets the
// tests count them and make their allocation fail.
class Condition : public ZelmTest::ModelTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because mModule, used below, comes from it. The datatype
        // manager has to be in place before any parse or idOf call.
        ModelTest::SetUp();
        Reflection::ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
        // mNodes owns the allocator; mTracking is a plain pointer to the same object, kept for
        // live() and setFailing(). It may only be used while mNodes holds the allocator.
        mTracking = new ZelmTest::TrackingAllocator(nullptr, "Nodes");
        mNodes = SharedPtr<Memory::Allocator>(mTracking);

        mType = mModule->createObjectGroup("g")->createObjectType("unit");
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_FLOAT32, "speed", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_BSTRING, "name", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_VEC_3_FLOAT32, "position", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "weights", false);
        // The variables are registered before the type is attached, and the instances are created
        // only after that.
        mType->attach();
        mFirstUnit = std::make_unique<Unit>();
        mSecondUnit = std::make_unique<Unit>();
        mFirst = attachUnit("first", *mFirstUnit);
        mSecond = attachUnit("second", *mSecondUnit);
    }
    void TearDown() override
    {
        mDocument.reset();
        mError.reset();
        // The module goes before the units because its instances still hold pointers into them.
        destroy(mModule);
        mFirstUnit.reset();
        mSecondUnit.reset();
        // Tests keep their trees in local pointers, which are gone once the test body has ended,
        // so every node must be freed by now. The count is read before mNodes lets go of the
        // allocator that mTracking points to.
        EXPECT_EQ(mTracking->live(), 0) << "node memory left behind";
        mNodes.reset();
        Reflection::ReflectionInterface::close();
        ModelTest::TearDown();
    }

    // Registers the address of each field under the name the type knows it by; a variable added to
    // the type in SetUp needs its line here too. The instance must be attached before it is
    // returned, since an unattached one gives no accessor.
    ObjectInstance* attachUnit(const char* name, Unit& unit)
    {
        ObjectInstance* instance = mType->createObjectInstance(name);
        instance->registerVariable("health", &unit.health);
        instance->registerVariable("speed", &unit.speed);
        instance->registerVariable("name", &unit.name);
        instance->registerVariable("position", &unit.position);
        instance->registerVariable("weights", &unit.weights);
        instance->attach();
        return instance;
    }

    // The tree of text parsed with the debugger's resolver over type (the unit type by default).
    std::unique_ptr<MathValue> parse(const std::string& text, ObjectType* type = nullptr)
    {
        // Each call replaces the document and the error, so error() speaks only of the latest
        // parse. Trees from earlier calls may still be alive at that point and have to do without
        // their document.
        mDocument = std::make_unique<ZelmTest::ParsedDocument>(text);
        EXPECT_NE(mDocument->root(), nullptr);
        mError = std::make_unique<Expression::ErrorMsg>();
        // The resolver lives only for this call while the returned tree is evaluated later, so
        // nodes must not refer back to it.
        DebuggerVariableResolver resolver(mNodes, type ? type : mType);
        return std::unique_ptr<MathValue>(
            Expression::parse(mDocument->root(), &resolver, nullptr, mNodes, *mError, true));
    }
    // As a breakpoint tests its condition: the untyped read of the root.
    static bool holds(MathValue* condition, ObjectInstance* instance)
    {
        // Starting from false means that a condition which writes nothing counts as not met. The
        // read goes through an untyped pointer to a bool, so only a tree of datatype Boolean may
        // be passed in.
        bool result = false;
        condition->getValue(&result, instance->getVariableAccessor());
        return result;
    }
    Reflection::Datatype::DatatypeID idOf(const char* name) const
    {
        // Asks the manager that SetUp installed, so expected ids follow the datatype names and are
        // not repeated as numbers in the tests.
        return Reflection::ReflectionInterface::getDatatypeManager()->getDatatypeID(BasicString<char>(name));
    }
    // An empty string means either that nothing was parsed yet or that the last parse left no
    // text. Several failures below give a null tree with no text, so this alone does not tell
    // success from failure.
    std::string error() const { return mError ? mError->mErrorText.c_str() : ""; }

    ZelmTest::TrackingAllocator* mTracking = nullptr;
    SharedPtr<Memory::Allocator> mNodes;
    ObjectType* mType = nullptr;
    std::unique_ptr<Unit> mFirstUnit;
    std::unique_ptr<Unit> mSecondUnit;
    ObjectInstance* mFirst = nullptr;
    ObjectInstance* mSecond = nullptr;
    std::unique_ptr<ZelmTest::ParsedDocument> mDocument;
    std::unique_ptr<Expression::ErrorMsg> mError;
};

// The tree is parsed once and holds no instance; the accessor handed to each read decides whose
// health is compared.
TEST_F(Condition, OneTreeReadsTheLiveValueOfEachInstance)
{
    std::unique_ptr<MathValue> condition =
        parse(bin("Boolean", "smaller", var("lhs", "Integer32", "health"), val("rhs", "Integer32", "10")));
    ASSERT_NE(condition, nullptr) << error();
    EXPECT_EQ(condition->getDatatypeID(), idOf("Boolean"));
    EXPECT_FALSE(condition->isConstant());

    mFirstUnit->health = 20;
    mSecondUnit->health = 5;
    EXPECT_FALSE(holds(condition.get(), mFirst));
    EXPECT_TRUE(holds(condition.get(), mSecond));
    // Same tree, new values: a result cached from the first round would fail here. First goes from
    // 20 to 3 and now holds, while second sits exactly on the limit, and 10 smaller than 10 is
    // false.
    mFirstUnit->health = 3;
    mSecondUnit->health = 10;
    EXPECT_TRUE(holds(condition.get(), mFirst));
    EXPECT_FALSE(holds(condition.get(), mSecond));
}

TEST_F(Condition, VariablesOfOtherKindsCompareLive)
{
    struct Case
    {
        std::string document;
        bool first;
        bool second;
    };
    mFirstUnit->speed = 2.5f;
    mSecondUnit->speed = 0.5f;
    mFirstUnit->name = "scout";
    mSecondUnit->name = "guard";
    // With speeds 2.5 and 0.5, only the first is greater than 1.0. In the last case the second
    // unit passes the speed test, 0.5 against 3.0, but fails on its name, so "and" must need both
    // sides.
    const Case cases[] = {
        {bin("Boolean", "greater", var("lhs", "Float", "speed"), val("rhs", "Float", "1.0")), true, false},
        {bin("Boolean", "equal", var("lhs", "String", "name"), val("rhs", "String", "guard")), false, true},
        {bin("Boolean", "and",
             bin("Boolean", "equal", var("lhs", "String", "name"), val("rhs", "String", "scout"), "lhs"),
             bin("Boolean", "smaller", var("lhs", "Float", "speed"), val("rhs", "Float", "3.0"), "rhs")),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::unique_ptr<MathValue> condition = parse(c.document);
        ASSERT_NE(condition, nullptr) << error();
        EXPECT_EQ(holds(condition.get(), mFirst), c.first);
        EXPECT_EQ(holds(condition.get(), mSecond), c.second);
    }
}

// Names are neither trimmed nor rejected when empty: " health " with its spaces does not find
// health, and both forms of an empty element look up the empty name.
TEST_F(Condition, VariableNamesAreLookedUpAsWritten)
{
    struct Case
    {
        std::string nameElement;
        std::string name; // as the reports and the error text give it
    };
    const Case cases[] = {
        {"<name>hp</name>", "hp"},
        {"<name> health </name>", " health "},
        {"<name></name>", ""},
        {"<name/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameElement);
        // An unknown name shows up twice: as a report from the object type, announced here before
        // the parse that raises it, and as error text for whoever asked for the condition.
        AssertRecorder::instance().expect(
            reportText("Tried to get unknown VariableType (" + c.name + ") within objectType (unit)"), OBJECTTYPE);
        std::unique_ptr<MathValue> node =
            parse("<e" + attributes("Integer32", "variable") + ">" + c.nameElement + "</e>");
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(error(), "unknown variable: " + c.name);
    }
}

// The three documents have name in second place, name holding an element where text is needed, and
// no name at all. The tree reader reports each one and the error text stays empty, unlike for an
// unknown variable.
TEST_F(Condition, VariableElementNeedsNameAsItsFirstTextChild)
{
    const std::string documents[] = {
        "<e" + attributes("Integer32", "variable") + "><other/><name>health</name></e>",
        "<e" + attributes("Integer32", "variable") + "><name><inner>health</inner></name></e>",
        "<e" + attributes("Integer32", "variable") + "><value>1</value></e>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        AssertRecorder::instance().expect(reportText("In 'e' the tag 'name' is required !"), TREEREADER);
        EXPECT_EQ(parse(document), nullptr);
        EXPECT_EQ(error(), "");
    }
}

TEST_F(Condition, ConstantsAndCustomExpressionsAreRefused)
{
    // A constant ends with the resolver's report alone. The null result comes without error text.
    AssertRecorder::instance().expect(reportText("not implement and should not be calld in debugger"), RESOLVER);
    EXPECT_EQ(parse("<e" + attributes("Integer32", "constant") + "><name>health</name></e>"), nullptr);
    EXPECT_EQ(error(), "");

    AssertRecorder::instance().expect(reportText("not implement and should not be calld in debugger"), RESOLVER);
    // An unknown expression type is first offered to the resolver, which gives back neither a node
    // nor an error text. That breaks the parser's own check, so a second report follows from
    // there.
    AssertRecorder::instance().expect(reportText("unknown or not implemented expressiontype: lookup",
                                                 "customMathValue != NULL || errorMsg.existsError()"),
                                      EXPRESSION);
    EXPECT_EQ(parse("<e" + attributes("Integer32", "lookup") + "><name>health</name></e>"), nullptr);
    EXPECT_EQ(error(), "");

    // Conditions only watch: receivers that refer to variables may not be changed.
    EXPECT_TRUE(DebuggerVariableResolver(mNodes, mType).isReadOnly());
}

TEST_F(Condition, NodeTakesTheVariablesDatatypeNotTheAttribute)
{
    // The attribute says Integer32 but speed is registered as a float, so the node must be the
    // float class with the datatype Float.
    std::unique_ptr<MathValue> node = parse(var("e", "Integer32", "speed"));
    ASSERT_NE(node, nullptr);
    EXPECT_NE(dynamic_cast<ReferencedDebuggerMathValue<float>*>(node.get()), nullptr);
    EXPECT_EQ(node->getDatatypeID(), idOf("Float"));
    // The mismatch shows where a parent compares its operands.
    EXPECT_EQ(parse(bin("Boolean", "smaller", var("lhs", "Integer32", "speed"), var("rhs", "Integer32", "health"))),
              nullptr);
    // Both operands claim Integer32, yet the parent sees Float against Integer32 and refuses. Only
    // the presence of a text is checked, not its wording.
    EXPECT_NE(error(), "");
}

TEST_F(Condition, NoMemoryForTheNodeGivesNullWithoutErrorText)
{
    // Makes the node allocator fail for the parse below. The result is null with an empty error
    // text, so callers must test the pointer and not rely on the text.
    mTracking->setFailing(true);
    EXPECT_EQ(parse(var("e", "Integer32", "health")), nullptr);
    EXPECT_EQ(error(), "");
    mTracking->setFailing(false);
}

// Every stream code the model supports, its datatype, and whether the node is of the vector family.
struct KindCase
{
    StreamIDs code;
    // Besides the expected datatype, this name is used to build the variable names and the
    // Container[...] name in the test below, so it must be unique in the table.
    const char* datatype;
};
const KindCase kKinds[] = {
    {Network::Message::STREAM_TYPE_BOOL, "Boolean"},
    {Network::Message::STREAM_TYPE_INT08, "Integer08"},
    {Network::Message::STREAM_TYPE_INT16, "Integer16"},
    {Network::Message::STREAM_TYPE_INT32, "Integer32"},
    {Network::Message::STREAM_TYPE_INT64, "Integer64"},
    {Network::Message::STREAM_TYPE_UINT08, "UnsignedInteger08"},
    {Network::Message::STREAM_TYPE_UINT16, "UnsignedInteger16"},
    {Network::Message::STREAM_TYPE_UINT32, "UnsignedInteger32"},
    {Network::Message::STREAM_TYPE_UINT64, "UnsignedInteger64"},
    {Network::Message::STREAM_TYPE_FLOAT32, "Float"},
    {Network::Message::STREAM_TYPE_FLOAT64, "Double"},
    {Network::Message::STREAM_TYPE_BSTRING, "String"},
    {Network::Message::STREAM_TYPE_WSTRING, "WString"},
    {Network::Message::STREAM_TYPE_VEC_2_FLOAT32, "Vec2f"},
    {Network::Message::STREAM_TYPE_VEC_2_FLOAT64, "Vec2d"},
    {Network::Message::STREAM_TYPE_VEC_2_INT32, "Vec2i32"},
    {Network::Message::STREAM_TYPE_VEC_2_UINT32, "Vec2u32"},
    {Network::Message::STREAM_TYPE_VEC_3_FLOAT32, "Vec3f"},
    {Network::Message::STREAM_TYPE_VEC_3_FLOAT64, "Vec3d"},
    {Network::Message::STREAM_TYPE_VEC_3_INT32, "Vec3i32"},
    {Network::Message::STREAM_TYPE_VEC_3_UINT32, "Vec3u32"},
};

// Each row is tried as a single value and as a container. The type gets no instance, so only
// answers that need no accessor are checked: datatype, flags, class id and cloning.
TEST_F(Condition, EveryBuiltInKindGetsItsOwnReferencedClass)
{
    ObjectType* all = mModule->createObjectGroup("kinds")->createObjectType("all");
    for (const KindCase& kind : kKinds) {
        all->registerVariableType(kind.code, (std::string("v") + kind.datatype).c_str(), false);
        // Adding 128 to a code gives the code of the container of that element. For Float this
        // registers aFloat, which must resolve to Container[Float], next to vFloat for the single
        // value.
        all->registerVariableType(static_cast<StreamIDs>(kind.code + 128), (std::string("a") + kind.datatype).c_str(),
                                  false);
    }
    // Collects the class id of each node across both loops. An id that is already present makes
    // insert fail, which means two kinds share one class id.
    std::set<unsigned int> classIDs;
    for (const KindCase& kind : kKinds) {
        for (bool container : {false, true}) {
            const std::string datatype = container ? "Container[" + std::string(kind.datatype) + "]" : kind.datatype;
            SCOPED_TRACE(datatype);
            const std::string name = (container ? "a" : "v") + std::string(kind.datatype);
            std::unique_ptr<MathValue> node = parse(var("e", datatype, name), all);
            ASSERT_NE(node, nullptr) << error();
            // Checked before the comparison below, because an unknown name on both sides could
            // otherwise compare equal as two invalid ids.
            EXPECT_NE(node->getDatatypeID(), Reflection::Datatype::INVALID_DATATYPE_ID);
            EXPECT_EQ(node->getDatatypeID(), idOf(datatype.c_str()));
            EXPECT_FALSE(node->isConstant());
            EXPECT_TRUE(node->isReferenceValue());
            EXPECT_EQ(node->getOperationType(), Expression::OPERATION_NONE);
            EXPECT_EQ(node->merge(), nullptr);

            // The clone is a separate node of the same class, so its id must equal the original's.
            // That is why only the original's id goes into the set.
            std::unique_ptr<MathValue> again(node->clone());
            ASSERT_NE(again, nullptr);
            EXPECT_NE(again.get(), node.get());
            EXPECT_EQ(again->getMathValueTypeID(), node->getMathValueTypeID());
            EXPECT_NE(node->getMathValueTypeID(), 0xFFFFFFFFu);
            EXPECT_TRUE(classIDs.insert(node->getMathValueTypeID()).second) << "class id shared with another kind";
        }
    }
    // 21 rows, each as a value and as a container, make 42 ids. A kind added to the table raises
    // this number by two.
    EXPECT_EQ(classIDs.size(), 42u);
    // The fixed numbering of the built-ins.
    EXPECT_EQ(idOf("Container[Float]"), Reflection::Datatype::DatatypeID(30));
}

// Every target is filled with other values before the read, so a part that is not copied stays
// visible.
TEST_F(Condition, ValuesAreCopiedWhole)
{
    mFirstUnit->position = Math::Vec3<float>(1, 2, 3);
    // The constructor takes three components, so the fourth is set by hand. A copy of x, y and z
    // alone would leave the 9 in the target's mW.
    mFirstUnit->position.mW = 4;
    mFirstUnit->weights.assign({0.5f, 1.5f});
    mFirstUnit->name = "scout";

    std::unique_ptr<MathValue> position = parse(var("e", "Vec3f", "position"));
    ASSERT_NE(position, nullptr);
    Math::Vec3<float> vec(9, 9, 9);
    vec.mW = 9;
    static_cast<TypedMathValue<Math::Vec3<float>>*>(position.get())->getValue(vec, mFirst->getVariableAccessor());
    EXPECT_EQ(vec.mX, 1);
    EXPECT_EQ(vec.mY, 2);
    EXPECT_EQ(vec.mZ, 3);
    EXPECT_EQ(vec.mW, 4);

    std::unique_ptr<MathValue> weights = parse(var("e", "Container[Float]", "weights"));
    ASSERT_NE(weights, nullptr);
    Container::Vector<float> out(Interface::getGlobalAllocator());
    // Three old elements against two in the source: a copy that only overwrites the front would
    // leave a 7 at the end.
    out.assign({7.0f, 7.0f, 7.0f});
    weights->getValue(&out, mFirst->getVariableAccessor());
    EXPECT_EQ(std::vector<float>(out.begin(), out.end()), (std::vector<float>{0.5f, 1.5f}));
    // The host's vector grows after the first read. The same node must now deliver three elements,
    // and into storage of the target's own, not the host's buffer.
    mFirstUnit->weights.push_back(2.5f);
    weights->getValue(&out, mFirst->getVariableAccessor());
    EXPECT_EQ(out.size(), 3u);
    EXPECT_NE(out.data(), mFirstUnit->weights.data());

    std::unique_ptr<MathValue> name = parse(var("e", "String", "name"));
    ASSERT_NE(name, nullptr);
    BasicString<char> text("previous");
    name->getValue(&text, mFirst->getVariableAccessor());
    EXPECT_STREQ(text.c_str(), "scout");
    // Unlike getValue, a value reference is the address of the host's own field and copies
    // nothing. It follows the accessor, so one node gives a different address for each instance.
    EXPECT_EQ(name->getValueReference(mFirst->getVariableAccessor()), &mFirstUnit->name);
    EXPECT_EQ(name->getValueReference(mSecond->getVariableAccessor()), &mSecondUnit->name);
}

TEST_F(Condition, CloneIsIndependentOfItsOriginal)
{
    std::unique_ptr<MathValue> original = parse(var("e", "Integer32", "health"));
    ASSERT_NE(original, nullptr);
    std::unique_ptr<MathValue> copy(original->clone());
    ASSERT_NE(copy, nullptr);
    auto* typed = dynamic_cast<ReferencedDebuggerMathValue<int>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_STREQ(typed->getVariableName().c_str(), "health");
    // The original is destroyed before the copy is read, so the copy needs its own hold on the
    // name and whatever else it uses to find the variable.
    original.reset();
    mSecondUnit->health = 42;
    int out = 0;
    typed->getValue(out, mSecond->getVariableAccessor());
    EXPECT_EQ(out, 42);
}

TEST_F(Condition, WithoutAnAddressNothingIsRead)
{
    std::unique_ptr<MathValue> node = parse(var("e", "Integer32", "health"));
    ASSERT_NE(node, nullptr);
    auto* typed = static_cast<TypedMathValue<int>*>(node.get());

    // An accessor that is valid for the formula code but belongs to no ObjectInstance. The node
    // must recognise this and refuse it just as it refuses null.
    struct ForeignAccessor : Parser::Formula::VariableAccessor
    {
        Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return nullptr; }
    } foreign;
    const std::string refused =
        "Tried to read variable (health) of a condition without the variable accessor of an ObjectInstance";
    for (Parser::Formula::VariableAccessor* accessor : {static_cast<Parser::Formula::VariableAccessor*>(nullptr),
                                                        static_cast<Parser::Formula::VariableAccessor*>(&foreign)}) {
        // Three reports per accessor, one each for the typed read, the untyped read and the value
        // reference. The -1 must survive both reads, since a refused read leaves its output alone.
        AssertRecorder::instance().expect(reportText(refused), NODES, 3);
        int out = -1;
        typed->getValue(out, accessor);
        node->getValue(&out, accessor);
        EXPECT_EQ(out, -1);
        EXPECT_EQ(node->getValueReference(accessor), nullptr);
    }

    // A variable unregistered after attach: the instance reports it, the output keeps its value.
    std::uint32_t id = 0;
    // The id is fetched from the type because unregisterVariable takes an id, and the instance's
    // report names that id too.
    ASSERT_TRUE(mType->getVarID(id, "health"));
    ASSERT_TRUE(mFirst->unregisterVariable(id));
    const std::string unknown = "Tried to set value for unknown variable (id: " + std::to_string(id) + ")";
    // One report for the typed read and one for the value reference. This time the accessor is
    // accepted and it is the instance that finds no variable, so the report comes from there.
    AssertRecorder::instance().expect(reportText(unknown), OBJECTINSTANCE, 2);
    int out = -1;
    typed->getValue(out, mFirst->getVariableAccessor());
    EXPECT_EQ(out, -1);
    EXPECT_EQ(node->getValueReference(mFirst->getVariableAccessor()), nullptr);
}

TEST_F(Condition, TypedNodeStubsReport)
{
    std::unique_ptr<MathValue> node = parse(var("e", "Integer32", "health"));
    ASSERT_NE(node, nullptr);
    auto* typed = static_cast<ReferencedDebuggerMathValue<int>*>(node.get());
    // One report for each of the three calls below. isEqual answers false even for the node
    // itself, so it cannot be used to recognise equal trees.
    AssertRecorder::instance().expect(reportText("not needed"), NODES, 3);
    Container::Vector<unsigned int> variables(Interface::getGlobalAllocator());
    typed->getContainingVariables(variables);
    typed->replaceVariableAccessID(0, 1);
    EXPECT_FALSE(typed->isEqual(typed));
    EXPECT_TRUE(variables.empty());
    AssertRecorder::instance().expect(reportText("not implemented - not needed"), NODES);
    EXPECT_EQ(typed->getVariableID(), 0xFFFFFFFFu);
}

TEST_F(Condition, UntypedNodeAnswersItsDatatypeButReadsNothing)
{
    // An arbitrary id that the node must hand back unchanged. The node is built directly from the
    // node allocator, without a parser or a registered variable.
    const auto datatype = Reflection::Datatype::DatatypeID(77);
    std::unique_ptr<UntypedReferencedDebuggerMathValue> node(
        new (mNodes) UntypedReferencedDebuggerMathValue(BasicString<char>("odd"), datatype));
    EXPECT_EQ(node->getDatatypeID(), datatype);
    EXPECT_FALSE(node->isConstant());
    EXPECT_FALSE(node->isReferenceValue());
    // Null here comes without an expected report, in contrast to the typed node, which reports
    // when it cannot give a reference.
    EXPECT_EQ(node->getValueReference(mFirst->getVariableAccessor()), nullptr);
    EXPECT_EQ(node->getVariableID(), 0xFFFFFFFFu);
    EXPECT_NE(node->getMathValueTypeID(), 0xFFFFFFFFu);

    AssertRecorder::instance().expect(reportText("ToDo: implement"), NODES);
    int out = 13;
    node->getValue(&out, mFirst->getVariableAccessor());
    EXPECT_EQ(out, 13);

    // One report each for clone and isEqual. The null clone means that code copying a tree has to
    // cope with getting nothing back for such a node.
    AssertRecorder::instance().expect(reportText("not needed"), NODES, 2);
    EXPECT_EQ(node->clone(), nullptr);
    EXPECT_FALSE(node->isEqual(node.get()));
    AssertRecorder::instance().expect(reportText("not implemented - not needed"), NODES);
    Container::Vector<unsigned int> variables(Interface::getGlobalAllocator());
    node->getContainingVariables(variables);
    EXPECT_TRUE(variables.empty());
}

// Builds a call without arguments on a variable receiver; type is the datatype of the receiver.
// The outer element says Boolean whatever the function returns, and the node still follows the
// function's own result type.
std::string member(const std::string& type, const std::string& receiver, const std::string& function)
{
    return "<condition" + attributes("Boolean", "memberfunction") + "><value" + attributes(type, "variable") +
           "><name>" + receiver + "</name></value><functionname>" + function +
           "</functionname><argumentlist/></condition>";
}

TEST_F(Condition, MemberCallsRunOnTheHostsStorage)
{
    mFirstUnit->name = "scout";
    mSecondUnit->name = "sentinel";
    std::unique_ptr<MathValue> length = parse(member("String", "name", "GetLength"));
    ASSERT_NE(length, nullptr) << error();
    // GetLength yields an unsigned int, so the node must be the class for that result type even
    // though the element says Boolean.
    auto* call = dynamic_cast<Parser::Formula::DatatypeFunctionMathValue<unsigned int>*>(length.get());
    ASSERT_NE(call, nullptr);

    unsigned int out = 0;
    call->getValue(out, mFirst->getVariableAccessor());
    EXPECT_EQ(out, 5u);
    // The receiver is checked right after each read, because it is set by the read and changes
    // with the accessor. It must be the host's own string, not a copy: 5 characters for scout,
    // then 8 for sentinel.
    EXPECT_EQ(call->getCall().getReceiverValue(), &mFirstUnit->name);
    call->getValue(out, mSecond->getVariableAccessor());
    EXPECT_EQ(out, 8u);
    EXPECT_EQ(call->getCall().getReceiverValue(), &mSecondUnit->name);
}

TEST_F(Condition, MembersThatChangeAVariableAreRefused)
{
    mFirstUnit->weights.assign({0.5f, 1.5f});
    // The refusal comes at parse time, before any instance is involved, so there is no tree that
    // could be run. The two weights are counted afterwards to show that nothing was cleared.
    EXPECT_EQ(parse(member("Container[Float]", "weights", "Clear")), nullptr);
    EXPECT_EQ(error(), "memberfunction changes its receiver, which a read-only formula may not do: \"Clear\" on "
                       "\"Container[Float]\"");
    EXPECT_EQ(mFirstUnit->weights.size(), 2u);
}

TEST_F(Condition, AccessorBelongsToTheAttachedInstance)
{
    ASSERT_NE(mFirst->getVariableAccessor(), nullptr);
    EXPECT_EQ(mFirst->getVariableAccessor()->getObjectInstance(), mFirst);
    // Each instance has its own accessor, which is what lets one tree be read for different units.
    EXPECT_NE(mFirst->getVariableAccessor(), mSecond->getVariableAccessor());

    AssertRecorder::instance().expect(reportText("not needed - not implemented"), ACCESSOR);
    EXPECT_EQ(mFirst->getVariableAccessor()->getFunctionRegistrar(), nullptr);

    // Created from the attached type but never attached itself. Asking it for an accessor is
    // reported and gives null, which is why attachUnit attaches before it returns.
    ObjectInstance* pending = mType->createObjectInstance("pending");
    AssertRecorder::instance().expect(
        reportText("Tried to getVariableAccessor of an unattached ObjectInstance", "mIsAttached"), OBJECTINSTANCE);
    EXPECT_EQ(pending->getVariableAccessor(), nullptr);
}

} // namespace
