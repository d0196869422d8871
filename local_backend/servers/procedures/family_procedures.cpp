// Families, invites, pairing a child's computer and the guardian's answers.

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>

#include "servers/procedures/procedure_handlers.h"
#include "servers/procedures/procedure_support.h"

namespace murvello::local_backend::procedures {

namespace family_procedures {

const QString kMembers = QStringLiteral("family_members");

// What the invite card tells the guardian: the code lasts 10 minutes.
constexpr int kInviteSeconds = 10 * 60;
// A grant the device has not picked up by then is not applied any more.
constexpr int kGrantCommandHours = 24;
// Wrong codes tolerated in a window before pairing answers "try later":
// six characters are quickly guessed by a program that may try freely.
// Counted per computer (its device token, which it keeps from one try to
// the next), so one computer's wrong codes stop no other's right one; every
// computer of one machine calls from the same address, so the address counts
// for nothing. A program that makes a new token for each guess is held by the
// bound on all callers together, which keeps the codes tried in an invite's
// 10 minutes to a sliver of the codes there are.
constexpr int kPairFailures = 20;
// The time a wrong code counts against its computer: ten minutes, as long as an invite lasts.
constexpr int kPairWindowSeconds = 600;
constexpr int kPairGuessesPerMinute = 60;

// Draws codes until one is free. The alphabet has 32 characters, without I, O, 0 and 1, which are
// easily misread, so six of them give 32^6, about 1.07 billion codes; at 60 wrong guesses a
// minute, some 600 can be tried while an invite lasts.
std::string newCode(const ProcedureHost& server) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (;;) {
        std::string code;
        // sizeof counts the closing zero byte of the string, hence the minus 1: bounded(32) gives
        // 0 to 31. The system generator is used so that codes cannot be foretold from earlier
        // ones.
        for (int i = 0; i < 6; ++i) code += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)];
        // Spent codes are avoided as well as live ones, since pairDevice looks a code up among the
        // live ones first and would otherwise pair with one it should report as used.
        if (rowWhere(server, kMembers, "invite_code", code).is_null() &&
            rowWhere(server, QStringLiteral("invite_code_uses"), "code", code).is_null())
            return code;
    }
}

// Builds a member without storing it. The invite fields start as null and createInvite fills them;
// an invited member has no user id.
json memberRow(const std::string& familyId, const json& userId, const char* role, const char* status,
               const json& displayName) {
    return {{"id", newId()},
            {"family_id", familyId},
            {"user_id", userId},
            {"role", role},
            {"status", status},
            {"display_name", displayName},
            {"birth_year", nullptr},
            {"invite_code", nullptr},
            {"invite_expires_at", nullptr},
            {"created_at", instantText(now())}};
}

// Starts a family with the caller as its owner. The family row alone does not make the caller a
// guardian: that takes the active guardian member stored with it, the kind of row deleteAccount
// counts.
HttpResponse createFamily(ProcedureHost& server, const json& params) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    if (!params.value("p_name", json()).is_string()) return invalidArgument(QStringLiteral("nome da família inválido"));
    const std::string familyId = newId();
    server.putRow(QStringLiteral("families"), QStringLiteral("id"),
                  {{"id", familyId},
                   {"name", params["p_name"]},
                   {"owner_user_id", caller->toStdString()},
                   {"created_at", instantText(now())}});
    const json member = memberRow(familyId, caller->toStdString(), "guardian", "active", nullptr);
    putRow(server, kMembers, "id", member);
    announce(server, familyId, kMembers, "family_member", "insert", member);
    return rpcResult(familyId);
}

// Gives out a pairing code in one of two ways: for a member that exists, when p_member_id is
// given, or for a new one with status invited. The code lives on the member's row, so a member has
// one code at a time.
HttpResponse createInvite(ProcedureHost& server, const json& params) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    const std::string familyId = textOf(params, "p_family_id");
    if (!isGuardianOf(server, *caller, familyId)) return forbidden();
    // A missing role, or one that is not text, means dependent; other text than the two roles is
    // refused. The role goes into a new member alone, and an existing one keeps its own.
    const std::string role = params.value("p_role", json()).is_string() ? textOf(params, "p_role") : "dependent";
    if (role != "dependent" && role != "guardian") return invalidArgument(QStringLiteral("papel inválido"));
    const std::string code = newCode(server);
    const std::string expires = instantText(now().addSecs(kInviteSeconds));

    json member;
    const json memberId = params.value("p_member_id", json());
    if (!memberId.is_null()) {
        member = rowWhere(server, kMembers, "id", textOf(params, "p_member_id"));
        // A member of another family is refused like one that does not exist.
        if (member.is_null() || textOf(member, "family_id") != familyId) return forbidden();
    } else {
        member = memberRow(familyId, nullptr, role.c_str(), "invited", params.value("p_display_name", json()));
    }
    const bool added = memberId.is_null();
    // Overwrites a code the member still had, so the earlier one no longer finds the row and stops
    // pairing at once.
    member["invite_code"] = code;
    member["invite_expires_at"] = expires;
    putRow(server, kMembers, "id", member);
    announce(server, familyId, kMembers, "family_member", added ? "insert" : "update", member);
    return rpcResult(code);
}

}  // namespace family_procedures

