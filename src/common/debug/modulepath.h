// The module path of a source file without building a string, for reports that must not take
// memory from the default heap.
#pragma once

#include <string_view>

namespace ZELM::Common::Debug {

// The part of sourceFile that names its module ("common/io/stream" of
// ".../src/common/io/stream.cpp"); a view into sourceFile.
std::string_view modulePathView(std::string_view sourceFile);

} // namespace ZELM::Common::Debug
