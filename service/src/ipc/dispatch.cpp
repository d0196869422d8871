// Request dispatch: one request line against the service's shared state.
#include "ipc/log.h"
#include "ipc/pipe_server.h"
#include "ipc/text.h"
#include "rules/categories.h"
#include "base/config.h"

#include <system_error>

namespace murvello_service::ipc::pipe_server {

namespace fs = std::filesystem;
using nlohmann::json;
using protocol::Reply;
using protocol::Request;
using unlock::FrictionType;
using unlock::UnlockFailure;

namespace {

// Turns one request line into one reply, calling the service only through ServiceHost. dispatch
// decodes the line, dispatch_request picks the handler by type, and the handler reads its payload,
// checks any proof it asks for, changes state and builds the reply. Refusals from the stores and
// the UnlockManager arrive as exceptions and are turned into failure replies here. The
// UnlockManager is used under its lock, while events and tamper reports go out after the lock is
// released. Besides the handlers, unlock_tick_loop runs until shutdown and publishes the tokens
// whose waiting time has ended.
Reply unlock_failure(const Request& r, const UnlockFailure& f) {
    return protocol::failure(r.id, f.error().code(), f.error().message());
}

Reply invalid(const Request& r, std::string message) {
    return protocol::failure(r.id, protocol::code::invalid_request, std::move(message));
}

// Step A under the UnlockManager lock, then step B: the brute-force report that
// the check may have left is taken under the lock and emitted after it.
std::optional<UnlockFailure> check_proof_and_report(ServiceHost& host, const std::optional<protocol::UnlockProof>& proof,
                                                    FrictionType requirement) {
    std::optional<UnlockFailure> failed;
    unlock::BruteforceReport report;
    {
        UnlockGuard guard = host.lock_unlock_manager();
        // The failure is caught while the guard is still held, so a wrong proof does not unwind
        // through it; a holder that fails ends the process. Catching it here also lets the report
        // be taken after a failed check.
        try {
            guard->check_proof(proof, requirement, host.pins());
        } catch (const UnlockFailure& f) {
            failed = f;
        }
        report = guard->take_bruteforce_report();
    }
    report_pin_bruteforce(host, report.pending, report.count);
    return failed;
}

// Keeps an absent value absent, so that optional fields can be normalised without a test at each
// call.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return config::trimmed(*value);
}

Reply do_hello(ServiceHost& host, ConnectionContext& ctx, const Request& r) {
    auto read = protocol::read_hello(r);
    // A hello whose payload cannot be read is not refused: it gets an empty payload, and the
    // defaults below fill in the version and the names written to the log.
    const protocol::HelloPayload hello = read.value.value_or(protocol::HelloPayload{});
    const std::uint64_t version = hello.protocol_version.value_or(protocol::kProtocolVersion);
    // The connection keeps this flag, and dispatch passes it to decode_request for each later
    // line.
    ctx.hello_done = true;
    log::info(log::kPipeServer, "handshake concluído",
              {{"cliente", hello.client_name.value_or("desconhecido")}, {"versao", hello.client_version.value_or("?")}});
    const bool enforcing = host.applied_document().has_value();
    return protocol::success(r.id, protocol::hello_reply_payload(
                                       version, enforcing,
                                       host.system_limitation()));
}

Reply do_ping(ServiceHost& host, const Request& r) {
    // Uptime comes from the steady clock, so setting the system time does not change it;
    // server_time in the reply is wall-clock time and does follow such a change.
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - host.started_at()).count();
    return protocol::success(r.id, json{{"pong", true},
                                        {"server_time", text::rfc3339_utc(std::chrono::system_clock::now())},
                                        {"uptime_seconds", uptime < 0 ? 0 : uptime}});
}

