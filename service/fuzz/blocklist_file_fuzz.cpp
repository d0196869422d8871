// Block-list files come from outside the service. Feeds arbitrary bytes to the
// list parser, whole and cut into pieces whose sizes the input chooses: both
// must agree (same names, or the same refusal), and every line must then be
// found exactly when its normalised form was kept. The check made while a
// client's list is first read must refuse exactly what the parser refuses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "rules/categories.h"
#include "rules/evaluator.h"

using namespace murvello_service::rules;

namespace {

std::string hex_digest(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : murvello_service::system::sha256(text)) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::shared_ptr<const categories::DomainSet> parse_in_pieces(std::string_view text, std::uint8_t seed) {
    categories::ListParser parser;
    std::size_t piece = 1 + seed % 17;
    while (!text.empty()) {
        const std::size_t n = std::min(piece, text.size());
        parser.feed(text.substr(0, n));
        text.remove_prefix(n);
        piece = 1 + (piece * 7 + seed) % 61;
    }
    return parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const categories::DomainSet> whole;
    bool whole_refused = false;
    try {
        categories::ListParser parser(size);
        parser.feed(text);
        whole = parser.finish();
    } catch (const categories::CategoryError&) {
        whole_refused = true;
    }

    std::shared_ptr<const categories::DomainSet> pieces;
    bool pieces_refused = false;
    try {
        pieces = parse_in_pieces(text, size ? data[0] : 0);
    } catch (const categories::CategoryError&) {
        pieces_refused = true;
    }
    if (whole_refused != pieces_refused) std::abort();

    bool check_refused = false;
    try {
        categories::ListCheck check("adult", hex_digest(text));
        std::size_t piece = 1 + (size ? data[size - 1] : 0) % 29;
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t n = std::min(piece, rest.size());
            check.feed(rest.substr(0, n));
            rest.remove_prefix(n);
            piece = 1 + (piece * 5 + 3) % 97;
        }
        check.finish();
    } catch (const categories::CategoryError&) {
        check_refused = true;
    }
    if (check_refused != whole_refused) std::abort();
    if (whole_refused) return 0;
    if (whole->size() != pieces->size()) std::abort();

    // Every kept line is found in both; lookups of raw lines never crash.
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto trimmed = evaluator::trim_unicode_space(line);
        (void)whole->contains(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const std::string name = evaluator::normalize_domain(trimmed);
        if (name.empty()) continue;
        if (!whole->contains(name) || !pieces->contains(name)) std::abort();
    }
    return 0;
}
