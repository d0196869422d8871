#pragma once

#include "json/tree.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murvello_service::ipc::protocol {

inline constexpr std::uint32_t kProtocolVersion = 1;
// The longest request id accepted, in bytes.
inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr std::string_view kServiceName = "Murvello";
inline constexpr std::string_view kServiceVersion = "0.2.1";

// Request types in the order of the protocol's request table; `none` stands for
// any name that is not in it.
enum class RequestType : std::uint8_t {
    hello = 0,
    ping = 1,
    get_state = 2,
    apply_ruleset = 3,
    clear_ruleset = 4,
    set_pin = 5,
    hash_pin = 6,
    begin_unlock = 7,
    verify_pin = 8,
    update_blocklist = 9,
    subscribe_events = 10,
    set_cloud_config = 11,
    report_uninstall_attempt = 12,
    none = 13,
};

RequestType request_type_from_name(std::string_view name);
std::string_view request_type_name(RequestType type);

// Error codes.
namespace code {
inline constexpr std::string_view unsupported_version = "unsupported_version";
inline constexpr std::string_view invalid_request = "invalid_request";
inline constexpr std::string_view invalid_document = "invalid_document";
inline constexpr std::string_view checksum_mismatch = "checksum_mismatch";
inline constexpr std::string_view proof_required = "proof_required";
inline constexpr std::string_view proof_invalid = "proof_invalid";
inline constexpr std::string_view unlock_not_ready = "unlock_not_ready";
inline constexpr std::string_view pin_not_set = "pin_not_set";
inline constexpr std::string_view internal = "internal";
}  // namespace code

// Fixed message texts.
namespace msg {
inline constexpr std::string_view client_not_allowed = "cliente não autorizado a falar com o serviço";
inline constexpr std::string_view line_too_long = "mensagem excede o limite de 4194304 bytes";
inline constexpr std::string_view hello_first = "envie 'hello' antes de qualquer outra requisição";
inline constexpr std::string_view parental_pin_locked =
    "este aparelho está sob um conjunto parental; o PIN é definido pelo responsável e não pode ser trocado aqui";
inline constexpr std::string_view uninstall_payload =
    "payload de report_uninstall_attempt inválido: esperado { outcome: pin_required | pin_rejected | "
    "pin_accepted | unverifiable }";
}  // namespace msg

struct ReplyError {
    std::string code;
    std::string message;
};

// One reply line: `v`, `id`, `type` "result", `ok`, then `error` or `payload`.
struct Reply {
    std::uint32_t v = kProtocolVersion;
    std::string id;
    bool ok = false;
    std::optional<ReplyError> error;
    std::optional<nlohmann::json> payload;
};

Reply success(std::string id, nlohmann::json payload);
Reply failure(std::string id, std::string_view code, std::string message);
// Transport-level refusals: empty `id`, code "invalid_request".
Reply transport_error(std::string message);

// Serialises a reply as one compact line ending in a line feed, with the envelope
// keys in their fixed order. Throws nlohmann::json::exception when the payload
// cannot be serialised.
std::string reply_line(const Reply& reply);

// A request that passed the envelope checks.
struct Request {
    std::string id;
    RequestType type = RequestType::none;
    std::string type_name;
    nlohmann::json payload;          // an empty object when absent or null
    // The optional envelope key "once": true. The client names one operation
    // by the request's id, and may send it again under that id after losing
    // the reply; the service then answers with the first reply instead of
    // running it twice. Any other value, or none, is the old behaviour.
    bool once = false;
    json_tree::ParseResult parsed;  // the whole line, for payload readers that look at repeated keys
};

// Envelope checks, in their fixed order. Exactly one of the two is set.
struct Decoded {
    std::optional<Request> request;
    std::optional<Reply> refusal;
};

// Whether a request changes the service's state (running it twice is not the
// same as running it once).
bool changes_state(RequestType type);

// Reads and checks one (already decoded and trimmed) request line.
Decoded decode_request(std::string_view line, bool hello_done);

// ---- payloads ---------------------------------------------------------------

enum class ProofKind { friction, pin };

struct UnlockProof {
    ProofKind kind = ProofKind::friction;
    std::optional<std::string> token;
    std::optional<std::string> pin;
};

struct HelloPayload {
    std::optional<std::uint64_t> protocol_version;
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
};

struct ApplyRulesetPayload {
    nlohmann::json document;
};

struct ClearRulesetPayload {
    std::optional<UnlockProof> proof;
};

struct SetPinPayload {
    std::string pin;
    std::optional<UnlockProof> current_proof;
};

struct VerifyPinPayload {
    std::string pin;
};

struct UpdateBlocklistPayload {
    std::string category;
    std::string version;
    std::string path;
    std::string sha256;
};

struct SetCloudConfigPayload {
    std::optional<std::string> supabase_url;
    std::optional<std::string> supabase_anon_key;
    std::optional<std::string> device_token;
    std::optional<UnlockProof> proof;
};

enum class UninstallOutcome { pin_required, pin_rejected, pin_accepted, unverifiable };
std::string_view uninstall_outcome_name(UninstallOutcome outcome);
// {"outcome": the outcome's name, "source": source}
nlohmann::json uninstall_outcome_detail(UninstallOutcome outcome, std::string_view source);

struct ReportUninstallAttemptPayload {
    UninstallOutcome outcome = UninstallOutcome::unverifiable;
};

// A payload reader either gives the value or the reason it refused the payload.
template <typename T>
struct PayloadResult {
    std::optional<T> value;
    std::string error;
};

PayloadResult<HelloPayload> read_hello(const Request& request);
PayloadResult<ApplyRulesetPayload> read_apply_ruleset(const Request& request);
// As read_apply_ruleset, but the document is moved out of the request rather
// than copied: a large one is held once, not twice.
PayloadResult<ApplyRulesetPayload> take_apply_ruleset(Request& request);
PayloadResult<ClearRulesetPayload> read_clear_ruleset(const Request& request);
PayloadResult<SetPinPayload> read_set_pin(const Request& request);
PayloadResult<VerifyPinPayload> read_verify_pin(const Request& request);
PayloadResult<UpdateBlocklistPayload> read_update_blocklist(const Request& request);
PayloadResult<SetCloudConfigPayload> read_set_cloud_config(const Request& request);
PayloadResult<ReportUninstallAttemptPayload> read_report_uninstall_attempt(const Request& request);

// The fixed parts of the hello reply.
nlohmann::json hello_reply_payload(std::uint64_t protocol_version, bool enforcing,
                                   const char* extra_limitation = nullptr);

}  // namespace murvello_service::ipc::protocol
