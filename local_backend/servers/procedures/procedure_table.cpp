/*
 * Holds the table that ties each procedure name to its argument lists and its handler, and
 * registers those handlers with a server. The table is built once, on first use, and both the
 * lookup of a declaration and the installation read that same copy. Installing creates one shared
 * context holding the server, the notice and the pairing guard, and each registered call runs its
 * handler against it.
 */
#include "servers/procedures/procedure_table.h"

#include <algorithm>
#include <memory>

#include "servers/procedures/backend_procedures.h"
#include "servers/procedures/procedure_handlers.h"
#include "servers/procedures/procedure_support.h"

namespace murvello::local_backend {

// Two checks: each required name is present, and no name falls outside the two lists. For
// create_invite, p_family_id with p_display_name passes, adding p_role still passes, leaving out
// p_display_name fails, and so does an undeclared name. A procedure that declares no arguments
// accepts only an empty list.
bool ProcedureDeclaration::accepts(const QStringList& arguments) const {
    for (const auto& name : required) {
        if (!arguments.contains(name)) return false;
    }
    return std::all_of(arguments.begin(), arguments.end(),
                       [&](const QString& name) { return required.contains(name) || optional.contains(name); });
}

namespace procedures {

namespace procedure_table {

// Most handlers need the server only.
template <HttpResponse (*procedure)(ProcedureHost&, const nlohmann::json&)>
HttpResponse onServer(Context& context, const nlohmann::json& params) {
    // The wrapped procedure is a template argument, so each use is a plain function of its own
    // that fits Handler; a function pointer has no room for a captured value.
    return procedure(context.server, params);
}

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* name : list) out << QString::fromLatin1(name);
    return out;
}

// The first list holds the required names and the second those with a default. Swapping them still
// compiles, but changes which calls accepts() lets through.
Procedure row(const char* name, std::initializer_list<const char*> required, std::initializer_list<const char*> optional,
              Handler handler) {
    return Procedure{ProcedureDeclaration{QString::fromLatin1(name), names(required), names(optional)}, handler};
}

std::vector<Procedure> makeTable() {
    using namespace family_procedures;
    using namespace device_procedures;
    using namespace guardian_reads;
    // Handlers wrapped in onServer see only the server; deliveryStatus, requestReportEmail and
    // pairDevice are entered bare because they take the whole Context. An argument name here must
    // match the key its handler reads from the params.
    return {
        // A guardian's family, invites and account.
        row("create_family", {"p_name"}, {}, onServer<createFamily>),
        row("create_invite", {"p_family_id", "p_display_name"}, {"p_role", "p_member_id"}, onServer<createInvite>),
        row("delete_account", {"p_prova"}, {}, onServer<deleteAccount>),
        row("answer_time_request", {"p_request_id", "p_grant"}, {}, onServer<answerTimeRequest>),
        row("delivery_status", {}, {}, deliveryStatus),
        row("request_report_email", {}, {}, requestReportEmail),
        // A child's computer joins with an invite code.
        row("device_pair", {"p_code", "p_device_token"}, {"p_platform", "p_device_name", "p_time_zone"}, pairDevice),
        // What a signed-in user reads of a device.
        row("device_heartbeat", {"p_device_id"}, {"p_enforcement_state", "p_active_ruleset_version", "p_app_version"},
            onServer<heartbeat>),
        row("device_rulesets", {"p_device_id"}, {}, onServer<deviceRulesets>),
        row("build_ruleset_document", {"p_rule_set_id"}, {}, onServer<buildDocument>),
        row("device_apps_today", {"p_device_id"}, {}, onServer<appsToday>),
        row("device_activity", {"p_device_id"}, {"p_period"}, onServer<activity>),
        row("device_usage_summary", {"p_device_id"}, {"p_period"}, onServer<usageSummary>),
        row("device_week_report", {"p_device_id"}, {}, onServer<weekReport>),
        // What a paired computer calls with its device token.
        row("device_rulesets_by_token", {"p_device_token"}, {}, onServer<rulesetsByToken>),
        row("device_fetch_pin_hash", {"p_device_token", "p_rule_set_id"}, {}, onServer<fetchPinHash>),
        row("device_pending_commands", {"p_device_token"}, {}, onServer<pendingCommands>),
        row("device_ack_command", {"p_device_token", "p_command_id"}, {"p_error"}, onServer<ackCommand>),
        row("device_report_coin_events", {"p_device_token", "p_events"}, {}, onServer<reportCoinEvents>),
        row("device_member_coin_events", {"p_device_token"}, {"p_since"}, onServer<memberCoinEvents>),
        row("device_request_time", {"p_device_token", "p_request_id", "p_target"}, {"p_minutes"}, onServer<requestTime>),
        row("device_time_requests", {"p_device_token"}, {}, onServer<timeRequests>),
        row("device_report_heartbeat", {"p_device_token"}, {"p_enforcement_state", "p_active_ruleset_version"},
            onServer<reportHeartbeat>),
        row("device_report_tamper_events", {"p_device_token", "p_events"}, {}, onServer<reportTamperEvents>),
        row("device_report_tamper", {"p_device_token", "p_kind"}, {"p_detail", "p_occurred_at"}, onServer<reportTamper>),
    };
}

}  // namespace procedure_table

const std::vector<Procedure>& procedureTable() {
    // Built on the first call and const from then on, so the pointers declaration() returns into
    // it stay valid until the program ends.
    static const std::vector<Procedure> table = procedure_table::makeTable();
    return table;
}

// Exact, case-sensitive match on the name. The result is null for an unknown name, so test it
// before use.
const ProcedureDeclaration* declaration(const QString& name) {
    for (const auto& procedure : procedureTable()) {
        if (procedure.declaration.name == name) return &procedure.declaration;
    }
    return nullptr;
}

}  // namespace procedures

void installBackendProcedures(ProcedureHost& server, ProcedureNotice notice) {
    // One context for all the handlers of this installation, so the pairing guard's counts last
    // from one call to the next. It refers to the server without owning it, so the server must
    // outlive the handlers registered here. Installing again starts with a fresh guard.
    auto context = std::make_shared<procedures::Context>(procedures::Context{server, std::move(notice), {}});
    for (const auto& procedure : procedures::procedureTable()) {
        // The closure's copy of the shared pointer keeps the context alive after this function
        // returns, and the handler pointer is copied so the closure does not depend on the loop
        // variable.
        server.setRpc(procedure.declaration.name, [context, handler = procedure.handler](const nlohmann::json& params) {
            return handler(*context, params);
        });
    }
}

}  // namespace murvello::local_backend
