# Tests of the Windows cross build, run under Wine by tools/dev/test-windows.sh.
# GoogleTest is built from its sources (Debian's googletest package), and
# each program is linked statically so that it runs from the build folder.
#
# Besides the Win32 backend's own tests, the suites of tests/ named in
# ZADS_WIN32_TEST_SUITES are built against the Windows version of the shared
# fixtures, leaving out the files in ZADS_WIN32_TEST_EXCLUDE (those that use
# POSIX calls or the native host).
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
  target_link_libraries(zads_platform_win32_tests PRIVATE zads_platform_testing gtest gtest_main
    -static -static-libgcc -static-libstdc++)
endif()

set(ZADS_WIN32_TEST_SUITES platform platform_files net protocol stats engine engine_unit
  crypto store faults host_seam host_view
  CACHE STRING "Suites of tests/ that are cross-built for Windows")
# POSIX calls (misc, log, the idle engine's /proc reading, descriptor
# limits), the POSIX backend's errno mappings, or OpenSSL
set(ZADS_WIN32_TEST_EXCLUDE platform/misc_test.cc engine_unit/log_test.cc
  crypto/des_openssl_test.cc engine/idle_test.cc net/descriptor_test.cc
  platform_files/error_list_test.cc
  CACHE STRING "Files of those suites (suite/file.cc) that are left out")
# The engine suite's link-time fakes (--wrap of the native build's symbols)
# and the tests that need them are native only.
list(APPEND ZADS_WIN32_TEST_EXCLUDE engine/engine_fakes.cc engine/maintenance_test.cc)

add_library(zads_test_support_win32 STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/test_env.cc
  ${CMAKE_SOURCE_DIR}/src/platform/win32/tests/support/test_env.cc)
target_include_directories(zads_test_support_win32 PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zads_test_support_win32 PUBLIC zads_core gtest)
target_compile_options(zads_test_support_win32 PRIVATE ${ZADS_WARNINGS})

# main() starts Winsock first, as the host does.
add_library(zads_test_main_win32 STATIC
  ${CMAKE_SOURCE_DIR}/src/platform/win32/tests/support/test_main.cc)
target_link_libraries(zads_test_main_win32 PUBLIC zads_platform_testing gtest)
target_compile_options(zads_test_main_win32 PRIVATE ${ZADS_WARNINGS})

foreach(suite ${ZADS_WIN32_TEST_SUITES})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${suite}/*.cc)
  foreach(excluded ${ZADS_WIN32_TEST_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/${excluded})
  endforeach()
  if(NOT sources)
    continue()
  endif()
  set(target zads_${suite}_tests)
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES ZADS_TEST_HOOKS ON)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${target} PRIVATE ${ZADS_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE zads_test_support_win32 zads_test_main_win32 gtest)
  if(TARGET zads_client)
    target_link_libraries(${target} PRIVATE zads_client)
  endif()
  # what a suite needs besides (e.g. the host's sources it tests)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${suite}/libs_win32.cmake)
    include(${CMAKE_SOURCE_DIR}/tests/${suite}/libs_win32.cmake)
  endif()
  target_link_libraries(${target} PRIVATE zads_core -static -static-libgcc -static-libstdc++)
endforeach()
