# The tests under tests/e2e/slow wait for real upload cycles and must carry the
# label "slow" (besides "e2e"), so that BV_QUICK=1 scripts/test.sh can leave
# them out. A list of labels handed to gtest_discover_tests is split apart on
# its way into the generated test file (CMake 3.25), so the labels are set
# again here, in a file CTest reads after the discovered tests.
if(TARGET bv_slow_tests)
  set(BV_SLOW_LABELS_FILE ${CMAKE_BINARY_DIR}/bv_slow_tests_labels.cmake)
  file(WRITE ${BV_SLOW_LABELS_FILE}
    "if(bv_slow_tests_TESTS)\n"
    "  set_tests_properties(\${bv_slow_tests_TESTS} PROPERTIES LABELS \"e2e;slow\" TIMEOUT 400)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${BV_SLOW_LABELS_FILE})
endif()
