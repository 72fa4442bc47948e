// The built-in datatypes at work: one init/close cycle that registers all 42 with their 160
// members; a Vec3f addition through the datatype's operator and a Vec2f GetLength through
// callFunction beside the same operations written directly; a Container[Vec3f] of 100,000
// elements serialised and read back beside a memcpy of the same floats there and back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/interface.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/reflectioninterface.h"
#include "common/serialize/binaryserializestorage.h"

using namespace ZELM::Common;
namespace R = ZELM::Common::Reflection;

namespace {

// The built-in table installed for one benchmark.
struct Installed
{
    // The destructor body runs before members are destroyed, so this reference still holds the
    // manager while close() runs.
    SharedPtr<R::Datatype::DatatypeManager> mManager;

    // The manager must exist before init, which is handed the shared pointer. init and close are
    // static and act on state shared by the whole program, so a benchmark keeps one Installed for
    // its whole run and declares it before everything that uses the datatypes.
    Installed() : mManager(new (Library::getDebugAlloc()) R::Datatype::DatatypeManager())
    {
        R::ReflectionInterface::init(mManager);
    }
    ~Installed() { R::ReflectionInterface::close(); }

    // Goes from name to ID to object. The callers use the pointer unchecked, so the name must be
    // one that the built-in table registers, spelled exactly, as in "Container[Vec3f]".
    R::Datatype::DatatypeBase* datatype(const char* name) const
    {
        return mManager->getDatatype(mManager->getDatatypeID(name));
    }
};

// A whole life cycle is timed, destruction included. close() comes before the reset so that the
// local pointer is the last one left and the teardown falls within the same pass.
void BM_RegisterDefaultDatatypes(benchmark::State& state)
{
    for (auto _ : state) {
        SharedPtr<R::Datatype::DatatypeManager> manager(new (Library::getDebugAlloc()) R::Datatype::DatatypeManager());
        R::ReflectionInterface::init(manager);
        benchmark::DoNotOptimize(manager->getDatatypeCount());
        R::ReflectionInterface::close();
        // The last reference: the 42 objects and their registrars go here.
        manager.reset();
    }
}
BENCHMARK(BM_RegisterDefaultDatatypes);

void BM_Vec3fAddition_Datatype(benchmark::State& state)
{
    Installed installed;
    R::Datatype::DatatypeBase* vec3f = installed.datatype("Vec3f");
    Math::Vec3<float> left(1, 2, 3);
    const Math::Vec3<float> right(0.5f, 0.25f, 0.125f);
    for (auto _ : state) {
        // left is both result and operand, so each pass depends on the one before and the
        // additions cannot be overlapped. The values stay finite: x grows by 0.5 up to 8,388,608,
        // where a float can no longer hold the half and the sum rounds back to the same number.
        vec3f->callAddition(&left, &left, &right);
        benchmark::DoNotOptimize(left);
    }
}
BENCHMARK(BM_Vec3fAddition_Datatype);

// Same start values and the same dependency from pass to pass as the datatype version, so the
// difference between the two is the cost of going through the datatype.
void BM_Vec3fAddition_Direct(benchmark::State& state)
{
    Math::Vec3<float> left(1, 2, 3);
    const Math::Vec3<float> right(0.5f, 0.25f, 0.125f);
    for (auto _ : state) {
        left = left + right;
        benchmark::DoNotOptimize(left);
    }
}
BENCHMARK(BM_Vec3fAddition_Direct);

void BM_Vec2fGetLength_CallFunction(benchmark::State& state)
{
    Installed installed;
    R::Datatype::DatatypeBase* vec2f = installed.datatype("Vec2f");
    // One empty list serves twice: it tells getFunctionID which parameter types the wanted
    // GetLength has, and it gives the argument list its types. The two must agree.
    const Container::Vector<R::Datatype::DatatypeID> none(Library::getDebugAlloc());
    // Looked up once before the loop, so the search by name is not part of the timed call.
    const R::Function::FunctionID getLength = vec2f->getFunctionID("GetLength", none);
    R::Function::FunctionArgumentList arguments(none, Library::getDebugAlloc());
    Math::Vec2<float> vec(3, 4);
    // callFunction gets only the address, so the variable must have the function's return type,
    // here float.
    float length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vec);
        vec2f->callFunction(&length, getLength, &vec, arguments);
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_Vec2fGetLength_CallFunction);

