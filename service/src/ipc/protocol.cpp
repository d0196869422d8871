/*
 * Turns one request line of JSON into a typed request or a ready-made refusal, and turns replies
 * back into single lines. decode_request checks the envelope and keeps the parsed line inside the
 * Request, because the payload readers need it later to find repeated keys. The caller then picks
 * the read_ or take_ function that fits the request type, and gets either a value or an error
 * text. Input problems are reported through return values, with messages in Portuguese. The
 * functions keep no state between calls, so whether the hello exchange has taken place is passed
 * in by the caller.
 */
#include "ipc/protocol.h"

#include <array>
#include <utility>

namespace murvello_service::ipc::protocol {

using nlohmann::json;

namespace {

// The position of each name is the numeric value of its RequestType, since both lookups cast
// between index and enum. For example "set_pin" sits at index 5 and RequestType::set_pin is 5.
// Inserting or reordering a name here without the same change in the enum would make requests
// decode as the wrong type.
constexpr std::array<std::string_view, 13> kRequestNames = {
    "hello",          "ping",       "get_state",        "apply_ruleset",           "clear_ruleset",
    "set_pin",        "hash_pin",   "begin_unlock",     "verify_pin",              "update_blocklist",
    "subscribe_events", "set_cloud_config", "report_uninstall_attempt",
};

// JSON pointer from the root of the whole line, not from the payload, because repeated keys are
// looked up in the parse result of the full line.
constexpr std::string_view kPayload = "/payload";

// Wraps reasons found before the request id is accepted for echoing; decode_request sends them all
// with an empty id.
std::string unreadable(std::string_view reason) {
    return "mensagem não é um JSON válido: " + std::string(reason);
}

// Reads an optional string member: absent and null give nothing.
bool optional_string(const json& obj, const char* key, std::optional<std::string>& out, std::string& error) {
    auto it = obj.find(key);
    // `out` is left untouched here, so success alone doesn't mean a value was read. False is
    // returned only for a member of the wrong type.
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) {
        error = std::string("campo '") + key + "' deveria ser string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Builds on optional_string, so an explicit null is reported as missing ("ausente") and not as a
// wrong type. An empty string counts as present.
bool required_string(const json& obj, const char* key, std::string& out, std::string& error) {
    std::optional<std::string> value;
    if (!optional_string(obj, key, value, error)) return false;
    if (!value) {
        error = std::string("campo '") + key + "' ausente";
        return false;
    }
    out = std::move(*value);
    return true;
}

// True means a duplicate was found and `error` is filled, the reverse of the reading helpers,
// where true means success. Only the listed keys are looked at, directly under the object that
// `pointer` names; the first one found in list order is reported.
bool repeated_any(const json_tree::ParseResult& parsed, std::string_view pointer,
                  std::initializer_list<std::string_view> keys, std::string& error) {
    for (auto key : keys) {
        if (parsed.repeated(pointer, key)) {
            error = "campo duplicado '" + std::string(key) + "'";
            return true;
        }
    }
    return false;
}

// Reads an unlock proof at `pointer` (an object, or the array form [kind, token, pin]).
bool read_proof(const json_tree::ParseResult& parsed, const std::string& pointer, const json& value,
                std::optional<UnlockProof>& out, std::string& error) {
    // A null proof counts as no proof: success, with `out` left empty.
    if (value.is_null()) return true;
    UnlockProof proof;
    json kind, token, pin;
    // The array form is positional and always needs three slots, so an unused one is sent as null:
    // ["pin", null, "1234"] gives kind pin, no token and pin "1234". It has no keys, so the
    // repeated-key check applies to the object form only.
    if (value.is_array()) {
        if (value.size() != 3) {
            error = "prova em forma de lista precisa de 3 elementos";
            return false;
        }
        kind = value[0];
        token = value[1];
        pin = value[2];
    } else if (value.is_object()) {
        if (repeated_any(parsed, pointer, {"kind", "token", "pin"}, error)) return false;
        // The contains() tests are needed because operator[] on a const json must not be given a
        // key that is absent. A missing member becomes a null json, the same as an empty slot in
        // the array form, so both forms share the checks below.
        kind = value.contains("kind") ? value["kind"] : json();
        token = value.contains("token") ? value["token"] : json();
        pin = value.contains("pin") ? value["pin"] : json();
        // Separates an absent kind from a null one: absent is reported as missing here, while null
        // falls through to the wrong-type message below.
        if (!value.contains("kind")) {
            error = "campo 'kind' ausente";
            return false;
        }
    } else {
        error = "prova deveria ser um objeto";
        return false;
    }
    if (!kind.is_string()) {
        error = "campo 'kind' deveria ser string";
        return false;
    }
    const auto k = kind.get<std::string>();
    if (k == "pin") proof.kind = ProofKind::pin;
    else if (k == "friction") proof.kind = ProofKind::friction;
    else {
        error = "tipo de prova desconhecido: '" + k + "'";
        return false;
    }
    // Token and pin are each optional whatever the kind is, so code that uses the proof has to
    // check that the one it needs is there.
    if (!token.is_null()) {
        if (!token.is_string()) {
            error = "campo 'token' deveria ser string";
            return false;
        }
        proof.token = token.get<std::string>();
    }
    if (!pin.is_null()) {
        if (!pin.is_string()) {
            error = "campo 'pin' deveria ser string";
            return false;
        }
        proof.pin = pin.get<std::string>();
    }
    // Assigned only after every check has passed, so a refused proof leaves `out` as it was.
    out = std::move(proof);
    return true;
}

// First step of the payload readers. decode_request has already turned an absent or null payload
// into {}, so such a request passes here and is refused later only if the reader requires a field.
// Arrays, strings and numbers are refused.
bool payload_object(const Request& r, std::initializer_list<std::string_view> keys, std::string& error) {
    if (!r.payload.is_object()) {
        error = "esperado um objeto";
        return false;
    }
    return !repeated_any(r.parsed, kPayload, keys, error);
}

}  // namespace

// Exact, case-sensitive match; the index found is the enum value.
RequestType request_type_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kRequestNames.size(); ++i) {
        if (kRequestNames[i] == name) return static_cast<RequestType>(i);
    }
    return RequestType::none;
}

