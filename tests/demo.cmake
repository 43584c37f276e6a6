# The demo's recording, demo/harbour.nmea, must be what tools/bv_make_recording.cpp
# makes today with its defaults. To regenerate after a deliberate change, from
# the source directory:
#   cmake --build build --target bv_make_recording && build/bv_make_recording --output=demo/harbour.nmea
if(TARGET bv_make_recording)
  add_test(NAME demo.recording_current
    COMMAND sh -c "\"$1\" --output=\"$2\" 2>/dev/null && cmp \"$2\" \"$3\""
      check_recording
      $<TARGET_FILE:bv_make_recording>
      ${CMAKE_BINARY_DIR}/demo_recording.nmea
      ${CMAKE_SOURCE_DIR}/demo/harbour.nmea)
  set_tests_properties(demo.recording_current PROPERTIES LABELS "unit;golden" TIMEOUT 60)
endif()
