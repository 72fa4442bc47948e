// Unloading the library with reflection still initialised: the "ReflectionInterface" counter
// reports first, then the installed manager goes, before the library's own slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/callback/assertcallback.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/reflection/reflectioninterface.h"

namespace {

namespace Reflect = ZELM::Common::Reflection::Datatype;
using ZELM::Common::SharedPtr;

class PrintingCallback : public ZELM::Common::Callback::AssertCallback
{
public:
    void showAssert(const char* text, const char* file, unsigned int) override
    {
        std::fprintf(stderr, "[%s] %s\n", file, text);
    }
};

// A value type that says when the datatype holding its default value dies.
struct Witness
{
    bool mArmed = false;
    ~Witness()
    {
        if (mArmed)
            std::fprintf(stderr, "manager released\n");
    }
};

TEST(ReflectionUnloadDeathTest, CounterReportsThenTheManagerGoes)
{
    EXPECT_DEATH(
        {
            ZELM::Common::Interface::initLibrary();
            ZELM::Common::Interface::setAssertCallback(
                SharedPtr<ZELM::Common::Callback::AssertCallback>(new PrintingCallback));
            SharedPtr<Reflect::DatatypeManager> manager(new (ZELM::Common::Library::getDebugAlloc())
                                                            Reflect::DatatypeManager());
            Witness witness;
            witness.mArmed = true;
            manager->registerNFDatatype<Witness>("Witness", witness);
            witness.mArmed = false;
            ZELM::Common::Reflection::ReflectionInterface::init(manager);
            manager.reset();
            std::exit(0);
        },
        "\\[common/utility/initcounter\\] mInitCount == 0\nError Message: ReflectionInterface still has 1 "
        "initialisations left! \nmanager released\n(.|\n)*Common still has 1 initialisations left! ");
}

} // namespace
