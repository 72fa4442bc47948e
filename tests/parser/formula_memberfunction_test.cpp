// Formula calls of datatype member functions: the built-in members and a host datatype's, calls
// in place on variables that hand out their address, read-only parsing, the parse failures and
// the call nodes' tree operations.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/parser/formula/datatypefunctionmathvalue.h"
#include "common/parser/formula/functionenvironment.h"
#include "formulatesting.h"

namespace {

using namespace ZelmTest;
using namespace ZELM::Common::Parser::Formula;
using ZELM::Common::Container::Vector;
using ZELM::Common::Math::Vec2;
using ZELM::Common::Reflection::Datatype::DatatypeBase;
using ZELM::Common::Reflection::Function::FunctionRegistrar;

using Strings = Vector<BasicString<char>>;

// A host datatype with const and changing members of every typed return kind.
struct Tank
{
    float getLevel() const { return mLevel; }
    void fill(float amount) { mLevel += amount; }
    bool isAbove(float level) const { return mLevel > level; }
    // Adds a half and cuts off the fraction, which rounds levels from zero upwards: 2.5 becomes 3.
    int getRounded() const { return static_cast<int>(mLevel + 0.5f); }
    long long getMillilitres() const { return static_cast<long long>(mLevel) * 1000; }
    // The level goes into the first component and the second is zero, so the vector's length
    // equals a level that is not negative. The chained call on GetLength depends on this.
    Vec2<float> asVector() const { return Vec2<float>(mLevel, 0); }
    // Five doubles take more room than an argument list holds inline.
    float plusFive(double a, double b, double c, double d, double e) const
    {
        // With a level of 2.5 and the arguments 1 to 5 this is 2.5 + 15 = 17.5, which the
        // allocation test expects as "17.".
        return mLevel + static_cast<float>(a + b + c + d + e);
    }

    // The level the other way round, registered in the place of getLevel.
    float getEmptiness() const { return 10 - mLevel; }

    // Public, so that tests set the level directly and read back what a formula did to it.
    float mLevel = 0;
};

float scaled(float value, int by)
{
    return value * static_cast<float>(by);
}

std::string attributes(const std::string& type, const std::string& kind)
{
    // Begins with a space so that the result can follow a tag name directly, as in "<argument" +
    // attributes(...). Type and kind are not escaped, so they must not contain quotes.
    return " datatype=\"" + type + "\" expressiontype=\"" + kind + "\"";
}
// The receiver: an expression element named "value".
std::string constantReceiver(const std::string& type, const std::string& text)
{
    // The two elements named "value" differ: the outer one carries the expression's attributes,
    // the inner one its text. An outer element without these attributes does not count as a
    // receiver, as ParseFailures shows.
    return "<value" + attributes(type, "value") + "><value>" + text + "</value></value>";
}
std::string variableReceiver(const std::string& type, const std::string& name)
{
    return "<value" + attributes(type, "variable") + "><name>" + name + "</name></value>";
}
// An argument holding a constant. Several results can be joined with + to form the content of an
// argument list.
std::string val(const std::string& type, const std::string& text)
{
    return "<argument" + attributes(type, "value") + "><value>" + text + "</value></argument>";
}
std::string var(const std::string& type, const std::string& name)
{
    return "<argument" + attributes(type, "variable") + "><name>" + name + "</name></argument>";
}
// The element declares Boolean whatever the member returns. The tests can therefore see that a
// call node takes its datatype from the member found: GetLength on a String still gives
// UnsignedInteger32. Without arguments the argument list is present but empty.
std::string member(const std::string& receiver, const std::string& name, const std::string& arguments = "",
                   const std::string& tag = "e")
{
    return "<" + tag + attributes("Boolean", "memberfunction") + ">" + receiver + "<functionname>" + name +
           "</functionname><argumentlist>" + arguments + "</argumentlist></" + tag + ">";
}
// A member call as the receiver or argument of another: the same element under another name.
std::string memberAs(const std::string& tag, const std::string& receiver, const std::string& name,
                     const std::string& arguments = "")
{
    return member(receiver, name, arguments, tag);
}

// A host variable that hands out its address, as a debugger's variable does. The slot it reads
// may be moved to another variable, or cleared, between evaluations.
class ReferenceVariable final : public MathValue
{
public:
    // The slot is a pointer to the place where the address is stored, not the address itself. It
    // has to outlive the node and its clones, because it is read again at each evaluation.
    ReferenceVariable(void* const* slot, DatatypeID type, unsigned int accessID)
        : mSlot(slot), mType(type), mAccessID(accessID)
    {
    }

