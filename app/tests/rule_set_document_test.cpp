/*
 * Pins down how a RuleSetDocument is read from JSON, written back and advanced to its next
 * version, by comparing exact messages, values and bytes. The read tests start from one small
 * valid document, swap some of its top-level members and check either the refusal or the
 * normalised result. The write tests fill the structs in C++ and compare the whole text, so key
 * order and left-out keys count as much as values. The last test builds three documents in code
 * and holds them against fixture files on disk, which an environment variable makes it rewrite
 * first. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include <fstream>
#include <string>

#include "core/rule_set/rule_set_document.h"
#include "fixtures_dir.h"

namespace rule_set_document_test {

using namespace murvello;

namespace {

Json parse(const std::string& text) { return Json::parse(text); }

// A minimal valid document, with `extra` members merged in last (later keys win).
Json doc(const std::string& extra = "{}") {
    // The base is at schema 2, so a case can add modes or quotas without also raising the version.
    // Rules start empty, which leaves ids and mode references to the case itself.
    Json json = parse(R"({"schema_version":2,"ruleset_id":"rs-1","version":1,"mode":"personal",
                          "defaults":{"action":"allow"},"rules":[]})");
    const Json additions = parse(extra);
    // The merge is shallow: a member in `extra` replaces the whole value of that key. Passing
    // {"defaults":{}} therefore leaves a document with no default action, not the "allow" from the
    // base. It can add or replace keys but cannot remove one.
    for (auto it = additions.begin(); it != additions.end(); ++it) json[it.key()] = it.value();
    return json;
}

// Turns a refusal into its bare message, without the prefix that toString() adds, and turns
// success into a marker that no expected message equals. Other exception types are not caught
// here, so a case that fails for another reason breaks the test instead of passing as a message.
std::string formatMessage(const Json& json) {
    try {
        RuleSetDocument::fromJson(json);
    } catch (const RuleSetFormatException& error) {
        return error.message().toStdString();
    }
    return "<accepted>";
}

// Builds expected instants directly in UTC, so a comparison does not depend on the time zone of
// the machine running the test.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

}  // namespace

// Each case changes the valid base document just enough to trigger one refusal, then compares the
// full text. The quoted part of a message echoes the offending value, so the cases also fix how
// that value is rendered.
TEST(RuleSetDocumentRead, RefusesContentWithTheExactMessage) {
    struct Case {
        const char* name;
        std::string extra;
        std::string message;
    };
    const std::string rule = R"({"id":"r1","action":"block","priority":10,"target":{"type":"domain","pattern":"a.com"}})";
    // %S marks the start time that withStart fills in. The rest of the rule is valid, with a fixed
    // end of 10:00, so the start is what gets refused.
    const std::string window = R"({"id":"r1","action":"block","priority":1,"target":{"type":"category","category":"news"},
                                   "schedule":{"tz":"UTC","days":["mon"],"windows":[{"start":"%S","end":"10:00"}]}})";
    // Works on a copy of the template, so each call finds %S again. withStart("24:00") yields a
    // rules array with one rule whose window runs from "24:00" to "10:00". If the marker were
    // dropped from the template, find would return npos and replace would throw std::out_of_range.
    auto withStart = [&](const std::string& start) {
        std::string text = window;
        text.replace(text.find("%S"), 2, start);
        return R"({"rules":[)" + text + "]}";
    };
    // Times fail in two ways. Text that does not split into two parts at a colon, such as "1200"
    // or "12:00:00", is "horário inválido"; two parts that are not numbers in range, such as
    // "24:00", "12:60" or "ab:10", are "horário fora do intervalo". A target type that is absent
    // or not text is reported through its JSON form, hence "null" and "5".
    const std::vector<Case> cases = {
        {"schema 3", R"({"schema_version":3})", "schema_version 3 é mais novo que o suportado (2); atualize o aplicativo"},
        {"schema 3.9 truncates", R"({"schema_version":3.9})",
         "schema_version 3 é mais novo que o suportado (2); atualize o aplicativo"},
        {"parental without pin", R"({"mode":"parental"})", "documento parental precisa de \"parental_pin\""},
        {"pin not declared", R"({"parental_pin":{"present":false,"argon2_hash":""}})",
         "\"parental_pin\" precisa de \"argon2_hash\" ou de \"present\": true"},
        {"unknown mode", R"({"mode":"family"})", "modo desconhecido: \"family\""},
        {"unknown action", R"({"rules":[{"id":"r","action":"deny","priority":1,"target":{"type":"domain","pattern":"a.com"}}]})",
         "ação desconhecida: \"deny\""},
        {"unknown default action", R"({"defaults":{"action":"maybe"}})", "ação desconhecida: \"maybe\""},
        {"unknown friction", R"({"friction":{"type":"wait"}})", "tipo de fricção desconhecido: \"wait\""},
        {"delay without seconds", R"({"friction":{"type":"delay"}})", "fricção \"delay\" exige \"seconds\""},
        {"unknown platform",
         R"({"rules":[{"id":"r","action":"block","priority":1,"target":{"type":"app","platform":"linux","identifier":"x"}}]})",
         "plataforma desconhecida: \"linux\""},
        {"unknown target type", R"({"rules":[{"id":"r","action":"block","priority":1,"target":{"type":"url"}}]})",
         "tipo de alvo desconhecido: \"url\""},
        {"missing target type", R"({"rules":[{"id":"r","action":"block","priority":1,"target":{}}]})",
         "tipo de alvo desconhecido: \"null\""},
        {"target type not text", R"({"rules":[{"id":"r","action":"block","priority":1,"target":{"type":5}}]})",
         "tipo de alvo desconhecido: \"5\""},
        {"unknown weekday",
         R"({"rules":[{"id":"r","action":"block","priority":1,"target":{"type":"category","category":"news"},
              "schedule":{"tz":"UTC","days":["mon","funday"],"windows":[]}}]})",
         "dia da semana desconhecido: \"funday\""},
        {"24:00", withStart("24:00"), "horário fora do intervalo: \"24:00\""},
        {"12:60", withStart("12:60"), "horário fora do intervalo: \"12:60\""},
        {"ab:10", withStart("ab:10"), "horário fora do intervalo: \"ab:10\""},
        {"-1:00", withStart("-1:00"), "horário fora do intervalo: \"-1:00\""},
        {"1200", withStart("1200"), "horário inválido: \"1200\""},
        {"12:00:00", withStart("12:00:00"), "horário inválido: \"12:00:00\""},
        {"repeated mode id",
         R"({"modes":[{"id":"m","name":"A","enabled":true},{"id":"m","name":"B","enabled":false}]})",
         "id de modo duplicado: \"m\""},
        {"repeated quota id",
         R"({"quotas":[{"id":"q","target":{"type":"category","category":"games"},"minutes_per_day":30},
                       {"id":"q","target":{"type":"category","category":"news"},"minutes_per_day":30}]})",
         "id de cota duplicado: \"q\""},
        {"quota id of a rule",
         R"({"rules":[)" + rule + R"(],"quotas":[{"id":"r1","target":{"type":"category","category":"games"},"minutes_per_day":30}]})",
         "cota \"r1\" usa o mesmo id de uma regra"},
        {"rule of a missing mode",
         R"({"rules":[{"id":"r9","action":"block","priority":1,"target":{"type":"domain","pattern":"a.com"},"mode_id":"ghost"}]})",
         "regra \"r9\" aponta para o modo \"ghost\", que não existe"},
        {"schema 1 with a mode", R"({"schema_version":1,"modes":[{"id":"m","name":"A","enabled":true}]})",
         "documento schema_version 1 traz \"modes\", \"quotas\" ou \"mode_id\", que só existem a partir da versão 2"},
        // The schema check runs before every other content check.
        {"schema first", R"({"schema_version":9,"mode":"nonsense"})",
         "schema_version 9 é mais novo que o suportado (2); atualize o aplicativo"},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, since several cases share the same expected message
        // and the text alone would not tell them apart.
        EXPECT_EQ(formatMessage(doc(c.extra)), c.message) << c.name;
    }
}

// message() holds the bare reason, while toString() and what() put the fixed prefix before it.
// what() is compared as UTF-8 bytes, so the accented letters must survive the conversion from
// QString.
TEST(RuleSetDocumentRead, FormatExceptionTextCarriesThePrefix) {
    try {
        RuleSetDocument::fromJson(doc(R"({"mode":"x"})"));
        // Reached when fromJson returns normally. Without it an accepted document would skip the
        // catch block and the test would pass without checking anything.
        FAIL();
    } catch (const RuleSetFormatException& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Documento de regras inválido: modo desconhecido: \"x\""));
        EXPECT_STREQ(error.what(), "Documento de regras inválido: modo desconhecido: \"x\"");
    }
}

// These inputs are broken in JSON type, number range or date syntax, or lack a required key, and
// are expected to surface as RuleSetReadError. No message is compared, so the wording for this
// group is not fixed here. The value 1e300 is a valid JSON number that no 64-bit integer can hold.
TEST(RuleSetDocumentRead, TypeAndDateProblemsAreNotFormatExceptions) {
    const std::vector<std::string> extras = {
        R"({"schema_version":"2"})",
        R"({"ruleset_id":7})",
        R"({"rules":{}})",
        R"({"rules":[1]})",
        R"({"defaults":"allow"})",
        R"({"defaults":{}})",
        R"({"updated_at":"yesterday"})",
        R"({"rules":[{"id":"r","action":"block","priority":"high","target":{"type":"domain","pattern":"a.com"}}]})",
        R"({"modes":[{"id":"m","name":"A","enabled":"yes"}]})",
        R"({"friction":{"type":"delay","seconds":"5"}})",
        R"({"version":1e300})",
    };
    for (const auto& extra : extras) {
        EXPECT_THROW(RuleSetDocument::fromJson(doc(extra)), RuleSetReadError) << extra;
    }
    // The key is erased by hand because merging extras into the base can replace a member but
    // never take one away.
    Json missing = doc();
    missing.erase("ruleset_id");
    EXPECT_THROW(RuleSetDocument::fromJson(missing), RuleSetReadError);
    // Text that is not JSON at all must come out as the same RuleSetReadError, so a caller of
    // fromJsonText need not handle the JSON library's own parse exception for it.
    EXPECT_THROW(RuleSetDocument::fromJsonText("{not json"), RuleSetReadError);
}

TEST(RuleSetDocumentRead, AcceptsTheLenientForms) {
    // 2.7 truncates to 2; a schema-1 document with an empty "modes" array is fine.
    EXPECT_EQ(RuleSetDocument::fromJson(doc(R"({"schema_version":2.7})")).schemaVersion, 2);
    // Whole-number fields drop the fraction instead of rounding, so 4.9 becomes 4. The schema 1
    // check looks for modes that are present, which is why the empty array passes here while one
    // mode under schema 1 is refused.
    const auto v1 = RuleSetDocument::fromJson(doc(R"({"schema_version":1,"modes":[],"version":4.9})"));
    EXPECT_EQ(v1.schemaVersion, 1);
    EXPECT_EQ(v1.version, 4);
    EXPECT_TRUE(v1.modes.empty());

    // "parental_pin": null in a personal document is no PIN; a personal one must still be declared.
    EXPECT_FALSE(RuleSetDocument::fromJson(doc(R"({"parental_pin":null})")).parentalPin.has_value());
    EXPECT_EQ(formatMessage(doc(R"({"parental_pin":{}})")),
              "\"parental_pin\" precisa de \"argon2_hash\" ou de \"present\": true");

    // A rule id used twice is accepted here.
    const std::string rule = R"({"id":"same","action":"block","priority":1,"target":{"type":"domain","pattern":"a.com"}})";
    // Mode ids and quota ids must be unique, but rule ids need not be. Both copies are kept, and
    // ruleById then returns the first one.
    EXPECT_EQ(RuleSetDocument::fromJson(doc(R"({"rules":[)" + rule + "," + rule + "]}")).rules.size(), 2u);

    // Friction absent means none without seconds; unknown keys are dropped on writing.
    const auto plain = RuleSetDocument::fromJson(doc(R"({"color":"blue"})"));
    EXPECT_EQ(plain.friction.type, FrictionType::none);
    EXPECT_FALSE(plain.friction.seconds.has_value());
    EXPECT_EQ(plain.toJson().count("color"), 0u);
}

// The text goes through fromJsonText directly, since a parsed Json object holds one value per key
// and could not carry the repeated name.
TEST(RuleSetDocumentRead, DuplicateKeysKeepTheLastValue) {
    const auto document = RuleSetDocument::fromJsonText(
        R"({"schema_version":2,"ruleset_id":"first","ruleset_id":"last","version":1,"mode":"personal",
            "defaults":{"action":"allow"},"rules":[]})");
    EXPECT_EQ(document.rulesetId, QStringLiteral("last"));
}

// Covers what the reader tolerates and how writing normalises it. Spaces around a time, missing or
// extra leading zeros and a plus sign are accepted, and a repeated day is dropped while the order
// of first appearance stays: fri, mon, fri becomes fri, mon.
TEST(RuleSetDocumentRead, WindowsAndDays) {
    const auto document = RuleSetDocument::fromJson(doc(
        R"({"rules":[{"id":"r","action":"block","priority":1,"target":{"type":"category","category":"news"},
            "schedule":{"tz":"America/Sao_Paulo","days":["fri","mon","fri"],
                        "windows":[{"start":"7:5","end":" 007:05 "},{"start":"22:00","end":"06:00"},{"start":"+08:00","end":"08:00"}]}}]})"));
    // A reference into the optional schedule inside `document`, so the document must stay alive
    // while it is used.
    const Schedule& schedule = *document.rules.at(0).schedule;
    // An ASSERT, because the next lines index into the list and must not run if it is shorter than
    // two.
    ASSERT_EQ(schedule.days.size(), 2u);
    EXPECT_EQ(schedule.days[0], Weekday::fri);
    EXPECT_EQ(schedule.days[1], Weekday::mon);
    // Times are held as minutes since midnight: "7:5" is 7 * 60 + 5 = 425, and " 007:05 " gives
    // the same number.
    EXPECT_EQ(schedule.windows[0].start, 425);
    EXPECT_EQ(schedule.windows[0].end, 425);
    // 22:00 is 22 * 60 = 1320 and 06:00 is 360. An end smaller than the start is legal and is
    // neither swapped nor split in two.
    EXPECT_EQ(schedule.windows[1].start, 1320);
    EXPECT_EQ(schedule.windows[1].end, 360);
    // Written times have two digits on each side whatever the input looked like, so "+08:00" comes
    // back as "08:00". A window whose start equals its end is kept.
    EXPECT_EQ(schedule.toJson().dump(),
              R"({"tz":"America/Sao_Paulo","days":["fri","mon"],"windows":[{"start":"07:05","end":"07:05"},)"
              R"({"start":"22:00","end":"06:00"},{"start":"08:00","end":"08:00"}]})");
}

// An offset is subtracted to reach UTC: 07:00 at -03:00 and 12:30 at +02:30 are both 10:00. Text
// without an offset is taken as local time, and a date alone as local midnight. Digits beyond
// milliseconds are cut, so .123456 becomes 123 ms, and a comma may stand before the fraction.
TEST(RuleSetDocumentRead, DateTimesBecomeUtc) {
    struct Case {
        const char* text;
        QDateTime expected;
    };
    // Expected values for text without an offset are built with Qt::LocalTime and then converted,
    // so these cases hold in whatever zone the test machine uses.
    const std::vector<Case> cases = {
        {"2026-03-01T10:00:00Z", utc(2026, 3, 1, 10, 0)},
        {"2026-03-01T10:00:00.250Z", utc(2026, 3, 1, 10, 0, 0, 250)},
        {"2026-03-01T07:00:00-03:00", utc(2026, 3, 1, 10, 0)},
        {"2026-03-01T12:30:00+02:30", utc(2026, 3, 1, 10, 0)},
        {"2026-03-01T10:00:00", QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime).toUTC()},
        {"2026-03-01", QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::LocalTime).toUTC()},
        {"2026-03-01 10:00:00.123456Z", utc(2026, 3, 1, 10, 0, 0, 123)},
        {"20260301T070000-0300", utc(2026, 3, 1, 10, 0)},
        {"20260301T100000,5Z", utc(2026, 3, 1, 10, 0, 0, 500)},
        {"20260301", QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::LocalTime).toUTC()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInstant(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

// Version, mode, friction, default action and the rule's action are left untouched, so the
// expected text also fixes the struct defaults: 1, personal, none, allow and block. Changing one
// of those defaults breaks this test.
TEST(RuleSetDocumentWrite, OptionalPartsAndKeyOrder) {
    RuleSetDocument document;
    document.schemaVersion = 2;
    document.rulesetId = QStringLiteral("rs");
    document.updatedAt = utc(2026, 3, 1, 10, 0);
    Rule rule;
    rule.id = QStringLiteral("r");
    rule.priority = 0;
    // With no label set, the target must be written without a "label" key, not with a null one.
    rule.target = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt};
    document.rules.push_back(rule);
    // No modes or quotas: no keys for them, even at schema 2; a rule's priority 0 is written.
    EXPECT_EQ(document.toJsonText(),
              R"({"schema_version":2,"ruleset_id":"rs","version":1,"mode":"personal","friction":{"type":"none"},)"
              R"("defaults":{"action":"allow"},"rules":[{"id":"r","action":"block","priority":0,)"
              R"("target":{"type":"app","platform":"windows","identifier":"game.exe"}}],)"
              R"("updated_at":"2026-03-01T10:00:00Z"})");

    // A quota with priority 0 has no "priority"; fractions of a second stay when not zero.
    Quota quota{QStringLiteral("q"), CategoryTarget{QStringLiteral("games")}, 30, 0};
    // Priority 0 is treated differently by type: a rule writes it, while a quota leaves it out and
    // shows the key from a nonzero value such as 3.
    EXPECT_EQ(quota.toJson().dump(), R"({"id":"q","target":{"type":"category","category":"games"},"minutes_per_day":30})");
    quota.priority = 3;
    EXPECT_EQ(quota.toJson().dump(),
              R"({"id":"q","target":{"type":"category","category":"games"},"minutes_per_day":30,"priority":3})");
    EXPECT_EQ(formatInstant(utc(2026, 3, 1, 10, 0, 0, 250)), QStringLiteral("2026-03-01T10:00:00.250Z"));
    // An instant in another zone is converted before formatting: 07:00 in São Paulo is three hours
    // behind UTC, so it is written as 10:00 with a Z. A zero fraction is left out, unlike the .250
    // above.
    EXPECT_EQ(formatInstant(QDateTime(QDate(2026, 3, 1), QTime(7, 0), QTimeZone("America/Sao_Paulo"))),
              QStringLiteral("2026-03-01T10:00:00Z"));
}

// The initialisers give the hash, then `present`, then the member id. "present" is written when
// true and left out when false; the hash and "set_by" appear when they hold text.
TEST(RuleSetDocumentWrite, ParentalPinForms) {
    struct Case {
        ParentalPin pin;
        const char* json;
    };
    const std::vector<Case> cases = {
        {{std::nullopt, true, std::nullopt}, R"({"present":true})"},
        {{std::nullopt, true, QStringLiteral("m-1")}, R"({"present":true,"set_by":"m-1"})"},
        {{QStringLiteral("$argon2id$x"), false, std::nullopt}, R"({"argon2_hash":"$argon2id$x"})"},
        // An empty member id is never written: the service refuses it.
        {{QStringLiteral("$argon2id$x"), false, QString()}, R"({"argon2_hash":"$argon2id$x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pin.toJson().dump(), c.json);

    // A document may say that a PIN exists without carrying its hash. That is enough for parental
    // mode to be accepted, but there is nothing to check an entered PIN against, so isDeclared()
    // is true while canVerify() is false. Writing it back must not invent a hash.
    const auto read = RuleSetDocument::fromJson(doc(R"({"mode":"parental","parental_pin":{"present":true}})"));
    EXPECT_TRUE(read.parentalPin->isDeclared());
    EXPECT_FALSE(read.parentalPin->canVerify());
    EXPECT_EQ(read.toJson()["parental_pin"].dump(), R"({"present":true})");
}

// The comparison is byte for byte, so the sample must already be in written form: keys in order,
// two-digit times, UTC instants and a nonzero quota priority. A quota priority of 0 here would be
// dropped on writing and break the equality.
TEST(RuleSetDocument, RoundTripKeepsEveryKey) {
    const std::string text =
        R"({"schema_version":2,"ruleset_id":"rs","version":7,"mode":"parental","friction":{"type":"delay","seconds":30},)"
        R"("parental_pin":{"argon2_hash":"h","set_by":"m"},"defaults":{"action":"block"},)"
        R"("rules":[{"id":"r","action":"allow","priority":100,"target":{"type":"app","platform":"android","identifier":"p","label":"P"},)"
        R"("schedule":{"tz":"UTC","days":["sat"],"windows":[{"start":"09:00","end":"17:00"}]},"mode_id":"m1",)"
        R"("expires_at":"2026-03-01T10:00:00.500Z","source":"credit"}],)"
        R"("modes":[{"id":"m1","name":"Foco","enabled":true}],)"
        R"("quotas":[{"id":"q","target":{"type":"domain","pattern":"*.a.com"},"minutes_per_day":15,"priority":2}],)"
        R"("updated_at":"2026-03-01T10:00:00Z","updated_by":"m"})";
    // The rule's mode_id "m1" must match the mode declared further down in the same text, or
    // reading would refuse the document before anything is written.
    EXPECT_EQ(RuleSetDocument::fromJsonText(text).toJsonText(), text);
}

// nextVersion returns a new document and leaves the source alone. It adds one to the version,
// stamps the given time and applies the named changes; a field not named, such as updatedBy here,
// carries over. The schema rises from 1 to 2 when the result uses modes or a rule with a mode id.
TEST(RuleSetDocument, NextVersionAndSchema) {
    auto v1 = RuleSetDocument::fromJson(doc(R"({"schema_version":1,"version":3,"updated_by":"m"})"));
    const QDateTime now(QDate(2026, 3, 1), QTime(7, 0), QTimeZone("America/Sao_Paulo"));
    const auto withMode = v1.nextVersion(now, {.modes = std::vector<ModeDefinition>{{"m", "A", true, std::nullopt}}});
    EXPECT_EQ(withMode.schemaVersion, 2);
    EXPECT_EQ(withMode.version, 4);
    // QDateTime equality compares instants, so 07:00 in São Paulo would equal 10:00 UTC on the
    // next line even if it had never been converted. The time spec is therefore checked on its
    // own.
    EXPECT_EQ(withMode.updatedAt->timeSpec(), Qt::UTC);
    EXPECT_EQ(*withMode.updatedAt, utc(2026, 3, 1, 10, 0));
    EXPECT_EQ(withMode.updatedBy, QStringLiteral("m"));
    EXPECT_EQ(v1.version, 3) << "the original stays as it was";

    // Emptying the modes never lowers the schema; none keeps friction and PIN.
    const auto emptied = withMode.nextVersion(now, {.modes = std::vector<ModeDefinition>{}});
    EXPECT_EQ(emptied.schemaVersion, 2);
    EXPECT_TRUE(emptied.modes.empty());

    Rule modeRule;
    modeRule.modeId = QStringLiteral("m");
    // A mode id on a rule is enough to raise the schema, even though v1 holds no modes. An empty
    // rule list uses nothing from schema 2, so the next line stays at 1.
    EXPECT_EQ(v1.nextVersion(now, {.rules = std::vector<Rule>{modeRule}}).schemaVersion, 2);
    EXPECT_EQ(v1.nextVersion(now, {.rules = std::vector<Rule>{}}).schemaVersion, 1);
}

// The first and third rules share the id "a" with priorities 1 and 2, so expecting 1 shows that
// the first match wins. An unknown id, or no id at all, gives an empty result instead of an error.
TEST(RuleSetDocument, LookupsAndCategories) {
    const auto document = RuleSetDocument::fromJson(doc(
        R"({"rules":[{"id":"a","action":"allow","priority":1,"target":{"type":"category","category":"news"}},
                     {"id":"b","action":"block","priority":1,"target":{"type":"category","category":"news"},"mode_id":"m"},
                     {"id":"a","action":"block","priority":2,"target":{"type":"domain","pattern":"x.com"}}],
            "modes":[{"id":"m","name":"A","enabled":true}],
            "quotas":[{"id":"q","target":{"type":"category","category":"games"},"minutes_per_day":5}]})"));
    // Categories come from the rules first and then the quotas, each listed once. Two rules name
    // "news", the domain rule adds nothing, and the quota adds "games"; the list is not sorted, or
    // "games" would come first.
    EXPECT_EQ(document.categoriesInUse(), (QStringList{"news", "games"}));
    EXPECT_EQ(document.ruleById(QStringLiteral("a"))->priority, 1);
    EXPECT_FALSE(document.ruleById(QStringLiteral("zz")).has_value());
    EXPECT_EQ(document.modeById(QStringLiteral("m"))->name, QStringLiteral("A"));
    EXPECT_FALSE(document.modeById(std::nullopt).has_value());
}

// ---- canonical documents shared with the service's tests -------------------

namespace {

// Ids and times are fixed constants because the result is compared with stored bytes; a generated
// id or the current time would change the output on each run. The other two builders start from
// this one, so a change here reaches all three fixtures.
RuleSetDocument personalMinimal() {
    RuleSetDocument document;
    document.schemaVersion = 2;
    document.rulesetId = QStringLiteral("6f1c2a9e-3b7d-4c21-9a55-0d8e4f7b1a23");
    document.version = 1;
    document.updatedAt = utc(2026, 3, 1, 12, 0);
    return document;
}

// Windows are given in minutes: 1140 to 1350 is 19:00 to 22:30, and 1380 to 360 runs from 23:00 to
// 06:00 with the end below the start.
Schedule weekdayEvenings() {
    return Schedule{QStringLiteral("America/Sao_Paulo"),
                    {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri},
                    {{19 * 60, 22 * 60 + 30}, {23 * 60, 6 * 60}}};
}

// Uses each optional part at least once and also leaves it out somewhere, so the fixture shows
// both forms: labels, schedules, mode ids, expiry and quota priority.
RuleSetDocument personalFull() {
    RuleSetDocument document = personalMinimal();
    document.version = 12;
    document.friction = Friction{FrictionType::delay, 60};
    // Schedule, mode id and expiry stay unset, and the rules that need one add it afterwards. The
    // source is "user" until a caller overrides it.
    auto rule = [](const char* id, RuleAction action, std::int64_t priority, RuleTarget target) {
        Rule r;
        r.id = QString::fromUtf8(id);
        r.action = action;
        r.priority = priority;
        r.target = std::move(target);
        r.source = QStringLiteral("user");
        return r;
    };
    document.rules.push_back(rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a01", RuleAction::block, 10,
                                  DomainTarget{QStringLiteral("*.example.com")}));
    document.rules.push_back(rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a02", RuleAction::block, 10,
                                  AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("Game")}));
    document.rules.push_back(
        rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a03", RuleAction::block, 10, CategoryTarget{QStringLiteral("adult")}));
    Rule scheduled = rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a04", RuleAction::block, 10,
                          CategoryTarget{QStringLiteral("social")});
    scheduled.schedule = weekdayEvenings();
    document.rules.push_back(scheduled);
    Rule ofMode = rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a05", RuleAction::block, 10,
                       AppTarget{RulePlatform::windows, QStringLiteral("chat.exe"), std::nullopt});
    // Must equal the id of the first mode added below. The fixture is read back later, and reading
    // refuses a rule whose mode is not in the document.
    ofMode.modeId = QStringLiteral("4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a");
    document.rules.push_back(ofMode);
    Rule credit = rule("0b9f6f7e-8a53-4d1e-b2a4-6c3d9e8f1a06", RuleAction::allow, 100,
                       DomainTarget{QStringLiteral("*.video.example")});
    credit.source = QStringLiteral("credit");
    // Fifteen minutes after the document's own updatedAt of 12:00.
    credit.expiresAt = utc(2026, 3, 1, 12, 15);
    document.rules.push_back(credit);
    document.modes.push_back(ModeDefinition{QStringLiteral("4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a"),
                                            QStringLiteral("Foco"), true, weekdayEvenings()});
    document.modes.push_back(ModeDefinition{QStringLiteral("5e4d3c2b-1a0f-4e9d-9c8b-7a6f5e4d3c2b"),
                                            QStringLiteral("Sono"), false, std::nullopt});
    // This quota has priority 0 and is written without the key, while the next one has 5 and
    // carries it.
    document.quotas.push_back(Quota{QStringLiteral("7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d"),
                                    AppTarget{RulePlatform::android, QStringLiteral("com.example.game"),
                                              QStringLiteral("Game")},
                                    45, 0});
    document.quotas.push_back(
        Quota{QStringLiteral("8b7c6d5e-4f3a-4b2c-9d0e-1f2a3b4c5d6e"), CategoryTarget{QStringLiteral("games")}, 90, 5});
    document.updatedBy = QStringLiteral("2c1b0a9f-8e7d-4c6b-a5f4-e3d2c1b0a9f8");
    return document;
}

// Parental mode needs a declared PIN to be readable again, so the mode and the PIN must be set
// together. The pin friction has no seconds, and `present` is false, so the output holds the hash
// and "set_by" without a "present" key.
RuleSetDocument parentalWithPin() {
    RuleSetDocument document = personalMinimal();
    document.rulesetId = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
    document.mode = RuleSetMode::parental;
    document.version = 3;
    document.friction = Friction{FrictionType::pin, std::nullopt};
    document.defaultAction = RuleAction::allow;
    document.parentalPin = ParentalPin{
        QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                       "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA"),
        false, QStringLiteral("2c1b0a9f-8e7d-4c6b-a5f4-e3d2c1b0a9f8")};
    Rule rule;
    rule.id = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
    rule.priority = 10;
    rule.target = CategoryTarget{QStringLiteral("gambling")};
    rule.source = QStringLiteral("user");
    document.rules.push_back(rule);
    return document;
}

std::string fixturePath(const char* name) { return std::string(murvello::testing::fixturesDir) + "/documents/" + name; }

}  // namespace

TEST(RuleSetDocumentFixtures, TheAppWritesExactlyTheCanonicalBytes) {
    const std::vector<std::pair<const char*, RuleSetDocument>> fixtures = {
        {"personal-minimal.json", personalMinimal()},
        {"personal-full.json", personalFull()},
        {"parental-with-pin.json", parentalWithPin()},
    };
    // Tests whether the variable exists, not what it holds, so setting it to 0 also rewrites the
    // files.
    const bool regenerate = qEnvironmentVariableIsSet("MURVELLO_WRITE_FIXTURES");
    for (const auto& [name, document] : fixtures) {
        const std::string written = document.toJsonText();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading below. Binary mode keeps line ends and bytes
        // unchanged on each platform. In such a run the comparison reads what was just written, so
        // a change in format shows up in the fixture files and not as a failure.
        if (regenerate) std::ofstream(fixturePath(name), std::ios::binary) << written;
        std::ifstream in(fixturePath(name), std::ios::binary);
        // Stops the test at the first file that cannot be opened, since comparing against an empty
        // string would give a misleading difference.
        ASSERT_TRUE(in) << name;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. The whole file is taken, so a final newline added by an editor
        // would make the comparison fail.
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, stored) << name;
        // And the app reads back what it wrote.
        EXPECT_EQ(RuleSetDocument::fromJsonText(stored).toJsonText(), stored) << name;
    }
}

}  // namespace rule_set_document_test
