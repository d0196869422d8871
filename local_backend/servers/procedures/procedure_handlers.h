#pragma once

// The handlers of the procedure table (procedure_table.cpp), by area; each
// answers one procedure's call with the arguments its declaration accepts.

#include <nlohmann/json.hpp>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

class ProcedureHost;

namespace procedures {

struct Context;

// Families, invites, pairing a child's computer and the guardian's answers
// (family_procedures.cpp).
namespace family_procedures {
HttpResponse createFamily(ProcedureHost& server, const nlohmann::json& params);
HttpResponse createInvite(ProcedureHost& server, const nlohmann::json& params);
HttpResponse pairDevice(Context& context, const nlohmann::json& params);
HttpResponse answerTimeRequest(ProcedureHost& server, const nlohmann::json& params);
HttpResponse deleteAccount(ProcedureHost& server, const nlohmann::json& params);
HttpResponse deliveryStatus(Context& context, const nlohmann::json& params);
HttpResponse requestReportEmail(Context& context, const nlohmann::json& params);
}  // namespace family_procedures

// What a paired computer calls with its device token (device_procedures.cpp).
namespace device_procedures {
HttpResponse rulesetsByToken(ProcedureHost& server, const nlohmann::json& params);
HttpResponse fetchPinHash(ProcedureHost& server, const nlohmann::json& params);
HttpResponse pendingCommands(ProcedureHost& server, const nlohmann::json& params);
HttpResponse ackCommand(ProcedureHost& server, const nlohmann::json& params);
HttpResponse reportCoinEvents(ProcedureHost& server, const nlohmann::json& params);
HttpResponse memberCoinEvents(ProcedureHost& server, const nlohmann::json& params);
HttpResponse requestTime(ProcedureHost& server, const nlohmann::json& params);
HttpResponse timeRequests(ProcedureHost& server, const nlohmann::json& params);
HttpResponse reportHeartbeat(ProcedureHost& server, const nlohmann::json& params);
HttpResponse reportTamperEvents(ProcedureHost& server, const nlohmann::json& params);
HttpResponse reportTamper(ProcedureHost& server, const nlohmann::json& params);
}  // namespace device_procedures

// What a signed-in user reads and reports about a device (guardian_reads.cpp).
namespace guardian_reads {
HttpResponse heartbeat(ProcedureHost& server, const nlohmann::json& params);
HttpResponse deviceRulesets(ProcedureHost& server, const nlohmann::json& params);
HttpResponse buildDocument(ProcedureHost& server, const nlohmann::json& params);
HttpResponse appsToday(ProcedureHost& server, const nlohmann::json& params);
HttpResponse activity(ProcedureHost& server, const nlohmann::json& params);
HttpResponse usageSummary(ProcedureHost& server, const nlohmann::json& params);
HttpResponse weekReport(ProcedureHost& server, const nlohmann::json& params);
}  // namespace guardian_reads

}  // namespace procedures

}  // namespace murvello::local_backend
