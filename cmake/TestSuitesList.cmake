# Run by ctest (see TestSuites.cmake): lists the suites of ${program} and writes
# ${list_file}, which adds one test per suite. Inputs: program, list_file, target,
# working_dir, environment (a list of VAR=value, also applied while listing).
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "${target}: ${program} is not built")
endif()
foreach(pair IN LISTS environment)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
execute_process(COMMAND "${program}" --gtest_list_tests
  WORKING_DIRECTORY "${working_dir}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${target} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in the first column and end with a dot (a typed or parameterised
# suite adds a comment after it); case lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
      " LABELS [==[${target}]==]")
    if(environment)
      string(APPEND content " ENVIRONMENT [==[${environment}]==]")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
file(WRITE "${list_file}" "${content}")
