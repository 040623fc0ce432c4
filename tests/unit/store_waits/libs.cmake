# The waits of the store commands, with the platform's sleep and the file
# calls that can meet a file another program holds wrapped by doubles
# (waits_test.cc): the linker sends the calls of these functions (by their
# C++ symbol names) to __wrap_<symbol>.
target_link_options(${target} PRIVATE
  -Wl,--wrap=_Z8PL_Sleepj -Wl,--wrap=_Z13PL_FileRenamePKcS0_S0_
  -Wl,--wrap=_Z13PL_FileDeletePKcS0_)
# A store folder of its own, as the store suite has.
set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/store_waits)
