# Fails when a test program lists a parameterised case under a bare index
# ("Suite/Test.Name/3"): such a case has no name generator, and ctest would
# name it after the parameter's raw bytes or its position in the table.
#   cmake -DTEST_PROGRAM=<path> -P case_names.cmake
execute_process(COMMAND ${TEST_PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(unnamed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  [^ ]*/[0-9]+( |$)")
    string(APPEND unnamed "\n${line}")
  endif()
endforeach()
if(unnamed)
  message(FATAL_ERROR "parameterised cases without a name:${unnamed}")
endif()
