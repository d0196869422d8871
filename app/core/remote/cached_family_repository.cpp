/*
 * Gives the guardian's screens their view of the family from the local database and carries their
 * changes out. The streams read cached tables and follow them as they change. Changes to rule
 * sets, assignments, devices and tamper events are written locally first, then queued in the
 * outbox, then followed by a sync cycle that the method either starts or waits for. Invites,
 * answers to time requests, extra time and feedback need the backend itself and bypass the outbox.
 * The stored family id ties these together: without it the member list is empty, and creating a
 * parental set or an invite fails with "no_family".
 */
#include "core/remote/cached_family_repository.h"

#include <QDebug>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/auth/auth_failure.h"
#include "core/auth/auth_service.h"
#include "core/remote/remote_access.h"
#include "core/remote/stream_ops.h"
#include "core/remote/supervision_wire.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "util/detached.h"

namespace murvello {

namespace {

using Client = std::shared_ptr<backend::BackendClient>;

// Keys of the local settings table. This code only reads them; creating a parental rule set needs
// both values.
const QString kFamilyIdKey = QStringLiteral("family.id");
const QString kMemberIdKey = QStringLiteral("member.id");

std::string utf8(const QString& text) { return text.toStdString(); }

// Outbox times: UTC with milliseconds and "Z" (QDateTime carries no
// microseconds, so the six-digit form never arises).
QString outboxTime(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Makes a stored empty string count as no value, so callers have a single "no family" case to
// handle.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// Text comes back bare, anything else as its JSON form: "abc" gives abc without quotes, 7 gives 7
// and true gives true. Calling dump() on a string would have kept the quotes.
QString answerText(const nlohmann::json& answer) {
    if (answer.is_string()) return QString::fromStdString(answer.get<std::string>());
    return QString::fromStdString(answer.dump());
}

// The parameters are taken by value because a coroutine keeps its own copies of them, while
// references could dangle once it suspends. The unnamed user id is not used by the call.
QCoro::Task<TimeRequestAnswer> callAnswer(Client client, QString, QString requestId, bool grant) {
    auto call = client->rpc(QStringLiteral("answer_time_request"),
                            {{"p_request_id", utf8(requestId)}, {"p_grant", grant}});
    const nlohmann::json reply = co_await std::move(call);
    co_return remote::SupervisionWire::parseTimeRequestAnswer(reply);
}

// Both fields stay empty when no row carries the code; the expiry is also empty when the row has
// none or its text cannot be parsed.
struct InviteLookup {
    std::optional<QString> memberId;
    std::optional<QDateTime> expiresAt;
};

QCoro::Task<InviteLookup> lookUpInvite(Client client, QString code) {
    auto query = client->from(QStringLiteral("family_members"))
                     .select(QStringLiteral("id, invite_expires_at"))
                     .eq(QStringLiteral("invite_code"), utf8(code))
                     .limit(1);
    auto read = query.execute();
    const nlohmann::json rows = co_await std::move(read);
    InviteLookup found;
    // An unexpected reply shape is treated like an unknown code, since the lookup only adds
    // details to an invite that already exists.
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) co_return found;
    const auto& row = rows[0];
    if (auto id = row.find("id"); id != row.end()) found.memberId = answerText(*id);
    if (auto expires = row.find("invite_expires_at"); expires != row.end() && !expires->is_null()) {
        const QString text = answerText(*expires);
        found.expiresAt = remote::SupervisionWire::parseZonedInstant(text);
        // Second try for ISO texts that the zoned parser turns down. If this fails too, the expiry
        // stays empty instead of holding an invalid time.
        if (!found.expiresAt) {
            const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (parsed.isValid()) found.expiresAt = parsed.toUTC();
        }
    }
    co_return found;
}

}  // namespace

// The database is kept by reference and must outlive the repository and the streams it hands out.
// Sync and fetchRuleSet may be empty: then no cycle is started, and only rule sets already stored
// can be found.
CachedFamilyRepository::CachedFamilyRepository(AppDatabase& database, std::shared_ptr<AuthService> auth,
                                               backend::BackendRuntime runtime,
                                               std::shared_ptr<RuleSetSyncService> sync, FetchRuleSet fetchRuleSet)
    : database_(database),
      auth_(std::move(auth)),
      runtime_(std::move(runtime)),
      sync_(std::move(sync)),
      fetchRuleSet_(std::move(fetchRuleSet)) {}

// --- views --------------------------------------------------------------------------

DeviceView CachedFamilyRepository::toDeviceView(const CachedDevice& row) {
    // The row's own columns are copied first, so they are shown even when the reported state below
    // turns out to be unusable.
    DeviceView view;
    view.id = row.id;
    view.name = row.name;
    view.platform = devicePlatformFromText(row.platform);
    view.lastHeartbeatAt = row.lastHeartbeatAt;
    view.activeRuleSetVersion = row.activeRuleSetVersion;
    view.revokedAt = row.revokedAt;
    view.timeZone = row.timeZone;
    view.osVersion = row.osVersion;

    // With exceptions switched off, broken JSON yields a discarded value, which is not an object
    // either. One bad report therefore costs the device its state details but does not fail the
    // whole list.
    const auto state = nlohmann::json::parse(utf8(row.enforcementStateJson), nullptr, false);
    if (!state.is_object()) return view;
    auto textOf = [](const nlohmann::json& value) { return answerText(value); };

    if (auto it = state.find("state"); it != state.end()) {
        // Any other state text leaves the view's default status in place.
        const QString status = textOf(*it);
        if (status == u"active") view.enforcementStatus = EnforcementStatus::active;
        else if (status == u"degraded") view.enforcementStatus = EnforcementStatus::degraded;
    }
    if (auto it = state.find("reasons"); it != state.end() && it->is_array()) {
        for (const auto& reason : *it) view.reasons.append(textOf(reason));
    }
    if (auto it = state.find("usage_access_granted"); it != state.end() && it->is_boolean())
        view.usageAccessGranted = it->get<bool>();
    if (auto it = state.find("telemetry_gate"); it != state.end()) view.telemetryGate = parseTelemetryGate(*it);

    auto id = state.find("parental_rule_set_id");
    auto version = state.find("parental_version");
    // The applied set is reported only as a pair: a non-empty id without a usable version says
    // nothing.
    if (id != state.end() && id->is_string() && !id->get_ref<const std::string&>().empty() &&
        version != state.end()) {
        std::optional<qint64> whole;
        // Accepts a whole number in either JSON form: 3 and 3.0 both give 3, while 3.5 gives no
        // version. The isfinite test is needed because infinity equals its own truncation.
        if (version->is_number_integer()) whole = version->get<qint64>();
        else if (version->is_number_float() && std::trunc(version->get<double>()) == version->get<double>() &&
                 std::isfinite(version->get<double>()))
            whole = static_cast<qint64>(version->get<double>());
        if (whole) view.appliedParental = AppliedParentalView{textOf(*id), *whole};
    }
    // Cleared means that both keys are present and null. Absent keys mean that the device did not
    // say, which must not be shown as "no rules".
    view.parentalCleared = id != state.end() && id->is_null() && version != state.end() && version->is_null();
    // A computer's enforcement service reports by itself, and its heartbeat
    // names the document it enforces inside "service" ("ruleset_id", its
    // version in the row's active version) instead of the parental keys. A
    // kid computer's document is its parental set merged (under that set's
    // id), so that is the set the device applied; no document is no set.
    const auto service = state.find("service");
    // Used only when both parental keys are absent, so a device that sends them is judged by them
    // alone. With ruleset_id "r1" and an active version of 4 in the row, the applied set is r1 at
    // version 4. A null ruleset_id means cleared, and a missing one leaves both fields untouched.
    if (id == state.end() && version == state.end() && service != state.end() && service->is_object()) {
        const auto enforced = service->find("ruleset_id");
        if (enforced != service->end() && enforced->is_string() && !enforced->get_ref<const std::string&>().empty() &&
            row.activeRuleSetVersion) {
            view.appliedParental = AppliedParentalView{textOf(*enforced), *row.activeRuleSetVersion};
        } else if (enforced != service->end() && enforced->is_null()) {
            view.parentalCleared = true;
        }
    }

    if (auto it = state.find("active_grants"); it != state.end() && it->is_array()) {
        QStringList grants;
        // The list is taken whole or not at all: ["a", 3] leaves the view's grants unset, because
        // a shortened list would look like a complete one.
        bool allText = true;
        for (const auto& grant : *it) {
            if (!grant.is_string()) {
                allText = false;
                break;
            }
            grants.append(textOf(grant));
        }
        if (allText) view.activeGrants = grants;
    }
    return view;
}

// Folds joined rows, one for each member and device, into one view per member, in order of first
// appearance. The rows (A, d1), (B, none), (A, d2) give A with d1 and d2, then B with no devices.
QList<FamilyMemberView> CachedFamilyRepository::toMemberViews(const QList<family_cache::MemberWithDevice>& rows) {
    QList<FamilyMemberView> members;
    for (const auto& row : rows) {
        auto it = std::find_if(members.begin(), members.end(),
                               [&row](const FamilyMemberView& member) { return member.id == row.member.id; });
        if (it == members.end()) {
            FamilyMemberView member;
            member.id = row.member.id;
            member.displayName = row.member.displayName;
            // Unknown text falls to the lesser value, dependent here and pending below, so an
            // unexpected role is not shown as a guardian nor an unexpected status as active.
            member.role = row.member.role == u"guardian" ? MemberRole::guardian : MemberRole::dependent;
            member.status = row.member.status == u"active"    ? MemberStatus::active
                            : row.member.status == u"revoked" ? MemberStatus::revoked
                                                              : MemberStatus::pending;
            member.hasAccount = row.member.userId.has_value();
            members.append(member);
            // Appending may move the list's storage, which invalidates the old iterator, so it is
            // taken again before the device is added through it.
            it = members.end() - 1;
        }
        if (row.device) it->devices.append(toDeviceView(*row.device));
    }
    return members;
}

TamperRecord CachedFamilyRepository::toTamperRecord(const CachedTamperEvent& row) {
    TamperRecord record;
    record.id = row.id;
    record.deviceId = row.deviceId;
    record.kind = row.kind;
    record.occurredAt = row.occurredAt;
    record.acknowledgedAt = row.acknowledgedAt;
    record.detail = TamperRecord::detailFromStored(row.detailJson);
    return record;
}

RuleSetSummaryView CachedFamilyRepository::toSummary(const LocalRuleSet& row) {
    return RuleSetSummaryView::fromStored(row.ruleSetId, row.name, row.version, row.documentJson, row.mode);
}

// --- streams ---------------------------------------------------------------------------

Stream<std::optional<QString>> CachedFamilyRepository::watchFamilyId() {
    // Through watchedStream: a read that fails reaches the listeners that hear
    // failures, so whoever waits for the first id is not left waiting.
    auto stored = remote::watchedStream(database_.watchSetting(kFamilyIdKey));
    // The mapping runs before the distinct step, so that step sees an absent id and an empty one
    // as the same value.
    return remote::distinctStream(
        remote::mapStream<std::optional<QString>, std::optional<QString>>(stored, &nonEmpty));
}

// Follows the family id and, for each new one, switches to that family's members, so the rows of a
// former family do not linger after a change.
Stream<QList<FamilyMemberView>> CachedFamilyRepository::watchMembers() {
    AppDatabase* database = &database_;
    auto familyIds = remote::distinctStream(remote::watchedStream(database_.watchSetting(kFamilyIdKey)));
    return remote::switchStream<QList<FamilyMemberView>, std::optional<QString>>(
        familyIds, [database](const std::optional<QString>& familyId) -> Stream<QList<FamilyMemberView>> {
            // An explicit empty list, so that a listener without a family still receives a value
            // instead of waiting.
            if (!familyId || familyId->isEmpty()) return remote::just(QList<FamilyMemberView>{});
            return remote::watchedStream(family_cache::watchMembersWithDevices(*database, *familyId).map(&toMemberViews));
        });
}

// Combines three sources by nesting: the device selects the rule set stream, which in turn selects
// the tamper stream, and a detail goes out whenever the innermost one delivers. A change further
// out sets up the inner streams again with the new value.
Stream<DeviceDetailView> CachedFamilyRepository::watchDevice(QString deviceId) {
    AppDatabase* database = &database_;
    auto devices = remote::watchedStream(family_cache::watchDevice(database_, deviceId)
                                             .map([deviceId](const std::optional<CachedDevice>& row) {
                                                 // A device with no cached row still yields a view,
                                                 // so the screen can open before the row arrives or
                                                 // after it is gone.
                                                 return row ? toDeviceView(*row) : DeviceView::placeholder(deviceId);
                                             }));
    // Assignments and the stored sets are read together, so an assigned set
    // that arrives later (ensureRuleSetLocally) gets its summary at once.
    auto summaries = database_.watch([deviceId](Connection& connection) {
        const auto assigned = family_cache::assignments(connection, deviceId);
        const auto stored = rule_set_tables::allRuleSets(connection);
        QList<RuleSetSummaryView> out;
        if (assigned.isEmpty()) return out;
        std::set<QString> ids;
        // Only the ids matter here. The result follows the order of the stored sets, and an
        // assigned set that is not stored yet is left out until it arrives.
        for (const auto& assignment : assigned) ids.insert(assignment.ruleSetId);
        for (const auto& row : stored) {
            if (ids.count(row.ruleSetId)) out.append(toSummary(row));
        }
        return out;
    });
    auto tamper = family_cache::watchTamperEvents(database_, deviceId).map([](const QList<CachedTamperEvent>& rows) {
        QList<TamperRecord> records;
        for (const auto& row : rows) records.append(toTamperRecord(row));
        return records;
    });
    (void)database;
    return remote::switchStream<DeviceDetailView, DeviceView>(
        devices, [summaries, tamper](const DeviceView& device) {
            return remote::switchStream<DeviceDetailView, QList<RuleSetSummaryView>>(
                remote::watchedStream(summaries), [device, tamper](const QList<RuleSetSummaryView>& sets) {
                    // Device and sets are captured by value, so each detail pairs new tamper
                    // records with the values that were current when this inner stream was set up.
                    return remote::mapStream<DeviceDetailView, QList<TamperRecord>>(
                        remote::watchedStream(tamper), [device, sets](const QList<TamperRecord>& records) {
                            return DeviceDetailView{device, sets, records};
                        });
                });
        });
}

Stream<QList<TamperRecord>> CachedFamilyRepository::watchFamilyTamperEvents() {
    return family_cache::watchFamilyTamperEvents(database_)
        .map([](const QList<CachedTamperEvent>& rows) {
            QList<TamperRecord> records;
            for (const auto& row : rows) records.append(toTamperRecord(row));
            return records;
        })
        .stream();
}

// --- local reads ---------------------------------------------------------------------

QCoro::Task<QList<RuleSetSummaryView>> CachedFamilyRepository::availableRuleSets() {
    auto read = database_.allRuleSets();
    const auto rows = co_await std::move(read);
    QList<RuleSetSummaryView> summaries;
    for (const auto& row : rows) summaries.append(toSummary(row));
    co_return summaries;
}

// Answers whether the set can be used from local storage. A stored copy of any version is enough
// and spares the fetch; otherwise the result is what the fetch callback reports, or false when
// there is no callback.
QCoro::Task<bool> CachedFamilyRepository::ensureRuleSetLocally(QString ruleSetId) {
    auto read = database_.ruleSetById(ruleSetId);
    const auto stored = co_await std::move(read);
    if (stored) co_return true;
    if (!fetchRuleSet_) co_return false;
    auto fetch = fetchRuleSet_(ruleSetId);
    const bool fetched = co_await std::move(fetch);
    co_return fetched;
}

// Asks the backend to build the document only to read its version. An empty result covers local
// mode, a failed call and an answer without a whole-number version alike, so callers must read it
// as "unknown" and not as "does not exist".
QCoro::Task<std::optional<std::int64_t>> CachedFamilyRepository::servedRuleSetVersion(QString ruleSetId) {
    if (!runtime_.isCloud() || !runtime_.client()) co_return std::nullopt;
    try {
        auto call = runtime_.client()->rpc(QStringLiteral("build_ruleset_document"),
                                           nlohmann::json{{"p_rule_set_id", ruleSetId.toStdString()}});
        const nlohmann::json answer = co_await std::move(call);
        // For an answer that is not an object this is already the end position, so the test below
        // fails and the version stays unknown.
        const auto version = answer.is_object() ? answer.find("version") : answer.end();
        if (version != answer.end() && version->is_number_integer()) co_return version->get<std::int64_t>();
    } catch (const std::exception& error) {
        qDebug().noquote() << "CachedFamilyRepository: a versão do conjunto" << ruleSetId
                           << "não pôde ser lida:" << error.what();
    }
    co_return std::nullopt;
}

// --- changes through the outbox ----------------------------------------------------------

QCoro::Task<> CachedFamilyRepository::createFamily(QString name) {
    auto create = auth_->createFamily(name);
    co_await std::move(create);
    // Started but not waited for: the family exists once the authentication service has returned,
    // and the cycle may finish later.
    startSync(QStringLiteral("família criada"));
}

// Creates an empty parental set locked by a PIN and gives it to a device. The caller passes the
// finished hash, not the PIN. The set is stored, then the set and its PIN are queued, then it is
// assigned; the id is returned only after the assignment's sync cycle has been waited for.
QCoro::Task<QString> CachedFamilyRepository::createParentalRuleSet(QString pinHash, QString deviceId, QString name,
                                                                   QString setBy) {
    auto readFamily = database_.setting(kFamilyIdKey);
    const auto familyId = co_await std::move(readFamily);
    auto readMember = database_.setting(kMemberIdKey);
    const auto memberId = co_await std::move(readMember);
    // Checked before anything is written, so a missing family leaves neither a local set nor a
    // queued change behind.
    if (!familyId || familyId->isEmpty() || !memberId)
        throw AuthFailure(QStringLiteral("Crie a família antes de montar as regras de um aparelho."),
                          QStringLiteral("no_family"));

    // Made on this device, so the local row, both queued inserts and the assignment can share one
    // id before the backend has seen the set.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = database_.now();

    RuleSetDocument document;
    document.schemaVersion = 2;
    document.rulesetId = id;
    document.version = 1;
    document.mode = RuleSetMode::parental;
    document.friction.type = FrictionType::pin;
    ParentalPin pin;
    pin.argon2Hash = pinHash;
    if (!setBy.isEmpty()) pin.setBy = setBy;
    document.parentalPin = pin;
    // No rules are added here, so with "allow" as the default the new set restricts nothing until
    // a guardian adds some.
    document.defaultAction = RuleAction::allow;
    document.updatedAt = now;

    RuleSetUpsertOptions options;
    options.origin = QStringLiteral("local");
    options.name = name;
    options.familyId = *familyId;
    options.ownerMemberId = *memberId;
    // The link to deviceId is not recorded by this flag but by assignRuleSet() at the end.
    options.assignedToDevice = false;
    auto store = database_.upsertRuleSet(document, options);
    co_await std::move(store);

    // The backend row repeats the values of the document above as columns. Mode, schema version,
    // friction and default action must be changed in both places, or the local copy and the
    // backend would disagree.
    Json ruleSet = Json::object();
    ruleSet["id"] = utf8(id);
    ruleSet["family_id"] = utf8(*familyId);
    ruleSet["owner_member_id"] = utf8(*memberId);
    ruleSet["name"] = utf8(name);
    ruleSet["mode"] = "parental";
    ruleSet["schema_version"] = 2;
    ruleSet["friction"] = Json{{"type", "pin"}};
    ruleSet["default_action"] = "allow";
    auto queueSet = database_.enqueueMutation(MutationRequest{QStringLiteral("rule_set"), id, QStringLiteral("insert"),
                                                              std::nullopt, ruleSet, std::nullopt, now});
    co_await std::move(queueSet);

    // The PIN hash travels as its own change under the set's id, queued after the set it refers
    // to.
    Json pinRow = Json::object();
    pinRow["rule_set_id"] = utf8(id);
    pinRow["argon2_hash"] = utf8(pinHash);
    // A signed-out guardian has no id to name; the backend keeps ids only.
    pinRow["set_by"] = setBy.isEmpty() ? Json() : Json(utf8(setBy));
    auto queuePin = database_.enqueueMutation(MutationRequest{QStringLiteral("rule_set_pin"), id,
                                                              QStringLiteral("insert"), std::nullopt, pinRow,
                                                              std::nullopt, now});
    co_await std::move(queuePin);

    // Comes last because it runs the sync cycle: by now the set and its PIN are queued, so the
    // same cycle can find them along with the assignment.
    auto assign = assignRuleSet(deviceId, id);
    co_await std::move(assign);
    co_return id;
}

// Writes the assignment locally first, so watchDevice() can show it without waiting for the
// network, then queues it and waits for a cycle.
QCoro::Task<> CachedFamilyRepository::assignRuleSet(QString deviceId, QString ruleSetId) {
    auto add = family_cache::addAssignment(database_, deviceId, ruleSetId, database_.now());
    co_await std::move(add);
    Json value = Json::object();
    value["device_id"] = utf8(deviceId);
    value["rule_set_id"] = utf8(ruleSetId);
    auto queue = database_.enqueueMutation(MutationRequest{QStringLiteral("device_rule_assignment"),
                                                           deviceId + QLatin1Char('/') + ruleSetId,
                                                           QStringLiteral("insert"), std::nullopt, value,
                                                           std::nullopt, std::nullopt});
    co_await std::move(queue);
    auto sync = syncAndWait(QStringLiteral("atribuição de conjunto"));
    co_await std::move(sync);
}

QCoro::Task<> CachedFamilyRepository::revokeDevice(QString deviceId) {
    // Read once, so the local mark and the queued change carry the same moment.
    const QDateTime now = database_.now();
    auto mark = family_cache::markDeviceRevokedLocally(database_, deviceId, now);
    co_await std::move(mark);
    auto queue = database_.enqueueMutation(MutationRequest{QStringLiteral("device"), deviceId, QStringLiteral("update"),
                                                           QStringLiteral("revoked_at"), Json(utf8(outboxTime(now))),
                                                           std::nullopt, now});
    co_await std::move(queue);
    auto sync = syncAndWait(QStringLiteral("aparelho revogado"));
    co_await std::move(sync);
}

// Marks the event locally, then queues the change. Unlike revokeDevice(), it does not wait for the
// sync, so the call returns once the changes are queued.
QCoro::Task<> CachedFamilyRepository::acknowledgeTamper(QString tamperEventId) {
    auto mark = family_cache::acknowledgeTamperLocally(database_, tamperEventId, database_.now());
    co_await std::move(mark);
    const auto userId = signedInUserId();
    const QDateTime now = database_.now();
    // A queued update names a single column, so the time and the person go out as two changes on
    // the same event.
    auto queueAt = database_.enqueueMutation(MutationRequest{QStringLiteral("tamper_event"), tamperEventId,
                                                             QStringLiteral("update"),
                                                             QStringLiteral("acknowledged_at"),
                                                             Json(utf8(outboxTime(now))), std::nullopt, now});
    co_await std::move(queueAt);
    // Signed out, only the time is queued; the acknowledgement itself still counts.
    if (userId) {
        auto queueBy = database_.enqueueMutation(MutationRequest{QStringLiteral("tamper_event"), tamperEventId,
                                                                 QStringLiteral("update"),
                                                                 QStringLiteral("acknowledged_by"), Json(utf8(*userId)),
                                                                 std::nullopt, now});
        co_await std::move(queueBy);
    }
    startSync(QStringLiteral("tentativa de burla reconhecida"));
}

// --- straight to the backend ---------------------------------------------------------------

QCoro::Task<FamilyInvite> CachedFamilyRepository::createInvite(QString displayName, std::optional<QString> memberId) {
    auto readFamily = database_.setting(kFamilyIdKey);
    const auto familyId = co_await std::move(readFamily);
    if (!familyId || familyId->isEmpty())
        throw AuthFailure(QStringLiteral("Crie a família antes de convidar alguém."), QStringLiteral("no_family"));

    QString code;
    // Without a member id the authentication service creates the invite from the name. With one,
    // the backend is called directly so that the code belongs to that existing member.
    if (!memberId) {
        auto create = auth_->createInvite(displayName, *familyId);
        code = co_await std::move(create);
    } else {
        if (!runtime_.isCloud())
            throw AuthFailure(QStringLiteral("Conecte o app à nuvem para gerar um código."),
                              QStringLiteral("local_mode"));
        auto call = runtime_.client()->rpc(QStringLiteral("create_invite"),
                                           {{"p_family_id", utf8(*familyId)},
                                            {"p_display_name", utf8(displayName.trimmed())},
                                            {"p_member_id", utf8(*memberId)}});
        const nlohmann::json answer = co_await std::move(call);
        // The procedure answers with the bare code, not with an object.
        code = answerText(answer);
    }

    FamilyInvite invite{code, memberId.value_or(QString()), std::nullopt};
    if (runtime_.isCloud()) {
        // The code already exists at this point, so a failed lookup is only logged. The caller
        // then gets the invite without an expiry, and with an empty member id if none was passed
        // in.
        try {
            auto lookup = lookUpInvite(runtime_.client(), code);
            const InviteLookup found = co_await std::move(lookup);
            if (found.memberId) invite.memberId = *found.memberId;
            invite.expiresAt = found.expiresAt;
        } catch (const std::exception& error) {
            qDebug().noquote() << "Consulta do convite falhou:" << error.what();
        }
    }
    startSync(QStringLiteral("convite criado"));
    co_return invite;
}

// Not queued in the outbox, because the result is the backend's own reply and a queued change
// could not supply it. The lambda copies the request id and the answer, so neither depends on this
// call's parameters.
QCoro::Task<TimeRequestAnswer> CachedFamilyRepository::answerTimeRequest(bool grant, QString requestId) {
    auto call = remote::guardedCall<TimeRequestAnswer>(runtime_, signedInUserId(),
                                                       [requestId, grant](Client client, QString user) {
                                                           return callAnswer(std::move(client), std::move(user),
                                                                             requestId, grant);
                                                       });
    const TimeRequestAnswer answer = co_await std::move(call);
    co_return answer;
}

QCoro::Task<> CachedFamilyRepository::grantExtraTime(QString deviceId, qint64 minutes, RuleTarget target) {
    const auto client = runtime_.requireClient();
    // Each inner pair begins with a string, which makes nlohmann build objects here instead of
    // arrays. A grant of 15 minutes is sent with params holding "minutes": 15 beside the target.
    nlohmann::json row = {
        {"device_id", utf8(deviceId)},
        {"cmd", "grant_time"},
        {"params", {{"minutes", minutes}, {"target", nlohmann::json(ruleTargetToJson(target))}}},
    };
    // Left out when nobody is signed in, so the row then names no author.
    if (const auto userId = signedInUserId()) row["created_by"] = utf8(*userId);
    auto insert = client->from(QStringLiteral("device_commands")).insert(std::move(row)).execute();
    co_await std::move(insert);
}

QCoro::Task<> CachedFamilyRepository::sendFeedback(QString title, QString body) {
    const auto client = runtime_.requireClient();
    const auto userId = signedInUserId();
    // The row names its author, so this fails with "no_session" before anything is sent. In
    // grantExtraTime() the author is optional.
    if (!userId)
        throw AuthFailure(QStringLiteral("Entre na sua conta para mandar uma sugestão."), QStringLiteral("no_session"));
    nlohmann::json row = {
        {"user_id", utf8(*userId)},
        {"title", utf8(title.trimmed())},
        {"body", utf8(body.trimmed())},
    };
    auto insert = client->from(QStringLiteral("feedback")).insert(std::move(row)).execute();
    co_await std::move(insert);
}

// --- helpers -------------------------------------------------------------------------

std::optional<QString> CachedFamilyRepository::signedInUserId() const {
    // A missing authentication service reads the same as nobody being signed in, so callers check
    // one case.
    if (!auth_) return std::nullopt;
    auto user = auth_->currentUser();
    if (!user) return std::nullopt;
    return user->id;
}

// For changes whose caller need not wait: the cycle runs detached and its outcome does not come
// back here. Without a sync service nothing happens, and queued changes stay in the outbox.
void CachedFamilyRepository::startSync(const QString& reason) {
    if (!sync_) return;
    detached(sync_->syncNow(reason), "family sync");
}

// Lets assignRuleSet() and revokeDevice() return only after the cycle they caused has ended. The
// reason is taken by value because it must last across the wait.
QCoro::Task<void> CachedFamilyRepository::syncAndWait(QString reason) {
    if (!sync_) co_return;
    // A failed sync reports itself in the sync status; the change is kept.
    auto cycle = detached(sync_->syncNow(reason), "family sync");
    co_await std::move(cycle);
}

}  // namespace murvello
