// The parser and its node registries: DEF and USE, skipping unknown nodes, registration, Inline
// files with their limits, budgets and the state a Parser keeps between parses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/debug/exceptions.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logreporter.h"
#include "common/library.h"
#include "common/parser/vrml2/appearancenode.h"
#include "common/parser/vrml2/boxnode.h"
#include "common/parser/vrml2/inlinenode.h"
#include "common/parser/vrml2/shapenode.h"
#include "common/parser/vrml2/transformnode.h"
#include "support/allocationsweep.h"
#include "support/assertrecorder.h"
#include "support/namedpipe.h"
#include "vrml2testing.h"

using namespace ZelmTest;

namespace {

// Shared base of the parser tests below. They write scene text, parse it through mParser and
// inspect the returned tree or the caught failure. Because mParser keeps DEF names and its line
// count from one parse to the next, a test that needs a fresh start deletes it and puts a new
// SceneParser in its place; options such as node skipping or the budget have to be set again on
// the new one.
class VRML2Parser : public VRML2Test
{
};

// Both casts are unchecked, so the caller must already know that the node is a ShapeNode and that
// its geometry is a Box. A shape of another kind would be read as the wrong type instead of
// failing the test.
const BoxNode* boxOf(const SceneNode* shape)
{
    return static_cast<const BoxNode*>(static_cast<const ShapeNode*>(shape)->mGeometry);
}

TEST_F(VRML2Parser, TopLevelNodesInFileOrderUnderTheRoot)
{
    std::unique_ptr<SceneNode> root =
        parseScene("Group { children [ ] }\nShape { geometry Box { size 1 1 1 } }\nTransform { children [ ] }\n");
    ASSERT_EQ(childCount(root), 3u);
    const std::vector<std::uint16_t> types = {SCENENODE_GROUP, SCENENODE_SHAPE, SCENENODE_TRANSFORM};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(childAt<SceneNode>(root, i)->mType, types[i]);
        // Top-level nodes hang under a root group that has no counterpart in the file. The root
        // itself is the one node without a parent.
        EXPECT_EQ(childAt<SceneNode>(root, i)->mParent, root.get());
    }
    EXPECT_EQ(root->mParent, nullptr);
}

// Covers a USE of a geometry node, a USE nested inside a defined group and a USE of that whole
// group. The root then has four children: two shapes, G and the copy of G.
TEST_F(VRML2Parser, UseGivesSeparateDeepCopies)
{
    std::unique_ptr<SceneNode> root = parseScene("Shape { geometry DEF A Box { size 1 2 3 } }\n"
                                                 "Shape { geometry USE A }\n"
                                                 "DEF G Group { children [ Shape { geometry USE A } ] }\n"
                                                 "USE G\n");
    ASSERT_EQ(childCount(root), 4u);
    const BoxNode* first = boxOf(childAt<SceneNode>(root, 0));
    const BoxNode* second = boxOf(childAt<SceneNode>(root, 1));
    // A null box would pass the inequality check below and then be dereferenced for its size, so
    // the test stops here if the USE gave nothing.
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->mSize, Math::Vec3<float>(1, 2, 3));

    // The copy of a group owns copies of its children, which name the copy as their parent.
    auto* group = childAt<GroupNode>(root, 2);
    auto* copy = childAt<GroupNode>(root, 3);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->mChildren.size(), 1u);
    EXPECT_NE(copy->mChildren[0], group->mChildren[0]);
    EXPECT_EQ(copy->mChildren[0]->mParent, copy);
    EXPECT_EQ(copy->mParent, root.get());
    EXPECT_EQ(boxOf(copy->mChildren[0])->mSize, Math::Vec3<float>(1, 2, 3));

    // Deleting the originals leaves the copies intact.
    Container::Vector<SceneNode*>& children = static_cast<GroupNode*>(root.get())->mChildren;
    // The pointers are taken before the vector changes, since erasing an entry only removes the
    // pointer and the node still has to be deleted by hand.
    SceneNode* originalShape = children[0];
    SceneNode* originalGroup = children[2];
    // The higher index goes first, because erasing entry 0 would shift G from 2 to 1. Afterwards
    // the former entries 1 and 3, both made by USE, stand at 0 and 1.
    children.erase(children.begin() + 2);
    children.erase(children.begin());
    // Deleted only once the root no longer lists them, so that the tree never holds a pointer to a
    // dead node.
    delete originalShape;
    delete originalGroup;
    EXPECT_EQ(boxOf(childAt<SceneNode>(root, 0))->mSize, Math::Vec3<float>(1, 2, 3));
    EXPECT_EQ(childAt<GroupNode>(root, 1)->mChildren[0]->mParent, childAt<GroupNode>(root, 1));
    EXPECT_EQ(boxOf(childAt<GroupNode>(root, 1)->mChildren[0])->mSize, Math::Vec3<float>(1, 2, 3));
}

