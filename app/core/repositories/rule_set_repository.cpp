/*
 * Loads, saves and watches rule set documents in the local database and queues what a save changed
 * for the sync service. A repository works on one set: a fixed id, or this device's own set, whose
 * id is resolved once and remembered in the settings. A save writes the document, applies it when
 * the set runs on this device, puts the previous document back if applying fails, and only then
 * compares old and new to fill the outbox and start a sync. The outbox part sends a whole insert
 * for what is new and one row per changed field for the rest.
 */
#include "core/repositories/rule_set_repository.h"

#include "core/contracts/enforcement_models.h"
#include "core/state/errors.h"
#include "util/detached.h"

#include <QDebug>
#include <QUuid>

#include <exception>

namespace murvello {

namespace {

const QString kEditableIdKey = QStringLiteral("ruleset.editable_id");
const QString kOwnSetName = QStringLiteral("Meu bloqueio");
// Written to stored rows and compared again in enqueueDiff to recognise sets made here; with
// another value, rows already stored would no longer match.
const QString kLocalOrigin = QStringLiteral("local");
const QString kEditReason = QStringLiteral("edição local");

// Holds the sync service for as long as the cycle runs.
QCoro::Task<void> requestSync(std::shared_ptr<RuleSetSyncService> sync, QString reason) {
    auto sync_cycle = sync->syncNow(reason);
    co_await sync_cycle;
}

// Keeps a repository's watch alive for as long as its consumer holds it.
struct WatchLink {
    // Empty until the set's id is resolved, so a new link may exist for a while without delivering
    // anything.
    Subscription rows;
};

// Resolves the id first and subscribes second. Both owners come in as weak pointers, so a pending
// start does not keep the consumer's link alive; the database is a plain pointer and must outlive
// the watch.
QCoro::Task<void> startWatch(std::weak_ptr<LocalRuleSetRepository> weakRepository,
                             std::weak_ptr<WatchLink> weakLink,
                             Stream<RuleSetDocument>::Listener listener, AppDatabase* database) {
    // The strong pointer stays in the coroutine frame, which keeps the repository alive while its
    // id is being resolved.
    auto repository = weakRepository.lock();
    if (!repository) co_return;
    auto resolve = repository->targetRuleSetId();
    const QString id = co_await resolve;
    auto link = weakLink.lock();
    // The consumer may have let go during the await above; then there is no link to hold a
    // subscription and none is opened.
    if (!link) co_return;
    link->rows = database->watchRuleSetDocument(id).listen(
        nullptr, [listener](const std::optional<RuleSetDocument>& document) {
            // A missing document is not passed on, so the listener simply keeps the last one it
            // was given.
            if (document) listener(*document);
        });
}

}  // namespace

// --- LocalRuleSetRepository -------------------------------------------------

LocalRuleSetRepository::LocalRuleSetRepository(AppDatabase& database,
                                               std::shared_ptr<RuleSetSyncService> sync,
                                               std::optional<QString> fixedId, IdGenerator newId)
    : database_(database), sync_(std::move(sync)), fixedId_(std::move(fixedId)), newId_(std::move(newId)) {}

QString LocalRuleSetRepository::randomUuid() {
    // Without braces the text has 36 characters: 32 hexadecimal digits and four hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Tries the sources in order: the fixed id, the id cached in this object, the stored setting, the
// first assigned personal set, and last a new id. On a device with no setting and no assigned
// personal set, the first call generates an id and stores it; a second call finds it in
// resolvedId_ without touching the database.
QCoro::Task<QString> LocalRuleSetRepository::targetRuleSetId() {
    // Copies: co_return of an lvalue moves from it, and these are members.
    if (fixedId_) co_return QString(*fixedId_);
    if (resolvedId_) co_return QString(*resolvedId_);
    // One job on the database: a load and a watch that resolve at the same time
    // (an editor does both at once) must agree on the set, not make two ids.
    IdGenerator newId = newId_;
    auto resolve = database_.transaction([newId](Connection& c) {
        const auto stored = settings_table::get(c, kEditableIdKey);
        // An empty stored value counts as absent and is overwritten below.
        if (stored && !stored->isEmpty()) return *stored;
        QString resolved;
        // A personal set already assigned to this device is adopted rather than a second one being
        // created beside it.
        for (const auto& document : rule_set_tables::assignedRuleSets(c)) {
            if (document.mode == RuleSetMode::personal) {
                resolved = document.rulesetId;
                break;
            }
        }
        if (resolved.isEmpty()) resolved = newId();
        // Stored in the same transaction that looked for it, so the next caller to get here takes
        // the early return above with the same id.
        settings_table::put(c, kEditableIdKey, resolved);
        return resolved;
    });
    const QString id = co_await resolve;
    resolvedId_ = id;
    co_return id;
}

// Returns the stored document if there is one. Without one, a fixed id is an error, because that
// set has to arrive by sync, while the device's own set is created empty on the spot: version 1,
// everything allowed, no friction.
QCoro::Task<RuleSetDocument> LocalRuleSetRepository::load() {
    auto resolve = targetRuleSetId();
    const QString id = co_await resolve;
    auto read = database_.ruleSetById(id);
    if (auto document = co_await read) co_return std::move(*document);
    if (fixedId_) {
        throw StateError(QStringLiteral("O conjunto ") + id +
                         QStringLiteral(" ainda não está neste aparelho. Sincronize antes de editá-lo."));
    }
    // A stored own document that no longer decodes is replaced by this one too.
    RuleSetDocument document;
    document.schemaVersion = 2;
    document.rulesetId = id;
    document.version = 1;
    document.mode = RuleSetMode::personal;
    document.defaultAction = RuleAction::allow;
    document.friction = Friction{FrictionType::none, std::nullopt};
    document.updatedAt = database_.now().toUTC();
    RuleSetUpsertOptions options;
    options.origin = kLocalOrigin;
    options.name = kOwnSetName;
    options.assignedToDevice = true;
    // Written before it is returned, so the edit that follows finds a row and a previous document.
    // Nothing is queued here; the set first reaches the outbox through a save.
    auto write = database_.upsertRuleSet(document, options);
    co_await write;
    co_return document;
}

Stream<RuleSetDocument> LocalRuleSetRepository::watch() {
    // Needs the repository to be owned by a shared_ptr; otherwise this pointer is empty and
    // startWatch ends without subscribing.
    std::weak_ptr<LocalRuleSetRepository> weak = weak_from_this();
    AppDatabase* database = &database_;
    return Stream<RuleSetDocument>(
        [weak, database](Stream<RuleSetDocument>::Listener listener) -> std::shared_ptr<void> {
            // Each listener gets its own link, returned before the id is known. The detached start
            // sees it only weakly, so releasing the returned handle is enough to end the watch.
            auto link = std::make_shared<WatchLink>();
            detached(startWatch(weak, link, std::move(listener), database), "LocalRuleSetRepository.watch falhou");
            return link;
        });
}

// The order matters: read the old state, write, apply, queue, sync. A document the enforcement
// side refuses never reaches the outbox, because the error leaves this method before that step.
QCoro::Task<void> LocalRuleSetRepository::save(RuleSetDocument document) {
    const QString id = document.rulesetId;
    // Both read before any write: the outbox rows describe the change from them.
    // Tasks are named before they are awaited: g++ 12 mishandles non-trivial
    // temporaries inside a co_await expression.
    auto readRow = database_.ruleSetRow(id);
    const auto row = co_await readRow;
    auto readPrevious = database_.ruleSetById(id);
    const auto previous = co_await readPrevious;

    RuleSetUpsertOptions options;
    // An existing row keeps its origin, so editing a set that came from elsewhere does not turn it
    // into a local one.
    options.origin = row ? row->origin : kLocalOrigin;
    auto write = database_.upsertRuleSet(document, options);
    co_await write;

    // The own set always runs here; a set with a fixed id only when its row is assigned to this
    // device. One authored for another device is stored and queued but not applied.
    const bool runsHere = !fixedId_ || (row && row->assignedToDevice);
    if (runsHere) {
        // C++ does not allow co_await inside a catch handler, so the error is kept here and the
        // restore runs after the handlers.
        std::exception_ptr failure;
        try {
            auto apply = sync_->applyFromLocal(true);
            co_await apply;
        } catch (const EnforcementException& error) {
            // A service that is not running refused nothing: the edit stays on
            // this device and reaches the service when it is back.
            if (error.code() != QLatin1String("service_unavailable")) failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (previous) {
                auto restore = database_.upsertRuleSet(*previous, options);
                co_await restore;
            }
            std::rethrow_exception(failure);
        }
    }

    // One instant for the whole save, so all its outbox rows carry the same time.
    const QDateTime now = database_.now();
    // The lambda captures copies and does not depend on this coroutine's locals.
    auto queue = database_.run([document, previous, row, now](Connection& c) {
        rule_set_outbox::enqueueDiff(c, document, previous, row, now);
    });
    co_await queue;
    // Not awaited: the save is complete once the rows are queued, and the sync cycle runs on with
    // its own reference to the service.
    detached(requestSync(sync_, kEditReason), "LocalRuleSetRepository.save falhou");
}

// --- LocalRuleSetRepositories -------------------------------------------------

LocalRuleSetRepositories::LocalRuleSetRepositories(AppDatabase& database,
                                                   std::shared_ptr<RuleSetSyncService> sync,
                                                   std::shared_ptr<LocalRuleSetRepository> own)
    : database_(database), sync_(std::move(sync)), own_(std::move(own)) {}

// A target without an id gets the shared own repository. For the others, operator[] adds an empty
// pointer on the first request and the branch below fills it, so later requests for the same id
// get the same object and its state.
std::shared_ptr<RuleSetRepository> LocalRuleSetRepositories::forTarget(const RuleSetTarget& target) {
    if (!target.ruleSetId) return own_;
    auto& repository = byId_[*target.ruleSetId];
    if (!repository) {
        repository = std::make_shared<LocalRuleSetRepository>(database_, sync_, *target.ruleSetId);
    }
    return repository;
}

// --- outbox rows of a save --------------------------------------------------------

namespace rule_set_outbox {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

Json textOrNull(const std::optional<QString>& text) { return text ? Json(utf8(*text)) : Json(); }

Json scheduleOrNull(const std::optional<Schedule>& schedule) {
    return schedule ? schedule->toJson() : Json();
}

Json instantOrNull(const std::optional<QDateTime>& instant) {
    return instant ? Json(utf8(formatInstant(*instant))) : Json();
}

// Collects what the rows of one save have in common: connection, set id and time. It keeps only a
// reference to the connection, so it must not outlive the call that created it.
class Queue {
public:
    Queue(Connection& connection, QString setId, QDateTime now)
        : connection_(connection), setId_(std::move(setId)), now_(std::move(now)) {}

    // An insert passes a whole object and no field, an update one field with its value, a delete
    // neither. No value and a JSON null differ: removing a schedule is an update whose value is
    // null.
    void add(const char* entityType, const QString& entityId, const char* op,
             std::optional<QString> field, std::optional<Json> value,
             std::optional<std::int64_t> baseVersion) {
        outbox::enqueueMutation(connection_,
                                MutationRequest{QString::fromLatin1(entityType), entityId,
                                                QString::fromLatin1(op), std::move(field),
                                                std::move(value), baseVersion, now_},
                                now_);
    }

    // An "update" of one field of S/x (or of S when `child` is empty).
    void update(const char* entityType, const QString& entityId, const char* field, Json value,
                std::int64_t baseVersion) {
        add(entityType, entityId, "update", QString::fromLatin1(field), std::move(value), baseVersion);
    }

    // Entities inside a set are addressed through it: set "S" and rule "r1" give "S/r1".
    QString child(const QString& id) const { return setId_ + QLatin1Char('/') + id; }
    const QString& setId() const { return setId_; }

private:
    Connection& connection_;
    QString setId_;
    QDateTime now_;
};

std::optional<QString> pinHash(const std::optional<RuleSetDocument>& document) {
    if (!document || !document->parentalPin) return std::nullopt;
    return document->parentalPin->argon2Hash;
}

// Queues a PIN hash only when it is present, not empty and different from the previous one.
// Without a previous document every such hash counts as new; a change of setBy alone queues
// nothing.
void queuePin(Queue& queue, const RuleSetDocument& saved,
              const std::optional<RuleSetDocument>& previous) {
    if (!saved.parentalPin) return;
    const auto& hash = saved.parentalPin->argon2Hash;
    if (!hash || hash->isEmpty() || hash == pinHash(previous)) return;
    Json value = Json::object();
    value["rule_set_id"] = utf8(queue.setId());
    value["argon2_hash"] = utf8(*hash);
    value["set_by"] = textOrNull(saved.parentalPin->setBy);
    queue.add("rule_set_pin", queue.setId(), "insert", std::nullopt, value, std::nullopt);
}

// The result points into the given vector and is valid only while that vector is alive and
// unchanged; null means no such id. The two finders below work the same way.
const ModeDefinition* findMode(const std::vector<ModeDefinition>& modes, const QString& id) {
    for (const auto& mode : modes) {
        if (mode.id == id) return &mode;
    }
    return nullptr;
}

const Quota* findQuota(const std::vector<Quota>& quotas, const QString& id) {
    for (const auto& quota : quotas) {
        if (quota.id == id) return &quota;
    }
    return nullptr;
}

const Rule* findRule(const std::vector<Rule>& rules, const QString& id) {
    for (const auto& rule : rules) {
        if (rule.id == id) return &rule;
    }
    return nullptr;
}

// A rule without a source is not a credit rule, since an empty optional never equals the text.
bool isCredit(const Rule& rule) { return rule.source == QLatin1String("credit"); }

// Matches modes by id, so a renamed mode is an update, while one with a new id is an insert. Modes
// that disappeared are left to enqueueDiff, which deletes them after the rules.
void queueModes(Queue& queue, const RuleSetDocument& saved, const std::vector<ModeDefinition>& old) {
    for (const auto& mode : saved.modes) {
        const QString entity = queue.child(mode.id);
        const ModeDefinition* before = findMode(old, mode.id);
        if (!before) {
            Json value = Json::object();
            value["rule_set_id"] = utf8(queue.setId());
            value["external_id"] = utf8(mode.id);
            value["name"] = utf8(mode.name);
            value["enabled"] = mode.enabled;
            value["schedule"] = scheduleOrNull(mode.schedule);
            queue.add("rule_set_mode", entity, "insert", std::nullopt, value, saved.version);
            continue;
        }
        if (before->name != mode.name) {
            queue.update("rule_set_mode", entity, "name", utf8(mode.name), saved.version);
        }
        if (before->enabled != mode.enabled) {
            queue.update("rule_set_mode", entity, "enabled", mode.enabled, saved.version);
        }
        // Compared in JSON form, the same form that is sent; an absent schedule becomes null, so
        // adding or removing one counts as a change.
        if (scheduleOrNull(before->schedule) != scheduleOrNull(mode.schedule)) {
            queue.update("rule_set_mode", entity, "schedule", scheduleOrNull(mode.schedule), saved.version);
        }
    }
}

// Follows the same scheme as queueModes. If only the limit goes from 30 to 45 minutes, the single
// row is an update of minutes_per_day with 45.
void queueQuotas(Queue& queue, const RuleSetDocument& saved, const std::vector<Quota>& old) {
    for (const auto& quota : saved.quotas) {
        const QString entity = queue.child(quota.id);
        const Quota* before = findQuota(old, quota.id);
        if (!before) {
            Json value = Json::object();
            value["rule_set_id"] = utf8(queue.setId());
            value["external_id"] = utf8(quota.id);
            value["target"] = ruleTargetToJson(quota.target);
            value["minutes_per_day"] = quota.minutesPerDay;
            value["priority"] = quota.priority;
            queue.add("rule_set_quota", entity, "insert", std::nullopt, value, saved.version);
            continue;
        }
        if (ruleTargetToJson(before->target) != ruleTargetToJson(quota.target)) {
            queue.update("rule_set_quota", entity, "target", ruleTargetToJson(quota.target), saved.version);
        }
        if (before->minutesPerDay != quota.minutesPerDay) {
            queue.update("rule_set_quota", entity, "minutes_per_day", quota.minutesPerDay, saved.version);
        }
        if (before->priority != quota.priority) {
            queue.update("rule_set_quota", entity, "priority", quota.priority, saved.version);
        }
    }
}

// Rules of source "credit" live only on this device and never reach the outbox.
void queueRules(Queue& queue, const RuleSetDocument& saved, const std::vector<Rule>& old) {
    for (const auto& rule : saved.rules) {
        if (isCredit(rule)) continue;
        const Rule* before = findRule(old, rule.id);
        // If the stored version was a credit rule, the backend was never told about this id, so no
        // field updates are sent for it.
        if (before && isCredit(*before)) continue;
        const QString entity = queue.child(rule.id);
        if (!before) {
            Json value = Json::object();
            value["rule_set_id"] = utf8(queue.setId());
            value["external_id"] = utf8(rule.id);
            value["action"] = utf8(toName(rule.action));
            value["priority"] = rule.priority;
            value["target"] = ruleTargetToJson(rule.target);
            value["schedule"] = scheduleOrNull(rule.schedule);
            value["expires_at"] = instantOrNull(rule.expiresAt);
            // An insert always names a source: a rule without one goes out as "user".
            value["source"] = utf8(rule.source.value_or(QStringLiteral("user")));
            value["mode_external_id"] = textOrNull(rule.modeId);
            queue.add("rule", entity, "insert", std::nullopt, value, saved.version);
            continue;
        }
        if (before->action != rule.action) {
            queue.update("rule", entity, "action", utf8(toName(rule.action)), saved.version);
        }
        if (before->priority != rule.priority) {
            queue.update("rule", entity, "priority", rule.priority, saved.version);
        }
        if (ruleTargetToJson(before->target) != ruleTargetToJson(rule.target)) {
            queue.update("rule", entity, "target", ruleTargetToJson(rule.target), saved.version);
        }
        if (scheduleOrNull(before->schedule) != scheduleOrNull(rule.schedule)) {
            queue.update("rule", entity, "schedule", scheduleOrNull(rule.schedule), saved.version);
        }
        // Compared as formatted text, so two instants that are written alike count as unchanged.
        if (instantOrNull(before->expiresAt) != instantOrNull(rule.expiresAt)) {
            queue.update("rule", entity, "expires_at", instantOrNull(rule.expiresAt), saved.version);
        }
        if (before->source != rule.source) {
            queue.update("rule", entity, "source", textOrNull(rule.source), saved.version);
        }
        if (before->modeId != rule.modeId) {
            queue.update("rule", entity, "mode_external_id", textOrNull(rule.modeId), saved.version);
        }
    }
    for (const auto& rule : old) {
        // Credit rules are skipped here too: no insert was queued for them, so there is nothing to
        // delete remotely.
        if (!findRule(saved.rules, rule.id) && !isCredit(rule)) {
            queue.add("rule", queue.child(rule.id), "delete", std::nullopt, std::nullopt, saved.version);
        }
    }
}

}  // namespace

// Turns the difference between two documents into outbox rows. It expects the row and document as
// they were before the write, because the stored row may already have changed by the time this
// runs.
void enqueueDiff(Connection& connection, const RuleSetDocument& saved,
                 const std::optional<RuleSetDocument>& previous,
                 const std::optional<LocalRuleSet>& previousRow, const QDateTime& now) {
    const auto familyId = settings_table::get(connection, QStringLiteral("family.id"));
    const auto memberId = settings_table::get(connection, QStringLiteral("member.id"));
    // Without a family and a member there is no one to send to. Nothing is lost: the set stays
    // unstamped, and a later save with both settings present sends it whole.
    if (!familyId || !memberId) return;

    Queue queue(connection, saved.rulesetId, now);
    std::optional<RuleSetDocument> old = previous;
    // A set made here and never stamped with a family was never queued: it goes
    // to the backend as a whole insert.
    if (previousRow && previousRow->origin == kLocalOrigin && !previousRow->familyId) old.reset();

    if (!old) {
        // With no earlier row the name is taken from the one the save has just written, or from
        // the default if that has none.
        auto row = previousRow ? previousRow : rule_set_tables::ruleSetRow(connection, saved.rulesetId);
        Json value = Json::object();
        value["id"] = utf8(saved.rulesetId);
        value["family_id"] = utf8(*familyId);
        value["owner_member_id"] = utf8(*memberId);
        value["name"] = utf8(row && row->name ? *row->name : kOwnSetName);
        value["mode"] = utf8(toName(saved.mode));
        value["schema_version"] = saved.schemaVersion;
        value["friction"] = saved.friction.toJson();
        value["default_action"] = utf8(toName(saved.defaultAction));
        queue.add("rule_set", saved.rulesetId, "insert", std::nullopt, value, std::nullopt);
        queuePin(queue, saved, std::nullopt);
        // From the next save on, the row has a family, so the set is compared field by field
        // instead of being inserted again.
        rule_set_tables::stampRuleSetOwner(connection, *familyId, *memberId, saved.rulesetId);
    } else {
        // The set's own fields name the version that was replaced: going from version 4 to 5
        // queues them with base 4.
        const std::int64_t base = old->version;
        if (old->mode != saved.mode) {
            queue.update("rule_set", saved.rulesetId, "mode", utf8(toName(saved.mode)), base);
        }
        if (old->defaultAction != saved.defaultAction) {
            queue.update("rule_set", saved.rulesetId, "default_action",
                         utf8(toName(saved.defaultAction)), base);
        }
        if (old->friction.toJson() != saved.friction.toJson()) {
            queue.update("rule_set", saved.rulesetId, "friction", saved.friction.toJson(), base);
        }
        queuePin(queue, saved, old);
    }

    // Stands in for the old document of a new set. Its empty lists make every mode, quota and
    // non-credit rule an insert and leave nothing to delete; being static, it can be bound by
    // reference.
    static const RuleSetDocument kNothing;
    const RuleSetDocument& before = old ? *old : kNothing;
    // Modes come before rules, so a rule that names a new mode follows that mode's insert.
    queueModes(queue, saved, before.modes);
    queueQuotas(queue, saved, before.quotas);
    queueRules(queue, saved, before.rules);
    for (const auto& quota : before.quotas) {
        if (!findQuota(saved.quotas, quota.id)) {
            queue.add("rule_set_quota", queue.child(quota.id), "delete", std::nullopt, std::nullopt,
                      saved.version);
        }
    }
    // Last on purpose in the queue: rules that left a deleted mode, or were deleted with it, have
    // their rows ahead of the mode's own delete.
    for (const auto& mode : before.modes) {
        if (!findMode(saved.modes, mode.id)) {
            queue.add("rule_set_mode", queue.child(mode.id), "delete", std::nullopt, std::nullopt,
                      saved.version);
        }
    }
}

}  // namespace rule_set_outbox
}  // namespace murvello
