# Counts the process's default-heap allocations while formulas are parsed over a host memory callback.
zelm_add_test(formula_hostmemory_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/formula_hostmemory_test.cpp)
target_link_libraries(formula_hostmemory_test PRIVATE zelm_host_heap)
