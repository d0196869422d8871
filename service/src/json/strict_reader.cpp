/*
 * Parses JSON text strictly and reports a fault with its line and column. read() lets the nlohmann
 * SAX parser pull bytes through a counting iterator; the Driver turns the parser's events into
 * calls on a tree of readers, asking the open parent for the reader of the next value. A reader
 * refuses an event it does not take, and Cursor::fail() throws the ReadError. Positions come from
 * the shared byte count, so the cursor must be set before an event is passed on. The readers at
 * the end capture values or check integers, enum names and records.
 */
#include "json/strict_reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace murvello_service::json {

namespace {

std::string render_message(const std::string& description, Position p) {
    return description + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Counts the bytes the lexer has taken, so that every event knows where it
// stands in the text.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // The counter belongs to the Driver and copies of an iterator share it, so the count goes on
    // when the library copies or moves the iterator.
    CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_ = nullptr;
    std::size_t* taken_ = nullptr;
};

bool is_number_char(char ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
}

class Driver {
public:
    using json = nlohmann::json;

    Driver(std::string_view text, Reader& root, std::size_t max_depth)
        : text_(text), cursor_(text), root_(root), max_depth_(max_depth) {}

    std::size_t* taken() { return &taken_; }

    // SAX interface.
    bool null() {
        // The object expression is evaluated before the arguments, so value_reader() runs before
        // at_token(). The order matters: finding where an array element starts needs event_end_
        // from the previous event.
        value_reader().on_null(at_token());
        return true;
    }
    bool boolean(bool v) {
        value_reader().on_bool(at_token(), v);
        return true;
    }
    bool number_integer(json::number_integer_t v) {
        value_reader().on_signed(at_number(), v);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        value_reader().on_unsigned(at_number(), v);
        return true;
    }
    bool number_float(json::number_float_t v, const json::string_t& raw) {
        Cursor& c = at_number();
        if (!std::isfinite(v)) c.fail("number out of range");
        value_reader().on_float(c, v, raw);
        return true;
    }
    bool string(json::string_t& v) {
        value_reader().on_string(at_token(), v);
        return true;
    }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        Reader& r = value_reader();
        Cursor& c = at_token();
        // The depth is checked before the reader hears of the object. last_open_ is set after
        // at_token(), which clears it, and the frame is pushed once the reader has accepted the
        // event.
        enter(c);
        r.begin_object(c);
        last_open_ = true;
        stack_.push_back({&r, false, nullptr, 0});
        return true;
    }
    bool key(json::string_t& name) {
        Frame& f = stack_.back();
        f.pending = &f.reader->key(at_token(), name);
        return true;
    }
    bool end_object() {
        Frame f = stack_.back();
        stack_.pop_back();
        f.reader->end_object(at_token());
        return true;
    }
    bool start_array(std::size_t) {
        Reader& r = value_reader();
        Cursor& c = at_token();
        enter(c);
        r.begin_array(c);
        last_open_ = true;
        stack_.push_back({&r, true, nullptr, 0});
        return true;
    }
    bool end_array() {
        Frame f = stack_.back();
        stack_.pop_back();
        f.reader->end_array(at_token());
        return true;
    }
    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) {
        // The library's message text decides both the wording and the position, so the phrases
        // searched for here and in the helpers must match the library in use. The function leaves
        // by exception.
        const std::string_view what = ex.what();
        const std::string description = syntax_description(what, last_token);
        std::size_t offset = taken_;
        if (what.find("number overflow") != std::string_view::npos) {
            at_number();
            offset = cursor_.offset();
        } else if (what.find("unexpected ") != std::string_view::npos &&
                   what.find("unexpected end of input") == std::string_view::npos) {
            // The lexer has read the whole unexpected token; the fault is at its first byte.
            offset = unexpected_token_start(what) + 1;
        }
        // Offsets count bytes taken, so one more than the faulty byte's index gives its column: in
        // `{"a" 1}` the 1 has index 5 and is reported at column 6.
        cursor_.set_offset(offset);
        cursor_.fail(description);
    }

