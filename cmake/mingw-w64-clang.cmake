# Cross build for 64-bit Windows with clang for the mingw-w64 target and lld, against Debian's
# mingw-w64 runtime and libstdc++ (g++-mingw-w64-x86-64-posix): the same ABI and runtime as the
# g++ build (cmake/mingw-w64.cmake), and in addition a PDB for every DLL and exe, which
# Visual Studio and WinDbg read. The release package is built with this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELA_MINGW_TRIPLE x86_64-w64-windows-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${VELA_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VELA_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)

# clang does not find Debian's "12-posix" gcc folder by itself: its C++ headers and libraries
# are named here (the folder's name is what the posix g++ reports as its version).
execute_process(COMMAND x86_64-w64-mingw32-g++-posix -dumpversion
                OUTPUT_VARIABLE vela_gcc_folder OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE vela_gcc_failed)
if(vela_gcc_failed OR NOT vela_gcc_folder)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found: apt-get install g++-mingw-w64-x86-64-posix")
endif()
set(VELA_MINGW_GCC_DIR /usr/lib/gcc/x86_64-w64-mingw32/${vela_gcc_folder})
# GCC's thread-local variables on this target are emulated (libstdc++'s std::call_once state,
# for one): clang is told to use the same scheme.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -femulated-tls")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${VELA_MINGW_GCC_DIR}/include/c++ ${VELA_MINGW_GCC_DIR}/include/c++/x86_64-w64-mingw32
    ${VELA_MINGW_GCC_DIR}/include/c++/backward)
# lld, CodeView debug information in a PDB beside each binary, named in the binary by its file
# name alone (no build folder). The posix g++ links winpthread by itself; clang is told.
set(CMAKE_C_FLAGS_INIT "-femulated-tls -gcodeview")
string(APPEND CMAKE_CXX_FLAGS_INIT " -gcodeview")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-fuse-ld=lld -Wno-unused-command-line-argument -L${VELA_MINGW_GCC_DIR} -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB%")
endforeach()
set(CMAKE_C_STANDARD_LIBRARIES "-lwinpthread" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lwinpthread" CACHE STRING "")

# The install rules and the package take the PDBs (cmake/Packaging.cmake).
set(VELA_WINDOWS_PDB ON)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
