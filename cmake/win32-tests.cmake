# Tests of the Windows cross build, run under Wine by tools/dev/test-windows.sh.
# GoogleTest is built from its sources (Debian's googletest package), and
# each program is linked statically so that it runs from the build folder.
set(ZADS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZADS_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The Win32 backend's own tests sit beside it.
file(GLOB ZADS_WIN32_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/platform/win32/tests/*.cc)
if(ZADS_WIN32_TEST_SOURCES)
  add_executable(zads_platform_win32_tests ${ZADS_WIN32_TEST_SOURCES})
  set_target_properties(zads_platform_win32_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(zads_platform_win32_tests PRIVATE ${ZADS_WARNINGS})
  target_link_libraries(zads_platform_win32_tests PRIVATE zads_platform gtest gtest_main
    -static -static-libgcc -static-libstdc++)
endif()
