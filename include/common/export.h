// Export marking for the shared library: symbols are hidden by default and the
// public interface is marked with ZELM_COMMON_API.
#pragma once

#if defined(ZELM_COMMON_BUILDING)
#define ZELM_COMMON_API __attribute__((visibility("default")))
#else
#define ZELM_COMMON_API __attribute__((visibility("default")))
#endif

#define Z_MAX_UINT32 0xFFFFFFFFu
#define Z_MAX_UINT16 0xFFFFu
