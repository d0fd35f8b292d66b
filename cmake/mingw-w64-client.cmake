# Toolchain file for building a client of VelaCoreSDK for 64-bit Windows with mingw-w64's g++,
# the compiler family the package was built for:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<zip>/lib/cmake/VelaCoreSDK/mingw-w64-toolchain.cmake
#         -DCMAKE_PREFIX_PATH=<zip>
# The compiler is the first found of
#   x86_64-w64-mingw32-g++-posix   Debian and Ubuntu (g++-mingw-w64-x86-64-posix)
#   x86_64-w64-mingw32-g++         MSYS2 (mingw-w64-x86_64-gcc), Fedora, Arch, Debian's default
# or the one given with -DVELA_MINGW_CXX=/path/to/x86_64-w64-mingw32-g++ (gcc and windres are
# then taken from beside it, under the same prefix and suffix). Link the client with -static (or
# ship libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll beside it): see the README.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELA_MINGW_CXX "" CACHE FILEPATH "mingw-w64's g++ (found when empty)")
if(NOT VELA_MINGW_CXX)
  find_program(VELA_MINGW_CXX_FOUND NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
  if(NOT VELA_MINGW_CXX_FOUND)
    message(FATAL_ERROR "mingw-w64's g++ not found (x86_64-w64-mingw32-g++-posix or "
                        "x86_64-w64-mingw32-g++): install it (Debian: g++-mingw-w64-x86-64-posix; "
                        "MSYS2: mingw-w64-x86_64-gcc) or name it with -DVELA_MINGW_CXX=...")
  endif()
  set(VELA_MINGW_CXX ${VELA_MINGW_CXX_FOUND} CACHE FILEPATH "mingw-w64's g++" FORCE)
endif()
# gcc and windres beside g++: x86_64-w64-mingw32-g++-posix -> x86_64-w64-mingw32-gcc-posix and
# x86_64-w64-mingw32-windres (binutils carries no thread suffix).
get_filename_component(vela_mingw_bin ${VELA_MINGW_CXX} DIRECTORY)
get_filename_component(vela_mingw_name ${VELA_MINGW_CXX} NAME)
string(REGEX REPLACE "g\\+\\+" "gcc" vela_mingw_cc_name "${vela_mingw_name}")
string(REGEX REPLACE "g\\+\\+(-posix|-win32)?" "windres" vela_mingw_rc_name "${vela_mingw_name}")
set(CMAKE_C_COMPILER ${vela_mingw_bin}/${vela_mingw_cc_name})
set(CMAKE_CXX_COMPILER ${VELA_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${vela_mingw_rc_name} x86_64-w64-mingw32-windres windres
             HINTS ${vela_mingw_bin})

# Where the compiler's own libraries live (Debian's /usr/x86_64-w64-mingw32, MSYS2's /mingw64):
# searched for libraries and headers; the package itself lives outside it, so both are searched.
if(EXISTS /usr/x86_64-w64-mingw32)
  set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
else()
  get_filename_component(vela_mingw_root ${vela_mingw_bin} DIRECTORY)
  set(CMAKE_FIND_ROOT_PATH ${vela_mingw_root})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
