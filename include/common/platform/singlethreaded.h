// Whether the process has had only one thread so far, so that counts may skip atomic operations.
#pragma once

#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define ZELM_HAVE_SINGLE_THREADED_FLAG 1
#endif
#endif

namespace ZELM::Common::Platform {

// True while the process has only ever run one thread; false once a second thread was
// created, and always false where the C runtime cannot tell. The change to false happens in
// the only thread, before the new one starts, so plain updates made while this held are seen
// by every later thread.
inline bool isSingleThreaded() noexcept
{
#if defined(ZELM_HAVE_SINGLE_THREADED_FLAG)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

} // namespace ZELM::Common::Platform
