# The host's log view and history, compiled into the test as into the host.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/log_view.cc ${CMAKE_SOURCE_DIR}/host/history.cc)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(${target} PRIVATE zads_json)
