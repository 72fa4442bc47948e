// Function declarations: matching by argument and full signature, overloads, re-declaration,
// argument names, the readers and their reports, the error text, iteration and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functiontest.h"
#include "support/failuresweep.h"

namespace {

using namespace ZelmTest;

// Checks the table that gives each declared function an identifier and finds it again by name and
// signature. A full signature begins with the return type and goes on with the arguments; look-ups
// take either that or the arguments alone. Identifiers count up from 0 in the order of
// declaration, so tests compare with fixed numbers, and a default FunctionID stands for not found
// or refused. Each test declares into a fresh manager in mDeclarations, which is released before
// the base fixture is taken down.
class DeclarationTest : public FunctionTest
{
protected:
    void SetUp() override
    {
        FunctionTest::SetUp();
        mDeclarations = SharedPtr<Fn::FunctionDeclarationManager>(
            new (mAllocator) Fn::FunctionDeclarationManager(BasicString<char>("test")));
    }
    void TearDown() override
    {
        mDeclarations.reset();
        FunctionTest::TearDown();
    }

    SharedPtr<Fn::FunctionDeclarationManager> mDeclarations;
};

TEST_F(DeclarationTest, LookUpsMatchOnlyTheSignedAndUnsignedPair)
{
    // The function returns Float and takes one Integer32. The cases below leave out the Float when
    // they look up by arguments and include it when they look up by full signature.
    const Fn::FunctionID id = mDeclarations->createFunctionDeclaration("Scale", ids({floatID(), int32ID()}));
    EXPECT_EQ(id, Fn::FunctionID(0));
    struct Case
    {
        const char* what;
        Container::Vector<DatatypeID> signature;
        // When full is set, the signature includes the return type and goes to
        // getFunctionIDWithFullSignature; otherwise it holds arguments alone and goes to
        // getFunctionID.
        bool full;
        bool found;
    };
    // Integer32 and its unsigned partner stand for each other in both kinds of look-up, but
    // nothing else is converted: Integer64 and Float do not match. The last case passes the bare
    // argument list as a full signature, where Integer32 is taken for the return type and no
    // argument is left.
    const Case cases[] = {
        {"argument, same type", ids({int32ID()}), false, true},
        {"argument, unsigned for signed", ids({uint32ID()}), false, true},
        {"argument, Integer64", ids({int64ID()}), false, false},
        {"argument, Float", ids({floatID()}), false, false},
        {"argument, too many", ids({int32ID(), int32ID()}), false, false},
        {"argument, none", ids({}), false, false},
        {"full, unsigned for signed", ids({floatID(), uint32ID()}), true, true},
        {"full, other return type", ids({doubleID(), int32ID()}), true, false},
        {"full, argument signature given", ids({int32ID()}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fn::FunctionID found = c.full ? mDeclarations->getFunctionIDWithFullSignature("Scale", c.signature)
                                            : mDeclarations->getFunctionID("Scale", c.signature);
        EXPECT_EQ(found, c.found ? id : Fn::FunctionID());
        if (c.full) {
            EXPECT_EQ(mDeclarations->existsFunctionDeclaration("Scale", c.signature), c.found);
        }
    }
    // Names are compared exactly; an undeclared one is no error.
    EXPECT_EQ(mDeclarations->getFunctionID("scale", ids({int32ID()})), Fn::FunctionID());
    // An undeclared name gives null and not an empty list, so callers have to test the pointer.
    EXPECT_EQ(mDeclarations->getFunctionIDs("Other"), nullptr);
}

TEST_F(DeclarationTest, OverloadsAndReturnTypesGetTheirOwnIdentifiers)
{
    const Fn::FunctionID first = mDeclarations->createFunctionDeclaration("Get", ids({floatID(), int32ID()}));
    // This differs from the first declaration in the return type alone, which is enough for an
    // identifier of its own.
    const Fn::FunctionID second = mDeclarations->createFunctionDeclaration("Get", ids({doubleID(), int32ID()}));
    const Fn::FunctionID overload = mDeclarations->createFunctionDeclaration("Get", ids({floatID(), floatID()}));
    EXPECT_EQ(first, Fn::FunctionID(0));
    EXPECT_EQ(second, Fn::FunctionID(1));
    EXPECT_EQ(overload, Fn::FunctionID(2));
    // By arguments both of the first two declarations fit, and the earlier one wins. The second
    // can be singled out through its full signature, as the next line does.
    EXPECT_EQ(mDeclarations->getFunctionID("Get", ids({int32ID()})), first);
    EXPECT_EQ(mDeclarations->getFunctionIDWithFullSignature("Get", ids({doubleID(), int32ID()})), second);
    EXPECT_EQ(mDeclarations->getFunctionID("Get", ids({floatID()})), overload);
    const Container::Vector<Fn::FunctionID>* all = mDeclarations->getFunctionIDs("Get");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::vector<Fn::FunctionID>(all->begin(), all->end()),
              (std::vector<Fn::FunctionID>{first, second, overload}));
}

TEST_F(DeclarationTest, RedeclarationKeepsIdentifierAndClassifierAndFillsMissingNames)
{
    const auto signature = ids({voidID(), stringID()});
    Container::Vector<BasicString<char>> none(mAllocator);
    // The first declaration has a classifier but no argument names, which leaves the names open
    // for a later one to fill.
    const Fn::FunctionID id = mDeclarations->createFunctionDeclaration("Print", signature, "first", none);
    // The same signature gives back the same identifier. Its names are taken because none were
    // there, while "second" does not replace the classifier "first".
    EXPECT_EQ(mDeclarations->createFunctionDeclaration("Print", signature, "second", " text "), id);
    // By now both classifier and names are set, so this call changes nothing; "other" must not
    // replace "text".
    EXPECT_EQ(mDeclarations->createFunctionDeclaration("Print", signature, "third", "other"), id);
    EXPECT_EQ(mDeclarations->getFunctionCount(), 1u);
    EXPECT_STREQ(mDeclarations->getClassifier(id).c_str(), "first");
    const auto& names = mDeclarations->getSignatureNames(id);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "text");
}

TEST_F(DeclarationTest, NamesFromTextAreSplitAndTrimmed)
{
    // Four commas cut the text into five pieces, of which one is empty and one is blank. Together
    // these two leave a single empty name, so four names come out for the four arguments. Tabs,
    // spaces and the line end around a name are cut off.
    const Fn::FunctionID id = mDeclarations->createFunctionDeclaration(
        "Move", ids({voidID(), floatID(), floatID(), floatID(), floatID()}), "", " x ,\ty,,  ,z\n");
    std::vector<std::string> names;
    for (const BasicString<char>& name : mDeclarations->getSignatureNames(id))
        names.push_back(name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "", "z"}));
    EXPECT_TRUE(mDeclarations->getClassifier(id).getLength() == 0);
}

