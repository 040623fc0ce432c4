# The host's reader of the engine's status document, in the cross build too
# (the seam's export is the Win32 layer's own: no link option).
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/engine_status.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(${target} PRIVATE zads_json)
