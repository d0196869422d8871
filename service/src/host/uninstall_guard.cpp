/*
 * Works out whether an uninstall may go ahead and passes the attempt on for reporting.
 * uninstall_guard asks the service for its state and lets it check the PIN; when the connection or
 * that first request fails, uninstall_guard_offline decides from the rule set and PIN files
 * instead. Both paths apply the same rule: a PIN is needed when a verifier is set or the rule set
 * is parental. Reporting comes after the decision and does not change it.
 */
#include "host/uninstall_guard.h"

#include "base/config.h"
#include "ipc/pipe_client.h"
#include "ipc/protocol.h"
#include "ipc/unlock.h"
#include "base/paths.h"
#include "platform/named_pipe.h"
#include "rules/reader.h"
#include "sync/outside.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

namespace murvello_service::service {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = UninstallGuardOutcome::Kind;

namespace {

// Maps a decision to its name in the protocol; an empty result means there is nothing to report.
// The switch has no default, so a compiler can warn when a new Kind is left out.
std::optional<ipc::protocol::UninstallOutcome> reported_outcome(Kind kind) {
    switch (kind) {
        case Kind::NoPinConfigured: return std::nullopt;
        case Kind::PinRequired: return ipc::protocol::UninstallOutcome::pin_required;
        case Kind::PinAccepted: return ipc::protocol::UninstallOutcome::pin_accepted;
        case Kind::PinRefused: return ipc::protocol::UninstallOutcome::pin_rejected;
        case Kind::Unverifiable: return ipc::protocol::UninstallOutcome::unverifiable;
    }
    return std::nullopt;
}

// For error 13 this gives "Permission denied (os error 13)".
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A parental rule set asks for a PIN even when pin_set is false. The service does the checking: a
// reply to verify_pin means accepted, and an exception, whatever its cause, means refused with its
// text as the reason.
UninstallGuardOutcome online(ipc::pipe_client::PipeClient& client, const std::optional<std::string>& pin,
                             const json& status) {
    const bool has_pin = status.is_object() && status.contains("pin_set") && status["pin_set"] == json(true);
    bool parental = false;
    if (status.is_object() && status.contains("ruleset") && status["ruleset"].is_object()) {
        const json& ruleset = status["ruleset"];
        parental = ruleset.contains("mode") && ruleset["mode"] == json("parental");
    }
    if (!has_pin && !parental) return {Kind::NoPinConfigured, {}};
    if (!pin) return {Kind::PinRequired, {}};
    try {
        client.request("verify_pin", json{{"pin", *pin}});
        return {Kind::PinAccepted, {}};
    } catch (const std::exception& e) {
        return {Kind::PinRefused, e.what()};
    }
}

}  // namespace

UninstallGuardPlaces UninstallGuardPlaces::defaults() { return {paths::data_dir(), platform::pipe_path()}; }

UninstallGuardOutcome uninstall_guard(const std::optional<std::string>& pin, std::ostream& err,
                                      const UninstallGuardPlaces& places) {
    std::optional<ipc::pipe_client::PipeClient> client;
    json status;
    try {
        client.emplace(ipc::pipe_client::connect(places.pipe_path));
        // Shares the try with the connection, so a service that accepts but does not answer
        // get_state is treated like one that cannot be reached.
        status = client->request("get_state", json::object());
    } catch (const std::exception& e) {
        client.reset();
        // The offline path records the attempt itself, so returning here does not lose it or
        // report it twice.
        return uninstall_guard_offline(pin, e.what(), err, places.data_dir);
    }

    const UninstallGuardOutcome outcome = online(*client, pin, status);
    if (auto reported = reported_outcome(outcome.kind)) {
        try {
            client->request("report_uninstall_attempt",
                            json{{"outcome", std::string(ipc::protocol::uninstall_outcome_name(*reported))}});
        } catch (const std::exception& e) {
            err << "Aviso: o serviço não registrou a tentativa de desinstalar (" << e.what()
                << "); guardando para enviar depois.\n";
            // The decision was made online and stands; only its report goes to the spool.
            record_uninstall_attempt_offline(outcome, err, places.data_dir);
        }
    }
    return outcome;
}

UninstallGuardOutcome uninstall_guard_offline(const std::optional<std::string>& pin, const std::string& reason,
                                              std::ostream& err, const fs::path& data_dir) {
    UninstallGuardOutcome outcome;
    const fs::path ruleset = data_dir / paths::kRulesetFile;
    bool parental = false;
    bool decided = false;

    std::ifstream in(ruleset, std::ios::binary);
    if (!in) {
        // Copied at once, because later library calls may change errno. ENOENT is no failure:
        // without a rule set file parental stays false, and the PIN file alone decides below.
        const int e = errno;
        if (e != ENOENT) {
            outcome = {Kind::Unverifiable, "serviço não respondeu (" + reason + ") e " + ruleset.string() +
                                               " não pôde ser lido (" + os_error_text(e) + ")"};
            decided = true;
        }
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            outcome = {Kind::Unverifiable, "serviço não respondeu (" + reason + ") e " + ruleset.string() +
                                               " não pôde ser lido (" + os_error_text(EIO) + ")"};
            decided = true;
        } else if (!config::is_valid_utf8(text.str())) {
            outcome = {Kind::Unverifiable, "serviço não respondeu (" + reason + ") e " + ruleset.string() +
                                               " não pôde ser lido (stream did not contain valid UTF-8)"};
            decided = true;
        } else {
            auto parsed = rules::store::parse_document(text.str());
            if (!parsed) {
                outcome = {Kind::Unverifiable, "serviço não respondeu (" + reason +
                                                   ") e o documento em disco não pôde ser interpretado (" +
                                                   parsed.error->text() + ")"};
                decided = true;
            } else {
                parental = parsed.document->mode == rules::RuleSetMode::Parental;
            }
        }
    }

    // decided is set only for Unverifiable, so a rule set that exists but cannot be read or parsed
    // ends the matter before the PIN is looked at.
    if (!decided) {
        const ipc::unlock::PinStore pins(data_dir / paths::kPinFile);
        // The same rule as in online. With a parental document, no verifier and no PIN given, the
        // outcome is PinRequired.
        const bool needed = parental || pins.has_document_verifier() || pins.has_local_verifier();
        if (!needed) {
            outcome = {Kind::NoPinConfigured, {}};
        } else if (!pin) {
            outcome = {Kind::PinRequired, {}};
        } else {
            try {
                ipc::unlock::verify_against_verifier(pins, *pin);
                outcome = {Kind::PinAccepted, {}};
            } catch (const std::exception& e) {
                outcome = {Kind::PinRefused, e.what()};
            }
        }
    }
    record_uninstall_attempt_offline(outcome, err, data_dir);
    return outcome;
}

void record_uninstall_attempt_offline(const UninstallGuardOutcome& outcome, std::ostream& err, const fs::path& data_dir) {
    const auto reported = reported_outcome(outcome.kind);
    if (!reported) return;
    // A spool that cannot be written only costs a warning, which keeps the guard's promise to end
    // in an outcome.
    try {
        sync::spool_uninstall_attempt(data_dir, ipc::protocol::uninstall_outcome_name(*reported));
    } catch (const std::exception& e) {
        err << "Aviso: não foi possível guardar a tentativa de desinstalar (" << e.what() << ").\n";
    }
}

}  // namespace murvello_service::service
