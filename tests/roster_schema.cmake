# The roster documents the real program writes from two recordings, against
# docs/roster.schema.json, and their vessels today against the status and
# history documents'.
add_test(NAME e2e.roster_documents_match_their_schema
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/roster_schema_test.py
    $<TARGET_FILE:bvuploader> ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e.roster_documents_match_their_schema PROPERTIES
  LABELS "e2e" TIMEOUT 200 SKIP_RETURN_CODE 77)
