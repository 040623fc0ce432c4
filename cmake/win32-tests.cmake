# Tests of the Windows cross build, run under Wine by tools/dev/test-windows.sh.
# GoogleTest is built from its sources (Debian's googletest package), and
# each program is linked statically so that it runs from the build folder.
#
# Besides the Win32 backend's own tests (tests/wine/), the suites of tests/ named in
# ZADS_WINE_SUITES are built against the Windows version of the shared
# fixtures, leaving out the files in ZADS_WINE_EXCLUDE (those that use
# POSIX calls or the native host).
set(ZADS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZADS_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The Win32 backend's own tests, which run under Wine only (tests/wine/platform).
file(GLOB ZADS_WIN32_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/wine/platform/*.cc)
if(ZADS_WIN32_TEST_SOURCES)
  add_executable(zads_wine_platform_tests ${ZADS_WIN32_TEST_SOURCES})
  set_target_properties(zads_wine_platform_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(zads_wine_platform_tests PRIVATE ${ZADS_WARNINGS})
  target_link_libraries(zads_wine_platform_tests PRIVATE zads_platform_testing gtest gtest_main
    -static -static-libgcc -static-libstdc++)
endif()

set(ZADS_WINE_SUITES unit/platform unit/platform_files unit/net unit/protocol
  unit/stats unit/engine unit/crypto unit/store unit/host_view
  engine/lifecycle engine/protocol engine/faults engine/seam
  CACHE STRING "Suites of tests/ that are cross-built for Windows")
# POSIX calls (misc, log, the idle engine's /proc reading, descriptor
# limits), the POSIX backend's errno mappings, or OpenSSL
set(ZADS_WINE_EXCLUDE unit/platform/misc_test.cc unit/engine/log_test.cc
  unit/crypto/des_openssl_test.cc engine/lifecycle/idle_test.cc unit/net/descriptor_test.cc
  unit/platform_files/error_list_test.cc
  CACHE STRING "Files of those suites (suite/file.cc) that are left out")
# The engine suite's link-time fakes (--wrap of the native build's symbols)
# and the tests that need them are native only.
list(APPEND ZADS_WINE_EXCLUDE engine/lifecycle/engine_fakes.cc engine/lifecycle/maintenance_test.cc)

add_library(zads_test_support_win32 STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/test_env.cc
  ${CMAKE_SOURCE_DIR}/tests/wine/support/test_env.cc)
target_include_directories(zads_test_support_win32 PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zads_test_support_win32 PUBLIC zads_core gtest)
target_compile_options(zads_test_support_win32 PRIVATE ${ZADS_WARNINGS})

# main() starts Winsock first, as the host does.
add_library(zads_test_main_win32 STATIC
  ${CMAKE_SOURCE_DIR}/tests/wine/support/test_main.cc)
target_link_libraries(zads_test_main_win32 PUBLIC zads_platform_testing gtest)
target_compile_options(zads_test_main_win32 PRIVATE ${ZADS_WARNINGS})

foreach(suite ${ZADS_WINE_SUITES})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${suite}/*.cc)
  foreach(excluded ${ZADS_WINE_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/${excluded})
  endforeach()
  if(NOT sources)
    continue()
  endif()
  string(REPLACE "/" "_" name ${suite})
  set(target zads_${name}_tests)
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