Reply do_apply_ruleset(ServiceHost& host, Request& r) {
    auto read = protocol::take_apply_ruleset(r);
    if (!read.value) return invalid(r, "payload de apply_ruleset inválido: " + read.error);
    std::string document_text;
    try {
        // dump() throws when a string in the tree is not valid UTF-8, which is answered as an
        // invalid document before the rule store is touched.
        document_text = read.value->document.dump();
    } catch (const std::exception& e) {
        return protocol::failure(r.id, protocol::code::invalid_document,
                                 std::string("documento não pôde ser reserializado: ") + e.what());
    }
    // The text is what the rule store reads; the tree, many times its size, goes now.
    read.value.reset();
    AppliedDocument applied;
    try {
        // A refusal returns before any of the later steps, so the verifier, snapshot and filters
        // are left alone.
        applied = host.apply_ruleset(document_text);
    } catch (const StoreRefusal& refusal) {
        log::warn(log::kPipeServer, "apply_ruleset recusado; documento anterior mantido", {{"error", refusal.what()}});
        return protocol::failure(r.id, refusal.code(), refusal.client_message());
    }
    import_parental_verifier(host, applied);
    // The snapshot is rebuilt once the store has accepted the document, and before the filters are
    // applied. What it returns becomes "enforcing" in the reply.
    const bool enforcing = host.refresh_enforcement_snapshot();
    // A filter failure does not undo the rule set: the reply still says applied, with the text in
    // wfp_warning, which is null when the filters went in.
    const auto warning = reapply_filters(host);
    host.emit_service_health(
        true, json{{"reason", "ruleset_applied"}, {"ruleset_id", applied.ruleset_id}, {"version", applied.version}});
    return protocol::success(r.id, json{{"applied", true},
                                        {"enforcing", enforcing},
                                        {"rules_count", applied.rules_count},
                                        {"ruleset_id", applied.ruleset_id},
                                        {"version", applied.version},
                                        {"wfp_warning", warning ? json(*warning) : json(nullptr)}});
}

Reply do_clear_ruleset(ServiceHost& host, const Request& r) {
    auto read = protocol::read_clear_ruleset(r);
    // An unreadable payload counts as a missing proof, so the request is still judged against the
    // requirement and not turned away for its format.
    const std::optional<protocol::UnlockProof> proof = read.value ? read.value->proof : std::nullopt;
    // Read before anything is cleared, because the requirement comes from the applied document
    // that this request removes.
    const UnlockRequirement need = unlock_requirement(host);
    if (auto failed = check_proof_and_report(host, proof, need.requirement)) {
        log::warn(log::kPipeServer, "clear_ruleset recusado",
                  {{"error", failed->what()}, {"requisito", unlock::friction_name(need.requirement)}});
        return unlock_failure(r, *failed);
    }
    try {
        host.clear_ruleset();
    } catch (const StoreRefusal& refusal) {
        return protocol::failure(r.id, protocol::code::internal, refusal.client_message());
    }
    try {
        // From here on the rule set is already gone, so a failure to drop the verifier or the
        // filters is logged and the request still succeeds.
        host.pins().store_verifier(std::nullopt);
    } catch (const std::exception& e) {
        log::error(log::kPipeServer, "falha ao remover o verificador do PIN parental", {{"error", e.what()}});
    }
    // Until this rebuild, applied_document may still report the cleared document, and
    // unlock_requirement would go on deriving a requirement from it.
    host.refresh_enforcement_snapshot();
    if (auto error = host.remove_filters()) {
        log::error(log::kPipeServer, "falha ao remover filtros WFP após clear_ruleset", {{"error", *error}});
    }
    if (host.manage_system_dns()) host.restore_system_dns();
    host.emit_service_health(true, json{{"reason", "ruleset_cleared"}});
    return protocol::success(r.id, json{{"cleared", true}});
}

