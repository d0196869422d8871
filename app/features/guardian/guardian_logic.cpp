#include "features/guardian/guardian_logic.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

#include "core/backend/backend_errors.h"
#include "core/contracts/supervision_unavailable.h"

namespace murvello::guardian {

namespace {

constexpr qint64 kOnlineWindowMs = 30LL * 60 * 1000;
constexpr qint64 kStaleAfterMs = 24LL * 3600 * 1000;
constexpr qint64 kSettledShownMs = 3600LL * 1000;

Weekday weekdayOf(const QDate& date) { return static_cast<Weekday>(date.dayOfWeek() - 1); }

// The calendar fields of a wall time, whatever zone the value was made in.
QDateTime asWall(const QDateTime& at) { return at.toUTC(); }

QString joinParts(const QStringList& parts) { return parts.join(QStringLiteral(" · ")); }

QString appNameOf(const std::optional<QString>& label, const QString& fallback) {
    if (label && !label->trimmed().isEmpty()) return *label;
    return fallback;
}

QString limitText(const AppLocalizations& l10n, const std::optional<qint64>& minutesPerDay) {
    if (!minutesPerDay) return l10n.text("guardianLimitDaily");
    return l10n.format("guardianLimitPerDay", {ui::formatScreenTime(l10n, *minutesPerDay * 60)});
}

std::optional<QString> subjectName(const AppLocalizations& l10n, const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    static const QMap<QString, const char*> keys = {
        {QStringLiteral("matematica"), "guardianSubjectMath"},   {QStringLiteral("portugues"), "guardianSubjectPortuguese"},
        {QStringLiteral("ciencias"), "guardianSubjectScience"},  {QStringLiteral("ingles"), "guardianSubjectEnglish"},
        {QStringLiteral("historia"), "guardianSubjectHistory"},  {QStringLiteral("geografia"), "guardianSubjectGeography"},
    };
    auto it = keys.find(*code);
    if (it == keys.end()) return std::nullopt;
    return l10n.text(it.value());
}

QString snakeCase(const QString& name) {
    QString out;
    for (QChar c : name) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

QString familyKeyOf(const TamperRecord& record) {
    if (record.kind == QLatin1String("permission_revoked")) {
        const auto it = record.detail.find("permission");
        if (it != record.detail.end() && it->is_string() && !it->get<std::string>().empty())
            return QStringLiteral("revogado:") + snakeCase(QString::fromStdString(it->get<std::string>()));
    }
    if (record.kind == QLatin1String("admin_disabled")) return QStringLiteral("revogado:device_admin");
    if (record.kind.endsWith(QLatin1String("_revoked")) && record.kind != QLatin1String("permission_revoked"))
        return QStringLiteral("revogado:") + record.kind.chopped(8);
    return QStringLiteral("kind:") + record.kind;
}

bool isHealthCheckStop(const TamperRecord& record) {
    if (record.kind != QLatin1String("service_stopped")) return false;
    const auto it = record.detail.find("source");
    return it != record.detail.end() && it->is_string() && it->get<std::string>() == "service_health";
}

struct Group {
    QString key;
    QString deviceId;
    bool open = true;
    QList<TamperRecord> records;
    QSet<QString> deferredIds;
    QDateTime oldest;
    QDateTime newest;

    bool fits(const QDateTime& t, qint64 windowMs) const {
        const auto from = std::min(t, oldest);
        const auto to = std::max(t, newest);
        return from.msecsTo(to) <= windowMs;
    }
    void add(const TamperRecord& record) {
        if (records.isEmpty()) {
            oldest = newest = record.occurredAt;
        } else {
            oldest = std::min(oldest, record.occurredAt);
            newest = std::max(newest, record.occurredAt);
        }
        records.append(record);
    }
    TamperFeedItem toItem() const {
        TamperFeedItem item;
        item.records = records;
        std::stable_sort(item.records.begin(), item.records.end(),
                         [](const TamperRecord& a, const TamperRecord& b) { return a.occurredAt > b.occurredAt; });
        auto rank = [this](const TamperRecord& r) {
            if (deferredIds.contains(r.id)) return 2;
            return r.kind == QLatin1String("permission_revoked") ? 1 : 0;
        };
        int lowest = 3;
        for (const auto& r : item.records) lowest = std::min(lowest, rank(r));
        for (const auto& r : item.records) {
            if (rank(r) == lowest) {
                item.lead = r;
                break;
            }
        }
        return item;
    }
};

}  // namespace

// --- devices --------------------------------------------------------------------------

QList<GuardianDevice> guardianDevicesOf(const QList<FamilyMemberView>& members) {
    QList<GuardianDevice> out;
    for (const auto& member : members) {
        if (member.role != MemberRole::dependent) continue;
        for (const auto& device : member.devices) out.append({member.id, member.displayName, device});
    }
    return out;
}

QList<GuardianDevice> activeDevicesOf(const QList<GuardianDevice>& devices) {
    QList<GuardianDevice> out;
    for (const auto& d : devices)
        if (!d.device.revokedAt) out.append(d);
    return out;
}

QList<FamilyMemberView> pendingMembersOf(const QList<FamilyMemberView>& members) {
    QList<FamilyMemberView> out;
    for (const auto& m : members)
        if (m.status == MemberStatus::pending) out.append(m);
    return out;
}

QList<FamilyMemberView> pairAgainMembersOf(const QList<FamilyMemberView>& members) {
    QList<FamilyMemberView> out;
    for (const auto& m : members)
        if (m.role == MemberRole::dependent && m.status == MemberStatus::active && !m.hasAccount) out.append(m);
    return out;
}

std::optional<GuardianDevice> resolveSelection(const QList<GuardianDevice>& active, const QString& wantedId) {
    if (active.isEmpty()) return std::nullopt;
    for (const auto& d : active)
        if (!wantedId.isEmpty() && d.id() == wantedId) return d;
    return active.first();
}

int childCountOf(const QList<GuardianDevice>& devices) {
    QSet<QString> members;
    for (const auto& d : devices) members.insert(d.memberId);
    return static_cast<int>(members.size());
}

GuardianParentalAssignment foldAssignment(const QList<AssignedRuleSetMode>& rows) {
    GuardianParentalAssignment out;
    for (const auto& row : rows) {
        if (!row.mode) {
            out.unresolvedRuleSetIds.append(row.ruleSetId);
        } else if (*row.mode == QLatin1String("parental")) {
            if (!out.parentalRuleSetId || row.ruleSetId < *out.parentalRuleSetId) out.parentalRuleSetId = row.ruleSetId;
        }
    }
    return out;
}

// --- presence -------------------------------------------------------------------------

bool isHeartbeatStale(const std::optional<QDateTime>& at, const QDateTime& now) {
    if (!at) return true;
    return at->msecsTo(now) > kStaleAfterMs;
}

GuardianPresence guardianPresenceOf(const DeviceView& device, const QDateTime& now) {
    if (device.revokedAt) return {GuardianPresenceState::revoked, std::nullopt};
    if (!device.lastHeartbeatAt) return {GuardianPresenceState::neverSeen, std::nullopt};
    const auto& at = *device.lastHeartbeatAt;
    if (!device.heartbeatTrustedAt(now)) return {GuardianPresenceState::untrusted, at};
    if (at.msecsTo(now) <= kOnlineWindowMs) return {GuardianPresenceState::online, at};
    if (isHeartbeatStale(at, now)) return {GuardianPresenceState::stale, at};
    return {GuardianPresenceState::seen, at};
}

QString guardianPresenceLabel(const AppLocalizations& l10n, const GuardianPresence& presence, const QDateTime& now) {
    switch (presence.state) {
    case GuardianPresenceState::online: return l10n.text("guardianPresenceOnline");
    case GuardianPresenceState::seen:
    case GuardianPresenceState::stale:
        return l10n.format("guardianPresenceSeen",
                           {ui::formatRelative(l10n, presence.lastSignalAt.value_or(now), now)});
    case GuardianPresenceState::untrusted: return l10n.text("guardianPresenceUntrusted");
    case GuardianPresenceState::neverSeen: return l10n.text("guardianPresenceNeverSeen");
    case GuardianPresenceState::revoked: return l10n.text("guardianPresenceRevoked");
    }
    return QString();
}

ui::StatusTone guardianPresenceTone(const GuardianPresence& presence) {
    switch (presence.state) {
    case GuardianPresenceState::online: return ui::StatusTone::positive;
    case GuardianPresenceState::stale:
    case GuardianPresenceState::untrusted:
    case GuardianPresenceState::revoked: return ui::StatusTone::caution;
    default: return ui::StatusTone::neutral;
    }
}

QString guardianDeviceModelLine(const AppLocalizations& l10n, const DeviceView& device) {
    QString version = device.osVersion.value_or(QString()).trimmed();
    static const QRegularExpression quoted(QStringLiteral(R"re(^"([^"]+)")re"));
    if (const auto m = quoted.match(version); m.hasMatch()) version = m.captured(1).trimmed();
    static const QRegularExpression known(
        QStringLiteral(R"(^(Android|Windows|iOS|iPadOS|macOS) [0-9A-Za-z][0-9A-Za-z .]{0,23}$)"));
    const QString second = known.match(version).hasMatch() ? version : presentation::platformLabel(l10n, device.platform);
    return device.name + QStringLiteral(" · ") + second;
}

QString avatarLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    return trimmed.left(1).toUpper();
}

QString childrenPillText(const AppLocalizations& l10n, int children) {
    return l10n.plural("guardianChildren", children);
}

// --- collection -----------------------------------------------------------------------

HasParentalSet hasParentalSetOf(const std::optional<GuardianParentalAssignment>& assignment) {
    if (!assignment) return HasParentalSet::undetermined;
    if (assignment->parentalRuleSetId) return HasParentalSet::yes;
    if (assignment->unresolvedRuleSetIds.isEmpty()) return HasParentalSet::no;
    return HasParentalSet::undetermined;
}

GuardianCollectionState guardianCollectionStateOf(const DeviceView& device, HasParentalSet hasParentalSet) {
    using S = GuardianCollectionState;
    if (device.platform != RulePlatform::android) return S::unsupportedPlatform;
    if (hasParentalSet == HasParentalSet::no) return S::noParentalSet;
    const bool accessOff = device.usageAccessGranted.has_value() && !*device.usageAccessGranted;
    if (!device.telemetryGate) return accessOff ? S::usageAccessOff : S::notReported;
    switch (*device.telemetryGate) {
    case TelemetryGateView::open: return accessOff ? S::usageAccessOff : S::collecting;
    case TelemetryGateView::noUsageAccess: return S::usageAccessOff;
    case TelemetryGateView::noSupervisedConsent: return S::noSupervisedConsent;
    case TelemetryGateView::notSupervised: return S::notSupervised;
    case TelemetryGateView::noCredential: return S::noCredential;
    case TelemetryGateView::unknown: return S::unknown;
    }
    return S::unknown;
}

std::optional<GuardianCollectionNotice> guardianCollectionNotice(const AppLocalizations& l10n,
                                                                 GuardianCollectionState state,
                                                                 const QString& childName) {
    using S = GuardianCollectionState;
    using ui::StatusTone;
    auto notice = [&](const char* title, const char* body, StatusTone tone) {
        return GuardianCollectionNotice{l10n.format(title, {childName}), l10n.format(body, {childName}), tone};
    };
    switch (state) {
    case S::collecting: return std::nullopt;
    case S::notReported: return notice("guardianCollectNotReportedTitle", "guardianCollectNotReportedBody", StatusTone::neutral);
    case S::noParentalSet: return notice("guardianCollectNoSetTitle", "guardianCollectNoSetBody", StatusTone::neutral);
    case S::noSupervisedConsent: return notice("guardianCollectNoConsentTitle", "guardianCollectNoConsentBody", StatusTone::neutral);
    case S::usageAccessOff: return notice("guardianCollectAccessOffTitle", "guardianCollectAccessOffBody", StatusTone::caution);
    case S::notSupervised: return notice("guardianCollectNotSupervisedTitle", "guardianCollectNotSupervisedBody", StatusTone::neutral);
    case S::noCredential: return notice("guardianCollectNoCredentialTitle", "guardianCollectNoCredentialBody", StatusTone::caution);
    case S::unknown: return notice("guardianCollectUnknownTitle", "guardianCollectUnknownBody", StatusTone::caution);
    case S::unsupportedPlatform: return notice("guardianCollectUnsupportedTitle", "guardianCollectUnsupportedBody", StatusTone::neutral);
    }
    return std::nullopt;
}

ReadFailureKind readFailureKindOf(std::exception_ptr error) {
    if (!error) return ReadFailureKind::retry;
    try {
        std::rethrow_exception(error);
    } catch (const SupervisionUnavailable& e) {
        if (e.reason() == SupervisionUnavailableReason::localMode) return ReadFailureKind::localMode;
        if (e.reason() == SupervisionUnavailableReason::signedOut) return ReadFailureKind::signedOut;
        if (e.reason() == SupervisionUnavailableReason::serverError) return ReadFailureKind::server;
    } catch (...) {
        if (backend::classifyFailure(error) == backend::FailureClass::server) return ReadFailureKind::server;
    }
    return ReadFailureKind::retry;
}

ReadFailure::Kind readFailureOf(std::exception_ptr error) {
    if (!error) return ReadFailure::Kind::NoFailure;
    switch (readFailureKindOf(error)) {
    case ReadFailureKind::localMode: return ReadFailure::Kind::LocalMode;
    case ReadFailureKind::signedOut: return ReadFailure::Kind::SignedOut;
    case ReadFailureKind::server: return ReadFailure::Kind::Server;
    case ReadFailureKind::retry: break;
    }
    return ReadFailure::Kind::Retry;
}

bool isNoAccount(std::exception_ptr error) {
    const ReadFailureKind kind = readFailureKindOf(error);
    return kind == ReadFailureKind::localMode || kind == ReadFailureKind::signedOut;
}

// --- activity wording -------------------------------------------------------------------

QString activityTitle(const AppLocalizations& l10n, const ActivityItem& item) {
    return std::visit(
        [&](const auto& a) -> QString {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, BlockedActivity>) {
                if (!a.package) return l10n.text("guardianActSiteBlocked");
                return l10n.format("guardianActAppBlocked", {appNameOf(a.label, *a.package)});
            } else if constexpr (std::is_same_v<T, TimeRequestActivity>) {
                return l10n.plural("guardianActAskedMinutes", a.minutes);
            } else if constexpr (std::is_same_v<T, LessonActivity>) {
                if (const auto subject = subjectName(l10n, a.subject))
                    return l10n.format("guardianActLessonOf", {*subject});
                return l10n.text("guardianActLessonDone");
            } else if constexpr (std::is_same_v<T, ModeKeptActivity>) {
                return l10n.format("guardianActModeKept", {a.name});
            } else if constexpr (std::is_same_v<T, DomainAddedActivity>) {
                return l10n.text("guardianActDomainAdded");
            } else if constexpr (std::is_same_v<T, TamperActivity>) {
                return presentation::tamperKindLabel(l10n, a.kind);
            } else if constexpr (std::is_same_v<T, NewAppActivity>) {
                return l10n.text("guardianActNewApp");
            } else {
                QString target;
                if (a.package) target = appNameOf(a.label, *a.package);
                else if (a.category) target = presentation::guardianCategoryName(l10n, *a.category);
                else if (a.label) target = *a.label;
                return l10n.format("guardianActQuotaReached", {target});
            }
        },
        item.kind);
}

std::optional<QString> activityMeta(const AppLocalizations& l10n, const ActivityItem& item) {
    QStringList parts;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, TimeRequestActivity>) {
                if (a.target) {
                    if (const auto* app = std::get_if<AppTarget>(&*a.target))
                        parts << appNameOf(app->label, app->identifier);
                }
                switch (a.status) {
                case TimeRequestStatus::pending: parts << l10n.text("guardianActAnswerPending"); break;
                case TimeRequestStatus::approved: parts << l10n.text("guardianActAnswerApproved"); break;
                case TimeRequestStatus::denied: parts << l10n.text("guardianActAnswerDenied"); break;
                case TimeRequestStatus::expired: parts << l10n.text("guardianActAnswerExpired"); break;
                case TimeRequestStatus::unknown: break;
                }
            } else if constexpr (std::is_same_v<T, LessonActivity>) {
                if (a.correct && a.total)
                    parts << l10n.format("guardianActLessonScore",
                                         {QString::number(*a.correct), QString::number(*a.total)});
                if (a.grade) parts << l10n.format("guardianActLessonGrade", {QString::number(*a.grade)});
            } else if constexpr (std::is_same_v<T, ModeKeptActivity>) {
                if (a.streakDays >= 1) parts << l10n.plural("guardianActModeStreak", a.streakDays);
            } else if constexpr (std::is_same_v<T, DomainAddedActivity>) {
                parts << presentation::domainPatternHost(a.pattern);
            } else if constexpr (std::is_same_v<T, TamperActivity>) {
                if (a.serious) parts << l10n.text("guardianActSerious");
                if (a.count >= 2) parts << l10n.format("guardianActTimes", {QString::number(a.count)});
            } else if constexpr (std::is_same_v<T, NewAppActivity>) {
                parts << appNameOf(a.label, a.package);
                if (a.appCategory) {
                    if (const auto label = presentation::appCategoryLabel(l10n, *a.appCategory)) parts << *label;
                }
            } else if constexpr (std::is_same_v<T, QuotaReachedActivity>) {
                parts << limitText(l10n, a.minutesPerDay);
            } else if constexpr (std::is_same_v<T, BlockedActivity>) {
                if (!a.package && a.category)
                    parts << l10n.format("guardianActCategory", {presentation::guardianCategoryName(l10n, *a.category)});
                if (a.cause) {
                    if (const auto* rule = std::get_if<RuleBlockCause>(&*a.cause)) {
                        parts << (rule->modeName ? l10n.format("guardianActModeCause", {*rule->modeName})
                                                 : l10n.text("guardianActGuardianRule"));
                    } else if (const auto* quota = std::get_if<QuotaBlockCause>(&*a.cause)) {
                        parts << limitText(l10n, quota->minutesPerDay);
                    }
                }
                if (a.count >= 2) parts << l10n.format("guardianActAttempts", {QString::number(a.count)});
            }
        },
        item.kind);
    if (parts.isEmpty()) return std::nullopt;
    return joinParts(parts);
}