    DatatypeID getDatatypeID() const override { return mType; }
    bool isConstant() const override { return false; }
    bool isReferenceValue() const override { return true; }
    void getContainingVariables(Vector<unsigned int>& variables) const override { variables.push_back(mAccessID); }
    void getValue(void* out, VariableAccessor*) override
    {
        // With a cleared slot the output keeps the value it had. Otherwise the datatype's own
        // assignValue does the copying, because this node knows its type only by ID.
        if (*mSlot)
            ZELM::Common::Reflection::ReflectionInterface::getDatatypeManager()->getDatatype(mType)->assignValue(*mSlot,
                                                                                                                 out);
    }
    // Hands out the variable's current address, which is what lets a member call change the
    // variable itself. Null means that there is no variable at the moment.
    void* getValueReference(VariableAccessor*) override { return *mSlot; }
    MathValue* clone() const override
    {
        // The clone shares the slot and the access ID, so moving the slot to another variable
        // redirects the original and its clones together.
        return createMathValue<ReferenceVariable>(mAllocator, mSlot, mType, mAccessID);
    }
    bool isEqual(const MathValue* other) const override
    {
        // The type ID is compared first, since the cast is valid only for another
        // ReferenceVariable. Access IDs are left out: two parses of the same name get different
        // IDs but share a slot, and so are equal.
        return other->getMathValueTypeID() == getMathValueTypeID() &&
               static_cast<const ReferenceVariable*>(other)->mSlot == mSlot;
    }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<ReferenceVariable>(); }

private:
    void* const* mSlot;
    DatatypeID mType;
    unsigned int mAccessID;
};

// Knows reference variables (by address slot), copied variables and Integer32 variables by
// name; answers isReadOnly as it is told.
class MemberResolver : public TestResolver
{
public:
    explicit MemberResolver(const SharedPtr<ZELM::Common::Memory::Allocator>& allocator)
        : TestResolver(allocator), mNodes(allocator)
    {
    }

    // Adding a name again overwrites the entry in place, so nodes built earlier follow the new
    // address.
    void addReference(const std::string& name, DatatypeID type, void* address) { mReferences[name] = {type, address}; }
    // Returns the stored pointer by reference, so a test can redirect or clear a variable under
    // formulas that are already built. The name must have been added: at() throws for an unknown
    // one.
    void*& slot(const std::string& name) { return mReferences.at(name).address; }

    MathValue* getVariable(ZELM::Common::Parser::XML::XMLNodeElements* element, Expression::ErrorMsg& errorMsg) override
    {
        const char* name = nullptr;
        if (!element->getNextText(name, "name")) {
            errorMsg.mErrorText = "variable without name";
            return nullptr;
        }
        // References are looked up before the variables of the base class, so a name added to both
        // is found here.
        auto found = mReferences.find(name);
        if (found == mReferences.end()) {
            // Not ours: the base reads the name again.
            element->initSearch();
            // A name that the base does not know either ends as a parse error, such as "unknown
            // variable: nobody".
            return TestResolver::getVariable(element, errorMsg);
        }
        // The node gets the address of the map entry's pointer. Entries of a std::map stay where
        // they are when others are added, so this address holds as long as the resolver lives. The
        // ID goes up with each occurrence, even for the same name.
        return createMathValue<ReferenceVariable>(mNodes, &found->second.address, found->second.type, mNextAccessID++);
    }
    bool isReadOnly() const override { return mReadOnly; }

    bool mReadOnly = false;

private:
    struct Reference
    {
        DatatypeID type;
        void* address;
    };
    SharedPtr<ZELM::Common::Memory::Allocator> mNodes;
    std::map<std::string, Reference> mReferences;
    // Starts at 100 so that the IDs of reference variables can be told from those of the base
    // class, which EqualityCloneAndVariables expects to lie below 100.
    unsigned int mNextAccessID = 100;
};

