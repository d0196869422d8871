#include "json/tree.h"

#include <vector>

namespace murvello_service::json::tree {

using nlohmann::json;

namespace {

std::string escape_pointer_token(const std::string& token) {
    std::string out;
    for (char c : token) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Builds the DOM like nlohmann's own SAX DOM builder, but keeps track of repeated
// keys (nlohmann would keep the last one silently and forget the repetition).
// Each open level keeps only the step that led to it, so memory stays linear in
// the text; a JSON pointer is put together only for a repeated key.
class Builder final : public nlohmann::json_sax<json> {
public:
    explicit Builder(json& root) : root_(root) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& k) override {
        Frame& frame = stack_.back();
        json& obj = *frame.node;
        if (obj.contains(k)) duplicates.push_back({pointer(), k});
        json& slot = obj[k];
        slot = nullptr;
        frame.pending = &slot;
        frame.pending_key = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, ..." -> keep the prose.
        if (auto pos = error.find("] "); !error.empty() && error[0] == '[' && pos != std::string::npos) {
            error.erase(0, pos + 2);
        }
        return false;
    }

    std::string error;
    std::vector<Duplicate> duplicates;

private:
    struct Frame {
        json* node;
        std::string step;  // the key or index under which the parent holds this node
        json* pending = nullptr;
        std::string pending_key;
    };

    // The JSON pointer of the innermost open object or array.
    std::string pointer() const {
        std::string out;
        for (std::size_t i = 1; i < stack_.size(); ++i) {
            out += '/';
            out += escape_pointer_token(stack_[i].step);
        }
        return out;
    }

    // Places a value at the current position; returns where it landed and the step to it.
    std::pair<json*, std::string> place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return {&root_, ""};
        }
        Frame& parent = stack_.back();
        if (parent.node->is_array()) {
            std::string step = std::to_string(parent.node->size());
            parent.node->push_back(std::move(value));
            return {&parent.node->back(), std::move(step)};
        }
        *parent.pending = std::move(value);
        return {parent.pending, parent.pending_key};
    }
    bool open(json value) {
        if (stack_.size() + 1 > kMaxDepth) {
            error = "recursion limit exceeded";
            return false;
        }
        auto [node, step] = place(std::move(value));
        stack_.push_back(Frame{node, std::move(step), nullptr, {}});
        return true;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }

    json& root_;
    std::vector<Frame> stack_;
};

}  // namespace

bool ParseResult::repeated(std::string_view pointer, std::string_view key) const {
    for (const auto& d : duplicates) {
        if (d.pointer == pointer && (key.empty() || d.key == key)) return true;
    }
    return false;
}

ParseResult parse(std::string_view text) {
    ParseResult out;
    Builder builder(out.value);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        out.error = e.what();
        out.value = nullptr;
        return out;
    }
    if (!ok) {
        out.error = builder.error.empty() ? std::string("JSON malformado") : builder.error;
        out.value = nullptr;
        return out;
    }
    out.ok = true;
    out.duplicates = std::move(builder.duplicates);
    return out;
}

ParseResult parse_no_duplicates(std::string_view text) {
    ParseResult out = parse(text);
    if (out.ok && !out.duplicates.empty()) {
        out.ok = false;
        out.error = "campo duplicado '" + out.duplicates.front().key + "'";
        out.value = nullptr;
    }
    return out;
}

std::string dump_compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_pretty(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace murvello_service::json::tree
