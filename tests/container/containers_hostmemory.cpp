// The containers part of the host-memory workload: each container on the temporary allocator.
#include "common/container/idvector.h"
#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/container/orderedset.h"
#include "common/container/segmentvector.h"
#include "common/container/vector.h"
#include "common/library.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

// Grows and queries each container, then folds all the results into one flag, so a single wrong
// size or lookup clears it.
void workContainers(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Container::Vector<int> vector(temp);
    Container::List<BasicString<char>> list(temp);
    Container::StringLookUp<int> lookUp(temp);
    Container::OrderedSet<int> set(temp);
    Container::IDVector<int*> ids(temp);
    Container::SegmentVector<int> segments(temp);
    int values[3] = {1, 2, 3};
    for (int i = 0; i < 3000; ++i) {
        vector.push_back(i);
        segments.push_back(i);
        // Each value from 0 to 49 arrives 60 times, so the set must end with 50 elements.
        set.insert(i % 50);
    }
    for (int i = 0; i < 20; ++i) {
        list.push_back(BasicString<char>(i));
        lookUp.insert(BasicString<char>(i), i);
    }
    for (int& value : values)
        ids.add(&value);
    ids.remove(1);
    int found = 0;
    // Identifier 1 was freed above and must be the next one handed out. The add comes last in the
    // && chain, so it runs only when the earlier checks held.
    outcome.containers = vector.size() == 3000 && segments.size() == 3000 && set.size() == 50 && list.size() == 20 &&
                         lookUp.find(BasicString<char>("7"), found) && found == 7 && ids.add(&values[1]) == 1;
}

} // namespace ZelmTest::HostMemory
