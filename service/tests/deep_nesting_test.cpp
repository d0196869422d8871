// Every strict reader of the service refuses nesting past one fixed depth, so a
// hostile line or file can neither overflow the stack (copies and
// serialisation of a document recurse) nor make the reader's memory grow
// faster than the text.
#include "ipc/protocol.h"
#include "json/strict_reader.h"
#include "json/tree.h"
#include "rules/categories.h"
#include "rules/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace strict_json = murvello_service::json;
namespace protocol = murvello_service::ipc::protocol;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A depth of 2 gives "[[]]": the brackets balance, so depth is the only thing a reader can object
// to.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The surrounding object adds one level, so a payload of depth n makes a line of depth n + 1.
std::string request_with_payload(const std::string& payload) {
    return R"({"v":1,"id":"a","type":"ping","payload":)" + payload + "}";
}

}  // namespace

TEST(DeepNesting, PipeLineDeeperThanTheLimitIsAnInvalidRequest) {
    // The first depth is one level too many once the envelope is counted; the second is far beyond
    // the limit and would strain a reader that recursed before checking.
    for (std::size_t depth : {strict_json::kMaxDepth, std::size_t{90000}}) {
        SCOPED_TRACE(depth);
        // The envelope is the outermost level.
        const protocol::Decoded d = protocol::decode_request(request_with_payload(nested_arrays(depth)), true);
        ASSERT_TRUE(d.refusal);
        EXPECT_EQ(d.refusal->error->code, "invalid_request");
        // The line does carry the id "a", but a line that fails to parse yields no id, so the
        // refusal has an empty one.
        EXPECT_EQ(d.refusal->id, "");
        EXPECT_THAT(d.refusal->error->message, StartsWith("mensagem não é um JSON válido: "));
        EXPECT_THAT(d.refusal->error->message, HasSubstr("recursion limit exceeded"));
    }
    // Together with the envelope this payload sits exactly at the limit. Writing it back in a
    // reply also exercises copying and serialising at full depth.
    const protocol::Decoded ok = protocol::decode_request(request_with_payload(nested_arrays(strict_json::kMaxDepth - 1)), true);
    ASSERT_TRUE(ok.request);
    EXPECT_EQ(protocol::reply_line(protocol::success("a", ok.request->payload)),
              R"({"v":1,"id":"a","type":"result","ok":true,"payload":)" + nested_arrays(strict_json::kMaxDepth - 1) + "}\n");
}

TEST(DeepNesting, RepeatedKeysDeepInALineAreNamedByTheirPointer) {
    std::string line = R"({"a":[{"b/c":{"x":1,"x":2}}]})";
    const auto parsed = strict_json::tree::parse(line);
    ASSERT_TRUE(parsed.ok);
    // The path is a JSON Pointer: 0 is the array index, and the slash inside the key "b/c" is
    // written as "~1". The repetition is recorded under its own object and does not make the parse
    // fail.
    EXPECT_TRUE(parsed.repeated("/a/0/b~1c", "x"));
    EXPECT_FALSE(parsed.repeated("", "x"));
}

// The three readers refuse in different ways: the tree returns an error text, parse_document an
// empty result, and parse_index throws.
TEST(DeepNesting, FilesDeeperThanTheLimitAreRefused) {
    const std::string deep = nested_arrays(100000);
    const auto tree = strict_json::tree::parse(deep);
    EXPECT_FALSE(tree.ok);
    EXPECT_THAT(tree.error, HasSubstr("recursion limit exceeded"));

    const auto document = murvello_service::rules::store::parse_document(R"({"rules":)" + deep + "}");
    EXPECT_FALSE(document);

    try {
        murvello_service::rules::categories::parse_index(R"({"entries":[],"extra":)" + deep + "}");
        // Reached only if parse_index returns, which would mean that the limit was not applied.
        ADD_FAILURE() << "a deep index was read";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("recursion limit exceeded"));
    }
}

TEST(DeepNesting, CapturedValuesAtTheLimitAreReadWhole) {
    // One object per level: each level once held its members twice.
    std::string text;
    // Builds one object fewer than the limit around the number 1. With a limit of 3 the text would
    // be {"k":{"k":1}}.
    for (std::size_t i = 1; i < strict_json::kMaxDepth; ++i) text += R"({"k":)";
    text += "1";
    text += std::string(strict_json::kMaxDepth - 1, '}');
    strict_json::CaptureReader capture;
    strict_json::read(text, capture);
    // The outermost object has a single member, so a second entry here would mean that it was
    // captured twice.
    ASSERT_EQ(capture.members.size(), 1u);
    const nlohmann::json value = capture.take();
    const nlohmann::json* at = &value;
    // Takes as many steps down as there are objects, so it ends on the innermost number only if no
    // level was lost.
    for (std::size_t i = 1; i < strict_json::kMaxDepth; ++i) at = &(*at)["k"];
    EXPECT_EQ(*at, 1);
}
