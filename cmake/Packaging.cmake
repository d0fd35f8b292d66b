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
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_STRIP_FILES ON)
  # The .deb installs under /usr (CPack's default for it); the archives hold the install tree.
  # Three packages as Debian splits a library: the run-time one named after the soname, the
  # -dev one and the tools. The archive stays one tree.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VelaCoreSDK developers <velacoresdk@example.invalid>")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Dependencies from the binaries (dpkg-shlibdeps), and a shlibs file for the packages that
  # link against ours.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(vela_runtime_package libvelacoresdk${PROJECT_VERSION_MAJOR})
  # The first Debian revision of each upstream version (the packages are not native ones).
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(VELA_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(vela_exact "(= ${VELA_DEB_VERSION})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${vela_runtime_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelacoresdk-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${vela_runtime_package} ${vela_exact}")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velacoresdk-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
  # dpkg-shlibdeps does not see the libraries of the sibling package being built: the tools
  # name it and what its libraries need themselves.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
      "${vela_runtime_package} ${vela_exact}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "Client SDK for the Vela desktop application: the shared libraries\nlibvelacoresdk and libvelacore that programs built against it load.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "Headers, link-time library names, the CMake package VelaCoreSDK and the\npkg-config file velacoresdk.pc, for building clients of the Vela desktop\napplication.")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "vela-server, a reference server for testing clients without the desktop\napplication, and vela-cli, a client for the shell.")
  # The Python module's package, when the build installs the module (bindings/python).
  get_property(vela_python GLOBAL PROPERTY VELA_PYTHON_COMPONENT)
  if(vela_python)
    include(${PROJECT_SOURCE_DIR}/bindings/python/Debian.cmake)
  endif()
  # Each package's copyright file and Debian changelog (gzip -9n, as Debian wants it).
  foreach(component Runtime Development Tools ${vela_python})
    string(TOUPPER ${component} upper)
    set(VELA_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(doc ${PROJECT_BINARY_DIR}/debian/${VELA_DEB_PACKAGE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${doc}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${doc}/changelog.Debian failed")
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELA_DEB_PACKAGE} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
