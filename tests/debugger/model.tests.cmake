zelm_add_test(debuggermodel_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/variable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variabletype_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp)
zelm_add_test(debuggermodulerequests_test LABELS threading ${CMAKE_CURRENT_LIST_DIR}/modulerequests_test.cpp)
zelm_add_test(debuggermodelmemory_test ${CMAKE_CURRENT_LIST_DIR}/modelmemory_test.cpp)