// Lets an evaluation reach host functions such as "scaled". Formulas made only of member calls are
// evaluated without it, with a null accessor.
class RegistrarAccessor : public VariableAccessor
{
public:
    explicit RegistrarAccessor(FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    FunctionRegistrar* mRegistrar;
};

class FormulaMember : public FormulaTest
{
protected:
    void SetUp() override
    {
        // The base has to come first, because the manager and the node allocator used below are
        // its members.
        FormulaTest::SetUp();
        // This module's datatype slots, which typed registration asks for.
        mManager->registerDatatype<bool>("Boolean", false);
        mManager->registerDatatype<int>("Integer32", 0);
        mManager->registerDatatype<long long>("Integer64", 0);
        mManager->registerDatatype<float>("Float", 0.0f);
        mManager->registerNFDatatype<Vec2<float>>("Vec2f", Vec2<float>(0, 0));
        // The datatype comes back with a registrar of its own, and Tank's members are registered
        // there. Free functions go into mRegistrar further down. The pointer kept in mTankDatatype
        // is not owned.
        auto* tank = mManager->registerNFDatatype<Tank>("Tank", Tank{});
        ASSERT_NE(tank, nullptr);
        mTankDatatype = tank;
        auto& members = tank->getFunctionRegistrar();
        members.registerFunction("GetLevel", &Tank::getLevel);
        members.registerFunction("Fill", &Tank::fill);
        members.registerFunction("IsAbove", &Tank::isAbove);
        members.registerFunction("GetRounded", &Tank::getRounded);
        members.registerFunction("GetMillilitres", &Tank::getMillilitres);
        members.registerFunction("AsVector", &Tank::asVector);

        mRegistrar = std::make_unique<FunctionRegistrar>(mNodes);
        mRegistrar->registerFunction("scaled", &scaled);
        // The environment takes the declarations of the registrar and a plain pointer to it, so
        // the registrar is created first and released last.
        mEnvironment =
            std::make_unique<FunctionEnvironment>(mRegistrar->getFunctionDeclarations(), mRegistrar.get(), mNodes);
        mAccessor = std::make_unique<RegistrarAccessor>(mRegistrar.get());

        mNames = std::make_unique<Strings>(ZELM::Common::Library::getStringAlloc());
        for (const char* name : {"alpha", "beta", "gamma"})
            mNames->push_back(BasicString<char>(name));
        mOtherNames = std::make_unique<Strings>(ZELM::Common::Library::getStringAlloc());
        mResolver = std::make_unique<MemberResolver>(mNodes);
        // Variables are added by address, so a test changes mIndex or mText after parsing and the
        // formula sees the new value.
        mResolver->add("i", &mIndex);
        mText = std::make_unique<BasicString<char>>("four");
        mResolver->add("text", idOf("String"), mText.get());
        // In contrast to "text", these three are handed out by reference, so changing members act
        // on the fixture's own objects.
        mResolver->addReference("names", idOf("Container[String]"), mNames.get());
        mResolver->addReference("position", idOf("Vec2f"), &mPosition);
        mResolver->addReference("tank", idOf("Tank"), &mTank);
    }
    void TearDown() override
    {
        // Released before the base, which supplies the allocator and the manager. The accessor and
        // the environment go before the registrar they point to, and the resolver goes before the
        // containers whose addresses it holds. The nodes of a test are locals and are already
        // gone.
        mDocument.reset();
        mErrorHolder.reset();
        mResolver.reset();
        mNames.reset();
        mOtherNames.reset();
        mText.reset();
        mAccessor.reset();
        mEnvironment.reset();
        mRegistrar.reset();
        FormulaTest::TearDown();
    }
    MathValue* parse(const std::string& text, FunctionEnvironment* environment = nullptr)
    {
        // Each call replaces the previous document and error, so error() speaks of the latest
        // parse only. Nodes from earlier parses are still evaluated after this, so they must not
        // depend on their document.
        mDocument = std::make_unique<ParsedDocument>(text);
        mErrorHolder = std::make_unique<Expression::ErrorMsg>();
        return Expression::parse(mDocument->root(), mResolver.get(), environment, mNodes, *mErrorHolder, true);
    }
    // Needs an earlier call of parse, and the pointer holds until the next one.
    const char* error() const { return mErrorHolder->mErrorText.c_str(); }
    // Takes over a node from parse or clone so that it is deleted even when an assertion leaves
    // the test early. A null node is fine, as unique_ptr does not call the deleter for null.
    std::unique_ptr<MathValue, void (*)(MathValue*)> owned(MathValue* node)
    {
        return {node, [](MathValue* doomed) { delete doomed; }};
    }

