#pragma once

namespace murvello::design {

// Kit animations pass their durations through here so that they become instant
// when the user asks for reduced motion.
struct MotionSpec {
    static constexpr int kKitMs = 150;
    static int motion(int milliseconds, bool reduceMotion) { return reduceMotion ? 0 : milliseconds; }
};

}  // namespace murvello::design
