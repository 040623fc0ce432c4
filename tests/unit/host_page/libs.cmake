# The page suite draws through the host's own renderer.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/status_page.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(${target} PRIVATE zads_json)