Reply do_set_pin(ServiceHost& host, const Request& r) {
    auto read = protocol::read_set_pin(r);
    if (!read.value) return invalid(r, "payload de set_pin inválido: esperado { pin: string }");
    const UnlockRequirement need = unlock_requirement(host);
    // With a parental document the verifier is the one import_parental_verifier stores, so a local
    // change is refused before any PIN is checked.
    if (need.parental) return invalid(r, std::string(protocol::msg::parental_pin_locked));
    // Held until the function returns, so that finding a verifier, checking the current PIN and
    // storing the new one form one step. Otherwise two requests could both see no verifier and
    // both set a PIN without proof. The UnlockManager lock is taken while this is held; taking the
    // two in the opposite order elsewhere could deadlock.
    auto serial = host.pins().serialise_changes();
    if (host.pins().has_local_verifier()) {
        // Asks for the PIN itself whatever friction the document sets, since it is the PIN that is
        // being replaced. With no local verifier yet, the first PIN needs no proof.
        if (auto failed = check_proof_and_report(host, read.value->current_proof, FrictionType::pin)) {
            return unlock_failure(r, *failed);
        }
    }
    try {
        const std::string verifier = host.pins().set_pin(read.value->pin);
        return protocol::success(r.id, json{{"argon2_hash", verifier}, {"pin_set", true}});
    } catch (const UnlockFailure& f) {
        return unlock_failure(r, f);
    }
}

// Uses the set_pin payload reader but only computes the hash: it takes no host and stores nothing.
Reply do_hash_pin(const Request& r) {
    auto read = protocol::read_set_pin(r);
    if (!read.value) return invalid(r, "payload de hash_pin inválido: esperado { pin: string }");
    try {
        return protocol::success(r.id, json{{"argon2_hash", unlock::hash_pin(read.value->pin)}});
    } catch (const UnlockFailure& f) {
        return unlock_failure(r, f);
    }
}

Reply do_begin_unlock(ServiceHost& host, const Request& r) {
    // Worked out before the lock is taken, so reading the applied document does not lengthen the
    // time the UnlockManager is held.
    const UnlockRequirement need = unlock_requirement(host);
    unlock::BeginResult begun;
    {
        UnlockGuard guard = host.lock_unlock_manager();
        try {
            begun = guard->begin_unlock(need.parental, need.friction, host.pins());
        } catch (const UnlockFailure& f) {
            return unlock_failure(r, f);
        }
    }
    // A token is present here only when no wait is left. Otherwise the reply carries a null token,
    // and unlock_tick_loop later publishes unlock_ready with the nonce, which lets the client
    // match the event to this reply.
    if (begun.token) {
        host.publish(ServiceEvent{EventKind::unlock_ready, std::chrono::system_clock::now(),
                                  json{{"delay_seconds", begun.delay_seconds},
                                       {"nonce", begun.nonce},
                                       {"token", *begun.token}}});
    }
    return protocol::success(r.id, json{{"clock", "monotonic"},
                                        {"delay_seconds", begun.delay_seconds},
                                        {"nonce", begun.nonce},
                                        {"requirement", unlock::friction_name(begun.kind)},
                                        {"token", begun.token ? json(*begun.token) : json(nullptr)}});
}

Reply do_verify_pin(ServiceHost& host, const Request& r) {
    auto read = protocol::read_verify_pin(r);
    if (!read.value) return invalid(r, "payload de verify_pin inválido: esperado { pin: string }");
    std::string token;
    // Follows the same order as check_proof_and_report: catch under the lock, take the report,
    // release, emit, and only then answer. It is written out here because success yields a token.
    std::optional<UnlockFailure> failed;
    unlock::BruteforceReport report;
    {
        UnlockGuard guard = host.lock_unlock_manager();
        try {
            token = guard->verify_pin(host.pins(), read.value->pin);
        } catch (const UnlockFailure& f) {
            failed = f;
        }
        report = guard->take_bruteforce_report();
    }
    report_pin_bruteforce(host, report.pending, report.count);
    if (failed) return unlock_failure(r, *failed);
    return protocol::success(r.id, json{{"token", token}, {"verified", true}});
}