// Whether the callers together have used up the last minute's wrong guesses. It counts nothing
// itself: refuse adds the entries, oldest in front, which is why trimming from the front is
// enough.
bool PairingGuard::tooManyOverall() {
    const QDateTime limit = now().addSecs(-60);
    while (!overall.empty() && overall.front() <= limit) overall.pop_front();
    return static_cast<int>(overall.size()) >= family_procedures::kPairGuessesPerMinute;
}

// Whether this computer has 20 wrong codes within the last ten minutes. It is let in again as soon
// as the oldest of them leaves the window, not after a fresh ten minutes.
bool PairingGuard::tooMany(const QString& key) {
    auto found = failures.find(key);
    if (found == failures.end()) return false;
    const QDateTime limit = now().addSecs(-family_procedures::kPairWindowSeconds);
    while (!found->empty() && found->front() < limit) found->pop_front();
    // A key whose entries have all aged out is removed, so the table does not keep computers that
    // stopped guessing.
    if (found->empty()) {
        failures.erase(found);
        return false;
    }
    return static_cast<int>(found->size()) >= family_procedures::kPairFailures;
}

// Counts one wrong code, for the caller and overall, and builds the answer. pairDevice sends its
// failed codes through here; malformed arguments and calls already held back are not counted.
HttpResponse PairingGuard::refuse(const char* error, const QString& caller) {
    const QDateTime at = now();
    // Tokens made for one guess each are never asked about again: their
    // counts go once they are out of the window.
    const QDateTime limit = at.addSecs(-family_procedures::kPairWindowSeconds);
    // The last entry is the newest, so when it is out of the window the whole list is. erase
    // returns the next position, which keeps the walk valid. The caller's own entry is added after
    // this sweep.
    for (auto it = failures.begin(); it != failures.end();)
        it = it->empty() || it->back() < limit ? failures.erase(it) : std::next(it);
    failures[caller].push_back(at);
    overall.push_back(at);
    return rpcResult({{"error", error}});
}

