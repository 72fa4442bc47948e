# The sectioned stream is internal to the library, so its test builds the source in.
zelm_add_test(streams_test
    ${CMAKE_CURRENT_LIST_DIR}/stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bufferedstream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sectionedstream_test.cpp
    ${PROJECT_SOURCE_DIR}/src/common/io/sectionedstream.cpp)
target_include_directories(streams_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
zelm_add_test(filestream_test
    ${CMAKE_CURRENT_LIST_DIR}/filestream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filesystem_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/callbackfilestream_test.cpp)
zelm_add_test(streams_outofmemory_test ${CMAKE_CURRENT_LIST_DIR}/streams_outofmemory_test.cpp)
