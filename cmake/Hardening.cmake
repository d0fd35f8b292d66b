# The hardening that every binary of the project is built with (the packaging checks read it
# back from the binaries: tests/package/check_hardening.sh):
#   Windows (mingw-w64, g++ or clang): a stack protector; ASLR with 64-bit entropy and DEP
#     (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT), said to the linker rather than left to its
#     defaults.
#   Linux: a stack protector, _FORTIFY_SOURCE=2 where the build optimises (it needs it), and the
#     dynamic relocations read-only after start (full RELRO: -z relro with -z now).
# MSVC's own defaults (/GS, /DYNAMICBASE, /HIGHENTROPYVA, /NXCOMPAT) already are these.
option(VELA_HARDENING "Build with stack protector, fortified calls and the linker's hardening" ON)

if(VELA_HARDENING AND NOT MSVC)
  add_compile_options(-fstack-protector-strong)
  if(WIN32)
    # The stack protector's runtime (libssp) comes with the compiler's own link line.
    add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va
                     LINKER:--nxcompat)
  else()
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  endif()
endif()
