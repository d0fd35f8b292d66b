# The .deb packages (included by cmake/Packaging.cmake on Linux), split as Debian splits a
# library: libvelacoresdk3 (the shared libraries, named after the soname), libvelacoresdk-dev
# (headers, link-time names, the CMake and pkg-config files) and velacoresdk-tools.
#
# They install under /usr with the libraries in Debian's multiarch folder
# (/usr/lib/x86_64-linux-gnu), which GNUInstallDirs gives a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; cpack adds them to the .tar.gz in such a build only.
#
# What Debian's own tools would do, done here:
# - Depends from the binaries (dpkg-shlibdeps), with our own libraries resolved through the
#   run-time package's shlibs file;
# - ldconfig through the run-time package's trigger, and no maintainer script (CPack would
#   write ones that call ldconfig as soon as it looks at the libraries itself, so it does not);
# - the run-time package's symbols file, from cmake/debian/libvelacoresdk3.symbols.in by
#   dpkg-gensymbols, which fails the packaging when the libraries' exports and it disagree;
# - the binaries without the compilers' notes (.comment, .note), as dh_strip leaves them;
# - each package's copyright file, Debian changelog (changelog.Debian.gz) and upstream
#   changelog (changelog.gz, CHANGELOG.md), in the .deb only: a plain `cmake --install` to any
#   prefix writes none of them.

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VELA_DEB_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VELA_DEB_LIBDIR "")
endif()
if(NOT VELA_SHARED_LIBS)
  # Static libraries: there is no run-time package to make.
  set(VELA_DEB_READY OFF)
elseif(VELA_DEB_LIBDIR AND (CMAKE_INSTALL_LIBDIR STREQUAL VELA_DEB_LIBDIR OR
                            CMAKE_INSTALL_LIBDIR STREQUAL "/usr/${VELA_DEB_LIBDIR}"))
  set(VELA_DEB_READY ON)
  list(APPEND CPACK_GENERATOR DEB)
