#pragma once

namespace murvello {

// Where this build put the app's QML plugin. Absolute build paths live in
// build_paths.cpp alone, so that every other object is the same in any
// checkout and the compiler cache can reuse it.
extern const char* const qmlPluginDir;

}  // namespace murvello
