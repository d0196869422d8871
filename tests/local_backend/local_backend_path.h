#pragma once

// The local backend program under test. Its absolute path lives in
// local_backend_path.cpp alone, so the test's own object is the same in any
// checkout and the compiler cache can reuse it.
extern const char* const kLocalBackendProgram;
// The sample block-list folder shipped beside the program.
extern const char* const kSampleCatalog;
