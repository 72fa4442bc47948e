// Reads the input as a message: every value type and an array of every element type in a fixed
// order, then a raw byte stream and tag-chosen values to the end; once tagged, once untagged.
// A failed read does not stop the sequence, so later reads start wherever it left the stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/network/message/messagereader.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network::Message;

namespace {

template <typename T> void readArray(MessageReader& reader)
{
    Container::Vector<T> values(Interface::getGlobalAllocator());
    reader.read(values);
}

template <typename T> void readValue(MessageReader& reader)
{
    T value{};
    reader.read(value);
}

template <typename... T> void readValues(MessageReader& reader)
{
    (readValue<T>(reader), ...);
}

template <typename... T> void readArrays(MessageReader& reader)
{
    (readArray<T>(reader), ...);
}

void readSequence(MessageReader& reader)
{
    using V2f = Math::Vec2<float>;
    using V2d = Math::Vec2<double>;
    using V2i = Math::Vec2<int>;
    using V2u = Math::Vec2<unsigned int>;
    using V3f = Math::Vec3<float>;
    using V3d = Math::Vec3<double>;
    using V3i = Math::Vec3<int>;
    using V3u = Math::Vec3<unsigned int>;
    readValues<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int, unsigned long long,
               float, double, StreamIDs, V2f, V2d, V2i, V2u, V3f, V3d, V3i, V3u>(reader);
    BasicString<char> text;
    reader.read(text);
    BasicString<wchar_t> wide;
    reader.read(wide);
    readArrays<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int, unsigned long long,
               float, double, BasicString<char>, BasicString<wchar_t>, V2f, V2d, V2i, V2u, V3f, V3d, V3i, V3u>(reader);
    std::unique_ptr<Memory::MemoryStream> target(ZelmFuzz::streamOf(nullptr, 0));
    reader.readStream(target.get());
}

// Storage large enough and aligned for any value type a tag names.
union AnyValue {
    long double number;
    Math::Vec3<double> vector;
    char bytes[64];
};

template <typename T> void destroyAs(void* storage)
{
    static_cast<T*>(storage)->~T();
}

// Reads tag-chosen values of the element types until the stream ends or a read fails.
void readTagged(MessageReader& reader)
{
    for (int count = 0; count < 64 && !reader.isFinished(); ++count) {
        std::uint8_t tag = 0;
        const std::uint64_t position = reader.getStream()->getPosition();
        if (reader.getStream()->read(&tag, 1) != 1)
            return;
        reader.getStream()->seek(static_cast<std::int64_t>(position), IO::Stream::SEEKORIGIN_BEGIN);
        AnyValue storage{};
        bool done;
        if (tag == STREAM_TYPE_BSTRING) {
            auto* text = new (&storage) BasicString<char>();
            done = reader.read(text);
            destroyAs<BasicString<char>>(text);
        } else if (tag == STREAM_TYPE_WSTRING) {
            auto* text = new (&storage) BasicString<wchar_t>();
            done = reader.read(text);
            destroyAs<BasicString<wchar_t>>(text);
        } else if (tag == STREAM_TYPE_ARRAY_UINT08) {
            auto* bytes = new (&storage) Container::Vector<unsigned char>(Interface::getGlobalAllocator());
            done = reader.read(bytes);
            destroyAs<Container::Vector<unsigned char>>(bytes);
        } else if (tag < 24 && tag != 13 && tag != 14 && tag != 15) {
            done = reader.read(&storage);
        } else {
            return;
        }
        if (!done)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    std::unique_ptr<Memory::MemoryStream> stream(ZelmFuzz::streamOf(data, size));
    for (bool useType : {true, false}) {
        MessageReader reader(stream.get(), useType);
        readSequence(reader);
        if (useType)
            readTagged(reader);
    }
    return 0;
}
