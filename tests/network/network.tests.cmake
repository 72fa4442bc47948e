zelm_add_test(message_test ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp ${CMAKE_CURRENT_LIST_DIR}/streamidsdatatype_test.cpp)
zelm_add_test(sockets_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/sockets_test.cpp)
zelm_add_test(reactor_test ${CMAKE_CURRENT_LIST_DIR}/reactor_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tcppacketsendhandler_test.cpp)
