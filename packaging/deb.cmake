# The Debian package, made by CPack's DEB generator: "cpack -G DEB" in a build
# directory, or scripts/package.sh for amd64, arm64 and armhf at once.
#
# It holds what install.cmake installs, under /usr, rearranged by
# deb/layout.cmake before it is packed: the program is stripped, the options
# file becomes the conffile /etc/default/bvuploader, the man page and
# changelog are compressed, and the copyright file joins the documentation.
# The maintainer scripts and the conffiles list are the files in deb/.
find_program(BV_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT BV_DPKG_ARCHITECTURE)
  message(STATUS "dpkg-architecture not found: no Debian package rules")
  return()
endif()

# The package's architecture is the compiler's target (a cross compiler's
# under a toolchain file), not the build machine's; a toolchain file may name
# another (BV_DEB_ARCHITECTURE: armhf's static program is built by the armel
# compiler).
if(BV_DEB_ARCHITECTURE)
  set(bv_deb_arch ${BV_DEB_ARCHITECTURE})
else()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE bv_target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${BV_DPKG_ARCHITECTURE} -t${bv_target_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE bv_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE bv_arch_result)
  if(NOT bv_arch_result EQUAL 0 OR bv_deb_arch STREQUAL "")
    message(FATAL_ERROR "No Debian architecture for the compiler's target ${bv_target_triplet}")
  endif()
endif()

set(BV_DEB_MAINTAINER "bvuploader maintainers <bvuploader@example.org>" CACHE STRING
  "Maintainer field of the Debian package")

set(BV_DEB_DIR ${CMAKE_CURRENT_LIST_DIR}/deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bvuploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${bv_deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "AIS receiver uploader for vessel-tracking collection servers")
# The extended description, in lines of at most 80 characters as dpkg shows
# them; an empty line separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
bvuploader turns a shore station's AIS receiver into a contributor to a
shared vessel-tracking service. It reads NMEA 0183 AIVDM sentences from a
serial port (or a UDP or TCP feed), checks and reassembles them, decodes
position, base station and static and voyage reports, and once a minute
posts the stations heard in the last minute to a collection server as one
HTTP form.

The package runs it as a systemd service under the system user bvuploader.
The service is neither enabled nor started on installation: set the
receiver and the collection server in /etc/default/bvuploader, then enable
it.]=])

# Installed with DESTDIR under the staging directory, so that the prefix the
# install rules see (and write into the unit's ExecStart) is /usr itself.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${BV_DEB_DIR}/conffiles ${BV_DEB_DIR}/postinst ${BV_DEB_DIR}/prerm ${BV_DEB_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by deb/layout.cmake, which runs in CPack with only CPack's variables.
set(CPACK_BV_DEB_DIR ${BV_DEB_DIR})
set(CPACK_BV_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_BV_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${BV_DEB_DIR}/layout.cmake)

# Depends: a static program (BV_STATIC, the packages scripts/package.sh
# makes) needs no library of the target, and has none. A dynamic one (the
# development build's package, which the package test checks) needs the C
# library and c-ares: dpkg-shlibdeps asks for the lowest libc6 and libc-ares2
# that have every symbol the program uses. A cross build's package is always
# static: Debian's cross C libraries ship no symbols file to ask.
set(CPACK_BV_STATIC ${BV_STATIC})
if(BV_STATIC AND BV_HAVE_STATIC_PIE)
  set(CPACK_BV_STATIC_PIE ON)
else()
  set(CPACK_BV_STATIC_PIE OFF)
endif()
if(BV_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "a dynamic cross build: no Debian package rules (packages are -DBV_STATIC=ON)")
  return()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The page ("--web") draws with Debian's Leaflet and Chart.js: recommended,
# not required. A dynamic program loads libmicrohttpd only when --web is
# given, so it is recommended too; a static one carries it.
if(BV_STATIC)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-leaflet, libjs-chart.js")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libmicrohttpd12 | libmicrohttpd12t64, libjs-leaflet, libjs-chart.js")
endif()

include(CPack)
