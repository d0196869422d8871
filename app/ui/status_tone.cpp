/*
 * Picks a background and foreground pair from the theme's colours for a tone, and turns an exact,
 * case-sensitive name into that tone.
 */
#include "ui/status_tone.h"

namespace murvello::ui {

StatusTonePalette statusTonePalette(const design::MurvelloColors& colors, StatusTone tone) {
    switch (tone) {
        case StatusTone::neutral: return {colors.surfaceAlt, colors.textBody};
        case StatusTone::positive: return {colors.positiveSoft, colors.positive};
        // The background is the caution colour itself at 0.14 alpha, so it follows any change to
        // that colour.
        case StatusTone::caution: return {design::withAlpha(colors.caution, 0.14), colors.caution};
        case StatusTone::critical: return {colors.criticalSoft, colors.critical};
        // Brand leaves the switch for the final return, which also answers a value outside the
        // listed tones.
        case StatusTone::brand: break;
    }
    return {colors.brandSoft, colors.onBrandSoft};
}

std::optional<StatusTone> statusToneFromName(const QString& name) {
    if (name == QLatin1String("neutral")) return StatusTone::neutral;
    if (name == QLatin1String("positive")) return StatusTone::positive;
    if (name == QLatin1String("caution")) return StatusTone::caution;
    if (name == QLatin1String("critical")) return StatusTone::critical;
    if (name == QLatin1String("brand")) return StatusTone::brand;
    return std::nullopt;
}

}  // namespace murvello::ui