TEST_F(VRML2Parser, DefNamesAreGlobalUseNamesPerFamily)
{
    // A names a geometry node first and a scene node second. The clash shows that DEF checks one
    // set of names for both kinds.
    EXPECT_EQ(failureOf("Shape { geometry DEF A Box { size 1 1 1 } }\nDEF A Group { children [ ] }\n").message,
              "Name 'A' in DEF clause already defined.");
    // The old parser still has A defined, and the next text defines A again, so it would fail on
    // the DEF before reaching the USE.
    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    // A is defined here, but as a Coordinate. A USE where a scene node is expected looks only
    // among scene nodes and so reports the name as unknown.
    EXPECT_EQ(
        failureOf("Shape { geometry IndexedFaceSet { coord DEF A Coordinate { point [ 0 0 0 ] } } }\nUSE A\n").message,
        "Node name 'A' in USE statement is not known");
}

// The inner shape is finished while the outer group of the same name is still being read. That is
// no duplicate error, and a later USE A yields the shape, not the group.
TEST_F(VRML2Parser, NestedDefOfTheSameNameKeepsTheInnerNode)
{
    std::unique_ptr<SceneNode> root =
        parseScene("DEF A Group { children [ DEF A Shape { geometry Box { size 5 5 5 } } ] }\nUSE A\n");
    ASSERT_EQ(childCount(root), 2u);
    const SceneNode* used = childAt<SceneNode>(root, 1);
    EXPECT_EQ(used->mType, SCENENODE_SHAPE);
    EXPECT_EQ(boxOf(used)->mSize, Math::Vec3<float>(5, 5, 5));
}

// Keeps a copy of each record, so the test can examine them after the listener has been taken off
// the manager.
class MessageJournal : public Debug::LogListener
{
public:
    void receiveLog(const Debug::LogRecord& record) override { mRecords.push_back(record); }
    std::vector<Debug::LogRecord> mRecords;
};

