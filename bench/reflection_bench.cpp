// The datatype registry's look-ups over 42 names beside a std::unordered_map of the same names,
// and parseValue of Vec3f and Container[Integer32] texts beside hand-written strtod/strtol loops
// over the same texts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/interface.h"
#include "common/library.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

using namespace ZELM::Common;
namespace R = ZELM::Common::Reflection::Datatype;

namespace {

// The default passed along is T(), which is zero or false for the arithmetic types registered
// here. The parse pointer may be null, as it is for the four unsigned types.
template <typename T> void scalar(R::DatatypeManager& m, const char* name, R::ParseFunction<T> parse)
{
    m.registerDatatype<T>(name, T(), parse);
}
// Same shape as scalar, but through registerNFDatatype, which the registry uses for the vector and
// string types. T() runs the default constructor here.
template <typename T> void nf(R::DatatypeManager& m, const char* name, R::ParseFunction<T> parse)
{
    m.registerNFDatatype<T>(name, T(), parse);
}
// T is the element type, not the registered one: container<int> registers Container::Vector<int>.
// The default is an empty vector, constructed with the string allocator.
template <typename T>
void container(R::DatatypeManager& m, const char* name, R::ParseFunction<Container::Vector<T>> parse)
{
    m.registerNFDatatype<Container::Vector<T>>(name, Container::Vector<T>(Library::getStringAlloc()), parse);
}

// A registry of the 42 value types under their names, in identifier order.
struct Registry
{
    // The registry object is a function-local static that outlives main's body, so main resets
    // this pointer itself before it closes the library.
    SharedPtr<R::DatatypeManager> mManager;
    // The index is the identifier's value: mNames[5] is the name of DatatypeID(5). Both sides of
    // the name benchmarks take their keys from here, so they look up the same set.
    std::vector<std::string> mNames;

