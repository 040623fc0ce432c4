# The commit's disk calls are wrapped by a recording double (durability_test.cc):
# the linker sends the store's calls of these functions (by their C++ symbol
# names) to __wrap_<symbol>.
target_link_options(${target} PRIVATE
  -Wl,--wrap=_Z12PL_FileFlushPv -Wl,--wrap=_Z13PL_FileRenamePKcS0_S0_
  -Wl,--wrap=_Z13PL_FolderSyncPKc)
# A store folder of its own, as the store suite has.
set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/store_durability)
