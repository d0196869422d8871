#pragma once

// Reads JSON into a nlohmann document for the formats that are looked at as a
// whole (pipe lines, the PIN and lock-out files). Like the typed reader beside
// it, it refuses nesting beyond `kMaxDepth`, so neither the reading nor the
// later copies and serialisation of the document can exhaust the stack.

#include "json/strict_reader.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace murvello_service::json::tree {

// A key met twice in one object: `pointer` is the JSON pointer of that object
// ("" for the top level), `key` the repeated key.
struct Duplicate {
    std::string pointer;
    std::string key;
};

// Outcome of a read: either a value or the reader's own description of what it
// rejected. Repeated keys keep their last value and are listed, so that each
// reader decides which repetitions it refuses.
struct ParseResult {
    bool ok = false;
    nlohmann::json value;
    std::string error;
    std::vector<Duplicate> duplicates;

    // True when `key` (any key when empty) was repeated in the object at `pointer`.
    bool repeated(std::string_view pointer, std::string_view key = {}) const;
};

// Reads one JSON text; anything but white space after the value is refused, and
// so is nesting deeper than `kMaxDepth`. Never throws.
ParseResult parse(std::string_view text);

// Reads one JSON text and refuses any repeated key anywhere in it, naming it.
ParseResult parse_no_duplicates(std::string_view text);

// Compact serialisation (no white space). Object keys come out in ascending byte
// order, which is the order the service uses for the maps it builds.
std::string dump_compact(const nlohmann::json& value);

// Pretty serialisation with two-space indentation and no final newline, the form
// of the service's JSON data files.
std::string dump_pretty(const nlohmann::json& value);

}  // namespace murvello_service::json::tree

namespace murvello_service {
namespace json_tree = json::tree;
}
