/*
 * Removes a file if present; exists() follows links, so isSymLink() catches dangling ones.
 */
#include "util/files.h"

#include <QFile>
#include <QFileInfo>

namespace murvello {

void removeQuietly(const QString& path) {
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) QFile::remove(path);
}

}  // namespace murvello