QString activityTimeLabel(const AppLocalizations& l10n, const QDateTime& at, SupervisionPeriod period) {
    const auto wall = asWall(at);
    const QString clock = ui::formatClock(l10n, wall.time().hour() * 60 + wall.time().minute());
    if (period == SupervisionPeriod::day) return clock;
    return presentation::weekdayShort(l10n, weekdayOf(wall.date())) + QLatin1Char(' ') + clock;
}

ActivityTone activityTone(const ActivityItem& item) {
    if (std::holds_alternative<LessonActivity>(item.kind) || std::holds_alternative<ModeKeptActivity>(item.kind))
        return ActivityTone::positive;
    if (std::holds_alternative<TamperActivity>(item.kind)) return ActivityTone::caution;
    return ActivityTone::neutral;
}

QDateTime UsagePeak::end() const {
    const auto wall = asWall(start);
    if (period == SupervisionPeriod::day) return wall.addSecs(3600);
    return QDateTime(wall.date().addDays(1), QTime(0, 0), Qt::UTC);
}

std::optional<UsagePeak> usagePeakOf(const UsageSummary& summary) {
    std::optional<UsagePoint> best;
    for (const auto& point : summary.series) {
        if (point.seconds <= 0) continue;
        if (!best || point.seconds >= best->seconds) best = point;
    }
    if (!best) return std::nullopt;
    return UsagePeak{summary.period, best->start, best->seconds};
}

