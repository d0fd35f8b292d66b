# Packages made by `cpack` in a build folder, from the install rules: a .tar.gz and three .deb
# (run-time, -dev, tools) on Linux, a .zip on Windows. The archives hold the headers, the
# libraries, the CMake package, the developer tools and the quickstart (binary and sources).
set(CPACK_PACKAGE_NAME velacoresdk)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Short: Debian takes it as each package's synopsis (at most 80 characters).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client SDK for the Vela desktop application")
# No homepage: the product has none to name yet, and a made-up one would send users nowhere.
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  # The zip carries stripped binaries. Built with PDBs (cmake/mingw-w64-clang.cmake), each
  # binary names its PDB, and the PDBs make a zip of their own (the Symbols component, in bin/
  # as beside the binaries): velacoresdk-VERSION-win64-symbols.zip.
  set(CPACK_STRIP_FILES ON)
  if(VELA_WINDOWS_PDB)
    foreach(target IN LISTS VELA_SHIPPED_TARGETS)  # cmake/Notices.cmake
      if(TARGET ${target})
        install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>.pdb
                DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Symbols)
      endif()
    endforeach()
    set(vela_zip velacoresdk-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    get_cmake_property(vela_components COMPONENTS)
    foreach(component IN LISTS vela_components)
      string(TOUPPER ${component} upper)
      if(component STREQUAL "Symbols")
        set(CPACK_COMPONENT_${upper}_GROUP symbols)
      else()
        set(CPACK_COMPONENT_${upper}_GROUP sdk)
      endif()
    endforeach()
    set(CPACK_ARCHIVE_SDK_FILE_NAME ${vela_zip})
    set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${vela_zip}-symbols)
  endif()
else()
  set(CPACK_SYSTEM_NAME linux-x86_64)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_STRIP_FILES ON)
  # The three .deb (run-time, -dev, tools), where the build installs into /usr.
  include(${CMAKE_CURRENT_LIST_DIR}/debian/Debian.cmake)
  # A build with debug information (RelWithDebInfo, Debug) keeps it in -dbgsym packages
  # (.ddeb, under /usr/lib/debug/.build-id/ where gdb looks), as Debian's own builds do; the
  # binaries in the .deb are stripped and name their debug file (.gnu_debuglink). CPack's DEB
  # generator strips what it splits (debian/CPackDebian.cmake.in turns its own stripping off
  # for it), and cmake/FixDbgsym.cmake mends what it writes into those packages.
  if(VELA_DEB_READY AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/FixDbgsym.cmake)
  endif()
endif()

include(CPack)
