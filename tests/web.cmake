# The station's page: without its library start-up ends with status 2 naming
# the package; and the page itself in a real browser (headless Chromium)
# against the program reading the demo's recording. Both skip, saying why,
# where they cannot run (not root; no browser installed).
add_test(NAME web.missing_library_ends_start_up
  COMMAND ${CMAKE_SOURCE_DIR}/tests/web/missing_library_test.sh $<TARGET_FILE:bvuploader>
    $<BOOL:${BV_STATIC}>)
set_tests_properties(web.missing_library_ends_start_up PROPERTIES
  LABELS "e2e" TIMEOUT 60 SKIP_RETURN_CODE 77)
if(TARGET bv_pty_replay)
  add_test(NAME web.page_in_browser
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/page_browser_test.py
      $<TARGET_FILE:bvuploader> ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(web.page_in_browser PROPERTIES
    LABELS "e2e;browser" TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK browser)
endif()
# The page with everything it can draw, from the documents the real program
# writes (the station's position, days of history from a state file made by
# bv_make_state), served beside the chart library under test by a stand-in.
add_test(NAME web.page_draws_history_in_browser
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/page_history_browser_test.py
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(web.page_draws_history_in_browser PROPERTIES
  LABELS "e2e;browser" TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK browser)
# The same page with the chart library of Debian 11 (Chart.js 2), fetched once
# from the archive and checked as apt checks it: the plots are drawn there too.
add_test(NAME web.page_draws_plots_with_bullseye_chart_js
  COMMAND ${CMAKE_SOURCE_DIR}/tests/web/release_plots_test.sh bullseye
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(web.page_draws_plots_with_bullseye_chart_js PROPERTIES
  LABELS "e2e;browser" TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK browser)
# Every member the page reads from the status and history documents is one
# their schemas describe.
add_test(NAME web.page_reads_only_documented_keys
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/web/page_keys_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(web.page_reads_only_documented_keys PROPERTIES LABELS "unit" TIMEOUT 60)