// The log gets what(), which may say more than the client is told; the reply carries only
// client_message().
Reply blocklist_refused(const Request& r, const StoreRefusal& refusal) {
    log::warn(log::kPipeServer, "update_blocklist recusado", {{"error", refusal.what()}});
    return protocol::failure(r.id, refusal.code(), refusal.client_message());
}

Reply do_update_blocklist(ServiceHost& host, ConnectionContext& ctx, const Request& r) {
    auto read = protocol::read_update_blocklist(r);
    if (!read.value) return invalid(r, "payload de update_blocklist inválido: " + read.error);
    const auto& p = *read.value;
    // A list the store would refuse is refused while it is first read, before
    // any copy of it is made: a client sending such lists over and over must
    // not fill the data folder with copies that are thrown away.
    std::optional<rules::categories::ListCheck> check;
    try {
        // Category and digest go in before the file is opened, so a refusal at this point leaves
        // no staged file behind.
        check.emplace(p.category, p.sha256);
    } catch (const rules::categories::CategoryError& e) {
        return blocklist_refused(r, category_refusal(e));
    }
    // The service reads the list with the client's own rights: a private copy,
    // made through a walk that refuses links, is what the category store installs.
    const fs::path staged = host.data_dir() / (".blocklist-" + text::random_hex_32() + ".staging");
    // Set up before the copy starts, so every way out from here on, including a failed or partial
    // copy, removes the staged file. The error code overload keeps the destructor from throwing
    // when the file is not there.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } cleanup{staged};
    try {
        platform::copy_file_as_client(ctx.peer, fs::path(p.path), staged, rules::categories::kMaxListBytes,
                                      [&check](std::string_view piece) {
                                          // An empty piece marks the end of the file, and only
                                          // then is the check completed; the other pieces are fed
                                          // in as they are read.
                                          if (piece.empty()) {
                                              check->finish();
                                          } else {
                                              check->feed(piece);
                                          }
                                      });
    } catch (const rules::categories::CategoryError& e) {
        return blocklist_refused(r, category_refusal(e));
    } catch (const std::exception& e) {
        const std::string message = std::string("arquivo de blocklist não encontrado ou ilegível: ") + e.what();
        log::warn(log::kPipeServer, "update_blocklist recusado", {{"error", message}});
        return protocol::failure(r.id, protocol::code::internal, message);
    }
    BlocklistInstalled installed;
    try {
        // The digest is passed along again, so the store is given the expected value together with
        // the staged copy.
        installed = host.install_blocklist(p.category, p.version, staged, p.sha256);
    } catch (const StoreRefusal& refusal) {
        return blocklist_refused(r, refusal);
    }
    // Done before the event goes out, so a subscriber that reacts to blocklist_updated finds the
    // snapshot already rebuilt.
    host.refresh_enforcement_snapshot();
    json detail{{"category", installed.category},
                {"domain_count", installed.domain_count},
                {"version", installed.version}};
    host.publish(ServiceEvent{EventKind::blocklist_updated, std::chrono::system_clock::now(), detail});
    return protocol::success(r.id, detail);
}

Reply do_set_cloud_config(ServiceHost& host, const Request& r) {
    auto read = protocol::read_set_cloud_config(r);
    if (!read.value) return invalid(r, "payload de set_cloud_config inválido");
    CloudSettings next{trimmed(read.value->supabase_url), trimmed(read.value->supabase_anon_key),
                       trimmed(read.value->device_token)};
    const auto serial = host.lock_cloud_config();
    const CloudSettings current = host.cloud_credential();
    // Both sides are compared after trimming the new values, and a match returns before any proof
    // is asked for, so a client may resend the same settings freely.
    if (next == current) {
        return protocol::success(r.id, json{{"changed", false}, {"cloud_configured", current.complete()}});
    }
    // Proof is needed only to replace a complete credential; filling in a missing or partial one
    // is open. The cloud lock is still held while the UnlockManager lock is taken, so no code
    // should take them the other way round.
    if (current.complete()) {
        const UnlockRequirement need = unlock_requirement(host);
        if (auto failed = check_proof_and_report(host, read.value->proof, need.requirement)) {
            log::warn(log::kPipeServer, "set_cloud_config recusado",
                      {{"error", failed->what()}, {"requisito", unlock::friction_name(need.requirement)}});
            return unlock_failure(r, *failed);
        }
    }
    try {
        host.apply_cloud_settings(next);
    } catch (const std::exception& e) {
        return protocol::failure(r.id, protocol::code::internal, std::string("falha ao persistir: ") + e.what());
    }
    return protocol::success(r.id, json{{"changed", true}, {"cloud_configured", next.complete()}});
}

