// A named count of initialisations: only the first init acts, only the matching last deinit
// tears down.
#pragma once

#include <cstdint>

#include "common/export.h"

namespace ZELM::Common {

class ZELM_COMMON_API InitCounter
{
public:
    // The name is cut to its first 27 characters.
    explicit InitCounter(const char* name);
    // Reports when initialisations are left.
    ~InitCounter();

    InitCounter(const InitCounter&) = delete;
    InitCounter& operator=(const InitCounter&) = delete;

    // True when the count has become 1.
    bool init();
    // True when the count has become 0; reports and stays at 0 when already 0.
    bool deinit();

    std::uint32_t getInitCount() const { return mInitCount; }
    const char* getName() const { return mName; }

private:
    std::uint32_t mInitCount = 0;
    char mName[28];
};

} // namespace ZELM::Common
