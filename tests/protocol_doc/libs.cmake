# The suite reads docs/protocol.md of the source tree at run time.
target_compile_definitions(${target} PRIVATE ZADS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
