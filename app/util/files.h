#pragma once

#include <QString>

namespace murvello {

// Deletes the file (a dangling link included) when it is there. Never fails
// the caller: a file that cannot go is left behind.
void removeQuietly(const QString& path);

}  // namespace murvello
