/*
 * Turns usage values into bar positions and heights, and places tick labels on the same horizontal
 * step so that each label starts at its bar's left edge.
 */
#include "ui/usage_chart.h"

#include <algorithm>

namespace murvello::ui {

double usageChartGap(std::size_t count) { return count < 15 ? 4 : 2; }

UsageChartLayout layoutUsageChart(const std::vector<long long>& values, long long max, double width,
                                  double areaHeight, const std::vector<UsageChartTick>& ticks) {
    UsageChartLayout layout;
    const std::size_t n = values.size();
    layout.gap = usageChartGap(n);
    if (n > 0) {
        // Too narrow for the gaps: the bars vanish rather than overlap.
        layout.barWidth =
            std::max(0.0, (width - layout.gap * static_cast<double>(n - 1)) / static_cast<double>(n));
    }
    // Seven values in a width of 94 give a gap of 4, bars of (94 - 24) / 7 = 10 and a step of 14,
    // so bar 2 starts at 28.
    const double step = layout.barWidth + layout.gap;
    layout.bars.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double fraction = 0;
        // A max of zero or less leaves the bars flat and avoids dividing by zero.
        if (max > 0) {
            fraction = std::clamp(static_cast<double>(values[i]) / static_cast<double>(max), 0.0, 1.0);
        }
        layout.bars.push_back({static_cast<double>(i) * step, layout.barWidth, fraction * areaHeight});
    }
    for (const UsageChartTick& tick : ticks) {
        if (tick.index < 0 || static_cast<std::size_t>(tick.index) >= n) continue;
        layout.ticks.push_back({tick.index * step, tick.label});
    }
    return layout;
}

}  // namespace murvello::ui
