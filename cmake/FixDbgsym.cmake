# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS, cmake/Packaging.cmake),
# when it split the debug information off into -dbgsym packages: puts right what CMake 3.25's
# DEB generator then gets wrong, so that the packages install and verify as Debian's own do.
#   In each .ddeb: md5sums names each file by its path in the package, not by its path in
#   CPack's staging folder; the .debug files are data (0644), not executables; the documentation
#   folder is a link to the main package's, which holds its copyright.
#   In each .deb: the postinst and postrm that only call ldconfig go (CPack writes them as soon
#   as it looks at the libraries, which the split makes it do; the run-time package's trigger
#   runs ldconfig instead, cmake/debian/Debian.cmake).

# vela_repack(PACKAGE TREE): builds PACKAGE again from TREE, and removes TREE.
function(vela_repack package tree)
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package}
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -b ${tree} ${package} failed")
  endif()
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()

  if(package MATCHES "\\.deb$")
    set(changed FALSE)
    foreach(script postinst postrm)
      if(EXISTS ${tree}/DEBIAN/${script})
        file(READ ${tree}/DEBIAN/${script} text)
        if(text MATCHES "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n?$")
          file(REMOVE ${tree}/DEBIAN/${script})
          set(changed TRUE)
        endif()
      endif()
    endforeach()
    if(changed)
      vela_repack(${package} ${tree})
    else()
      file(REMOVE_RECURSE ${tree})
    endif()
    continue()
  endif()

  file(STRINGS ${tree}/DEBIAN/md5sums sums)
  set(fixed "")
  foreach(line IN LISTS sums)
    string(REGEX REPLACE "^([0-9a-f]+)  .*-dbgsym/(usr/.*)$" "\\1  \\2" line "${line}")
    string(APPEND fixed "${line}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${fixed}")
  file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
  foreach(debug_file IN LISTS debug_files)
    file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  file(STRINGS ${tree}/DEBIAN/control name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" main "${name}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${main} ${tree}/usr/share/doc/${main}-dbgsym SYMBOLIC)
  vela_repack(${package} ${tree})
endforeach()