QString peakTitle(const AppLocalizations& l10n, const UsagePeak& peak) {
    return l10n.text(peak.period == SupervisionPeriod::day ? "guardianPeakDayTitle" : "guardianPeakWeekTitle");
}

QString peakMeta(const AppLocalizations& l10n, const UsagePeak& peak) {
    return l10n.format(peak.period == SupervisionPeriod::day ? "guardianPeakDayMeta" : "guardianPeakWeekMeta",
                       {ui::formatScreenTime(l10n, peak.seconds)});
}

QString peakTimeLabel(const AppLocalizations& l10n, const UsagePeak& peak) {
    const auto wall = asWall(peak.start);
    if (peak.period == SupervisionPeriod::day) return QString::number(wall.time().hour()) + QLatin1Char('h');
    return presentation::weekdayShort(l10n, weekdayOf(wall.date()));
}

QList<GuardianActivityEntry> guardianActivityEntries(const QList<ActivityItem>& items,
                                                     const std::optional<UsagePeak>& peak) {
    QList<GuardianActivityEntry> out;
    for (const auto& item : items) out.append(item);
    if (!peak) return out;
    const auto end = peak->end();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (asWall(items[i].at) < end) {
            out.insert(i, *peak);
            return out;
        }
    }
    out.append(*peak);
    return out;
}

