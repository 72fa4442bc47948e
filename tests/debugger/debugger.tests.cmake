zelm_add_test(dispatcher_test ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp)
zelm_add_test(mutexgate_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/mutexgate_test.cpp)
zelm_add_test(debuggerserver_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/packetreceiver_test.cpp)
zelm_add_test(rpc_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/rpc_test.cpp)
zelm_add_test(debuggerserveroom_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/serveroom_test.cpp)
