// An included file read while the host's memory runs out: whatever ends the parse, every
// exception caught on the way is deleted once and no host block outlives the library.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/parser/vrml2/parser.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"
#include "support/tempdir.h"

namespace {

using namespace ZELM::Common;

TEST(VRML2InlineMemory, ExhaustedHostMemoryWhileAnIncludedFileIsRead)
{
    ZelmTest::TempDir dir;
    std::ofstream(dir.file("inner.wrl")) << "#VRML V2.0 utf8\nShape { geometry Box { size 1 2 3 } }\n";
    const std::string top = dir.file("top.wrl");
    std::ofstream(top) << "#VRML V2.0 utf8\nGroup { children [ Inline { url \"inner.wrl\" } ] }\n";

    bool completed = false;
    for (long successes = 0; !completed && successes < 5000; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " host allocations succeed");
        auto* host = new ZelmTest::RecordingMemoryCallback;
        ZelmTest::MemoryCallbackPtr callback(host);
        Interface::initLibrary(callback);
        host->failAfter(successes);
        try {
            const SharedPtr<Memory::Allocator>& global = Interface::getGlobalAllocator();
            std::unique_ptr<IO::FileSystem> fileSystem(new (global) IO::FileSystem());
            std::unique_ptr<Parser::VRML2::Parser> parser(new (global) Parser::VRML2::Parser());
            delete parser->parse(BasicString<char>(top.c_str()), fileSystem.get());
            completed = true;
        } catch (Exceptions::Exception* failure) {
            // The included file's failure arrives wrapped in the parser's report, or the report
            // itself found no memory.
            delete failure;
        } catch (...) {
            ADD_FAILURE() << "not the library's exception";
        }
        host->failAfter(-1);
        ZelmTest::expectOnlyExhaustionReports();
        Interface::closeLibrary();
        EXPECT_EQ(host->liveBlocks(), 0u);
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

} // namespace