UsageDelta usageDeltaOf(const AppLocalizations& l10n, const UsageSummary& summary) {
    const bool day = summary.period == SupervisionPeriod::day;
    const qint64 magnitude = summary.deltaSeconds < 0 ? -summary.deltaSeconds : summary.deltaSeconds;
    if ((magnitude + 30) / 60 == 0)
        return {l10n.text(day ? "guardianDeltaSameDay" : "guardianDeltaSameWeek"), ui::StatusTone::neutral, 0};
    const QString time = ui::formatScreenTime(l10n, magnitude);
    if (summary.deltaSeconds < 0)
        return {l10n.format(day ? "guardianDeltaLessDay" : "guardianDeltaLessWeek", {time}), ui::StatusTone::positive, -1};
    return {l10n.format(day ? "guardianDeltaMoreDay" : "guardianDeltaMoreWeek", {time}), ui::StatusTone::caution, 1};
}

// --- tamper feed ------------------------------------------------------------------------

bool TamperFeedItem::isAcknowledged() const {
    return std::all_of(records.begin(), records.end(), [](const TamperRecord& r) { return r.acknowledgedAt.has_value(); });
}

QStringList TamperFeedItem::unacknowledgedIds() const {
    QStringList ids;
    for (const auto& r : records)
        if (!r.acknowledgedAt) ids << r.id;
    return ids;
}

