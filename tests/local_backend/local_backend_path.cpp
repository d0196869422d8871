#include "local_backend_path.h"

const char* const kLocalBackendProgram = MURVELLO_LOCAL_BACKEND;
