// What the VRML 2.0 reader's tests share: scene files in a fresh directory, a parser and file
// system on the global allocator, the failure a parse ended with, and a probe node through which
// a test drives the reading context directly.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/parser/vrml2/groupnode.h"
#include "common/parser/vrml2/parser.h"
#include "common/parser/vrml2/vrml2parserexception.h"
#include "support/libraryfixture.h"
#include "support/tempdir.h"

namespace ZelmTest {

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::VRML2;

using SceneParser = ZELM::Common::Parser::VRML2::Parser;

inline const std::string kHeader = "#VRML V2.0 utf8\n";

// A host scene node "Probe" whose body is read by a test function.
class ProbeNode : public SceneNode
{
public:
    using Body = std::function<void(ParseInterface&)>;
    explicit ProbeNode(Body body) : SceneNode(200), mBody(std::move(body)) {}
    ProbeNode(const ProbeNode&) = default;
    void parse(ParseInterface& in) override { mBody(in); }
    SceneNode* clone(const SharedPtr<Memory::Allocator>& allocator) const override
    {
        return new (allocator) ProbeNode(*this);
    }
    const char* getName() const override { return "Probe"; }

private:
    Body mBody;
};

// How a parse ended when it threw.
struct Failure
{
    bool thrown = false;
    std::string type;
    std::string message;
    unsigned int line = 0;
    unsigned int column = 0;
    std::string file;
    std::string inner;
};

class VRML2Test : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        mFileSystem = new (Interface::getGlobalAllocator()) IO::FileSystem();
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
    void TearDown() override
    {
        delete mParser;
        delete mFileSystem;
        LibraryTest::TearDown();
    }

    // Writes the bytes to name in the test's directory; returns the path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = mDir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::unique_ptr<SceneNode> parseFile(const std::string& path)
    {
        return std::unique_ptr<SceneNode>(mParser->parse(BasicString<char>(path.c_str()), mFileSystem));
    }
    // Parses the header followed by body.
    std::unique_ptr<SceneNode> parseScene(const std::string& body)
    {
        return parseFile(write("scene.wrl", kHeader + body));
    }

    Failure failureOfFile(const std::string& path)
    {
        Failure failure;
        try {
            parseFile(path);
        } catch (Exceptions::Exception* exception) {
            failure.thrown = true;
            failure.type = exception->getExceptionTypeName().c_str();
            failure.message = exception->getMessage().c_str();
            if (auto* parse = dynamic_cast<VRML2ParserException*>(exception)) {
                failure.line = parse->getLine();
                failure.column = parse->getColumn();
                failure.file = parse->getFileName().c_str();
            }
            if (exception->getInnerException())
                failure.inner = exception->getInnerException()->getMessage().c_str();
            delete exception;
        }
        return failure;
    }
    Failure failureOf(const std::string& body) { return failureOfFile(write("scene.wrl", kHeader + body)); }

    void registerProbe(ProbeNode::Body body)
    {
        mParser->registerSceneNode(new (Interface::getGlobalAllocator()) ProbeNode(std::move(body)));
    }

    TempDir mDir;
    IO::FileSystem* mFileSystem = nullptr;
    SceneParser* mParser = nullptr;
};

// Child index of a parsed root as T; null when there is none of that type.
template <typename T> T* childAt(const std::unique_ptr<SceneNode>& root, std::size_t index)
{
    auto* group = static_cast<GroupNode*>(root.get());
    return index < group->mChildren.size() ? dynamic_cast<T*>(group->mChildren[index]) : nullptr;
}

inline std::size_t childCount(const std::unique_ptr<SceneNode>& root)
{
    return static_cast<GroupNode*>(root.get())->mChildren.size();
}

} // namespace ZelmTest
