#pragma once

// Reads a package file by file (the built-in one ships as separate files)
// and parses it.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

#include "core/content/content_parser.h"

namespace murvello {

// Gives a package-relative path's text; throws when the file cannot be read.
using ContentTextReader = std::function<QCoro::Task<QString>(QString path)>;

// Reads content.json, then every file it names (each once), and parses the
// set. A read failure becomes "não consegui ler {path}: {err}".
QCoro::Task<ContentBundle> parseContentFrom(ContentTextReader readText);

}  // namespace murvello