QList<TamperFeedItem> collapseTamperFeed(const QList<TamperRecord>& records, std::chrono::milliseconds window) {
    const qint64 windowMs = window.count();
    QList<TamperRecord> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TamperRecord& a, const TamperRecord& b) { return a.occurredAt < b.occurredAt; });
    std::vector<Group> groups;
    QList<TamperRecord> deferred;
    for (const auto& record : sorted) {
        if (record.kind == QLatin1String("uninstall_attempt") || record.kind == QLatin1String("admin_disable_attempt")) {
            Group g{QStringLiteral("sozinho:") + record.id, record.deviceId, false, {}, {}, {}, {}};
            g.add(record);
            groups.push_back(std::move(g));
            continue;
        }
        if (isHealthCheckStop(record)) {
            deferred.append(record);
            continue;
        }
        const QString key = familyKeyOf(record);
        Group* target = nullptr;
        for (auto& g : groups) {
            if (g.open && g.deviceId == record.deviceId && g.key == key && g.fits(record.occurredAt, windowMs)) target = &g;
        }
        if (target) {
            target->add(record);
        } else {
            Group g{key, record.deviceId, true, {}, {}, {}, {}};
            g.add(record);
            groups.push_back(std::move(g));
        }
    }
    for (const auto& record : deferred) {
        Group* nearest = nullptr;
        qint64 nearestDistance = 0;
        for (auto& g : groups) {
            if (!g.open || g.deviceId != record.deviceId || !g.key.startsWith(QLatin1String("revogado:")) ||
                !g.fits(record.occurredAt, windowMs))
                continue;
            qint64 distance = 0;
            if (record.occurredAt < g.oldest) distance = record.occurredAt.msecsTo(g.oldest);
            else if (record.occurredAt > g.newest) distance = g.newest.msecsTo(record.occurredAt);
            if (!nearest || distance < nearestDistance) {
                nearest = &g;
                nearestDistance = distance;
            }
        }
        if (nearest) {
            nearest->add(record);
            nearest->deferredIds.insert(record.id);
        } else {
            Group g{QStringLiteral("kind:") + record.kind, record.deviceId, true, {}, {}, {}, {}};
            g.add(record);
            g.deferredIds.insert(record.id);
            groups.push_back(std::move(g));
        }
    }
    QList<TamperFeedItem> items;
    for (const auto& g : groups) items.append(g.toItem());
    std::stable_sort(items.begin(), items.end(),
                     [](const TamperFeedItem& a, const TamperFeedItem& b) { return a.occurredAt() > b.occurredAt(); });
    return items;
}