    unsigned int mIndex = 1;
    std::unique_ptr<BasicString<char>> mText;
    // A 3-4-5 triangle: the length is 5 at first, and 4 once the first component is set to 0.
    Vec2<float> mPosition{3, 4};
    Tank mTank;
    ZELM::Common::Reflection::Datatype::NFDatatype<Tank>* mTankDatatype = nullptr;
    std::unique_ptr<Strings> mNames;
    // Empty at the start and unknown to the resolver by name. It becomes the receiver only when a
    // test moves the slot of "names" to it.
    std::unique_ptr<Strings> mOtherNames;
    std::unique_ptr<FunctionRegistrar> mRegistrar;
    std::unique_ptr<FunctionEnvironment> mEnvironment;
    std::unique_ptr<RegistrarAccessor> mAccessor;
    std::unique_ptr<MemberResolver> mResolver;
    std::unique_ptr<ParsedDocument> mDocument;
    std::unique_ptr<Expression::ErrorMsg> mErrorHolder;
};

TEST_F(FormulaMember, BuiltInMembersChooseTheirNodeClassAndEvaluate)
{
    auto node = owned(parse(member(constantReceiver("String", "hello"), "GetLength")));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_NE(dynamic_cast<DatatypeFunctionMathValue<unsigned int>*>(node.get()), nullptr);
    EXPECT_EQ(node->getDatatypeID(), idOf("UnsignedInteger32"));
    // Although its receiver is a constant, the call itself does not count as constant, and merge
    // has nothing to fold it into.
    EXPECT_FALSE(node->isConstant());
    EXPECT_EQ(node->merge(), nullptr);
    EXPECT_EQ(evaluate<unsigned int>(node.get()), 5u);

    // A copied variable is read again at every evaluation.
    node = owned(parse(member(variableReceiver("String", "text"), "GetLength")));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_EQ(evaluate<unsigned int>(node.get()), 4u);
    *mText = "sixsix";
    EXPECT_EQ(evaluate<unsigned int>(node.get()), 6u);

    node = owned(parse(member(constantReceiver("Vec2f", "3 4"), "GetLength")));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_NE(dynamic_cast<DatatypeFunctionMathValue<float>*>(node.get()), nullptr);
    // The components 3 and 4 give the square root of 9 + 16, which is 5.
    EXPECT_FLOAT_EQ(evaluate<float>(node.get()), 5.0f);

    // Double and String results: untyped nodes of the return type, evaluated into its value.
    node = owned(parse(member(constantReceiver("Vec2d", "1.5 2.5"), "GetComponent", val("UnsignedInteger32", "1")),
                       mEnvironment.get()));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_NE(dynamic_cast<UntypedDatatypeFunctionMathValue*>(node.get()), nullptr);
    EXPECT_EQ(node->getDatatypeID(), idOf("Double"));
    // The untyped getValue writes through a plain pointer, so the storage must be of the type that
    // getDatatypeID names, here a double. Components count from zero, so index 1 picks 2.5.
    double component = 0;
    node->getValue(&component, nullptr);
    EXPECT_EQ(component, 2.5);

    // Integer32 arguments find UnsignedInteger32 parameters; the index is read at every evaluation.
    node = owned(parse(
        member(constantReceiver("Container[String]", R"({"red";"green";"blue"})"), "GetElement", var("Integer32", "i")),
        mEnvironment.get()));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_EQ(node->getDatatypeID(), idOf("String"));
    // The output has to be a constructed string before the call, because the result is assigned to
    // it. With mIndex at 1 this gives "green", and at 2 it gives "blue", without another parse.
    BasicString<char> element;
    node->getValue(&element, nullptr);
    EXPECT_STREQ(element.c_str(), "green");
    mIndex = 2;
    node->getValue(&element, nullptr);
    EXPECT_STREQ(element.c_str(), "blue");
}

TEST_F(FormulaMember, ReferenceReceiversAreCalledInPlace)
{
    // "Clear" returns nothing: an untyped void node that runs for its effect with a null result.
    auto clear = owned(parse(member(variableReceiver("Container[String]", "names"), "Clear")));
    ASSERT_NE(clear, nullptr) << error();
    EXPECT_EQ(clear->getDatatypeID(), DatatypeID(0xFFFFFFFEu));
    // A null result pointer is allowed here because the member returns nothing. The environment
    // could be left out when parsing, as there are no arguments.
    clear->getValue(nullptr, nullptr);
    EXPECT_EQ(mNames->size(), 0u);

    // "PushBack" on the variable appends at every evaluation, to whichever variable the receiver
    // hands out then.
    auto push = owned(parse(member(variableReceiver("Container[String]", "names"), "PushBack", val("String", "x")),
                            mEnvironment.get()));
    ASSERT_NE(push, nullptr) << error();
    // The container was emptied above, so two evaluations leave exactly two elements. This shows
    // that no copy is made and that the call is not run while parsing.
    push->getValue(nullptr, nullptr);
    push->getValue(nullptr, nullptr);
    EXPECT_EQ(mNames->size(), 2u);
    // Redirects the variable under the finished formula. The third append must reach the other
    // container, so the first stays at 2 and the second grows to 1.
    mResolver->slot("names") = mOtherNames.get();
    push->getValue(nullptr, nullptr);
    EXPECT_EQ(mNames->size(), 2u);
    ASSERT_EQ(mOtherNames->size(), 1u);
    EXPECT_STREQ((*mOtherNames)[0].c_str(), "x");
    // After an evaluation the call reports the receiver it last worked on, here the address of the
    // second container. The cast holds because a member without a result gives an untyped node.
    EXPECT_EQ(static_cast<UntypedDatatypeFunctionMathValue*>(push.get())->getCall().getReceiverValue(),
              mOtherNames.get());

    // On a constant receiver every evaluation starts again from a fresh copy of the constant.
    auto pushCopy = owned(parse(
        member(constantReceiver("Container[String]", R"({"a"})"), "PushBack", val("String", "x")), mEnvironment.get()));
    ASSERT_NE(pushCopy, nullptr) << error();
    for (int i = 0; i < 3; ++i)
        pushCopy->getValue(nullptr, nullptr);
    const auto* copy = static_cast<const Strings*>(
        static_cast<UntypedDatatypeFunctionMathValue*>(pushCopy.get())->getCall().getReceiverValue());
    // One element from the constant plus one appended makes 2. Had the copy been kept across the
    // three evaluations, it would hold 4.
    EXPECT_EQ(copy->size(), 2u);

    // A changing vector member, then a reading one on the same variable.
    auto set = owned(parse(member(variableReceiver("Vec2f", "position"), "SetComponent",
                                  val("UnsignedInteger32", "0") + val("Float", "0")),
                           mEnvironment.get()));
    ASSERT_NE(set, nullptr) << error();
    // Sets component 0 to 0 and turns (3, 4) into (0, 4). The length read afterwards is 4, which
    // proves that the fixture's own vector was changed.
    set->getValue(nullptr, nullptr);
    auto length = owned(parse(member(variableReceiver("Vec2f", "position"), "GetLength")));
    ASSERT_NE(length, nullptr) << error();
    EXPECT_FLOAT_EQ(evaluate<float>(length.get()), 4.0f);

    // A receiver without an address calls nothing and leaves the result as it was.
    mResolver->slot("position") = nullptr;
    // Preset to a value that no length can have, and passed to the typed getValue directly, so
    // that an untouched output can be recognised.
    float out = -1;
    static_cast<TypedMathValue<float>*>(length.get())->getValue(out, nullptr);
    EXPECT_EQ(out, -1);
    // The changing call meets the cleared slot as well. There is no result to compare: it only has
    // to return without using the null address.
    set->getValue(nullptr, nullptr);
}

TEST_F(FormulaMember, HostMembersAndHostFunctionsTogether)
{
    struct Case
    {
        const char* name;
        DatatypeID type;
        // Tells whether the return type has a typed call node. Vec2f has none, so "AsVector" must
        // give the untyped class.
        bool typed;
    } cases[] = {
        {"GetLevel", idOf("Float"), true},       {"IsAbove", idOf("Boolean"), true},
        {"GetRounded", idOf("Integer32"), true}, {"GetMillilitres", idOf("Integer64"), true},
        {"AsVector", idOf("Vec2f"), false},
    };
    mTank.mLevel = 2.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // IsAbove is the one member in the table that takes a parameter, and an empty argument
        // list would not match its signature.
        const std::string arguments = std::string(c.name) == "IsAbove" ? val("Float", "1") : "";
        auto node = owned(parse(member(variableReceiver("Tank", "tank"), c.name, arguments), mEnvironment.get()));
        ASSERT_NE(node, nullptr) << error();
        EXPECT_EQ(node->getDatatypeID(), c.type);
        EXPECT_EQ(dynamic_cast<UntypedDatatypeFunctionMathValue*>(node.get()) == nullptr, c.typed);
    }

