// SyncService: the commands a guardian sends to this computer. Each is stamped
// as delivered, run and acknowledged; an error code tells the guardian when it
// was not carried out.

#include "core/sync/sync_service.h"

#include "core/kid/grant_time.h"
#include "core/kid/granted_commands.h"

#include <QDebug>

#include <algorithm>

namespace murvello {

namespace {

// Upper bound for one drain. Commands beyond it are still unacknowledged and so match the query of
// the next drain.
constexpr int kCommandBatch = 50;

// A missing column, a JSON null and a value of another type all come back as nullopt.
std::optional<QString> commandTextAt(const Json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Rethrows the stored exception to reach its text, so the pointer must not be null.
QString describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EnforcementException& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("erro desconhecido");
    }
}

}  // namespace

// Runs the open commands one after another, oldest first. A command that fails does not stop the
// ones behind it: its exception is kept, logged and followed by the acknowledgement.
QCoro::Task<void> SyncService::drainDeviceCommands() {
    auto client = setup_.runtime.requireClient();
    // Set by grantTime during the loop and read after it, so several grants in one drain lead to a
    // single heartbeat.
    heartbeatAfterCommands_ = false;
    if (!deviceId_ || deviceId_->isEmpty()) co_return;

    auto query = client->from(QStringLiteral("device_commands"))
                     .select(QStringLiteral("id, cmd, params, created_at, delivered_at"))
                     .eq(QStringLiteral("device_id"), deviceId_->toStdString())
                     .is(QStringLiteral("acked_at"), nullptr)
                     .gt(QStringLiteral("expires_at"), formatInstant(setup_.now()).toStdString())
                     .order(QStringLiteral("created_at"))
                     .limit(kCommandBatch);
    auto select = query.execute();
    const Json rows = co_await select;
    if (!rows.is_array()) co_return;

    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        const auto id = commandTextAt(row, "id");
        // Without an id the row can be neither stamped nor acknowledged.
        if (!id) continue;
        const QString name = commandTextAt(row, "cmd").value_or(QString());
        const auto paramsAt = row.find("params");
        const Json params = paramsAt != row.end() && paramsAt->is_object() ? *paramsAt : Json::object();
        const auto deliveredAt = row.find("delivered_at");
        const bool delivered = deliveredAt != row.end() && !deliveredAt->is_null();

        // A failed delivery stamp does not hold up the command; the acknowledgement below then
        // writes delivered_at along with acked_at.
        bool stampMissing = false;
        if (!delivered) {
            try {
                auto stamp = client->from(QStringLiteral("device_commands"))
                                 .update({{"delivered_at", formatInstant(setup_.now()).toStdString()}})
                                 .eq(QStringLiteral("id"), id->toStdString())
                                 .execute();
                co_await stamp;
            } catch (...) {
                stampMissing = true;
                qDebug().noquote() << "Entrega do comando " + name + " (" + *id +
                                          ") não carimbada: " + describe(std::current_exception());
            }
        }

        std::optional<QString> ackCode;
        std::exception_ptr failure;
        try {
            auto run = handleCommand(client, *id, name, params);
            const std::optional<AckError> answer = co_await run;
            // `unknown` has no text: the row then carries no error code.
            if (answer) ackCode = wireCode(*answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Acknowledged all the same, without a code: the guardian's side
            // knows only the codes a command answers.
            qDebug().noquote() << "Comando " + name + " (" + *id + ") falhou ao executar: " + describe(failure);
        }

        // Read again after the command has run, so the stamp is the time of completion and not of
        // the fetch.
        const QString now = formatInstant(setup_.now());
        Json values{{"acked_at", now.toStdString()}};
        if (stampMissing) values["delivered_at"] = now.toStdString();
        if (ackCode) values["ack_error"] = ackCode->toStdString();
        // Stays false when the update throws. The grant record must then be kept, because the
        // command can come back and the record is what prevents a second grant.
        bool acknowledged = false;
        try {
            auto ack = client->from(QStringLiteral("device_commands"))
                           .update(values)
                           .eq(QStringLiteral("id"), id->toStdString())
                           .execute();
            co_await ack;
            acknowledged = true;
        } catch (...) {
            qDebug().noquote() << "Confirmação do comando " + name + " (" + *id +
                                      ") recusada: " + describe(std::current_exception());
        }
        if (acknowledged && name == QLatin1String("grant_time")) {
            // The backend will not send it again: its record can go.
            auto forgetting = GrantedCommands(database_).forget(*id, setup_.now().toUTC());
            co_await forgetting;
        }
    }

    if (heartbeatAfterCommands_) {
        auto heartbeat = sendHeartbeat();
        co_await heartbeat;
    }
}

