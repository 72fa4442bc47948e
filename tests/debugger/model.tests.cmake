zelm_add_test(debuggermodel_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/variable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp)
