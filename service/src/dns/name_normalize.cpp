/*
 * Hands question names to the rules evaluator's own domain normaliser, keeping no second
 * implementation.
 */
#include "dns/name_normalize.h"

#include "rules/evaluator.h"

namespace murvello_service::dns_proxy {

std::string normalize_question_name(const std::string& name) { return rules::evaluator::normalize_domain(name); }

}  // namespace murvello_service::dns_proxy
