// Feeds the input to the parse functions of the built-in datatypes: the first byte picks the
// function, the rest is the text. Every value is destroyed again, and tokenize (picked by the
// rest; the text's first character is then the separator) must give no empty piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/reflection/datatype/stringconversionfunctions.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
namespace R = ZELM::Common::Reflection::Datatype;

namespace {

using Allocator = SharedPtr<Memory::Allocator>;

// T is deduced from the parse function, so value->~T() ends exactly the type that was built. Text
// that does not parse must still give a value: a null result aborts, and the fuzzer reports it as
// a crash.
template <typename T> void run(T* (*parse)(const BasicString<char>&, const Allocator&), const BasicString<char>& text)
{
    const Allocator& allocator = Interface::getGlobalAllocator();
    T* value = parse(text, allocator);
    if (!value)
        std::abort();
    // Two steps, because the value sits in memory of the allocator: the destructor first gives
    // back what the value itself holds, then free returns its block. The other way round, the
    // destructor would run on freed memory.
    value->~T();
    allocator->free(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    // The selector byte must exist. Past this check, size - 1 cannot wrap below zero.
    if (size == 0)
        return 0;
    // The input has no terminating zero, so it is copied into a string that adds one.
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Built from a bare pointer, so the text ends at the first zero byte: the bytes 1, 2, zero, 3
    // are parsed as "12".
    const BasicString<char> text(bytes.c_str());
    // Remainders 0 to 36 each pick one parse function, and 37 to 41 all go to tokenize. A first
    // byte of 45 gives 3, stringToInt32; 80 gives 38, tokenize. A new case has to take a number
    // from the default range or raise the modulus.
    switch (data[0] % 42) {
    case 0:
        run(&R::stringToBool, text);
        break;
    case 1:
        run(&R::stringToInt08, text);
        break;
    case 2:
        run(&R::stringToInt16, text);
        break;
    case 3:
        run(&R::stringToInt32, text);
        break;
    case 4:
        run(&R::stringToInt64, text);
        break;
    case 5:
        run(&R::stringToFloat32, text);
        break;
    case 6:
        run(&R::stringToFloat64, text);
        break;
    case 7:
        run(&R::stringToVec2f, text);
        break;
    case 8:
        run(&R::stringToVec2d, text);
        break;
    case 9:
        run(&R::stringToVec2i32, text);
        break;
    case 10:
        run(&R::stringToVec2u32, text);
        break;
    case 11:
        run(&R::stringToVec3f, text);
        break;
    case 12:
        run(&R::stringToVec3d, text);
        break;
    case 13:
        run(&R::stringToVec3i32, text);
        break;
    case 14:
        run(&R::stringToVec3u32, text);
        break;
    case 15:
        run(&R::stringToString, text);
        break;
    case 16:
        run(&R::stringToWString, text);
        break;
    case 17:
        run(&R::stringToVectorBool, text);
        break;
    case 18:
        run(&R::stringToVectorInt08, text);
        break;
    case 19:
        run(&R::stringToVectorInt16, text);
        break;
    case 20:
        run(&R::stringToVectorInt32, text);
        break;
    case 21:
        run(&R::stringToVectorInt64, text);
        break;
    case 22:
        run(&R::stringToVectorUInt08, text);
        break;
    case 23:
        run(&R::stringToVectorUInt16, text);
        break;
    case 24:
        run(&R::stringToVectorUInt32, text);
        break;
    case 25:
        run(&R::stringToVectorUInt64, text);
        break;
    case 26:
        run(&R::stringToVectorFloat32, text);
        break;
    case 27:
        run(&R::stringToVectorFloat64, text);
        break;
    case 28:
        run(&R::stringToVectorVec2f, text);
        break;
    case 29:
        run(&R::stringToVectorVec2d, text);
        break;
    case 30:
        run(&R::stringToVectorVec2i32, text);
        break;
    case 31:
        run(&R::stringToVectorVec2u32, text);
        break;
    case 32:
        run(&R::stringToVectorVec3f, text);
        break;
    case 33:
        run(&R::stringToVectorVec3d, text);
        break;
    case 34:
        run(&R::stringToVectorVec3i32, text);
        break;
    case 35:
        run(&R::stringToVectorVec3u32, text);
        break;
    case 36:
        run(&R::stringToVectorString, text);
        break;
    default: {
        // The text's first character is the separator.
        const char separator = bytes.empty() ? ',' : bytes[0];
        Container::Vector<BasicString<char>> pieces(Interface::getGlobalAllocator());
        // The separator itself is skipped: ",a,,b" splits "a,,b" at commas, and the gap between
        // the two commas must not come back as a piece. With a single character, c_str() + 1
        // points at the terminator, so the text is empty.
        R::tokenize(BasicString<char>(bytes.empty() ? "" : bytes.c_str() + 1), pieces, separator);
        for (const BasicString<char>& piece : pieces)
            if (piece.getLength() == 0)
                std::abort();
        break;
    }
    }
    return 0;
}
