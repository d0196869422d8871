#pragma once

// Geometry of the screen-time bar chart: where each bar and each tick label goes
// for a given width and bar-area height.

#include <QString>

#include <vector>

namespace murvello::ui {

struct UsageChartTick {
    int index = 0;  // the bar under which the label starts
    QString label;
};

struct UsageChartBar {
    double x = 0;
    double width = 0;
    double height = 0;  // from the bottom of the bar area; 0 draws nothing
};

struct UsageChartTickPlacement {
    double x = 0;
    QString label;
};

struct UsageChartLayout {
    double gap = 0;
    double barWidth = 0;
    std::vector<UsageChartBar> bars;
    // Only the ticks whose index names a bar, in the order given.
    std::vector<UsageChartTickPlacement> ticks;
};

// 4 between fewer than 15 bars, 2 otherwise.
double usageChartGap(std::size_t count);

UsageChartLayout layoutUsageChart(const std::vector<long long>& values, long long max, double width,
                                  double areaHeight, const std::vector<UsageChartTick>& ticks);

}  // namespace murvello::ui
