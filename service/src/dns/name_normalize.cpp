#include "dns/name_normalize.h"

namespace murvello_service::dns_proxy {

// Interim: lower-cases ASCII and drops trailing dots until the evaluator's
// normalisation is available to call here.
std::string normalize_question_name(const std::string& name) {
    std::string out = name;
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace murvello_service::dns_proxy
