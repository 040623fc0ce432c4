# Exports the platform layer's process state as the host does, so that the
# engine library loaded by the test finds it; the library is built first.
target_link_options(${target} PRIVATE -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/src/platform/posix/process_state.list)
add_dependencies(${target} zads)
# The host's reader of the engine's status document (host/engine_status.cc).
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/engine_status.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(${target} PRIVATE zads_json)
