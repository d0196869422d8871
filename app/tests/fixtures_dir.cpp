/*
 * Gives the path in MURVELLO_FIXTURES_DIR its single definition for linking.
 */
#include "fixtures_dir.h"

namespace murvello::testing {

const char* const fixturesDir = MURVELLO_FIXTURES_DIR;

}  // namespace murvello::testing
