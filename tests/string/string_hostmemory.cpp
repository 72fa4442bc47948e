// The strings part of the host-memory workload: narrow and wide texts, numbers, case.
#include "common/string.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

void workStrings(Outcome& outcome)
{
    BasicString<char> text("Hello");
    text += BasicString<char>(", World");
    const BasicString<char> lower = toLower(text);
    const BasicString<char> part = text.substring(7, 5);
    BasicString<wchar_t> wide("wide text");
    wide += BasicString<wchar_t>(L" more");
    const BasicString<char> number(12345);
    outcome.strings = lower == "hello, world" && part == "World" && wide.getLength() == 14 &&
                      text.find(BasicString<char>("World"), 0) == 7 && number == "12345" &&
                      isTrueString(BasicString<char>("TRUE"));
}

} // namespace ZelmTest::HostMemory