presentation::TamperDetail tamperDetailOf(const TamperRecord& record) {
    presentation::TamperDetail detail;
    if (!record.detail.is_object()) return detail;
    for (auto it = record.detail.begin(); it != record.detail.end(); ++it) {
        if (it->is_string())
            detail.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    }
    return detail;
}

// --- activity alerts ----------------------------------------------------------------------

bool GuardianActivityAlert::isUnreadWith(const ReadMarks& marks) const {
    const auto it = marks.find(device.id());
    if (it == marks.end()) return true;
    return asWall(item.at) > asWall(it.value());
}

bool isAlertWorthy(const ActivityItem& item) {
    return std::visit(
        [](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, LessonActivity> || std::is_same_v<T, ModeKeptActivity> ||
                          std::is_same_v<T, NewAppActivity> || std::is_same_v<T, QuotaReachedActivity>) {
                return true;
            } else if constexpr (std::is_same_v<T, BlockedActivity>) {
                return a.count >= 3 && !(a.cause && std::holds_alternative<QuotaBlockCause>(*a.cause));
            } else {
                return false;
            }
        },
        item.kind);
}

QDateTime deviceWallTimeToInstant(const QDateTime& wallTime, const QString& timeZone) {
    const auto wall = asWall(wallTime);
    const QTime fields(wall.time().hour(), wall.time().minute(), wall.time().second());
    const QTimeZone zone(timeZone.toUtf8());
    if (timeZone.isEmpty() || !zone.isValid()) return QDateTime(wall.date(), fields, Qt::UTC);
    return QDateTime(wall.date(), fields, zone).toUTC();
}

