# What the readers of documents and scene files share.
list(APPEND ZELM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/parserexception.cpp)
