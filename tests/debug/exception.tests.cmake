zelm_add_test(exception_test
    ${CMAKE_CURRENT_LIST_DIR}/exception_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptioncallstack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exceptionmessagebox_test.cpp)
