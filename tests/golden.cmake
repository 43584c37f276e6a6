# Golden reception test. tests/fixtures/reception.nmea is a recording made by
# tools/bv_make_traffic --profile=fixture (tests/fixtures/reception.txt says
# what each line holds); tools/bv_replay_core.cpp feeds it through the real
# sentence assembler, dispatch, decoders and vessel table on a fixed clock, and
# its output must equal tests/fixtures/reception.expected byte for byte.
#
# To regenerate after a deliberate change, from the source directory:
#   cmake --build build --target bv_make_traffic bv_replay_core && build/bv_make_traffic --profile=fixture --dir=tests/fixtures && build/bv_replay_core tests/fixtures/reception.nmea > tests/fixtures/reception.expected
# then review the diff before committing it.
if(TARGET bv_make_traffic AND TARGET bv_replay_core)
  set(BV_GOLDEN_DIR ${CMAKE_BINARY_DIR}/golden)
  add_test(NAME golden.reception_replay
    COMMAND ${CMAKE_COMMAND}
      -DMODE=replay
      -DREPLAY=$<TARGET_FILE:bv_replay_core>
      -DFIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures
      -DWORK=${BV_GOLDEN_DIR}/replay
      -P ${CMAKE_SOURCE_DIR}/tests/support/golden_compare.cmake)
  # The checked-in recording must be what the generator makes today.
  add_test(NAME golden.reception_fixture_current
    COMMAND ${CMAKE_COMMAND}
      -DMODE=fixture
      -DMAKE_TRAFFIC=$<TARGET_FILE:bv_make_traffic>
      -DFIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures
      -DWORK=${BV_GOLDEN_DIR}/fixture
      -P ${CMAKE_SOURCE_DIR}/tests/support/golden_compare.cmake)
  set_tests_properties(golden.reception_replay golden.reception_fixture_current
    PROPERTIES LABELS "unit;golden" TIMEOUT 60)
endif()
