# Registers a GoogleTest program with CTest as one test per test suite: each suite's
# cases run in one process (--gtest_filter=Suite.*), so a run starts one process per
# suite instead of one per case, which under the sanitizers costs more than most
# cases themselves. A failure is still reported per suite, and the suite's output
# names the failing cases. The suites are listed when ctest runs, from the program
# as built (like gtest_discover_tests' PRE_TEST mode), so new suites need no edit here.
#
#   murvello_add_test_suites(target [ENVIRONMENT VAR=value...])
set(_murvello_test_suites_script ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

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
  if(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\")
    set(target [==[${target}]==])
    set(working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(environment [==[${arg_ENVIRONMENT}]==])
    include([==[${_murvello_test_suites_script}]==])
  endif()
  include(\"\${list_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
