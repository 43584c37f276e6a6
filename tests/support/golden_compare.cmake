# Runs one golden comparison (see tests/golden.cmake); fails with a diff.
#   MODE=replay:  REPLAY FIXTURES/reception.nmea  ==  FIXTURES/reception.expected
#   MODE=fixture: MAKE_TRAFFIC --profile=fixture --dir=WORK  ==  FIXTURES/reception.{nmea,txt}
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(must_equal actual expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${actual} ${expected}
                  RESULT_VARIABLE different)
  if(different)
    execute_process(COMMAND diff -u ${expected} ${actual})
    message(FATAL_ERROR "${actual} differs from ${expected}")
  endif()
endfunction()

if(MODE STREQUAL "replay")
  execute_process(COMMAND ${REPLAY} ${FIXTURES}/reception.nmea
                  OUTPUT_FILE ${WORK}/reception.actual RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "replay failed: ${status}")
  endif()
  must_equal(${WORK}/reception.actual ${FIXTURES}/reception.expected)
elseif(MODE STREQUAL "fixture")
  execute_process(COMMAND ${MAKE_TRAFFIC} --profile=fixture --dir=${WORK} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "fixture generator failed: ${status}")
  endif()
  must_equal(${WORK}/reception.nmea ${FIXTURES}/reception.nmea)
  must_equal(${WORK}/reception.txt ${FIXTURES}/reception.txt)
else()
  message(FATAL_ERROR "MODE must be replay or fixture")
endif()