QMap<QString, QDateTime> guardianActivitySeenMarks(const QList<GuardianActivityAlert>& alerts, const ReadMarks& marks) {
    QMap<QString, QDateTime> out;
    for (const auto& alert : alerts) {
        if (!alert.isUnreadWith(marks)) continue;
        const auto wall = asWall(alert.item.at);
        auto it = out.find(alert.device.id());
        if (it == out.end()) out.insert(alert.device.id(), wall);
        else if (it.value() < wall) it.value() = wall;
    }
    return out;
}

int unreadCountOf(const QList<TamperFeedItem>& tamper, const QList<GuardianActivityAlert>& alerts,
                  const ReadMarks& marks) {
    int count = 0;
    for (const auto& item : tamper)
        if (!item.isAcknowledged()) ++count;
    for (const auto& alert : alerts)
        if (alert.isUnreadWith(marks)) ++count;
    return count;
}

// --- time requests and grants ---------------------------------------------------------------

std::optional<TimeRequest> timeRequestToShow(const QList<TimeRequest>& requests, const QDateTime& now) {
    if (requests.isEmpty()) return std::nullopt;
    const TimeRequest* newest = &requests.first();
    for (const auto& r : requests)
        if (r.requestedAt > newest->requestedAt) newest = &r;
    const auto state = newest->stateAt(now);
    if (state == TimeRequestState::pending) return *newest;
    if (state == TimeRequestState::unknown) return std::nullopt;
    const auto settled = newest->settledAt();
    if (!settled || settled->msecsTo(now) > kSettledShownMs) return std::nullopt;
    return *newest;
}

