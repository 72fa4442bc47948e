zelm_add_test(debuggerconversation_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/conversation_test.cpp)
