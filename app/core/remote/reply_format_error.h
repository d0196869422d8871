#pragma once

#include "core/backend/backend_errors.h"

namespace murvello::remote {

// A backend reply that does not have the form its reader expects; the
// message is Portuguese and names the first broken key.
using ReplyFormatError = backend::ReplyFormatError;

}  // namespace murvello::remote