TEST_F(DeclarationTest, ReadersGiveSignaturesAndReportUnknownIdentifiers)
{
    const Fn::FunctionID id = mDeclarations->createFunctionDeclaration("Clear", ids({voidID()}));
    mDeclarations->createFunctionDeclaration("Get", ids({floatID(), int32ID(), stringID()}));
    // The vector starts with an entry of its own to show that the readers replace the contents: a
    // function without arguments must leave it empty.
    Container::Vector<DatatypeID> out = ids({boolID()});
    mDeclarations->getArgumentSignature(out, id);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(mDeclarations->getReturnValueType(id), voidID());
    mDeclarations->getArgumentSignature(out, Fn::FunctionID(1));
    EXPECT_EQ(out, ids({int32ID(), stringID()}));
    mDeclarations->getFullSignature(out, Fn::FunctionID(1));
    EXPECT_EQ(out, ids({floatID(), int32ID(), stringID()}));
    EXPECT_STREQ(mDeclarations->getFunctionName(Fn::FunctionID(1)).c_str(), "Get");

    // An unknown identifier: reported, and nothing of the table is read.
    const Fn::FunctionID unknown(2);
    // Identifier 2 is the first one past the two declarations. Six calls follow, and three reports
    // of each text are expected. The default identifier of the last call is not 2, so that call
    // belongs to the text without a number.
    AssertRecorder::instance().expect(reportText("invalid functionID: 2"), kDeclarationsFile, 3);
    AssertRecorder::instance().expect(
        reportText("invalid functionID", "mFunctionDeclarations.size() > GetIDWrapperValue(functionID)"),
        kDeclarationsFile, 3);
    EXPECT_EQ(mDeclarations->getReturnValueType(unknown), Reflect::INVALID_DATATYPE_ID);
    mDeclarations->getArgumentSignature(out, unknown);
    mDeclarations->getFullSignature(out, unknown);
    // The vector still holds the signature read for identifier 1, so the two failed readers did
    // not even clear it. A caller cannot tell a failure from the output vector.
    EXPECT_EQ(out, ids({floatID(), int32ID(), stringID()}));
    EXPECT_EQ(mDeclarations->getFunctionName(unknown).getLength(), 0u);
    EXPECT_TRUE(mDeclarations->getSignatureNames(unknown).empty());
    EXPECT_EQ(mDeclarations->getClassifier(Fn::FunctionID()).getLength(), 0u);
}

