#pragma once

// A strict, streaming JSON reader on nlohmann-json's SAX interface. Typed
// readers (objects deriving from `Reader`) receive the events of the value they
// stand for and refuse anything their type does not declare. Every refusal
// carries the line and column where it was found, in the form
// "<description> at line <n> column <n>".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvello_service::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

class ReadError : public std::runtime_error {
public:
    ReadError(std::string description, Position position);

    const std::string& description() const { return description_; }
    Position position() const { return position_; }

private:
    std::string description_;
    Position position_;
};

// Where the reader stands; typed readers raise their refusals through it so
// that they carry the current position.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    [[noreturn]] void fail(const std::string& description) const;
    Position position() const;

    void set_offset(std::size_t offset) { offset_ = offset; }
    std::size_t offset() const { return offset_; }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(const std::vector<std::string_view>& names);

// The value found, as refusals name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "map", "sequence".
std::string describe_null();
std::string describe_bool(bool b);
std::string describe_integer(std::string_view digits);
std::string describe_float(std::string_view raw);
std::string describe_string(std::string_view s);

class Reader {
public:
    virtual ~Reader() = default;

    // What this reader expects, for "invalid type" refusals ("struct Rule", "u16").
    virtual std::string expecting() const = 0;

    virtual void on_null(Cursor& c);
    virtual void on_bool(Cursor& c, bool value);
    virtual void on_unsigned(Cursor& c, std::uint64_t value);
    virtual void on_signed(Cursor& c, std::int64_t value);
    // `raw` is the number's text as written.
    virtual void on_float(Cursor& c, double value, const std::string& raw);
    virtual void on_string(Cursor& c, std::string& value);

    virtual void begin_object(Cursor& c);
    // Returns the reader for the member's value; it must live until the member ends.
    virtual Reader& key(Cursor& c, std::string& name);
    virtual void end_object(Cursor& c);

    virtual void begin_array(Cursor& c);
    // Returns the reader for the next element.
    virtual Reader& element(Cursor& c);
    virtual void end_array(Cursor& c);

protected:
    [[noreturn]] void invalid_type(Cursor& c, const std::string& found) const;
};

// Deepest nesting any reader of the service accepts, the outermost value
// counted: far beyond any document it reads, and shallow enough that recursive
// copies and serialisation of what was read stay well within a thread's stack.
inline constexpr std::size_t kMaxDepth = 127;

// Reads `text` with `root` receiving the top-level value. Throws ReadError on
// the first fault: syntax, nesting deeper than `max_depth`, trailing
// characters, a leading byte-order mark, or whatever a typed reader refuses.
void read(std::string_view text, Reader& root, std::size_t max_depth = kMaxDepth);

// A reader whose result is taken by its parent once the value has ended.
template <typename T>
class ValueReader : public Reader {
public:
    using value_type = T;
    virtual T take() = 0;
};

// Accepts and drops any value.
class IgnoreReader final : public Reader {
public:
    std::string expecting() const override { return "any value"; }
    void on_null(Cursor&) override {}
    void on_bool(Cursor&, bool) override {}
    void on_unsigned(Cursor&, std::uint64_t) override {}
    void on_signed(Cursor&, std::int64_t) override {}
    void on_float(Cursor&, double, const std::string&) override {}
    void on_string(Cursor&, std::string&) override {}
    void begin_object(Cursor&) override {}
    Reader& key(Cursor&, std::string&) override { return *this; }
    void end_object(Cursor&) override {}
    void begin_array(Cursor&) override {}
    Reader& element(Cursor&) override { return *this; }
    void end_array(Cursor&) override {}
};

// Captures any value as a nlohmann::json, keeping object members in the order
// written (duplicates included) as a list of [key, value] pairs in `members`
// when the value is an object.
class CaptureReader final : public ValueReader<nlohmann::json> {
public:
    CaptureReader() = default;
    std::string expecting() const override { return "any value"; }
    void on_null(Cursor&) override { value_ = nullptr; }
    void on_bool(Cursor&, bool v) override { value_ = v; }
    void on_unsigned(Cursor&, std::uint64_t v) override { value_ = v; }
    void on_signed(Cursor&, std::int64_t v) override { value_ = v; }
    void on_float(Cursor&, double v, const std::string& raw) override;
    void on_string(Cursor&, std::string& v) override { value_ = std::move(v); }
    void begin_object(Cursor&) override;
    Reader& key(Cursor&, std::string& name) override;
    void end_object(Cursor&) override;
    void begin_array(Cursor&) override;
    Reader& element(Cursor&) override;
    void end_array(Cursor&) override;
    nlohmann::json take() override { return std::move(value_); }

    // Members of a captured object, in order, duplicates kept. Only the
    // outermost value keeps them: copies at every level would double the
    // memory with each level of nesting.
    std::vector<std::pair<std::string, nlohmann::json>> members;
    bool is_object() const { return object_; }
    // Raw text of a captured floating-point number.
    const std::string& float_text() const { return float_text_; }

private:
    struct Nested {};
    explicit CaptureReader(Nested) : keep_members_(false) {}
    void harvest();

    bool keep_members_ = true;
    nlohmann::json value_;
    bool object_ = false;
    std::string float_text_;
    std::string pending_key_;
    std::unique_ptr<CaptureReader> child_;
};

class StringReader final : public ValueReader<std::string> {
public:
    std::string expecting() const override { return "a string"; }
    void on_string(Cursor&, std::string& v) override { value_ = std::move(v); }
    std::string take() override { return std::move(value_); }

private:
    std::string value_;
};

class BoolReader final : public ValueReader<bool> {
public:
    std::string expecting() const override { return "a boolean"; }
    void on_bool(Cursor&, bool v) override { value_ = v; }
    bool take() override { return value_; }

private:
    bool value_ = false;
};

