// SyncService: the outbox push.

#include "core/sync/sync_service.h"

#include "core/rule_set/rule_set_document.h"

namespace murvello {

namespace {

// Sends queued local edits to the backend and settles what becomes of each row. pushMutations
// reads a batch and has it planned into groups, sendGroup runs one group and decides its outcome,
// and pushGroup builds the actual request. Rows leave the queue once handled, on an authority
// refusal or after too many failures; other server refusals keep them for a later push. When
// sendGroup gives up on an edit it sets forceFullPull_, which runCloudBranch's ordering puts ahead
// of that cycle's pull().
const QString kDroppedMessage = QStringLiteral(
    "Uma alteração sua não foi aceita pelo servidor e foi desfeita. Regras definidas pelo responsável têm "
    "prioridade.");
const QString kAuthorityMessage = QStringLiteral(
    "O servidor não autorizou esta alteração. Regras definidas pelo responsável não podem ser modificadas neste "
    "aparelho.");

// {"value": v} gives v; any other JSON as it is; text that is not JSON, none.
std::optional<nlohmann::json> decodeValue(const QString& text) {
    nlohmann::json decoded = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (decoded.is_discarded()) return std::nullopt;
    if (decoded.is_object() && decoded.contains("value")) return decoded["value"];
    return decoded;
}

// Narrows the query to the entity's own row. An update or delete without these filters would
// address the whole table.
void identify(backend::TableQuery& query, const PushMapping& mapping, const QString& entityId) {
    for (const auto& [column, value] : mapping.identify(entityId)) query.eq(column, value.toStdString());
}

std::vector<std::int64_t> idsOf(const PushGroup& group) {
    std::vector<std::int64_t> ids;
    for (const auto& row : group) ids.push_back(row.id);
    return ids;
}

}  // namespace

// 42501 and 23514 are PostgreSQL's codes for insufficient privilege and a violated check
// constraint. Repeating the same request would not help, so sendGroup drops these rows at once
// instead of counting attempts.
bool SyncService::isAuthorityRejection(const backend::RestError& error) {
    return error.code() == QLatin1String("42501") || error.code() == QLatin1String("23514") ||
           error.message().toLower().contains(QLatin1String("row-level security"));
}

QString SyncService::translate(const backend::RestError& error) {
    if (isAuthorityRejection(error)) return kAuthorityMessage;
    return QStringLiteral("O servidor recusou a sincronização: ") + error.message();
}

QCoro::Task<void> SyncService::pushMutations() {
    auto client = setup_.runtime.requireClient();
    auto read = database_.queuedMutations(outbox::kDefaultMutationLimit);
    const std::vector<PendingMutation> rows = co_await read;
    if (rows.empty()) co_return;

    PushPlan plan = planPush(rows);
    std::vector<std::int64_t> superseded;
    for (const auto& row : plan.superseded) superseded.push_back(row.id);
    auto dropSuperseded = database_.deleteMutations(superseded);
    co_await dropSuperseded;

    // Rows discarded by the plan never reach the server, so the local copy may differ from it
    // afterwards.
    DiscardGroup discard = [this](PushGroup group) -> QCoro::Task<void> {
        forceFullPull_ = true;
        return database_.deleteMutations(idsOf(group));
    };
    SendGroup send = [this, client](PushGroup group) { return sendGroup(client, std::move(group)); };
    auto sending = sendPushPlan(std::move(plan), discard, send);
    co_await sending;
}

QCoro::Task<PushOutcome> SyncService::sendGroup(std::shared_ptr<backend::BackendClient> client, PushGroup group) {
    const std::vector<std::int64_t> ids = idsOf(group);
    // The error is carried out of the handler because C++ forbids co_await inside a catch block.
    // Exceptions other than RestError leave this method with the rows still queued.
    std::optional<backend::RestError> refused;
    bool accepted = false;
    try {
        auto request = pushGroup(client, group);
        accepted = co_await request;
    } catch (const backend::RestError& error) {
        refused = error;
    }

    if (!refused) {
        auto remove = database_.deleteMutations(ids);
        co_await remove;
        if (accepted) co_return PushOutcome::accepted;
        forceFullPull_ = true;
        // During a cycle publishMessage also keeps the text in cycleMessage_, so the closing idle
        // status does not erase it.
        publishMessage(kDroppedMessage);
        co_return PushOutcome::dropped;
    }

    if (isAuthorityRejection(*refused)) {
        auto remove = database_.deleteMutations(ids);
        co_await remove;
        forceFullPull_ = true;
        publishMessage(translate(*refused));
        co_return PushOutcome::dropped;
    }

    auto record = database_.recordMutationFailure(ids, refused->message());
    co_await record;
    // A row is sent at most five times.
    std::vector<std::int64_t> exhausted;
    for (const auto& row : group) {
        // The attempts value was read before this failure, so 4 means the fifth send has just
        // failed. With rows at 4 and 1, the first is deleted, the second stays queued, and the
        // group still reports dropped.
        if (row.attempts >= 4) exhausted.push_back(row.id);
    }
    if (exhausted.empty()) co_return PushOutcome::retry;
    auto remove = database_.deleteMutations(exhausted);
    co_await remove;
    forceFullPull_ = true;
    co_return PushOutcome::dropped;
}

// Returns true when rows came back or when there was nothing to send, as with an unmapped entity
// type or an unreadable insert; sendGroup then deletes the rows. The group must not be empty.
// Inserts and deletes use only its first row.
QCoro::Task<bool> SyncService::pushGroup(std::shared_ptr<backend::BackendClient> client, PushGroup group) {
    const PendingMutation& first = group.front();
    const auto mapping = pushMappingFor(first.entityType);
    if (!mapping) co_return true;

    backend::TableQuery query = client->from(mapping->table);
    if (first.op == QLatin1String("insert")) {
        auto value = decodeValue(first.valueJson);
        if (!value || !value->is_object()) co_return true;
        // A PIN set while no account was signed in names no setter; an empty
        // "set_by" would reach every child's service, which refuses it.
        if (first.entityType == QLatin1String("rule_set_pin") && value->contains("set_by") &&
            (*value)["set_by"].is_string() && (*value)["set_by"].get<std::string>().empty()) {
            value->erase("set_by");
        }
        if (mapping->conflictColumn) {
            query.upsert(*value, *mapping->conflictColumn);
        } else {
            query.insert(*value);
        }
    } else if (first.op == QLatin1String("delete")) {
        if (mapping->deletion == PushDeletion::logical) {
            query.update({{"deleted_at", formatInstant(setup_.now()).toStdString()}});
        } else {
            query.remove();
        }
        identify(query, *mapping, first.entityId);
    } else {
        // Field edits merge into one update: a = {"value":3} and b = {"value":true} become
        // {"a":3,"b":true}. A later row for the same field wins, and unreadable text is sent as
        // null.
        nlohmann::json columns = nlohmann::json::object();
        for (const auto& row : group) {
            if (!row.field) continue;
            const auto value = decodeValue(row.valueJson);
            columns[row.field->toStdString()] = value ? *value : nlohmann::json();
        }
        if (columns.empty()) co_return true;
        query.update(columns);
        identify(query, *mapping, first.entityId);
    }
    // Asks for the affected rows back. Row-level security can hide a row from an update or delete
    // without raising an error, and an empty result is the only sign that nothing changed.
    query.select();
    auto request = query.execute();
    const nlohmann::json rows = co_await request;
    co_return rows.is_array() && !rows.empty();
}

}  // namespace murvello
