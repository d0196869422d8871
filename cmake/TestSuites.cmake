# Registers a GoogleTest program with CTest as one test per few neighbouring test
# suites, run in one process (--gtest_filter=A.*:B.*), so a run starts a process per
# batch instead of one per case, which under the sanitizers costs more than most
# cases themselves. A batch is named after its first and last suites (A..B), and its
# output names the failing cases. The suites are listed when ctest runs, from the
# program as built (like gtest_discover_tests' PRE_TEST mode), so new suites need no
# edit here. MURVELLO_TEST_SUITES_PER_TEST=1 gives each suite a test of its own.
#
#   murvello_add_test_suites(target [ENVIRONMENT VAR=value...])
set(_murvello_test_suites_script ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)
set(MURVELLO_TEST_SUITES_PER_TEST 8 CACHE STRING "Most GoogleTest suites run by one CTest test")
set(MURVELLO_TEST_CASES_PER_TEST 16 CACHE STRING
    "A CTest test takes no further suite once it holds this many cases")
# Each batch's time limit is sized by its cases, so that a batch of many slow cases on
# a loaded machine (where a case's own waits may each take their minute) is not cut
# short, while a case that hangs still ends the batch. The sanitized build runs
# several times slower, so its allowance is larger.
if(CMAKE_CXX_FLAGS MATCHES "sanitize")
  set(_murvello_case_seconds 240)
else()
  set(_murvello_case_seconds 90)
endif()
set(MURVELLO_TEST_SECONDS_PER_CASE ${_murvello_case_seconds} CACHE STRING
    "A batch's time limit: this many seconds per case, and as many again to start")

function(murvello_add_test_suites target)
  cmake_parse_arguments(arg "" "" "ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${program}\")
  # As gtest_discover_tests does: the rest of the tests still run.
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
else()
  # Listed again when the program or this file (its batch sizes) changed.
  if(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\"
     OR [==[${include_file}]==] IS_NEWER_THAN \"\${list_file}\")
    set(target [==[${target}]==])
    set(working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(environment [==[${arg_ENVIRONMENT}]==])
    set(suites_per_test [==[${MURVELLO_TEST_SUITES_PER_TEST}]==])
    set(cases_per_test [==[${MURVELLO_TEST_CASES_PER_TEST}]==])
    set(seconds_per_case [==[${MURVELLO_TEST_SECONDS_PER_CASE}]==])
    include([==[${_murvello_test_suites_script}]==])
  endif()
  include(\"\${list_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
