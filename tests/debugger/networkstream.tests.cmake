zelm_add_test(networkstream_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/networkstream_test.cpp)
zelm_add_test(modulerpc_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/modulerpc_test.cpp)