QString toString(GrantStatusKind kind) {
    static const char* names[] = {"sent", "received", "active", "ended", "notApplied", "invalid", "expired", "unknownError"};
    return QStringLiteral("GrantStatusKind.") + QLatin1String(names[static_cast<int>(kind)]);
}

GrantStatus grantStatusOf(const GrantCommandView& command, const DeviceView& device, const QDateTime& now) {
    using K = GrantStatusKind;
    if (command.ackError) {
        switch (*command.ackError) {
        case AckError::expired: return {K::expired, std::nullopt};
        case AckError::noParentalSet: return {K::notApplied, std::nullopt};
        case AckError::invalidParams: return {K::invalid, std::nullopt};
        case AckError::unknown: return {K::unknownError, std::nullopt};
        }
    }
    if (!command.ackedAt) {
        if (command.isExpiredAt(now)) return {K::expired, std::nullopt};
        return {command.deliveredAt ? K::received : K::sent, std::nullopt};
    }
    if (!command.minutes) return {K::unknownError, std::nullopt};
    const QDateTime end = command.deliveredAt.value_or(*command.ackedAt).addSecs(*command.minutes * 60);
    if (end > now) {
        if (device.activeGrants && device.activeGrants->contains(command.id)) return {K::active, end};
        return {K::received, std::nullopt};
    }
    return {K::ended, end};
}

QList<GrantCommandView> grantsToShow(const QList<GrantCommandView>& commands, const QDateTime& now) {
    QList<GrantCommandView> out;
    for (const auto& c : commands)
        if (c.createdAt.msecsTo(now) <= kStaleAfterMs) out.append(c);
    return out;
}

QString localClock(const AppLocalizations& l10n, const QDateTime& instant) {
    const auto local = instant.toLocalTime();
    return ui::formatClock(l10n, local.time().hour() * 60 + local.time().minute());
}

QString grantTitle(const AppLocalizations& l10n, const GrantCommandView& command) {
    if (!command.minutes || !command.target) return l10n.text("guardianGrantTitlePlain");
    return l10n.format("guardianGrantTitle", {QString::number(*command.minutes),
                                              presentation::targetLabel(l10n, *command.target).value_or(QString())});
}

QString grantStatusText(const AppLocalizations& l10n, const GrantStatus& status) {
    using K = GrantStatusKind;
    switch (status.kind) {
    case K::sent: return l10n.text("guardianGrantSent");
    case K::received: return l10n.text("guardianGrantReceived");
    case K::active: return l10n.format("guardianGrantActive", {localClock(l10n, status.endsAt.value_or(QDateTime()))});
    case K::ended: return l10n.format("guardianGrantEnded", {localClock(l10n, status.endsAt.value_or(QDateTime()))});
    case K::notApplied: return l10n.text("guardianGrantNotApplied");
    case K::invalid: return l10n.text("guardianGrantInvalid");
    case K::expired: return l10n.text("guardianGrantExpired");
    case K::unknownError: return l10n.text("guardianGrantUnknown");
    }
    return QString();
}

ui::StatusTone grantStatusTone(const GrantStatus& status) {
    using K = GrantStatusKind;
    switch (status.kind) {
    case K::active: return ui::StatusTone::positive;
    case K::sent:
    case K::received:
    case K::ended: return ui::StatusTone::neutral;
    default: return ui::StatusTone::caution;
    }
}

}  // namespace murvello::guardian
