zelm_add_test(spinlock_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/spinlock_test.cpp)
