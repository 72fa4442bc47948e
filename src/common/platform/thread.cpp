/*
 * Gives threads an identity, an exit hook and a way to sleep on a 32-bit word, through pthread
 * calls and the Linux futex. The two futex calls only sleep and wake: callers change the word
 * themselves, before they wake a waiter. A failed assertion ends the process.
 */
#include "common/platform/thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ZELM::Common::Platform {

std::uintptr_t currentThreadTokenSlow()
{
    return static_cast<std::uintptr_t>(pthread_self());
}

void waitOnAddress(std::atomic<std::uint32_t>* word, std::uint32_t expected)
{
    // Returns at once when the word no longer holds expected, and may also return early on a
    // signal, so callers must check the word again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeOneOnAddress(std::atomic<std::uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

unsigned int createThreadExitKey(void (*hook)(void*))
{
    pthread_key_t key;
    if (pthread_key_create(&key, hook) != 0)
        assertFailure("pthread_key_create failed", __FILE__, __LINE__);
    return static_cast<unsigned int>(key);
}

void setThreadExitValue(unsigned int key, void* value)
{
    // At thread exit the key's hook runs only where this value is not null.
    pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void assertFailure(const char* text, const char* file, unsigned int line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", text ? text : "", file ? file : "", line);
    std::fflush(stderr);
    std::abort();
}

} // namespace ZELM::Common::Platform