Reply do_report_uninstall_attempt(ServiceHost& host, const Request& r) {
    auto read = protocol::read_report_uninstall_attempt(r);
    if (!read.value) return invalid(r, std::string(protocol::msg::uninstall_payload));
    // False means this outcome was already recorded within its window; the reply then says
    // reported is false and no second tamper event goes out.
    const bool reported = host.record_uninstall_outcome(read.value->outcome);
    if (reported) {
        host.emit_tamper("uninstall_attempt", protocol::uninstall_outcome_detail(read.value->outcome, "uninstaller"));
    }
    return protocol::success(r.id, json{{"reported", reported}});
}

}  // namespace

UnlockRequirement unlock_requirement(ServiceHost& host) {
    UnlockRequirement out;
    const auto document = host.applied_document();
    if (!document) return out;
    // Parental mode wins over friction: a document with both yields a PIN requirement and leaves
    // friction empty. Without friction the requirement is none, and without a document the struct
    // keeps its defaults.
    if (document->parental) {
        out.parental = true;
        out.requirement = FrictionType::pin;
        return out;
    }
    out.friction = document->friction;
    out.requirement = document->friction ? document->friction->type : FrictionType::none;
    return out;
}

std::optional<std::string> reapply_filters(ServiceHost& host) {
    const auto failure = host.apply_filters();
    if (!failure) return std::nullopt;
    const std::string warning = "filtros WFP não puderam ser aplicados: " + *failure;
    log::error(log::kPipeServer, "falha ao reconciliar filtros WFP", {{"error", *failure}});
    // apply_filters has already recorded the new filter state, so this comes after it and stores
    // the prefixed text, the same one the caller puts in its reply.
    host.record_filter_error(warning);
    return warning;
}

void import_parental_verifier(ServiceHost& host, const AppliedDocument& document) {
    // A document that is not parental or carries no hash leaves the stored verifier as it was.
    if (!document.parental || !document.parental_pin_hash) return;
    try {
        // A failure is only logged, so do_apply_ruleset goes on to the snapshot and filters.
        host.pins().store_verifier(*document.parental_pin_hash);
    } catch (const std::exception& e) {
        log::error(log::kPipeServer, "falha ao gravar o verificador do PIN parental", {{"error", e.what()}});
    }
}

void report_pin_bruteforce(ServiceHost& host, bool pending, std::uint32_t count) {
    // Callers pass on whatever they took from the UnlockManager, so most calls may have nothing
    // pending and end here.
    if (!pending) return;
    host.emit_tamper("pin_bruteforce", json{{"consecutive_failures", count}, {"free_attempts", unlock::kFreeAttempts}});
}

void unlock_tick_loop(ServiceHost& host) {
    while (!host.shutdown_requested()) {
        std::vector<unlock::UnlockManager::Ready> ready;
        {
            UnlockGuard guard = host.lock_unlock_manager();
            // Finished waits are collected under the lock and published after it is released, so
            // slow publishing does not hold up PIN checks.
            ready = guard->tick();
        }
        for (const auto& r : ready) {
            log::info(log::kPipeServer, "fricção concluída; token de desbloqueio emitido",
                      {{"espera_segundos", r.delay_seconds}});
            host.publish(ServiceEvent{EventKind::unlock_ready, std::chrono::system_clock::now(),
                                      json{{"delay_seconds", r.delay_seconds}, {"nonce", r.nonce}, {"token", r.token}}});
        }
        // Doubles as the pause between ticks and the way out: shutdown ends the wait early, and a
        // finished wait is noticed about a second late at most.
        if (host.wait_shutdown(std::chrono::seconds(1))) return;
    }
}

