# What both Windows toolchain files (mingw-w64.cmake, mingw-w64-clang.cmake) share: the mingw-w64
# runtime's root for finding libraries and headers, and tests run under Wine in a private prefix
# inside the build folder, so that runs never share Wine state.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(VELA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env;WINEDEBUG=-all;WINEPREFIX=${VELA_WINEPREFIX};/usr/lib/wine/wine64)
