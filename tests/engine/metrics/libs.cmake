# The metrics suite renders through the host's own function.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/metrics.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
