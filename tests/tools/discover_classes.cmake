# Run after each build of a test executable: asks it for its QtTest classes and writes the CTest
# file that makes each class a test of its own, so a class that is renamed, added or removed is
# seen by the next ctest without configuring again.
#   cmake -DEXECUTABLE=... -DOUTPUT=... -DSKIPPED_STATUS=... -P discover_classes.cmake
# (SKIPPED_STATUS: the executable's status when every case skipped, which CTest shows as skipped)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXECUTABLE} --list-classes
  OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --list-classes failed (${status}): ${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z0-9_]+" classes "${listed}")
if(NOT classes)
  message(FATAL_ERROR "${EXECUTABLE} registers no test class")
endif()
set(script "")
foreach(class ${classes})
  string(APPEND script "add_test(${class} \"${EXECUTABLE}\")\n"
    "set_tests_properties(${class} PROPERTIES LABELS qtest-class SKIP_RETURN_CODE ${SKIPPED_STATUS} ENVIRONMENT "
    "\"QT_QPA_PLATFORM=offscreen;LUMORA_TEST_CLASS=${class}\")\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${script}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
