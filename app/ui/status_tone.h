#pragma once

// The colour pair of each status tone, shared by status cards and rows.

#include <QColor>
#include <QString>

#include <optional>

#include "design/colors.h"
#include "ui/formatters.h"

namespace murvello::ui {

struct StatusTonePalette {
    QColor background;
    QColor foreground;
};

StatusTonePalette statusTonePalette(const design::MurvelloColors& colors, StatusTone tone);

// "neutral", "positive", "caution", "critical", "brand"; nothing for any other text.
std::optional<StatusTone> statusToneFromName(const QString& name);

}  // namespace murvello::ui