std::string_view request_type_name(RequestType type) {
    const auto i = static_cast<std::size_t>(type);
    // RequestType::none is 13, one past the last index, so it gives an empty view like any other
    // value out of range.
    return i < kRequestNames.size() ? kRequestNames[i] : std::string_view{};
}

Reply success(std::string id, json payload) {
    Reply r;
    r.id = std::move(id);
    r.ok = true;
    r.payload = std::move(payload);
    return r;
}

Reply failure(std::string id, std::string_view code, std::string message) {
    Reply r;
    r.id = std::move(id);
    r.ok = false;
    r.error = ReplyError{std::string(code), std::move(message)};
    return r;
}

Reply transport_error(std::string message) { return failure("", code::invalid_request, std::move(message)); }

// The envelope is assembled by hand because nlohmann::json keeps object keys sorted by default,
// which would put "id" before "v". A success with an empty object payload and id "a" gives
// {"v":1,"id":"a","type":"result","ok":true,"payload":{}} and a line feed. `error` and `payload`
// are written independently of `ok`, so the fields must agree; success() and failure() build
// replies where they do.
std::string reply_line(const Reply& reply) {
    std::string out;
    out.reserve(128);
    out += "{\"v\":";
    out += std::to_string(reply.v);
    out += ",\"id\":";
    out += json_tree::dump_compact(json(reply.id));
    out += ",\"type\":\"result\",\"ok\":";
    out += reply.ok ? "true" : "false";
    if (reply.error) {
        out += ",\"error\":{\"code\":";
        out += json_tree::dump_compact(json(reply.error->code));
        out += ",\"message\":";
        out += json_tree::dump_compact(json(reply.error->message));
        out += '}';
    }
    if (reply.payload) {
        out += ",\"payload\":";
        out += reply.payload->dump();  // strict: a payload that cannot be written is the caller's failure
    }
    // The only raw line feed in the payload's neighbourhood is this one: dump() without an indent
    // adds no line breaks and escapes those inside strings, so the line feed can mark the end of
    // the reply.
    out += "}\n";
    return out;
}