    // Fill(scaled(GetLevel of the tank, 2)): a host function whose argument is a member call,
    // as the argument of a changing member; every evaluation reads the level anew.
    const std::string level = "<argument" + attributes("Float", "memberfunction") + ">" +
                              variableReceiver("Tank", "tank") +
                              "<functionname>GetLevel</functionname><argumentlist/></argument>";
    const std::string scaledLevel = "<argument" + attributes("Float", "function") +
                                    "><functionname>scaled</functionname><argumentlist>" + level +
                                    val("Integer32", "2") + "</argumentlist></argument>";
    auto fill = owned(parse(member(variableReceiver("Tank", "tank"), "Fill", scaledLevel), mEnvironment.get()));
    ASSERT_NE(fill, nullptr) << error();
    // The accessor is needed here because the argument calls the host function "scaled". From a
    // level of 2.5 the first run adds 2.5 * 2 = 5 and gives 7.5, and the second adds 15 and gives
    // 22.5.
    fill->getValue(nullptr, mAccessor.get());
    EXPECT_FLOAT_EQ(mTank.mLevel, 7.5f);
    fill->getValue(nullptr, mAccessor.get());
    EXPECT_FLOAT_EQ(mTank.mLevel, 22.5f);

    // A member call on the result of another: the length of the tank as a vector.
    auto chained = owned(parse(member(memberAs("value", variableReceiver("Tank", "tank"), "AsVector"), "GetLength"),
                               mEnvironment.get()));
    ASSERT_NE(chained, nullptr) << error();
    // The inner call returns (22.5, 0), whose length is the level again. The receiver is itself a
    // call result, not a variable or a constant.
    EXPECT_FLOAT_EQ(evaluate<float>(chained.get()), 22.5f);
}

// A member call binds to the member's FunctionID in the receiver datatype's registrar: the
// record registered there now is the one called.
TEST_F(FormulaMember, TheMemberRegisteredNowIsTheOneCalled)
{
    mTank.mLevel = 2.5f;
    auto node = owned(parse(member(variableReceiver("Tank", "tank"), "GetLevel")));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_FLOAT_EQ(evaluate<float>(node.get()), 2.5f);
    // Registers another method under the same name and signature after the formula was built. The
    // same node then gives 10 - 2.5 = 7.5, so it looks the member up at evaluation and does not
    // keep the method it found while parsing.
    mTankDatatype->getFunctionRegistrar().registerFunction("GetLevel", &Tank::getEmptiness);
    EXPECT_FLOAT_EQ(evaluate<float>(node.get()), 7.5f);
}

