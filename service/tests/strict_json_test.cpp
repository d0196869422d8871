/*
 * Checks the strict JSON reader mainly through the exact text of its errors, position included.
 * error_of turns a read into a string, either the message or "ok", so success and failure are
 * compared alike. Pair is a small record reader for the tests on fields and positions; the nesting
 * and capture tests pass in readers that take any value.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/strict_reader.h"

namespace {

namespace strict_json = murvello_service::json;

// A small record: {"name": text, "count": u16 (optional)}.
class Pair final : public strict_json::RecordReader {
public:
    // The order here is the order of the array form and gives the indexes that complete uses, so
    // they must change together. The flag after each name says whether the field is required.
    Pair()
        : RecordReader("Pair", {{"name", true, [] { return std::make_unique<strict_json::StringReader>(); }},
                                {"count", false, [] { return std::make_unique<strict_json::UnsignedReader>(65535, "u16"); }}}) {}

    std::string name;
    std::uint64_t count = 0;

protected:
    void complete(strict_json::Cursor&) override {
        name = field<strict_json::StringReader>(0)->take();
        take_into<strict_json::UnsignedReader>(1, count);
    }
};

// Only ReadError becomes text; any other exception escapes and fails the test.
std::string error_of(std::string_view text, strict_json::Reader& reader, std::size_t depth = 127) {
    try {
        strict_json::read(text, reader, depth);
    } catch (const strict_json::ReadError& e) {
        return e.what();
    }
    return "ok";
}

std::string error_of(std::string_view text) {
    Pair p;
    return error_of(text, p);
}

TEST(StrictJson, RecordsReadBothForms) {
    Pair a;
    EXPECT_EQ(error_of(R"({"count": 7, "name": "x"})", a), "ok");
    EXPECT_EQ(a.name, "x");
    EXPECT_EQ(a.count, 7u);
    Pair b;
    // The array form fills fields by position and may stop before the optional one.
    EXPECT_EQ(error_of(R"(["y"])", b), "ok");
    EXPECT_EQ(b.name, "y");
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(error_of(R"([])"), "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
    // Column 8 is the third element, the first byte beyond the two fields.
    EXPECT_EQ(error_of(R"(["y",1,2])"), "trailing characters at line 1 column 8");
}

TEST(StrictJson, KeysAreDeclaredAndGivenOnce) {
    // The column is that of the key's closing quote: a bad key is refused before its value is
    // read.
    EXPECT_EQ(error_of(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
    EXPECT_EQ(error_of(R"({"Name":"a"})"), "unknown field `Name`, expected `name` or `count` at line 1 column 7");
    EXPECT_EQ(error_of(R"({"count":1})"), "missing field `name` at line 1 column 11");
    // A negative zero passes as an unsigned 0.
    EXPECT_EQ(error_of(R"({"name":"a","count":-0})"), "ok");
}

TEST(StrictJson, ExpectedNamesAreListedAsTheFormatSays) {
    EXPECT_EQ(strict_json::expected_list({"a"}), "`a`");
    EXPECT_EQ(strict_json::expected_list({"a", "b"}), "`a` or `b`");
    EXPECT_EQ(strict_json::expected_list({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(StrictJson, PositionsCountLinesAndBytes) {
    // "é" is two bytes: columns count bytes, not characters.
    EXPECT_EQ(error_of("{\n  \"name\": \"é\",\n  \"count\": 70000\n}"),
              "invalid value: integer `70000`, expected u16 at line 3 column 16");
    // The key's closing quote is byte 18 but only character 17, as the é before it takes two
    // bytes.
    EXPECT_EQ(error_of("{\"name\": \"é\", \"x\": 1}"),
              "unknown field `x`, expected `name` or `count` at line 1 column 18");
    try {
        Pair p;
        strict_json::read("{\n}", p);
        FAIL();
    } catch (const strict_json::ReadError& e) {
        EXPECT_EQ(e.description(), "missing field `name`");
        EXPECT_EQ(e.position().line, 2u);
        EXPECT_EQ(e.position().column, 1u);
    }
}

TEST(StrictJson, NestingLimitCountsTheOutermostValue) {
    strict_json::IgnoreReader ignore;
    EXPECT_EQ(error_of("[[[]]]", ignore, 3), "ok");
    EXPECT_EQ(error_of("[[[[]]]]", ignore, 3), "recursion limit exceeded at line 1 column 4");
    // Arrays and objects count alike: the fourth opening bracket, at column 8, passes the limit of
    // 3.
    EXPECT_EQ(error_of("[{\"a\":[{}]}]", ignore, 3), "recursion limit exceeded at line 1 column 8");
}

TEST(StrictJson, CaptureKeepsMembersInOrderWithRepeats) {
    strict_json::CaptureReader capture;
    ASSERT_EQ(error_of(R"({"b":1,"a":[2.50,{"c":null}],"b":"x"})", capture), "ok");
    // Both b members survive, where an ordinary JSON object would keep one.
    ASSERT_EQ(capture.members.size(), 3u);
    EXPECT_EQ(capture.members[0].first, "b");
    EXPECT_EQ(capture.members[1].second.dump(), R"([2.5,{"c":null}])");
    EXPECT_EQ(capture.members[2].second, "x");
}

TEST(StrictJson, OnlyWhiteSpaceMaySurroundTheValue) {
    EXPECT_EQ(error_of(" \r\n\t{\"name\":\"a\"} \n"), "ok");
    // The object ends at column 12 and the space is skipped, so the error points at the slash.
    EXPECT_EQ(error_of("{\"name\":\"a\"} /* c */"), "trailing characters at line 1 column 14");
    // The library would stop at a NUL byte and ignore the rest.
    EXPECT_EQ(error_of(std::string_view("{\"name\":\"a\"}\0{}", 15)), "trailing characters at line 1 column 13");
}

}  // namespace