private:
    struct Frame {
        // Not owned: the parent reader, or the caller for the root, keeps it alive while the frame
        // is open.
        Reader* reader;
        bool array;
        Reader* pending;  // objects: reader of the member whose key was read last
        std::size_t elements;
    };

    Reader& value_reader() {
        if (stack_.empty()) {
            if (root_used_) cursor_.fail("trailing characters");
            root_used_ = true;
            return root_;
        }
        Frame& f = stack_.back();
        if (f.array) {
            ++f.elements;
            const bool first = f.elements == 1;
            Reader& r = f.reader->element(at_element_start(first));
            return r;
        }
        return *f.pending;
    }

    Cursor& at_token() {
        cursor_.set_offset(taken_);
        event_end_ = taken_;
        last_open_ = false;
        return cursor_;
    }

    // Refusals of an element itself (too many in a record) point at its first byte.
    Cursor& at_element_start(bool first) {
        // In `[1, 2]` the number 1 ends at offset 2; past the comma and the blank i is 4, so a
        // refusal of the second element points at column 5.
        std::size_t i = event_end_;
        auto skip_ws = [&] {
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
        };
        skip_ws();
        if (!first && i < text_.size() && text_[i] == ',') {
            ++i;
            skip_ws();
        }
        cursor_.set_offset(std::min(i + 1, text_.size()));
        return cursor_;
    }

    // Where the token that broke the grammar begins: past the last event, its
    // white space and, where the grammar had accepted one, a separator.
    std::size_t unexpected_token_start(std::string_view what) const {
        auto skip_ws = [&](std::size_t i) {
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
            return i;
        };
        std::size_t i = skip_ws(event_end_);
        // A comma or colon was accepted if a key or value was due after it. Right after an opening
        // bracket none was, so in `[,]` the comma itself is the fault, while in `[1,]` it is the
        // `]` at column 4.
        const bool separator_taken = !last_open_ && root_used_ && (what.find("while parsing object key") != std::string_view::npos ||
                                                                     (what.find("while parsing value") != std::string_view::npos &&
                                                                      what.find("; expected end of input") == std::string_view::npos));
        if (separator_taken && i < text_.size() && (text_[i] == ',' || text_[i] == ':')) i = skip_ws(i + 1);
        return std::min(i, text_.size());
    }

    // After a number the lexer has looked at one more byte than the number holds.
    Cursor& at_number() {
        std::size_t offset = taken_;
        // In `[12]` the lexer has taken 4 bytes and the `]` is not counted, leaving 3; a bare `12`
        // ends with the text, has no such byte and stays at 2.
        if (offset > 0 && !is_number_char(text_[offset - 1])) --offset;
        cursor_.set_offset(offset);
        event_end_ = offset;
        last_open_ = false;
        return cursor_;
    }

    void enter(Cursor& c) {
        // The new level is not on the stack yet, hence the + 1: with a limit of 1, `[]` passes and
        // `[[]]` fails.
        if (stack_.size() + 1 > max_depth_) c.fail("recursion limit exceeded");
    }

    std::string syntax_description(std::string_view what, const std::string& last_token) const {
        auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
        const bool eof = has("unexpected end of input");
        const Frame* top = stack_.empty() ? nullptr : &stack_.back();

        // The order of the tests matters, since a message can match several: this one also
        // contains "while parsing value" and would otherwise end as "expected value".
        if (has("; expected end of input")) return "trailing characters";
        if (has("number overflow")) return "number out of range";
        if (has("missing closing quote")) return "EOF while parsing a string";
        if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
        if (has("ill-formed UTF-8")) return "invalid unicode code point";
        if (has("invalid string")) return taken_ >= text_.size() ? "EOF while parsing a string" : "invalid escape";
        if (has("invalid number")) return taken_ >= text_.size() ? "EOF while parsing a value" : "invalid number";
        if (has("invalid literal") || has("invalid BOM")) {
            // The first letter shows a started true, false or null: `[nul` is cut off and reads as
            // EOF, `[nux]` is misspelt and gives "expected ident".
            if (!last_token.empty() && (last_token[0] == 't' || last_token[0] == 'f' || last_token[0] == 'n'))
                return taken_ >= text_.size() ? "EOF while parsing a value" : "expected ident";
            return "expected value";
        }
        if (has("while parsing object key")) {
            if (eof) return "EOF while parsing an object";
            if (!last_token.empty() && last_token.back() == '}') return "trailing comma";
            return "key must be a string";
        }
        if (has("while parsing object separator")) return eof ? "EOF while parsing an object" : "expected `:`";
        // Must come after the key and separator tests, whose messages contain this text as well.
        if (has("while parsing object ")) return eof ? "EOF while parsing an object" : "expected `,` or `}`";
        if (has("while parsing array")) return eof ? "EOF while parsing a list" : "expected `,` or `]`";
        // A value was expected.
        if (eof) return "EOF while parsing a value";
        if (!last_token.empty() && last_token.back() == ']' && top && top->array && top->elements > 0) return "trailing comma";
        return "expected value";
    }

    std::string_view text_;
    Cursor cursor_;
    Reader& root_;
    std::size_t max_depth_;
    std::size_t taken_ = 0;
    std::size_t event_end_ = 0;  // offset just past the last event's token
    bool last_open_ = false;     // the last event opened an object or array
    bool root_used_ = false;
    std::vector<Frame> stack_;
};

}  // namespace