// The order of the checks decides which error a client sees when several things are wrong, and
// whether its id is echoed. Refusals up to the id length check carry an empty id, even if the line
// held a usable one.
Decoded decode_request(std::string_view line, bool hello_done) {
    Decoded d;
    json_tree::ParseResult parsed = json_tree::parse(line);
    if (!parsed.ok) {
        d.refusal = failure("", code::invalid_request, unreadable(parsed.error));
        return d;
    }
    json& env = parsed.value;
    if (!env.is_object()) {
        d.refusal = failure("", code::invalid_request, unreadable("esperado um objeto JSON"));
        return d;
    }
    std::string err;
    // The empty pointer names the root object, so this covers envelope keys only. Repeats inside
    // the payload are left to the payload readers.
    if (repeated_any(parsed, "", {"v", "id", "type", "payload"}, err)) {
        d.refusal = failure("", code::invalid_request, unreadable(err));
        return d;
    }
    // Left empty when "v" is absent or null, which is refused further down, once the id is known
    // and can be echoed.
    std::optional<std::uint64_t> v;
    if (auto it = env.find("v"); it != env.end() && !it->is_null()) {
        // nlohmann::json stores integers as either signed or unsigned, so both are accepted; -1
        // and 1.5 are refused.
        if (it->is_number_unsigned()) v = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) v = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else {
            d.refusal = failure("", code::invalid_request, unreadable("campo 'v' deveria ser um inteiro não negativo"));
            return d;
        }
    }
    std::optional<std::string> id, type;
    if (!optional_string(env, "id", id, err) || !optional_string(env, "type", type, err)) {
        d.refusal = failure("", code::invalid_request, unreadable(err));
        return d;
    }
    // Ids are short (the app's are 36 characters); a long one would be echoed
    // in the reply and kept with the "once" replies.
    if (id && id->size() > kMaxRequestIdBytes) {
        // Refused with an empty id so that the long one isn't sent back. The limit counts bytes,
        // not characters: 128 passes and 129 doesn't.
        d.refusal = failure("", code::invalid_request,
                            "campo 'id' longo demais: no máximo " + std::to_string(kMaxRequestIdBytes) + " bytes");
        return d;
    }
    // From here on refusals carry the client's id, so it can match them to its request. A missing
    // id becomes empty here and is itself refused only after the version checks.
    const std::string reply_id = id.value_or("");
    if (!v) {
        d.refusal = failure(reply_id, code::invalid_request, "campo 'v' ausente");
        return d;
    }
    // Comes before the checks for a missing id or type, so a client speaking a later version is
    // told about the version and not about the shape of its envelope. With v = 2 the code is
    // unsupported_version; v = 0 is invalid_request.
    if (*v > kProtocolVersion) {
        d.refusal = failure(reply_id, code::unsupported_version,
                            "protocolo v" + std::to_string(*v) + " não é suportado; este serviço fala no máximo v1");
        return d;
    }
    if (*v == 0) {
        d.refusal = failure(reply_id, code::invalid_request, "campo 'v' inválido: 0");
        return d;
    }
    if (!id) {
        d.refusal = failure("", code::invalid_request, "campo 'id' ausente");
        return d;
    }
    if (!type) {
        d.refusal = failure(reply_id, code::invalid_request, "campo 'type' ausente");
        return d;
    }
    const RequestType rt = request_type_from_name(*type);
    if (rt == RequestType::none) {
        d.refusal = failure(reply_id, code::invalid_request, "tipo de requisição desconhecido: '" + *type + "'");
        return d;
    }
    // Values below 2 are hello and ping, the two requests allowed before the hello exchange. This
    // relies on their places in the enum, so a type numbered 0 or 1 would skip the check.
    if (static_cast<int>(rt) >= 2 && !hello_done) {
        d.refusal = failure(reply_id, code::invalid_request, std::string(msg::hello_first));
        return d;
    }
    Request r;
    r.id = reply_id;
    r.type = rt;
    r.type_name = *type;
    auto it = env.find("payload");
    // Moved, not copied: the envelope is not looked at again, only its repeated keys.
    r.payload = (it == env.end() || it->is_null()) ? json::object() : std::move(*it);
    if (auto once = env.find("once"); once != env.end()) r.once = once->is_boolean() && once->get<bool>();
    // Has to stay after the last use of `env`, which is a reference into `parsed`. By now the
    // payload has been moved out, so readers must take it from r.payload and use r.parsed only to
    // look for repeated keys.
    r.parsed = std::move(parsed);
    d.request = std::move(r);
    return d;
}

