# cmake --install: the public headers, both libraries, the CMake package VelaCoreSDK (imported
# targets VelaCoreSDK::velacoresdk and VelaCoreSDK::velacore, with a version file) and the
# pkg-config file velacoresdk.pc. Both package files locate the prefix relative to themselves,
# so an installed tree can be moved as a whole.
include(CMakePackageConfigHelpers)

set(VELA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelaCoreSDK)

# The public headers use C++17; clients of the imported targets get it too.
target_compile_features(velacore PUBLIC cxx_std_17)
target_compile_features(velacoresdk PUBLIC cxx_std_17)
if(NOT WIN32 AND NOT APPLE)
  # The installed SDK finds the platform library beside itself.
  set_target_properties(velacoresdk PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS velacore velacoresdk EXPORT VelaCoreSDKTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/VelaCoreSDK
                  ${PROJECT_SOURCE_DIR}/platform/include/VelaCore
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

install(EXPORT VelaCoreSDKTargets NAMESPACE VelaCoreSDK:: DESTINATION ${VELA_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelaCoreSDKConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfig.cmake
  INSTALL_DESTINATION ${VELA_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelaCoreSDKConfigVersion.cmake
        DESTINATION ${VELA_PACKAGE_DIR})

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
  # The import libraries by path: under -static the linker takes only lib<name>.a for -l<name>,
  # and would not find libvelacoresdk.dll.a.
  set(VELA_PC_LIBS "\${libdir}/libvelacoresdk.dll.a \${libdir}/libvelacore.dll.a")
  set(VELA_PC_LIBS_PRIVATE "")
  # A toolchain file for clients that cross-build with mingw-w64 as this package was built.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-client.cmake
          DESTINATION ${VELA_PACKAGE_DIR} RENAME mingw-w64-toolchain.cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  set(VELA_PC_LIBS "-L\${libdir} -lvelacoresdk -lvelacore")
  set(VELA_PC_LIBS_PRIVATE "-pthread")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velacoresdk.pc.in ${PROJECT_BINARY_DIR}/package/velacoresdk.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/velacoresdk.pc DESTINATION ${VELA_PC_DIR})
