# The host-memory workload over every area: each area's part lives beside that area's tests. The
# binary counts the default-heap allocations of the process (zelm_host_heap replaces its malloc
# family or, under a sanitizer, hooks its allocator).
zelm_add_test(hostmemory_test LABELS threading
    ${CMAKE_CURRENT_LIST_DIR}/hostmemory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../container/containers_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../crypto/crypto_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../debug/debug_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../geom/geom_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../io/io_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../math/math_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../network/network_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../parser/parser_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../reflection/reflection_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../serialize/serialize_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../string/string_hostmemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../threading/threading_hostmemory.cpp)
target_link_libraries(hostmemory_test PRIVATE zelm_host_heap)
