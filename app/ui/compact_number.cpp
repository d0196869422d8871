/*
 * Shortens a count to a number and a unit suffix in English or Portuguese. It takes the sign off,
 * picks the largest unit that fits, rounds, moves up a unit if rounding reached 1000, and puts the
 * sign back. Magnitudes below 1000 are written in full.
 */
#include "ui/compact_number.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace murvello::ui {

QString formatCompactNumber(const l10n::AppLocalizations& l10n, long long value) {
    const bool pt = l10n.language() == l10n::Language::pt;
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    const long long magnitude = std::llabs(value);
    if (magnitude < 1000) return sign + QString::number(magnitude);
    struct Unit {
        double size;
        const char* en;
        const char* pt;
    };
    static constexpr std::array<Unit, 4> units{{{1e3, "K", " mil"}, {1e6, "M", " mi"}, {1e9, "B", " bi"},
                                                {1e12, "T", " tri"}}};
    std::size_t index = 0;
    while (index + 1 < units.size() && static_cast<double>(magnitude) >= units[index + 1].size) ++index;
    double scaled = static_cast<double>(magnitude) / units[index].size;
    // Rounding may carry into the next unit: 999,999 reads "1M", not "1000K".
    double shown = scaled < 10 ? std::round(scaled * 10) / 10 : std::round(scaled);
    // The last unit has nothing to carry into, so 10^15 reads "1000T".
    if (shown >= 1000 && index + 1 < units.size()) {
        ++index;
        scaled = static_cast<double>(magnitude) / units[index].size;
        shown = std::round(scaled * 10) / 10;
    }
    // The test uses the rounded value: 9,960 scales to 9.96, rounds to 10 and reads "10K", while
    // 2,000 reads "2K" without a decimal.
    QString number = shown < 10 && std::fmod(shown, 1.0) != 0.0 ? QString::number(shown, 'f', 1)
                                                                : QString::number(static_cast<long long>(shown));
    if (pt) number.replace(QLatin1Char('.'), QLatin1Char(','));
    return sign + number + QString::fromUtf8(pt ? units[index].pt : units[index].en);
}

}  // namespace murvello::ui
