/*
 * Adapts QML values to the ui functions: each method converts its arguments, calls a function that
 * does the work, and hands the result back as a QVariantMap, a string or an integer. No method
 * keeps state between calls. A theme pointer passes through colorsOf and a locale name through
 * catalogue, so both fallbacks apply before the work starts. QML finds the map entries by their
 * string keys, so renaming a key here breaks its readers without a compile error.
 */
#include "ui/kit_cards.h"

#include "l10n/catalogue.h"
#include "ui/app_avatar.h"
#include "ui/invite_validity.h"
#include "ui/status_tone.h"
#include "ui/usage_chart.h"

namespace murvello::ui {
namespace {

// An unsupported language falls back to English, as the app's own catalogue does.
std::unique_ptr<l10n::AppLocalizations> catalogue(const QString& localeName) {
    return l10n::lookupAppLocalizations(l10n::isSupported(localeName) ? localeName : QStringLiteral("en"));
}

// A null theme gives the light colours. The result is a reference, so both branches must name
// colours that outlive the call.
const design::MurvelloColors& colorsOf(const design::MurvelloTheme* theme) {
    return theme ? theme->colors() : design::MurvelloColors::light();
}

}  // namespace

QVariantMap KitCards::statusTone(design::MurvelloTheme* theme, const QString& tone) const {
    const StatusTonePalette palette =
        statusTonePalette(colorsOf(theme), statusToneFromName(tone).value_or(StatusTone::neutral));
    return {{QStringLiteral("background"), palette.background},
            {QStringLiteral("foreground"), palette.foreground}};
}

QVariantMap KitCards::usageChart(const QVariantList& values, double max, double width, double areaHeight,
                                 const QVariantList& ticks) const {
    std::vector<long long> numbers;
    numbers.reserve(static_cast<std::size_t>(values.size()));
    // A value that cannot be converted becomes 0 instead of being skipped, so numbers keeps the
    // length and order of values.
    for (const QVariant& value : values) numbers.push_back(value.toLongLong());
    std::vector<UsageChartTick> tickList;
    for (const QVariant& tick : ticks) {
        const QVariantMap map = tick.toMap();
        // A tick without an index counts as index 0, and one without a label gets an empty string.
        tickList.push_back({map.value(QStringLiteral("index")).toInt(), map.value(QStringLiteral("label")).toString()});
    }
    // The cast drops the fraction of max: 12.9 is passed as 12.
    const UsageChartLayout layout =
        layoutUsageChart(numbers, static_cast<long long>(max), width, areaHeight, tickList);
    QVariantList bars;
    for (const UsageChartBar& bar : layout.bars) {
        bars.append(QVariantMap{{QStringLiteral("x"), bar.x},
                                {QStringLiteral("width"), bar.width},
                                {QStringLiteral("height"), bar.height}});
    }
    QVariantList placed;
    for (const UsageChartTickPlacement& tick : layout.ticks) {
        placed.append(QVariantMap{{QStringLiteral("x"), tick.x}, {QStringLiteral("label"), tick.label}});
    }
    return {{QStringLiteral("gap"), layout.gap},
            {QStringLiteral("barWidth"), layout.barWidth},
            {QStringLiteral("bars"), bars},
            {QStringLiteral("ticks"), placed}};
}

QString KitCards::letterOf(const QString& label, const QString& identifier) const {
    // The ui:: prefix is needed: without it the name finds this member, which would call itself
    // without end.
    return ui::letterOf(label, identifier);
}

int KitCards::appAvatarPaletteIndex(const QString& text, int paletteLength) const {
    return ui::appAvatarPaletteIndex(text, paletteLength);
}

QString KitCards::initialsOf(const QString& name) const { return ui::initialsOf(name); }

QVariantMap KitCards::appAvatarColors(design::MurvelloTheme* theme, const QString& identifier) const {
    const AppAvatarColors colors = ui::appAvatarColors(colorsOf(theme), identifier);
    return {{QStringLiteral("background"), colors.background}, {QStringLiteral("letter"), colors.letter}};
}

QVariantMap KitCards::inviteValidity(const QVariant& expiresAt, const QDateTime& now,
                                     const QString& localeName) const {
    std::optional<QDateTime> expiry;
    // canConvert looks only at the type, so a string such as "soon" passes it; isValid below then
    // drops the failed conversion and expiry stays empty.
    if (expiresAt.canConvert<QDateTime>() && !expiresAt.isNull()) {
        const QDateTime value = expiresAt.toDateTime();
        if (value.isValid()) expiry = value;
    }
    // The temporary catalogue lives until the end of this statement, which covers the call.
    const InviteValidity validity = ui::inviteValidity(*catalogue(localeName), expiry, now);
    // A kind other than the two tested below stays "unknown", so a new enumerator needs its own
    // line here.
    QString kind = QStringLiteral("unknown");
    if (validity.kind == InviteValidity::Kind::counting) kind = QStringLiteral("counting");
    if (validity.kind == InviteValidity::Kind::expired) kind = QStringLiteral("expired");
    return {{QStringLiteral("text"), validity.text}, {QStringLiteral("kind"), kind}};
}

}  // namespace murvello::ui