TEST_F(FormulaMember, ReadOnlyParsingRefusesMembersThatChangeAVariable)
{
    // The flag is read through the resolver's isReadOnly, so it has to be set before parsing.
    mResolver->mReadOnly = true;
    struct Case
    {
        std::string receiver;
        const char* name;
        std::string arguments;
        const char* error; // null: the call is built
    } cases[] = {
        {variableReceiver("Container[String]", "names"), "Clear", "",
         "memberfunction changes its receiver, which a read-only formula may not do: \"Clear\" on "
         "\"Container[String]\""},
        {variableReceiver("Container[String]", "names"), "PushBack", val("String", "x"),
         "memberfunction changes its receiver, which a read-only formula may not do: \"PushBack\" on "
         "\"Container[String]\""},
        {variableReceiver("Container[String]", "names"), "SetElement",
         val("UnsignedInteger32", "0") + val("String", "x"),
         "memberfunction changes its receiver, which a read-only formula may not do: \"SetElement\" on "
         "\"Container[String]\""},
        {variableReceiver("Container[String]", "names"), "RemoveElement", val("Integer32", "0"),
         "memberfunction changes its receiver, which a read-only formula may not do: \"RemoveElement\" on "
         "\"Container[String]\""},
        {variableReceiver("Vec2f", "position"), "SetComponent", val("UnsignedInteger32", "0") + val("Float", "1"),
         "memberfunction changes its receiver, which a read-only formula may not do: \"SetComponent\" on \"Vec2f\""},
        {variableReceiver("Tank", "tank"), "Fill", val("Float", "1"),
         "memberfunction changes its receiver, which a read-only formula may not do: \"Fill\" on \"Tank\""},
        // Reading members, and changing ones on the formula's own copy, stay allowed.
        {variableReceiver("Container[String]", "names"), "Size", "", nullptr},
        {variableReceiver("Container[String]", "names"), "GetElement", val("UnsignedInteger32", "0"), nullptr},
        {variableReceiver("Vec2f", "position"), "GetLength", "", nullptr},
        {variableReceiver("Tank", "tank"), "GetLevel", "", nullptr},
        {constantReceiver("Container[String]", R"({"a"})"), "Clear", "", nullptr},
        {variableReceiver("String", "text"), "GetLength", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = owned(parse(member(c.receiver, c.name, c.arguments), mEnvironment.get()));
        if (c.error) {
            EXPECT_EQ(node, nullptr);
            // The whole text is compared, so the member's name and the receiver's datatype in the
            // message are part of what is fixed here.
            EXPECT_STREQ(error(), c.error);
        } else {
            EXPECT_NE(node, nullptr) << error();
        }
    }
    // None of the calls was evaluated, so the three names are still there. Neither refusing nor
    // building a formula touches the variable.
    EXPECT_EQ(mNames->size(), 3u);
}

TEST_F(FormulaMember, ParseFailures)
{
    // Eleven arguments, one more than a call may have. The error must name this limit and not the
    // missing signature, although no GetComponent takes eleven floats either.
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += val("Float", "1");
    struct Case
    {
        const char* name;
        std::string document;
        bool withEnvironment;
        std::string error;
    } cases[] = {
        {"no such member", member(constantReceiver("String", "a"), "Size"), true,
         "\"String\" does not provide an memberfunction: \"Size\" with this signature"},
        {"letter case counts", member(constantReceiver("String", "a"), "getLength"), true,
         "\"String\" does not provide an memberfunction: \"getLength\" with this signature"},
        {"no overload with these argument types",
         member(constantReceiver("Vec2f", "1 1"), "GetComponent", val("Float", "1")), true,
         "\"Vec2f\" does not provide an memberfunction: \"GetComponent\" with this signature"},
        {"arguments without an environment",
         member(constantReceiver("Vec2f", "1 1"), "GetComponent", val("UnsignedInteger32", "1")), false,
         "memberfunction arguments are not available without a function environment: \"GetComponent\""},
        {"more than ten arguments", member(constantReceiver("Vec2f", "1 1"), "GetComponent", eleven), true,
         "a call takes at most 10 arguments"},
        {"failing receiver", member(variableReceiver("String", "nobody"), "GetLength"), true,
         "unknown variable: nobody"},
        {"failing argument", member(constantReceiver("Vec2f", "1 1"), "GetComponent", var("Integer32", "nobody")), true,
         "unknown variable: nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw result is compared directly, since a failed parse has to return null and so
        // leaves no node to own.
        EXPECT_EQ(parse(c.document, c.withEnvironment ? mEnvironment.get() : nullptr), nullptr);
        EXPECT_STREQ(error(), c.error.c_str());
    }

    // Without arguments no environment is needed.
    auto node = owned(parse(member(constantReceiver("String", "abc"), "GetLength")));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_EQ(evaluate<unsigned int>(node.get()), 3u);

    // Missing or misplaced children are reported, with no error text.
    struct Missing
    {
        std::string document;
        const char* tag;
    } missing[] = {
        {"<e" + attributes("Boolean", "memberfunction") + "><functionname>GetLength</functionname><argumentlist/></e>",
         "value"},
        {"<e" + attributes("Boolean", "memberfunction") +
             "><value>text</value><functionname>GetLength</functionname>"
             "<argumentlist/></e>",
         "value"},
        {"<e" + attributes("Boolean", "memberfunction") + ">" + constantReceiver("String", "a") +
             "<argumentlist/><functionname>GetLength</functionname></e>",
         "functionname"},
        {"<e" + attributes("Boolean", "memberfunction") + ">" + constantReceiver("String", "a") +
             "<functionname>GetLength</functionname></e>",
         "argumentlist"},
    };
    // The children are expected in a fixed order: receiver, function name, argument list. In the
    // third document the function name is present but stands after the argument list, and is
    // reported as missing all the same.
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.document);
        // The report is announced before the parse that causes it. It comes from the tree reader
        // and not from the formula parser, which is why the error message stays empty.
        AssertRecorder::instance().expect(reportText(std::string("In 'e' the tag '") + m.tag + "' is required !"),
                                          kTreeReaderFile);
        EXPECT_EQ(parse(m.document, mEnvironment.get()), nullptr);
        EXPECT_FALSE(mErrorHolder->existsError());
    }
}

