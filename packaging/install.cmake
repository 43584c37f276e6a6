# The installed layout: the program, its man page, and what a service manager
# needs (unit, system user, an example of the options file), and example
# alert commands.
include(GNUInstallDirs)
set(BV_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory for the systemd unit, relative to the prefix or absolute")
set(BV_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Directory for the sysusers.d snippet, relative to the prefix or absolute")

# The unit names the program where it is installed; written at install time,
# so "cmake --install --prefix" is followed too.
set(BV_UNIT_SOURCE ${CMAKE_CURRENT_LIST_DIR}/bvuploader.service)
set(BV_UNIT_BUILT ${CMAKE_BINARY_DIR}/packaging/bvuploader.service)
install(CODE "
  file(READ \"${BV_UNIT_SOURCE}\" unit_text)
  string(REPLACE \"ExecStart=/usr/bin/bvuploader\"
    \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/bvuploader\" unit_text \"\${unit_text}\")
  file(WRITE \"${BV_UNIT_BUILT}\" \"\${unit_text}\")
")

install(FILES ${CMAKE_CURRENT_LIST_DIR}/bvuploader.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${BV_UNIT_BUILT} DESTINATION ${BV_SYSTEMD_UNIT_DIR})
# sysusers.d reads only files named *.conf.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bvuploader.sysusers DESTINATION ${BV_SYSUSERS_DIR}
  RENAME bvuploader.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bvuploader.default DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Alert commands to copy or run as they are ("--alert-command").
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/examples/alert-mail
  ${CMAKE_CURRENT_LIST_DIR}/examples/alert-webhook ${CMAKE_CURRENT_LIST_DIR}/examples/alert-ntfy
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The station's page ("--web"); Leaflet and Chart.js come from Debian's
# libjs-leaflet and libjs-chart.js, which the daemon serves from
# /usr/share/javascript.
install(FILES ${PROJECT_SOURCE_DIR}/web/index.html ${PROJECT_SOURCE_DIR}/web/app.js
  ${PROJECT_SOURCE_DIR}/web/style.css ${PROJECT_SOURCE_DIR}/web/mid.js
  ${PROJECT_SOURCE_DIR}/web/land-50m.json ${PROJECT_SOURCE_DIR}/web/land-50m.json.LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bvuploader/www)

# "cpack -G DEB": the same files as a Debian package.
include(${CMAKE_CURRENT_LIST_DIR}/deb.cmake)