void BM_Vec2fGetLength_Direct(benchmark::State& state)
{
    Math::Vec2<float> vec(3, 4);
    for (auto _ : state) {
        // Makes the compiler assume that vec may have changed. Without it the length of (3, 4),
        // which is 5, could be worked out once and the loop would measure nothing.
        benchmark::DoNotOptimize(vec);
        float length = vec.getLength();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_Vec2fGetLength_Direct);

// Each element is three floats, so one copy of the data is 100,000 * 3 * 4 = 1,200,000 bytes.
constexpr std::size_t kElements = 100000;

void BM_ContainerVec3f_SerializeAndRead(benchmark::State& state)
{
    Installed installed;
    R::Datatype::DatatypeBase* container = installed.datatype("Container[Vec3f]");
    Container::Vector<Math::Vec3<float>> source(Library::getDebugAlloc());
    for (std::size_t i = 0; i < kElements; ++i)
        source.push_back(Math::Vec3<float>(float(i), float(i) * 0.5f, float(i) * 0.25f));
    // Starting as a copy of source, the target already has all its elements before the first read.
    Container::Vector<Math::Vec3<float>> target(source);
    // One stream reused by every iteration, so both sides run warm.
    std::unique_ptr<Memory::MemoryStream> stream(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream(BasicString<char>("bench"), 1 << 20));
    for (auto _ : state) {
        // Back to the start, so that each pass writes over the bytes of the last one instead of
        // adding to them.
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        {
            // The inner block ends the writer's life before the reader opens the same stream. Both
            // are given little endian; with different orders the floats would come back with their
            // bytes swapped.
            Serialize::BinarySerializeStorage output(Serialize::SerializeStorage::SERIALIZEMODE_OUTPUT,
                                                     Platform::Endian::ENDIAN_LITTLE);
            output.open(stream.get());
            container->writeValue(&source, &output);
            output.close();
        }
        // Writing left the position behind the data, so the reader needs it moved back to the
        // first byte.
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        Serialize::BinarySerializeStorage input(Serialize::SerializeStorage::SERIALIZEMODE_INPUT,
                                                Platform::Endian::ENDIAN_LITTLE);
        input.open(stream.get());
        container->readValue(&target, &input);
        benchmark::DoNotOptimize(target.data());
    }
    // The data is counted once, though a pass moves it out and back. The memcpy benchmark counts
    // the same way, so the two rates can be set side by side.
    state.SetBytesProcessed(state.iterations() * kElements * 3 * sizeof(float));
}
BENCHMARK(BM_ContainerVec3f_SerializeAndRead)->Unit(benchmark::kMicrosecond);

void BM_ContainerVec3f_Memcpy(benchmark::State& state)
{
    // The same 300,000 floats as the container holds, but in one flat array, with buffer standing
    // in for the stream.
    std::vector<float> source(kElements * 3);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = float(i);
    std::vector<float> buffer(source.size());
    std::vector<float> target(source.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), source.data(), source.size() * sizeof(float));
        // Tells the compiler that memory may have been read or written here, so it has to finish
        // the first copy and cannot fold the two into one.
        benchmark::ClobberMemory();
        std::memcpy(target.data(), buffer.data(), buffer.size() * sizeof(float));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * kElements * 3 * sizeof(float));
}
BENCHMARK(BM_ContainerVec3f_Memcpy)->Unit(benchmark::kMicrosecond);

} // namespace
