# The Debian package of the Python module (component Python), made by cpack with the others:
# python3-velacoresdk, architecture all, over the system's libvelacoresdk package. No maintainer
# script, as for the others: Python compiles the module when it first imports it.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velacoresdk)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3:any (>= 3.8), ${vela_runtime_package} (>= ${VELA_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "The Python 3 module velacoresdk: requests and events over the Vela pipes, for\nthreads and asyncio, the installed application's facts and versions, with\ntype annotations. It loads the system's libvelacoresdk library.")
