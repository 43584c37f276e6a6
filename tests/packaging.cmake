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