bool changes_state(RequestType type) {
    // Every enumerator is listed and there is no default, which lets compilers that check enum
    // switches warn when a new type isn't classified. The return after the switch handles values
    // outside the enum.
    switch (type) {
        case RequestType::apply_ruleset:
        case RequestType::clear_ruleset:
        case RequestType::set_pin:
        case RequestType::begin_unlock:
        case RequestType::verify_pin:
        case RequestType::update_blocklist:
        case RequestType::set_cloud_config:
        case RequestType::report_uninstall_attempt: return true;
        case RequestType::hello:
        case RequestType::ping:
        case RequestType::get_state:
        case RequestType::hash_pin:
        case RequestType::subscribe_events:
        case RequestType::none: return false;
    }
    return false;
}

// These names are also what read_report_uninstall_attempt compares against, so changing one
// changes both what is written and what is accepted.
std::string_view uninstall_outcome_name(UninstallOutcome outcome) {
    switch (outcome) {
        case UninstallOutcome::pin_required: return "pin_required";
        case UninstallOutcome::pin_rejected: return "pin_rejected";
        case UninstallOutcome::pin_accepted: return "pin_accepted";
        case UninstallOutcome::unverifiable: return "unverifiable";
    }
    return "unverifiable";
}

json uninstall_outcome_detail(UninstallOutcome outcome, std::string_view source) {
    return json{{"outcome", uninstall_outcome_name(outcome)}, {"source", source}};
}

// Every field is optional, so an empty payload succeeds with nothing set. The version number is
// checked for type only; hello_reply_payload caps the one sent back.
PayloadResult<HelloPayload> read_hello(const Request& r) {
    PayloadResult<HelloPayload> out;
    if (!payload_object(r, {"protocol_version", "client_name", "client_version"}, out.error)) return out;
    HelloPayload p;
    if (auto it = r.payload.find("protocol_version"); it != r.payload.end() && !it->is_null()) {
        if (it->is_number_unsigned()) p.protocol_version = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) p.protocol_version = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else {
            out.error = "campo 'protocol_version' deveria ser um inteiro não negativo";
            return out;
        }
    }
    if (!optional_string(r.payload, "client_name", p.client_name, out.error) ||
        !optional_string(r.payload, "client_version", p.client_version, out.error)) {
        return out;
    }
    // Set only on the success path, here as in the other readers, so callers can tell success by
    // whether `value` is present.
    out.value = std::move(p);
    return out;
}

namespace {

// Only presence is tested: unlike the string fields, a null document counts as present and is
// passed on as a null json.
bool has_document(const Request& r, std::string& error) {
    if (!payload_object(r, {"document"}, error)) return false;
    if (!r.payload.contains("document")) {
        error = "campo 'document' ausente";
        return false;
    }
    return true;
}

}  // namespace

PayloadResult<ApplyRulesetPayload> read_apply_ruleset(const Request& r) {
    PayloadResult<ApplyRulesetPayload> out;
    if (has_document(r, out.error)) out.value = ApplyRulesetPayload{r.payload.at("document")};
    return out;
}

PayloadResult<ApplyRulesetPayload> take_apply_ruleset(Request& r) {
    PayloadResult<ApplyRulesetPayload> out;
    // The moved-from member stays in the payload as null, so a second call would still succeed but
    // give a null document. Take it once, after any other use of the document.
    if (has_document(r, out.error)) out.value = ApplyRulesetPayload{std::move(r.payload.at("document"))};
    return out;
}

// A missing proof isn't an error here; it leaves p.proof empty, and the caller decides whether one
// was needed.
PayloadResult<ClearRulesetPayload> read_clear_ruleset(const Request& r) {
    PayloadResult<ClearRulesetPayload> out;
    if (!payload_object(r, {"proof"}, out.error)) return out;
    ClearRulesetPayload p;
    if (auto it = r.payload.find("proof"); it != r.payload.end()) {
        // The pointer must name the same place as the value passed with it, or repeated keys
        // inside the proof would be looked up in the wrong object.
        if (!read_proof(r.parsed, "/payload/proof", *it, p.proof, out.error)) return out;
    }
    out.value = std::move(p);
    return out;
}

PayloadResult<SetPinPayload> read_set_pin(const Request& r) {
    PayloadResult<SetPinPayload> out;
    if (!payload_object(r, {"pin", "current_proof"}, out.error)) return out;
    SetPinPayload p;
    // Only presence and type are checked; no rule on length or digits is applied at this point.
    if (!required_string(r.payload, "pin", p.pin, out.error)) return out;
    if (auto it = r.payload.find("current_proof"); it != r.payload.end()) {
        if (!read_proof(r.parsed, "/payload/current_proof", *it, p.current_proof, out.error)) return out;
    }
    out.value = std::move(p);
    return out;
}

