// The main of every benchmark program that needs nothing of its own: the library is
// initialised around the run and closed on every way out.
#include <benchmark/benchmark.h>

#include "common/interface.h"

namespace {
struct LibraryScope
{
    LibraryScope() { ZELM::Common::Interface::initLibrary(); }
    ~LibraryScope() { ZELM::Common::Interface::closeLibrary(); }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};
} // namespace

int main(int argc, char** argv)
{
    // Static, so that exit() from inside the benchmark library (--help, a bad flag) closes it too.
    static const LibraryScope library;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
