/*
 * Turns schedules, rule targets, categories, permissions and tamper events into catalogue texts
 * and icon glyphs. Many texts are found by joining a fixed prefix to a suffix made from the
 * value's name, so a renamed or added value needs a catalogue entry under each prefix that uses
 * it. Category keys and tamper kinds arrive as plain strings and are checked against fixed lists
 * first; an unlisted one falls back to the raw key, an empty text, no value or a generic glyph.
 * One table supplies both the label and the icon of a tamper kind. The lists and the table are
 * constants built on first use, so calls do not affect one another.
 */
#include "features/presentation/domain_formatters.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "design/icons.h"

namespace murvello::presentation {

namespace {

// Monday first. weekdaysSummary uses the position here as its day index, and scheduleSummary lists
// names in this order.
constexpr std::array<Weekday, 7> kWeek = {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu,
                                          Weekday::fri, Weekday::sat, Weekday::sun};

// Remainder that stays within 0 to divisor - 1 for a negative value too, given a positive divisor:
// floorMod(-1, 7) is -1 + 7 = 6, where plain % gives -1. weekdaysSummary relies on this to find
// the day before Monday, which is Sunday at index 6.
long long floorMod(long long value, long long divisor) {
    const long long r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Key suffix of a catalogue entry from a model name: "usage_stats" -> "UsageStats".
QString pascal(const QString& name) {
    QString result;
    bool upper = true;
    for (QChar c : name) {
        // An underscore is dropped and raises the letter after it.
        if (c == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        // Other letters keep their case, so a camelCase name just gains a capital at the front:
        // "usageStats" also gives "UsageStats".
        result.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return result;
}

QString weekdaySuffix(Weekday day) {
    // The enum's numeric value is the index, so this order has to follow Weekday with mon as 0; a
    // reordered enum would give wrong names, and an eighth value would read past the end.
    static const char* names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return QString::fromLatin1(names[static_cast<int>(day)]);
}

// Guards the catalogue keys built from a category: a key outside this list must not reach
// pascal(), since no entry is expected for it. A new category belongs here and in categoryIcon.
bool isKnownCategory(const QString& key) {
    static const QStringList keys = {QStringLiteral("adult"), QStringLiteral("gambling"),
                                     QStringLiteral("social"), QStringLiteral("video"),
                                     QStringLiteral("games"), QStringLiteral("news")};
    return keys.contains(key);
}

// A subset of the known categories. "video" and "news" are left out, so the guardian functions use
// the ordinary wording for them.
bool hasGuardianWording(const QString& key) {
    static const QStringList keys = {QStringLiteral("adult"), QStringLiteral("gambling"),
                                     QStringLiteral("social"), QStringLiteral("games")};
    return keys.contains(key);
}

// Shows the first window in full and counts the rest: three windows give the first range followed
// by the plural text for 2. The list must not be empty, because front() is read unchecked; both
// callers test for that first. range carries %1 for the start and %2 for the end.
QString windowText(const l10n::AppLocalizations& l10n, const std::vector<ScheduleWindow>& windows,
                   const QString& range) {
    QString text = range.arg(ui::formatClock(l10n, windows.front().start), ui::formatClock(l10n, windows.front().end));
    if (windows.size() > 1) {
        text += QStringLiteral(", ") +
                l10n.plural("fmtMoreWindows", static_cast<long long>(windows.size()) - 1);
    }
    return text;
}

}  // namespace

QString weekdayShort(const l10n::AppLocalizations& l10n, Weekday day) {
    return l10n.text(QStringLiteral("weekdayShort") + weekdaySuffix(day));
}

QString weekdayLong(const l10n::AppLocalizations& l10n, Weekday day) {
    return l10n.text(QStringLiteral("weekdayLong") + weekdaySuffix(day));
}

// Treats the week as a circle and folds neighbouring days into runs, so a run may cross from
// Sunday to Monday. For Fri, Sat, Sun and Mon, Monday is no start because Sunday is chosen too;
// Friday at index 4 is, and the four days become one Fri to Mon range.
QString weekdaysSummary(const l10n::AppLocalizations& l10n, const std::set<Weekday>& days) {
    if (days.empty()) return {};
    // Has to be answered before the search below: in a full week no day follows an unchosen one,
    // so no run would have a start.
    if (days.size() == 7) return l10n.text("fmtEveryDay");
    auto in = [&](int index) { return days.count(kWeek[static_cast<std::size_t>(floorMod(index, 7))]) > 0; };
    int start = 0;
    for (int i = 0; i < 7; ++i) {
        // A run starts at a chosen day whose predecessor is not chosen. With one to six days in
        // the set there is at least one, so start is always found.
        if (in(i) && !in(i - 1)) {
            start = i;
            break;
        }
    }
    std::vector<std::vector<Weekday>> runs;
    std::vector<Weekday> run;
    // Seven steps visit each day once and end on the day before start, which is not chosen. No run
    // is therefore cut in two at the end of the week.
    for (int step = 0; step < 7; ++step) {
        const int index = (start + step) % 7;
        if (in(index)) {
            run.push_back(kWeek[static_cast<std::size_t>(index)]);
        } else if (!run.empty()) {
            runs.push_back(run);
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(run);
    QStringList parts;
    for (const auto& r : runs) {
        // A range is used from three days on; one or two days are named singly. Mon, Tue and Thu
        // give three parts, while Mon, Tue, Wed and Sat give a Mon to Wed range and Sat.
        if (r.size() >= 3) {
            parts.append(l10n.format("fmtDayRange", {weekdayShort(l10n, r.front()), weekdayShort(l10n, r.back())}));
        } else {
            for (Weekday day : r) parts.append(weekdayShort(l10n, day));
        }
    }
    // A set that is not empty yields at least one part. A single part is returned as it is, since
    // the list pattern below needs something on both sides of its "and".
    if (parts.size() == 1) return parts.front();
    // The last part is taken off before the join, so Mon, Tue, Thu fills the pattern with "Mon,
    // Tue" and "Thu".
    const QString last = parts.takeLast();
    return l10n.format("fmtListAnd", {parts.join(QStringLiteral(", ")), last});
}

// Unlike modeSummary, this names the chosen days one by one: Monday to Friday gives five names,
// not a range. A schedule without windows counts as no schedule, whatever days it holds.
QString scheduleSummary(const l10n::AppLocalizations& l10n, const std::optional<Schedule>& schedule) {
    if (!schedule || schedule->windows.empty()) return l10n.text("fmtAllTheTime");
    QString daysPart;
    // The set removes repeated days, so a size of 7 really means the whole week and not seven
    // entries with duplicates.
    std::set<Weekday> set(schedule->days.begin(), schedule->days.end());
    if (set.size() == 7) {
        daysPart = l10n.text("fmtEveryDay");
    } else {
        QStringList names;
        for (Weekday day : kWeek) {
            if (set.count(day) > 0) names.append(weekdayShort(l10n, day));
        }
        daysPart = names.join(QStringLiteral(", "));
    }
    return daysPart + QStringLiteral(" · ") + windowText(l10n, schedule->windows, l10n.text("fmtWindowRange"));
}

QString modeSummary(const l10n::AppLocalizations& l10n, const ModeDefinition& mode, long long appCount) {
    QStringList parts;
    // Testing for windows here also meets the precondition of windowText below.
    if (mode.schedule && !mode.schedule->windows.empty()) {
        const std::set<Weekday> days(mode.schedule->days.begin(), mode.schedule->days.end());
        parts.append(weekdaysSummary(l10n, days));
        // The clock range uses a fixed pattern here, where scheduleSummary takes its pattern from
        // the catalogue.
        parts.append(windowText(l10n, mode.schedule->windows, QStringLiteral("%1 – %2")));
    } else {
        parts.append(l10n.text("fmtAllTheTime"));
    }
    parts.append(l10n.plural("fmtAppCount", appCount));
    return parts.join(QStringLiteral(" · "));
}

// An app without a label is shown by its identifier, and a category goes through categoryName, so
// an unknown category shows its raw key. Another kind of target gives no value, which leaves the
// wording to the caller.
std::optional<QString> targetLabel(const l10n::AppLocalizations& l10n, const RuleTarget& target) {
    if (const auto* app = std::get_if<AppTarget>(&target)) return app->label ? *app->label : app->identifier;
    if (const auto* domain = std::get_if<DomainTarget>(&target)) return domain->pattern;
    if (const auto* category = std::get_if<CategoryTarget>(&target)) return categoryName(l10n, category->category);
    return std::nullopt;
}

QString domainPatternHost(const QString& pattern) {
    // Only a leading "*." is cut, two characters long: "*.example.com" gives "example.com", and a
    // pattern with a star elsewhere is returned unchanged.
    return pattern.startsWith(QLatin1String("*.")) ? pattern.mid(2) : pattern;
}

QString categoryName(const l10n::AppLocalizations& l10n, const QString& key) {
    // An unknown key is shown as it came, so the user still sees something to tell it by.
    if (!isKnownCategory(key)) return key;
    return l10n.text(QStringLiteral("categoryName") + pascal(key));
}

QString categoryDescription(const l10n::AppLocalizations& l10n, const QString& key) {
    if (!isKnownCategory(key)) return {};
    return l10n.text(QStringLiteral("categoryDescription") + pascal(key));
}

QString guardianCategoryName(const l10n::AppLocalizations& l10n, const QString& key) {
    // Falls back in two steps: "news" gets the ordinary category name, and a key that is unknown
    // there as well comes back raw.
    if (!hasGuardianWording(key)) return categoryName(l10n, key);
    return l10n.text(QStringLiteral("guardianCategoryName") + pascal(key));
}

QString guardianCategoryBody(const l10n::AppLocalizations& l10n, const QString& key) {
    // Through categoryDescription an unknown key ends as an empty text, while "video" gets its
    // ordinary description.
    if (!hasGuardianWording(key)) return categoryDescription(l10n, key);
    return l10n.text(QStringLiteral("guardianCategoryBody") + pascal(key));
}

// Covers the same keys as isKnownCategory, matched exactly; another key gets the shapes glyph, so
// a caller has an icon in any case.
char16_t categoryIcon(const QString& key) {
    if (key == QLatin1String("adult")) return icons::venetianMask;
    if (key == QLatin1String("gambling")) return icons::dices;
    if (key == QLatin1String("social")) return icons::messagesSquare;
    if (key == QLatin1String("video")) return icons::monitorPlay;
    if (key == QLatin1String("games")) return icons::gamepad2;
    if (key == QLatin1String("news")) return icons::newspaper;
    return icons::shapes;
}

// These are categories of apps, a separate list from the rule categories above: here the key is
// "game", there it is "games". No value tells the caller that there is no label to show.
std::optional<QString> appCategoryLabel(const l10n::AppLocalizations& l10n, const QString& key) {
    static const QStringList keys = {
        QStringLiteral("game"),   QStringLiteral("audio"), QStringLiteral("video"),
        QStringLiteral("image"),  QStringLiteral("social"), QStringLiteral("news"),
        QStringLiteral("maps"),   QStringLiteral("productivity"), QStringLiteral("accessibility")};
    if (!keys.contains(key)) return std::nullopt;
    return l10n.text(QStringLiteral("appCategory") + pascal(key));
}

// The suffix comes from toName(), so changing a name there changes which catalogue entry is read.
// The same holds for the role and protection texts below.
QString platformLabel(const l10n::AppLocalizations& l10n, RulePlatform platform) {
    return l10n.text(QStringLiteral("platform") + pascal(toName(platform)));
}

QString roleName(const l10n::AppLocalizations& l10n, DeviceRole role) {
    return l10n.text(QStringLiteral("role") + pascal(toName(role)));
}

QString protectionTitle(const l10n::AppLocalizations& l10n, EnforcementStatus status) {
    return l10n.text(QStringLiteral("protectionTitle") + pascal(toName(status)));
}

QString protectionBody(const l10n::AppLocalizations& l10n, EnforcementStatus status) {
    return l10n.text(QStringLiteral("protectionBody") + pascal(toName(status)));
}

TierPresentation tierPresentation(const l10n::AppLocalizations& l10n, EnforcementTier tier) {
    const QString suffix = pascal(toName(tier));
    // The caution tone and info glyph set here are the final ones for the unavailable tier, whose
    // case below changes nothing.
    TierPresentation p{l10n.text(QStringLiteral("tierTitle") + suffix),
                       l10n.text(QStringLiteral("tierBody") + suffix), ui::StatusTone::caution, icons::info};
    switch (tier) {
    case EnforcementTier::unavailable: break;
    case EnforcementTier::standard:
        p.tone = ui::StatusTone::brand;
        p.glyph = icons::shield;
        break;
    case EnforcementTier::hardened:
        p.tone = ui::StatusTone::positive;
        p.glyph = icons::shieldCheck;
        break;
    }
    return p;
}

namespace {

// Raises the first letter and leaves the rest alone; unlike pascal(), it would keep an underscore.
QString permissionSuffix(EnforcementPermission permission) {
    const QString name = toName(permission);
    return name.left(1).toUpper() + name.mid(1);
}

QString permissionStateSuffix(PermissionState state) {
    switch (state) {
    case PermissionState::granted: return QStringLiteral("Granted");
    case PermissionState::denied: return QStringLiteral("Denied");
    case PermissionState::permanentlyDenied: return QStringLiteral("PermanentlyDenied");
    case PermissionState::notApplicable: return QStringLiteral("NotApplicable");
    }
    // Reached just for a value outside the four cases, which is then worded as denied and not as
    // granted.
    return QStringLiteral("Denied");
}

struct TamperRow {
    QLatin1String kind;
    const char* key;  // null for the stopped service, which depends on detail and platform
    char16_t glyph;
};

// Several kinds may share a text: "admin_disabled" reads like "device_admin_revoked", and
// "wfp_filters_missing" like "wfp_filters_removed". The table is built once and not changed
// afterwards, so the row pointers from findTamperRow stay valid.
const std::vector<TamperRow>& tamperRows() {
    static const std::vector<TamperRow> rows = {
        {QLatin1String("accessibility_revoked"), "tamperAccessibilityRevoked", icons::accessibility},
        {QLatin1String("accessibility_missing"), "tamperAccessibilityMissing", icons::accessibility},
        {QLatin1String("vpn_revoked"), "tamperVpnRevoked", icons::globeLock},
        {QLatin1String("vpn_missing"), "tamperVpnMissing", icons::globeLock},
        {QLatin1String("overlay_revoked"), "tamperOverlayRevoked", icons::layers},
        {QLatin1String("overlay_missing"), "tamperOverlayMissing", icons::layers},
        {QLatin1String("usage_stats_revoked"), "tamperUsageStatsRevoked", icons::chartNoAxesColumn},
        {QLatin1String("admin_disable_attempt"), "tamperAdminDisableAttempt", icons::shieldUser},
        {QLatin1String("device_admin_revoked"), "tamperDeviceAdminRevoked", icons::shieldUser},
        {QLatin1String("admin_disabled"), "tamperDeviceAdminRevoked", icons::shieldUser},
        {QLatin1String("device_owner_revoked"), "tamperDeviceOwnerRevoked", icons::shieldUser},
        {QLatin1String("permission_revoked"), "tamperPermissionRevoked", icons::lockOpen},
        {QLatin1String("pin_bruteforce"), "tamperPinBruteforce", icons::squareAsterisk},
        {QLatin1String("clock_tamper"), "tamperClockTamper", icons::clockAlert},
        {QLatin1String("service_stopped"), nullptr, icons::power},
        {QLatin1String("service_restarted"), "tamperServiceRestarted", icons::power},
        {QLatin1String("service_restart_failed"), "tamperServiceRestartFailed", icons::power},
        {QLatin1String("unauthorized_pipe_client"), "tamperUnauthorizedPipeClient", icons::power},
        {QLatin1String("wfp_filters_missing"), "tamperWfpFiltersRemoved", icons::funnelX},
        {QLatin1String("wfp_filters_removed"), "tamperWfpFiltersRemoved", icons::funnelX},
        {QLatin1String("uninstall_attempt"), "tamperUninstallAttempt", icons::trash2},
        {QLatin1String("ruleset_file_tampered"), "tamperRulesetFileTampered", icons::fileX},
        {QLatin1String("ruleset_restore_failed"), "tamperRulesetRestoreFailed", icons::fileX},
        {QLatin1String("blocklist_checksum_mismatch"), "tamperBlocklistChecksumMismatch", icons::fileX},
    };
    return rows;
}

// Exact, case-sensitive search from the top; null means the kind is not in the table, which
// differs from a row whose key is null.
const TamperRow* findTamperRow(const QString& kind) {
    for (const TamperRow& row : tamperRows()) {
        if (kind == row.kind) return &row;
    }
    return nullptr;
}

QString serviceStopped(const l10n::AppLocalizations& l10n, const TamperDetail& detail,
                       std::optional<RulePlatform> platform) {
    // The order of the tests matters: a stopped VPN surface gets its own text even when the
    // platform is Windows. A missing detail reads as an empty string and so matches none of the
    // names.
    if (detail.value(QStringLiteral("surface")) == QLatin1String("vpn")) return l10n.text("tamperServiceStoppedVpn");
    // Either sign is enough, so an event that names the Windows service gets the Windows text even
    // without a platform.
    if (detail.value(QStringLiteral("permission")) == QLatin1String("windowsService") ||
        platform == RulePlatform::windows) {
        return l10n.text("tamperServiceStoppedWindows");
    }
    if (platform == RulePlatform::android) return l10n.text("tamperServiceStoppedAndroid");
    return l10n.text("tamperServiceStoppedOther");
}

}  // namespace

QString permissionName(const l10n::AppLocalizations& l10n, EnforcementPermission permission) {
    return l10n.text(QStringLiteral("permissionName") + permissionSuffix(permission));
}

QString permissionShort(const l10n::AppLocalizations& l10n, EnforcementPermission permission) {
    return l10n.text(QStringLiteral("permissionShort") + permissionSuffix(permission));
}

QString permissionPurpose(const l10n::AppLocalizations& l10n, EnforcementPermission permission) {
    return l10n.text(QStringLiteral("permissionPurpose") + permissionSuffix(permission));
}

QString permissionStateLabel(const l10n::AppLocalizations& l10n, PermissionState state) {
    return l10n.text(QStringLiteral("permissionState") + permissionStateSuffix(state));
}

QString tamperKindLabel(const l10n::AppLocalizations& l10n, const QString& kind, const TamperDetail& detail,
                        std::optional<RulePlatform> platform) {
    const TamperRow* row = findTamperRow(kind);
    // An unknown kind is put into the text itself, so an event of a new kind still shows up with
    // its name.
    if (row == nullptr) return l10n.format("tamperUnknown", {kind});
    if (row->key == nullptr) return serviceStopped(l10n, detail, platform);
    return l10n.text(row->key);
}

char16_t tamperKindIcon(const QString& kind) {
    const TamperRow* row = findTamperRow(kind);
    return row == nullptr ? icons::circleHelp : row->glyph;
}

std::optional<QString> tamperDetailLabel(const l10n::AppLocalizations& l10n, const QString& kind,
                                         const TamperDetail& detail) {
    // Other kinds have no second line, even if their detail holds an outcome.
    if (kind != QLatin1String("uninstall_attempt")) return std::nullopt;
    const QString outcome = detail.value(QStringLiteral("outcome"));
    if (outcome == QLatin1String("pin_required")) return l10n.text("tamperDetailPinRequired");
    if (outcome == QLatin1String("pin_rejected")) return l10n.text("tamperDetailPinRejected");
    if (outcome == QLatin1String("pin_accepted")) return l10n.text("tamperDetailPinAccepted");
    if (outcome == QLatin1String("unverifiable")) return l10n.text("tamperDetailUnverifiable");
    return std::nullopt;
}

}  // namespace murvello::presentation
