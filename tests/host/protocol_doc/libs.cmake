# The suite reads docs/protocol.md of the source tree at run time.
target_compile_definitions(${target} PRIVATE ZADS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The generated command table is compared with the document's.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/dev/command_table.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/dev)
