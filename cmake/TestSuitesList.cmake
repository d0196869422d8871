# Run by ctest (see TestSuites.cmake): lists the suites of ${program} and writes
# ${list_file}, which adds one test per few suites. Inputs: program, list_file, target,
# working_dir, environment (a list of VAR=value, also applied while listing),
# suites_per_test, cases_per_test, seconds_per_case (the time limit's allowance).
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
  TIMEOUT 600)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${target} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in the first column and end with a dot (a typed or parameterised
# suite adds a comment after it); case lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
      continue()
    endif()
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(suite AND line MATCHES "^  [^ ]")
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

# Neighbouring suites share a process, up to suites_per_test of them or about
# cases_per_test cases: most suites are a case or two, and starting the program
# (the sanitized one above all) can cost more than its cases.
set(content "")
set(batch "")
set(batch_cases 0)
function(_murvello_flush_batch)
  if(NOT batch)
    return()
  endif()
  list(GET batch 0 first)
  list(GET batch -1 last)
  if(first STREQUAL last)
    set(name "${first}")
  else()
    set(name "${first}..${last}")
  endif()
  list(TRANSFORM batch APPEND ".*" OUTPUT_VARIABLE patterns)
  math(EXPR timeout "(${batch_cases} + 1) * ${seconds_per_case}")
  list(JOIN patterns ":" filter)
  string(APPEND content
    "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]"
    " LABELS [==[${target}]==] TIMEOUT ${timeout}")
  if(environment)
    string(APPEND content " ENVIRONMENT [==[${environment}]==]")
  endif()
  string(APPEND content ")\n")
  set(content "${content}" PARENT_SCOPE)
  set(batch "" PARENT_SCOPE)
  set(batch_cases 0 PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  list(APPEND batch "${suite}")
  math(EXPR batch_cases "${batch_cases} + ${cases_${suite}}")
  list(LENGTH batch batch_suites)
  if(batch_suites GREATER_EQUAL suites_per_test OR batch_cases GREATER_EQUAL cases_per_test)
    _murvello_flush_batch()
  endif()
endforeach()
_murvello_flush_batch()
file(WRITE "${list_file}" "${content}")
