# The commit's disk calls are wrapped by a recording double (durability_test.cc):
# the linker sends the store's calls of these functions (by their C++ symbol
# names) to __wrap_<symbol>.
target_link_options(${target} PRIVATE
  -Wl,--wrap=_Z19PL_FlushFileBuffersPv -Wl,--wrap=_Z13PL_MoveFileExPKcS0_j
  -Wl,--wrap=_Z14PL_FlushFolderPKc)
# A store folder of its own, as the store suite has.
set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/store_durability)