// Runs one command by name. nullopt means there is no error code to report, an AckError becomes
// the code in the acknowledgement, and an exception is left to drainDeviceCommands. A name that
// matches no branch also ends in nullopt.
QCoro::Task<std::optional<AckError>> SyncService::handleCommand(std::shared_ptr<backend::BackendClient> client,
                                                                QString commandId, QString name, Json params) {
    if (name == QLatin1String("refresh_rules") || name == QLatin1String("refresh")) {
        forceFullPull_ = true;
        auto pulling = pullDeviceRuleSets(client);
        co_await pulling;
        // A refusal by the service fails the command, so the guardian hears of it.
        auto apply = applyLocalDocuments(true);
        co_await apply;
    } else if (name == QLatin1String("sync_blocklists")) {
        // With no refresh callback set up, the command does nothing and is acknowledged.
        if (setup_.refreshBlocklists) {
            auto refresh = setup_.refreshBlocklists();
            co_await refresh;
        }
    } else if (name == QLatin1String("report_state") || name == QLatin1String("heartbeat")) {
        auto heartbeat = sendHeartbeat();
        co_await heartbeat;
    } else if (name == QLatin1String("apply_ruleset")) {
        // Applies the documents already stored here, without the pull that refresh_rules does
        // first.
        auto apply = applyLocalDocuments(true);
        co_await apply;
    } else if (name == QLatin1String("grant_time")) {
        auto grant = grantTime(commandId, params);
        const std::optional<AckError> answer = co_await grant;
        co_return answer;
    }
    co_return std::nullopt;
}

// Offers the grant to the enforcement adapter first. If that answers "unsupported", the grant
// becomes a temporary rule in the locally stored rule set, which is then applied.
QCoro::Task<std::optional<AckError>> SyncService::grantTime(QString commandId, Json params) {
    bool unsupported = false;
    try {
        TimeGrant grant;
        grant.commandId = commandId;
        const auto minutes = params.find("minutes");
        // A fraction such as 7.5 or a text such as "30" is not taken over, and the grant keeps its
        // default minutes.
        if (minutes != params.end() && minutes->is_number_integer()) grant.minutes = minutes->get<std::int64_t>();
        auto offer = setup_.adapter->applyGrant(grant);
        const std::optional<AckError> answer = co_await offer;
        // An answer here is a refusal, so the heartbeat is requested for a grant that went
        // through.
        if (!answer) heartbeatAfterCommands_ = true;
        co_return answer;
    } catch (const EnforcementException& error) {
        if (error.code() != QLatin1String("unsupported")) throw;
        // The fallback has to await, which C++ does not allow inside a handler, so it runs after
        // the try block. Other errors leave through the rethrow and fail the command.
        unsupported = true;
    }
    if (!unsupported) co_return std::nullopt;

    auto readAssigned = database_.assignedRuleSets();
    const std::vector<RuleSetDocument> assigned = co_await readAssigned;
    const GrantTimeResult parsed = GrantTimeCommand::parse(params, assigned);
    if (const auto* rejected = std::get_if<GrantTimeRejected>(&parsed.value)) co_return ackErrorOf(rejected->rejection);
    const GrantTimeCommand command = std::get<GrantTimeAccepted>(parsed.value).command;

    const auto document = std::find_if(assigned.begin(), assigned.end(), [&command](const RuleSetDocument& d) {
        return d.rulesetId == command.ruleSetId;
    });
    if (document == assigned.end()) co_return AckError::noParentalSet;
    // A copy, needed unchanged later to undo the stored rule if applying it fails.
    const RuleSetDocument previous = *document;
    // A grant delivered again (its acknowledgement was lost) adds no second
    // rule, so a child never gets more time than the guardian gave: the record
    // of carried-out commands knows it even once its rule has expired and a
    // pull has dropped it.
    const QString ruleId = QStringLiteral("grant-") + commandId;
    const QDateTime now = setup_.now().toUTC();
    GrantedCommands granted(database_);
    auto lookup = granted.contains(commandId, now);
    // Both tests are needed. The rule is stored before the grant is recorded, so an interruption
    // between the two leaves a rule without a record; once the rule is gone, the record alone
    // remains.
    if (co_await std::move(lookup) || previous.ruleById(ruleId)) co_return std::nullopt;

    auto store = database_.upsertRuleSet(withGrantRule(previous, command, ruleId, now));
    co_await store;

    // Carries the exception out of the handler, because the restoring write must be awaited before
    // it is thrown on.
    std::exception_ptr refusal;
    try {
        auto apply = applyLocalDocuments(true);
        co_await apply;
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        // Not carried out: the stored set goes back to what the service enforces,
        // so a later apply does not grant time the guardian was told failed.
        auto restore = database_.upsertRuleSet(previous);
        co_await restore;
        std::rethrow_exception(refusal);
    }
    // Recorded after the apply has succeeded. Recorded any earlier, a refused grant would count as
    // carried out.
    auto recording = granted.record(commandId, now);
    co_await std::move(recording);
    co_return std::nullopt;
}

}  // namespace murvello
