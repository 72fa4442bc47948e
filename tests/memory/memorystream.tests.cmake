zelm_add_test(memorystream_test ${CMAKE_CURRENT_LIST_DIR}/memorystream_test.cpp)