ReadError::ReadError(std::string description, Position position)
    : std::runtime_error(render_message(description, position)),
      description_(std::move(description)),
      position_(position) {}

// Callers count on this not returning: lookup() and RecordReader::key() end in it without a return
// value.
void Cursor::fail(const std::string& description) const { throw ReadError(description, position()); }

// Scans from the start of the text. The column is the number of bytes since the last newline: for
// "[\nx" at offset 3 the line starts at 2, giving column 1. A multibyte character counts once per
// byte.
Position Cursor::position() const {
    Position p;
    std::size_t line_start = 0;
    const std::size_t end = std::min(offset_, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = end - line_start;
    return p;
}

std::string expected_list(const std::vector<std::string_view>& names) {
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty()) return "nothing";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

std::string describe_null() { return "null"; }
std::string describe_bool(bool b) { return std::string("boolean `") + (b ? "true" : "false") + "`"; }
std::string describe_integer(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }
std::string describe_float(std::string_view raw) { return "floating point `" + std::string(raw) + "`"; }
// dump() adds the quotes and escapes but throws on invalid UTF-8, so s must be valid, as strings
// from the parser are.
std::string describe_string(std::string_view s) { return "string " + nlohmann::json(std::string(s)).dump(); }

void read(std::string_view text, Reader& root, std::size_t max_depth) {
    // The library would skip a byte-order mark; the format does not allow one.
    if (text.size() >= 1 && static_cast<unsigned char>(text[0]) == 0xEF) {
        Cursor c(text);
        c.set_offset(1);
        c.fail("expected value");
    }
    Driver driver(text, root, max_depth);
    CountingIterator first(text.data(), driver.taken());
    CountingIterator last(text.data() + text.size(), driver.taken());
    // The flags demand that the whole input be used and refuse comments. The result can be
    // dropped, since the driver's handlers return true or throw.
    nlohmann::json::sax_parse(first, last, &driver, nlohmann::json::input_format_t::json, true, false);
    // The library takes a NUL byte for the end of the input; whatever follows it
    // has not been read, so the text does not end where the value does.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        Cursor c(text);
        // A NUL inside a string has already been refused as a control character, so one found here
        // stands after the value.
        c.set_offset(nul + 1);
        c.fail("trailing characters");
    }
}

// ---- Reader defaults: every event the type does not take is a wrong type.

void Reader::invalid_type(Cursor& c, const std::string& found) const {
    c.fail("invalid type: " + found + ", expected " + expecting());
}

void Reader::on_null(Cursor& c) { invalid_type(c, describe_null()); }
void Reader::on_bool(Cursor& c, bool v) { invalid_type(c, describe_bool(v)); }
void Reader::on_unsigned(Cursor& c, std::uint64_t v) { invalid_type(c, describe_integer(std::to_string(v))); }
void Reader::on_signed(Cursor& c, std::int64_t v) { invalid_type(c, describe_integer(std::to_string(v))); }
void Reader::on_float(Cursor& c, double, const std::string& raw) { invalid_type(c, describe_float(raw)); }
void Reader::on_string(Cursor& c, std::string& v) { invalid_type(c, describe_string(v)); }
void Reader::begin_object(Cursor& c) { invalid_type(c, "map"); }
Reader& Reader::key(Cursor& c, std::string&) { invalid_type(c, "map"); }
void Reader::end_object(Cursor& c) { invalid_type(c, "map"); }
void Reader::begin_array(Cursor& c) { invalid_type(c, "sequence"); }
Reader& Reader::element(Cursor& c) { invalid_type(c, "sequence"); }
void Reader::end_array(Cursor& c) { invalid_type(c, "sequence"); }

// ---- CaptureReader

void CaptureReader::on_float(Cursor&, double v, const std::string& raw) {
    value_ = v;
    // Keeps the number as written, since 1.10 and 1.1 give the same double.
    float_text_ = raw;
}

// A child's value is complete by the time the parent gets its next event, so it is collected then:
// at the next key or element, or at the end. An empty container has no child and stays as it is.
void CaptureReader::harvest() {
    if (!child_) return;
    if (object_) {
        nlohmann::json v = child_->take();
        if (keep_members_) {
            // Copied, because v is moved on the next line. A repeated key keeps its last value in
            // value_, while members holds both in text order: {"a":1,"a":2} gives two members.
            value_[pending_key_] = v;
            members.emplace_back(std::move(pending_key_), std::move(v));
        } else {
            value_[pending_key_] = std::move(v);
        }
    } else {
        value_.push_back(child_->take());
    }
    child_.reset();
}

