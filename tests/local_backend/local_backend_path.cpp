/*
 * Defines both paths from build-time macros; the header gives them external linkage.
 */
#include "local_backend_path.h"

const char* const kLocalBackendProgram = MURVELLO_LOCAL_BACKEND;
const char* const kSampleCatalog = MURVELLO_SAMPLE_CATALOG;
