// SyncService: what the family changed reaches this computer. The change log
// is read from the family's cursor; depending on what changed, the account
// snapshot, the rule sets assigned to this device and the family metadata are
// refreshed into the local database.

#include "core/sync/sync_service.h"

#include "core/auth/auth_service.h"
#include "core/store/family_cache.h"
#include "core/kid/grant_time.h"

#include <QDebug>

#include <cmath>
#include <map>

namespace murvello {

namespace {

// Brings the backend's state down into the local database. pull reads sync_log in pages past the
// family's cursor, works out which areas each page touches and runs the matching refreshes, which
// fetch current state rather than replay the logged changes. The order is account snapshot, rule
// sets, then metadata, and the cursor is saved only after they return, so a refresh that throws
// leaves its page to be read again. ensureOwnAssignment works in the other direction, and
// fetchRuleSetDocument gets a single set on demand. familyId_ and deviceId_ must be filled before
// a pull can do its full work.
constexpr int kLogPage = 500;
const QString kEditableIdKey = QStringLiteral("ruleset.editable_id");
const QString kNewerFormatMessage = QStringLiteral(
    "O servidor enviou regras que este aplicativo não entende. As regras anteriores continuam valendo. Atualize o "
    "aplicativo.");

// A null column and a missing one both come back as nothing, which lets the optional cache fields
// be filled straight from it.
std::optional<QString> textAt(const Json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The fallback replaces a missing, null or non-string value; an empty string is kept as it is.
QString textOr(const Json& row, const char* key, const QString& fallback) {
    return textAt(row, key).value_or(fallback);
}

// A number truncated to an integer; none for anything else.
std::optional<std::int64_t> integerAt(const Json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // The 9e18 bound lies just under the 64-bit limit of about 9.22e18, so the cast cannot
        // overflow. 2.9 gives 2 and -2.9 gives -2.
        if (std::isfinite(value) && std::fabs(value) < 9e18) return static_cast<std::int64_t>(std::trunc(value));
    }
    return std::nullopt;
}

// Text that does not parse reads as no time at all, so one bad timestamp does not abort the
// refresh it belongs to.
std::optional<QDateTime> timeAt(const Json& row, const char* key) {
    const auto text = textAt(row, key);
    if (!text) return std::nullopt;
    try {
        return parseInstant(*text).toUTC();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The JSON text of an object value; an empty object otherwise.
QString objectText(const Json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_object()) return QStringLiteral("{}");
    return QString::fromStdString(found->dump());
}

// Returns a reference into the answer, or to one shared empty array, without copying. The answer
// must outlive the use of the rows, so pass a named variable and not a temporary.
const Json& rowsOf(const Json& answer) {
    static const Json empty = Json::array();
    return answer.is_array() ? answer : empty;
}

// True only when a PIN record exists but cannot verify. A document with no PIN needs no hash, and
// callers may dereference parentalPin after a true result.
bool lacksPinVerifier(const RuleSetDocument& document) {
    return document.parentalPin && !document.parentalPin->canVerify();
}

}  // namespace

// Assigns the set named under kEditableIdKey to this device, unless the backend already lists that
// pair. Without a device id or an editable set there is nothing to do, so it belongs after
// ensureIdentity.
QCoro::Task<void> SyncService::ensureOwnAssignment() {
    if (!deviceId_ || deviceId_->isEmpty()) co_return;
    auto readEditable = database_.setting(kEditableIdKey);
    const std::optional<QString> editable = co_await readEditable;
    if (!editable || editable->isEmpty()) co_return;
    // A set made before the family existed reaches the backend with its first
    // save after it; until then the backend refuses its assignment every cycle.
    auto readRow = database_.ruleSetRow(*editable);
    const std::optional<LocalRuleSet> row = co_await readRow;
    // The set must carry the id of the family this computer is in now; one saved under a different
    // family is left alone.
    if (!row || !row->familyId || row->familyId->isEmpty() || row->familyId != familyId_) co_return;
    auto client = setup_.runtime.requireClient();
    try {
        auto query = client->from(QStringLiteral("device_rule_assignments"))
                         .select(QStringLiteral("device_id"))
                         .eq(QStringLiteral("device_id"), deviceId_->toStdString())
                         .eq(QStringLiteral("rule_set_id"), editable->toStdString())
                         .limit(1);
        auto lookup = query.execute();
        const Json rows = co_await lookup;
        // An existing assignment ends the work, so repeated cycles do not insert it again or
        // change who assigned it.
        if (rows.is_array() && !rows.empty()) co_return;
        const auto userId = signedInUserId();
        // assigned_by is sent as an explicit null when no user is signed in.
        Json row{{"device_id", deviceId_->toStdString()},
                 {"rule_set_id", editable->toStdString()},
                 {"assigned_by", userId ? Json(userId->toStdString()) : Json(nullptr)}};
        auto insert = client->from(QStringLiteral("device_rule_assignments")).insert(row).execute();
        co_await insert;
    } catch (const backend::RestError& error) {
        // A refusal is only logged, so it does not stop the caller's cycle. The catch covers the
        // lookup as well as the insert, but exceptions that are not a RestError still propagate.
        qDebug().noquote() << "SyncService: a atribuição do conjunto próprio foi recusada:" << error.message();
    }
}

// Runs page after page until the log is drained. Each round starts from the cursor the previous
// one saved, so an exception part way loses only the round it happened in.
QCoro::Task<void> SyncService::pull() {
    auto client = setup_.runtime.requireClient();
    if (!familyId_ || familyId_->isEmpty()) co_return;
    // Copied so that the log queries and the cursor stay with one family throughout the loop, even
    // if familyId_ changes while the coroutine is suspended.
    const QString family = *familyId_;
    for (;;) {
        auto readCursor = database_.cursorFor(family);
        const std::int64_t cursor = co_await readCursor;
        // A cursor of 0 counts as never having pulled, which forces a full refresh even if the log
        // page is empty.
        const bool first = cursor == 0;

        // Taking ids strictly above the cursor in ascending order is what makes the page limit
        // work: the highest id of a page is the point to resume from. With the cursor at 1200 and
        // a page holding 1201 to 1700, the next round asks for ids above 1700.
        auto query = client->from(QStringLiteral("sync_log"))
                         .select(QStringLiteral("id, entity_type, entity_id, op, version"))
                         .eq(QStringLiteral("family_id"), family.toStdString())
                         .gt(QStringLiteral("id"), cursor)
                         .order(QStringLiteral("id"))
                         .limit(kLogPage);
        auto readLog = query.execute();
        const Json page = co_await readLog;
        const Json& rows = rowsOf(page);

        // The flags belong to one page. A backlog of 1200 entries is read as 500, 500 and 200, so
        // the same refresh can run up to three times.
        bool rulesChanged = first || forceFullPull_;
        bool accountChanged = first || forceFullPull_;
        // A tamper report must reach the guardian's alerts when it is made: a
        // device that goes silent after it (an uninstall) sends nothing else
        // that would bring the tamper records in.
        bool tamperChanged = false;
        std::int64_t highest = cursor;
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            // Done before the type is looked at, so entries of a type not handled below still move
            // the cursor and are not read again.
            if (const auto id = integerAt(row, "id"); id && *id > highest) highest = *id;
            const QString type = textOr(row, "entity_type", {});
            if (type == QLatin1String("rule_set") || type == QLatin1String("rule") ||
                type == QLatin1String("rule_set_mode") || type == QLatin1String("rule_set_quota") ||
                type == QLatin1String("device_rule_assignment")) {
                rulesChanged = true;
            } else if (type == QLatin1String("family_member") || type == QLatin1String("device")) {
                accountChanged = true;
            } else if (type == QLatin1String("tamper_event")) {
                tamperChanged = true;
            }
        }

        if (accountChanged) {
            auto snapshot = pullAccountSnapshot(client);
            co_await snapshot;
        }
        // Must come before the metadata step, which updates only sets it finds in the local
        // database. In this order a newly assigned set gets its name and owner in the same round.
        if (rulesChanged) {
            auto ruleSets = pullDeviceRuleSets(client);
            co_await ruleSets;
        }
        if (accountChanged || rulesChanged || tamperChanged) {
            auto metadata = pullFamilyMetadata(client);
            co_await metadata;
        }
        // Cleared only once the refreshes have returned: if one throws, the request stands and the
        // next pull is full again. Clearing it also keeps later pages of this run from being
        // forced.
        forceFullPull_ = false;

        if (highest > cursor) {
            auto save = database_.saveCursor(family, highest);
            co_await save;
        } else if (first) {
            // Reached on a first pull whose page held no id above 0. The newest id is asked for,
            // sorted descending, and saved as the starting point. If the log is still empty, 0 is
            // saved and the next pull counts as a first one again.
            auto latestQuery = client->from(QStringLiteral("sync_log"))
                                   .select(QStringLiteral("id"))
                                   .eq(QStringLiteral("family_id"), family.toStdString())
                                   .order(QStringLiteral("id"), false)
                                   .limit(1);
            auto readLatest = latestQuery.execute();
            const Json latest = co_await readLatest;
            std::int64_t latestId = 0;
            if (!rowsOf(latest).empty() && rowsOf(latest)[0].is_object())
                latestId = integerAt(rowsOf(latest)[0], "id").value_or(0);
            auto save = database_.saveCursor(family, latestId);
            co_await save;
        }
        // A short page means the log is drained. Exactly 500 rows cost one more round, which finds
        // nothing, sets no flag and ends here.
        if (static_cast<int>(rows.size()) < kLogPage) break;
    }
}

// Fetches the complete list of sets assigned to this device and replaces the local ones with it;
// it does not merge changes. The client is held by value so that it stays alive across each
// co_await.
QCoro::Task<void> SyncService::pullDeviceRuleSets(std::shared_ptr<backend::BackendClient> client) {
    if (!deviceId_ || deviceId_->isEmpty()) co_return;
    auto call = client->rpc(QStringLiteral("device_rulesets"), Json{{"p_device_id", deviceId_->toStdString()}});
    const Json answer = co_await call;
    // Anything but a list is not an empty assignment: replacing with nothing
    // would unassign every set the guardians gave this computer.
    if (!answer.is_array()) {
        throw backend::ReplyFormatError(QStringLiteral("device_rulesets não respondeu com uma lista"));
    }

    std::vector<RuleSetDocument> pulled;
    int failed = 0;
    for (const auto& element : answer) {
        if (!element.is_object()) continue;
        try {
            pulled.push_back(RuleSetDocument::fromJson(element));
        } catch (const RuleSetFormatException&) {
            // A document that cannot be read is counted instead of thrown, so the readable ones
            // beside it still go through.
            ++failed;
        } catch (const RuleSetReadError&) {
            ++failed;
        }
    }

    auto readStored = database_.assignedRuleSets();
    std::vector<RuleSetDocument> stored = co_await readStored;
    // Keeps the stored rules when none of the documents sent could be read. With 0 of 2 readable
    // the stored sets stay and the message is published; with 1 of 2 the replacement goes ahead.
    // An empty list has no failures, so it passes through and clears the assignments.
    if (pulled.empty() && failed > 0 && !stored.empty()) {
        publishMessage(kNewerFormatMessage);
        co_return;
    }

    auto fill = fillParentalPinHashes(client, std::move(pulled), std::move(stored));
    std::vector<RuleSetDocument> documents = co_await fill;
    // The clock is copied into the predicate, which therefore needs no access to the service while
    // the replacement is awaited. It is read afresh for each rule the store asks about.
    const auto now = setup_.now;
    auto replace = database_.replaceAssignedRuleSets(
        std::move(documents), [now](const Rule& rule) { return preservaRegraLocal(rule, now()); });
    co_await replace;
}

// Completes PIN records that cannot verify, using a hash from the backend or else from the stored
// copy of the same set. A document with neither goes through unchanged, and the order of the list
// is kept.
QCoro::Task<std::vector<RuleSetDocument>> SyncService::fillParentalPinHashes(
    std::shared_ptr<backend::BackendClient> client, std::vector<RuleSetDocument> pulled,
    std::vector<RuleSetDocument> stored) {
    bool anyLacking = false;
    for (const auto& document : pulled) anyLacking = anyLacking || lacksPinVerifier(document);
    // The usual exit when no PIN lacks its hash: no token is read and no call is made.
    if (!anyLacking) co_return pulled;

    auto readToken = deviceToken();
    const std::optional<QString> token = co_await readToken;

    std::map<QString, QString> known;
    for (const auto& document : stored) {
        // The dereference relies on canVerify being true only when argon2Hash holds a value.
        if (document.parentalPin && document.parentalPin->canVerify())
            known[document.rulesetId] = *document.parentalPin->argon2Hash;
    }

    std::map<QString, QString> found;
    for (const auto& document : pulled) {
        if (!lacksPinVerifier(document)) continue;
        std::optional<QString> hash;
        // The call identifies this device by its token, so without one only the stored copies can
        // help.
        if (token && !token->isEmpty()) {
            try {
                auto call = client->rpc(QStringLiteral("device_fetch_pin_hash"),
                                        Json{{"p_device_token", token->toStdString()},
                                             {"p_rule_set_id", document.rulesetId.toStdString()}});
                const Json answer = co_await call;
                // A null, an empty string or any other type counts as no hash.
                if (answer.is_string() && !answer.get<std::string>().empty())
                    hash = QString::fromStdString(answer.get<std::string>());
            } catch (const std::exception&) {
                // Any failure counts as no answer: the stored copy may know it.
            }
        }
        // The backend's answer comes first so that a changed PIN replaces the old one. The stored
        // hash only steps in when the fetch gave nothing, which keeps the known PIN working
        // through a failed call.
        if (!hash) {
            if (const auto local = known.find(document.rulesetId); local != known.end()) hash = local->second;
        }
        if (hash) found[document.rulesetId] = *hash;
    }
    if (found.empty()) co_return pulled;

    std::vector<RuleSetDocument> filled;
    filled.reserve(pulled.size());
    for (const auto& document : pulled) {
        const auto hash = found.find(document.rulesetId);
        // The map is keyed by set id, so the second test protects a document that can already
        // verify when another with the same id lacks its hash.
        if (hash == found.end() || !lacksPinVerifier(document)) {
            filled.push_back(document);
            continue;
        }
        RuleSetDocument copy = document;
        // Starts from a fresh record and carries over only setBy; other fields of the received PIN
        // keep their defaults.
        ParentalPin pin;
        pin.argon2Hash = hash->second;
        pin.present = true;
        pin.setBy = document.parentalPin->setBy;
        copy.parentalPin = pin;
        filled.push_back(std::move(copy));
    }
    co_return filled;
}

// Refreshes set metadata, assignments and tamper events one after another. The first part to throw
// stops the rest, while what was written before stays; pull then leaves the cursor where it was,
// so the work is repeated.
QCoro::Task<void> SyncService::pullFamilyMetadata(std::shared_ptr<backend::BackendClient> client) {
    const std::string family = familyId_ ? familyId_->toStdString() : std::string();

    auto setsQuery = client->from(QStringLiteral("rule_sets"))
                         .select(QStringLiteral("id, name, owner_member_id, family_id"))
                         .eq(QStringLiteral("family_id"), family);
    auto readSets = setsQuery.execute();
    const Json sets = co_await readSets;
    auto readLocal = database_.allRuleSets();
    const std::vector<LocalRuleSet> local = co_await readLocal;
    for (const auto& row : rowsOf(sets)) {
        if (!row.is_object()) continue;
        const auto id = textAt(row, "id");
        if (!id) continue;
        const bool stored =
            std::any_of(local.begin(), local.end(), [&id](const LocalRuleSet& set) { return set.ruleSetId == *id; });
        // The family may have sets this computer holds no document for; they have no local row to
        // update.
        if (!stored) continue;
        auto update = database_.updateRuleSetMetadata(*id, textAt(row, "name"), textAt(row, "owner_member_id"),
                                                      textAt(row, "family_id"));
        co_await update;
    }

    auto assignmentsQuery = client->from(QStringLiteral("device_rule_assignments"))
                                .select(QStringLiteral("device_id, rule_set_id, assigned_at"));
    auto readAssignments = assignmentsQuery.execute();
    const Json assignments = co_await readAssignments;
    std::vector<CachedAssignmentsCompanion> cachedAssignments;
    for (const auto& row : rowsOf(assignments)) {
        if (!row.is_object()) continue;
        const auto deviceId = textAt(row, "device_id");
        const auto ruleSetId = textAt(row, "rule_set_id");
        // Both ids are needed to form an assignment. A missing or unreadable assigned_at only
        // leaves that field empty.
        if (!deviceId || !ruleSetId) continue;
        CachedAssignmentsCompanion cached;
        cached.deviceId = *deviceId;
        cached.ruleSetId = *ruleSetId;
        cached.assignedAt = timeAt(row, "assigned_at");
        cachedAssignments.push_back(std::move(cached));
    }
    auto replace = family_cache::replaceAssignments(database_, std::move(cachedAssignments));
    co_await replace;

    // Sorted newest first, so the limit drops the oldest events once there are more than 200.
    auto tamperQuery = client->from(QStringLiteral("tamper_events"))
                           .select(QStringLiteral("id, device_id, kind, detail, occurred_at, acknowledged_at"))
                           .order(QStringLiteral("occurred_at"), false)
                           .limit(200);
    auto readTamper = tamperQuery.execute();
    const Json tamper = co_await readTamper;
    std::vector<CachedTamperEventsCompanion> cachedTamper;
    // Read once before the loop, so events without a usable occurred_at all get the same time
    // within one pull.
    const QDateTime now = setup_.now().toUTC();
    for (const auto& row : rowsOf(tamper)) {
        if (!row.is_object()) continue;
        const auto id = textAt(row, "id");
        const auto deviceId = textAt(row, "device_id");
        if (!id || !deviceId) continue;
        CachedTamperEventsCompanion cached;
        cached.id = *id;
        cached.deviceId = *deviceId;
        // An event with no kind is still cached, as are those without details, since only the two
        // ids are required.
        cached.kind = textOr(row, "kind", QStringLiteral("unknown"));
        cached.detailJson = objectText(row, "detail");
        cached.occurredAt = timeAt(row, "occurred_at").value_or(now);
        cached.acknowledgedAt = timeAt(row, "acknowledged_at");
        cachedTamper.push_back(std::move(cached));
    }
    auto save = family_cache::saveTamperEvents(database_, std::move(cachedTamper));
    co_await save;
}

// Fetches families, members and devices in full and saves them together. All three queries finish
// before the save, so a failed one leaves the cached snapshot as it was.
QCoro::Task<void> SyncService::pullAccountSnapshot(std::shared_ptr<backend::BackendClient> client) {
    // The auth service is optional here; when present, its profile is refreshed first, and an
    // exception from it ends the snapshot.
    if (setup_.auth) {
        auto profile = setup_.auth->refreshProfile();
        co_await profile;
    }
    const std::string family = familyId_ ? familyId_->toStdString() : std::string();

    auto familiesQuery = client->from(QStringLiteral("families")).select(QStringLiteral("id, name, owner_user_id"));
    auto readFamilies = familiesQuery.execute();
    const Json families = co_await readFamilies;
    auto membersQuery =
        client->from(QStringLiteral("family_members"))
            .select(QStringLiteral(
                "id, family_id, user_id, role, status, display_name, birth_year, invite_code, invite_expires_at"))
            .eq(QStringLiteral("family_id"), family);
    auto readMembers = membersQuery.execute();
    const Json members = co_await readMembers;
    auto devicesQuery = client->from(QStringLiteral("devices"))
                            .select(QStringLiteral("id, family_member_id, platform, name, app_version, os_version, "
                                                   "last_heartbeat_at, enforcement_state, active_ruleset_version, "
                                                   "revoked_at, time_zone"));
    auto readDevices = devicesQuery.execute();
    const Json devices = co_await readDevices;

    std::vector<CachedFamiliesCompanion> cachedFamilies;
    for (const auto& row : rowsOf(families)) {
        // Rows without an id are dropped, while missing descriptive columns get a default. Members
        // and devices below follow the same pattern, with their parent id required too.
        if (!row.is_object() || !textAt(row, "id")) continue;
        CachedFamiliesCompanion cached;
        cached.id = *textAt(row, "id");
        cached.name = textOr(row, "name", QStringLiteral("Minha família"));
        cached.ownerUserId = textOr(row, "owner_user_id", QString());
        cachedFamilies.push_back(std::move(cached));
    }
    std::vector<CachedMembersCompanion> cachedMembers;
    for (const auto& row : rowsOf(members)) {
        if (!row.is_object() || !textAt(row, "id") || !textAt(row, "family_id")) continue;
        CachedMembersCompanion cached;
        cached.id = *textAt(row, "id");
        cached.familyId = *textAt(row, "family_id");
        cached.userId = textAt(row, "user_id");
        // A missing role or status reads as dependent and pending, so an incomplete row does not
        // pass for an active member.
        cached.role = textOr(row, "role", QStringLiteral("dependent"));
        cached.status = textOr(row, "status", QStringLiteral("pending"));
        cached.displayName = textOr(row, "display_name", QStringLiteral("Sem nome"));
        cached.birthYear = integerAt(row, "birth_year");
        cached.inviteCode = textAt(row, "invite_code");
        cached.inviteExpiresAt = timeAt(row, "invite_expires_at");
        cachedMembers.push_back(std::move(cached));
    }
    std::vector<CachedDevicesCompanion> cachedDevices;
    for (const auto& row : rowsOf(devices)) {
        if (!row.is_object() || !textAt(row, "id") || !textAt(row, "family_member_id")) continue;
        CachedDevicesCompanion cached;
        cached.id = *textAt(row, "id");
        cached.familyMemberId = *textAt(row, "family_member_id");
        cached.platform = textOr(row, "platform", QStringLiteral("android"));
        cached.name = textOr(row, "name", QStringLiteral("Aparelho"));
        cached.appVersion = textAt(row, "app_version");
        cached.osVersion = textAt(row, "os_version");
        cached.lastHeartbeatAt = timeAt(row, "last_heartbeat_at");
        cached.enforcementStateJson = objectText(row, "enforcement_state");
        cached.activeRuleSetVersion = integerAt(row, "active_ruleset_version");
        // Depends on deviceId_ being set before the pull; without it no row is marked as this
        // computer.
        const bool self = deviceId_.has_value() && *textAt(row, "id") == *deviceId_;
        cached.isSelf = self;
        // Called while the snapshot is still unsaved, so noteOwnDeviceRow must work from the row
        // it is given and not from the cache.
        if (self) noteOwnDeviceRow(row);
        cached.revokedAt = timeAt(row, "revoked_at");
        cached.timeZone = textAt(row, "time_zone");
        cachedDevices.push_back(std::move(cached));
    }
    auto save = family_cache::saveFamilySnapshot(database_, std::move(cachedFamilies), std::move(cachedMembers),
                                                 std::move(cachedDevices));
    co_await save;
}

// Returns true only after the document has been parsed and stored; being offline, a reply that is
// not an object and any standard exception all give false. It adds or updates this one set as
// received, without the PIN lookup that pullDeviceRuleSets performs. The id is taken by value so
// that it stays valid across the awaits and in the log message.
QCoro::Task<bool> SyncService::fetchRuleSetDocument(QString ruleSetId) {
    if (!isCloud() || !setup_.runtime.client()) co_return false;
    try {
        auto client = setup_.runtime.requireClient();
        auto call = client->rpc(QStringLiteral("build_ruleset_document"), Json{{"p_rule_set_id", ruleSetId.toStdString()}});
        const Json answer = co_await call;
        if (!answer.is_object()) co_return false;
        auto store = database_.upsertRuleSet(RuleSetDocument::fromJson(answer));
        co_await store;
        co_return true;
    } catch (const std::exception& error) {
        qDebug().noquote() << "SyncService: o conjunto" << ruleSetId << "não pôde ser buscado:" << error.what();
    }
    co_return false;
}

}  // namespace murvello