void CaptureReader::begin_object(Cursor&) {
    object_ = true;
    value_ = nlohmann::json::object();
}

Reader& CaptureReader::key(Cursor&, std::string& name) {
    // Must run before pending_key_ changes, or the previous value would be stored under the new
    // name.
    harvest();
    pending_key_ = name;
    child_.reset(new CaptureReader(Nested{}));
    return *child_;
}

void CaptureReader::end_object(Cursor&) { harvest(); }

void CaptureReader::begin_array(Cursor&) { value_ = nlohmann::json::array(); }

Reader& CaptureReader::element(Cursor&) {
    harvest();
    child_.reset(new CaptureReader(Nested{}));
    return *child_;
}

void CaptureReader::end_array(Cursor&) { harvest(); }

// ---- UnsignedReader

void UnsignedReader::on_unsigned(Cursor& c, std::uint64_t v) {
    if (v > max_) c.fail("invalid value: " + describe_integer(std::to_string(v)) + ", expected " + name_);
    value_ = v;
}

void UnsignedReader::on_signed(Cursor& c, std::int64_t v) {
    if (v != 0) c.fail("invalid value: " + describe_integer(std::to_string(v)) + ", expected " + name_);
    value_ = 0;  // "-0"
}

void UnsignedReader::on_float(Cursor& c, double, const std::string& raw) {
    // An integer too wide for 64 bits reaches us as a float; it is still an integer.
    bool integral = raw.find_first_of(".eE") == std::string::npos;
    // 18446744073709551616 has no point or exponent and is refused as an invalid value; 1.0 is
    // refused as the wrong type, though it is whole.
    if (integral) c.fail("invalid value: " + describe_integer(raw) + ", expected " + name_);
    c.fail("invalid type: " + describe_float(raw) + ", expected " + name_);
}

// ---- EnumReader

std::size_t EnumReader::lookup(Cursor& c, std::string_view name) const {
    // The index is the position in names_, so reordering that list changes the result; names match
    // byte for byte.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    c.fail("unknown variant `" + std::string(name) + "`, expected " + expected_list(names_));
}

void EnumReader::on_string(Cursor& c, std::string& v) { index_ = lookup(c, v); }

void EnumReader::begin_object(Cursor&) { keys_ = 0; }

Reader& EnumReader::key(Cursor& c, std::string& name) {
    // A variant may come as a string or as the one key of an object. The count is tested before
    // the name, so a second key fails whatever it is called.
    if (++keys_ > 1) c.fail("expected `}`");
    index_ = lookup(c, name);
    return unit_;
}

void EnumReader::end_object(Cursor& c) {
    if (keys_ == 0) c.fail("invalid length 0, expected map with a single key");
}

// ---- RecordReader

RecordReader::RecordReader(std::string name, std::vector<Field> fields)
    : name_(std::move(name)), fields_(std::move(fields)), readers_(fields_.size()) {}

// Overridden to accept the event, which the base class refuses; a record may come as an object or
// as an array in field order.
void RecordReader::begin_object(Cursor&) {}

Reader& RecordReader::key(Cursor& c, std::string& name) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != name) continue;
        // A reader in the slot doubles as the mark that the field was seen. A null slot means the
        // field is absent, which differs from a field given as null.
        if (readers_[i]) c.fail("duplicate field `" + name + "`");
        readers_[i] = fields_[i].make();
        return *readers_[i];
    }
    std::vector<std::string_view> names;
    for (const Field& f : fields_) names.push_back(f.name);
    c.fail("unknown field `" + name + "`, expected " + expected_list(names));
}

void RecordReader::end_object(Cursor& c) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].required && !readers_[i]) c.fail("missing field `" + std::string(fields_[i].name) + "`");
    // Reached once the required fields have readers; slots of absent optional fields are still
    // null.
    complete(c);
}

void RecordReader::begin_array(Cursor&) {}

Reader& RecordReader::element(Cursor& c) {
    // With two fields, `[1,2,3]` fails at column 6, the first byte of the 3.
    if (next_element_ >= fields_.size()) c.fail("trailing characters");
    std::size_t i = next_element_++;
    readers_[i] = fields_[i].make();
    return *readers_[i];
}

void RecordReader::end_array(Cursor& c) {
    // An array may stop early if the fields left over are optional; with two required fields,
    // `[1]` gives "invalid length 1".
    for (std::size_t i = next_element_; i < fields_.size(); ++i) {
        if (fields_[i].required) {
            c.fail("invalid length " + std::to_string(next_element_) + ", expected struct " + name_ + " with " +
                   std::to_string(fields_.size()) + " elements");
        }
    }
    complete(c);
}

}  // namespace murvello_service::json
