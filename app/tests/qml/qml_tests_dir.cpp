/*
 * Holds the path that the build passes in as MURVELLO_QML_TESTS_DIR.
 */
#include "qml_tests_dir.h"

namespace murvello::testing {

const char* const qmlTestsDir = MURVELLO_QML_TESTS_DIR;

}  // namespace murvello::testing
