zelm_add_test(countpolicy_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/countpolicy_test.cpp)
