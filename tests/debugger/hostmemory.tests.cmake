# Counts the process's default-heap allocations while a client talks to the server over a host
# memory callback.
zelm_add_test(debuggerhostmemory_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/hostmemory_test.cpp)
target_link_libraries(debuggerhostmemory_test PRIVATE zelm_host_heap)
