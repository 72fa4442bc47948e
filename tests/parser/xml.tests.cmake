zelm_add_test(xml_test
    ${CMAKE_CURRENT_LIST_DIR}/xml_node_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_treebuilder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_treereader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xml_writer_test.cpp)