TEST_F(DeclarationTest, SignaturesWithoutReturnTypeOrWithTooManyArgumentsAreRefused)
{
    AssertRecorder::instance().expect(
        reportText("function: \"Empty\" has an empty signature", "!fullSignature.empty()"), kDeclarationsFile);
    EXPECT_EQ(mDeclarations->createFunctionDeclaration("Empty", ids({})), Fn::FunctionID());

    // Twelve entries are one return type and eleven arguments, one more than the limit of 10. The
    // report counts arguments, hence 11.
    Container::Vector<DatatypeID> eleven(12, int32ID(), mAllocator);
    AssertRecorder::instance().expect(reportText("function: \"Wide\" has 11 arguments, more than 10",
                                                 "fullSignature.size() <= Z_FUNCTION_MAX_ARGUMENTS + 1"),
                                      kDeclarationsFile);
    EXPECT_EQ(mDeclarations->createFunctionDeclaration("Wide", eleven), Fn::FunctionID());
    EXPECT_EQ(mDeclarations->getFunctionCount(), 0u);
    // A refused declaration leaves no trace of its name either.
    EXPECT_EQ(mDeclarations->getFunctionIDs("Empty"), nullptr);

    // Eleven entries make ten arguments, the most that is accepted. The identifier 0 shows that
    // the two refusals used up no number.
    Container::Vector<DatatypeID> ten(11, int32ID(), mAllocator);
    EXPECT_EQ(mDeclarations->createFunctionDeclaration("Wide", ten), Fn::FunctionID(0));
}

TEST_F(DeclarationTest, SignatureErrorMessageText)
{
    // The first entry of each signature is written in front of the name and the others in
    // brackets, joined by commas without spaces. With Float alone the brackets stay empty; void,
    // Integer32 and Vec2f become void GetLength(Integer32,Vec2f).
    const BasicString<char> text = mDeclarations->createSignatureErrorMsg("conflict", "GetLength", ids({floatID()}),
                                                                          ids({voidID(), int32ID(), vec2fID()}));
    EXPECT_STREQ(text.c_str(), "conflict\n existing signature: Float GetLength()\n expected signature: void "
                               "GetLength(Integer32,Vec2f)");
    // Identifiers without a datatype, and an empty signature, are written without a look-up.
    const BasicString<char> unknown =
        mDeclarations->createSignatureErrorMsg("m", "F", ids({DatatypeID(999), DatatypeID(1000)}), ids({}));
    // An identifier without a datatype appears with its number in the place where the type name
    // would be. An empty signature has no return type to name and is written as void.
    EXPECT_STREQ(unknown.c_str(), "m\n existing signature: unknown datatype 999 F(unknown datatype 1000)\n expected "
                                  "signature: void F()");
}