namespace family_procedures {

// Turns a valid invite code into a device of the invited member. Arguments, guess limits, code,
// expiry and token are checked in that order, and nothing is stored until all have passed.
HttpResponse pairDevice(Context& context, const json& params) {
    ProcedureHost& server = context.server;
    PairingGuard& guard = context.pairing;
    if (!isText(params, "p_code")) return invalidArgument(QStringLiteral("código inválido"));
    if (!isText(params, "p_device_token") || params["p_device_token"].get<std::string>().size() < 32)
        return invalidArgument(QStringLiteral("token de aparelho inválido"));
    // The token itself is not stored. Its hash goes on the device's row and also names the caller
    // to the guard.
    const std::string hash = tokenHash(params["p_device_token"].get<std::string>());
    const QString caller = QStringLiteral("token:") + QString::fromStdString(hash);
    // Asked before the code is looked up, so a caller over the limit learns nothing about the
    // code, even if it is right.
    if (guard.tooMany(caller) || guard.tooManyOverall()) return rateLimited();
    // Codes are made in capitals, so one typed as abc234 finds ABC234.
    const std::string code = QString::fromStdString(textOf(params, "p_code")).toUpper().toStdString();
    json member = rowWhere(server, kMembers, "invite_code", code);
    if (member.is_null()) {
        // Pairing takes the code off the member, so the list of uses is what tells a spent code
        // from one that was never given out. Both count as wrong guesses.
        const json use = rowWhere(server, QStringLiteral("invite_code_uses"), "code", code);
        return guard.refuse(use.is_null() ? "not_found" : "used", caller);
    }
    // Every code this server makes ends; one without an end (left in a data
    // file by a version that let callers write codes) pairs nothing.
    const auto expires = instantOf(member.value("invite_expires_at", json()));
    if (!expires) return guard.refuse("not_found", caller);
    // The end itself is too late: a code made at 12:00:00 pairs until just before 12:10:00.
    if (*expires <= now()) return guard.refuse("expired", caller);
    // A token belongs to one device for good: the computer makes a new one.
    if (!rowWhere(server, QStringLiteral("devices"), "device_token_hash", hash).is_null()) return tokenRefused();

    const std::string familyId = textOf(member, "family_id");
    const std::string memberId = textOf(member, "id");
    const auto optionalText = [&](const char* key, const char* fallback) {
        return isText(params, key) ? params[key] : json(fallback);
    };
    // The fields the computer reports later start as null; reportHeartbeat fills the heartbeat,
    // state and version. A null revoked_at marks the device as in force, which deleteAccount
    // counts as supervised.
    const json device{{"id", newId()},
                      {"family_member_id", memberId},
                      {"platform", optionalText("p_platform", "windows")},
                      {"name", optionalText("p_device_name", "Este computador")},
                      {"device_token_hash", hash},
                      {"app_version", nullptr},
                      {"os_version", nullptr},
                      {"last_heartbeat_at", nullptr},
                      {"enforcement_state", nullptr},
                      {"active_ruleset_version", nullptr},
                      {"revoked_at", nullptr},
                      {"time_zone", params.value("p_time_zone", json()).is_string() ? params["p_time_zone"] : json()},
                      {"created_at", instantText(now())}};
    putRow(server, QStringLiteral("devices"), "id", device);
    // The member becomes active and loses its code, which is what makes a code work once.
    member["status"] = "active";
    member["invite_code"] = nullptr;
    member["invite_expires_at"] = nullptr;
    putRow(server, kMembers, "id", member);
    // Remembers the spent code, so a second try hears used instead of not_found and newCode does
    // not draw it again.
    putRow(server, QStringLiteral("invite_code_uses"), "code",
           {{"code", code}, {"member_id", memberId}, {"device_id", device["id"]}, {"used_at", instantText(now())}});
    announce(server, familyId, kMembers, "family_member", "update", member);
    announce(server, familyId, QStringLiteral("devices"), "device", "insert", device);
    return rpcResult(
    {{"device_id", device["id"]}, {"member_id", memberId}, {"family_id", familyId}});
}

// Grants or denies a child's request. The right to answer is found by way of the request's device
// and that device's family, so an unknown request is refused the same way as one of a family the
// caller does not guard.
HttpResponse answerTimeRequest(ProcedureHost& server, const json& params) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    if (!params.value("p_grant", json()).is_boolean()) return invalidArgument(QStringLiteral("p_grant inválido"));
    json request = rowWhere(server, QStringLiteral("time_requests"), "id", textOf(params, "p_request_id"));
    if (request.is_null()) return forbidden();
    const json device = rowWhere(server, QStringLiteral("devices"), "id", textOf(request, "device_id"));
    const std::string familyId = familyOfDevice(server, device);
    if (!isGuardianOf(server, *caller, familyId)) return forbidden();

    // Reads request by reference when it is called, so the answer shows the status and command as
    // they stand at that point, after any change below.
    const auto answer = [&](const json& error) {
        const json command =
            request.value("command_id", json()).is_string() ? json{{"id", request["command_id"]}} : json();
        return rpcResult(
    {{"id", request["id"]}, {"status", request["status"]}, {"error", error}, {"command", command}});
    };
    const QDateTime at = now();
    // The first answer stands: a second guardian gets already_answered, with the status and
    // command the first one left. Tested before the expiry, so a request that was answered is not
    // turned into an expired one.
    if (textOf(request, "status") != "pending") return answer("already_answered");
    const auto expires = instantOf(request.value("expires_at", json()));
    // Here the expiry is written to the row, whereas requestView merely shows it. A request
    // without an end can be answered at any time.
    if (expires && *expires <= at) {
        request["status"] = "expired";
        putRow(server, QStringLiteral("time_requests"), "id", request);
        return answer("expired");
    }
    request["answered_at"] = instantText(at);
    request["answered_by"] = caller->toStdString();
    if (params["p_grant"].get<bool>()) {
        // The device fetches this through pendingCommands. Minutes and target come from the stored
        // request, so the guardian grants what the child asked for. Granted at 12:00, it is no
        // longer handed out from 12:00 the next day.
        const json command{{"id", newId()},
                           {"device_id", request["device_id"]},
                           {"cmd", "grant_time"},
                           {"params", {{"minutes", request["minutes"]}, {"target", request["target"]}}},
                           {"created_by", caller->toStdString()},
                           {"created_at", instantText(at)},
                           {"expires_at", instantText(at.addSecs(kGrantCommandHours * 3600))},
                           {"delivered_at", nullptr},
                           {"acked_at", nullptr},
                           {"ack_error", nullptr}};
        // Stored before the request that will name it, so a command_id read from a request leads
        // to a row that is there.
        putRow(server, QStringLiteral("device_commands"), "id", command);
        announce(server, familyId, QStringLiteral("device_commands"), "device_command", "insert", command);
        request["status"] = "approved";
        request["command_id"] = command["id"];
    } else {
        // With the answered_at set above, this starts the cooldown that requestTime applies to the
        // same target.
        request["status"] = "denied";
    }
    putRow(server, QStringLiteral("time_requests"), "id", request);
    return answer(nullptr);
}

