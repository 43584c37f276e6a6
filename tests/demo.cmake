# The demo's recording, demo/harbour.nmea, must be what the traffic generator's
# harbour profile (tests/support/traffic_harbour.cpp) makes today with its
# defaults. To regenerate after a deliberate change, from the source directory:
#   cmake --build build --target bv_make_traffic && build/bv_make_traffic --profile=harbour --output=demo/harbour.nmea
if(TARGET bv_make_traffic)
  add_test(NAME demo.recording_current
    COMMAND sh -c "\"$1\" --profile=harbour --output=\"$2\" 2>/dev/null && cmp \"$2\" \"$3\""
      check_recording
      $<TARGET_FILE:bv_make_traffic>
      ${CMAKE_BINARY_DIR}/demo_recording.nmea
      ${CMAKE_SOURCE_DIR}/demo/harbour.nmea)
  set_tests_properties(demo.recording_current PROPERTIES LABELS "unit;golden" TIMEOUT 60)
endif()

# The README's first command, on the binaries of this build: it must end by
# itself after the first upload, with the server showing the form vessel by
# vessel and the status file telling of that upload. It waits for a real upload cycle, so it counts as slow.
if(TARGET bv_collector AND TARGET bv_pty_replay)
  add_test(NAME demo.script_shows_first_upload
    COMMAND sh -c "out=$(BV_DEMO_BUILD=\"$1\" BV_DEMO_SKIP_BUILD=1 \"$2\" 2>&1); status=$?; printf '%s\\n' \"$out\"; [ $status -eq 0 ] && printf '%s\\n' \"$out\" | grep -q '^Share uploading - [1-9][0-9]* - complete$' && printf '%s\\n' \"$out\" | grep -q '^server|   0001 mmsi ' && printf '%s\\n' \"$out\" | grep -q '^status| upload 127.0.0.1:[0-9]*: ok, complete, [1-9][0-9]* stations' && printf '%s\\n' \"$out\" | grep -q '^status| verdict: healthy$'"
      check_demo ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/scripts/demo.sh)
  set_tests_properties(demo.script_shows_first_upload PROPERTIES LABELS "e2e;slow" TIMEOUT 200)
endif()
