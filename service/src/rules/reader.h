#pragma once

#include "base/date_time.h"

// Reading, validating and writing the rule set document as the service keeps
// it. The reader is strict: it accepts a document whole or refuses it with one
// message naming the first fault.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rules/document.h"

namespace murvello_service::rules::store {

class StoreError {
public:
    enum class Kind { Malformed, Invalid, Io, Stale, ParentalAtivo };

    static StoreError malformed(std::string json_message);
    static StoreError invalid(std::string validation_message);
    static StoreError io(std::string error_text);
    static StoreError stale(std::uint64_t recebida, std::uint64_t aplicada);
    static StoreError parental_ativo();

    Kind kind() const { return kind_; }
    // What the kind carries: the reader's or validation message, or the file error.
    const std::string& detail() const { return detail_; }
    std::uint64_t recebida() const { return recebida_; }
    std::uint64_t aplicada() const { return aplicada_; }

    // The error's text, e.g. "JSON inválido: missing field `rules` at line 1 column 80".
    std::string text() const;

private:
    StoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::uint64_t recebida_ = 0;
    std::uint64_t aplicada_ = 0;
};

struct ParseResult {
    std::shared_ptr<const RuleSetDocument> document;  // set when accepted
    std::optional<StoreError> error;                  // set when refused

    explicit operator bool() const { return document != nullptr; }
};

// Reads and validates document text. Pure; safe on any thread.
ParseResult parse_document(std::string_view bytes);

struct SerializeResult {
    std::string bytes;
    std::optional<StoreError> error;  // Malformed when a date-time cannot be written
};

// The compact bytes stored as "ruleset.json".
SerializeResult serialize_document(const RuleSetDocument& document);

bool is_valid_domain_pattern(std::string_view pattern);

// Tests a schedule; `context` is "regra '<id>'" or "modo '<id>'". Returns the
// validation message of the first failing test, or none.
std::optional<std::string> check_schedule(std::string_view context, const Schedule& schedule);

// The validation tests of an already well-formed document, in their order.
std::optional<std::string> validate_document(const RuleSetDocument& document);

template <typename T>
struct ValueResult {
    std::optional<T> value;  // set when read
    std::string error;       // the reader's message otherwise
};

// The readers of the two values the PIN services own, with the same rules as
// inside a document (null reads as none; unknown or repeated keys refused).
// They test no value.
ValueResult<std::optional<Friction>> parse_friction(std::string_view text);
ValueResult<std::optional<ParentalPin>> parse_parental_pin(std::string_view text);

// RFC 3339 date-times are read by the service's one reader.
using date_time::parse_rfc3339;
// UTC instant as "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z"; none when the
// year is outside 0000..9999.
std::optional<std::string> format_rfc3339(UtcInstant instant);

}  // namespace murvello_service::rules::store
