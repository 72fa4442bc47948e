// The main of every benchmark program that needs nothing of its own: the library is
// initialised around the run.
#include <benchmark/benchmark.h>

#include "common/interface.h"

int main(int argc, char** argv)
{
    ZELM::Common::Interface::initLibrary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZELM::Common::Interface::closeLibrary();
    return 0;
}
