# The store folder is ZormADSPath beside the running executable: this suite
# gets a folder of its own so that it never shares that folder with the
# suites that run the engine.
set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/store)
