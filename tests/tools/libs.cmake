# The tool tests read the shipped files (man pages, completion) and run the
# page generator of the source tree.
target_compile_definitions(${target} PRIVATE ZADS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
