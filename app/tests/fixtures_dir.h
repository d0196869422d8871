#pragma once

namespace murvello::testing {

// The shared test fixtures' folder. Its absolute path lives in fixtures_dir.cpp
// alone, so that every other test object is the same in any checkout and the
// compiler cache can reuse it.
extern const char* const fixturesDir;

}  // namespace murvello::testing