// A resolver's node of a datatype that is not registered.
class AlienResolver : public MemberResolver
{
public:
    using MemberResolver::MemberResolver;
    MathValue* getCustomMathValue(ZELM::Common::Parser::XML::XMLNodeElements*, FunctionEnvironment*,
                                  Expression::ErrorMsg&) override
    {
        // The expression type "alien" used in the test below ends up here, and the node claims
        // datatype ID 5000, for which the manager has no entry.
        return createMathValue<UntypedTestVariable>(mAllocator, &mValue, DatatypeID(5000));
    }
    // The inherited constructor does not fill this member, so the test assigns it before the first
    // parse. The allocator of MemberResolver is private and cannot be used here.
    SharedPtr<ZELM::Common::Memory::Allocator> mAllocator;
    int mValue = 0;
};

TEST_F(FormulaMember, ReceiverOfAnUnregisteredDatatypeIsRefused)
{
    AlienResolver resolver(mNodes);
    resolver.mAllocator = mNodes;
    ParsedDocument document(member("<value" + attributes("Integer32", "alien") + "/>", "GetLength"));
    Expression::ErrorMsg errorMsg;
    EXPECT_EQ(Expression::parse(document.root(), &resolver, mEnvironment.get(), mNodes, errorMsg, true), nullptr);
    // The datatype's name is empty in the message because an unregistered datatype has no name to
    // show.
    EXPECT_STREQ(errorMsg.mErrorText.c_str(),
                 "memberfunction receiver is of unknown datatype: \"\", memberfunction: \"GetLength\"");

    // Built directly, the node refuses such a receiver: the caller keeps it.
    MathValue* alien = createMathValue<UntypedTestVariable>(mNodes, &resolver.mValue, DatatypeID(5000));
    // Signature and argument list stay empty, so the receiver's datatype is what the node has to
    // refuse. Creation then returns null.
    Vector<DatatypeID> signature(mNodes);
    Vector<MathValue*> arguments(mNodes);
    EXPECT_EQ(createMathValue<DatatypeFunctionMathValue<int>>(mNodes, ZELM::Common::Reflection::Function::FunctionID(0),
                                                              alien, signature, arguments),
              nullptr);
    // The refused node did not take over its receiver, so it is deleted here. Had the creation
    // succeeded, the call node would own it.
    delete alien;
}

