# Toolchain file for building a client of VelaCoreSDK for 64-bit Windows with mingw-w64 (as on
# Debian: g++-mingw-w64-x86-64-posix), the toolchain the package was built with:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<zip>/lib/cmake/VelaCoreSDK/mingw-w64-toolchain.cmake
#         -DCMAKE_PREFIX_PATH=<zip>
# Link the client with -static (or ship libstdc++-6.dll, libgcc_s_seh-1.dll and
# libwinpthread-1.dll beside it): see the package's README.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The package itself lives outside the root: search both.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
