# 64-bit Windows programs with mingw-w64.
set(ZUV_MINGW_CPU x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
