set(ZELM_GEOM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/geomutility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/intersect/aabbcircleintersect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/intersect/lineintersect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/intersect/trianglecubeintersect.cpp)
# Results are defined operation by operation in float or double: no fused multiply-adds.
set_source_files_properties(${ZELM_GEOM_SOURCES} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
list(APPEND ZELM_SOURCES ${ZELM_GEOM_SOURCES})