TEST_F(VRML2Parser, UnknownNodesFailOrAreSkipped)
{
    // The Material block is made to mislead a skipper that merely counts braces: there are braces
    // and a '#' inside a string, a closing brace in a comment, and a nested pair. Skipping ends at
    // the right place only if strings and comments are recognised, and the Box behind it proves
    // that it did.
    const std::string body =
        "Shape { appearance Appearance { material Material { diffuseColor 1 0 0\n"
        "  texture \"}{ not a brace\" # } nor this\n  inner { } } } geometry Box { size 3 3 3 } }\n"
        "USE Nothing\n";
    // Without skipping, the first unknown node ends the parse, so the USE of an undefined name at
    // the end is not reached.
    EXPECT_EQ(failureOf(body).message, "unkown node: Material");

    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    EXPECT_FALSE(mParser->getSkipUnknownNodes());
    mParser->setSkipUnknownNodes(true);
    MessageJournal journal;
    Debug::LogManager* manager = Library::getLogReporter()->getLogManager();
    manager->addLogListener(Debug::LOGTYPE_MESSAGE, &journal);
    std::unique_ptr<SceneNode> root = parseScene(body);
    // The journal is a local object that the manager knows by address, so it is removed as soon as
    // the parse is over.
    manager->removeLogListener(Debug::LOGTYPE_MESSAGE, &journal);

    // Only the Shape arrives. With skipping enabled, USE Nothing neither fails nor adds a child,
    // and the single record checked below shows that it logs no message either.
    ASSERT_EQ(childCount(root), 1u);
    const auto* shape = childAt<ShapeNode>(root, 0);
    // The appearance itself is kept; just the field that held the skipped node stays null.
    EXPECT_EQ(static_cast<const AppearanceNode*>(shape->mAppearance)->mMaterial, nullptr);
    EXPECT_EQ(boxOf(shape)->mSize, Math::Vec3<float>(3, 3, 3));
    ASSERT_EQ(journal.mRecords.size(), 1u);
    const Debug::LogRecord& record = journal.mRecords[0];
    EXPECT_EQ(record.getType(), Debug::LOGTYPE_MESSAGE);
    EXPECT_STREQ(record.getMessage().c_str(),
                 "Skipping node 'Material' as no appropriate node parser registered and node skipping enabled");
    // The text is compared word for word and names the SceneNode instantiation, although the
    // skipped node stood in an appearance's material field.
    EXPECT_STREQ(record.getFunction().c_str(), "ZELM::Common::Parser::VRML2::NodeParser<class "
                                               "ZELM::Common::Parser::VRML2::SceneNode>::parseNode");
    EXPECT_STREQ(record.getFile().c_str(), "common/parser/vrml2/nodeparser");

    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    mParser->setSkipUnknownNodes(true);
    // Skipping finds the end of a node by its braces. With no '{' behind the name there is no end
    // to look for, so this fails even though skipping is on.
    EXPECT_EQ(failureOf("Viewpoint position 0 0 10\n").message,
              "Was trying to skip a unknown node 'Viewpoint' but the node does not start with '{'");
}

TEST_F(VRML2Parser, ZeroByteEndsTheSceneBetweenNodes)
{
    // The zero byte is appended as a character because a string built from a literal would stop at
    // it. The text behind it has an unclosed brace and would fail if it were read.
    std::unique_ptr<SceneNode> root =
        parseScene(std::string("Group { children [ ] }\n") + '\0' + "this is never read {");
    EXPECT_EQ(childCount(root), 1u);
}

TEST_F(VRML2Parser, DuplicateRegistrationKeepsTheFirstPrototype)
{
    // Takes the name of the built-in Shape but carries type 99, so the type of the parsed node
    // tells which of the two prototypes was cloned.
    struct HostShape : SceneNode
    {
        HostShape() : SceneNode(99) {}
        void parse(ParseInterface& in) override
        {
            FieldTable fields(Interface::getGlobalAllocator());
            in.readFields(fields);
        }
        SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override
        {
            return new (allocator) HostShape(*this);
        }
        const char* getName() const override { return "Shape"; }
    };
    // The expected report is announced before the call that raises it.
    AssertRecorder::instance().expect(
        reportText("There is already a node registered with name: Shape", "!mRegisteredNodes.exists(nodeName)"),
        "common/parser/vrml2/nodeparser");
    mParser->registerSceneNode(new (Interface::getGlobalAllocator()) HostShape());
    // Parsing a Shape after the refused registration shows that the built-in prototype is still
    // the one in use.
    std::unique_ptr<SceneNode> root = parseScene("Shape { geometry Box { size 1 1 1 } }\n");
    EXPECT_EQ(childAt<SceneNode>(root, 0)->mType, SCENENODE_SHAPE);
}