    // Allocates from the library's debug allocator, so the first registry() call has to come after
    // Interface::initLibrary().
    Registry() : mManager(new (Library::getDebugAlloc()) R::DatatypeManager())
    {
        R::DatatypeManager& m = *mManager;
        scalar<bool>(m, "Boolean", &R::stringToBool);
        scalar<char>(m, "Integer08", &R::stringToInt08);
        scalar<short>(m, "Integer16", &R::stringToInt16);
        scalar<int>(m, "Integer32", &R::stringToInt32);
        scalar<long long>(m, "Integer64", &R::stringToInt64);
        // Nothing here parses these four by themselves, so they carry no parse function. Their
        // container forms further down do have one.
        scalar<unsigned char>(m, "UnsignedInteger08", nullptr);
        scalar<unsigned short>(m, "UnsignedInteger16", nullptr);
        scalar<unsigned int>(m, "UnsignedInteger32", nullptr);
        scalar<unsigned long long>(m, "UnsignedInteger64", nullptr);
        scalar<float>(m, "Float", &R::stringToFloat32);
        scalar<double>(m, "Double", &R::stringToFloat64);
        nf<Math::Vec2<float>>(m, "Vec2f", &R::stringToVec2f);
        nf<Math::Vec2<double>>(m, "Vec2d", &R::stringToVec2d);
        nf<Math::Vec2<int>>(m, "Vec2i32", &R::stringToVec2i32);
        nf<Math::Vec2<unsigned int>>(m, "Vec2u32", &R::stringToVec2u32);
        nf<Math::Vec3<float>>(m, "Vec3f", &R::stringToVec3f);
        nf<Math::Vec3<double>>(m, "Vec3d", &R::stringToVec3d);
        nf<Math::Vec3<int>>(m, "Vec3i32", &R::stringToVec3i32);
        nf<Math::Vec3<unsigned int>>(m, "Vec3u32", &R::stringToVec3u32);
        nf<BasicString<char>>(m, "String", &R::stringToString);
        nf<BasicString<wchar_t>>(m, "WString", &R::stringToWString);
        container<bool>(m, "Container[Boolean]", &R::stringToVectorBool);
        container<char>(m, "Container[Integer08]", &R::stringToVectorInt08);
        container<short>(m, "Container[Integer16]", &R::stringToVectorInt16);
        container<int>(m, "Container[Integer32]", &R::stringToVectorInt32);
        container<long long>(m, "Container[Integer64]", &R::stringToVectorInt64);
        container<unsigned char>(m, "Container[UnsignedInteger08]", &R::stringToVectorUInt08);
        container<unsigned short>(m, "Container[UnsignedInteger16]", &R::stringToVectorUInt16);
        container<unsigned int>(m, "Container[UnsignedInteger32]", &R::stringToVectorUInt32);
        container<unsigned long long>(m, "Container[UnsignedInteger64]", &R::stringToVectorUInt64);
        container<float>(m, "Container[Float]", &R::stringToVectorFloat32);
        container<double>(m, "Container[Double]", &R::stringToVectorFloat64);
        container<Math::Vec2<float>>(m, "Container[Vec2f]", &R::stringToVectorVec2f);
        container<Math::Vec2<double>>(m, "Container[Vec2d]", &R::stringToVectorVec2d);
        container<Math::Vec2<int>>(m, "Container[Vec2i32]", &R::stringToVectorVec2i32);
        container<Math::Vec2<unsigned int>>(m, "Container[Vec2u32]", &R::stringToVectorVec2u32);
        container<Math::Vec3<float>>(m, "Container[Vec3f]", &R::stringToVectorVec3f);
        container<Math::Vec3<double>>(m, "Container[Vec3d]", &R::stringToVectorVec3d);
        container<Math::Vec3<int>>(m, "Container[Vec3i32]", &R::stringToVectorVec3i32);
        container<Math::Vec3<unsigned int>>(m, "Container[Vec3u32]", &R::stringToVectorVec3u32);
        container<BasicString<char>>(m, "Container[String]", &R::stringToVectorString);
        container<BasicString<wchar_t>>(m, "Container[WString]", nullptr);
        // Walks identifiers 0 to count - 1, which relies on the manager numbering its types
        // without gaps from zero. Each name is copied into a std::string before the temporary it
        // came from ends with the statement.
        for (unsigned int id = 0; id < m.getDatatypeCount(); ++id)
            mNames.emplace_back(m.getDatatypeName(R::DatatypeID(id)).c_str());
    }
};

// Built on the first call and shared by every benchmark in this program. After main resets
// mManager the object still exists but holds no manager, so no benchmark may run past that point.
Registry& registry()
{
    static Registry instance;
    return instance;
}

void BM_DatatypeIDByName_Ours(benchmark::State& state)
{
    R::DatatypeManager& manager = *registry().mManager;
    // The keys are converted before the timed loop, so building a BasicString is not counted as
    // part of a look-up.
    std::vector<BasicString<char>> keys;
    for (const std::string& name : registry().mNames)
        keys.emplace_back(name.c_str());
    for (auto _ : state)
        for (const BasicString<char>& key : keys)
            benchmark::DoNotOptimize(manager.getDatatypeID(key));
    // One iteration is a pass over all the names, so the item count is iterations times keys: 10
    // iterations over 42 names make 420 look-ups, and the reported rate is per look-up.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
}
void BM_DatatypeIDByName_UnorderedMap(benchmark::State& state)
{
    std::unordered_map<std::string, unsigned> map;
    for (unsigned int id = 0; id < registry().mNames.size(); ++id)
        map.emplace(registry().mNames[id], id);
    // These are the very strings the map was filled from, so find cannot miss and its result is
    // dereferenced without comparing it to end().
    const std::vector<std::string>& keys = registry().mNames;
    for (auto _ : state)
        for (const std::string& key : keys)
            benchmark::DoNotOptimize(map.find(key)->second);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
}
BENCHMARK(BM_DatatypeIDByName_Ours);
BENCHMARK(BM_DatatypeIDByName_UnorderedMap);

// The name comes back as a new string: the peer copies its std::string the same way.
void BM_DatatypeNameByID_Ours(benchmark::State& state)
{
    R::DatatypeManager& manager = *registry().mManager;
    // Read once outside the loop, so the timed part holds only the getDatatypeName calls and the
    // loop itself.
    const unsigned int count = manager.getDatatypeCount();
    for (auto _ : state)
        for (unsigned int id = 0; id < count; ++id)
            benchmark::DoNotOptimize(manager.getDatatypeName(R::DatatypeID(id)));
    state.SetItemsProcessed(state.iterations() * count);
}
void BM_DatatypeNameByID_UnorderedMap(benchmark::State& state)
{
    std::unordered_map<unsigned, std::string> map;
    for (unsigned int id = 0; id < registry().mNames.size(); ++id)
        map.emplace(id, registry().mNames[id]);
    const unsigned int count = static_cast<unsigned int>(map.size());
    for (auto _ : state)
        for (unsigned int id = 0; id < count; ++id) {
            // A copy, not a reference, to match the new string on the other side. Common
            // std::string implementations keep short names such as "Float" inside the object, so
            // only longer ones such as "Container[UnsignedInteger16]" cost an allocation.
            std::string name = map.find(id)->second;
            benchmark::DoNotOptimize(name);
        }
    state.SetItemsProcessed(state.iterations() * count);
}
// What a name's copy alone costs: a BasicString always takes a block from its allocator.
void BM_DatatypeNameCopyOnly_Ours(benchmark::State& state)
{
    std::vector<BasicString<char>> names;
    for (const std::string& name : registry().mNames)
        names.emplace_back(name.c_str());
    for (auto _ : state)
        for (const BasicString<char>& name : names) {
            // The copy dies at the end of each inner pass, so the time covers giving the block
            // back as well as taking it.
            BasicString<char> copy(name);
            benchmark::DoNotOptimize(copy);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}
BENCHMARK(BM_DatatypeNameByID_Ours);
BENCHMARK(BM_DatatypeNameByID_UnorderedMap);
BENCHMARK(BM_DatatypeNameCopyOnly_Ours);

// The texts cover all three separators, and also signs, an exponent (1e3) and a number without a
// decimal point (42). Both parsers read the same four.
const char* const kVec3Texts[] = {"1.5 2.25 -3.125", "(10.75,-0.5,1e3)", "(0.001/42/-7.25)", "3.14159 2.71828 1.41421"};

void BM_ParseVec3f_Ours(benchmark::State& state)
{
    // Name to identifier to type object is resolved once, ahead of the loop, so only parsing and
    // destroying are timed.
    R::DatatypeBase* vec3 = registry().mManager->getDatatype(registry().mManager->getDatatypeID("Vec3f"));
    const SharedPtr<Memory::Allocator>& allocator = Library::getTempAlloc();
    std::vector<BasicString<char>> texts(std::begin(kVec3Texts), std::end(kVec3Texts));
    for (auto _ : state)
        for (const BasicString<char>& text : texts) {
            // The value comes back as an untyped pointer made with the given allocator. It has to
            // go to destroyValue of the same type object with that same allocator, which happens
            // before the next text is parsed.
            void* value = vec3->parseValue(text, allocator);
            benchmark::DoNotOptimize(value);
            vec3->destroyValue(value, allocator);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(texts.size()));
}

// The same three forms with strtof: blanks, "(a,b,c)" or "(a/b/c)".
Math::Vec3<float> strtodVec3(const char* text)
{
    Math::Vec3<float> value;
    // Pointers in x, y, z order let one loop fill the components in the order the text lists them.
    float* components[] = {&value.mX, &value.mY, &value.mZ};
    const char* p = text;
    const bool parenthesised = *p == '(';
    if (parenthesised)
        ++p;
    // For "(0.001/42/-7.25)" the bracket is skipped, strtof reads 0.001 and stops at the slash,
    // the slash is stepped over, and so on until -7.25 stops at the closing bracket, which is left
    // unread. In the blank-separated form strtof skips the blanks itself.
    for (float* component : components) {
        char* end;
        *component = std::strtof(p, &end);
        // strtof leaves end at p when it finds no number. The loop then stops, and the remaining
        // components are not read from the text.
        if (end == p)
            break;
        p = end;
        // Separators are skipped only in the bracketed form. In a bare "1.5,2,3" the comma would
        // stay in place, and the second strtof would convert nothing.
        if (parenthesised && (*p == ',' || *p == '/'))
            ++p;
    }
    return value;
}

void BM_ParseVec3f_Strtod(benchmark::State& state)
{
    std::vector<std::string> texts(std::begin(kVec3Texts), std::end(kVec3Texts));
    for (auto _ : state)
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(strtodVec3(text.c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(texts.size()));
}
BENCHMARK(BM_ParseVec3f_Ours);
BENCHMARK(BM_ParseVec3f_Strtod);

// Builds the braced, semicolon-separated text both container parsers read: integerList(3) gives
// "{-100000;-92081;-84162}", and a count of 0 gives "{}". The values turn positive from i = 13
// (2947), so the longer lists mix signs and digit counts. At 1024 elements the largest is 8001137,
// well inside int.
std::string integerList(int count)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ';';
        text += std::to_string(i * 7919 - 100000);
    }
    return text + "}";
}

void BM_ParseContainerInteger32_Ours(benchmark::State& state)
{
    R::DatatypeBase* ints =
        registry().mManager->getDatatype(registry().mManager->getDatatypeID("Container[Integer32]"));
    const SharedPtr<Memory::Allocator>& allocator = Library::getTempAlloc();
    // The text is built once from the benchmark's argument, which is the number of elements.
    const BasicString<char> text(integerList(static_cast<int>(state.range(0))).c_str());
    for (auto _ : state) {
        void* value = ints->parseValue(text, allocator);
        benchmark::DoNotOptimize(value);
        ints->destroyValue(value, allocator);
    }
    // Counts integers, not texts, so rates for 8, 64 and 1024 elements can be compared directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseContainerInteger32_Strtol(benchmark::State& state)
{
    const std::string text = integerList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Created anew in every iteration, so growth and release are timed, just as the other side
        // builds and destroys a whole container each time.
        std::vector<int> values;
        // Starts one past the opening brace.
        const char* p = text.c_str() + 1;
        while (*p && *p != '}') {
            char* end;
            values.push_back(static_cast<int>(std::strtol(p, &end, 10)));
            // In "-92081;-84162}" the first number ends at the semicolon, so p moves one past it.
            // The last ends at the brace, so p stays there.
            p = *end == ';' ? end + 1 : end;
            // p equals end whenever no semicolon followed the number, which in these texts means
            // the closing brace. It also keeps the loop finite: on a character strtol cannot read,
            // p would never advance and zeros would be appended without end.
            if (end == p && *p != ';')
                break;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Both sides must keep the same arguments, or their results no longer pair up by size.
BENCHMARK(BM_ParseContainerInteger32_Ours)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_ParseContainerInteger32_Strtol)->Arg(8)->Arg(64)->Arg(1024);

} // namespace

int main(int argc, char** argv)
{
    Interface::initLibrary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Registers the types now, after the library is up and before any benchmark starts, so no
    // benchmark's set-up includes it.
    registry();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The static registry is destroyed only after main returns, which would release the manager
    // after the library had closed. Dropping it here keeps the release ahead of closeLibrary().
    registry().mManager.reset();
    Interface::closeLibrary();
    return 0;
}
