#pragma once

// Where the tests find their fixtures and the service program. Absolute build
// paths live in test_paths.cpp alone, so that every other test object is the
// same in any checkout and the compiler cache can reuse it.
namespace murvello_test {

extern const char* const fixturesDir;
extern const char* const serviceTestDir;
extern const char* const serviceBinary;

}  // namespace murvello_test
