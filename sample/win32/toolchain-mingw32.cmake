# 32-bit Windows programs with mingw-w64.
set(ZUV_MINGW_CPU i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
