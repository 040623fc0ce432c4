# Cross build for 32-bit Windows with mingw-w64 (posix thread model):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZADS_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZADS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZADS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZADS_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZADS_MINGW_PREFIX}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${ZADS_MINGW_PREFIX}-ranlib CACHE FILEPATH "ranlib")

# Libraries and headers come from the mingw sysroot only; programs (python,
# the code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZADS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under Wine.
find_program(ZADS_WINE wine)
if(ZADS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZADS_WINE})
endif()
