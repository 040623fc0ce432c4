# The named event tests load a second copy of the platform layer, in a
# library that exports one function, and export the process state of their
# own copy as the host program does (src/platform/posix/process_state.list).
if(NOT TARGET zads_second_copy)
  add_library(zads_second_copy MODULE ${CMAKE_CURRENT_LIST_DIR}/second_copy/second_copy.cc)
  set_target_properties(zads_second_copy PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests PREFIX "")
  # the testing variant: the tests' reset (PL_ResetEvent) is in it only
  target_link_libraries(zads_second_copy PRIVATE zads_platform_testing)
  target_compile_options(zads_second_copy PRIVATE ${ZADS_WARNINGS})
  target_link_options(zads_second_copy PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/second_copy/exports.map
    -Wl,--no-undefined)
endif()
add_dependencies(${target} zads_second_copy)
target_link_options(${target} PRIVATE
  -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/src/platform/posix/process_state.list)