else()
  set(VELA_DEB_READY OFF)
  if(VELA_DEB_LIBDIR)
    message(STATUS "VelaCoreSDK: cpack makes the .tar.gz; for the .deb packages configure with "
                   "-DCMAKE_INSTALL_PREFIX=/usr (their libraries go to /usr/${VELA_DEB_LIBDIR})")
  endif()
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A release names its real maintainer here (CONTRIBUTING.md); the default, of the reserved
# domain .invalid, is no address that anybody reads.
set(VELA_DEB_MAINTAINER "VelaCoreSDK developers <velacoresdk@example.invalid>" CACHE STRING
    "The Maintainer of the .deb packages and of their Debian changelog entry: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first Debian revision of each upstream version (the packages are not native ones).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VELA_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(vela_runtime_package libvelacoresdk${PROJECT_VERSION_MAJOR})
# dpkg-shlibdeps runs from the project's file below, not from CPack (see above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${vela_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelacoresdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${vela_runtime_package} (= ${VELA_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velacoresdk-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Client SDK for the Vela desktop application: the shared libraries\nlibvelacoresdk and libvelacore that programs built against it load.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Headers, link-time library names, the CMake package VelaCoreSDK and the\npkg-config file velacoresdk.pc, for building clients of the Vela desktop\napplication.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "vela-server, a reference server for testing clients without the desktop\napplication, and vela-cli, a client for the shell.")

# The Python module, when the build installs it as a component of its own (bindings/python
# names it): python3-velacoresdk, which loads the run-time package's libraries.
set(vela_deb_components Runtime Development Tools)
get_property(vela_python_component GLOBAL PROPERTY VELA_PYTHON_COMPONENT)
if(vela_python_component)
  string(TOUPPER ${vela_python_component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME python3-velacoresdk)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS
      "python3:any, ${vela_runtime_package} (= ${VELA_DEB_VERSION})")
  set(CPACK_DEBIAN_${upper}_DESCRIPTION
      "The Python module velacoresdk, over the C interface of libvelacoresdk: the\nrequest channel, the server's events and the installed-application facts.")
  list(APPEND vela_deb_components ${vela_python_component})
endif()

# The run-time package's control files: the ldconfig trigger, and the shlibs file through which
# packages built against the libraries depend on it.
set(VELA_DEB_SHLIBS ${PROJECT_BINARY_DIR}/debian/shlibs)
file(WRITE ${VELA_DEB_SHLIBS}
     "libvelacore ${PROJECT_VERSION_MAJOR} ${vela_runtime_package} (>= ${PROJECT_VERSION})\n"
     "libvelacoresdk ${PROJECT_VERSION_MAJOR} ${vela_runtime_package} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers
                                               ${VELA_DEB_SHLIBS})
# The symbols file's template; debian/CPackDebian.cmake expands it for the libraries as built
# and adds the result to the control files above.
set(VELA_DEB_SYMBOLS_TEMPLATE ${PROJECT_BINARY_DIR}/debian/${vela_runtime_package}.symbols)
configure_file(${CMAKE_CURRENT_LIST_DIR}/libvelacoresdk3.symbols.in ${VELA_DEB_SYMBOLS_TEMPLATE}
               @ONLY)

# The binaries without their .comment section (which compiler built each object), which says
# nothing to a user of the package, as Debian's dh_strip leaves them; in the .deb only, before
# CPack splits off the debug information.
set(vela_deb_strip_Runtime velacore velacoresdk)
set(vela_deb_strip_Tools vela-server vela-cli quickstart)
foreach(component Runtime Tools)
  set(files)
  foreach(target ${vela_deb_strip_${component}})
    if(TARGET ${target})
      if(component STREQUAL "Runtime")
        set(dir ${CMAKE_INSTALL_LIBDIR})
      else()
        set(dir ${CMAKE_INSTALL_BINDIR})
      endif()
      if(IS_ABSOLUTE "${dir}")
        file(RELATIVE_PATH dir ${CMAKE_INSTALL_PREFIX} ${dir})
      endif()
      # The staging folder is DESTDIR, which file(INSTALL) heeds by itself, and objcopy not.
      list(APPEND files "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>")
    endif()
  endforeach()
  if(files)
    install(CODE "if(VELA_DEBIAN_FILES)
  foreach(file ${files})
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${file}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"objcopy --remove-section=.comment \${file} failed\")
    endif()
  endforeach()
endif()" COMPONENT ${component})
  endif()
endforeach()

# Each package's copyright file, Debian changelog and upstream changelog (gzip -9n, as Debian
# wants them), installed only when cpack runs the DEB generator (VELA_DEBIAN_FILES, set by the
# file below). The copy of CHANGELOG.md makes a change of it configure the build again.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/debian/changelog COPYONLY)
# The maintainers are the upstream contact too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${PROJECT_BINARY_DIR}/debian/changelog failed")
endif()
foreach(component ${vela_deb_components})
  string(TOUPPER ${component} upper)
  set(VELA_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${PROJECT_BINARY_DIR}/debian/${VELA_DEB_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${doc}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${doc}/changelog.Debian failed")
  endif()
  install(CODE "if(VELA_DEBIAN_FILES)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/${VELA_DEB_PACKAGE}\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/debian/copyright\" \"${doc}/changelog.Debian.gz\"
                       \"${PROJECT_BINARY_DIR}/debian/changelog.gz\"
                       \"${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt\")
endif()" COMPONENT ${component})
endforeach()

# What dpkg-shlibdeps reads for each package: the binaries as built.
set(VELA_DEB_RUNTIME_BINARIES "$<TARGET_FILE:velacore>" "$<TARGET_FILE:velacoresdk>")
set(VELA_DEB_TOOLS_BINARIES)
foreach(tool vela-server vela-cli quickstart)
  if(TARGET ${tool})
    list(APPEND VELA_DEB_TOOLS_BINARIES "$<TARGET_FILE:${tool}>")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackDebian.cmake.in
               ${PROJECT_BINARY_DIR}/debian/CPackDebian.cmake.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/CPackDebian.cmake
     INPUT ${PROJECT_BINARY_DIR}/debian/CPackDebian.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/CPackDebian.cmake)