PayloadResult<VerifyPinPayload> read_verify_pin(const Request& r) {
    PayloadResult<VerifyPinPayload> out;
    if (!payload_object(r, {"pin"}, out.error)) return out;
    VerifyPinPayload p;
    if (!required_string(r.payload, "pin", p.pin, out.error)) return out;
    out.value = std::move(p);
    return out;
}

PayloadResult<UpdateBlocklistPayload> read_update_blocklist(const Request& r) {
    PayloadResult<UpdateBlocklistPayload> out;
    if (!payload_object(r, {"category", "version", "path", "sha256"}, out.error)) return out;
    UpdateBlocklistPayload p;
    // Evaluation stops at the first failure, so the error names the first bad field in this order:
    // an empty payload reports 'category'. The version is a string, and a JSON number is refused.
    if (!required_string(r.payload, "category", p.category, out.error) ||
        !required_string(r.payload, "version", p.version, out.error) ||
        !required_string(r.payload, "path", p.path, out.error) ||
        !required_string(r.payload, "sha256", p.sha256, out.error)) {
        return out;
    }
    out.value = std::move(p);
    return out;
}

PayloadResult<SetCloudConfigPayload> read_set_cloud_config(const Request& r) {
    PayloadResult<SetCloudConfigPayload> out;
    if (!payload_object(r, {"supabase_url", "supabase_anon_key", "device_token", "proof"}, out.error)) return out;
    SetCloudConfigPayload p;
    // Absent and null both leave a field empty, so the caller can't tell them apart, while an
    // empty string arrives as a value.
    if (!optional_string(r.payload, "supabase_url", p.supabase_url, out.error) ||
        !optional_string(r.payload, "supabase_anon_key", p.supabase_anon_key, out.error) ||
        !optional_string(r.payload, "device_token", p.device_token, out.error)) {
        return out;
    }
    if (auto it = r.payload.find("proof"); it != r.payload.end()) {
        if (!read_proof(r.parsed, "/payload/proof", *it, p.proof, out.error)) return out;
    }
    out.value = std::move(p);
    return out;
}

PayloadResult<ReportUninstallAttemptPayload> read_report_uninstall_attempt(const Request& r) {
    PayloadResult<ReportUninstallAttemptPayload> out;
    if (!payload_object(r, {"outcome"}, out.error)) return out;
    std::string name;
    if (!required_string(r.payload, "outcome", name, out.error)) return out;
    // A new outcome has to be added to this list as well as to uninstall_outcome_name, or it will
    // be refused as unknown.
    for (auto o : {UninstallOutcome::pin_required, UninstallOutcome::pin_rejected, UninstallOutcome::pin_accepted,
                   UninstallOutcome::unverifiable}) {
        if (uninstall_outcome_name(o) == name) {
            out.value = ReportUninstallAttemptPayload{o};
            return out;
        }
    }
    out.error = "desfecho desconhecido: '" + name + "'";
    return out;
}

// The version sent back is the smaller of the client's and the service's: a client asking for 3
// gets 1, and one asking for 0 gets 0.
json hello_reply_payload(std::uint64_t protocol_version, bool enforcing, const char* extra_limitation) {
    json payload{
        {"capabilities",
         {{"can_block_apps", true},
          {"can_block_categories", true},
          {"can_block_domains", true},
          {"can_enforce_quotas", false},
          {"resists_uninstall", true},
          {"survives_reboot", true}}},
        {"enforcing", enforcing},
        {"features", json::array({"wfp_app_block", "dns_proxy", "quic_block", "doh_block", "friction_monotonic",
                                  "pin_direct_argon2id", "pin_attempt_backoff", "events", "ruleset_v2"})},
        {"limitations",
         json::array({"O limite diário de tempo por aplicativo não vale no computador: ele é medido apenas no "
                      "celular.",
                      "Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do filtro de DNS; o "
                      "bloqueio por aplicativo continua valendo."})},
        {"protocol_version", protocol_version < kProtocolVersion ? protocol_version : kProtocolVersion},
        {"service_name", kServiceName},
        {"service_version", kServiceVersion},
        {"tier", "hardened"},
    };
    // Relies on "limitations" being a JSON array. A null pointer adds nothing, while an empty
    // string would still be appended as an entry.
    if (extra_limitation) payload["limitations"].push_back(extra_limitation);
    return payload;
}

}  // namespace murvello_service::ipc::protocol
