#pragma once

#include <QByteArray>

namespace murvello::design {

// The computer's reduce-motion flag. This platform has no such system setting,
// so MURVELLO_REDUCE_MOTION stands in for it: "1", "true", "yes" or "on".
bool reduceMotionRequested(const QByteArray& value);
bool reduceMotionRequested();

// Kit animations pass their durations through here so that they become instant
// when the user asks for reduced motion.
struct MotionSpec {
    static constexpr int kKitMs = 150;
    static int motion(int milliseconds, bool reduceMotion) { return reduceMotion ? 0 : milliseconds; }
};

}  // namespace murvello::design