// --- deleting an account -----------------------------------------------------------

// The rows whose column holds one of the ids, each found by the column's index.
void dropRows(ProcedureHost& server, const QString& table, const char* column, const QSet<QString>& ids) {
    // An empty set deletes nothing, so a family without devices or sets passes through without
    // special care.
    for (const auto& id : ids) server.deleteRowsWhere(table, QString::fromLatin1(column), id.toStdString());
}

QSet<QString> idsOf(const json& rows, const char* column = "id") {
    QSet<QString> ids;
    for (const auto& row : rows) ids << QString::fromStdString(textOf(row, column));
    // Rows without the id would leave an empty string in the set, and deleting by that would reach
    // unrelated rows whose column is empty.
    ids.remove(QString());
    return ids;
}

// Everything of a family: its sets, members, devices and what they left.
void dropFamily(ProcedureHost& server, const std::string& familyId) {
    // The ids are gathered before anything is deleted: devices are found through their members, so
    // removing the members first would leave the devices behind with no way to reach them.
    const QSet<QString> members = idsOf(server.rowsWhere(kMembers, QStringLiteral("family_id"), familyId));
    const QSet<QString> devices =
        idsOf(server.rowsWhereIn(QStringLiteral("devices"), QStringLiteral("family_member_id"), QStringList(members.begin(), members.end())));
    const QSet<QString> sets = idsOf(server.rowsWhere(QStringLiteral("rule_sets"), QStringLiteral("family_id"), familyId));
    for (const char* table : {"rules", "rule_set_modes", "rule_set_quotas", "rule_set_pins", "rule_set_versions"})
        dropRows(server, QString::fromLatin1(table), "rule_set_id", sets);
    // The sets go after the rows that hang from them, as devices and members do below.
    dropRows(server, QStringLiteral("rule_sets"), "id", sets);
    for (const char* table :
         {"device_rule_assignments", "device_commands", "tamper_events", "time_requests", "coin_events"})
        dropRows(server, QString::fromLatin1(table), "device_id", devices);
    dropRows(server, QStringLiteral("devices"), "id", devices);
    dropRows(server, QStringLiteral("invite_code_uses"), "member_id", members);
    dropRows(server, kMembers, "id", members);
    server.deleteRowsWhere(QStringLiteral("sync_log"), QStringLiteral("family_id"), familyId);
    server.deleteRowsWhere(QStringLiteral("families"), QStringLiteral("id"), familyId);
}