TEST_F(VRML2Parser, NullFileSystemAndMissingFile)
{
    // The parser throws exceptions as pointers, so each handler deletes what it caught.
    try {
        mParser->parse(BasicString<char>("x.wrl"), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (Exceptions::ArgumentNullException* e) {
        EXPECT_STREQ(e->getMessage().c_str(), "VRML2::Parser: file system pointer cannot be NULL");
        EXPECT_STREQ(e->getArgumentName().c_str(), "fSystem");
        delete e;
    }
    const Failure missing = failureOfFile(mDir.file("missing.wrl"));
    EXPECT_TRUE(missing.thrown);
    EXPECT_EQ(missing.type, "FileNotFoundException");
    // A named pipe is refused at once, as a directory is, instead of waiting for a writer.
    for (const char* name : {"pipe.wrl", ""}) {
        SCOPED_TRACE(name);
        std::unique_ptr<NamedPipe> pipe(*name ? new NamedPipe(mDir.file(name)) : nullptr);
        // A null pipe is fine here, as it means the directory case. Only a pipe that could not be
        // created stops the test.
        ASSERT_TRUE(!pipe || pipe->made());
        const Failure refused = failureOfFile(*name ? mDir.file(name) : mDir.path().string());
        EXPECT_EQ(refused.type, "UnAuthorizedAccessException");
    }
}

TEST_F(VRML2Parser, SecondParseKeepsLinesAndDefNames)
{
    // The returned scene is dropped at once, yet A stays defined. The line count starts at 1 and
    // the two newlines of this file bring it to 3; the newline of the next header makes it 4.
    parseScene("DEF A Group { children [ ] }\n");
    const Failure failure = failureOf("DEF A Group { children [ ] }\n");
    EXPECT_EQ(failure.message, "Name 'A' in DEF clause already defined.");
    // The second file's line 2 is counted on from the first file's 3 lines.
    EXPECT_EQ(failure.line, 4u);
}

// DEF names carry over to the next parse, so a definition that runs out of memory must be made
// wholly or not at all: a name kept for USE but not as defined would let the next file define it
// again and have its USE copy the node of the failed parse.
TEST_F(VRML2Parser, DefinitionThatRunsOutOfMemoryIsWhollyMadeOrNotAtAll)
{
    // The first file ends with its definition, so a failure there leaves nothing of it unread.
    const BasicString<char> first(write("first.wrl", kHeader + "DEF A Group { bboxSize 1 1 1 }").c_str());
    const BasicString<char> second(
        write("second.wrl", kHeader + "DEF A Group { bboxSize 7 7 7 }\nGroup { children [ USE A ] }\n").c_str());
    // The raw pointer is kept for driving the sweep, while the shared pointer handed to the
    // parsers owns the allocator.
    auto* sweep = new OneFailureAllocator;
    const SharedPtr<Memory::Allocator> allocator(sweep);
    int definedBefore = 0;
    int definedNow = 0;
    // Each run builds its own parser and reads both files with it, so nothing carries over between
    // runs. A run raises at most one of the two counters, or neither when it ends on the header
    // failure.
    sweepSingleFailures(*sweep, [&] {
        std::unique_ptr<SceneParser> parser(new (allocator) SceneParser());
        bool firstRefused = false;
        try {
            // Only the DEF name left in the parser matters, so the scene is deleted straight away.
            delete parser->parse(first, mFileSystem);
        } catch (Memory::OutOfMemoryException* exception) {
            delete exception;
            firstRefused = true;
        }
        std::unique_ptr<SceneNode> root;
        try {
            // Has to be the same parser, since the question is what the first parse left behind in
            // it. Running out of memory here is not caught in this lambda and goes on to the
            // sweep.
            root.reset(parser->parse(second, mFileSystem));
        } catch (VRML2ParserException* exception) {
            // Copied before the exception is deleted, because the text belongs to it.
            const std::string message = exception->getMessage().c_str();
            delete exception;
            // This is the wholly made outcome: A survived from the first file, so defining it
            // again is refused.
            if (message == "Name 'A' in DEF clause already defined.") {
                ++definedBefore;
                return;
            }
            // The rest of a first file left part read is read first (the read buffer carries over).
            EXPECT_TRUE(firstRefused) << message;
            EXPECT_EQ(message, "VRML2::Parser: Wrong header in VRML2 file.");
            return;
        }
        ++definedNow;
        // Entry 0 is the group defined as A in the second file, entry 1 the group whose child
        // comes from USE A.
        const auto* user = childAt<GroupNode>(root, 1);
        ASSERT_NE(user, nullptr);
        ASSERT_EQ(user->mChildren.size(), 1u);
        // The second file writes 7 and the first writes 1, so a 1 here would reveal a node left
        // over from the failed parse.
        EXPECT_EQ(static_cast<const GroupNode*>(user->mChildren[0])->mBBoxSize.mX, 7.0f)
            << "USE copies the node of the failed parse";
    });
    // Both outcomes must turn up, otherwise the sweep would not have had failures on either side
    // of the point where the definition is made.
    EXPECT_GT(definedBefore, 0);
    EXPECT_GT(definedNow, 0);
}

TEST_F(VRML2Parser, NodeBudgetStopsDefUseBlowUp)
{
    // Every group uses the one before it twice, so the shapes double at each step: A1 holds 2, A2
    // holds 4 and A30 would hold 2^30. The text stays at 31 short lines, which is why copies have
    // to be charged and not just nodes read.
    std::string body = "DEF A0 Shape { geometry Box { size 1 1 1 } }\n";
    for (int i = 1; i <= 30; ++i)
        body += "DEF A" + std::to_string(i) + " Group { children [ USE A" + std::to_string(i - 1) + " USE A" +
                std::to_string(i - 1) + " ] }\n";
    EXPECT_EQ(mParser->getNodeBudget(), 4194304u);
    mParser->setNodeBudget(100000);
    EXPECT_EQ(failureOf(body).message, "VRML2::Parser: node budget of 100000 exceeded");

}

// Points "0 0 0, 1 0 0, ..." of count vectors.
std::string points(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + " 0 0, ";
    return text;
}

TEST_F(VRML2Parser, ListValuesCostOnlyWhenUseCopiesThem)
{
    // A plain model's values grow with its file and cost nothing: three nodes, 3,000 values.
    std::string indices;
    for (int i = 0; i < 1000; ++i)
        indices += "0 1 2 -1 ";
    // Exactly enough for the Shape, the IndexedFaceSet and the Coordinate. The indices run from 0
    // to 2 to fit the three points, since a larger one would fail the face set for another reason.
    mParser->setNodeBudget(3);
    EXPECT_NO_THROW(parseScene("Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + points(3) +
                               " ] } coordIndex [ " + indices + "] } }\n"));

    // A USE copies the defined node with its ten points: 1 + 10, besides five nodes read.
    const std::string reused = "Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ " + points(10) +
                               " ] } } }\nShape { geometry IndexedFaceSet { coord USE C } }\n";
    // The five nodes read are two Shapes, two IndexedFaceSets and one Coordinate. With the 11 for
    // the copy that makes 16, so a budget may be used up exactly and 15 is one short.
    for (const std::uint32_t budget : {16u, 15u}) {
        SCOPED_TRACE(budget);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
        mParser->setNodeBudget(budget);
        // An empty message means that nothing was thrown.
        EXPECT_EQ(failureOf(reused).message, budget == 16 ? "" : "VRML2::Parser: node budget of 15 exceeded");
    }
}

TEST_F(VRML2Parser, NestingDepthIsLimited)
{
    // Opens and closes the same number of groups; a depth of 2 gives one group with one empty
    // group inside it.
    auto nested = [](unsigned int depth) {
        std::string body;
        for (unsigned int i = 0; i < depth; ++i)
            body += "Group { children [ ";
        for (unsigned int i = 0; i < depth; ++i)
            body += "] } ";
        return body + "\n";
    };
    // The limit itself is still accepted and one level more is refused. The same parser serves
    // both, so the depth must be back at its start after the first parse.
    EXPECT_NO_THROW(parseScene(nested(Z_VRML2_MAX_NODE_DEPTH)));
    EXPECT_EQ(failureOf(nested(Z_VRML2_MAX_NODE_DEPTH + 1)).message, "VRML2::Parser: nodes nested deeper than 256");
}

// Adds a helper for scenes spread over several files, which lets a test place the including and
// the included file in different directories.
class VRML2Inline : public VRML2Test
{
protected:
    // Writes name (below the test directory, sub-directories created) with the header and body.
    std::string scene(const std::string& name, const std::string& body)
    {
        // The directories have to exist before the file is written.
        std::filesystem::create_directories(std::filesystem::path(mDir.file(name)).parent_path());
        return write(name, kHeader + body);
    }
};

TEST_F(VRML2Inline, IncludedFilesRelativeToTheIncludingFile)
{
    scene("d/a.wrl", "Shape { geometry Box { size 1 1 1 } }\n");
    scene("d/b.wrl", "Inline { url \"sub/c.wrl\" }\n");
    scene("d/sub/c.wrl", "Shape { geometry Box { size 3 3 3 } }\n");
    const std::string top = scene("d/top.wrl", "DEF I Inline { url [ \"a.wrl\" \"b.wrl\" ] }\nUSE I\n");
    std::unique_ptr<SceneNode> root = parseFile(top);
    ASSERT_EQ(childCount(root), 2u);
    const auto* include = childAt<InlineNode>(root, 0);
    // Each url gives one child of the Inline node: the root group of the file it names, in the
    // order of the list.
    ASSERT_EQ(include->mChildren.size(), 2u);
    const auto* a = static_cast<const GroupNode*>(include->mChildren[0]);
    const auto* b = static_cast<const GroupNode*>(include->mChildren[1]);
    EXPECT_EQ(a->mParent, include);
    EXPECT_EQ(boxOf(a->mChildren[0])->mSize, Math::Vec3<float>(1, 1, 1));
    // Goes from the root group of b.wrl to its Inline node, and from there to the root group of
    // c.wrl. That file was found under d/sub, so the url was resolved from the directory of b.wrl.
    const auto* c = static_cast<const GroupNode*>(static_cast<const InlineNode*>(b->mChildren[0])->mChildren[0]);
    EXPECT_EQ(boxOf(c->mChildren[0])->mSize, Math::Vec3<float>(3, 3, 3));
    // The copy made by USE carries the included content as well.
    EXPECT_EQ(childAt<InlineNode>(root, 1)->mChildren.size(), 2u);
}

TEST_F(VRML2Inline, FailuresArriveAsTheBaseExceptionWithTheCause)
{
    struct Case
    {
        std::string name;
        std::string body;
        std::string inner;
    };
    const std::string deep = mDir.file("deep/");
    const Case cases[] = {
        {"missing.wrl", "Inline { url \"nowhere.wrl\" }", "FileStream: File or path not found"},
        {"broken.wrl", "Inline { url \"bad.wrl\" }", "VRML2::Parser: Wrong header in VRML2 file."},
        {"self.wrl", "Inline { url \"self.wrl\" }",
         "VRML2::Parser: Inline file '" + mDir.file("self.wrl") + "' includes itself"},
        {"piped.wrl", "Inline { url \"pipe.wrl\" }",
         "FileStream: Given path is a directory, or file is read-only, but an open-for-writing operation was "
         "attempted"},
    };
    write("bad.wrl", "#VRML V1.0 ascii\n");
    const NamedPipe pipe(mDir.file("pipe.wrl"));
    ASSERT_TRUE(pipe.made());
    // The pipe and the badly headed file were made beforehand and stay in place for all cases; the
    // including file is written anew for each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scene(c.name, "Group { children [ ] }\n" + c.body + " \n");
        try {
            parseFile(path);
            ADD_FAILURE() << "no exception";
        } catch (VRML2ParserException* e) {
            ADD_FAILURE() << "caught as the derived type: " << e->getMessage().c_str();
            delete e;
        } catch (Exceptions::Exception* e) {
            auto* failure = dynamic_cast<VRML2ParserException*>(e);
            ASSERT_NE(failure, nullptr);
            // The url is cut out of the body: the text before it, up to and including the opening
            // quote, has 14 characters, and the closing quote, space and brace have 3. A body of
            // 28 characters thus leaves the 11 of nowhere.wrl.
            EXPECT_STREQ(e->getMessage().c_str(), ("VRML2::Parser: Cannot open file '" +
                                                   c.body.substr(14, c.body.size() - 17) + "' referenced in URL node")
                                                      .c_str());
            // Where the Inline node of the including file ended.
            EXPECT_EQ(failure->getLine(), 3u);
            // The Inline node starts its line, so its length is the column right behind its
            // closing brace. The space added after the body is not counted.
            EXPECT_EQ(failure->getColumn(), static_cast<unsigned int>(c.body.size()));
            EXPECT_EQ(std::string(failure->getFileName().c_str()), path);
            ASSERT_NE(e->getInnerException(), nullptr);
            EXPECT_EQ(std::string(e->getInnerException()->getMessage().c_str()), c.inner);
            delete e;
        }
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

TEST_F(VRML2Inline, DepthIsLimited)
{
    // Each file includes just the next one, and the plain group written afterwards ends the chain.
    for (unsigned int i = 0; i <= Z_VRML2_MAX_INLINE_DEPTH; ++i)
        scene("f" + std::to_string(i) + ".wrl", "Inline { url \"f" + std::to_string(i + 1) + ".wrl\" }\n");
    scene("f" + std::to_string(Z_VRML2_MAX_INLINE_DEPTH + 1) + ".wrl", "Group { children [ ] }\n");
    const Failure failure = failureOfFile(mDir.file("f0.wrl"));
    // Every level wraps the failure of the level below, so the outermost message names f1.wrl
    // although the limit was met much further down.
    EXPECT_EQ(failure.message, "VRML2::Parser: Cannot open file 'f1.wrl' referenced in URL node");
    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    // Sixteen files nested below the first are read.
    EXPECT_NO_THROW(parseFile(mDir.file("f1.wrl")));
}

// Counts the files it opens.
class CountingFileSystem : public IO::FileSystem
{
public:
    // Counted before the call, so an attempt that fails to open counts too.
    FileStreamPtr openFile(const BasicString<char>& fileName) override
    {
        ++mOpened;
        return IO::FileSystem::openFile(fileName);
    }
    unsigned int mOpened = 0;
};

TEST_F(VRML2Inline, IncludedFilesCountAgainstTheBudget)
{
    // Each file includes the next one twice: without a cost per file, 2^16 parses.
    for (unsigned int i = 0; i < Z_VRML2_MAX_INLINE_DEPTH; ++i)
        scene("g" + std::to_string(i) + ".wrl",
              "Inline { url [ \"g" + std::to_string(i + 1) + ".wrl\" \"g" + std::to_string(i + 1) + ".wrl\" ] }\n");
    scene("g" + std::to_string(Z_VRML2_MAX_INLINE_DEPTH) + ".wrl", "Group { children [ ] }\n");
    // Three levels below g13 hold 14 files: 14 * 4096 of the budget, besides a few nodes.
    const std::string top = mDir.file("g" + std::to_string(Z_VRML2_MAX_INLINE_DEPTH - 3) + ".wrl");
    // The 14 files use up this budget on their own, leaving nothing for the 7 Inline nodes and 8
    // groups they and g13 contain. One more file's worth, as set below, covers those 15 nodes.
    mParser->setNodeBudget(14 * Z_VRML2_INLINE_FILE_COST);
    EXPECT_EQ(failureOfFile(top).message, "VRML2::Parser: Cannot open file 'g14.wrl' referenced in URL node");
    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    mParser->setNodeBudget(15 * Z_VRML2_INLINE_FILE_COST);
    EXPECT_NO_THROW(parseFile(top));

    // A fan-out of 2^13 files is refused after about a thousand, the default budget's worth.
    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    auto* counting = new (Interface::getGlobalAllocator()) CountingFileSystem();
    try {
        // From g3 there are 13 levels down to g16, each twice as wide as the one above, so the
        // last alone would hold 2^13 files.
        mParser->parse(BasicString<char>(mDir.file("g3.wrl").c_str()), counting);
        ADD_FAILURE() << "the fan-out was read";
    } catch (Exceptions::Exception* e) {
        delete e;
    }
    // The default budget of 4194304 pays for 1024 files at 4096 each. The extra one is g3.wrl
    // itself, which is opened directly and not through an Inline node.
    EXPECT_LE(counting->mOpened, Z_VRML2_DEFAULT_NODE_BUDGET / Z_VRML2_INLINE_FILE_COST + 1);
    delete counting;
}

TEST_F(VRML2Inline, ValuesOfAFileReadAgainAreCharged)
{
    scene("b.wrl", "Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + points(100) + " ] } } }\n");
    const std::string top = scene("a.wrl", "Inline { url [ \"b.wrl\" \"b.wrl\" \"b.wrl\" ] }\n");
    // One Inline node, three files, three nodes in each, and the 100 points of the second and third.
    const std::uint32_t cost = 1 + 3 * Z_VRML2_INLINE_FILE_COST + 3 * 3 + 2 * 100;
    mParser->setNodeBudget(cost);
    EXPECT_NO_THROW(parseFile(top));
    delete mParser;
    mParser = new (Interface::getGlobalAllocator()) SceneParser();
    // One less than the exact cost must fail, which pins the sum down from both sides.
    mParser->setNodeBudget(cost - 1);
    const Failure failure = failureOfFile(top);
    EXPECT_EQ(failure.message, "VRML2::Parser: Cannot open file 'b.wrl' referenced in URL node");
    // The budget failure happens inside an included file, so it shows up as the inner exception of
    // the failure to open that file.
    EXPECT_EQ(failure.inner, "VRML2::Parser: node budget of " + std::to_string(cost - 1) + " exceeded");
}

