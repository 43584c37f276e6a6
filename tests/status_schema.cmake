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
# The station's health in each state an operator meets (starting, receiving,
# a wrong line speed, silent, the receiver lost and back, each upload result,
# a destination down, dropping and recovered, fading, no position, the daemon
# stopped), as the real program writes it, against the schema, and told the
# same by "--status" and by the page in headless Chromium. Waits for the
# first upload and for a document to expire: about a minute.
if(TARGET bv_make_state)
  add_test(NAME e2e.health_agrees_in_document_status_and_page
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/health_agreement_test.py
      $<TARGET_FILE:bvuploader> ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e.health_agrees_in_document_status_and_page PROPERTIES
    LABELS "e2e;browser" TIMEOUT 240 SKIP_RETURN_CODE 77 RESOURCE_LOCK browser)
endif()
