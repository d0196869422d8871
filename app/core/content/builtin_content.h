#pragma once

// The learning-content package that ships inside the application, as the
// separate files of its catalog, under the resource folder ":/assets/content/".

#include <QString>

#include "core/content/content_loader.h"

namespace murvello {

inline const QString kBuiltInContentRoot = QStringLiteral(":/assets/content/");

// Reads root + path as UTF-8 text; a missing or unreadable file throws.
ContentTextReader builtInContentReader(QString root = kBuiltInContentRoot);

}  // namespace murvello
