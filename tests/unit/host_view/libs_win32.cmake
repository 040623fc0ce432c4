# The same host sources in the cross build, tested under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/libs.cmake)
