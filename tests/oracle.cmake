# An independent check of every field the daemon prints: gpsdecode (Debian's
# gpsd-clients, a decoder of another project) decodes the same recording, and
# tests/support/gpsdecode_oracle.py pairs its messages with the daemon's long
# decoder lines and compares them field by field, units converted. Skipped
# when gpsdecode is not installed (scripts/test.sh installs it).
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND TARGET bvuploader AND TARGET bv_make_traffic)
  set(BV_ORACLE ${CMAKE_SOURCE_DIR}/tests/support/gpsdecode_oracle.py)
  # The golden recording, as the program prints it and as the golden file holds
  # it. One message is known to differ: the line with blanks inside its payload,
  # which the daemon reads without them (the checksum is the same either way),
  # while gpsdecode takes the blanks as payload characters and so decodes every
  # field from the latitude on shifted by two characters.
  add_test(NAME oracle.reception_fixture
    COMMAND Python3::Interpreter ${BV_ORACLE}
      --recording=${CMAKE_SOURCE_DIR}/tests/fixtures/reception.nmea
      --source-dir=${CMAKE_SOURCE_DIR}
      --bvuploader=$<TARGET_FILE:bvuploader>
      --lines=${CMAKE_SOURCE_DIR}/tests/fixtures/reception.expected
      --known-difference=211000003)
  # Twenty thousand sentences of the stream profile: every field drawn at
  # random across its range, from 300 stations.
  add_test(NAME oracle.stream_traffic
    COMMAND sh -c "\"$1\" --profile=stream --sentences=20000 --seed=5 --output=\"$2\" 2>/dev/null && exec \"$3\" \"$4\" --recording=\"$2\" --source-dir=\"$5\" --bvuploader=\"$6\""
      oracle_stream
      $<TARGET_FILE:bv_make_traffic>
      ${CMAKE_BINARY_DIR}/oracle_stream.nmea
      ${Python3_EXECUTABLE}
      ${BV_ORACLE}
      ${CMAKE_SOURCE_DIR}
      $<TARGET_FILE:bvuploader>)
  set_tests_properties(oracle.reception_fixture oracle.stream_traffic
    PROPERTIES LABELS "unit;oracle" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
