# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE, cmake/Packaging.cmake).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_DEBUGINFO_PACKAGE)
  # The DEB generator splits the debug information off into the -dbgsym packages and strips the
  # binaries itself.
  set(CPACK_STRIP_FILES OFF)
endif()
