/*
 * Translates the economy's enums to and from the texts stored in the database. One table per enum
 * serves both directions, so writing and parsing cannot drift apart, and two templates do the
 * lookup for all three.
 */
#include "core/gamification/gamification_values.h"

#include <array>
#include <utility>

namespace murvello {

namespace {

// Stored rows hold these texts, so a changed spelling would make existing records unreadable to
// the parser.
constexpr std::array<std::pair<GameEventKind, const char*>, 3> kKinds{{
    {GameEventKind::questDone, "quest_done"},
    {GameEventKind::focusDone, "focus_done"},
    {GameEventKind::folegoSpend, "folego_spend"},
}};

// The count is written out, so a new icon needs a larger count as well as its own entry.
constexpr std::array<std::pair<TaskIcon, const char*>, 12> kIcons{{
    {TaskIcon::bookOpen, "book-open"},
    {TaskIcon::graduationCap, "graduation-cap"},
    {TaskIcon::dumbbell, "dumbbell"},
    {TaskIcon::footprints, "footprints"},
    {TaskIcon::brain, "brain"},
    {TaskIcon::guitar, "guitar"},
    {TaskIcon::paintbrush, "paintbrush"},
    {TaskIcon::sun, "sun"},
    {TaskIcon::droplets, "droplets"},
    {TaskIcon::utensils, "utensils"},
    {TaskIcon::bike, "bike"},
    {TaskIcon::heart, "heart"},
}};

constexpr std::array<std::pair<TaskRepeat, const char*>, 3> kRepeats{{
    {TaskRepeat::daily, "daily"},
    {TaskRepeat::weekdays, "weekdays"},
    {TaskRepeat::once, "once"},
}};

template <class Enum, std::size_t N>
QString nameOf(const std::array<std::pair<Enum, const char*>, N>& table, Enum value) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) return QString::fromLatin1(name);
    }
    // A value without a table entry gives a null string, not an error.
    return {};
}

// Matches case and punctuation exactly: "book-open" gives bookOpen, "Book-Open" gives none.
template <class Enum, std::size_t N>
std::optional<Enum> parse(const std::array<std::pair<Enum, const char*>, N>& table, QStringView text) {
    for (const auto& [candidate, name] : table) {
        if (text == QLatin1String(name)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

QString wireName(GameEventKind kind) { return nameOf(kKinds, kind); }
QString wireName(TaskIcon icon) { return nameOf(kIcons, icon); }
QString wireName(TaskRepeat repeat) { return nameOf(kRepeats, repeat); }

std::optional<GameEventKind> tryParseGameEventKind(QStringView text) { return parse(kKinds, text); }
std::optional<TaskIcon> tryParseTaskIcon(QStringView text) { return parse(kIcons, text); }
std::optional<TaskRepeat> tryParseTaskRepeat(QStringView text) { return parse(kRepeats, text); }

}  // namespace murvello
