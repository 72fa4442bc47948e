zelm_add_test(idvector_test ${CMAKE_CURRENT_LIST_DIR}/idvector_test.cpp)