namespace {

DispatchResult dispatch_request(ServiceHost& host, ConnectionContext& context, Request& r) {
    using protocol::RequestType;
    // The flag beside each reply is true only for subscribe_events. There is no default case, so
    // compilers that check enum switches can point out a type added without a handler.
    switch (r.type) {
        case RequestType::hello: return {do_hello(host, context, r), false};
        case RequestType::ping: return {do_ping(host, r), false};
        case RequestType::get_state: return {protocol::success(r.id, host.get_state_json()), false};
        case RequestType::apply_ruleset: return {do_apply_ruleset(host, r), false};
        case RequestType::clear_ruleset: return {do_clear_ruleset(host, r), false};
        case RequestType::set_pin: return {do_set_pin(host, r), false};
        case RequestType::hash_pin: return {do_hash_pin(r), false};
        case RequestType::begin_unlock: return {do_begin_unlock(host, r), false};
        case RequestType::verify_pin: return {do_verify_pin(host, r), false};
        case RequestType::update_blocklist: return {do_update_blocklist(host, context, r), false};
        case RequestType::subscribe_events: return {protocol::success(r.id, json{{"subscribed", true}}), true};
        case RequestType::set_cloud_config: return {do_set_cloud_config(host, r), false};
        case RequestType::report_uninstall_attempt: return {do_report_uninstall_attempt(host, r), false};
        case RequestType::none: break;
    }
    return {protocol::failure(r.id, protocol::code::invalid_request, "tipo de requisição desconhecido: '" + r.type_name + "'"),
            false};
}

}  // namespace

DispatchResult dispatch(ServiceHost& host, ConnectionContext& context, std::string_view line) {
    // Exactly one of refusal and request is used: a refused line returns before the request is
    // dereferenced.
    protocol::Decoded decoded = protocol::decode_request(line, context.hello_done);
    if (decoded.refusal) return DispatchResult{std::move(*decoded.refusal), false};
    Request& r = *decoded.request;
    if (r.once && context.once_replies && protocol::changes_state(r.type)) {
        // A resend comes from the process that sent the first: keyed by it as
        // well as by user, another program (on Windows every client reads as
        // one user here) can never be handed a reply it did not ask for.
        const std::string key = std::to_string(context.peer.uid) + '\n' + std::to_string(context.peer.pid) + '\n' +
                                r.type_name + '\n' + r.id;
        // With uid 1000, pid 42, type set_pin and id 7 the key is those four values joined by
        // newlines. Only the reply is kept and the flag is fixed at false, so a request that
        // starts a subscription must not take this path.
        return {context.once_replies->run(key, [&] { return dispatch_request(host, context, r).reply; }), false};
    }
    return dispatch_request(host, context, r);
}

}  // namespace murvello_service::ipc::pipe_server

namespace murvello_service::ipc {

StoreRefusal category_refusal(const rules::categories::CategoryError& e) {
    using K = rules::categories::CategoryError::Kind;
    // Internal is the starting value, which the I/O and corrupt index cases keep; a wrong or
    // malformed digest becomes checksum_mismatch and an unknown category invalid_request.
    std::string_view code = protocol::code::internal;
    switch (e.kind()) {
        case K::ChecksumMismatch:
        case K::MalformedSha256: code = protocol::code::checksum_mismatch; break;
        case K::UnknownCategory: code = protocol::code::invalid_request; break;
        case K::Io:
        case K::CorruptIndex: break;
    }
    // The argument order matters: the client's text comes second and the fuller log text third,
    // and swapping them would send the client the log text.
    return StoreRefusal(std::string(code), rules::categories::describe_error_for_client(e),
                        rules::categories::describe_error(e));
}

}  // namespace murvello_service::ipc
