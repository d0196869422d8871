/*
 * Turns JSON text into a checked RuleSetDocument and writes such a document back as JSON. Parsing
 * has two stages: a tree of readers driven by json::read fills the structs and reports a wrong
 * shape as Malformed, then validate_document tests values and links between entries and reports
 * the first broken rule as Invalid. A reader holds the value it builds until its parent collects
 * it with take(). Writing walks the same structs in a fixed key order and raises a flag for a date
 * it cannot express, which serialize_document turns into an error.
 */
#include "rules/reader.h"

#include <array>
#include <cstdio>
#include <limits>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.h"
#include "base/date_time.h"
#include "platform/zones.h"
#include "base/unicode.h"

namespace murvello_service::rules::store {

using json::Cursor;
using json::Reader;

// ---------------------------------------------------------------- StoreError

StoreError StoreError::malformed(std::string m) { return StoreError(Kind::Malformed, std::move(m)); }
StoreError StoreError::invalid(std::string m) { return StoreError(Kind::Invalid, std::move(m)); }
StoreError StoreError::io(std::string m) { return StoreError(Kind::Io, std::move(m)); }
// A stale error has no detail text; it keeps the received and the applied version as numbers, and
// text() builds the sentence from them.
StoreError StoreError::stale(std::uint64_t recebida, std::uint64_t aplicada) {
    StoreError e(Kind::Stale, {});
    e.recebida_ = recebida;
    e.aplicada_ = aplicada;
    return e;
}
StoreError StoreError::parental_ativo() { return StoreError(Kind::ParentalAtivo, {}); }

// The message is put together on request from the kind and what that kind carries: detail_ for the
// first three, the two numbers for Stale, a fixed sentence for ParentalAtivo.
std::string StoreError::text() const {
    switch (kind_) {
        case Kind::Malformed: return "JSON inválido: " + detail_;
        case Kind::Invalid: return "documento de regras inválido: " + detail_;
        case Kind::Io: return "falha de E/S ao persistir o documento: " + detail_;
        case Kind::Stale:
            return "documento recebido (version " + std::to_string(recebida_) +
                   ") é mais antigo que o aplicado (version " + std::to_string(aplicada_) + ")";
        case Kind::ParentalAtivo:
            return "há um conjunto parental aplicado; ele só sai por clear_ruleset com prova de desbloqueio, "
                   "não por um documento novo";
    }
    return detail_;
}

// ---------------------------------------------------------------- date-times

std::optional<std::string> format_rfc3339(UtcInstant instant) {
    // Flooring, unlike truncation, goes to the earlier day for instants before 1970, so in_day
    // stays non-negative. One nanosecond before the epoch gives day 1969-12-31 and in_day
    // 86399999999999, written as 23:59:59.999999999.
    const auto day = date::floor<date::days>(instant);
    const date::year_month_day ymd{day};
    // The date format has room for a four-digit year without sign. Outside that range the result
    // is empty, which Writer::instant reports as a failure.
    if (ymd.year() < date::year{0} || ymd.year() > date::year{9999}) return std::nullopt;
    const std::int64_t in_day = (instant - day).count();
    const std::int64_t secs = in_day / 1'000'000'000;
    const std::int64_t nanos = in_day % 1'000'000'000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    std::string out = buf;
    // The fraction takes 3, 6 or 9 digits, the fewest of these that lose nothing, and is left out
    // when zero. 500000000 ns gives ".500", 120000 ns gives ".000120" and 1500 ns needs all nine,
    // ".000001500".
    if (nanos != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
        std::string f = frac;
        if (nanos % 1'000'000 == 0) f.resize(3);
        else if (nanos % 1'000 == 0) f.resize(6);
        out += "." + f;
    }
    return out + "Z";
}

// ---------------------------------------------------------------- readers

namespace {

// Upper limits handed to UnsignedReader. The narrowing casts in U16Reader and U32Reader depend on
// them, so a limit must not exceed its target type.
constexpr std::uint64_t kU16 = 65535;
constexpr std::uint64_t kU32 = 4294967295ULL;
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// The position of a name is its enum value: EnumOf::take and TargetReader cast the index without a
// lookup, so "allow" at index 1 becomes the RuleAction with value 1. Reordering a list, or adding
// a name anywhere but where the enum has it, changes the meaning of documents without a compile
// error.
const std::vector<std::string_view> kActionNames = {"block", "allow"};
const std::vector<std::string_view> kModeNames = {"personal", "parental"};
const std::vector<std::string_view> kPlatformNames = {"android", "windows", "ios", "macos"};
const std::vector<std::string_view> kCategoryNames = {"adult", "gambling", "social", "video", "games", "news"};
const std::vector<std::string_view> kWeekdayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const std::vector<std::string_view> kFrictionNames = {"none", "delay", "pin"};
// TargetReader compares these indexes as plain numbers: 0 is app, 1 is domain, and the remaining
// one is category.
const std::vector<std::string_view> kTargetTypeNames = {"app", "domain", "category"};

using json::BoolReader;
using json::EnumReader;
using json::ListReader;
using json::NullableReader;
using json::RecordReader;
using json::StringReader;
using json::UnsignedReader;

// Lets a key hold JSON null as well as a value that R reads.
template <typename R>
using Maybe = NullableReader<R>;

// Returns a factory, not a reader, so that the field tables below can describe a record without
// building its readers. The arguments are captured by value, so the factory stays usable after
// this call has returned, and a call of it makes a fresh reader.
template <typename R, typename... A>
std::function<std::unique_ptr<Reader>()> make(A... args) {
    return [=] { return std::unique_ptr<Reader>(std::make_unique<R>(args...)); };
}

template <typename R, typename... A>
std::function<std::unique_ptr<Reader>()> make_nullable(A... args) {
    return [=] { return std::unique_ptr<Reader>(std::make_unique<Maybe<R>>(std::make_unique<R>(args...))); };
}

// The list reader gets a second factory, for its elements, since the number of elements is not
// known beforehand.
template <typename R>
std::function<std::unique_ptr<Reader>()> make_list() {
    return [] {
        return std::unique_ptr<Reader>(
            std::make_unique<ListReader<R>>([] { return std::make_unique<R>(); }));
    };
}

// Base of the record readers. A subclass passes a table of key, required flag and factory, and its
// complete() moves the parts into value_. The index given to field or take_into is the row in that
// table, and the type named there must be the one the row's factory builds. Required rows are
// collected with field, the others with take_into.
template <typename T>
class RecordOf : public RecordReader {
public:
    using value_type = T;
    using RecordReader::RecordReader;
    // Moves the value out, so it is meant to be called once, after the record has been read.
    T take() { return std::move(value_); }

protected:
    T value_{};
};

// Gives an EnumReader, which yields an index, the enum type E. The object callbacks are forwarded
// along with the string one, so an enum written as an object reaches inner_ too.
template <typename E>
class EnumOf : public json::ValueReader<E> {
public:
    EnumOf(std::string name, const std::vector<std::string_view>& names) : inner_(std::move(name), names) {}
    std::string expecting() const override { return inner_.expecting(); }
    void on_string(Cursor& c, std::string& v) override { inner_.on_string(c, v); }
    void begin_object(Cursor& c) override { inner_.begin_object(c); }
    Reader& key(Cursor& c, std::string& n) override { return inner_.key(c, n); }
    void end_object(Cursor& c) override { inner_.end_object(c); }
    E take() override { return static_cast<E>(inner_.take()); }

private:
    EnumReader inner_;
};

struct ActionReader final : EnumOf<RuleAction> {
    ActionReader() : EnumOf("RuleAction", kActionNames) {}
};
struct ModeReader final : EnumOf<RuleSetMode> {
    ModeReader() : EnumOf("RuleSetMode", kModeNames) {}
};
struct WeekdayReader final : EnumOf<Weekday> {
    WeekdayReader() : EnumOf("Weekday", kWeekdayNames) {}
};
struct FrictionTypeReader final : EnumOf<FrictionType> {
    FrictionTypeReader() : EnumOf("FrictionType", kFrictionNames) {}
};

// Hands the number callbacks to an UnsignedReader limited to kU16 and narrows the result. Negative
// and fractional numbers are forwarded as well, so one reader judges them all and words the error.
class U16Reader final : public json::ValueReader<std::uint16_t> {
public:
    std::string expecting() const override { return inner_.expecting(); }
    void on_unsigned(Cursor& c, std::uint64_t v) override { inner_.on_unsigned(c, v); }
    void on_signed(Cursor& c, std::int64_t v) override { inner_.on_signed(c, v); }
    void on_float(Cursor& c, double v, const std::string& raw) override { inner_.on_float(c, v, raw); }
    std::uint16_t take() override { return static_cast<std::uint16_t>(inner_.take()); }

private:
    UnsignedReader inner_{kU16, "u16"};
};

// The same scheme with the 32-bit limit: 70000 fits here but not in U16Reader.
class U32Reader final : public json::ValueReader<std::uint32_t> {
public:
    std::string expecting() const override { return inner_.expecting(); }
    void on_unsigned(Cursor& c, std::uint64_t v) override { inner_.on_unsigned(c, v); }
    void on_signed(Cursor& c, std::int64_t v) override { inner_.on_signed(c, v); }
    void on_float(Cursor& c, double v, const std::string& raw) override { inner_.on_float(c, v, raw); }
    std::uint32_t take() override { return static_cast<std::uint32_t>(inner_.take()); }

private:
    UnsignedReader inner_{kU32, "u32"};
};

class InstantReader final : public json::ValueReader<UtcInstant> {
public:
    std::string expecting() const override { return "an RFC 3339 date and time"; }
    void on_string(Cursor& c, std::string& v) override {
        auto t = parse_rfc3339(v);
        // Cursor::fail does not return. The dereference of t just after it depends on that, as do
        // enum_from, which ends on such a call, and the checks in TargetReader.
        if (!t) c.fail("invalid value: " + json::describe_string(v) + ", expected " + expecting());
        value_ = *t;
    }
    UtcInstant take() override { return value_; }

private:
    UtcInstant value_{};
};

// ---- Target: "type" may come anywhere, so the variant's members are captured
// and read once the object has ended; keys no variant declares are skipped.

std::string describe(const nlohmann::json& v) {
    // Names a captured value for the "invalid type" messages. Numbers are described from their
    // dumped text, so signed and unsigned integers can share a branch; arrays reach the default.
    switch (v.type()) {
        case nlohmann::json::value_t::null: return json::describe_null();
        case nlohmann::json::value_t::boolean: return json::describe_bool(v.get<bool>());
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_integer: return json::describe_integer(v.dump());
        case nlohmann::json::value_t::number_float: return json::describe_float(v.dump());
        case nlohmann::json::value_t::string: return json::describe_string(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::object: return "map";
        default: return "sequence";
    }
}

// Does for an already captured value what EnumOf does for one read straight from the text, and
// likewise returns the index into names.
std::size_t enum_from(Cursor& c, const nlohmann::json& v, const std::string& type_name,
                      const std::vector<std::string_view>& names) {
    EnumReader r(type_name, names);
    if (v.is_string()) return r.lookup(c, v.get_ref<const std::string&>());
    // An object with a single key and a null value names the enum by that key: {"windows": null}
    // gives index 1 in kPlatformNames, just as "windows" does.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return r.lookup(c, v.begin().key());
    c.fail("invalid type: " + describe(v) + ", expected " + r.expecting());
}

std::string string_from(Cursor& c, const nlohmann::json& v) {
    if (!v.is_string()) c.fail("invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
}

// Reads a target written as an object or as an array. Both forms collect raw values first and meet
// in build(), which needs the type to know which members count. value_ is set only when the object
// or array ends, and the collected state is not reset, so one instance serves one target.
class TargetReader final : public json::ValueReader<Target> {
public:
    std::string expecting() const override { return "internally tagged enum Target"; }

    void begin_object(Cursor&) override {}
    Reader& key(Cursor& c, std::string& name) override {
        if (name == "type") {
            // A second "type" fails at once. Repeats of other keys are left to build(), which
            // objects only if the chosen variant uses the key: two "pattern" members in an app
            // target go unnoticed.
            if (type_) c.fail("duplicate field `type`");
            type_ = std::make_unique<EnumReader>("Target", kTargetTypeNames);
            return *type_;
        }
        // The names of all three variants are captured, because the type may not have been read
        // yet. build() later passes over those that belong to another variant.
        for (std::string_view known : {"platform", "identifier", "label", "pattern", "category"}) {
            if (name == known) {
                // The reader lives on the heap behind a unique_ptr, so the reference returned here
                // stays valid when captured_ grows and moves its entries.
                captured_.emplace_back(name, std::make_unique<json::CaptureReader>());
                return *captured_.back().second;
            }
        }
        return ignore_;
    }
    void end_object(Cursor& c) override {
        if (!type_) c.fail("missing field `type`");
        std::vector<std::pair<std::string, nlohmann::json>> members;
        for (auto& [k, r] : captured_) members.emplace_back(k, r->take());
        build(c, type_->take(), members, false);
    }

    // Array form: the type first, then the variant's values in order.
    void begin_array(Cursor&) override {}
    // The first element is read as the type. Later ones are stored under an empty name, and
    // end_array fills in the names by position once the variant is known.
    Reader& element(Cursor&) override {
        if (!type_) {
            type_ = std::make_unique<EnumReader>("Target", kTargetTypeNames);
            return *type_;
        }
        captured_.emplace_back("", std::make_unique<json::CaptureReader>());
        return *captured_.back().second;
    }
    void end_array(Cursor& c) override {
        if (!type_) c.fail("invalid length 0, expected tuple struct Target");
        const std::size_t kind = type_->take();
        const auto& names = variant_fields(kind);
        // This must come before the loop, which indexes names by position. ["domain", "a.com",
        // "x"] captures two values against the single name "pattern" and stops here.
        if (captured_.size() > names.size()) c.fail("trailing characters");
        std::vector<std::pair<std::string, nlohmann::json>> members;
        for (std::size_t i = 0; i < captured_.size(); ++i)
            members.emplace_back(std::string(names[i]), captured_[i].second->take());
        build(c, kind, members, true);
    }

    Target take() override { return std::move(value_); }

private:
    // The order of these names sets both the position in the array form and the slot in build()'s
    // found list, with required names ahead of the optional one. Changing it means changing
    // build() too.
    static const std::vector<std::string_view>& variant_fields(std::size_t kind) {
        static const std::vector<std::string_view> app = {"platform", "identifier", "label"};
        static const std::vector<std::string_view> domain = {"pattern"};
        static const std::vector<std::string_view> category = {"category"};
        return kind == 0 ? app : kind == 1 ? domain : category;
    }

    void build(Cursor& c, std::size_t kind, const std::vector<std::pair<std::string, nlohmann::json>>& members,
               bool array_form) {
        const auto& names = variant_fields(kind);
        // One slot for each member of the variant, pointing into members, which outlives this
        // call. A filled slot also reveals a repeated key.
        std::vector<const nlohmann::json*> found(names.size(), nullptr);
        for (const auto& [k, v] : members) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (k != names[i]) continue;
                if (found[i]) c.fail("duplicate field `" + k + "`");
                found[i] = &v;
            }
        }
        // The last app member ("label") may be left out; the rest are required.
        const std::size_t required = kind == 0 ? 2 : 1;
        // Past this loop the required slots are non-null, which the dereferences below rely on.
        // ["app", "windows"] has one member while two are required, so it fails with "invalid
        // length 1, expected struct variant with 3 elements".
        for (std::size_t i = 0; i < required; ++i) {
            if (!found[i]) {
                if (array_form)
                    c.fail("invalid length " + std::to_string(members.size()) + ", expected struct variant with " +
                           std::to_string(names.size()) + " elements");
                c.fail("missing field `" + std::string(names[i]) + "`");
            }
        }
        if (kind == 0) {
            Target::App app;
            app.platform = static_cast<RulePlatform>(enum_from(c, *found[0], "RulePlatform", kPlatformNames));
            app.identifier = string_from(c, *found[1]);
            // A null label is treated like a missing one, while null in the required members is an
            // error.
            if (found[2] && !found[2]->is_null()) app.label = string_from(c, *found[2]);
            value_.value = std::move(app);
        } else if (kind == 1) {
            value_.value = Target::Domain{string_from(c, *found[0])};
        } else {
            value_.value = Target::Category{
                static_cast<BlocklistCategory>(enum_from(c, *found[0], "BlocklistCategory", kCategoryNames))};
        }
    }

    std::unique_ptr<EnumReader> type_;
    std::vector<std::pair<std::string, std::unique_ptr<json::CaptureReader>>> captured_;
    json::IgnoreReader ignore_;
    Target value_;
};

class DefaultsReader final : public RecordOf<Defaults> {
public:
    DefaultsReader() : RecordOf("Defaults", {{"action", true, make<ActionReader>()}}) {}

protected:
    void complete(Cursor&) override { value_.action = field<ActionReader>(0)->take(); }
};

// Start and end are kept as plain text here; check_schedule tests their form later, so a bad time
// is an Invalid error and not a Malformed one.
class TimeWindowReader final : public RecordOf<TimeWindow> {
public:
    TimeWindowReader()
        : RecordOf("TimeWindow", {{"start", true, make<StringReader>()}, {"end", true, make<StringReader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.start = field<StringReader>(0)->take();
        value_.end = field<StringReader>(1)->take();
    }
};

// Accepts empty lists, repeated days and unknown zone names. check_schedule refuses them, with a
// message that names the rule or mode concerned.
class ScheduleReader final : public RecordOf<Schedule> {
public:
    ScheduleReader()
        : RecordOf("Schedule", {{"tz", true, make<StringReader>()},
                                {"days", true, make_list<WeekdayReader>()},
                                {"windows", true, make_list<TimeWindowReader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.tz = field<StringReader>(0)->take();
        value_.days = field<ListReader<WeekdayReader>>(1)->take();
        value_.windows = field<ListReader<TimeWindowReader>>(2)->take();
    }
};

// Priority passes two limits at different stages: 70000 does not fit U16Reader and is Malformed,
// whereas 1001 is read and then refused by validate_document as Invalid.
class RuleReader final : public RecordOf<Rule> {
public:
    RuleReader()
        : RecordOf("Rule", {{"id", true, make<StringReader>()},
                            {"action", true, make<ActionReader>()},
                            {"priority", true, make<U16Reader>()},
                            {"target", true, make<TargetReader>()},
                            {"schedule", false, make_nullable<ScheduleReader>()},
                            {"expires_at", false, make_nullable<InstantReader>()},
                            {"source", false, make_nullable<StringReader>()},
                            {"mode_id", false, make_nullable<StringReader>()}}) {}

protected:
    // The numbers are rows of the table above, so a row inserted in the middle shifts the later
    // ones here as well.
    void complete(Cursor&) override {
        value_.id = field<StringReader>(0)->take();
        value_.action = field<ActionReader>(1)->take();
        value_.priority = field<U16Reader>(2)->take();
        value_.target = field<TargetReader>(3)->take();
        take_into<Maybe<ScheduleReader>>(4, value_.schedule);
        take_into<Maybe<InstantReader>>(5, value_.expires_at);
        take_into<Maybe<StringReader>>(6, value_.source);
        take_into<Maybe<StringReader>>(7, value_.mode_id);
    }
};

class ModeDefinitionReader final : public RecordOf<ModeDefinition> {
public:
    ModeDefinitionReader()
        : RecordOf("ModeDefinition", {{"id", true, make<StringReader>()},
                                      {"name", true, make<StringReader>()},
                                      {"enabled", true, make<BoolReader>()},
                                      {"schedule", false, make_nullable<ScheduleReader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.id = field<StringReader>(0)->take();
        value_.name = field<StringReader>(1)->take();
        value_.enabled = field<BoolReader>(2)->take();
        take_into<Maybe<ScheduleReader>>(3, value_.schedule);
    }
};

// The priority may be left out, but it is not wrapped in Maybe as the optional keys of a rule are.
class QuotaReader final : public RecordOf<Quota> {
public:
    QuotaReader()
        : RecordOf("Quota", {{"id", true, make<StringReader>()},
                             {"target", true, make<TargetReader>()},
                             {"minutes_per_day", true, make<U32Reader>()},
                             {"priority", false, make<U16Reader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.id = field<StringReader>(0)->take();
        value_.target = field<TargetReader>(1)->take();
        value_.minutes_per_day = field<U32Reader>(2)->take();
        take_into<U16Reader>(3, value_.priority);
    }
};

// The readers of the two values the PIN services own; they test no value.
class FrictionReader final : public RecordOf<Friction> {
public:
    FrictionReader()
        : RecordOf("Friction", {{"type", true, make<FrictionTypeReader>()},
                                {"seconds", false, make_nullable<U32Reader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.type = field<FrictionTypeReader>(0)->take();
        take_into<Maybe<U32Reader>>(1, value_.seconds);
    }
};

// All three keys are optional, so {} can be read. That a hash or present: true must be there is a
// rule of validate_document.
class ParentalPinReader final : public RecordOf<ParentalPin> {
public:
    ParentalPinReader()
        : RecordOf("ParentalPin", {{"argon2_hash", false, make_nullable<StringReader>()},
                                   {"present", false, make_nullable<BoolReader>()},
                                   {"set_by", false, make_nullable<StringReader>()}}) {}

protected:
    void complete(Cursor&) override {
        take_into<Maybe<StringReader>>(0, value_.argon2_hash);
        take_into<Maybe<BoolReader>>(1, value_.present);
        take_into<Maybe<StringReader>>(2, value_.set_by);
    }
};

// Rows for modes and quotas are optional without being nullable. The version uses UnsignedReader
// directly, with the full 64-bit range, as its result needs no narrowing.
class DocumentReader final : public RecordOf<RuleSetDocument> {
public:
    DocumentReader()
        : RecordOf("RuleSetDocument", {{"schema_version", true, make<U32Reader>()},
                                       {"ruleset_id", true, make<StringReader>()},
                                       {"version", true, make<UnsignedReader>(kU64, std::string("u64"))},
                                       {"mode", true, make<ModeReader>()},
                                       {"friction", false, make_nullable<FrictionReader>()},
                                       {"parental_pin", false, make_nullable<ParentalPinReader>()},
                                       {"defaults", true, make<DefaultsReader>()},
                                       {"rules", true, make_list<RuleReader>()},
                                       {"modes", false, make_list<ModeDefinitionReader>()},
                                       {"quotas", false, make_list<QuotaReader>()},
                                       {"updated_at", false, make_nullable<InstantReader>()},
                                       {"updated_by", false, make_nullable<StringReader>()}}) {}

protected:
    void complete(Cursor&) override {
        value_.schema_version = field<U32Reader>(0)->take();
        value_.ruleset_id = field<StringReader>(1)->take();
        value_.version = field<UnsignedReader>(2)->take();
        value_.mode = field<ModeReader>(3)->take();
        take_into<Maybe<FrictionReader>>(4, value_.friction);
        take_into<Maybe<ParentalPinReader>>(5, value_.parental_pin);
        value_.defaults = field<DefaultsReader>(6)->take();
        value_.rules = field<ListReader<RuleReader>>(7)->take();
        take_into<ListReader<ModeDefinitionReader>>(8, value_.modes);
        take_into<ListReader<QuotaReader>>(9, value_.quotas);
        take_into<Maybe<InstantReader>>(10, value_.updated_at);
        take_into<Maybe<StringReader>>(11, value_.updated_by);
    }
};

}  // namespace

// ---------------------------------------------------------------- validation

namespace {

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// Tests the 8-4-4-4-12 layout, with hyphens at positions 8, 13, 18 and 23 and hex digits of either
// case elsewhere. The version and variant digits are not looked at.
bool is_hyphenated_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

// Accepts four spellings, told apart by length: 32 bare hex digits, 36 characters with hyphens, 38
// with braces around those, and 45 with the nine-character "urn:uuid:" prefix, which must be in
// lower case. A text of 38 or 45 characters without the right wrapping falls through to the last
// call and fails on its length.
bool is_uuid(std::string_view s) {
    if (s.size() == 32) {
        for (char ch : s)
            if (!is_hex(ch)) return false;
        return true;
    }
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') return is_hyphenated_uuid(s.substr(1, 36));
    if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") return is_hyphenated_uuid(s.substr(9));
    return is_hyphenated_uuid(s);
}

// True when the (valid UTF-8) text holds nothing but white space.
bool is_blank(std::string_view s) { return unicode::trim(s).empty(); }

bool is_hhmm(std::string_view s) {
    if (s.size() != 5 || s[2] != ':') return false;
    int h, m;
    // The order matters: h and m have no value until fixed_digits has succeeded, and the && chain
    // keeps them from being compared before that. "24:00" fails on the hour, "9:30" earlier on its
    // length.
    return date_time::fixed_digits(s, 0, 2, h) && date_time::fixed_digits(s, 3, 2, m) && h <= 23 && m <= 59;
}

bool known_zone(const std::string& name) { return system::known_zone(name); }

// Null means the target is not a domain. Otherwise the pointer leads into t and is good only as
// long as t is.
const std::string* domain_pattern(const Target& t) {
    if (auto d = std::get_if<Target::Domain>(&t.value)) return &d->pattern;
    return nullptr;
}

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

// Accepts dot-separated parts of 1 to 63 ASCII letters, digits or inner hyphens, with an optional
// "*." in front. The wildcard is removed before counting and two parts must remain, so
// "*.example.com" passes and "*.com" does not.
bool is_valid_domain_pattern(std::string_view p) {
    if (p.empty()) return false;
    if (p.size() >= 2 && p.substr(0, 2) == "*.") {
        p.remove_prefix(2);
        if (p.empty()) return false;
    }
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = p.find('.', start);
        const std::string_view part = p.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part comes from a leading, trailing or doubled dot, so "example.com." is
        // refused.
        if (part.empty() || part.size() > 63) return false;
        for (char ch : part) {
            const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
            if (!alnum && ch != '-') return false;
        }
        if (part.front() == '-' || part.back() == '-') return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2;
}

// Returns the first problem found, with context in front so that the message says which rule or
// mode it is about, or nothing if the schedule is acceptable.
std::optional<std::string> check_schedule(std::string_view context, const Schedule& s) {
    const std::string c(context);
    if (!known_zone(s.tz)) return c + ": fuso horário IANA desconhecido " + q(s.tz);
    if (s.days.empty()) return c + ": schedule.days não pode ser vazio";
    // Indexed by the enum value, so Weekday must stay within 0 to 6. For mon, tue, mon the third
    // day finds flag 0 already set.
    std::array<bool, 7> seen{};
    for (Weekday d : s.days) {
        auto& flag = seen[static_cast<std::size_t>(d)];
        if (flag) return c + ": schedule.days tem dias repetidos";
        flag = true;
    }
    if (s.windows.empty()) return c + ": schedule.windows não pode ser vazio";
    // The two times are tested for form only and not against one another, so a window from 22:00
    // to 06:00 passes.
    for (const TimeWindow& w : s.windows) {
        if (!is_hhmm(w.start)) return c + ": horário " + q(w.start) + " em schedule.windows.start não está no formato HH:MM";
        if (!is_hhmm(w.end)) return c + ": horário " + q(w.end) + " em schedule.windows.end não está no formato HH:MM";
    }
    return std::nullopt;
}

// Returns the message of the first broken rule, so the order of the tests decides what is reported
// when several are broken. parse_document runs it before handing a document out;
// serialize_document does not run it.
std::optional<std::string> validate_document(const RuleSetDocument& d) {
    if (d.schema_version < 1 || d.schema_version > 2)
        return "schema_version " + std::to_string(d.schema_version) +
               " não é suportado (este serviço entende as versões 1 a 2)";
    if (!is_uuid(d.ruleset_id)) return "ruleset_id " + q(d.ruleset_id) + " não é um UUID válido";
    if (d.mode == RuleSetMode::Parental && !d.parental_pin)
        return std::string(
            "documento em modo parental precisa de parental_pin; recusado para não permitir desativação sem PIN");
    // A PIN block is checked whenever there is one, in personal mode too.
    if (d.parental_pin) {
        const ParentalPin& pin = *d.parental_pin;
        // present is optional, and comparing it with true treats both a missing value and false as
        // no. Without a hash, only an explicit true is enough.
        if (!pin.argon2_hash && pin.present != true) return std::string("parental_pin precisa de argon2_hash ou de present: true");
        if (pin.argon2_hash) {
            if (is_blank(*pin.argon2_hash)) return std::string("parental_pin.argon2_hash está vazio");
            // With position 0, rfind works as a starts-with test. The rest of the hash text is not
            // examined here.
            if (pin.argon2_hash->rfind("$argon2", 0) != 0)
                return std::string("parental_pin.argon2_hash não está no formato PHC de Argon2");
        }
        if (pin.set_by && !is_uuid(*pin.set_by)) return std::string("parental_pin.set_by não é um UUID válido");
    }
    // The seconds matter only for the delay type: with another type they may be missing or above
    // the limit. For delay, 0 and 86400 are both accepted.
    if (d.friction && d.friction->type == FrictionType::Delay) {
        if (!d.friction->seconds) return std::string("friction.type=delay exige friction.seconds");
        if (*d.friction->seconds > 86400)
            return "friction.seconds=" + std::to_string(*d.friction->seconds) + " excede o máximo de 86400";
    }
    for (std::size_t i = 0; i < d.rules.size(); ++i) {
        const Rule& r = d.rules[i];
        if (r.id.empty()) return std::string("existe regra com id vazio");
        // Comparing with earlier rules only is enough to meet any equal pair once. The cost grows
        // with the square of the number of rules; modes and quotas are compared the same way.
        for (std::size_t j = 0; j < i; ++j)
            if (d.rules[j].id == r.id) return "id de regra duplicado: " + q(r.id);
        if (r.priority > 1000)
            return "regra " + q(r.id) + ": priority " + std::to_string(r.priority) + " fora da faixa 0..=1000";
        if (const std::string* p = domain_pattern(r.target); p && !is_valid_domain_pattern(*p))
            return "regra " + q(r.id) + ": padrão de domínio inválido " + q(*p);
        if (r.schedule)
            if (auto m = check_schedule("regra " + q(r.id), *r.schedule)) return m;
    }
    // What counts is content, not the presence of a key, so a version 1 document with an empty
    // modes array still passes.
    bool schema2_content = !d.modes.empty() || !d.quotas.empty();
    for (const Rule& r : d.rules) schema2_content = schema2_content || r.mode_id.has_value();
    if (schema2_content && d.schema_version < 2)
        return "documento schema_version " + std::to_string(d.schema_version) +
               " traz modes, quotas ou mode_id, que só existem a partir da versão 2";
    for (std::size_t i = 0; i < d.modes.size(); ++i) {
        const ModeDefinition& m = d.modes[i];
        if (m.id.empty()) return std::string("existe modo com id vazio");
        for (std::size_t j = 0; j < i; ++j)
            if (d.modes[j].id == m.id) return "id de modo duplicado: " + q(m.id);
        if (m.schedule)
            if (auto msg = check_schedule("modo " + q(m.id), *m.schedule)) return msg;
    }
    // Runs after the mode ids have been found non-empty and unique, so a match points to one mode.
    // Whether that mode is enabled plays no part.
    for (const Rule& r : d.rules) {
        if (!r.mode_id) continue;
        bool found = false;
        for (const ModeDefinition& m : d.modes) found = found || m.id == *r.mode_id;
        if (!found) return "regra " + q(r.id) + " aponta para o modo " + q(*r.mode_id) + ", que não existe";
    }
    for (std::size_t i = 0; i < d.quotas.size(); ++i) {
        const Quota& qt = d.quotas[i];
        if (qt.id.empty()) return std::string("existe cota com id vazio");
        for (std::size_t j = 0; j < i; ++j)
            if (d.quotas[j].id == qt.id) return "id de cota duplicado: " + q(qt.id);
        // Quotas and rules share one id space, so a quota "a" next to a rule "a" is refused. Mode
        // ids are not part of it.
        for (const Rule& r : d.rules)
            if (r.id == qt.id) return "cota " + q(qt.id) + " usa o mesmo id de uma regra";
        // 1440 is 24 × 60, a whole day in minutes, and is itself allowed, as is 0.
        if (qt.minutes_per_day > 1440)
            return "cota " + q(qt.id) + ": minutes_per_day " + std::to_string(qt.minutes_per_day) +
                   " fora da faixa 0..=1440";
        if (qt.priority > 1000)
            return "cota " + q(qt.id) + ": priority " + std::to_string(qt.priority) + " fora da faixa 0..=1000";
        if (const std::string* p = domain_pattern(qt.target); p && !is_valid_domain_pattern(*p))
            return "cota " + q(qt.id) + ": padrão de domínio inválido " + q(*p);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- entry points

namespace {

// Shared by the two PIN value parsers. A failed read puts the reader's message in the second
// member, and a successful one leaves that member empty.
template <typename R>
ValueResult<std::optional<typename R::value_type>> read_value(std::string_view text) {
    // JSON null stands for "none" here, as it does inside a document.
    NullableReader<R> reader(std::make_unique<R>());
    try {
        json::read(text, reader);
    } catch (const json::ReadError& e) {
        return {std::nullopt, e.what()};
    }
    return {reader.take(), {}};
}

}  // namespace

// Checks the shape only: {"type": "delay"} without seconds is read here, although
// validate_document would refuse it inside a document.
ValueResult<std::optional<Friction>> parse_friction(std::string_view text) { return read_value<FrictionReader>(text); }

ValueResult<std::optional<ParentalPin>> parse_parental_pin(std::string_view text) {
    return read_value<ParentalPinReader>(text);
}

// Gives back either a document or an error, not both. Text that the readers reject is Malformed, a
// readable document that breaks a rule is Invalid, and only one that passes both stages leaves
// this function.
ParseResult parse_document(std::string_view bytes) {
    DocumentReader reader;
    try {
        json::read(bytes, reader);
    } catch (const json::ReadError& e) {
        return {nullptr, StoreError::malformed(e.what())};
    }
    auto doc = std::make_shared<RuleSetDocument>(reader.take());
    if (auto message = validate_document(*doc)) return {nullptr, StoreError::invalid(std::move(*message))};
    return {std::move(doc), std::nullopt};
}

namespace {

using ojson = nlohmann::ordered_json;

// Builds the JSON tree of one document. A failure is kept in the failed flag and does not stop the
// walk; since nothing resets the flag, a new document needs a new Writer.
struct Writer {
    bool failed = false;

    // The null returned for a date that cannot be written only fills the place; serialize_document
    // drops the whole tree once failed is set.
    ojson instant(UtcInstant t) {
        auto text = format_rfc3339(t);
        if (!text) {
            failed = true;
            return nullptr;
        }
        return *text;
    }

    // Writes the type first and then the members in the order of variant_fields. A missing label
    // is left out, not written as null.
    static ojson target(const Target& t) {
        ojson o = ojson::object();
        if (auto app = std::get_if<Target::App>(&t.value)) {
            o["type"] = "app";
            o["platform"] = to_string(app->platform);
            o["identifier"] = app->identifier;
            if (app->label) o["label"] = *app->label;
        } else if (auto dom = std::get_if<Target::Domain>(&t.value)) {
            o["type"] = "domain";
            o["pattern"] = dom->pattern;
        } else {
            o["type"] = "category";
            o["category"] = to_string(std::get<Target::Category>(t.value).category);
        }
        return o;
    }

    static ojson schedule(const Schedule& s) {
        ojson o = ojson::object();
        o["tz"] = s.tz;
        ojson days = ojson::array();
        for (Weekday d : s.days) days.push_back(to_string(d));
        o["days"] = std::move(days);
        ojson windows = ojson::array();
        for (const TimeWindow& w : s.windows) {
            ojson wo = ojson::object();
            wo["start"] = w.start;
            wo["end"] = w.end;
            windows.push_back(std::move(wo));
        }
        o["windows"] = std::move(windows);
        return o;
    }

    // The keys go in the same order as the rows of DocumentReader, and ordered_json keeps
    // insertion order, so equal documents give equal text. Absent optional values get no key at
    // all.
    ojson document(const RuleSetDocument& d) {
        ojson o = ojson::object();
        o["schema_version"] = d.schema_version;
        o["ruleset_id"] = d.ruleset_id;
        o["version"] = d.version;
        o["mode"] = to_string(d.mode);
        if (d.friction) {
            ojson f = ojson::object();
            f["type"] = to_string(d.friction->type);
            if (d.friction->seconds) f["seconds"] = *d.friction->seconds;
            o["friction"] = std::move(f);
        }
        if (d.parental_pin) {
            ojson p = ojson::object();
            // The hash is written as it stands, so the resulting text contains the PIN verifier
            // and should be handled accordingly.
            if (d.parental_pin->argon2_hash) p["argon2_hash"] = *d.parental_pin->argon2_hash;
            if (d.parental_pin->present) p["present"] = *d.parental_pin->present;
            if (d.parental_pin->set_by) p["set_by"] = *d.parental_pin->set_by;
            o["parental_pin"] = std::move(p);
        }
        // A single pair in double braces becomes an object such as {"action": "block"}, not an
        // array.
        o["defaults"] = ojson{{"action", to_string(d.defaults.action)}};
        ojson rules = ojson::array();
        for (const Rule& r : d.rules) {
            ojson ro = ojson::object();
            ro["id"] = r.id;
            ro["action"] = to_string(r.action);
            ro["priority"] = r.priority;
            ro["target"] = target(r.target);
            if (r.schedule) ro["schedule"] = schedule(*r.schedule);
            if (r.expires_at) ro["expires_at"] = instant(*r.expires_at);
            if (r.source) ro["source"] = *r.source;
            if (r.mode_id) ro["mode_id"] = *r.mode_id;
            rules.push_back(std::move(ro));
        }
        o["rules"] = std::move(rules);
        // Empty modes and quotas are left out, so a version 1 document is written without keys
        // that belong to version 2. The rules array is written even when empty, because the reader
        // requires that key.
        if (!d.modes.empty()) {
            ojson modes = ojson::array();
            for (const ModeDefinition& m : d.modes) {
                ojson mo = ojson::object();
                mo["id"] = m.id;
                mo["name"] = m.name;
                mo["enabled"] = m.enabled;
                if (m.schedule) mo["schedule"] = schedule(*m.schedule);
                modes.push_back(std::move(mo));
            }
            o["modes"] = std::move(modes);
        }
        if (!d.quotas.empty()) {
            ojson quotas = ojson::array();
            for (const Quota& qt : d.quotas) {
                ojson qo = ojson::object();
                qo["id"] = qt.id;
                qo["target"] = target(qt.target);
                qo["minutes_per_day"] = qt.minutes_per_day;
                // Leaving out 0 keeps the value intact only as long as a missing priority is read
                // back as 0, so a different default in Quota would need a change here.
                if (qt.priority != 0) qo["priority"] = qt.priority;
                quotas.push_back(std::move(qo));
            }
            o["quotas"] = std::move(quotas);
        }
        if (d.updated_at) o["updated_at"] = instant(*d.updated_at);
        if (d.updated_by) o["updated_by"] = *d.updated_by;
        return o;
    }
};

}  // namespace

// Produces compact JSON on one line, or an error without text. The failed flag has a meaning only
// after w.document has walked the whole document, hence the test after that call.
SerializeResult serialize_document(const RuleSetDocument& document) {
    Writer w;
    ojson o = w.document(document);
    if (w.failed) return {{}, StoreError::malformed("data e hora fora do intervalo que pode ser escrito")};
    // Strings that did not come through the reader may hold invalid UTF-8;
    // write such bytes as U+FFFD rather than fail.
    return {o.dump(-1, ' ', false, ojson::error_handler_t::replace), std::nullopt};
}

}  // namespace murvello_service::rules::store
