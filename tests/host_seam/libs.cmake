# Exports the platform layer's process state as the host does, so that the
# engine library loaded by the test finds it; the library is built first.
target_link_options(${target} PRIVATE -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/src/platform/posix/process_state.list)
add_dependencies(${target} zads)
