# Packages made by `cpack` in a build folder, from the install rules: a .tar.gz and a .deb on
# Linux, a .zip on Windows, each holding the headers, the libraries, the CMake package, the
# developer tools and the quickstart (binary and sources).
set(CPACK_PACKAGE_NAME velacoresdk)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Client SDK for the Vela desktop application: request pipe, events, installed application")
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
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VelaCoreSDK developers <velacoresdk@example.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
  # The .deb installs under /usr (CPack's default for it); the archives hold the install tree.
endif()

include(CPack)
