/*
 * Passes the Argon2 hash of a parental document's PIN on to a sink, and leaves the sink untouched
 * when the document has none to give.
 */
#include "rules/pin_hooks.h"

#include "base/error.h"
#include "base/logging.h"

namespace murvello_service::rules {

std::optional<std::string> parental_verifier_of(const RuleSetDocument& document) {
    if (document.mode != RuleSetMode::Parental || !document.parental_pin) return std::nullopt;
    const auto& hash = document.parental_pin->argon2_hash;
    // An empty hash counts as none.
    if (!hash || hash->empty()) return std::nullopt;
    return *hash;
}

void import_parental_verifier(const RuleSetDocument& document, ParentalVerifierSink& sink) {
    auto phc = parental_verifier_of(document);
    if (!phc) return;
    // Only ServiceError stops here; an exception of another type still reaches the caller.
    try {
        sink.store_parental_verifier(*phc);
    } catch (const ServiceError& e) {
        logging::error("murvello_service::ipc::pipe_server", "falha ao gravar o verificador do PIN parental",
                       {{"error", logging::display(e.what())}});
    }
}

}  // namespace murvello_service::rules
