#pragma once

#include <string>

namespace murvello_service::dns_proxy {

// A question name in the form the rule decision compares: the evaluator's
// host-name normalisation.
std::string normalize_question_name(const std::string& name);

}  // namespace murvello_service::dns_proxy
