/*
 * Pins down which ruleset texts the reader accepts, the exact message for those it refuses and the
 * exact bytes the writer produces. Most tests take one valid document, change it, dump it to a
 * single line and parse it again. Messages show two stages: "JSON inválido" comes with a line and
 * column and is raised while the text is being read, and "documento de regras inválido" is raised
 * by checks on a document that could be read. The last tests cover the separate readers for
 * friction and PIN values and the handover of a parental set's PIN verifier to a sink.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_paths.h"
#include "base/error.h"
#include "log_capture.h"
#include "rules/pin_hooks.h"
#include "rules/reader.h"
#include "test_support.h"

namespace {

using murvello_service::rules::RuleSetDocument;
using murvello_service::rules::store::is_valid_domain_pattern;
using murvello_service::rules::store::parse_document;
using murvello_service::rules::store::serialize_document;
using murvello_service::rules::store::StoreError;
using ojson = nlohmann::ordered_json;

constexpr const char* kId = "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90";
// The document check looks only at the start of this string: a bare "$argon2" passes in the table
// below, and a leading space fails.
constexpr const char* kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

std::string service_fixture(const std::string& name) {
    return murvello_test::read_file(std::string(murvello_test::serviceTestDir) + "/fixtures/ruleset/" + name);
}

// A braced list becomes a JSON object when its items are all pairs that begin with a string, and
// an array otherwise. This is why the helpers nest their braces so deeply.
ojson domain_rule(const std::string& id, const std::string& pattern = "example.com") {
    return {{"id", id}, {"action", "block"}, {"priority", 10}, {"target", {{"type", "domain"}, {"pattern", pattern}}}};
}

ojson schedule(const std::string& tz = "America/Sao_Paulo") {
    // The days are plain strings, so they form an array; the extra braces around the window make
    // an array holding one object.
    return {{"tz", tz}, {"days", {"mon", "fri"}}, {"windows", {{{"start", "08:00"}, {"end", "12:00"}}}}};
}

// A valid schema-2 personal document with one domain rule.
ojson base() {
    // ordered_json keeps the keys in the order written here, so the dumped text and the columns
    // found in it are predictable.
    return {{"schema_version", 2},       {"ruleset_id", kId},
            {"version", 3},              {"mode", "personal"},
            {"friction", {{"type", "none"}}}, {"defaults", {{"action", "allow"}}},
            {"rules", {domain_rule("r1")}}};
}

std::string text_of(const std::function<void(ojson&)>& change) {
    // A fresh copy for each call, so changes made for one case do not leak into the next.
    ojson d = base();
    change(d);
    // dump() without an indent gives one line, which the position helper relies on.
    return d.dump();
}

// Turns both outcomes into one string, so a case can expect "accepted" in the same way as an error
// text.
std::string refusal(const std::string& text) {
    auto r = parse_document(text);
    if (r) return "accepted";
    return r.error->text();
}

struct Case {
    const char* name;
    std::function<void(ojson&)> change;
    std::string expected;  // the StoreError text, or "accepted"
};

// Validation refusals, in the order the tests run.
TEST(RulesetReader, ValidationRefusalsCarryTheirExactTexts) {
    // Limits are tested on their edges where that matters: a delay of 86400 seconds passes and
    // 86401 fails, while 1001 for a priority and 1441 for quota minutes are the first values out
    // of range. A limit on seconds applies to the delay type only; the pin type passes with
    // 999999.
    const std::string inv = "documento de regras inválido: ";
    // When a document breaks two rules, the first check decides the text. "empty rule id before
    // schema" has an empty rule id and also a mode under schema 1, and the rule id is what gets
    // reported. Under schema 1 it is the content of modes that counts: an empty array is accepted.
    const std::vector<Case> cases = {
        {"schema 0", [](ojson& d) { d["schema_version"] = 0; },
         inv + "schema_version 0 não é suportado (este serviço entende as versões 1 a 2)"},
        {"schema 3", [](ojson& d) { d["schema_version"] = 3; },
         inv + "schema_version 3 não é suportado (este serviço entende as versões 1 a 2)"},
        {"id not uuid", [](ojson& d) { d["ruleset_id"] = "meu-bloqueio"; },
         inv + "ruleset_id 'meu-bloqueio' não é um UUID válido"},
        {"uuid upper case", [](ojson& d) { d["ruleset_id"] = "6F1C2A54-8A3E-4F0B-9A43-2F8D1C5E7B90"; }, "accepted"},
        {"uuid simple", [](ojson& d) { d["ruleset_id"] = "6f1c2a548a3e4f0b9a432f8d1c5e7b90"; }, "accepted"},
        {"uuid braced", [](ojson& d) { d["ruleset_id"] = "{6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90}"; }, "accepted"},
        {"uuid urn", [](ojson& d) { d["ruleset_id"] = "urn:uuid:6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90"; }, "accepted"},
        {"uuid nil", [](ojson& d) { d["ruleset_id"] = "00000000-0000-0000-0000-000000000000"; }, "accepted"},
        {"parental without pin", [](ojson& d) { d["mode"] = "parental"; },
         inv + "documento em modo parental precisa de parental_pin; recusado para não permitir desativação sem PIN"},
        {"parental pin present only",
         [](ojson& d) {
             // Parental mode needs a parental_pin, but the present flag is enough; the hash may be
             // left out.
             d["mode"] = "parental";
             d["parental_pin"] = {{"present", true}};
         },
         "accepted"},
        {"pin neither hash nor present", [](ojson& d) { d["parental_pin"] = {{"present", false}}; },
         inv + "parental_pin precisa de argon2_hash ou de present: true"},
        {"pin empty object", [](ojson& d) { d["parental_pin"] = ojson::object(); },
         inv + "parental_pin precisa de argon2_hash ou de present: true"},
        {"hash of spaces", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", "   "}}; },
         inv + "parental_pin.argon2_hash está vazio"},
        {"hash empty with present", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", ""}, {"present", true}}; },
         inv + "parental_pin.argon2_hash está vazio"},
        {"hash of unicode spaces", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", "\u3000\u00a0"}}; },
         inv + "parental_pin.argon2_hash está vazio"},
        {"hash with leading space", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", std::string(" ") + kHash}}; },
         inv + "parental_pin.argon2_hash não está no formato PHC de Argon2"},
        {"hash prefix only matters", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", "$argon2"}, {"present", false}}; },
         "accepted"},
        {"set_by not uuid", [](ojson& d) { d["parental_pin"] = {{"argon2_hash", kHash}, {"set_by", "mae"}}; },
         inv + "parental_pin.set_by não é um UUID válido"},
        {"delay without seconds", [](ojson& d) { d["friction"] = {{"type", "delay"}}; },
         inv + "friction.type=delay exige friction.seconds"},
        {"delay at max", [](ojson& d) { d["friction"] = {{"type", "delay"}, {"seconds", 86400}}; }, "accepted"},
        {"delay beyond max", [](ojson& d) { d["friction"] = {{"type", "delay"}, {"seconds", 86401}}; },
         inv + "friction.seconds=86401 excede o máximo de 86400"},
        {"pin friction any seconds", [](ojson& d) { d["friction"] = {{"type", "pin"}, {"seconds", 999999}}; },
         "accepted"},
        {"rule empty id", [](ojson& d) { d["rules"][0]["id"] = ""; }, inv + "existe regra com id vazio"},
        {"rule id of a space", [](ojson& d) { d["rules"][0]["id"] = " "; }, "accepted"},
        {"rule id twice", [](ojson& d) { d["rules"].push_back(domain_rule("r1", "b.com")); },
         inv + "id de regra duplicado: 'r1'"},
        {"rule priority 1001", [](ojson& d) { d["rules"][0]["priority"] = 1001; },
         inv + "regra 'r1': priority 1001 fora da faixa 0..=1000"},
        {"rule bad pattern", [](ojson& d) { d["rules"][0]["target"]["pattern"] = "exa_mple.com"; },
         inv + "regra 'r1': padrão de domínio inválido 'exa_mple.com'"},
        {"rule zone case", [](ojson& d) { d["rules"][0]["schedule"] = schedule("america/sao_paulo"); },
         inv + "regra 'r1': fuso horário IANA desconhecido 'america/sao_paulo'"},
        {"rule zone unknown", [](ojson& d) { d["rules"][0]["schedule"] = schedule("America/Atlantis"); },
         inv + "regra 'r1': fuso horário IANA desconhecido 'America/Atlantis'"},
        {"zone link name", [](ojson& d) { d["rules"][0]["schedule"] = schedule("US/Eastern"); }, "accepted"},
        {"days empty", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["days"] = ojson::array(); },
         inv + "regra 'r1': schedule.days não pode ser vazio"},
        {"days repeated", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["days"] = {"mon", "mon"}; },
         inv + "regra 'r1': schedule.days tem dias repetidos"},
        {"windows empty", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["windows"] = ojson::array(); },
         inv + "regra 'r1': schedule.windows não pode ser vazio"},
        {"start 7:05", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["windows"][0]["start"] = "7:05"; },
         inv + "regra 'r1': horário '7:05' em schedule.windows.start não está no formato HH:MM"},
        {"start 24:00", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["windows"][0]["start"] = "24:00"; },
         inv + "regra 'r1': horário '24:00' em schedule.windows.start não está no formato HH:MM"},
        {"end 12:60", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["windows"][0]["end"] = "12:60"; },
         inv + "regra 'r1': horário '12:60' em schedule.windows.end não está no formato HH:MM"},
        {"overnight window", [](ojson& d) { d["rules"][0]["schedule"] = schedule(); d["rules"][0]["schedule"]["windows"][0] = {{"start", "22:00"}, {"end", "06:00"}}; },
         "accepted"},
        {"schema 1 with a mode", [](ojson& d) { d["schema_version"] = 1; d["modes"] = {{{"id", "m"}, {"name", "M"}, {"enabled", true}}}; },
         inv + "documento schema_version 1 traz modes, quotas ou mode_id, que só existem a partir da versão 2"},
        {"schema 1 with a quota", [](ojson& d) { d["schema_version"] = 1; d["quotas"] = {{{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}}}; },
         inv + "documento schema_version 1 traz modes, quotas ou mode_id, que só existem a partir da versão 2"},
        {"schema 1 with empty modes", [](ojson& d) { d["schema_version"] = 1; d["modes"] = ojson::array(); }, "accepted"},
        {"empty rule id before schema", [](ojson& d) { d["schema_version"] = 1; d["rules"][0]["id"] = ""; d["modes"] = {{{"id", "m"}, {"name", "M"}, {"enabled", true}}}; },
         inv + "existe regra com id vazio"},
        {"mode empty id", [](ojson& d) { d["modes"] = {{{"id", ""}, {"name", "M"}, {"enabled", true}}}; },
         inv + "existe modo com id vazio"},
        {"mode id twice", [](ojson& d) { d["modes"] = {{{"id", "m"}, {"name", "A"}, {"enabled", true}}, {{"id", "m"}, {"name", "B"}, {"enabled", false}}}; },
         inv + "id de modo duplicado: 'm'"},
        {"mode schedule", [](ojson& d) { d["modes"] = {{{"id", "m"}, {"name", "A"}, {"enabled", true}, {"schedule", schedule("Mars/Olympus")}}}; },
         inv + "modo 'm': fuso horário IANA desconhecido 'Mars/Olympus'"},
        {"mode id equal to rule id", [](ojson& d) { d["modes"] = {{{"id", "r1"}, {"name", "A"}, {"enabled", true}}}; }, "accepted"},
        {"rule names missing mode", [](ojson& d) { d["rules"][0]["mode_id"] = "foco"; },
         inv + "regra 'r1' aponta para o modo 'foco', que não existe"},
        {"quota empty id", [](ojson& d) { d["quotas"] = {{{"id", ""}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}}}; },
         inv + "existe cota com id vazio"},
        {"quota id twice", [](ojson& d) {
             // Quota ids must be unique among themselves and must also differ from the rule ids. A
             // mode, by contrast, may share its id with a rule.
             ojson q = {{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}};
             // The items are objects and not pairs, so this list becomes an array of two quotas.
             d["quotas"] = {q, q};
         },
         inv + "id de cota duplicado: 'q'"},
        {"quota id of a rule", [](ojson& d) { d["quotas"] = {{{"id", "r1"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}}}; },
         inv + "cota 'r1' usa o mesmo id de uma regra"},
        {"quota minutes 1441", [](ojson& d) { d["quotas"] = {{{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 1441}}}; },
         inv + "cota 'q': minutes_per_day 1441 fora da faixa 0..=1440"},
        {"quota priority 1001", [](ojson& d) { d["quotas"] = {{{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}, {"priority", 1001}}}; },
         inv + "cota 'q': priority 1001 fora da faixa 0..=1000"},
        {"quota bad pattern", [](ojson& d) { d["quotas"] = {{{"id", "q"}, {"target", {{"type", "domain"}, {"pattern", "com"}}}, {"minutes_per_day", 5}}}; },
         inv + "cota 'q': padrão de domínio inválido 'com'"},
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows all the failing cases by
    // name.
    for (const Case& c : cases) EXPECT_EQ(refusal(text_of(c.change)), c.expected) << c.name;
}

// The column just past the first occurrence of `marker` in a one-line text.
std::string at_end_of(const std::string& text, const std::string& marker) {
    // Columns count from 1, so start plus length is the column of the marker's last byte. For ":2"
    // in {"schema_version":2 the match starts at index 17, which gives column 19.
    const auto pos = text.find(marker);
    // A marker that is not in the text gets its own failure; the column computed from npos would
    // only confuse.
    EXPECT_NE(pos, std::string::npos) << marker;
    return " at line 1 column " + std::to_string(pos + marker.size());
}

// JSON faults, with the reader's description and where it stood: just past
// the key, value or bracket where the fault shows.
TEST(RulesetReader, JsonFaultsNameTheFaultAndItsPosition) {
    const std::string bad = "JSON inválido: ";
    // The list is part of the message, in the reader's own field order, so a new document field
    // changes this text too.
    const std::string all_keys =
        "`schema_version`, `ruleset_id`, `version`, `mode`, `friction`, `parental_pin`, `defaults`, `rules`, "
        "`modes`, `quotas`, `updated_at`, `updated_by`";
    const std::string head = std::string(R"({"schema_version":2,"ruleset_id":")") + kId + R"(","version":3,)";
    // Many cases put a faulty member between head and tail. Some of those keys occur again in the
    // tail, such as "rules" or "defaults", but reading stops at the first fault, so the repetition
    // is not reached.
    const std::string tail = R"("mode":"personal","defaults":{"action":"allow"},"rules":[]})";

    struct Fault {
        std::string text;
        std::string description;
        std::string marker;  // the fault is reported just past it
    };
    // The marker shows when a fault can be known. An unknown or repeated key is reported as soon
    // as the key is read, a bad value after the value, and a missing field only at the closing
    // brace. For "nope" the reader expects null after the n and stops at the o, in column 2.
    const std::vector<Fault> cases = {
        {head + R"("note":1,)" + tail, "unknown field `note`, expected one of " + all_keys, R"("note")"},
        {head + R"("version":4,)" + tail, "duplicate field `version`", R"("version":3,"version")"},
        {head + R"("mode":"kid"})", "unknown variant `kid`, expected `personal` or `parental`", R"("kid")"},
        {head + R"("modes":null,)" + tail, "invalid type: null, expected a sequence", "null"},
        {head + R"("mode":"personal","defaults":{"action":"allow"}})", "missing field `rules`", "}}"},
        {head + R"("rules":{},)" + tail, "invalid type: map, expected a sequence", R"("rules":{)"},
        {head + R"("defaults":{"action":"deny"},)" + tail, "unknown variant `deny`, expected `block` or `allow`",
         R"("deny")"},
        {head + R"("defaults":{"action":"allow","why":1},)" + tail, "unknown field `why`, expected `action`",
         R"("why")"},
        {head + R"("friction":{"type":"none","x":1},)" + tail, "unknown field `x`, expected `type` or `seconds`",
         R"("x")"},
        {head + R"("friction":{"seconds":1},)" + tail, "missing field `type`", R"({"seconds":1})"},
        {head + R"("parental_pin":{"hash":"x"},)" + tail,
         "unknown field `hash`, expected one of `argon2_hash`, `present`, `set_by`", R"("hash")"},
        {head + R"("friction":{"type":"slow"},)" + tail, "unknown variant `slow`, expected one of `none`, `delay`, `pin`",
         R"("slow")"},
        // Numbers: only plain integers within the field's width.
        {R"({"schema_version":2.0})", "invalid type: floating point `2.0`, expected u32", "2.0"},
        {R"({"schema_version":1e0})", "invalid type: floating point `1e0`, expected u32", "1e0"},
        {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32", "-1"},
        {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {R"({"schema_version":"2"})", "invalid type: string \"2\", expected u32", R"("2")"},
        {R"({"schema_version":1e999})", "number out of range", "1e999"},
        // Syntax.
        {"{", "EOF while parsing an object", "{"},
        {"[1,", "EOF while parsing a value", "[1,"},
        {R"({"schema_version":2)", "EOF while parsing an object", ":2"},
        {R"({"ruleset_id":"abc)", "EOF while parsing a string", "abc"},
        {R"({"schema_version":2 "x"})", "expected `,` or `}`", R"(2 ")"},
        {R"({"schema_version" 2})", "expected `:`", R"(" 2)"},
        {R"({"schema_version":2,})", "trailing comma", ",}"},
        {R"([2,])", "trailing comma", ",]"},
        {R"({2:1})", "key must be a string", "{2"},
        {R"({"ruleset_id":"a\qb"})", "invalid escape", R"(\q)"},
        {"nope", "expected ident", "no"},
        {"x", "expected value", "x"},
    };
    for (const Fault& f : cases)
        EXPECT_EQ(refusal(f.text), bad + f.description + at_end_of(f.text, f.marker)) << f.text;

    // Positions count lines from 1 and bytes within the line.
    EXPECT_EQ(refusal("{\n  \"schema_version\" 2}"), bad + "expected `:` at line 2 column 20");
    // No byte was read, so the column is 0. In the text above it is 20: two spaces, 16 bytes of
    // quoted key, a space and the 2.
    EXPECT_EQ(refusal(""), bad + "EOF while parsing a value at line 1 column 0");
    // A byte-order mark is refused, not skipped.
    EXPECT_EQ(refusal("\xEF\xBB\xBF{}"), bad + "expected value at line 1 column 1");
}

TEST(RulesetReader, TrailingTextAndWhitespace) {
    const std::string doc = base().dump();
    EXPECT_EQ(refusal(" \t\r\n" + doc + "\n\t "), "accepted");
    // The blank is allowed and the x is the second byte after the document, hence size + 2; the
    // brace in the next check follows directly, hence size + 1.
    EXPECT_EQ(refusal(doc + " x"), "JSON inválido: trailing characters at line 1 column " +
                                       std::to_string(doc.size() + 2));
    EXPECT_EQ(refusal(doc + "{}"), "JSON inválido: trailing characters at line 1 column " +
                                       std::to_string(doc.size() + 1));
}

TEST(RulesetReader, TargetObjectsSkipUnknownKeysAndTakeTheTypeAnywhere) {
    auto r = parse_document(text_of([](ojson& d) {
        // The type comes last here, so the reader must hold on to the other members until it knows
        // which variant they belong to.
        d["rules"][0]["target"] = {{"pattern", "example.com"}, {"note", {1, 2}}, {"type", "domain"}};
    }));
    ASSERT_TRUE(r) << r.error->text();
    // The unknown key is accepted but not kept, so it does not reach the stored bytes.
    EXPECT_EQ(serialize_document(*r.document).bytes.find("note"), std::string::npos);

    // Members of the variant are read once the target has ended.
    std::string t = text_of([](ojson& d) { d["rules"][0]["target"] = {{"pattern", "example.com"}}; });
    // That the type is missing is known only at the closing brace, so this is the position
    // reported.
    EXPECT_EQ(refusal(t), "JSON inválido: missing field `type`" + at_end_of(t, R"("example.com"})"));
    t = text_of([](ojson& d) { d["rules"][0]["target"] = {{"type", "domain"}}; });
    EXPECT_EQ(refusal(t), "JSON inválido: missing field `pattern`" + at_end_of(t, R"("domain"})"));
    t = text_of([](ojson& d) { d["rules"][0]["target"] = {{"type", "domain"}, {"pattern", 5}}; });
    // The wrong value is reported at the closing brace, not at the 5, because the members are
    // looked at after the whole target has been read.
    EXPECT_EQ(refusal(t), "JSON inválido: invalid type: integer `5`, expected a string" + at_end_of(t, "5}"));
    t = text_of([](ojson& d) { d["rules"][0]["target"] = {{"type", "site"}}; });
    // The type itself is checked at once, so this fault stands right after its value.
    EXPECT_EQ(refusal(t), "JSON inválido: unknown variant `site`, expected one of `app`, `domain`, `category`" +
                              at_end_of(t, R"("site")"));
    // Category names are case-sensitive: "Adult" is not "adult".
    t = text_of([](ojson& d) { d["rules"][0]["target"] = {{"type", "category"}, {"category", "Adult"}}; });
    EXPECT_EQ(refusal(t),
              "JSON inválido: unknown variant `Adult`, expected one of `adult`, `gambling`, `social`, `video`, "
              "`games`, `news`" + at_end_of(t, R"("Adult"})"));
}

TEST(RulesetReader, NullsReadAsNoneOnlyWhereAllowed) {
    auto r = parse_document(text_of([](ojson& d) {
        // For these four fields null means the same as leaving the key out.
        d["friction"] = nullptr;
        d["parental_pin"] = nullptr;
        d["updated_at"] = nullptr;
        d["updated_by"] = nullptr;
    }));
    ASSERT_TRUE(r) << r.error->text();
    EXPECT_FALSE(r.document->friction);
    EXPECT_FALSE(r.document->parental_pin);
    EXPECT_FALSE(r.document->updated_at);
    EXPECT_FALSE(r.document->updated_by);

    // A quota may leave out its priority, but a null in its place is refused.
    const std::string quota_null = refusal(text_of([](ojson& d) {
        d["quotas"] = {{{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}},
                        {"minutes_per_day", 5}, {"priority", nullptr}}};
    }));
    // Only the start is compared; the column is left open.
    EXPECT_EQ(quota_null.rfind("JSON inválido: invalid type: null, expected u16 at line 1 column ", 0), 0u)
        << quota_null;
    std::string t = text_of([](ojson& d) { d["rules"][0]["priority"] = -1; });
    EXPECT_EQ(refusal(t), "JSON inválido: invalid value: integer `-1`, expected u16" + at_end_of(t, "-1"));
    // 70000 does not fit in 16 bits, so it fails while reading. 1001 does fit and is refused later
    // by validation, with the other prefix.
    t = text_of([](ojson& d) { d["rules"][0]["priority"] = 70000; });
    EXPECT_EQ(refusal(t), "JSON inválido: invalid value: integer `70000`, expected u16" + at_end_of(t, "70000"));
}

TEST(RulesetReader, NestingStopsAtLevel127) {
    // The document, "rules", the rule and its target are four levels; an
    // ignored member of the target carries the rest.
    auto nested = [](int levels) {
        return text_of([levels](ojson& d) {
            ojson v = ojson::array();
            // The empty array is the first level and each pass wraps it in one more, so the result
            // is exactly levels deep.
            for (int i = 1; i < levels; ++i) v = ojson::array({v});
            d["rules"][0]["target"]["extra"] = v;
        });
    };
    // 123 levels plus the four around them make 127, the deepest that is accepted; 124 make 128
    // and are refused.
    EXPECT_EQ(refusal(nested(123)), "accepted");
    const std::string deep = refusal(nested(124));
    EXPECT_EQ(deep.rfind("JSON inválido: recursion limit exceeded at line 1 column ", 0), 0u) << deep;
}

TEST(RulesetReader, AlternativeFormsTheAppNeverWrites) {
    // Records as arrays of their values, optional trailing values left out;
    // enumeration values as single-key objects.
    const std::string text = std::string(R"([2,")") + kId +
                             R"(",3,{"parental":null},null,[null,true],[{"block":null}],)"
                             R"([["r1","block",10,["domain","example.com"]]]])";
    // By position the text holds the schema version, id, version, mode, a null friction, a PIN
    // with no hash and present set to true, the defaults and one rule. The target is an array too:
    // its type, then its pattern. The fields from modes onwards are left out.
    auto r = parse_document(text);
    ASSERT_TRUE(r) << r.error->text();
    // Whatever form was read, the writer uses named objects and plain strings, and leaves out
    // fields that were null.
    EXPECT_EQ(serialize_document(*r.document).bytes,
              std::string(R"({"schema_version":2,"ruleset_id":")") + kId +
                  R"(","version":3,"mode":"parental","parental_pin":{"present":true},"defaults":{"action":"block"},)"
                  R"("rules":[{"id":"r1","action":"block","priority":10,"target":{"type":"domain","pattern":"example.com"}}]})");

    // The length named is the number of elements given. Column 55 is the closing bracket: 4 bytes
    // before the id, 36 for the id and 15 after it.
    EXPECT_EQ(refusal(std::string(R"([2,")") + kId + R"(",3,"personal"])"),
              "JSON inválido: invalid length 4, expected struct RuleSetDocument with 12 elements at line 1 column 55");
}

// Documents written by the app are accepted and stored in the service's own
// compact form (which puts a rule's "source" before its "mode_id").
TEST(RulesetReader, AppDocumentsAreStoredAsExactCompactBytes) {
    // Each pair holds a document as the app sends it and the bytes the service should store for
    // it.
    const std::vector<std::pair<std::string, std::string>> documents = {
        {murvello_test::read_file(murvello_test::fixture("documents/personal-minimal.json")),
         service_fixture("personal-minimal.stored.json")},
        {murvello_test::read_file(murvello_test::fixture("documents/personal-full.json")),
         service_fixture("personal-full.stored.json")},
        {murvello_test::read_file(murvello_test::fixture("documents/parental-with-pin.json")),
         service_fixture("parental-with-pin.stored.json")},
        {service_fixture("app_personal.json"), service_fixture("app_personal.stored.json")},
    };
    for (const auto& [app, expected] : documents) {
        ASSERT_FALSE(app.empty());
        auto r = parse_document(app);
        ASSERT_TRUE(r) << r.error->text();
        auto written = serialize_document(*r.document);
        // Writing reports its own error beside the bytes, so it is checked before they are
        // compared.
        ASSERT_FALSE(written.error);
        EXPECT_EQ(written.bytes, expected);

        // Reading the stored bytes back gives the same document.
        auto again = parse_document(written.bytes);
        ASSERT_TRUE(again) << again.error->text();
        // Writing has to be stable: if a second pass gave other bytes, the digest the store takes
        // of them would change for an unchanged document.
        EXPECT_EQ(serialize_document(*again.document).bytes, expected);
    }
}

TEST(RulesetReader, WritingFollowsTheStoredForm) {
    auto r = parse_document(text_of([](ojson& d) {
        // An absent friction stays absent in the output; no default is written in its place.
        d.erase("friction");
        // A present flag of false is kept when it was sent, next to the hash.
        d["parental_pin"] = {{"argon2_hash", kHash}, {"present", false}};
        // Times are stored in UTC, so 10:00 at +02:00 becomes 08:00Z. The nine digits of the
        // fraction are kept.
        d["rules"][0]["expires_at"] = "2026-03-01T10:00:00.123456789+02:00";
        d["rules"][0]["schedule"] = schedule();
        // The days keep the order they were sent in and are not sorted by weekday.
        d["rules"][0]["schedule"]["days"] = {"fri", "mon"};
        // A quota priority of 0 is left out of the stored bytes.
        d["quotas"] = {{{"id", "q"}, {"target", {{"type", "category"}, {"category", "news"}}}, {"minutes_per_day", 5}, {"priority", 0}}};
        // The fraction .100000 is shortened to .100, dropping the group of zeros.
        d["updated_at"] = "2026-03-01T10:00:00.100000Z";
    }));
    ASSERT_TRUE(r) << r.error->text();
    EXPECT_EQ(serialize_document(*r.document).bytes,
              std::string(R"({"schema_version":2,"ruleset_id":")") + kId +
                  R"(","version":3,"mode":"personal","parental_pin":{"argon2_hash":")" + kHash +
                  R"(","present":false},"defaults":{"action":"allow"},"rules":[{"id":"r1","action":"block",)"
                  R"("priority":10,"target":{"type":"domain","pattern":"example.com"},"schedule":{"tz":"America/Sao_Paulo",)"
                  R"("days":["fri","mon"],"windows":[{"start":"08:00","end":"12:00"}]},"expires_at":"2026-03-01T08:00:00.123456789Z"}],)"
                  R"("quotas":[{"id":"q","target":{"type":"category","category":"news"},"minutes_per_day":5}],)"
                  R"("updated_at":"2026-03-01T10:00:00.100Z"})");
}

TEST(RulesetReader, DateTimesMustBeRfc3339WithAZone) {
    // One fault per text: no time, no zone, no seconds, 30 February, hour 24, a dot without digits
    // and an offset without a colon.
    for (const char* t : {"2026-03-01", "2026-03-01T10:00:00", "2026-03-01T10:00Z", "2026-02-30T10:00:00Z",
                          "2026-03-01T24:00:00Z", "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0200"}) {
        const std::string msg = refusal(text_of([t](ojson& d) { d["updated_at"] = t; }));
        // Only the part that names the refused value is looked for, so the rest of the message may
        // vary.
        EXPECT_NE(msg.find(std::string("invalid value: string \"") + t + "\""), std::string::npos) << msg;
    }
    // The separator may be a lower-case t, and offsets need not be whole hours.
    EXPECT_EQ(refusal(text_of([](ojson& d) { d["updated_at"] = "2026-03-01t10:00:00-03:30"; })), "accepted");
}

TEST(RulesetReader, DomainPatterns) {
    // IPv4 addresses and upper-case letters pass, as do hyphens inside a label.
    for (const char* p : {"example.com", "*.example.com", "a-b.c1", "127.0.0.1", "EXAMPLE.com"})
        EXPECT_TRUE(is_valid_domain_pattern(p)) << p;
    // One more than the 63 characters DNS allows in a label; the last check of this test takes
    // exactly 63.
    const std::string long_label(64, 'a');
    // At least two labels are needed, also after a leading "*.", so "com" and "*.com" both fail. A
    // trailing dot, an empty label, a second wildcard and a hyphen at either end of a label fail
    // as well.
    for (const std::string& p : {std::string(""), std::string("*."), std::string("*.com"), std::string("com"),
                                 std::string("localhost"), std::string("exa_mple.com"), std::string("-a.com"),
                                 std::string("a-.com"), std::string("example.com."), std::string("*.*.example.com"),
                                 std::string("a..com"), long_label + ".com"})
        EXPECT_FALSE(is_valid_domain_pattern(p)) << p;
    EXPECT_TRUE(is_valid_domain_pattern(std::string(63, 'a') + ".com"));
}

TEST(RulesetReader, PinValueReadersFollowTheDocumentRules) {
    using murvello_service::rules::FrictionType;
    using murvello_service::rules::store::parse_friction;
    using murvello_service::rules::store::parse_parental_pin;

    auto none = parse_friction("null");
    // The result has two layers: the outer optional says that the text could be read, the inner
    // one whether it held a friction. For null the outer is set and the inner empty.
    ASSERT_TRUE(none.value) << none.error;
    EXPECT_FALSE(*none.value);
    // Mixes an object record with the single-key form of the type, which this reader takes as
    // well.
    auto delay = parse_friction(R"({"type":{"delay":null},"seconds":5})");
    ASSERT_TRUE(delay.value && *delay.value) << delay.error;
    EXPECT_EQ((*delay.value)->type, FrictionType::Delay);
    EXPECT_EQ((*delay.value)->seconds, 5u);
    // The text has no "JSON inválido" prefix here, and columns count within the value passed in:
    // the closing quote of "x" is byte 19.
    EXPECT_EQ(parse_friction(R"({"type":"delay","x":1})").error,
              "unknown field `x`, expected `type` or `seconds` at line 1 column 19");
    EXPECT_EQ(parse_friction(R"({"seconds":1})").error, "missing field `type` at line 1 column 13");

    // The array form again: hash first, then a null for present, which reads as false, and set_by
    // left out.
    auto pin = parse_parental_pin(std::string(R"([")") + kHash + R"(",null])");
    ASSERT_TRUE(pin.value && *pin.value) << pin.error;
    EXPECT_EQ((*pin.value)->argon2_hash, std::string(kHash));
    EXPECT_FALSE((*pin.value)->present);
    // The repeated key is refused when it is read, at its closing quote in column 22, before its
    // value is looked at.
    EXPECT_EQ(parse_parental_pin(R"({"set_by":"a","set_by":"b"})").error,
              "duplicate field `set_by` at line 1 column 22");
}

// Stands in for the place where PIN verifiers are kept: it collects the strings it is handed, or
// throws when a test asks for a failed write.
struct RecordingSink : murvello_service::rules::ParentalVerifierSink {
    std::vector<std::string> stored;
    bool fail = false;
    void store_parental_verifier(std::string_view phc) override {
        if (fail) throw murvello_service::ServiceError("disco cheio");
        // Makes an owned copy, since the view need not outlive the call.
        stored.emplace_back(phc);
    }
};

TEST(RulesetReader, OnlyAParentalSetHandsOverItsVerifier) {
    using murvello_service::rules::import_parental_verifier;
    // Three documents differ in one point each: parental with a hash, personal with the same hash,
    // and parental with only the present flag.
    auto parental = parse_document(text_of([](ojson& d) {
        d["mode"] = "parental";
        d["parental_pin"] = {{"argon2_hash", kHash}};
    }));
    auto personal = parse_document(text_of([](ojson& d) { d["parental_pin"] = {{"argon2_hash", kHash}}; }));
    auto declared = parse_document(text_of([](ojson& d) {
        d["mode"] = "parental";
        d["parental_pin"] = {{"present", true}};
    }));
    ASSERT_TRUE(parental && personal && declared);

    RecordingSink sink;
    // The two documents that must hand over nothing go first, so the sink being empty afterwards
    // covers both.
    import_parental_verifier(*personal.document, sink);
    import_parental_verifier(*declared.document, sink);
    EXPECT_TRUE(sink.stored.empty());
    import_parental_verifier(*parental.document, sink);
    // The hash arrives once and unchanged.
    EXPECT_EQ(sink.stored, std::vector<std::string>{kHash});

    murvello_test::LogCapture logs;
    sink.fail = true;
    // The sink's exception must not leave this call, or the test would fail here; the error is
    // only logged, with the exception's message in it.
    import_parental_verifier(*parental.document, sink);
    EXPECT_NE(logs.text().find("ERROR falha ao gravar o verificador do PIN parental error=disco cheio"),
              std::string::npos)
        << logs.text();
}

}  // namespace