TEST_F(FormulaMember, EqualityCloneAndVariables)
{
    // Receivers are not compared; arguments are, by position.
    auto first = owned(parse(member(constantReceiver("String", "abc"), "GetLength")));
    auto second = owned(parse(member(variableReceiver("String", "text"), "GetLength")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One call has a constant receiver and the other a variable, yet they are equal because they
    // call the same member without arguments.
    EXPECT_TRUE(first->isEqual(second.get()));
    auto element0 =
        owned(parse(member(variableReceiver("Container[String]", "names"), "GetElement", val("UnsignedInteger32", "0")),
                    mEnvironment.get()));
    auto element1 =
        owned(parse(member(variableReceiver("Container[String]", "names"), "GetElement", val("UnsignedInteger32", "1")),
                    mEnvironment.get()));
    ASSERT_NE(element0, nullptr);
    ASSERT_NE(element1, nullptr);
    // The same member with index 0 and index 1 differs by its argument, while the next check
    // differs by the member called.
    EXPECT_FALSE(element0->isEqual(element1.get()));
    EXPECT_FALSE(element0->isEqual(first.get()));

    // Clones are equal and evaluate alike, on their own receiver value or on the variable.
    auto copy = owned(element1->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqual(element1.get()));
    BasicString<char> out;
    copy->getValue(&out, nullptr);
    // The clone keeps its own copy of the argument, index 1, and reads the second name through the
    // shared variable.
    EXPECT_STREQ(out.c_str(), "beta");
    auto firstCopy = owned(first->clone());
    ASSERT_NE(firstCopy, nullptr);
    EXPECT_EQ(evaluate<unsigned int>(firstCopy.get()), 3u);

    // Variables: a typed call names its arguments' only, an untyped one its receiver's first.
    float limit = 1;
    // Added through the base class, so its access ID lies below 100, while the tank's IDs start at
    // 100. The checks below use this to tell whether an ID belongs to an argument or to a
    // receiver.
    mResolver->add("f", &limit);
    auto typed =
        owned(parse(member(variableReceiver("Tank", "tank"), "IsAbove", var("Float", "f")), mEnvironment.get()));
    ASSERT_NE(typed, nullptr) << error();
    Vector<unsigned int> variables(mNodes);
    typed->getContainingVariables(variables);
    // Two variables occur in this formula, the tank and "f", but only the argument is listed.
    ASSERT_EQ(variables.size(), 1u);
    const unsigned int argumentID = variables[0];
    EXPECT_LT(argumentID, 100u);
    auto untyped = owned(parse(member(variableReceiver("Tank", "tank"), "AsVector")));
    ASSERT_NE(untyped, nullptr);
    variables.clear();
    untyped->getContainingVariables(variables);
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_GE(variables[0], 100u);
    auto noArguments = owned(parse(member(variableReceiver("Tank", "tank"), "GetLevel")));
    variables.clear();
    noArguments->getContainingVariables(variables);
    // A typed call without arguments lists nothing, although its receiver is a variable.
    EXPECT_EQ(variables.size(), 0u);

    // Renaming reaches the arguments.
    typed->replaceVariableAccessID(argumentID, 77);
    variables.clear();
    typed->getContainingVariables(variables);
    EXPECT_EQ(variables[0], 77u);
}

TEST_F(FormulaMember, FoldingLeavesMemberCallsToEvaluation)
{
    // "abc".GetLength() == 3 over constants only: folding must not run the call (it may need
    // the accessor), so the comparison stays and evaluates at its time.
    const std::string document = "<e" + attributes("Boolean", "binaryoperator") + " operatortype=\"equal\">" +
                                 memberAs("lhs", constantReceiver("String", "abc"), "GetLength") + "<rhs" +
                                 attributes("UnsignedInteger32", "value") + "><value>3</value></rhs></e>";
    auto node = owned(parse(document));
    ASSERT_NE(node, nullptr) << error();
    EXPECT_FALSE(node->isConstant());
    EXPECT_EQ(node->merge(), nullptr);
    // The class of the comparison shows that both operands are taken as unsigned int, and its left
    // operand is still the call node and not a folded value.
    auto* equal = dynamic_cast<EqualMathValue<unsigned int, unsigned int>*>(node.get());
    ASSERT_NE(equal, nullptr);
    EXPECT_NE(dynamic_cast<DatatypeFunctionMathValue<unsigned int>*>(equal->getLeftOperand()), nullptr);
    EXPECT_TRUE(evaluate<bool>(node.get()));
}

// Every failing allocation of a parse with member calls gives null and leaves no node behind;
// what is handed out, and each clone of it, really calls the member.
TEST_F(FormulaMember, FailedAllocationsGiveNullAndLeaveNothingBehind)
{
    ArgumentMemoryReportFilter::install();
    // PlusFive takes doubles, and typed registration needs this module's slot for them. SetUp does
    // not register one, so it is done here before the member is registered.
    mManager->registerDatatype<double>("Double", 0.0);
    mTankDatatype->getFunctionRegistrar().registerFunction("PlusFive", &Tank::plusFive);
    // The raw pointer steers the failures, while the shared pointer owns the allocator and is what
    // the parser and the environment receive.
    auto* sweep = new OneFailureAllocator;
    const SharedPtr<ZELM::Common::Memory::Allocator> allocator(sweep);
    FunctionEnvironment environment(mRegistrar->getFunctionDeclarations(), mRegistrar.get(), allocator);
    const std::string level = "<argument" + attributes("Float", "memberfunction") + ">" +
                              variableReceiver("Tank", "tank") +
                              "<functionname>GetLevel</functionname><argumentlist/></argument>";
    struct Case
    {
        const char* name;
        std::string formula;
        std::string expected;
    };
    // Expected values are the first three characters of the printed number: 17.5 becomes "17." and
    // 5 becomes "5.0". In the last case the level 2.5 is compared with scaled(2.5, 2) = 5, so
    // IsAbove is false and prints as "0".
    const Case cases[] = {
        {"untyped result", member(constantReceiver("Vec2d", "1.5 2.5"), "GetComponent", val("UnsignedInteger32", "1")),
         "2.5"},
        {"typed result", member(constantReceiver("Vec2f", "3 4"), "GetLength"), "5.0"},
        {"five arguments",
         member(variableReceiver("Tank", "tank"), "PlusFive",
                val("Double", "1") + val("Double", "2") + val("Double", "3") + val("Double", "4") + val("Double", "5")),
         "17."},
        {"host call around a member",
         member(variableReceiver("Tank", "tank"), "IsAbove",
                "<argument" + attributes("Float", "function") + "><functionname>scaled</functionname><argumentlist>" +
                    level + val("Integer32", "2") + "</argumentlist></argument>"),
         "0"},
    };
    // Turns a result into text according to the node's datatype, so that a single sweep serves all
    // the cases. Whatever is neither Boolean nor Float is read as a double, so a new case of
    // another type needs its own branch.
    auto evaluated = [&](MathValue* node) -> std::string {
        if (node->getDatatypeID() == idOf("Boolean"))
            return std::to_string(evaluate<bool>(node, mAccessor.get()));
        if (node->getDatatypeID() == idOf("Float"))
            return std::to_string(evaluate<float>(node, mAccessor.get())).substr(0, 3);
        double value = 0;
        node->getValue(&value, mAccessor.get());
        return std::to_string(value).substr(0, 3);
    };
    // None of the members called in the cases changes the tank, so the level stays at 2.5 and
    // repeated evaluations give the same text.
    mTank.mLevel = 2.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sweepFormulaParse(*sweep, allocator, mResolver.get(), &environment, c.formula, c.expected, evaluated);
    }
}

} // namespace
