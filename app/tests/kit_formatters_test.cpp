/*
 * Checks the functions that turn domain values into English and Portuguese text, plus the icons
 * and tones that go with them. Tables of input and expected text run through both languages, so a
 * wrong rule and a wrong translation both show up. The numeric cases sit on the edges where
 * rounding, wrapping or the choice of unit changes. The lookups by key also cover unknown keys,
 * which yield the raw key, an empty text, a fallback icon or no value, depending on the function.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "design/icons.h"
#include "features/presentation/domain_formatters.h"

using namespace murvello;
using namespace murvello::ui;
using namespace murvello::presentation;
using namespace std::chrono;

namespace {

// Shared by all tests here and const, so no test can change the language data under another.
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;

// The set drops duplicates and sorts by enum value, so the order in which a case lists its days
// has no effect.
std::set<Weekday> daySet(std::initializer_list<Weekday> list) { return std::set<Weekday>(list); }

// Days and windows are stored in the order given, which lets a test pass them unsorted. Window
// bounds are minutes of the day: 480 is 8 * 60, shown as 08:00.
Schedule schedule(std::vector<Weekday> d, std::vector<ScheduleWindow> w) {
    Schedule s;
    s.tz = "America/Sao_Paulo";
    s.days = std::move(d);
    s.windows = std::move(w);
    return s;
}

const std::vector<Weekday> kAllDays = {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu,
                                       Weekday::fri, Weekday::sat, Weekday::sun};

}  // namespace

// Negative time is clamped to zero, and parts of a second are cut off, so 59999 ms shows 59
// seconds and not a full minute. The hour field appears from 3600 seconds on, without padding, and
// does not wrap at 24.
TEST(KitFormatters, Countdown) {
    EXPECT_EQ(formatCountdown(seconds(-5)), "00:00");
    EXPECT_EQ(formatCountdown(seconds(3599)), "59:59");
    EXPECT_EQ(formatCountdown(seconds(3600)), "1:00:00");
    EXPECT_EQ(formatCountdown(hours(25) + seconds(3)), "25:00:03");
    EXPECT_EQ(formatCountdown(milliseconds(59999)), "00:59");
}

// Minutes wrap around the day in both directions: 2885 - 2 * 1440 = 5 gives 00:05, and -1 gives
// 23:59. The remainder of a negative number is negative in C++, so that last case needs its own
// correction.
TEST(KitFormatters, Clock) {
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00"}, {425, "07:05"}, {1439, "23:59"}, {1440, "00:00"}, {-1, "23:59"}, {2885, "00:05"}};
    for (const auto& [minute, text] : cases) {
        EXPECT_EQ(formatClock(kEn, minute), text) << minute;
        EXPECT_EQ(formatClock(kPt, minute), text) << minute;
    }
}

TEST(KitFormatters, DateTimeInLocalZone) {
    // Built in local time so the expected text holds in whatever zone the machine uses. The UTC
    // copy below names the same instant and has to be converted back before it is printed.
    const QDateTime local(QDate(2025, 1, 5), QTime(14, 7), Qt::LocalTime);
    EXPECT_EQ(formatDateTime(kEn, local), "Jan 5, 2025 at 14:07");
    EXPECT_EQ(formatDateTime(kPt, local), "5 de jan. de 2025, às 14:07");
    EXPECT_EQ(formatDateTime(kEn, local.toUTC()), "Jan 5, 2025 at 14:07");
}

// The current time is passed in, which keeps the results fixed. Units are cut down, not rounded,
// so 90 minutes is 1 hour. Days count elapsed time rather than calendar dates: 47 hours before
// noon on 10 March is 8 March, yet it reads as yesterday. A time 30 seconds in the future reads as
// just now.
TEST(KitFormatters, Relative) {
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 secondsAgo;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {-30, "just now", "agora mesmo"},
        {59, "just now", "agora mesmo"},
        {60, "1 minute ago", "há 1 minuto"},
        {59 * 60 + 59, "59 minutes ago", "há 59 minutos"},
        {90 * 60, "1 hour ago", "há 1 hora"},
        {23 * 3600, "23 hours ago", "há 23 horas"},
        {47 * 3600, "yesterday", "ontem"},
        {48 * 3600, "2 days ago", "há 2 dias"},
        {7 * 86400 - 1, "6 days ago", "há 6 dias"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatRelative(kEn, now.addSecs(-c.secondsAgo), now), c.en) << c.secondsAgo;
        EXPECT_EQ(formatRelative(kPt, now.addSecs(-c.secondsAgo), now), c.pt) << c.secondsAgo;
    }
    // Seven full days is the first age shown as a date; one second less, in the table above, still
    // gives 6 days.
    const QDateTime weekAgo = now.addDays(-7);
    EXPECT_EQ(formatRelative(kEn, weekAgo, now), formatDateTime(kEn, weekAgo));
}

// Seconds are rounded to the nearest minute before hours are split off. 3570 is 59.5 minutes,
// which becomes 60 and so 1h; splitting first would leave 60 minutes. 3930 is 65.5, giving 66 and
// 1h 06m. The sign is dropped, so -90 counts as 1.5 minutes and shows 2.
TEST(KitFormatters, ScreenTime) {
    struct Case {
        long long seconds;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {29, "0m", "0min"},   {30, "1m", "1min"},         {-90, "2m", "2min"},
        {3570, "1h", "1h"},   {3930, "1h 06m", "1h 06min"}, {3900, "1h 05m", "1h 05min"},
        {7200, "2h", "2h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatScreenTime(kEn, c.seconds), c.en) << c.seconds;
        EXPECT_EQ(formatScreenTime(kPt, c.seconds), c.pt) << c.seconds;
    }
}

// A larger unit is used only if it divides the value exactly: 5400 is 1.5 hours and stays at 90
// minutes, and 90 stays in seconds. Zero would divide by anything, yet it is shown in seconds.
TEST(KitFormatters, FrictionDurationInLargestExactUnit) {
    struct Case {
        long long seconds;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {0, "0 seconds", "0 segundos"}, {1, "1 second", "1 segundo"},   {60, "1 minute", "1 minuto"},
        {90, "90 seconds", "90 segundos"}, {5400, "90 minutes", "90 minutos"}, {3600, "1 hour", "1 hora"},
        {7200, "2 hours", "2 horas"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatFrictionDuration(kEn, c.seconds), c.en) << c.seconds;
        EXPECT_EQ(formatFrictionDuration(kPt, c.seconds), c.pt) << c.seconds;
    }
}

// Bytes are rounded up to units of 1048576, with a minimum of 1, so one byte over the first unit
// already shows 2 MB and an empty download still shows 1 MB.
TEST(KitFormatters, DownloadSize) {
    EXPECT_EQ(formatDownloadSize(kEn, 0), "1 MB");
    EXPECT_EQ(formatDownloadSize(kEn, 1), "1 MB");
    EXPECT_EQ(formatDownloadSize(kPt, 1048576), "1 MB");
    EXPECT_EQ(formatDownloadSize(kPt, 1048577), "2 MB");
}

// The week is treated as a circle, so a run may pass from Sunday to Monday: with only Wednesday
// missing, the run starts on Thursday and ends on Tuesday. Sat and Sun are joined by a word
// instead of a range. Parts follow the weekday on which they start, which puts Wed before the run
// from Sat to Mon.
TEST(KitFormatters, WeekdaysSummary) {
    using W = Weekday;
    struct Case {
        std::set<Weekday> set;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {{}, "", ""},
        {daySet({W::mon, W::tue, W::wed, W::thu, W::fri, W::sat, W::sun}), "Every day", "Todos os dias"},
        {daySet({W::mon, W::tue, W::wed, W::thu, W::fri}), "Mon to Fri", "Seg a Sex"},
        {daySet({W::sat, W::sun}), "Sat and Sun", "Sáb e Dom"},
        {daySet({W::mon, W::wed, W::fri}), "Mon, Wed and Fri", "Seg, Qua e Sex"},
        {daySet({W::fri, W::sat, W::sun, W::mon}), "Fri to Mon", "Sex a Seg"},
        {daySet({W::sat, W::sun, W::mon, W::wed}), "Wed and Sat to Mon", "Qua e Sáb a Seg"},
        {daySet({W::mon, W::tue, W::thu, W::fri, W::sat, W::sun}), "Thu to Tue", "Qui a Ter"},
        {daySet({W::thu}), "Thu", "Qui"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(weekdaysSummary(kEn, c.set), c.en);
        EXPECT_EQ(weekdaysSummary(kPt, c.set), c.pt);
    }
    EXPECT_EQ(weekdayLong(kPt, W::tue), "Terça-feira");
    EXPECT_EQ(weekdayLong(kEn, W::sun), "Sunday");
}

// No schedule and a schedule of all days without windows read the same. With windows, the first is
// written out and the others are only counted.
TEST(KitFormatters, ScheduleSummary) {
    EXPECT_EQ(scheduleSummary(kEn, std::nullopt), "All the time");
    EXPECT_EQ(scheduleSummary(kPt, schedule(kAllDays, {})), "O tempo todo");
    const Schedule two = schedule(kAllDays, {{480, 720}, {840, 1080}});
    EXPECT_EQ(scheduleSummary(kEn, two), "Every day · 08:00 to 12:00, +1 window");
    EXPECT_EQ(scheduleSummary(kPt, two), "Todos os dias · 08:00 às 12:00, +1 janela");
    // Days in week order, never collapsed into runs.
    const Schedule three = schedule({Weekday::wed, Weekday::mon, Weekday::tue},
                                    {{0, 60}, {120, 180}, {200, 300}});
    EXPECT_EQ(scheduleSummary(kEn, three), "Mon, Tue, Wed · 00:00 to 01:00, +2 windows");
    // With no days the part before the separator stays empty, and the window is still printed.
    EXPECT_EQ(scheduleSummary(kPt, schedule({}, {{60, 120}})), " · 01:00 às 02:00");
}

// A default ModeDefinition has no schedule and counts as running all the time. Unlike
// scheduleSummary, this form collapses Monday to Friday into a range and puts a dash between the
// times.
TEST(KitFormatters, ModeSummary) {
    ModeDefinition mode;
    EXPECT_EQ(modeSummary(kEn, mode, 0), "All the time · no apps");
    EXPECT_EQ(modeSummary(kPt, mode, 0), "O tempo todo · nenhum app");
    mode.schedule = schedule({Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri},
                             {{540, 1020}, {1100, 1200}});
    EXPECT_EQ(modeSummary(kEn, mode, 1), "Mon to Fri · 09:00 – 17:00, +1 window · 1 app");
    EXPECT_EQ(modeSummary(kPt, mode, 3), "Seg a Sex · 09:00 – 17:00, +1 janela · 3 apps");
}

TEST(KitFormatters, TargetsAndCategories) {
    // Without a display name the label falls back to the app identifier, so the text is not left
    // empty.
    EXPECT_EQ(targetLabel(kEn, AppTarget{RulePlatform::windows, "chrome.exe", std::nullopt}), "chrome.exe");
    EXPECT_EQ(targetLabel(kEn, AppTarget{RulePlatform::windows, "chrome.exe", QString("Chrome")}), "Chrome");
    EXPECT_EQ(targetLabel(kEn, DomainTarget{"*.example.com"}), "*.example.com");
    EXPECT_EQ(targetLabel(kPt, CategoryTarget{"social"}), "Redes sociais");
    EXPECT_EQ(domainPatternHost("*.example.com"), "example.com");
    // Only a leading "*." is removed; a star further inside is part of the pattern and stays.
    EXPECT_EQ(domainPatternHost("a.*.example.com"), "a.*.example.com");
    // An unknown category is shown by its raw key, but its description is empty, and its icon is
    // the shapes glyph.
    EXPECT_EQ(categoryName(kEn, "crypto"), "crypto");
    EXPECT_EQ(categoryDescription(kEn, "crypto"), "");
    EXPECT_EQ(categoryIcon("crypto"), icons::shapes);
    EXPECT_EQ(categoryIcon("news"), 0xE348);
    EXPECT_EQ(guardianCategoryName(kPt, "adult"), "Sites adultos");
    EXPECT_EQ(guardianCategoryName(kPt, "video"), "Vídeo");
    EXPECT_EQ(guardianCategoryBody(kEn, "news"), "News portals, aggregators and breaking-news content.");
    EXPECT_EQ(appCategoryLabel(kPt, "audio"), "áudio");
    EXPECT_EQ(appCategoryLabel(kEn, "other"), std::nullopt);
}

TEST(KitFormatters, PlatformsRolesProtectionPermissions) {
    EXPECT_EQ(platformLabel(kPt, RulePlatform::ios), "iPhone ou iPad");
    EXPECT_EQ(platformLabel(kEn, RulePlatform::macos), "Mac");
    EXPECT_EQ(roleName(kPt, DeviceRole::resp), "Responsável");
    EXPECT_EQ(roleName(kEn, DeviceRole::kid), "Child");
    EXPECT_EQ(protectionTitle(kPt, EnforcementStatus::degraded), "Proteção parcial");
    EXPECT_EQ(protectionBody(kEn, EnforcementStatus::inactive), "Nothing is being blocked at the moment.");
    const TierPresentation hardened = tierPresentation(kEn, EnforcementTier::hardened);
    EXPECT_EQ(hardened.title, "Reinforced protection");
    EXPECT_EQ(hardened.tone, StatusTone::positive);
    EXPECT_EQ(hardened.glyph, 0xE1FF);
    EXPECT_EQ(tierPresentation(kPt, EnforcementTier::unavailable).glyph, 0xE0F9);
    EXPECT_EQ(tierPresentation(kPt, EnforcementTier::standard).tone, StatusTone::brand);
    EXPECT_EQ(permissionName(kPt, EnforcementPermission::windowsService), "Serviço do Windows");
    EXPECT_EQ(permissionShort(kEn, EnforcementPermission::batteryOptimization),
              "Keeps the system from shutting protection down.");
    // Comparing the first 14 characters ties the test to the right text without fixing its full
    // wording.
    EXPECT_EQ(permissionPurpose(kPt, EnforcementPermission::usageStats).left(14), "Deixa o app ve");
    EXPECT_EQ(permissionStateLabel(kEn, PermissionState::permanentlyDenied),
              "Denied — must be enabled in system settings");
}

TEST(KitFormatters, TamperKinds) {
    // The details outrank the platform for this kind: a vpn surface or a named permission picks
    // the label even when the platform suggests another. Without details the platform decides, and
    // without both a general label is used.
    EXPECT_EQ(tamperKindLabel(kEn, "service_stopped", {{"surface", "vpn"}}, RulePlatform::windows),
              "Site filter allowed, but not running");
    EXPECT_EQ(tamperKindLabel(kPt, "service_stopped", {}, RulePlatform::windows), "Serviço do Windows parado");
    EXPECT_EQ(tamperKindLabel(kEn, "service_stopped", {{"permission", "windowsService"}}, RulePlatform::android),
              "Windows service stopped");
    EXPECT_EQ(tamperKindLabel(kEn, "service_stopped", {}, RulePlatform::android), "Phone protection incomplete");
    EXPECT_EQ(tamperKindLabel(kEn, "service_stopped"), "Protection service stopped");
    EXPECT_EQ(tamperKindLabel(kPt, "admin_disabled"), "Administrador do dispositivo desativado");
    EXPECT_EQ(tamperKindLabel(kEn, "wfp_filters_missing"), "Network filters removed");
    // The raw kind is kept in brackets, so an event this version does not know can still be told
    // apart.
    EXPECT_EQ(tamperKindLabel(kEn, "odd_thing"), "Unrecognised event (odd_thing)");
    EXPECT_EQ(tamperKindLabel(kPt, "odd_thing"), "Evento não reconhecido (odd_thing)");
    EXPECT_EQ(tamperKindIcon("odd_thing"), 0xE082);
    EXPECT_EQ(tamperKindIcon("pin_bruteforce"), 0xE168);
    EXPECT_EQ(tamperKindIcon("blocklist_checksum_mismatch"), 0xE0CD);
    // An outcome gets a label here only for a known pair of kind and outcome. An unknown outcome,
    // or pin_accepted under pin_bruteforce, gives no value, which callers must handle.
    EXPECT_EQ(tamperDetailLabel(kPt, "uninstall_attempt", {{"outcome", "pin_rejected"}}), "PIN pedido e negado");
    EXPECT_EQ(tamperDetailLabel(kEn, "uninstall_attempt", {{"outcome", "other"}}), std::nullopt);
    EXPECT_EQ(tamperDetailLabel(kEn, "pin_bruteforce", {{"outcome", "pin_accepted"}}), std::nullopt);
}
