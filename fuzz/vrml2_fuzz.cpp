// Reads the input as a VRML 2.0 file and turns the scene into a mesh. The input is served from
// memory for the file and for every Inline url, so included files, their nesting and the cycle
// guard are reached too. The last byte's low bit switches the skipping of unknown nodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/container/vector.h"
#include "common/geom/indexedtriangle.h"
#include "common/io/filesystem.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/parser.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;

namespace {

// A read-only file over the fuzz input.
class InputFile : public IO::FileStream
{
public:
    InputFile(const std::uint8_t* data, std::size_t size, const BasicString<char>& name)
        : mData(data), mSize(size), mName(name)
    {
    }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return false; }
    bool isClosed() const override { return false; }
    std::uint64_t getLength() const override { return mSize; }
    std::uint64_t getPosition() const override { return mPosition; }
    const BasicString<char>& getName() const override { return mName; }
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        const std::uint64_t left = mSize - mPosition;
        const std::uint64_t taken = count < left ? count : left;
        if (taken)
            std::memcpy(buffer, mData + mPosition, taken);
        mPosition += taken;
        return taken;
    }
    void write(const void*, std::uint64_t) override {}
    std::uint64_t seek(std::int64_t, SeekOrigin) override { return mPosition; }
    void flush() override {}
    void close() override {}

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPosition = 0;
    BasicString<char> mName;
};

class InputFileSystem : public IO::FileSystem
{
public:
    InputFileSystem(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    FileStreamPtr openFile(const BasicString<char>& fileName) override
    {
        return FileStreamPtr(new (Interface::getGlobalAllocator()) InputFile(mData, mSize, fileName));
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    std::unique_ptr<InputFileSystem> files(new (allocator) InputFileSystem(data, size));
    std::unique_ptr<Parser::VRML2::Parser> parser(new (allocator) Parser::VRML2::Parser());
    parser->setSkipUnknownNodes(size > 0 && (data[size - 1] & 1) != 0);
    // Small enough that an input repeating itself through USE or Inline stays quick.
    parser->setNodeBudget(20000);
    try {
        std::unique_ptr<Parser::VRML2::SceneNode> root(parser->parse(BasicString<char>("scene/fuzz.wrl"), files.get()));
        Container::Vector<Math::Vec3<float>> vertices(allocator);
        Container::Vector<Geom::IndexedTriangle> triangles(allocator);
        Parser::VRML2::MeshGen(allocator).createMesh(vertices, triangles, root.get());
        for (const Geom::IndexedTriangle& triangle : triangles)
            for (const std::uint32_t index : triangle.mIndices)
                if (index >= vertices.size())
                    __builtin_trap();
    } catch (Exceptions::Exception* exception) {
        delete exception;
    }
    return 0;
}