TEST_F(DeclarationTest, IteratorVisitsNamesInOrderAndIdentifiersInCreationOrder)
{
    // On an empty table the iterator is at its end from the start, and asking it for an identifier
    // is allowed and gives the default one.
    Fn::FunctionDeclarationManager::FunctionIterator empty = mDeclarations->getFunctionIterator();
    EXPECT_TRUE(empty.reachedEnd());
    EXPECT_FALSE(empty.getNext());
    EXPECT_EQ(empty.getFunctionID(), Fn::FunctionID());

    // Names are declared against their sorted order, so that "Clear" with identifier 2 has to come
    // out before "Size" with 0 and 1.
    mDeclarations->createFunctionDeclaration("Size", ids({uint32ID()}));
    mDeclarations->createFunctionDeclaration("Size", ids({uint32ID(), int32ID()}));
    mDeclarations->createFunctionDeclaration("Clear", ids({voidID()}));
    std::vector<std::pair<std::string, unsigned int>> seen;
    Container::Vector<DatatypeID> signature(mAllocator);
    for (auto it = mDeclarations->getFunctionIterator(); !it.reachedEnd(); ++it) {
        seen.emplace_back(it.getFunctionName().c_str(), it.getFunctionID().getValue());
        it.getFullSignature(signature);
        // Identifier 1 is the overload with an argument, so its full signature has two entries;
        // the other two functions have a return type alone.
        EXPECT_EQ(signature.size(), it.getFunctionID().getValue() == 1 ? 2u : 1u);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, unsigned int>>{{"Clear", 2}, {"Size", 0}, {"Size", 1}}));
}

TEST_F(DeclarationTest, EveryNameStaysFindableAsTheTableGrows)
{
    // The loop counter is both part of the name and the expected identifier, so F17 must get 17
    // and keep it while the table grows to 300 names.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(
            mDeclarations->createFunctionDeclaration(BasicString<char>("F") + BasicString<char>(i), ids({voidID()})),
            Fn::FunctionID(static_cast<unsigned int>(i)));
    // The copy is made from the grown table and has to find all 300 names by itself.
    SharedPtr<Fn::FunctionDeclarationManager> copy(new (mAllocator) Fn::FunctionDeclarationManager(*mDeclarations));
    for (int i = 0; i < 300; ++i) {
        const BasicString<char> name = BasicString<char>("F") + BasicString<char>(i);
        ASSERT_EQ(mDeclarations->getFunctionID(name, ids({})), Fn::FunctionID(static_cast<unsigned int>(i)));
        ASSERT_EQ(copy->getFunctionID(name, ids({})), Fn::FunctionID(static_cast<unsigned int>(i)));
    }
    EXPECT_EQ(mDeclarations->getFunctionIDs("F300"), nullptr);
    // "F" begins each declared name and is none of them, so a comparison that stopped at the
    // shorter length would be noticed.
    EXPECT_EQ(mDeclarations->getFunctionIDs("F"), nullptr);
}

TEST_F(DeclarationTest, CopyIsIndependent)
{
    mDeclarations->createFunctionDeclaration("A", ids({voidID()}), "kind", "x");
    SharedPtr<Fn::FunctionDeclarationManager> copy(new (mAllocator) Fn::FunctionDeclarationManager(*mDeclarations));
    EXPECT_STREQ(copy->getName().c_str(), "test");
    // After this the copy has two functions and the source one. Were the tables shared, "B" would
    // also be found in the original, which the last check rules out.
    copy->createFunctionDeclaration("B", ids({voidID()}));
    EXPECT_EQ(copy->getFunctionCount(), 2u);
    EXPECT_EQ(mDeclarations->getFunctionCount(), 1u);
    EXPECT_EQ(copy->getFunctionID("A", ids({})), Fn::FunctionID(0));
    EXPECT_STREQ(copy->getClassifier(Fn::FunctionID(0)).c_str(), "kind");
    EXPECT_EQ(mDeclarations->getFunctionIDs("B"), nullptr);
}

