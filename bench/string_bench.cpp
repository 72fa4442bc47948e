// BasicString<char> on the library's "FreeList" string allocator beside std::string on the
// program's heap: construction, appending, comparison and search on the same texts.
#include <benchmark/benchmark.h>

#include <string>

#include "common/interface.h"
#include "common/string.h"

using namespace ZELM::Common;
using String = BasicString<char>;

namespace {

// Letters run from 'a' to 'w' and start over, then the final one is replaced: length 8 with 'z'
// gives "abcdefgz". Length 0 gives an empty text, for which back() would be undefined.
std::string makeText(std::size_t length, char last)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 23);
    if (length)
        text.back() = last;
    return text;
}

template <typename S> void construct(benchmark::State& state)
{
    const std::string text = makeText(static_cast<std::size_t>(state.range(0)), 'z');
    for (auto _ : state) {
        // The string is destroyed at the end of each iteration, so releasing its storage is timed
        // along with building it.
        S s(text.c_str());
        benchmark::DoNotOptimize(s);
    }
}
void BM_StringConstruct_Ours(benchmark::State& state)
{
    construct<String>(state);
}
void BM_StringConstruct_Std(benchmark::State& state)
{
    construct<std::string>(state);
}
// The shortest text fits the in-object buffer of the common std::string implementations; the two
// longer ones need heap memory there.
BENCHMARK(BM_StringConstruct_Ours)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StringConstruct_Std)->Arg(8)->Arg(64)->Arg(1024);

// 100 pieces of 8 characters onto an empty string.
template <typename S> void append(benchmark::State& state)
{
    const S piece("abcdefgh");
    for (auto _ : state) {
        // A new string each time, so the growth from 0 to 800 characters is part of the
        // measurement.
        S s("");
        for (int i = 0; i < 100; ++i)
            s += piece;
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
void BM_StringAppend_Ours(benchmark::State& state)
{
    append<String>(state);
}
void BM_StringAppend_Std(benchmark::State& state)
{
    append<std::string>(state);
}
BENCHMARK(BM_StringAppend_Ours);
BENCHMARK(BM_StringAppend_Std);

// Equality of equal texts and ordering of texts that differ in the last character.
template <typename S> void compare(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    // a and b are built separately from equal texts, not copied from each other. c differs only at
    // the end, so with length 16 the ordering is decided after 15 equal characters.
    const S a(makeText(length, 'x').c_str());
    const S b(makeText(length, 'x').c_str());
    const S c(makeText(length, 'y').c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a == b);
        benchmark::DoNotOptimize(a < c);
    }
}
void BM_StringCompare_Ours(benchmark::State& state)
{
    compare<String>(state);
}
void BM_StringCompare_Std(benchmark::State& state)
{
    compare<std::string>(state);
}
BENCHMARK(BM_StringCompare_Ours)->Arg(16)->Arg(256);
BENCHMARK(BM_StringCompare_Std)->Arg(16)->Arg(256);

// A pattern found only at the end of a 4 KiB text.
template <typename S, typename Find> void search(benchmark::State& state, Find find)
{
    // The match is at index 4096. An 'n' turns up every 23 letters before it, but an 'o' follows,
    // so those candidates fail at their second character.
    const S text((makeText(4096, 'a') + "needle").c_str());
    const S pattern("needle");
    for (auto _ : state)
        benchmark::DoNotOptimize(find(text, pattern));
}
void BM_StringFind_Ours(benchmark::State& state)
{
    search<String>(state, [](const String& t, const String& p) { return t.find(p, 0); });
}
void BM_StringFind_Std(benchmark::State& state)
{
    search<std::string>(state, [](const std::string& t, const std::string& p) { return t.find(p, 0); });
}
BENCHMARK(BM_StringFind_Ours);
BENCHMARK(BM_StringFind_Std);

} // namespace
