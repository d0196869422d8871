#pragma once

// What the rule documents need of the PIN services: a place to hand over the
// guardian's verifier carried by an applied parental set. The pipe server and
// start-up give the PIN store behind this interface.

#include <optional>
#include <string>
#include <string_view>

#include "rules/document.h"

namespace murvello_service::rules {

class ParentalVerifierSink {
public:
    virtual ~ParentalVerifierSink() = default;
    // Stores `phc` (an Argon2 PHC text) as the parental verifier. Throws
    // ServiceError when it cannot be stored.
    virtual void store_parental_verifier(std::string_view phc) = 0;
};

// The verifier a document hands over: its parental PIN's Argon2 hash when the
// document is in parental mode and carries one, else none.
std::optional<std::string> parental_verifier_of(const RuleSetDocument& document);

// Hands the document's verifier, if any, to `sink`. A failure is logged
// ("falha ao gravar o verificador do PIN parental") and goes no further.
void import_parental_verifier(const RuleSetDocument& document, ParentalVerifierSink& sink);

}  // namespace murvello_service::rules
