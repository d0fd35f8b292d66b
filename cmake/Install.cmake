# cmake --install: the public headers, both libraries, the CMake package VelaCoreSDK (imported
# targets VelaCoreSDK::velacoresdk and VelaCoreSDK::velacore, with a version file; with the tools
# also VelaCoreSDK::vela-server and VelaCoreSDK::vela-cli) and the pkg-config file
# velacoresdk.pc. Both package files locate the prefix relative to themselves, so an installed
# tree can be moved as a whole. Three components:
#   Runtime      the shared libraries (what a program linked against them needs)
#   Development  headers, the link-time names and static libraries, the CMake and pkg-config files
#   Tools        vela-server, vela-cli and the example
include(CMakePackageConfigHelpers)

set(VELA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelaCoreSDK)

install(TARGETS velacore velacoresdk velacoresdk_c velacoresdk_cpp EXPORT VelaCoreSDKTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every SDK header, and of libvelacore's only those that a client includes: the ones the SDK's
# headers include (the text type, the allocation base, the registry roots, the export mark) and
# the allocator a client may install. The rest serve the SDK and the tools inside the build.
# docs/Doxyfile reads exactly these; the docs step checks that both lists agree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/VelaCoreSDK
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
foreach(header Export.h MsvcClassGuard.h Core/AllocatableObject.h Core/MemoryManager.h
               Core/VelaString.h Registry/Utils.h)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/VelaCore/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VelaCore/${folder} COMPONENT Development)
endforeach()

if(VELA_BUILD_DOCS)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT Development)
endif()

install(EXPORT VelaCoreSDKTargets NAMESPACE VelaCoreSDK:: DESTINATION ${VELA_PACKAGE_DIR}
        COMPONENT Development)
if(TARGET vela-server)
  # The tools as imported targets, so that a client's own tests can start vela-server. The
  # package file loads them when they are installed (they come with the Tools component).
  install(EXPORT VelaCoreSDKTools NAMESPACE VelaCoreSDK:: DESTINATION ${VELA_PACKAGE_DIR}
          COMPONENT Tools)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelaCoreSDKConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfig.cmake
  INSTALL_DESTINATION ${VELA_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfigVersion.cmake
        DESTINATION ${VELA_PACKAGE_DIR} COMPONENT Development)

# pkg-config: the prefix is found from the file's own folder (${pcfiledir}).
set(VELA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VELA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VELA_PC_UP /root/${VELA_PC_DIR} /root)
  string(REGEX REPLACE "/$" "" VELA_PC_UP "${VELA_PC_UP}")
  set(VELA_PC_PREFIX "\${pcfiledir}/${VELA_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VELA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VELA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(WIN32)
  if(VELA_SHARED_LIBS)
    # The import libraries by path: under -static the linker takes only lib<name>.a for
    # -l<name>, and would not find libvelacoresdk.dll.a.
    set(VELA_PC_LIBS "\${libdir}/libvelacoresdk.dll.a \${libdir}/libvelacore.dll.a")
  else()
    set(VELA_PC_LIBS "-L\${libdir} -lvelacoresdk -lvelacore")
  endif()
  set(VELA_PC_LIBS_PRIVATE "-ladvapi32")
  # A toolchain file for clients that cross-build with mingw-w64 as this package was built.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-client.cmake
          DESTINATION ${VELA_PACKAGE_DIR} RENAME mingw-w64-toolchain.cmake COMPONENT Development)
  # The README, and the documents it links to where its links expect them (the tools' guide,
  # docs/tools.md, comes with the Tools); scripts/test.d/46-windows-package.sh follows every link.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md ${PROJECT_SOURCE_DIR}/SECURITY.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/benchmarks.md ${PROJECT_SOURCE_DIR}/docs/concepts.md
                ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/reliability.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/bench/ratio.png
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/bench COMPONENT Development)
  foreach(binding python dotnet node)
    install(FILES ${PROJECT_SOURCE_DIR}/bindings/${binding}/README.md
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/bindings/${binding} COMPONENT Development)
  endforeach()
  # What an MSVC or clang-cl consumer gets of a mingw-w64 package (see VelaCoreSDKConfig.cmake).
  if(NOT MSVC AND VELA_SHARED_LIBS)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/VelaCoreSDKMsvc.cmake.in
                   ${PROJECT_BINARY_DIR}/package/VelaCoreSDKMsvc.cmake @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/VelaCoreSDKMsvc.cmake
            DESTINATION ${VELA_PACKAGE_DIR} COMPONENT Development)
  endif()
else()
  set(VELA_PC_LIBS "-L\${libdir} -lvelacoresdk -lvelacore")
  set(VELA_PC_LIBS_PRIVATE "-pthread")
endif()
if(VELA_SHARED_LIBS)
  set(VELA_PC_CFLAGS_STATIC "")
else()
  # Static libraries export nothing: the headers must not mark imports.
  set(VELA_PC_CFLAGS_STATIC " -DVELACORESDK_STATIC -DVELACORE_STATIC")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velacoresdk.pc.in ${PROJECT_BINARY_DIR}/package/velacoresdk.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velacoresdk.pc DESTINATION ${VELA_PC_DIR}
        COMPONENT Development)
