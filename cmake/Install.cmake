# What a host finds after `cmake --install`: the CMake package (trelvik::trelvik, and
# trelvik::mirelo for hosts that call the player directly), the pkg-config file, and a .deb of all
# of it (`cpack -G DEB`, `./run package`). Both description files locate the installation from
# their own place, so an installed tree may be moved.
include(CMakePackageConfigHelpers)
set(TRELVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trelvik)
set(TRELVIK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public headers' interface targets travel with the libraries that link them.
target_include_directories(trelvik_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(mirelo_headers INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS trelvik_headers mirelo_headers EXPORT trelvikTargets)
install(EXPORT trelvikTargets NAMESPACE trelvik:: DESTINATION ${TRELVIK_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/trelvikConfig.cmake.in
  ${CMAKE_BINARY_DIR}/trelvikConfig.cmake INSTALL_DESTINATION ${TRELVIK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/trelvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/trelvikConfig.cmake ${CMAKE_BINARY_DIR}/trelvikConfigVersion.cmake
  DESTINATION ${TRELVIK_CMAKE_DIR})

# The pkg-config file names the prefix relative to its own folder (${pcfiledir}).
file(RELATIVE_PATH TRELVIK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TRELVIK_PC_TO_PREFIX "${TRELVIK_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/trelvik.pc.in ${CMAKE_BINARY_DIR}/trelvik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/trelvik.pc DESTINATION ${TRELVIK_PKGCONFIG_DIR})

# The copyright and the Debian change log (compressed without a time stamp, so the same sources
# make the same file) in share/doc/trelvik, where Debian's policy wants them.
set(TRELVIK_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${TRELVIK_DEBIAN_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${TRELVIK_DEBIAN_DIR}/changelog
  COMMENT "compressing the Debian change log")
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${TRELVIK_DEBIAN_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# One Debian package with the run-time and the development files, on Debian 12's FFmpeg and SDL2.
# Stripped, with its shared-library list and the ldconfig trigger, so that lintian finds no
# error in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client library for network video devices")
set(CPACK_PACKAGE_DESCRIPTION "Trelvik watches, records and plays back the video of IP cameras and recorders
over RTSP and their command port. The package holds the C library libtrelvik
with its player libmirelo (on FFmpeg and SDL2), their headers, pkg-config and
CMake files, the command-line client trelvik, the device simulator
trelvik-devsim and the Python package trelvik.")
set(CPACK_PACKAGE_CONTACT "Trelvik developers <developers@trelvik.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TRELVIK_DEBIAN_DIR}/triggers)
# The Python package needs Debian's python3 (the libraries' dependencies come from shlibdeps).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps works out the versioned run-time dependencies (FFmpeg, SDL2, X11, the C++
# run-time) from the binaries; the package's own libraries are found beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# The Python package and `trelvik view` need Python, NumPy, aiohttp and PIL.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, python3, python3-numpy, python3-aiohttp, python3-pil")
include(CPack)
