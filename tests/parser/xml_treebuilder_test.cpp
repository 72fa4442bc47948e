/*
 * Exercises an XML tree builder from the outside: tests build trees through its calls, then read
 * the resulting nodes and compare the allocator's live count with an earlier reading. The fixture
 * gives every test a fresh builder on a tracking allocator, so a leaked string or node shows up as
 * a count that fails to return to its starting value. Many tests run twice, once with strings
 * copied into the tree and once with the tree pointing at the caller's strings. Calls that must be
 * refused are announced to the assert recorder first, and the tree is then checked to be
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/parser/xml/xmltreebuilder.h"
#include "support/allocationsweep.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

// Passed with every expected report in these tests, so it has to match the module name the builder
// reports under.
const char* const MODULE = "common/parser/xml/xmltreebuilder";

// Ownership runs in one direction: the shared pointer holds the allocator, and the builder is
// allocated from it. A test that creates further builders from mAllocator has to delete them
// itself, before TearDown lets the allocator go.
class XMLTreeBuilderTest : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        ZelmTest::LibraryTest::SetUp();
        // The raw pointer is kept only for reading counts and steering failures; the shared
        // pointer on the next line takes ownership.
        mTracking = new ZelmTest::TrackingAllocator();
        mAllocator = SharedPtr<Memory::Allocator>(mTracking);
        mBuilder = new (mAllocator) XMLTreeBuilder();
    }
    void TearDown() override
    {
        // The builder goes before the allocator reference is dropped, because its memory came from
        // that allocator. The base class comes down last, mirroring SetUp.
        delete mBuilder;
        mAllocator.reset();
        ZelmTest::LibraryTest::TearDown();
    }

    // Yields null for a null node or one that is not a text node, which keeps the cast valid.
    // EXPECT_STREQ accepts null, so a wrong node type shows up as a failed comparison and not as a
    // crash.
    static const char* textOf(XMLNode* node)
    {
        return node && node->type == XMLNODE_TEXT ? static_cast<XMLNodeText*>(node)->text : nullptr;
    }

    // Not an owner: valid only while mAllocator still holds its reference.
    ZelmTest::TrackingAllocator* mTracking = nullptr;
    SharedPtr<Memory::Allocator> mAllocator;
    XMLTreeBuilder* mBuilder = nullptr;
};

// Follows which node receives attributes as elements are added, entered and left. The target is
// the node created last, which is not necessarily the element that is open.
TEST_F(XMLTreeBuilderTest, AttributesGoToTheNodeCreatedLast)
{
    mBuilder->startXMLTree("doc", true);
    mBuilder->addElemInt32("n", -5);
    mBuilder->addAttribBool("ok", true);
    XMLNodeElements* root = mBuilder->getRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "doc");
    XMLNode* n = root->getLastElement();
    EXPECT_STREQ(textOf(n), "-5");
    EXPECT_STREQ(n->getAttributeString("ok"), "1");
    EXPECT_EQ(root->getAttributeString("ok"), nullptr);

    mBuilder->enterSubTree("a");
    mBuilder->addElemText("b", "x");
    // A name that does not match the open element closes nothing, so the depth stays at 2: the
    // root and "a".
    EXPECT_FALSE(mBuilder->exitSubTree("wrong"));
    EXPECT_EQ(mBuilder->getOpenDepth(), 2u);
    EXPECT_TRUE(mBuilder->exitSubTree("a"));
    // Leaving "a" does not change the attribute target. The node created last is still "b", so "k"
    // lands there and "a" has none.
    mBuilder->addAttribText("k", "v");
    XMLNodeElements* a = static_cast<XMLNodeElements*>(root->getLastElement());
    EXPECT_EQ(a->getAttributeString("k"), nullptr);
    EXPECT_STREQ(a->getLastElement()->getAttributeString("k"), "v");
    mBuilder->addAttribText("k", "w");
    EXPECT_STREQ(a->getLastElement()->getAttributeString("k"), "w");

    // The root stays open; closing it only puts its cursor back on the first child.
    EXPECT_NE(root->getNextNode("n"), nullptr);
    EXPECT_FALSE(mBuilder->exitSubTree(nullptr));
    EXPECT_EQ(mBuilder->getOpenDepth(), 1u);
    EXPECT_NE(root->getNextNode("n"), nullptr);

    // Starting without a name discards the previous tree and leaves no root at all; the next
    // subtree entered becomes the root.
    mBuilder->startXMLTree(false);
    EXPECT_EQ(mBuilder->getRoot(), nullptr);
    mBuilder->enterSubTree("r");
    EXPECT_STREQ(mBuilder->getRoot()->name, "r");
}

// Setting an attribute whose name already exists must replace its value, not append another entry.
// Round 19999 is the last and is odd, so "b" ends as "odd", and only a, b and c exist however many
// rounds run.
TEST_F(XMLTreeBuilderTest, AnAttributeSetAgainTakesNoMoreMemory)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copying" : "in place");
        mBuilder->startXMLTree("doc", copy);
        mBuilder->addElemEmpty("e");
        mBuilder->addAttribText("b", "first");
        // Read after "b" has been set once, so its later replacements must balance out to zero.
        // When copying, the two new names and their two values account for the 4; in place, the
        // new entries must fit in memory the tree already holds.
        const long live = mTracking->live();
        // Far more entries than the tree's first blocks hold, were each one kept.
        for (int round = 0; round < 20000; ++round) {
            mBuilder->addAttribText("b", round % 2 ? "odd" : "even");
            mBuilder->addAttribText(round % 2 ? "a" : "c", "x");
        }
        EXPECT_EQ(mTracking->live(), live + (copy ? 4 : 0)); // copies of a, c and their last values
        XMLNode* e = mBuilder->getRoot()->getLastElement();
        EXPECT_EQ(e->attributes.size(), 3u);
        EXPECT_STREQ(e->getAttributeString("b"), "odd");
        mBuilder->deleteXMLTree();
    }
}

// Elements and attributes format the same value differently. As elements, 0.5 becomes "0.5" and
// true becomes "true"; as attributes, 0.5 becomes "0.500000", and booleans become "1" or "0".
// Vector components are joined with a slash.
TEST_F(XMLTreeBuilderTest, TypedValuesAreFormattedInTheCLocale)
{
    mBuilder->startXMLTree("doc", true);
    mBuilder->addElemFloat32("f", 0.5f);
    // These four attributes directly follow the creation of "f", so they belong to the first
    // element, where the end of the test looks for them.
    mBuilder->addAttribFloat32("f", 0.5f);
    mBuilder->addAttribInt32("i", -7);
    mBuilder->addAttribUInt32("u", 4294967295u);
    mBuilder->addAttribBool("b", false);
    mBuilder->addElemVec3i32("v", Math::Vec3<int>(1, -2, 3));
    mBuilder->addElemVec3u32("v", Math::Vec3<unsigned int>(4294967295u, 0, 7));
    mBuilder->addElemVec3f("v", Math::Vec3<float>(0.1f, -2.5f, 1e7f));
    mBuilder->addElemVec2f("v", Math::Vec2<float>(1.25f, 100000.0f));
    mBuilder->addElemVec2i32("v", Math::Vec2<int>(-1, 2));
    mBuilder->addElemVec2u32("v", Math::Vec2<unsigned int>(3, 4));
    // Written as a subtraction because 9223372036854775808 does not fit in a long long, so the
    // minimum cannot be spelled as one negated literal.
    mBuilder->addElemInt64("l", -9223372036854775807ll - 1);
    mBuilder->addElemUInt64("l", 18446744073709551615ull);
    mBuilder->addElemFloat64("d", 1.0 / 3.0);
    mBuilder->addElemFloat64("d", 1e20);
    mBuilder->addElemBool("b", true);
    mBuilder->addElemBool("b", false);
    mBuilder->addElemUInt32("u", 4294967295u);

    // Listed in the order of the addElem calls above, since the elements share names and are
    // checked by position. Floating-point elements carry six significant digits: 1/3 gives
    // "0.333333", 100000 stays plain, and 1e7 switches to an exponent.
    const char* expected[] = {"0.5",
                              "1/-2/3",
                              "4294967295/0/7",
                              "0.1/-2.5/1e+07",
                              "1.25/100000",
                              "-1/2",
                              "3/4",
                              "-9223372036854775808",
                              "18446744073709551615",
                              "0.333333",
                              "1e+20",
                              "true",
                              "false",
                              "4294967295"};
    XMLNodeElements* root = mBuilder->getRoot();
    // Has to stop the test on a mismatch, because the loop below indexes the table once per
    // element and would run past its end if there were more than 14.
    ASSERT_EQ(root->elements.size(), std::size(expected));
    int index = 0;
    for (XMLNode* node : root->elements) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(textOf(node), expected[index++]);
    }
    XMLNode* f = root->elements.front();
    EXPECT_STREQ(f->getAttributeString("f"), "0.500000");
    EXPECT_STREQ(f->getAttributeString("i"), "-7");
    EXPECT_STREQ(f->getAttributeString("u"), "4294967295");
    EXPECT_STREQ(f->getAttributeString("b"), "0");
}

// An in-place tree stores the caller's pointers, and a number formatted by the builder has no
// caller's string to point at. Both calls are therefore refused, one report each, and leave
// neither an element nor an attribute behind.
TEST_F(XMLTreeBuilderTest, TypedValuesNeedCopies)
{
    mBuilder->startXMLTree("doc", false);
    ZelmTest::AssertRecorder::instance().expect("copyStrings\nError Message: Used without copyStrings enabled !",
                                                MODULE, 2);
    mBuilder->addElemInt32("n", 1);
    mBuilder->addAttribFloat32("f", 1.0f);
    EXPECT_TRUE(mBuilder->getRoot()->elements.empty());
    EXPECT_TRUE(mBuilder->getRoot()->attributes.empty());
}

// Overwrites the source buffers after building, which separates the two modes: a copying tree must
// still read the old strings, while an in-place tree must hold the very same addresses.
TEST_F(XMLTreeBuilderTest, CopiesAreOwnedAndFreed)
{
    const long before = mTracking->live();
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        // The buffers live for one pass of the loop, so an in-place tree that points into them has
        // to be deleted before the pass ends.
        char name[] = "name";
        char value[] = "value";
        char text[] = "text";
        mBuilder->startXMLTree(name, copy);
        mBuilder->addElemText(name, text);
        mBuilder->addAttribText(name, value);
        mBuilder->addAttribText(name, text); // replacing a copied value frees the old one
        mBuilder->addElemEmpty(name);
        const long nodesOnly = copy ? 0 : mTracking->live();
        // Each replacement has four characters, the same as the original, so it fits the array
        // with its terminator.
        std::strcpy(name, "XXXX");
        std::strcpy(text, "YYYY");
        XMLNodeElements* root = mBuilder->getRoot();
        XMLNode* first = root->elements.front();
        if (copy) {
            EXPECT_STREQ(root->name, "name");
            EXPECT_STREQ(textOf(first), "text");
            EXPECT_STREQ(first->getAttributeString("name"), "text");
        } else {
            // EXPECT_EQ on character pointers compares addresses, not contents, which is what
            // proves that no copy was made.
            EXPECT_EQ(root->name, name);
            EXPECT_EQ(textOf(first), text);
            EXPECT_EQ(mTracking->live(), nodesOnly);
        }
        mBuilder->deleteXMLTree();
        EXPECT_EQ(mTracking->live(), before);
        EXPECT_EQ(mBuilder->getRoot(), nullptr);
        EXPECT_EQ(mBuilder->getCurrentNode(), nullptr);
    }
}

// Covers the step-by-step route, where a node is started first and gets its name and text
// afterwards. Starting an elements node opens it, so the text and empty nodes that follow become
// its children and siblings of each other.
TEST_F(XMLTreeBuilderTest, ParserSideOperations)
{
    mBuilder->startXMLTree(false);
    mBuilder->startNode(XMLNODE_ELEMENTS);
    mBuilder->setNodeName("r");
    mBuilder->startNode(XMLNODE_TEXT);
    mBuilder->setNodeName("t");
    mBuilder->setNodeText("x");
    mBuilder->startNode(XMLNODE_EMPTY);
    mBuilder->setNodeName("e");
    XMLNodeElements* root = mBuilder->getRoot();
    ASSERT_EQ(root->elements.size(), 2u);
    EXPECT_STREQ(textOf(root->elements.front()), "x");

    // The current node is the empty node "e", whose type value is 0, so it cannot take text.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Cannot set text for node of type : 0"), MODULE);
    mBuilder->setNodeText("y");
    // An unknown type adds nothing and leaves "e" current, which is why the first removal below
    // takes "e" and not some other node.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Unknown node type: 7"), MODULE);
    mBuilder->startNode(7);
    EXPECT_EQ(root->elements.size(), 2u);

    // Each removal makes the preceding node current again: first the text node "t", then the root
    // once it has no children left.
    mBuilder->removeLastNode();
    EXPECT_EQ(mBuilder->getCurrentNode(), root->elements.back());
    mBuilder->removeLastNode();
    EXPECT_EQ(mBuilder->getCurrentNode(), root);
    EXPECT_TRUE(root->elements.empty());
}

// On success the other builder's root becomes a child of the open element and the current node
// here, and the other builder is left without a tree. A refused tree stays with its own builder,
// so the caller deletes that builder either way.
TEST_F(XMLTreeBuilderTest, AddTreeMovesARootOfTheSameKind)
{
    mBuilder->startXMLTree("host", false);
    XMLTreeBuilder* other = new (mAllocator) XMLTreeBuilder();
    other->startXMLTree("guest", false);
    other->addElemEmpty("leaf");
    mBuilder->addTree(other);
    EXPECT_EQ(other->getRoot(), nullptr);
    XMLNodeElements* root = mBuilder->getRoot();
    ASSERT_EQ(root->elements.size(), 1u);
    XMLNode* guest = root->elements.front();
    EXPECT_STREQ(guest->name, "guest");
    EXPECT_EQ(guest->parent, root);
    EXPECT_EQ(mBuilder->getCurrentNode(), guest);
    delete other;

    auto& recorder = ZelmTest::AssertRecorder::instance();
    recorder.expect("tree\nError Message: Tree cannot be a NULL pointer", MODULE);
    mBuilder->addTree(nullptr);

    // Shares the host's allocator and differs only in the copy flag, so that flag alone can cause
    // the refusal.
    XMLTreeBuilder* copying = new (mAllocator) XMLTreeBuilder();
    copying->startXMLTree("copied", true);
    recorder.expect("tree->copyStrings == copyStrings\nError Message: We cannot add a tree with a different "
                    "copyStrings flag",
                    MODULE);
    mBuilder->addTree(copying);
    EXPECT_NE(copying->getRoot(), nullptr);
    delete copying;

    // The reverse case: the copy flag matches the host's and only the allocator differs.
    XMLTreeBuilder* foreign = new (Library::getStringAlloc()) XMLTreeBuilder();
    foreign->startXMLTree("foreign", false);
    recorder.expect("tree->mAllocator == mAllocator\nError Message: We cannot add a tree with a different allocator",
                    MODULE);
    mBuilder->addTree(foreign);
    EXPECT_NE(foreign->getRoot(), nullptr);
    delete foreign;
    EXPECT_EQ(root->elements.size(), 1u);
}

TEST_F(XMLTreeBuilderTest, MovedNodesOutliveTheBuilderTheyCameFrom)
{
    const long before = mTracking->live();
    mBuilder->startXMLTree("host", false);
    XMLTreeBuilder* other = new (mAllocator) XMLTreeBuilder();
    other->startXMLTree("guest", false);
    other->addElemEmpty("leaf");
    mBuilder->addTree(other);
    // Deleted before the attributes are added, so the moved nodes have to find memory for them
    // with their original builder already gone.
    delete other;
    XMLNodeElements* guest = static_cast<XMLNodeElements*>(mBuilder->getRoot()->elements.front());
    // Both the moved nodes and what they allocate afterwards stay until the tree goes.
    for (const char* name : {"a", "b", "c", "d"})
        guest->addAttribute(name, "v");
    guest->elements.front()->addAttribute("k", "w");
    EXPECT_STREQ(guest->getAttributeString("c"), "v");
    EXPECT_STREQ(guest->elements.front()->name, "leaf");
    mBuilder->deleteXMLTree();
    EXPECT_EQ(mTracking->live(), before);
}

// A removed element belongs to the caller, together with its children and attributes, and stays
// readable after the tree is deleted. It must be handed to deleteNode, which works even though the
// builder no longer has a tree.
TEST_F(XMLTreeBuilderTest, ANodeTakenOutOutlivesItsTree)
{
    const long before = mTracking->live();
    mBuilder->startXMLTree("root", false);
    mBuilder->addElemEmpty("a");
    mBuilder->enterSubTree("list");
    mBuilder->addElemText("t", "x");
    mBuilder->addAttribText("k", "v");
    mBuilder->exitSubTree("list");
    XMLNode* taken = mBuilder->getRoot()->removeLastElement();
    mBuilder->deleteXMLTree();
    ASSERT_EQ(taken->type, XMLNODE_ELEMENTS);
    XMLNode* inner = static_cast<XMLNodeElements*>(taken)->elements.front();
    EXPECT_STREQ(textOf(inner), "x");
    EXPECT_STREQ(inner->getAttributeString("k"), "v");
    mBuilder->deleteNode(taken);
    EXPECT_EQ(mTracking->live(), before);
}

// The same move as addTree makes, but done through the nodes alone: once added to the new root,
// the node survives its first builder and is freed with the new tree, with no separate deleteNode
// call.
TEST_F(XMLTreeBuilderTest, ANodeMovedByHandGoesWithItsNewTree)
{
    const long before = mTracking->live();
    mBuilder->startXMLTree("root", false);
    XMLTreeBuilder* other = new (mAllocator) XMLTreeBuilder();
    other->startXMLTree("other", false);
    other->addElemText("t", "x");
    other->addAttribText("k", "v");
    XMLNode* moved = other->getRoot()->removeLastElement();
    mBuilder->getRoot()->addElement(moved);
    delete other;
    EXPECT_STREQ(moved->getAttributeString("k"), "v");
    mBuilder->deleteXMLTree();
    EXPECT_EQ(mTracking->live(), before);
}

// Freeing that used one stack frame per level could exhaust the stack at this depth. The open
// depth is 100001: the root plus 100000 nested elements, with the text node not counted because it
// never opens.
TEST_F(XMLTreeBuilderTest, DeepTreesAreFreedWithoutRecursion)
{
    const long before = mTracking->live();
    mBuilder->startXMLTree("root", true);
    for (int level = 0; level < 100000; ++level)
        mBuilder->enterSubTree("e");
    mBuilder->addElemText("t", "x");
    EXPECT_EQ(mBuilder->getOpenDepth(), 100001u);
    mBuilder->deleteXMLTree();
    EXPECT_EQ(mTracking->live(), before);
}

// Only an elements node can become the root, so the other kinds have nowhere to go in a tree
// started without a name. Each such call must report, free the node it made and leave no current
// node.
TEST_F(XMLTreeBuilderTest, WithoutAnOpenElementNothingIsAddedOrKept)
{
    struct Case
    {
        const char* operation;
        // A plain function pointer is enough because the lambdas capture nothing; the builder is
        // passed in.
        void (*add)(XMLTreeBuilder&);
    };
    const Case cases[] = {
        {"addElemEmpty", [](XMLTreeBuilder& builder) { builder.addElemEmpty("x"); }},
        {"addElemText", [](XMLTreeBuilder& builder) { builder.addElemText("x", "t"); }},
        {"startNode(0)", [](XMLTreeBuilder& builder) { builder.startNode(XMLNODE_EMPTY); }},
        {"startNode(1)", [](XMLTreeBuilder& builder) { builder.startNode(XMLNODE_TEXT); }},
    };
    for (bool copy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.operation << (copy ? " copying" : ""));
            XMLTreeBuilder* builder = new (mAllocator) XMLTreeBuilder();
            builder->startXMLTree(copy);
            const long live = mTracking->live();
            ZelmTest::AssertRecorder::instance().expect(
                ZelmTest::reportText("There is no open element to add the node to"), MODULE);
            c.add(*builder);
            // The node was freed: it must not become the node that attributes go to.
            EXPECT_EQ(builder->getCurrentNode(), nullptr);
            EXPECT_EQ(mTracking->live(), live);
            ZelmTest::AssertRecorder::instance().expect(
                ZelmTest::reportText("There is no node to add the attribute to"), MODULE);
            // With no current node the attribute is refused as well, and even in copying mode no
            // copy of its name or value may remain.
            builder->addAttribText("k", "v");
            EXPECT_EQ(mTracking->live(), live);
            delete builder;
        }
    }
}

// Each run of the lambda builds everything afresh and cleans up on both paths, so an allocation
// failing at any step must leave nothing behind. The exception is rethrown so that it reaches the
// sweep.
TEST_F(XMLTreeBuilderTest, AFailedAllocationLeavesATreeThatIsFreedWhole)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copying" : "in place");
        ZelmTest::sweepAllocationFailures(*mTracking, [&] {
            // Stays outside the try block: if this allocation fails there is no builder to delete
            // yet.
            XMLTreeBuilder* builder = new (mAllocator) XMLTreeBuilder();
            try {
                builder->startXMLTree("doc", copy);
                builder->addAttribText("version", "2");
                builder->enterSubTree("a");
                builder->addElemText("b", "text");
                builder->addAttribText("k", "v");
                builder->addAttribText("k", "w");
                builder->addElemEmpty("c");
                builder->startNode(XMLNODE_TEXT);
                builder->setNodeName("d");
                builder->setNodeText("more");
                builder->startNode(XMLNODE_ELEMENTS);
                builder->setNodeName("e");
                builder->startNode(XMLNODE_EMPTY);
                builder->setNodeName("f");
                // startNode opened "e", so it has to be closed before the name "a" can match the
                // open element on the next line.
                builder->exitSubTree(nullptr);
                builder->exitSubTree("a");
                // Typed values are refused in an in-place tree, so they are built only when
                // strings are copied.
                if (copy) {
                    builder->addElemInt32("n", 7);
                    builder->addElemVec3f("v", Math::Vec3<float>(1, 2, 3));
                    builder->addAttribFloat32("f", 0.5f);
                }
                XMLTreeBuilder* other = new (mAllocator) XMLTreeBuilder();
                // The inner handler releases the second builder before the outer one releases the
                // first. Both must go, since a failure may come before or during the move, with
                // the nodes still in the second builder.
                try {
                    other->startXMLTree("moved", copy);
                    other->addElemEmpty("inside");
                    builder->addTree(other);
                } catch (...) {
                    delete other;
                    throw;
                }
                delete other;
            } catch (...) {
                // What was built so far is the builder's, and goes with it.
                delete builder;
                throw;
            }
            delete builder;
        });
    }
}

} // namespace
