// Small platform services the lock and assertion code needs: thread identity,
// futex-style waiting and the C runtime's assertion-failure routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/export.h"

namespace ZELM::Common::Platform {

// A non-zero token that identifies the calling thread while it lives (the same in every module).
ZELM_COMMON_API std::uintptr_t currentThreadTokenSlow();
inline std::uintptr_t currentThreadToken()
{
#if defined(__x86_64__) && defined(__linux__)
    // The thread control block starts with a pointer to itself: one load, no call.
    std::uintptr_t self;
    asm("mov %%fs:0, %0" : "=r"(self));
    return self;
#else
    return currentThreadTokenSlow();
#endif
}

// Blocks while *word == expected (spurious wake-ups possible).
ZELM_COMMON_API void waitOnAddress(std::atomic<std::uint32_t>* word, std::uint32_t expected);
// Wakes one thread blocked in waitOnAddress on word.
ZELM_COMMON_API void wakeOneOnAddress(std::atomic<std::uint32_t>* word);
// A hint to the processor inside a spin loop.
ZELM_COMMON_API void spinPause();

// A key whose hook runs hook(value) when a thread that set a non-null value for it ends.
ZELM_COMMON_API unsigned int createThreadExitKey(void (*hook)(void*));
ZELM_COMMON_API void setThreadExitValue(unsigned int key, void* value);

// The C runtime's assertion-failure routine: prints the report to standard error and aborts.
[[noreturn]] ZELM_COMMON_API void assertFailure(const char* text, const char* file, unsigned int line);

} // namespace ZELM::Common::Platform
