# Checks what "cmake --install" ships, run by CTest (see tests/packaging.cmake):
#   -DMODE=man      -DSOURCE_DIR=...                  the man page renders without warnings
#   -DMODE=service  -DBUILD_DIR=... -DWORK=...        the installed unit and sysusers snippet
#                                                     pass systemd's own checks
#   -DMODE=exposure -DBUILD_DIR=... -DWORK=...        systemd rates the installed unit's
#                                                     sandbox at an exposure of 2.0 or less
cmake_minimum_required(VERSION 3.20)

function(run_quietly what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# Installed under a prefix of its own, so the unit's ExecStart names a real
# program and its Documentation= a man page that can be found.
function(install_into work unit_variable)
  file(REMOVE_RECURSE ${work})
  run_quietly("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/usr)
  set(${unit_variable} ${work}/usr/lib/systemd/system/bvuploader.service PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "man")
  set(page ${SOURCE_DIR}/packaging/bvuploader.1)
  run_quietly("groff" groff -man -ww -z ${page})
  find_program(MAN_PROGRAM man)
  if(MAN_PROGRAM)
    run_quietly("man --warnings" ${CMAKE_COMMAND} -E env MANWIDTH=80
      ${MAN_PROGRAM} --warnings -l ${page})
  endif()
elseif(MODE STREQUAL "service")
  install_into(${WORK} unit)
  file(READ ${unit} unit_text)
  if(NOT unit_text MATCHES "ExecStart=${WORK}/usr/bin/bvuploader \\$BVUPLOADER_OPTS")
    message(FATAL_ERROR "ExecStart does not name the installed program:\n${unit_text}")
  endif()
  # Any end of the program is restarted (SIGHUP and SIGTERM count as clean
  # ends to systemd), except the statuses that restarting cannot mend.
  if(NOT unit_text MATCHES "\nRestart=always\n" OR unit_text MATCHES "\nRestart=[^a\n]"
     OR NOT unit_text MATCHES "\nRestartPreventExitStatus=2 77\n")
    message(FATAL_ERROR "the unit does not restart whatever ended the program:\n${unit_text}")
  endif()
  run_quietly("systemd-analyze verify" ${CMAKE_COMMAND} -E env MANPATH=${WORK}/usr/share/man
    ${SYSTEMD_ANALYZE} verify ${unit})
  if(SYSTEMD_SYSUSERS)
    file(MAKE_DIRECTORY ${WORK}/sysroot/etc)
    execute_process(COMMAND ${SYSTEMD_SYSUSERS} --root=${WORK}/sysroot --dry-run
        ${WORK}/usr/lib/sysusers.d/bvuploader.conf
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "Creating user 'bvuploader'")
      message(FATAL_ERROR "systemd-sysusers refused the snippet (${rc}):\n${out}${err}")
    endif()
  endif()
elseif(MODE STREQUAL "exposure")
  # systemd's rating of what the service could still reach, from 0.0 (nothing)
  # to 10.0, read from its "Overall exposure level" line.
  install_into(${WORK} unit)
  execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true ${unit}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0
     OR NOT out MATCHES "Overall exposure level for bvuploader\\.service: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "systemd-analyze security gave no rating (${rc}):\n${out}${err}")
  endif()
  set(exposure "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  math(EXPR tenths "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  if(tenths GREATER 20)
    message(FATAL_ERROR "exposure ${exposure} is above 2.0:\n${out}")
  endif()
  message(STATUS "exposure ${exposure}")
else()
  message(FATAL_ERROR "MODE must be man, service or exposure")
endif()
