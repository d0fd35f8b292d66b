# Packages made by `cpack` in a build folder, from the install rules: a .tar.gz and three .deb
# (run-time, -dev, tools) on Linux, a .zip on Windows. The archives hold the headers, the
# libraries, the CMake package, the developer tools and the quickstart (binary and sources).
set(CPACK_PACKAGE_NAME velacoresdk)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Short: Debian takes it as each package's synopsis (at most 80 characters).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client SDK for the Vela desktop application")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.invalid/velacoresdk")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  # The zip carries stripped binaries (the debug information stays in the build folder).
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_SYSTEM_NAME linux-x86_64)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_STRIP_FILES ON)
  # The three .deb (run-time, -dev, tools), where the build installs into /usr.
  include(${CMAKE_CURRENT_LIST_DIR}/debian/Debian.cmake)
endif()

include(CPack)
