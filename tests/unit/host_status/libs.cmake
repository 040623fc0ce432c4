# The host's reader of the engine's status document, linked into the test of
# the document (the host program itself is not a library).
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/engine_status.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(${target} PRIVATE zads_json)