// Deletes the caller's account in four steps: prove who asks, refuse while children's computers
// depend on it, drop the families it alone guards, then drop its own rows. Nothing is deleted
// before the first two have passed.
HttpResponse deleteAccount(ProcedureHost& server, const json& params) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    const std::string user = caller->toStdString();
    json account;
    for (const auto& row : server.accountsSnapshot().value("users", json::array()))
        if (textOf(row, "id") == user) account = row;
    const QString email = QString::fromStdString(textOf(account, "email"));
    const QString proof = QString::fromStdString(textOf(params, "p_prova"));
    // The proof is a password: guessed no faster than at sign-in.
    if (server.attemptWait(email)) return rateLimited();
    // An account without a password proves itself with its e-mail address.
    const bool proven = textOf(account, "password_hash").empty()
                            ? !email.isEmpty() && proof.trimmed().compare(email, Qt::CaseInsensitive) == 0
                            : server.checkPassword(email, proof);
    // Noted whether right or wrong, under the same e-mail address that attemptWait was asked
    // about, so tries here and the waiting time belong together.
    server.noteAttempt(email, proven);
    if (!proven) return invalidArgument(QStringLiteral("a prova não confere"));

    // A family this account alone guards keeps its children's computers
    // supervised: those are released first.
    std::vector<std::string> alone;
    // Added up over the families this account alone guards, so the refusal below names one total.
    qint64 supervised = 0;
    for (const auto& member : server.rowsWhere(kMembers, QStringLiteral("user_id"), user)) {
        const std::string familyId = textOf(member, "family_id");
        if (textOf(member, "user_id") != user || !isGuardianOf(server, *caller, familyId)) continue;
        // Counts the active guardians with a user account. An invited guardian has neither the
        // status nor a user id, so someone who has not joined yet does not keep the family going.
        int guardians = 0;
        const json family = server.rowsWhere(kMembers, QStringLiteral("family_id"), familyId);
        for (const auto& other : family)
            guardians += textOf(other, "family_id") == familyId && textOf(other, "role") == "guardian" &&
                         textOf(other, "status") == "active" && !other.value("user_id", json()).is_null();
        // Someone else still guards this family, so it stays, and its computers do not hold the
        // account back.
        if (guardians > 1) continue;
        alone.push_back(familyId);
        const QSet<QString> familyMembers = idsOf(family);
        for (const auto& device : server.rowsWhereIn(QStringLiteral("devices"), QStringLiteral("family_member_id"),
                                                      QStringList(familyMembers.begin(), familyMembers.end()))) {
            const json owner = rowWhere(server, kMembers, "id", textOf(device, "family_member_id"));
            // A computer counts when it belongs to another member and is not revoked. With two
            // children's computers in force, one revoked and one of the caller's own, the total is
            // 2.
            supervised += textOf(owner, "family_id") == familyId && textOf(owner, "user_id") != user &&
                          device.value("revoked_at", json()).is_null();
        }
    }
    // Stops before the first deletion, so the account and its families are untouched. The count
    // travels as text in the last argument.
    if (supervised > 0)
        return restError(409, QStringLiteral("55000"),
                             QStringLiteral("aparelhos ainda supervisionados"),
                             json(std::to_string(supervised)));

    for (const auto& familyId : alone) dropFamily(server, familyId);
    // In families others still guard, only this account's membership and computers go.
    const QSet<QString> mine = idsOf(server.rowsWhere(kMembers, QStringLiteral("user_id"), user));
    const QSet<QString> devices = idsOf(
        server.rowsWhereIn(QStringLiteral("devices"), QStringLiteral("family_member_id"), QStringList(mine.begin(), mine.end())));
    for (const char* table : {"device_rule_assignments", "device_commands", "tamper_events", "time_requests"})
        dropRows(server, QString::fromLatin1(table), "device_id", devices);
    dropRows(server, QStringLiteral("devices"), "id", devices);
    server.deleteRowsWhere(kMembers, QStringLiteral("user_id"), user);
    server.deleteRowsWhere(QStringLiteral("profiles"), QStringLiteral("id"), user);
    for (const char* table : {"guardian_alert_settings", "feedback", "game_tasks", "game_events", "game_folego_lots",
                              "game_focus_sessions"})
        server.deleteRowsWhere(QString::fromLatin1(table), QStringLiteral("user_id"), user);
    // Comes last, so the account is still there if an earlier step does not finish.
    server.removeUser(email);
    return rpcResult(nullptr);
}

// The local backend has no e-mail or push channel of its own.
HttpResponse deliveryStatus(Context& context, const json&) {
    if (!context.server.callerId()) return notSignedIn();
    return rpcResult({{"dispatch", false}, {"push", false}, {"email", false}});
}

// Answers a guardian's wish for the weekly report in words: not_guardian or queued. The message
// goes to the program's notice alone, and the answer is the same whether or not one is set.
HttpResponse requestReportEmail(Context& context, const json&) {
    ProcedureHost& server = context.server;
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    bool guardian = false;
    for (const auto& member : server.rowsWhere(kMembers, QStringLiteral("user_id"), caller->toStdString())) {
        // Guarding one family is enough; once one is found, the remaining rows no longer cause a
        // lookup.
        guardian = guardian || isGuardianOf(server, *caller, textOf(member, "family_id"));
    }
    if (!guardian) return rpcResult("not_guardian");
    // The notice may be left unset, and calling an empty std::function throws.
    if (context.notice)
        context.notice(QStringLiteral("Weekly report e-mail asked for by user %1: not sent, this backend sends no e-mail")
                           .arg(*caller));
    return rpcResult("queued");
}

}  // namespace family_procedures

}  // namespace murvello::local_backend::procedures
