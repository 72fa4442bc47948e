// Lists the built-in datatypes with their identifiers, then registers and calls a host function
// over them: first without this executable's own datatype slots (refused), then after joining.
#include <atomic>
#include <cstdio>

#include "common/callback/assertcallback.h"
#include "common/container/vector.h"
#include "common/interface.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"

using namespace ZELM::Common;
using Reflection::Datatype::DatatypeID;

namespace {

class PrintingAssert : public Callback::AssertCallback
{
public:
    void showAssert(const char* text, const char* file, unsigned int line) override
    {
        std::printf("  report (%s:%u): %s\n", file, line, text);
        ++mReports;
    }
    std::atomic<int> mReports{0};
};

float scale(float value, int factor)
{
    return value * static_cast<float>(factor);
}

int run(PrintingAssert& reports)
{
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    SharedPtr<Reflection::Datatype::DatatypeManager> manager(new (allocator) Reflection::Datatype::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);

    for (std::uint32_t id = 0; id < manager->getDatatypeCount(); ++id)
        std::printf("%2u %s\n", id, manager->getDatatypeName(DatatypeID(id)).c_str());

    int failures = manager->getDatatypeCount() != 42;
    {
        // The built-ins are registered, but through the library's slots: this executable's slots
        // for float and int are still empty, so typed registration cannot name the types.
        Reflection::Function::FunctionRegistrar registrar(allocator);
        std::puts("registering scale(float, int) before joining:");
        const bool refused = registrar.registerFunction("scale", &scale).getValue() == 0xFFFFFFFFu;
        failures += !refused || reports.mReports.load() == 0;
        reports.mReports = 0;

        // Joining the built-ins in this executable: the same objects and identifiers, no new types.
        manager->registerDatatype<float>("Float", 0.0f);
        manager->registerDatatype<int>("Integer32", 0);
        std::printf("after joining: Float is %u, Integer32 is %u, still %u datatypes\n",
                    GET_DATATYPE_ID(float).getValue(), GET_DATATYPE_ID(int).getValue(), manager->getDatatypeCount());
        const Reflection::Function::FunctionID function = registrar.registerFunction("scale", &scale);
        failures += function.getValue() == 0xFFFFFFFFu;

        // A call by name: look the declaration up by its argument types, fill a list, call.
        Container::Vector<DatatypeID> signature(allocator);
        signature.push_back(GET_DATATYPE_ID(float));
        signature.push_back(GET_DATATYPE_ID(int));
        const Reflection::Function::FunctionID found = registrar.getFunctionID("scale", signature);
        Reflection::Function::FunctionArgumentList arguments(signature, allocator);
        float value = 1.5f;
        int factor = 4;
        arguments.setValue(&value, 0);
        arguments.setValue(&factor, 1);
        float result = 0.0f;
        registrar.callFunction(&result, found, nullptr, arguments);
        std::printf("scale(1.5, 4) = %g\n", result);
        failures += found != function || result != 6.0f;
    }
    Reflection::ReflectionInterface::close();
    return failures;
}

} // namespace

int main()
{
    Interface::initLibrary();
    SharedPtr<PrintingAssert> reports(new PrintingAssert());
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>(reports));
    int failures = run(*reports);
    // Installed until the library is closed, so the reports of the shut-down reach it too.
    Interface::closeLibrary();
    Interface::setAssertCallback(SharedPtr<Callback::AssertCallback>());
    failures += reports->mReports.load();
    if (failures == 0)
        std::puts("datatypes example ok");
    return failures == 0 ? 0 : 1;
}
