#pragma once

// The one-pass merge of a delta into an installed list. A list this code writes
// is canonical: one domain per line, each followed by a single "\n", no blank or
// comment lines, ascending by unsigned UTF-8 bytes; the catalog's full lists
// have the same form, so a merged list is byte for byte the published one.
//
// A delta line "-name" removes a name of the base, "+name" adds one; each kind
// is read in ascending byte order by a pass of its own. Nothing is held whole
// in memory: three line streams in, one stream out.

#include <QString>

namespace murvello {

// On the calling thread: writes output + ".parte", then renames it over the
// output. Returns the output's SHA-256 (lower-case hex). The caller runs it on a
// worker (applyDeltaByMerge in file_transfer.h).
QString applyDeltaByMergeNow(const QString& basePath, const QString& deltaPath, const QString& outputPath);

}  // namespace murvello
