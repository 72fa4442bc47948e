# Replaces the process's malloc family (or, under a sanitizer, hooks its allocator) to count
# the default-heap allocations of a workload run over a host memory callback.
zelm_add_test(hostmemory_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/hostmemory_test.cpp)
