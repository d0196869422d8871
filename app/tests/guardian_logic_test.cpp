/*
 * Checks how guardian-side logic turns device, activity, tamper, request and grant data into
 * states, lists and English or Portuguese text. Functions that depend on the current time receive
 * it as an argument, so the tests pass fixed instants and do not read the clock. Small helpers
 * build plain values, and the tests then change the fields that matter to a case. Larger decisions
 * are laid out as tables run in a loop; smaller ones are checked one after another on values built
 * step by step. Tests share nothing but the two constant localisation objects, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/backend/backend_errors.h"
#include "core/contracts/supervision_unavailable.h"
#include "features/guardian/guardian_logic.h"

using namespace murvello;
using namespace murvello::guardian;

namespace {

const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;

// Fixed instant in March 2026, UTC. The day comes last and defaults to 15, so most calls give just
// a clock time; results past midnight name it, as in utc(0, 0, 0, 16).
QDateTime utc(int h, int m, int s = 0, int day = 15) {
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s), Qt::UTC);
}

// Leaves heartbeat, revocation, telemetry and grants at the defaults of DeviceView, so a test that
// depends on one of them has to set it itself.
DeviceView androidDevice(QString id = QStringLiteral("d1")) {
    DeviceView d;
    d.id = std::move(id);
    d.name = QStringLiteral("Moto G");
    d.platform = RulePlatform::android;
    return d;
}

// Records built without a device all belong to "d1". The collapsing tests rely on this, because
// records of different devices are not merged.
TamperRecord record(QString id, QString kind, QDateTime at, nlohmann::json detail = nlohmann::json::object(),
                    QString device = QStringLiteral("d1")) {
    TamperRecord r;
    r.id = std::move(id);
    r.deviceId = std::move(device);
    r.kind = std::move(kind);
    r.occurredAt = std::move(at);
    r.detail = std::move(detail);
    return r;
}

// Keeps the order of the records, so comparing the result checks their order inside an item as
// well as their membership.
QStringList idsOf(const TamperFeedItem& item) {
    QStringList ids;
    for (const auto& r : item.records) ids << r.id;
    return ids;
}

}  // namespace

TEST(GuardianPresence, StatesAtTheEdgesOfEachWindow) {
    const QDateTime now = utc(12, 0);
    struct Case {
        const char* name;
        std::optional<QDateTime> heartbeat;
        bool revoked;
        GuardianPresenceState expected;
    };
    // Both sides of each limit appear. A heartbeat 1800 s old is still online and one millisecond
    // more makes it seen; 86400 s is still seen and one millisecond more makes it stale. A
    // heartbeat from the future is tolerated up to 300 s, and at 301 s it becomes untrusted
    // instead of online.
    const Case cases[] = {
        {"exactly 30 min", now.addSecs(-1800), false, GuardianPresenceState::online},
        {"30 min and a bit", now.addMSecs(-1800 * 1000 - 1), false, GuardianPresenceState::seen},
        {"exactly 24 h", now.addSecs(-86400), false, GuardianPresenceState::seen},
        {"24 h and a bit", now.addMSecs(-86400LL * 1000 - 1), false, GuardianPresenceState::stale},
        {"300 s ahead", now.addSecs(300), false, GuardianPresenceState::online},
        {"301 s ahead", now.addSecs(301), false, GuardianPresenceState::untrusted},
        {"revoked with a fresh heartbeat", now, true, GuardianPresenceState::revoked},
        {"never seen", std::nullopt, false, GuardianPresenceState::neverSeen},
    };
    for (const auto& c : cases) {
        auto d = androidDevice();
        d.lastHeartbeatAt = c.heartbeat;
        // Enforcement is active in every row, yet the expected states differ, so an active status
        // must not lift a stale, untrusted or revoked device to online.
        d.enforcementStatus = EnforcementStatus::active;
        // The revocation is a day older than the heartbeat in that row and still wins: a signal
        // that arrives later does not bring the device back.
        if (c.revoked) d.revokedAt = now.addDays(-1);
        const auto presence = guardianPresenceOf(d, now);
        EXPECT_EQ(presence.state, c.expected) << c.name;
        // A revoked device reports no last signal even though its heartbeat is set. An untrusted
        // one still does, although its time lies in the future.
        const bool hasSignal = c.expected != GuardianPresenceState::revoked &&
                               c.expected != GuardianPresenceState::neverSeen;
        EXPECT_EQ(presence.lastSignalAt.has_value(), hasSignal) << c.name;
    }
    // The two functions treat a missing heartbeat differently: the presence state is neverSeen,
    // while this check counts it as stale.
    EXPECT_TRUE(isHeartbeatStale(std::nullopt, now));
}

TEST(GuardianPresence, LabelsAndModelLine) {
    const QDateTime now = utc(12, 0);
    EXPECT_EQ(guardianPresenceLabel(kEn, {GuardianPresenceState::online, now}, now), "online now");
    EXPECT_EQ(guardianPresenceLabel(kPt, {GuardianPresenceState::revoked, std::nullopt}, now), "removido da família");
    EXPECT_TRUE(guardianPresenceLabel(kEn, {GuardianPresenceState::seen, now.addSecs(-7200)}, now).startsWith("seen "));

    struct Case {
        std::optional<QString> os;
        RulePlatform platform;
        const char* expected;
    };
    // The OS text is tidied before it is shown. Quotes, a trailing build number and outer spaces
    // go away, while an edition such as "Pro" stays. Text that names another platform gives way to
    // the platform's own label, so "windows 11" on iOS reads "iPhone or iPad". The 33-character
    // Android string shrinks to plain "Android", and a missing version also falls back to the
    // platform label.
    const Case cases[] = {
        {QStringLiteral("Windows 11 Pro"), RulePlatform::windows, "Moto G · Windows 11 Pro"},
        {QStringLiteral("\"Windows 11\" 10.0.22631 build"), RulePlatform::windows, "Moto G · Windows 11"},
        {QStringLiteral("Windows"), RulePlatform::windows, "Moto G · Windows"},
        {QStringLiteral("windows 11"), RulePlatform::ios, "Moto G · iPhone or iPad"},
        {QStringLiteral("Android 1234567890123456789012345"), RulePlatform::android, "Moto G · Android"},
        {QStringLiteral("  Android 14  "), RulePlatform::android, "Moto G · Android 14"},
        {std::nullopt, RulePlatform::macos, "Moto G · Mac"},
    };
    for (const auto& c : cases) {
        auto d = androidDevice();
        d.platform = c.platform;
        d.osVersion = c.os;
        EXPECT_EQ(guardianDeviceModelLine(kEn, d), QString::fromUtf8(c.expected)) << c.os.value_or("none").toStdString();
    }
    // A name of spaces alone has no letter to show and gives "?". Otherwise leading spaces are
    // skipped and the letter is put in upper case.
    EXPECT_EQ(avatarLetter(QStringLiteral("   ")), "?");
    EXPECT_EQ(avatarLetter(QStringLiteral(" ana")), "A");
    EXPECT_EQ(childrenPillText(kEn, 0), "no children");
    EXPECT_EQ(childrenPillText(kPt, 2), "2 filhos");
}

TEST(GuardianDevices, ListsSelectionAndAssignmentFold) {
    FamilyMemberView guardian{QStringLiteral("g"), QStringLiteral("Mãe"), MemberRole::guardian, MemberStatus::active,
                              {androidDevice(QStringLiteral("own"))}, true};
    // Device "b" separates the two lists below: revoked devices stay in guardianDevicesOf and drop
    // out of activeDevicesOf.
    auto revoked = androidDevice(QStringLiteral("b"));
    revoked.revokedAt = utc(1, 0);
    FamilyMemberView ana{QStringLiteral("m1"), QStringLiteral("Ana"), MemberRole::dependent, MemberStatus::active,
                         {androidDevice(QStringLiteral("a")), revoked}, false};
    FamilyMemberView bia{QStringLiteral("m2"), QStringLiteral("Bia"), MemberRole::dependent, MemberStatus::pending, {}, false};
    const auto devices = guardianDevicesOf({guardian, ana, bia});
    // Both entries are Ana's. The guardian's "own" device is left out, and Bia has no device to
    // add.
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].memberName, "Ana");
    EXPECT_EQ(devices[1].memberId, "m1");
    const auto active = activeDevicesOf(devices);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(pendingMembersOf({guardian, ana, bia}).size(), 1);
    // Ana is offered pairing again because of "b", even though her device "a" is still active.
    EXPECT_EQ(pairAgainMembersOf({guardian, ana, bia}).first().id, "m1");

    // The wanted device falls back to the first while missing, and returns once back.
    EXPECT_EQ(resolveSelection(active, QStringLiteral("b"))->id(), "a");
    EXPECT_EQ(resolveSelection(devices, QStringLiteral("b"))->id(), "b");
    // With no devices there is nothing to fall back to, so the result is empty and callers must
    // test it before dereferencing.
    EXPECT_FALSE(resolveSelection({}, QStringLiteral("b")));
    // Counts children, not devices: two devices of one member give 1.
    EXPECT_EQ(childCountOf(devices), 1);

    // Two parental entries fold into a single id, "c" rather than "z". An entry without a kind is
    // kept as unresolved instead of being dropped, and the personal one appears in neither result.
    const auto fold = foldAssignment({{QStringLiteral("parental"), QStringLiteral("z")},
                                      {std::nullopt, QStringLiteral("gone")},
                                      {QStringLiteral("personal"), QStringLiteral("p")},
                                      {QStringLiteral("parental"), QStringLiteral("c")}});
    EXPECT_EQ(fold.parentalRuleSetId, QStringLiteral("c"));
    EXPECT_EQ(fold.unresolvedRuleSetIds, QStringList{"gone"});
}

TEST(GuardianCollection, StateByPlatformSetGateAndAccess) {
    using S = GuardianCollectionState;
    struct Case {
        const char* name;
        RulePlatform platform;
        HasParentalSet set;
        std::optional<TelemetryGateView> gate;
        // Three values matter here: false means access is off, while nullopt means the device has
        // said nothing and must not be read as off.
        std::optional<bool> access;
        S expected;
    };
    // Rows where two answers compete show which one wins. An unsupported platform beats an open
    // gate with access granted. Access that is off beats both an open gate and a missing one. A
    // known lack of a parental set beats an open gate, but an undetermined set does not: that row
    // still ends in collecting.
    const Case cases[] = {
        {"windows reports open", RulePlatform::windows, HasParentalSet::yes, TelemetryGateView::open, true, S::unsupportedPlatform},
        {"open but access off", RulePlatform::android, HasParentalSet::yes, TelemetryGateView::open, false, S::usageAccessOff},
        {"no gate no flag", RulePlatform::android, HasParentalSet::yes, std::nullopt, std::nullopt, S::notReported},
        {"no gate access off", RulePlatform::android, HasParentalSet::undetermined, std::nullopt, false, S::usageAccessOff},
        {"no parental set, open", RulePlatform::android, HasParentalSet::no, TelemetryGateView::open, true, S::noParentalSet},
        {"unresolved only, open", RulePlatform::android, HasParentalSet::undetermined, TelemetryGateView::open, std::nullopt, S::collecting},
        {"no consent", RulePlatform::android, HasParentalSet::yes, TelemetryGateView::noSupervisedConsent, true, S::noSupervisedConsent},
        {"no credential", RulePlatform::android, HasParentalSet::yes, TelemetryGateView::noCredential, true, S::noCredential},
    };
    for (const auto& c : cases) {
        auto d = androidDevice();
        d.platform = c.platform;
        d.telemetryGate = c.gate;
        d.usageAccessGranted = c.access;
        EXPECT_EQ(guardianCollectionStateOf(d, c.set), c.expected) << c.name;
    }
    // "No" needs proof: an assignment that is present and has nothing in it. An unresolved id
    // might turn out to be parental, and a missing assignment tells nothing, so both stay
    // undetermined.
    EXPECT_EQ(hasParentalSetOf(GuardianParentalAssignment{std::nullopt, {}}), HasParentalSet::no);
    EXPECT_EQ(hasParentalSetOf(GuardianParentalAssignment{std::nullopt, {"x"}}), HasParentalSet::undetermined);
    EXPECT_EQ(hasParentalSetOf(std::nullopt), HasParentalSet::undetermined);

    // Collecting is the normal state and has no notice, so the caller gets an empty optional
    // rather than empty text.
    EXPECT_FALSE(guardianCollectionNotice(kEn, S::collecting, "Ana"));
    const auto notice = guardianCollectionNotice(kEn, S::unsupportedPlatform, "Ana");
    EXPECT_EQ(notice->title, "This device doesn't send screen time");
    EXPECT_EQ(notice->body, "Only the Android phone measures and sends usage time. Rules and alerts still apply on Ana's device.");
    EXPECT_EQ(guardianCollectionNotice(kPt, S::noSupervisedConsent, "Ana")->title, "Ana ainda não permitiu o envio");
}

TEST(GuardianActivityWording, TitlesAndMetaLines) {
    auto at = utc(9, 10);
    struct Case {
        const char* name;
        ActivityKind kind;
        const char* title;
        // Empty means that the item has no second line at all, which differs from a line with
        // empty text.
        std::optional<const char*> meta;
    };
    // Missing parts are left out of the meta line and the rest are joined with " · ". Counts
    // appear when they say something: one attempt, one tamper record or a streak of 0 adds
    // nothing, while 3 attempts and 4 days do. Names fall back as well: a blank label becomes the
    // package name, an unlisted lesson gets a general title, and a quota without minutes reads
    // "daily limit". The domain row loses its leading "*.".
    const Case cases[] = {
        {"blank label", BlockedActivity{1, QStringLiteral("com.p"), QStringLiteral("  "), {}, {}}, "com.p blocked", std::nullopt},
        {"site", BlockedActivity{1, {}, {}, {}, RuleBlockCause{"r", {}}}, "Site blocked", "guardian rule"},
        {"category, 3 attempts", BlockedActivity{3, {}, {}, QStringLiteral("social"), RuleBlockCause{"r", QStringLiteral("School")}},
         "Site blocked", "category Social networks · School mode · 3 attempts"},
        {"lesson", LessonActivity{QStringLiteral("ingles"), 3, 4, 5}, "English lesson", "4 of 5 correct · Grade 3"},
        {"unlisted lesson", LessonActivity{QStringLiteral("latim"), {}, {}, {}}, "Lesson completed", std::nullopt},
        {"mode streak 0", ModeKeptActivity{QStringLiteral("Sleep"), 0}, "Sleep mode kept", std::nullopt},
        {"mode streak 4", ModeKeptActivity{QStringLiteral("Sleep"), 4}, "Sleep mode kept", "4 days in a row"},
        {"tamper once", TamperActivity{QStringLiteral("clock_tamper"), 1, false}, "System clock changed", std::nullopt},
        {"quota 90 min", QuotaReachedActivity{QStringLiteral("com.yt"), QStringLiteral("YouTube"), {}, 90},
         "Today's time used up on YouTube", "1h 30m daily limit"},
        {"quota on category", QuotaReachedActivity{{}, {}, QStringLiteral("games"), {}}, "Today's time used up on Online games", "daily limit"},
        {"request", TimeRequestActivity{TimeRequestStatus::pending, 20, RuleTarget{AppTarget{RulePlatform::android, "com.g", {}}}},
         "Asked for 20 minutes", "com.g · no answer yet"},
        {"domain", DomainAddedActivity{QStringLiteral("*.bet.com")}, "Blocked address added", "bet.com"},
    };
    for (const auto& c : cases) {
        const ActivityItem item{at, c.kind};
        EXPECT_EQ(activityTitle(kEn, item), QString::fromUtf8(c.title)) << c.name;
        const auto meta = activityMeta(kEn, item);
        EXPECT_EQ(meta.has_value(), c.meta.has_value()) << c.name;
        // Reading an empty optional is undefined, so the texts are compared when both exist; a
        // mismatch in presence has already been reported above.
        if (meta && c.meta) {
            EXPECT_EQ(*meta, QString::fromUtf8(*c.meta)) << c.name;
        }
    }
    EXPECT_EQ(activityTitle(kPt, {at, ModeKeptActivity{QStringLiteral("Sono"), 1}}), "Modo Sono cumprido");

    // 2026-03-16 is a Monday.
    const auto monday = QDateTime(QDate(2026, 3, 16), QTime(7, 5), Qt::UTC);
    // A week spans several days, so its label needs the weekday; within a single day the time is
    // enough.
    EXPECT_EQ(activityTimeLabel(kEn, monday, SupervisionPeriod::week), "Mon 07:05");
    EXPECT_EQ(activityTimeLabel(kEn, monday, SupervisionPeriod::day), "07:05");
}

TEST(GuardianActivityWording, PeakAndItsPlaceInTheList) {
    UsageSummary day;
    day.period = SupervisionPeriod::day;
    // The final point is later than the tied ones but has zero seconds, so a later time decides
    // between equal values and does not beat a larger one. 1200 s is the 20m expected below.
    day.series = {{utc(9, 0), 600}, {utc(10, 0), 1200}, {utc(11, 0), 1200}, {utc(12, 0), 0}};
    auto peak = usagePeakOf(day);
    ASSERT_TRUE(peak);
    EXPECT_EQ(peak->start, utc(11, 0));  // a tie picks the later point
    EXPECT_EQ(peakTimeLabel(kEn, *peak), "11h");
    EXPECT_EQ(peakMeta(kEn, *peak), "20m of screen time in that hour");

    UsageSummary zeros;
    zeros.series = {{utc(9, 0), 0}};
    // A series made up of zeros has no peak, so the result is empty rather than a peak of 0
    // seconds.
    EXPECT_FALSE(usagePeakOf(zeros));
    // The period decides how long a peak lasts. For a day it is one hour, so 23:00 ends at
    // midnight on the 16th. For a week it is the calendar day, so a start at 15:30 also ends at
    // the next midnight, not 24 hours later.
    EXPECT_EQ((UsagePeak{SupervisionPeriod::day, utc(23, 0), 60}.end()), utc(0, 0, 0, 16));
    EXPECT_EQ((UsagePeak{SupervisionPeriod::week, utc(15, 30), 60}.end()), utc(0, 0, 0, 16));

    const UsagePeak tenOClock{SupervisionPeriod::day, utc(10, 0), 1200};
    const QList<ActivityItem> items = {{utc(14, 5), DomainAddedActivity{"a"}}, {utc(9, 10), DomainAddedActivity{"b"}}};
    // The list runs from newest to oldest and the peak is slotted in by time: after 14:05 and
    // before 09:10. When every item is newer, as in the second call, it goes to the end.
    const auto entries = guardianActivityEntries(items, tenOClock);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(std::holds_alternative<UsagePeak>(entries[1]));
    const auto late = guardianActivityEntries({{utc(14, 5), DomainAddedActivity{"a"}}}, tenOClock);
    EXPECT_TRUE(std::holds_alternative<UsagePeak>(late.last()));
}

TEST(GuardianHomeTotals, DeltaPill) {
    UsageSummary s;
    s.period = SupervisionPeriod::day;
    // The pill speaks in whole minutes. A difference of 20 s rounds to none and reads as the same
    // time, while 90 s rounds up to 2m.
    s.deltaSeconds = -20;
    EXPECT_EQ(usageDeltaOf(kEn, s).text, "Same time as yesterday");
    s.deltaSeconds = -90;
    const auto less = usageDeltaOf(kEn, s);
    EXPECT_EQ(less.text, "2m less than yesterday");
    EXPECT_EQ(less.tone, ui::StatusTone::positive);
    s.period = SupervisionPeriod::week;
    // 3900 s is 65 minutes, shown as 1h 05m with the minutes padded to two digits. The period
    // picks the words for what is compared: yesterday or the week before.
    s.deltaSeconds = 3900;
    EXPECT_EQ(usageDeltaOf(kEn, s).text, "1h 05m more than the week before");
}

TEST(GuardianTamperFeed, CollapsesIncidents) {
    const auto perm = nlohmann::json{{"permission", "usageStats"}};
    // A fourth record one minute past the window starts a new item.
    auto items = collapseTamperFeed({record("1", "permission_revoked", utc(10, 0), perm),
                                     record("2", "permission_revoked", utc(10, 15), perm),
                                     record("3", "permission_revoked", utc(10, 20), perm),
                                     record("4", "permission_revoked", utc(10, 21), perm)});
    ASSERT_EQ(items.size(), 2);
    // Newest first applies twice: to the items in the feed and to the records inside an item.
    EXPECT_EQ(idsOf(items[0]), QStringList{"4"});
    EXPECT_EQ(idsOf(items[1]), (QStringList{"3", "2", "1"}));

    // Exactly 20 minutes apart fits; one millisecond more does not; two devices never share.
    EXPECT_EQ(collapseTamperFeed({record("a", "vpn_revoked", utc(10, 0)), record("b", "vpn_revoked", utc(10, 20))}).size(), 1);
    EXPECT_EQ(collapseTamperFeed({record("a", "vpn_revoked", utc(10, 0)),
                                  record("b", "vpn_revoked", utc(10, 20).addMSecs(1))}).size(), 2);
    // The empty braces pass a null json here, not the empty object that record() uses by default.
    EXPECT_EQ(collapseTamperFeed({record("a", "vpn_revoked", utc(10, 0)),
                                  record("b", "vpn_revoked", utc(10, 1), {}, QStringLiteral("d2"))}).size(), 2);
    // Uninstall attempts are not merged: two of them one second apart remain two items.
    EXPECT_EQ(collapseTamperFeed({record("a", "uninstall_attempt", utc(10, 0)),
                                  record("b", "uninstall_attempt", utc(10, 0, 1))}).size(), 2);

    // Both spellings of one revoked permission share a family, titled by the dedicated kind.
    items = collapseTamperFeed({record("p", "permission_revoked", utc(10, 5), perm),
                                record("u", "usage_stats_revoked", utc(10, 0))});
    ASSERT_EQ(items.size(), 1);
    // The dedicated kind leads although "p" is five minutes newer, so the lead is not simply the
    // latest record.
    EXPECT_EQ(items[0].lead.id, "u");
    // Three spellings of lost device admin rights, two by kind and one by the permission in the
    // detail, form one family and fall within the same window.
    const auto admin = collapseTamperFeed({record("x", "admin_disabled", utc(10, 0)),
                                           record("y", "device_admin_revoked", utc(10, 1)),
                                           record("z", "permission_revoked", utc(10, 2), {{"permission", "deviceAdmin"}})});
    EXPECT_EQ(admin.size(), 1);

    // A health-check stop joins the nearest revoked item and never leads it.
    const auto health = nlohmann::json{{"source", "service_health"}};
    items = collapseTamperFeed({record("v", "vpn_revoked", utc(10, 0)), record("s", "service_stopped", utc(10, 5), health)});
    ASSERT_EQ(items.size(), 1);
    // The stop is the newer record by five minutes, yet the revocation stays in the lead because
    // it tells what happened.
    EXPECT_EQ(items[0].lead.id, "v");
    items = collapseTamperFeed({record("v1", "vpn_revoked", utc(10, 0)), record("v2", "usage_stats_revoked", utc(10, 10)),
                                record("s", "service_stopped", utc(10, 5), health)});
    ASSERT_EQ(items.size(), 2);
    // "s" at 10:05 lies five minutes from both "v1" and "v2". It joins the item of "v1", which is
    // the older one and so comes second in the feed.
    EXPECT_EQ(idsOf(items[1]), (QStringList{"s", "v1"}));  // equal distance: the first created
    // With no revoked item to join, health-check stops stand alone and do not merge with each
    // other. The last check of this group shows that the same kind without that source collapses
    // as usual.
    items = collapseTamperFeed({record("s1", "service_stopped", utc(10, 0), health),
                                record("s2", "service_stopped", utc(10, 1), health)});
    EXPECT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].lead.id, "s2");
    EXPECT_EQ(collapseTamperFeed({record("s1", "service_stopped", utc(10, 0)), record("s2", "service_stopped", utc(10, 1))}).size(), 1);

    // Acknowledgement is per record.
    auto acked = record("old", "clock_tamper", utc(9, 0));
    acked.acknowledgedAt = utc(9, 30);
    items = collapseTamperFeed({acked, record("new", "clock_tamper", utc(9, 1))});
    ASSERT_EQ(items.size(), 1);
    // One record still open keeps the whole item open, and the ids to acknowledge leave out those
    // already done.
    EXPECT_FALSE(items[0].isAcknowledged());
    EXPECT_EQ(items[0].unacknowledgedIds(), QStringList{"new"});
}

TEST(GuardianActivityAlerts, WorthinessMarksAndCount) {
    struct Case {
        ActivityKind kind;
        bool alert;
    };
    // A block by a guardian rule becomes an alert from 3 attempts on; 2 are not enough. A block by
    // a used-up quota does not, even with 5 attempts.
    const Case cases[] = {
        {BlockedActivity{2, {}, {}, {}, RuleBlockCause{"r", {}}}, false},
        {BlockedActivity{3, {}, {}, {}, RuleBlockCause{"r", {}}}, true},
        {BlockedActivity{5, {}, {}, {}, QuotaBlockCause{"q", 30}}, false},
        {LessonActivity{}, true},
        {TimeRequestActivity{}, false},
        {TamperActivity{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAlertWorthy({utc(9, 0), c.kind}), c.alert);

    GuardianDevice a{QStringLiteral("m"), QStringLiteral("Ana"), androidDevice(QStringLiteral("a"))};
    GuardianDevice b{QStringLiteral("m"), QStringLiteral("Ana"), androidDevice(QStringLiteral("b"))};
    // The last value of each alert is three hours after its item's own time. This keeps the two
    // apart, so the checks below show which one is compared with the read marks.
    const QList<guardian::GuardianActivityAlert> alerts = {{a, {utc(11, 0), LessonActivity{}}, utc(14, 0)},
                                                 {a, {utc(10, 0), LessonActivity{}}, utc(13, 0)},
                                                 {b, {utc(9, 0), LessonActivity{}}, utc(12, 0)}};
    const ReadMarks marks = {{QStringLiteral("a"), utc(10, 0)}};
    // The mark for "a" equals this item's time, 10:00, and equal counts as read. Comparing with
    // the alert's 13:00 would have made it unread.
    EXPECT_FALSE(alerts[1].isUnreadWith(marks));
    EXPECT_TRUE(alerts[0].isUnreadWith(marks));
    // Two are unread: the 11:00 item of "a", which is past its mark, and the item of "b", because
    // a device without a mark has everything unread.
    EXPECT_EQ(unreadCountOf({}, alerts, marks), 2);
    // Each device gets the time of its newest item. The last check has marks at 12:00, later than
    // any item, and returns nothing to store, so those marks are not moved back.
    const auto toStore = guardianActivitySeenMarks(alerts, marks);
    EXPECT_EQ(toStore.value("a"), utc(11, 0));
    EXPECT_EQ(toStore.value("b"), utc(9, 0));
    EXPECT_TRUE(guardianActivitySeenMarks(alerts, {{"a", utc(12, 0)}, {"b", utc(12, 0)}}).isEmpty());
}

TEST(GuardianActivityAlerts, WallTimeToInstant) {
    // The value is tagged as UTC, but its clock reading is meant as the device's local time. The
    // conversion gives that reading its real offset: 12:00 in São Paulo, three hours behind UTC,
    // is 15:00 UTC.
    const auto wall = QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(deviceWallTimeToInstant(wall, "America/Sao_Paulo"), wall.addSecs(3 * 3600));
    // An unknown zone name leaves the value unchanged, so it is then treated as UTC.
    EXPECT_EQ(deviceWallTimeToInstant(wall, "Nowhere/Atlantis"), wall);
    EXPECT_EQ(deviceWallTimeToInstant(wall, "Europe/Berlin"), wall.addSecs(-2 * 3600));  // summer time
    const auto winter = QDateTime(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);
    // The offset follows the date being converted, not a fixed one per zone: Berlin is two hours
    // ahead in July and one in January.
    EXPECT_EQ(deviceWallTimeToInstant(winter, "Europe/Berlin"), winter.addSecs(-3600));
    // Berlin's clocks go 02:00 -> 03:00 on 2026-03-29: a wall time in the gap still gives an instant that day.
    const auto gap = deviceWallTimeToInstant(QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC), "Europe/Berlin");
    EXPECT_TRUE(gap.isValid());
    EXPECT_EQ(gap.date(), QDate(2026, 3, 29));
}

TEST(GuardianTimeRequests, WhichRequestShows) {
    const QDateTime now = utc(12, 0);
    auto request = [&](QString id, QDateTime requested, TimeRequestStatus status, QDateTime expires,
                       std::optional<QDateTime> answered = std::nullopt) {
        TimeRequest r;
        r.id = std::move(id);
        r.status = status;
        r.minutes = 20;
        r.requestedAt = requested;
        r.expiresAt = expires;
        r.answeredAt = answered;
        return r;
    };
    EXPECT_FALSE(timeRequestToShow({}, now));
    // Requests here live 30 minutes: asked 60 s ago, this one has 1740 s left. The expired pair
    // follows the same span, for example 5340 s ago plus 1800 s gives an expiry 59 minutes back.
    const auto pending = request("p", now.addSecs(-60), TimeRequestStatus::pending, now.addSecs(1740));
    EXPECT_EQ(timeRequestToShow({pending}, now)->id, "p");
    // Expired without an answer, shown for an hour after expiry.
    const auto expired59 = request("e", now.addSecs(-5340), TimeRequestStatus::pending, now.addSecs(-59 * 60));
    const auto expired61 = request("e", now.addSecs(-5460), TimeRequestStatus::pending, now.addSecs(-61 * 60));
    EXPECT_TRUE(timeRequestToShow({expired59}, now));
    EXPECT_FALSE(timeRequestToShow({expired61}, now));
    // Only the newest request counts.
    const auto denied = request("d", now.addSecs(-30), TimeRequestStatus::denied, now.addSecs(1770), now.addSecs(-7200));
    EXPECT_FALSE(timeRequestToShow({pending, denied}, now));
    // An answered request without an answer time is hidden, although it was made just now and has
    // not expired.
    const auto answeredNoTime = request("n", now, TimeRequestStatus::denied, now.addSecs(1800));
    EXPECT_FALSE(timeRequestToShow({answeredNoTime}, now));
}

TEST(GuardianGrants, StatusOfACommand) {
    using K = GrantStatusKind;
    // The 15 minutes run from delivery at 10:00, so the end is 10:15. Counting from creation would
    // give 10:14 and from the acknowledgement 10:16. The expiry at 10:30 is a separate limit, for
    // a command still waiting to be delivered.
    GrantCommandView grant;
    grant.id = QStringLiteral("c1");
    grant.minutes = 15;
    grant.createdAt = utc(9, 59);
    grant.expiresAt = utc(10, 30);
    grant.deliveredAt = utc(10, 0);
    grant.ackedAt = utc(10, 1);
    auto device = androidDevice();
    device.activeGrants = QStringList{"c1"};
    EXPECT_EQ(grantStatusOf(grant, device, utc(10, 14)), (GrantStatus{K::active, utc(10, 15)}));
    // Same grant and time, but this device does not list "c1" among its active grants. The
    // acknowledgement alone gives received, not active.
    EXPECT_EQ(grantStatusOf(grant, androidDevice(), utc(10, 14)).kind, K::received);
    // The end itself is already outside the grant: 10:14 is active and 10:15 is ended.
    EXPECT_EQ(grantStatusOf(grant, device, utc(10, 15)), (GrantStatus{K::ended, utc(10, 15)}));
    EXPECT_EQ(grantStatusText(kEn, {K::ended, utc(10, 15)}).left(9), "Ended at ");

    auto invalid = grant;
    invalid.ackError = AckError::invalidParams;
    // An acknowledgement with an error outranks the device's own list, which still names the grant
    // as active.
    EXPECT_EQ(grantStatusOf(invalid, device, utc(10, 14)).kind, K::invalid);
    auto waiting = grant;
    waiting.ackedAt.reset();
    waiting.deliveredAt.reset();
    EXPECT_EQ(grantStatusOf(waiting, device, utc(10, 29)).kind, K::sent);
    EXPECT_EQ(grantStatusOf(waiting, device, utc(10, 30)).kind, K::expired);  // expiry exactly now
    waiting.deliveredAt = utc(10, 0);
    // Without an acknowledgement the minutes are not counted: 10:29 is past 10:15, yet the state
    // is received and not ended.
    EXPECT_EQ(grantStatusOf(waiting, device, utc(10, 29)).kind, K::received);
    auto noMinutes = grant;
    noMinutes.minutes.reset();
    // Without minutes no end can be worked out, so even an acknowledged grant listed by the device
    // is not called active.
    EXPECT_EQ(grantStatusOf(noMinutes, device, utc(10, 5)).kind, K::unknownError);
    EXPECT_EQ(grantTitle(kEn, noMinutes), "Time release");
    EXPECT_EQ(toString(K::notApplied), "GrantStatusKind.notApplied");

    auto old = grant;
    old.createdAt = utc(9, 59).addDays(-1).addMSecs(-1);
    auto edge = grant;
    edge.createdAt = utc(9, 59).addDays(-1);
    // Grants stay in the list for 24 hours, and exactly 24 hours still counts; "old" is one
    // millisecond beyond. Both copies carry the id "c1", so the creation time is what tells which
    // one remained.
    const auto shown = grantsToShow({edge, old}, utc(9, 59));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].createdAt, edge.createdAt);
}

// A server that answers wrongly is not a bad connection: the retry block says
// so, and such a failure is not taken for "no account here".
TEST(GuardianReadFailures, ServerFaultsAreToldApartFromConnectionFaults) {
    using backend::NetworkError;
    using backend::ReplyFormatError;
    using backend::RestError;
    struct Case {
        const char* what;
        std::exception_ptr error;
        ReadFailure::Kind kind;
        bool noAccount;
    };
    // One exception type can lead to different kinds: for SupervisionUnavailable the reason
    // decides, not the type. Signed out and local mode are the two that mean no account, and the
    // same two have a kind of their own instead of Server or Retry.
    const Case cases[] = {
        {"missing procedure", std::make_exception_ptr(RestError("PGRST202", "x", std::nullopt, std::nullopt, 404)),
         ReadFailure::Kind::Server, false},
        {"wrong shape", std::make_exception_ptr(ReplyFormatError("\"items\": esperava lista")), ReadFailure::Kind::Server, false},
        {"server error", std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::serverError)),
         ReadFailure::Kind::Server, false},
        {"offline", std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::offline)), ReadFailure::Kind::Retry,
         false},
        {"refused connection", std::make_exception_ptr(NetworkError("recusada", NetworkError::Kind::socket)), ReadFailure::Kind::Retry,
         false},
        {"signed out", std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::signedOut)),
         ReadFailure::Kind::SignedOut, true},
        {"local mode", std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::localMode)),
         ReadFailure::Kind::LocalMode, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readFailureOf(c.error), c.kind);
        EXPECT_EQ(isNoAccount(c.error), c.noAccount);
    }
    // A null pointer stands for a read that did not fail, so callers can pass their stored error
    // without checking it first.
    EXPECT_EQ(readFailureOf(nullptr), ReadFailure::Kind::NoFailure);
}
