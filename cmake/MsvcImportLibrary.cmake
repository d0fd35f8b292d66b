# velacoresdk_msvc_import_library(TARGET NAME): beside the GNU import library lib<x>.dll.a of a DLL,
# the files an MSVC user links with: NAME.def, written by the linker from the DLL's exports, and
# NAME.lib made from it at build time (llvm-dlltool's short import format, which link.exe and
# lld-link read; GNU dlltool's long one where llvm-dlltool is missing). Both are installed
# beside the .dll.a.
find_program(VELA_IMPORT_LIBRARY_TOOL NAMES llvm-dlltool-14 llvm-dlltool ${CMAKE_DLLTOOL}
             x86_64-w64-mingw32-dlltool)

function(velacoresdk_msvc_import_library target name)
  if(NOT WIN32 OR NOT VELA_SHARED_LIBS OR MSVC)
    return()  # MSVC makes its own .lib; static libraries have no import library.
  endif()
  if(NOT VELA_IMPORT_LIBRARY_TOOL)
    message(FATAL_ERROR "no dlltool for ${name}.lib: apt-get install llvm-14")
  endif()
  set(def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.def)
  set(lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  target_link_options(${target} PRIVATE "LINKER:--output-def,${def}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VELA_IMPORT_LIBRARY_TOOL} -m i386:x86-64 -D $<TARGET_FILE_NAME:${target}>
            -d ${def} -l ${lib}
    BYPRODUCTS ${def} ${lib}
    COMMENT "MSVC import library ${name}.lib" VERBATIM)
  if(VELA_INSTALL)
    install(FILES ${def} ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  endif()
endfunction()
