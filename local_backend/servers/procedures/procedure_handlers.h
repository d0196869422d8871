#pragma once

// The handlers of the procedure table (procedure_table.cpp), by area; each
// answers one procedure's call with the arguments its declaration accepts.

#include <nlohmann/json.hpp>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

class BackendServer;

namespace procedures {

struct Context;

// Families, invites, pairing a child's computer and the guardian's answers
// (family_procedures.cpp).
namespace family_procedures {
HttpResponse createFamily(BackendServer& server, const nlohmann::json& params);
HttpResponse createInvite(BackendServer& server, const nlohmann::json& params);
HttpResponse pairDevice(Context& context, const nlohmann::json& params);
HttpResponse answerTimeRequest(BackendServer& server, const nlohmann::json& params);
HttpResponse deleteAccount(BackendServer& server, const nlohmann::json& params);
HttpResponse deliveryStatus(Context& context, const nlohmann::json& params);
HttpResponse requestReportEmail(Context& context, const nlohmann::json& params);
}  // namespace family_procedures

// What a paired computer calls with its device token (device_procedures.cpp).
namespace device_procedures {
HttpResponse rulesetsByToken(BackendServer& server, const nlohmann::json& params);
HttpResponse fetchPinHash(BackendServer& server, const nlohmann::json& params);
HttpResponse pendingCommands(BackendServer& server, const nlohmann::json& params);
HttpResponse ackCommand(BackendServer& server, const nlohmann::json& params);
HttpResponse reportCoinEvents(BackendServer& server, const nlohmann::json& params);
HttpResponse memberCoinEvents(BackendServer& server, const nlohmann::json& params);
HttpResponse requestTime(BackendServer& server, const nlohmann::json& params);
HttpResponse timeRequests(BackendServer& server, const nlohmann::json& params);
HttpResponse reportHeartbeat(BackendServer& server, const nlohmann::json& params);
HttpResponse reportTamperEvents(BackendServer& server, const nlohmann::json& params);
HttpResponse reportTamper(BackendServer& server, const nlohmann::json& params);
}  // namespace device_procedures

// What a signed-in user reads and reports about a device (guardian_reads.cpp).
namespace guardian_reads {
HttpResponse heartbeat(BackendServer& server, const nlohmann::json& params);
HttpResponse deviceRulesets(BackendServer& server, const nlohmann::json& params);
HttpResponse buildDocument(BackendServer& server, const nlohmann::json& params);
HttpResponse appsToday(BackendServer& server, const nlohmann::json& params);
HttpResponse activity(BackendServer& server, const nlohmann::json& params);
HttpResponse usageSummary(BackendServer& server, const nlohmann::json& params);
HttpResponse weekReport(BackendServer& server, const nlohmann::json& params);
}  // namespace guardian_reads

}  // namespace procedures

}  // namespace murvello::local_backend
