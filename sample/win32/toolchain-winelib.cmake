# Winelib: Windows source compiled by wine's compiler into an ELF program that runs inside wine and
# can also dlopen native libraries. Resources go through wrc (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER winegcc)
set(CMAKE_CXX_COMPILER wineg++)
set(ZUV_WINELIB ON)
