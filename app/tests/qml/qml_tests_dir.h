#pragma once

namespace murvello::testing {

// This folder's source path, where the runner finds its tst_*.qml when no
// -input names them. The absolute path lives in qml_tests_dir.cpp alone, so
// that the runner's main object is the same in any checkout and the compiler
// cache can reuse it.
extern const char* const qmlTestsDir;

}  // namespace murvello::testing
