// A triangle of a mesh given by three vertex indices.
#pragma once

#include <cstdint>

namespace ZELM::Common::Geom {

struct IndexedTriangle
{
    std::uint32_t mIndices[3] = {0, 0, 0};
};

static_assert(sizeof(IndexedTriangle) == 12);

} // namespace ZELM::Common::Geom