// Each declaration in the table is its own index and each listed name has a declaration.
void expectConsistentTables(const Fn::FunctionDeclarationManager& declarations)
{
    const unsigned int count = declarations.getFunctionCount();
    unsigned int visited = 0;
    for (auto it = declarations.getFunctionIterator(); !it.reachedEnd(); ++it) {
        const Fn::FunctionID id = it.getFunctionID();
        // The identifier must be below the count before it is used to read a name. A name left in
        // the index after a failed declaration would point one past the end and stop here.
        ASSERT_LT(id.getValue(), count) << it.getFunctionName().c_str();
        EXPECT_STREQ(declarations.getFunctionName(id).c_str(), it.getFunctionName().c_str());
        ++visited;
    }
    // A total above the count would mean a declaration listed twice, and one below it a
    // declaration that no name leads to.
    EXPECT_EQ(visited, count);
}

TEST_F(DeclarationTest, AFailedDeclarationLeavesTheTablesAsTheyWere)
{
    // Enough earlier names that the new one also grows the name index at some point of the sweep.
    for (int i = 0; i < 7; ++i)
        mDeclarations->createFunctionDeclaration(BasicString<char>("First") + BasicString<char>(i), ids({voidID()}));
    const Container::Vector<DatatypeID> signature = ids({floatID(), int32ID(), stringID()});
    // The same signature without its return type, as getFunctionID wants it.
    const Container::Vector<DatatypeID> arguments = ids({int32ID(), stringID()});
    // The first pass adds a new name to the index, the second extends the list of a name already
    // there. They run on the same table, so the new identifiers are 7 in the first pass and 8 in
    // the second.
    for (const bool newName : {true, false}) {
        SCOPED_TRACE(newName ? "a new name" : "an overload of a declared name");
        const BasicString<char> name(newName ? "Second" : "First3");
        const unsigned int before = mDeclarations->getFunctionCount();
        const long needed =
            sweepFailures([&](long successes) { mTracking->failAfter(successes); },
                          [&] { mDeclarations->createFunctionDeclaration(name, signature, "kind", "count, text"); },
                          [&](long, RunEnd end) {
                              expectConsistentTables(*mDeclarations);
                              const bool made = end == RunEnd::COMPLETED;
                              // The outcome is all or nothing: after a round that ran out of
                              // memory the count and the look-up must be as before, otherwise the
                              // new function has the next free identifier.
                              EXPECT_EQ(mDeclarations->getFunctionCount(), before + (made ? 1 : 0));
                              EXPECT_EQ(mDeclarations->getFunctionID(name, arguments),
                                        made ? Fn::FunctionID(before) : Fn::FunctionID());
                              // This can be asked of the new name alone, as "First3" has its
                              // earlier declaration in the list whether or not the overload was
                              // made.
                              if (newName && !made) {
                                  EXPECT_EQ(mDeclarations->getFunctionIDs(name), nullptr);
                              }
                          },
                          200);
        ASSERT_GT(needed, 0);
        // The names text "count, text" must have given both names to the declaration that finally
        // succeeded.
        EXPECT_EQ(mDeclarations->getSignatureNames(Fn::FunctionID(before)).size(), 2u);
        // In the second pass "First3" has two declarations, and a look-up without arguments must
        // still lead to the earlier one, not to the overload.
        EXPECT_EQ(mDeclarations->getFunctionID("First3", ids({})), Fn::FunctionID(3));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(mDeclarations->getFunctionID(BasicString<char>("First") + BasicString<char>(i), ids({})),
                      Fn::FunctionID(static_cast<unsigned int>(i)));
    }
    EXPECT_TRUE(outOfMemoryStillServed());
}

} // namespace
