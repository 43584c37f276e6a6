# The status documents the real program writes, in a few states, against
# docs/status.schema.json, and "--status" against each. It waits for a wrong
# line speed to be noticed (2 minutes) and for the first upload: slow.
add_test(NAME e2e.status_documents_match_their_schema
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/status_schema_test.py
    $<TARGET_FILE:bvuploader> ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e.status_documents_match_their_schema PROPERTIES
  LABELS "e2e;slow" TIMEOUT 400 SKIP_RETURN_CODE 77)
# The history documents the real program writes (fresh, with a station
# position, with nine days of history from a state file bv_make_state made)
# against docs/history.schema.json.
if(TARGET bv_make_state)
  add_test(NAME e2e.history_documents_match_their_schema
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/history_schema_test.py
      $<TARGET_FILE:bvuploader> $<TARGET_FILE:bv_make_state> ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e.history_documents_match_their_schema PROPERTIES
    LABELS "e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
