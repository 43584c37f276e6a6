# The installed service: the man page renders without warnings, and the unit
# and system user pass systemd's checks where its tools are installed, its
# sandbox rated at an exposure of 2.0 or less.
find_program(GROFF_PROGRAM groff)
if(GROFF_PROGRAM)
  add_test(NAME packaging.man_page_renders
    COMMAND ${CMAKE_COMMAND} -DMODE=man -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -P ${CMAKE_SOURCE_DIR}/packaging/check_packaging.cmake)
  set_tests_properties(packaging.man_page_renders PROPERTIES LABELS "unit;packaging" TIMEOUT 60)
endif()
find_program(SYSTEMD_ANALYZE systemd-analyze)
find_program(SYSTEMD_SYSUSERS systemd-sysusers)
if(SYSTEMD_ANALYZE)
  add_test(NAME packaging.service_verifies
    COMMAND ${CMAKE_COMMAND} -DMODE=service -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK=${CMAKE_BINARY_DIR}/packaging-check
      -DSYSTEMD_ANALYZE=${SYSTEMD_ANALYZE} -DSYSTEMD_SYSUSERS=${SYSTEMD_SYSUSERS}
      -P ${CMAKE_SOURCE_DIR}/packaging/check_packaging.cmake)
  set_tests_properties(packaging.service_verifies PROPERTIES LABELS "unit;packaging" TIMEOUT 120)
  # Its own install tree: the tests may run side by side.
  add_test(NAME packaging.service_exposure
    COMMAND ${CMAKE_COMMAND} -DMODE=exposure -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK=${CMAKE_BINARY_DIR}/packaging-exposure -DSYSTEMD_ANALYZE=${SYSTEMD_ANALYZE}
      -P ${CMAKE_SOURCE_DIR}/packaging/check_packaging.cmake)
  set_tests_properties(packaging.service_exposure PROPERTIES LABELS "unit;packaging" TIMEOUT 120)
endif()

# The Debian package: cpack on this build into a scratch directory, its
# contents checked, and as root its installation, upgrade, removal and purge
# in a scratch root (see the script). The unit built for installation is
# shared with packaging.service_verifies, hence the lock. A sanitizer build
# links the sanitizer runtimes and is no package's content.
find_program(DPKG_DEB_PROGRAM dpkg-deb)
if(DPKG_DEB_PROGRAM AND EXISTS ${CMAKE_BINARY_DIR}/CPackConfig.cmake AND NOT BV_SANITIZE)
  add_test(NAME packaging.deb_package
    COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} CPACK=${CMAKE_CPACK_COMMAND}
      ${CMAKE_SOURCE_DIR}/tests/packaging/deb_package_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/packaging-deb)
  set_tests_properties(packaging.deb_package PROPERTIES LABELS packaging TIMEOUT 180
    RESOURCE_LOCK bv_installed_unit)
  if(TEST packaging.service_verifies)
    set_tests_properties(packaging.service_verifies PROPERTIES RESOURCE_LOCK bv_installed_unit)
  endif()
endif()

# The same package under a real systemd: a Debian root booted with
# systemd-nspawn, the service run with a receiver and a collection server of
# its own inside (see the script). Waits for two upload cycles and a watchdog
# restart, hence slow; skipped where the machine cannot boot a container.
if(DPKG_DEB_PROGRAM AND EXISTS ${CMAKE_BINARY_DIR}/CPackConfig.cmake AND NOT BV_SANITIZE)
  add_test(NAME packaging.boots_under_systemd
    COMMAND ${CMAKE_COMMAND} -E env CPACK=${CMAKE_CPACK_COMMAND}
      ${CMAKE_SOURCE_DIR}/tests/packaging/boot_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/packaging-boot)
  set_tests_properties(packaging.boots_under_systemd PROPERTIES LABELS "packaging;slow"
    TIMEOUT 1200 SKIP_RETURN_CODE 77 RESOURCE_LOCK bv_installed_unit)
endif()

# The static ARM packages (scripts/package.sh --check-arm): armhf and arm64
# built with Debian's cross compilers, checked by lintian, their programs run
# under qemu-user on the oldest processors they are for (ARM1176, Cortex-A7,
# Cortex-A53) on the demo recording, --version, --help and a UDP feed
# forwarded, served on and asked for the page, each compared line by line
# with this build's program. Builds two programs, hence slow; needs root for
# apt (skipped otherwise).
if(DPKG_DEB_PROGRAM AND NOT BV_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME packaging.static_arm_packages
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/arm_packages_test.sh
      $<TARGET_FILE:bvuploader> ${CMAKE_BINARY_DIR}/packages)
  set_tests_properties(packaging.static_arm_packages PROPERTIES LABELS "packaging;slow"
    TIMEOUT 1500 SKIP_RETURN_CODE 77)
endif()

# The example alert commands, with curl and sendmail as stubs.
find_program(BV_DASH dash)
if(BV_DASH)
  add_test(NAME packaging.alert_examples
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/alert_examples_test.sh
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/packaging-alert-examples)
  set_tests_properties(packaging.alert_examples PROPERTIES LABELS "unit;packaging" TIMEOUT 60)
endif()
