# Windows programs with Debian's mingw-w64 (win32 thread model) for the target named by ZUV_MINGW_CPU
# (x86_64 or i686); included by toolchain-mingw64.cmake and toolchain-mingw32.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZUV_MINGW_CPU})
set(CMAKE_C_COMPILER ${ZUV_MINGW_CPU}-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${ZUV_MINGW_CPU}-w64-mingw32-g++)
set(CMAKE_RC_COMPILER ${ZUV_MINGW_CPU}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZUV_MINGW_CPU}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
