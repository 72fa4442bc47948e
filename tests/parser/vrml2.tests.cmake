zelm_add_test(vrml2_test
    ${CMAKE_CURRENT_LIST_DIR}/vrml2_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vrml2_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vrml2_nodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vrml2_meshgen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vrml2_sweep_test.cpp)
