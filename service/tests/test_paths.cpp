/*
 * Turns three paths set by the build into strings for the tests.
 */
#include "test_paths.h"

namespace murvello_test {

const char* const fixturesDir = MURVELLO_FIXTURES_DIR;
const char* const serviceTestDir = MURVELLO_SERVICE_TEST_DIR;
const char* const serviceBinary = MURVELLO_SERVICE_BINARY;

}  // namespace murvello_test
