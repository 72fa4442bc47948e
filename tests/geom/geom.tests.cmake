zelm_add_test(geom_test
    ${CMAKE_CURRENT_LIST_DIR}/geomutility_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/intersect_test.cpp)
