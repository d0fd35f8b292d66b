# The Windows release build that the packages (dotnet_package, node_package) take their Windows
# files from: one build tree for both, BUILD/windows-release, made with the toolchain of the
# Windows release (clang for mingw-w64); CMAKE_BUILD_PARALLEL_LEVEL bounds its jobs. Included by
# each package's directory (no include guard: the variables below belong to the includer's scope).

set(VELA_WINDOWS_PACKAGE_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-clang.cmake
    CACHE FILEPATH "The toolchain file of the Windows build whose files the packages take")
set(VELA_WINDOWS_PACKAGE_BUILD ${PROJECT_BINARY_DIR}/windows-release)

# Sets `out` to the commands that configure that build, build `target` in it and install its
# Runtime component into `prefix`, for add_custom_target.
function(vela_windows_release_commands out target prefix)
  set(${out}
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${VELA_WINDOWS_PACKAGE_BUILD}
            -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCMAKE_TOOLCHAIN_FILE=${VELA_WINDOWS_PACKAGE_TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_WERROR=${VELA_WERROR}
            -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_TOOLS=OFF -DVELA_BUILD_EXAMPLES=OFF
            -DVELA_PACKAGE=OFF
    COMMAND ${CMAKE_COMMAND} --build ${VELA_WINDOWS_PACKAGE_BUILD} --target ${target}
    COMMAND ${CMAKE_COMMAND} --install ${VELA_WINDOWS_PACKAGE_BUILD} --component Runtime --strip
            --prefix ${prefix}
    PARENT_SCOPE)
endfunction()
