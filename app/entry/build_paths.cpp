/*
 * Defines the plugin path from a build macro; the included header's extern declaration gives the
 * const external linkage.
 */
#include "entry/build_paths.h"

namespace murvello {

const char* const qmlPluginDir = MURVELLO_QML_PLUGIN_DIR;

}  // namespace murvello
