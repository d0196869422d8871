# The service's portable tests, built for Windows and run under wine: the
# suites that need no Linux stand-in, plus the Windows-only *_windows_test.cpp.
set(service_portable_test_sources
  tests/cloud_credential_test.cpp
  tests/config_test.cpp
  tests/deep_nesting_test.cpp
  tests/dns_message_test.cpp
  tests/dns_proxy_test.cpp
  tests/evaluator_test.cpp
  tests/events_test.cpp
  tests/rule_store_test.cpp
  tests/ruleset_reader_test.cpp
  tests/state_test.cpp
  tests/status_test.cpp
  tests/strict_json_test.cpp
  tests/text_readers_test.cpp
  tests/version_test.cpp
  tests/test_paths.cpp)
murvello_glob(service_windows_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_windows_test.cpp)
add_executable(service_portable_tests ${service_portable_test_sources} ${service_windows_test_sources})
murvello_unity_groups(service_portable_tests BASE ${CMAKE_CURRENT_SOURCE_DIR}
  SOURCES ${service_portable_test_sources} ${service_windows_test_sources})
target_link_libraries(service_portable_tests PRIVATE murvello_service_core GTest::gmock GTest::gtest_main)
set_property(SOURCE tests/test_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  MURVELLO_FIXTURES_DIR="${MURVELLO_FIXTURES_DIR}"
  MURVELLO_SERVICE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
  MURVELLO_SERVICE_BINARY="$<TARGET_FILE:murvello-service>")
add_dependencies(service_portable_tests murvello-service)
murvello_warnings(service_portable_tests)