// A JSON integer without fraction or exponent, 0..max. `name` is "u16", "u32" or "u64".
class UnsignedReader final : public ValueReader<std::uint64_t> {
public:
    UnsignedReader(std::uint64_t max, std::string name) : max_(max), name_(std::move(name)) {}
    std::string expecting() const override { return name_; }
    void on_unsigned(Cursor& c, std::uint64_t v) override;
    void on_signed(Cursor& c, std::int64_t v) override;
    void on_float(Cursor& c, double v, const std::string& raw) override;
    std::uint64_t take() override { return value_; }

private:
    std::uint64_t max_;
    std::string name_;
    std::uint64_t value_ = 0;
};

// A value that may also be JSON null (read as none).
template <typename R>
class NullableReader final : public ValueReader<std::optional<typename R::value_type>> {
public:
    explicit NullableReader(std::unique_ptr<R> inner) : inner_(std::move(inner)) {}

    std::string expecting() const override { return inner_->expecting(); }
    void on_null(Cursor&) override { null_ = true; }
    void on_bool(Cursor& c, bool v) override { inner_->on_bool(c, v); }
    void on_unsigned(Cursor& c, std::uint64_t v) override { inner_->on_unsigned(c, v); }
    void on_signed(Cursor& c, std::int64_t v) override { inner_->on_signed(c, v); }
    void on_float(Cursor& c, double v, const std::string& raw) override { inner_->on_float(c, v, raw); }
    void on_string(Cursor& c, std::string& v) override { inner_->on_string(c, v); }
    void begin_object(Cursor& c) override { inner_->begin_object(c); }
    Reader& key(Cursor& c, std::string& name) override { return inner_->key(c, name); }
    void end_object(Cursor& c) override { inner_->end_object(c); }
    void begin_array(Cursor& c) override { inner_->begin_array(c); }
    Reader& element(Cursor& c) override { return inner_->element(c); }
    void end_array(Cursor& c) override { inner_->end_array(c); }

    std::optional<typename R::value_type> take() override {
        if (null_) return std::nullopt;
        return inner_->take();
    }

private:
    std::unique_ptr<R> inner_;
    bool null_ = false;
};

// A JSON array whose elements are each read by a fresh reader from `make`.
template <typename R>
class ListReader final : public ValueReader<std::vector<typename R::value_type>> {
public:
    explicit ListReader(std::function<std::unique_ptr<R>()> make) : make_(std::move(make)) {}

    std::string expecting() const override { return "a sequence"; }
    void begin_array(Cursor&) override {}
    Reader& element(Cursor&) override {
        harvest();
        current_ = make_();
        return *current_;
    }
    void end_array(Cursor&) override { harvest(); }
    std::vector<typename R::value_type> take() override { return std::move(values_); }

private:
    void harvest() {
        if (current_) values_.push_back(current_->take());
        current_.reset();
    }

    std::function<std::unique_ptr<R>()> make_;
    std::unique_ptr<R> current_;
    std::vector<typename R::value_type> values_;
};

// An enumeration: a JSON string naming one of `names`, or an object whose
// single key is such a name and whose value is null. Yields the name's index.
class EnumReader final : public ValueReader<std::size_t> {
public:
    EnumReader(std::string type_name, std::vector<std::string_view> names)
        : type_name_(std::move(type_name)), names_(std::move(names)) {}

    std::string expecting() const override { return "enum " + type_name_; }
    void on_string(Cursor& c, std::string& v) override;
    void begin_object(Cursor& c) override;
    Reader& key(Cursor& c, std::string& name) override;
    void end_object(Cursor& c) override;
    std::size_t take() override { return index_; }

    // The index of `name`, or throws through `c` with the unknown-variant refusal.
    std::size_t lookup(Cursor& c, std::string_view name) const;

private:
    class UnitReader final : public Reader {
    public:
        std::string expecting() const override { return "unit variant"; }
        void on_null(Cursor&) override {}
    };

    std::string type_name_;
    std::vector<std::string_view> names_;
    std::size_t index_ = 0;
    int keys_ = 0;
    UnitReader unit_;
};

// A record: an object with declared members (unknown and repeated ones are
// refused, missing required ones too), or an array of its values in
// declaration order, where trailing optional values may be left out.
class RecordReader : public Reader {
public:
    struct Field {
        std::string_view name;
        bool required;
        std::function<std::unique_ptr<Reader>()> make;
    };

    RecordReader(std::string name, std::vector<Field> fields);

    std::string expecting() const override { return "struct " + name_; }
    void begin_object(Cursor& c) override;
    Reader& key(Cursor& c, std::string& name) override;
    void end_object(Cursor& c) override;
    void begin_array(Cursor& c) override;
    Reader& element(Cursor& c) override;
    void end_array(Cursor& c) override;

protected:
    // Called once every member has been read and the required ones are present.
    virtual void complete(Cursor& c) = 0;

    // The reader of field `index` when the member was given, else null.
    template <typename R>
    R* field(std::size_t index) const {
        return static_cast<R*>(readers_[index].get());
    }
    // Moves a given field's value into `out`; leaves `out` alone when absent.
    template <typename R, typename T>
    void take_into(std::size_t index, T& out) const {
        if (R* r = field<R>(index)) out = r->take();
    }
    // The value of a given field, or `fallback` when absent.
    template <typename R>
    typename R::value_type value_or(std::size_t index, typename R::value_type fallback) const {
        R* r = field<R>(index);
        return r ? r->take() : std::move(fallback);
    }

private:
    std::string name_;
    std::vector<Field> fields_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::size_t next_element_ = 0;
};

}  // namespace murvello_service::json
