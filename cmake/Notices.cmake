# The licence statement (LICENSE) and the notices of the third-party code that the shipped
# binaries contain (THIRD-PARTY-NOTICES.txt) go with every install: at the top of the tree on
# Windows, as a zip's users look for them; in the documentation folder elsewhere. Each Debian
# package holds the notices beside its copyright file instead, which carries the licence
# statement (cmake/debian/Debian.cmake).
#
# Each shipped binary also gets a link map in BUILD/maps/, from which
# tests/package/check_notices.py lists the third-party code that the link took in and finds
# its notice.
set(VELA_SHIPPED_TARGETS velacore velacoresdk vela-server vela-cli quickstart)

set(VELA_NOTICE_FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt)
if(WIN32)
  install(FILES ${VELA_NOTICE_FILES} DESTINATION . COMPONENT Runtime)
else()
  install(CODE "if(NOT VELA_DEBIAN_FILES)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\"
       TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/LICENSE\" \"${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt\")
endif()" COMPONENT Runtime)
endif()

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/maps)
foreach(target IN LISTS VELA_SHIPPED_TARGETS)
  if(NOT TARGET ${target})
    continue()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "EXECUTABLE|SHARED_LIBRARY")
    continue()
  endif()
  set(map ${PROJECT_BINARY_DIR}/maps/${target}.map)
  if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # lld's own map leaves out which library a member came from; the link.exe-style map names it.
    target_link_options(${target} PRIVATE "LINKER:-Xlink=-map:${map}")
  else()
    target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  endif()
endforeach()