TEST_F(VRML2Inline, RootKeepsUrlsBelowIt)
{
    scene("root/ok/a.wrl", "Group { children [ ] }\n");
    scene("outside.wrl", "Group { children [ ] }\n");
    struct Case
    {
        std::string written; // as the file writes it, backslashes escaped
        std::string url;
        bool allowed;
    };
    // Any step up is refused, even one that ends inside the root again, and so is an absolute path
    // that points below the root. Backslashes separate parts as slashes do. They are doubled once
    // for C++ and once for the scene string, so the parser sees single ones.
    const Case cases[] = {
        {"ok/a.wrl", "ok/a.wrl", true},
        {"../outside.wrl", "../outside.wrl", false},
        {"ok/../ok/a.wrl", "ok/../ok/a.wrl", false},
        {mDir.file("root/ok/a.wrl"), mDir.file("root/ok/a.wrl"), false},
        {"ok\\\\..\\\\..\\\\outside.wrl", "ok\\..\\..\\outside.wrl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string path = scene("root/top.wrl", "Inline { url \"" + c.written + "\" }\n");
        // The root belongs to the parser, so it is set again for each case after the replacement
        // at the end of the loop.
        mParser->setInlineRoot(BasicString<char>(mDir.file("root").c_str()));
        const Failure failure = failureOfFile(path);
        EXPECT_EQ(failure.thrown, !c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(failure.inner, "VRML2::Parser: Inline url '" + c.url + "' leaves the inline root");
        }
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
    // Without a root, urls are taken as they are.
    EXPECT_NO_THROW(parseFile(scene("root/top.wrl", "Inline { url \"../outside.wrl\" }\n")));
}

} // namespace
