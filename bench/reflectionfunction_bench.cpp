// A registered member call by identifier with two arguments beside a direct call and a
// std::function call, and a name-and-signature look-up among 1,000 declarations beside a
// std::unordered_map keyed by name and signature.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/interface.h"
#include "common/library.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"

using namespace ZELM::Common;
namespace R = ZELM::Common::Reflection::Datatype;
namespace F = ZELM::Common::Reflection::Function;

namespace {

// combine reads a member, so each way of calling it has to deliver the object as well as the two
// arguments. With the values used below, 3 and 1.25, it returns 0.5 + 3 * 1.25 = 4.25.
struct Probe
{
    float combine(int count, float weight) { return bias + static_cast<float>(count) * weight; }
    float bias = 0.5f;
};

// Publishes a datatype manager through the static ReflectionInterface::mDatatypeManager for as
// long as it lives. It registers the int and float that Probe::combine uses, and the double and
// bool that Declarations adds. Two pointers share the manager: the destructor body clears the
// static one, and the member releases its own share afterwards.
struct Fixture
{
    SharedPtr<R::DatatypeManager> mManager;

    Fixture() : mManager(new (Library::getDebugAlloc()) R::DatatypeManager())
    {
        mManager->registerDatatype<int>("Integer32", 0);
        mManager->registerDatatype<unsigned int>("UnsignedInteger32", 0u);
        mManager->registerDatatype<float>("Float", 0.0f);
        mManager->registerDatatype<double>("Double", 0.0);
        mManager->registerDatatype<bool>("Boolean", false);
        Reflection::ReflectionInterface::mDatatypeManager = mManager;
    }
    ~Fixture() { Reflection::ReflectionInterface::mDatatypeManager.reset(); }
};

// A plain pointer, so that main decides when the fixture goes. A static object would be destroyed
// only after main had closed the library.
Fixture* gFixture = nullptr;

// The one allocator behind the registrars, signatures and argument lists in these benchmarks.
const SharedPtr<Memory::Allocator>& alloc()
{
    return Library::getDebugAlloc();
}

// Times a complete call through the registrar: storing both arguments, then invoking by
// identifier. Registration and the signature query stay outside the loop, so no name is looked up
// while timing.
void BM_Registrar_CallMember2(benchmark::State& state)
{
    F::FunctionRegistrar registrar(alloc());
    const F::FunctionID id = registrar.registerFunction("Combine", &Probe::combine);
    Container::Vector<R::DatatypeID> signature(alloc());
    // Fills signature with the function's argument types. The argument list is built from it, so
    // this has to come first.
    registrar.getArgumentSignature(signature, id);
    F::FunctionArgumentList arguments(signature, alloc());
    Probe probe;
    int count = 3;
    float weight = 1.25f;
    float result = 0.0f;
    for (auto _ : state) {
        // Makes the compiler treat count as possibly changed in every pass, so it cannot fold the
        // arguments into constants. The direct and std::function versions do the same.
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(weight);
        // Values are handed over by address and position, in the order of combine's parameters:
        // slot 0 is the int, slot 1 the float. The pointed-to type has to match the slot.
        arguments.setValue(&count, 0);
        arguments.setValue(&weight, 1);
        registrar.callFunction(&result, id, &probe, arguments);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Registrar_CallMember2);

// Same set-up as BM_Registrar_CallMember2, but the arguments are stored once before the loop. The
// gap between the two results is roughly the cost of refilling the list for each call.
void BM_Registrar_InvokeOnly2(benchmark::State& state)
{
    F::FunctionRegistrar registrar(alloc());
    const F::FunctionID id = registrar.registerFunction("Combine", &Probe::combine);
    Container::Vector<R::DatatypeID> signature(alloc());
    registrar.getArgumentSignature(signature, id);
    F::FunctionArgumentList arguments(signature, alloc());
    int count = 3;
    float weight = 1.25f;
    arguments.setValue(&count, 0);
    arguments.setValue(&weight, 1);
    Probe probe;
    float result = 0.0f;
    for (auto _ : state) {
        registrar.callFunction(&result, id, &probe, arguments);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Registrar_InvokeOnly2);

// The baseline. The body of combine is visible here, so the compiler may inline it and leave just
// the arithmetic.
void BM_Direct_CallMember2(benchmark::State& state)
{
    Probe probe;
    int count = 3;
    float weight = 1.25f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(weight);
        float result = probe.combine(count, weight);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Direct_CallMember2);

void BM_StdFunction_CallMember2(benchmark::State& state)
{
    Probe probe;
    // A std::function made from a member pointer takes the object as its first argument, hence the
    // Probe& in front of combine's own parameters.
    std::function<float(Probe&, int, float)> call = &Probe::combine;
    // Hides the stored target from the compiler, which might otherwise see through the wrapper and
    // turn this into the direct call.
    benchmark::DoNotOptimize(call);
    int count = 3;
    float weight = 1.25f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(weight);
        float result = call(probe, count, weight);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_StdFunction_CallMember2);

// 1,000 declarations: 250 names with four overloads each, over a few argument types.
struct Declarations
{
    // The first three vectors run in parallel: entry i of each describes declaration i.
    std::vector<BasicString<char>> mNames;
    std::vector<Container::Vector<R::DatatypeID>> mSignatures;
    // The same signatures as plain identifier values, for the std::unordered_map side.
    std::vector<std::vector<unsigned int>> mRawSignatures;
    // Entry i is i * 617 mod 1000, starting 0, 617, 234, 851. As 617 and 1000 share no factor,
    // every declaration is queried exactly once per round.
    std::vector<unsigned int> mQueryOrder;

    Declarations()
    {
        const R::DatatypeID types[] = {GET_DATATYPE_ID(int), GET_DATATYPE_ID(float), GET_DATATYPE_ID(double),
                                       GET_DATATYPE_ID(bool)};
        for (unsigned int i = 0; i < 1000; ++i) {
            mNames.emplace_back((std::string("Function") + std::to_string(i / 4)).c_str());
            Container::Vector<R::DatatypeID> arguments(alloc());
            // Overload i % 4 takes i % 4 + 1 arguments, starting at types[i % 4] and wrapping
            // round. For i = 5 the name is "Function1" and the arguments are float, double; for i
            // = 6 they are double, bool, int. The four overloads of a name differ in length, so
            // name and signature together are unique.
            for (unsigned int a = 0; a <= i % 4; ++a)
                arguments.push_back(types[(i + a) % 4]);
            std::vector<unsigned int> raw;
            for (R::DatatypeID id : arguments)
                raw.push_back(id.getValue());
            mSignatures.push_back(arguments);
            mRawSignatures.push_back(raw);
        }
        // A fixed scattered order, so neither side profits from walking its table in order.
        for (unsigned int i = 0; i < 1000; ++i)
            mQueryOrder.push_back((i * 617u) % 1000u);
    }
};

void BM_Declarations_LookUp1000(benchmark::State& state)
{
    Declarations data;
    SharedPtr<F::FunctionDeclarationManager> declarations(
        new (alloc()) F::FunctionDeclarationManager(BasicString<char>("bench")));
    for (unsigned int i = 0; i < 1000; ++i) {
        Container::Vector<R::DatatypeID> full(alloc());
        // The declaration is created from a list with a float in front of the arguments, while the
        // look-up below passes the arguments alone.
        full.push_back(GET_DATATYPE_ID(float));
        full.insert(full.end(), data.mSignatures[i].begin(), data.mSignatures[i].end());
        declarations->createFunctionDeclaration(data.mNames[i], full);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const unsigned int query = data.mQueryOrder[next];
        // Wraps by comparison, which spares the timed loop a division. The map version steps the
        // same way, so this overhead is equal on both sides.
        next = next + 1 == data.mQueryOrder.size() ? 0 : next + 1;
        F::FunctionID id = declarations->getFunctionID(data.mNames[query], data.mSignatures[query]);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_Declarations_LookUp1000);

struct NameAndSignature
{
    std::string mName;
    std::vector<unsigned int> mSignature;
    // Compares the name and then the whole signature, which the map needs to tell apart overloads
    // that share a name.
    bool operator==(const NameAndSignature&) const = default;
};
struct NameAndSignatureHash
{
    std::size_t operator()(const NameAndSignature& key) const
    {
        std::size_t hash = std::hash<std::string>()(key.mName);
        // Multiplying before each addition makes the order of identifiers count: after a name hash
        // h, {1, 2} gives 961h + 33 and {2, 1} gives 961h + 63. Overflow simply wraps, as
        // std::size_t is unsigned.
        for (unsigned int id : key.mSignature)
            hash = hash * 31 + id;
        return hash;
    }
};

void BM_UnorderedMap_LookUp1000(benchmark::State& state)
{
    Declarations data;
    std::unordered_map<NameAndSignature, unsigned int, NameAndSignatureHash> map;
    // Keys are built ahead of the loop, so the timed part hashes and compares but constructs no
    // strings or vectors.
    std::vector<NameAndSignature> queries;
    for (unsigned int i = 0; i < 1000; ++i) {
        NameAndSignature key{data.mNames[i].c_str(), data.mRawSignatures[i]};
        map.emplace(key, i);
        queries.push_back(key);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const NameAndSignature& query = queries[data.mQueryOrder[next]];
        next = next + 1 == data.mQueryOrder.size() ? 0 : next + 1;
        auto found = map.find(query);
        // Every query was inserted above, so the fallback value is not reached. The check stays in
        // the timed path as part of an ordinary look-up.
        unsigned int id = found == map.end() ? 0xFFFFFFFFu : found->second;
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_UnorderedMap_LookUp1000);

} // namespace

int main(int argc, char** argv)
{
    Interface::initLibrary();
    // Needs the library's allocator, so it follows initLibrary(), and it has to exist before the
    // benchmarks use the registered types.
    gFixture = new Fixture();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Clears the static manager pointer and releases the manager while the library is still open.
    delete gFixture;
    Interface::closeLibrary();
    return 0;
}
