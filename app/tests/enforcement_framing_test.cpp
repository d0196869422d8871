/*
 * Checks the two lower layers of the pipe protocol without a pipe. NdjsonFramer turns chunks of
 * bytes into lines and keeps an unfinished line for the next chunk, and decodePipeMessage turns
 * one line into a response, an event push or a request. Faults in either layer are exceptions
 * whose texts are compared word for word. The last tests go the other way and compare the text
 * that the message types write.
 */
#include <gtest/gtest.h>

#include "enforcement/pipe_messages.h"

namespace murvello {
namespace {

// The length is passed explicitly, so the array holds just the listed bytes and does not depend on
// a terminating zero.
QByteArray bytes(std::initializer_list<char> list) { return QByteArray(list.begin(), static_cast<qsizetype>(list.size())); }

TEST(EnforcementFraming, CutsLinesAtLfDroppingCrAndEmptyLines) {
    NdjsonFramer framer;
    // The chunk holds "ab" with CR LF, a line of only CR LF, and "cd" without an end. One line
    // comes out, the empty one is dropped, and the 2 bytes of "cd" stay buffered until the next
    // LF.
    EXPECT_EQ(framer.addChunk(bytes({'a', 'b', '\r', '\n', '\r', '\n', 'c', 'd'})), QStringList{"ab"});
    EXPECT_EQ(framer.buffered(), 2);
    EXPECT_EQ(framer.addChunk(bytes({'\n'})), QStringList{"cd"});
    EXPECT_EQ(framer.addChunk(QByteArray("\n\n\n")), QStringList{});
    EXPECT_EQ(framer.addChunk(QByteArray()), QStringList{});
    // A CR not directly before the LF stays in the line.
    EXPECT_EQ(framer.addChunk(QByteArray("a\rb\n")), QStringList{"a\rb"});
    EXPECT_EQ(framer.buffered(), 0);
}

TEST(EnforcementFraming, KeepsPartialLinesAcrossChunksAndTheBytesAfterTheLastLf) {
    NdjsonFramer framer;
    EXPECT_EQ(framer.addChunk(QByteArray("{\"a\"")), QStringList{});
    // One chunk may finish an old line, hold a whole one and begin a third. The rest, {"c, stays
    // in the buffer and is joined with the next chunk.
    EXPECT_EQ(framer.addChunk(QByteArray(":1}\n{\"b\":2}\n{\"c")), (QStringList{"{\"a\":1}", "{\"b\":2}"}));
    EXPECT_EQ(framer.addChunk(QByteArray("\":3}\n")), QStringList{"{\"c\":3}"});
}

TEST(EnforcementFraming, DecodesMalformedUtf8WithReplacementCharacters) {
    NdjsonFramer framer;
    // 0xFF and 0xFE can never occur in UTF-8, and each becomes one U+FFFD. The y ends the second
    // escape because it is not a hex digit.
    const QStringList lines = framer.addChunk(QByteArray("x\xff\xfey\n"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("x") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral("y"));
}

TEST(EnforcementFraming, DropsABufferThatPassesEightMebibytesWithoutALineEnd) {
    NdjsonFramer framer;
    // Two chunks of 4 MiB fill the buffer to exactly 8 MiB, the largest size allowed.
    const QByteArray half(4 * 1024 * 1024, 'x');
    EXPECT_NO_THROW(framer.addChunk(half));
    EXPECT_NO_THROW(framer.addChunk(half));  // exactly 8 MiB is still allowed
    try {
        // With the y the line would be 8 MiB and one byte long, so the LF in the same chunk comes
        // too late to save it.
        framer.addChunk(QByteArray("y\n"));
        FAIL() << "no fault";
    } catch (const PipeProtocolException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("linha maior que 8192 KiB; conexão descartada"));
    }
    // The overflow empties the buffer before the exception reaches the caller, so the same framer
    // can go on with the next line.
    EXPECT_EQ(framer.buffered(), 0);
    EXPECT_EQ(framer.addChunk(QByteArray("{}\n")), QStringList{"{}"});
}

// The expected texts contain no spaces and end with the LF that the framer on the other side cuts
// at. A missing payload is left out and not written as null.
TEST(EnforcementMessages, RequestsAreCompactWithKeysInOrderAndPayloadOnlyWhenGiven) {
    PipeRequest bare{1, QStringLiteral("id-1"), QStringLiteral("get_state"), std::nullopt};
    EXPECT_EQ(bare.encodeLine(), QStringLiteral("{\"v\":1,\"id\":\"id-1\",\"type\":\"get_state\"}\n"));
    PipeRequest withPayload{1, QStringLiteral("id-2"), QStringLiteral("verify_pin"), Json{{"pin", "1234"}}};
    EXPECT_EQ(withPayload.encodeBytes(),
              QByteArray("{\"v\":1,\"id\":\"id-2\",\"type\":\"verify_pin\",\"payload\":{\"pin\":\"1234\"}}\n"));
}

// Returns the fault text of a line, or "<decoded>" if nothing was thrown. The version handler
// stands first, so a version fault gets its prefix even if its type is also a
// PipeProtocolException.
QString faultOf(const char* line) {
    try {
        decodePipeMessage(QString::fromUtf8(line));
    } catch (const PipeVersionException& e) {
        return QStringLiteral("version: ") + e.message();
    } catch (const PipeProtocolException& e) {
        return e.message();
    }
    return QStringLiteral("<decoded>");
}

TEST(EnforcementMessages, DecodingFaultsCarryTheirTexts) {
    struct Case {
        const char* line;
        QString fault;
    };
    // The rows also fix the order of the checks. The line with v 2 has no id either, yet it is
    // reported as a version fault, so the version is looked at before the id. A number in quotes
    // is no version, and the number 1 is no boolean for "ok".
    const Case cases[] = {
        {"[1]", "mensagem não é um objeto JSON"},
        {"{\"type\":\"result\"}", "campo \"v\" ausente ou não numérico"},
        {"{\"v\":\"1\",\"type\":\"result\"}", "campo \"v\" ausente ou não numérico"},
        {"{\"v\":2,\"type\":\"result\"}", "version: versão 2 não suportada (este app fala v1)"},
        {"{\"v\":1}", "campo \"type\" ausente"},
        {"{\"v\":1,\"type\":\"shout\"}", "tipo de mensagem desconhecido: \"shout\""},
        {"{\"v\":1,\"type\":\"result\",\"ok\":true}", "resposta sem \"id\" para correlacionar"},
        {"{\"v\":1,\"type\":\"result\",\"id\":\"\",\"ok\":true}", "resposta sem \"id\" para correlacionar"},
        {"{\"v\":1,\"type\":\"result\",\"id\":\"a\",\"ok\":1}", "resposta sem \"ok\" booleano"},
        {"{\"v\":1,\"type\":\"event\",\"event\":3}", "push de evento sem objeto \"event\""},
        {"{\"v\":1,\"type\":\"event\",\"event\":{\"occurred_at\":\"x\"}}", "evento sem \"kind\""},
        {"{\"v\":1,\"type\":\"event\",\"event\":{\"kind\":\"tamper\"}}", "evento sem \"occurred_at\""},
        {"{\"v\":1,\"type\":\"hello\"}", "requisição sem \"id\""},
    };
    for (const auto& c : cases) EXPECT_EQ(faultOf(c.line), c.fault) << c.line;
    // Only the prefix is compared, since the detail of the JSON parser follows it.
    EXPECT_TRUE(faultOf("{nope").startsWith(QStringLiteral("JSON inválido: ")));
    EXPECT_EQ(PipeProtocolException(QStringLiteral("x")).toString(), QStringLiteral("Protocolo do pipe inválido: x"));
}

// Optional fields of the wrong type are treated as missing and do not make the line invalid.
TEST(EnforcementMessages, ResponsesDefaultTheirPayloadAndErrorFields) {
    auto response = std::get<PipeResponse>(decodePipeMessage(R"({"v":1,"id":"a","type":"result","ok":true})"));
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.payload, Json::object());
    EXPECT_FALSE(response.error);

    response = std::get<PipeResponse>(
        decodePipeMessage(R"({"v":1,"id":"a","type":"result","ok":false,"error":"boom","payload":[1]})"));
    // The error is a string and the payload an array, so both are dropped. A response can
    // therefore have ok false and no error, and a caller must check before it reads one.
    EXPECT_FALSE(response.error);
    EXPECT_EQ(response.payload, Json::object());

    // An empty error object is still an error, and code and message get their defaults.
    response = std::get<PipeResponse>(decodePipeMessage(R"({"v":1,"id":"a","type":"result","ok":false,"error":{}})"));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, QStringLiteral("internal"));
    EXPECT_EQ(response.error->message, QStringLiteral("O serviço não detalhou o erro."));
    EXPECT_EQ(response.error->toString(), QStringLiteral("PipeError(internal): O serviço não detalhou o erro."));

    const auto push = std::get<PipeEventPush>(decodePipeMessage(
        R"({"v":1,"type":"event","event":{"kind":"block_hit","occurred_at":"2026-01-01T00:00:00Z","detail":{}}})"));
    EXPECT_EQ(push.event["kind"], "block_hit");

    const auto request = std::get<PipeRequest>(decodePipeMessage(R"({"v":1,"id":"r","type":"ping","payload":7})"));
    EXPECT_EQ(request.type, QStringLiteral("ping"));
    // The payload 7 is not an object, so the request decodes without one.
    EXPECT_FALSE(request.payload);
}

TEST(EnforcementMessages, ResponseAndPushWriteTheirEnvelopes) {
    PipeResponse response{QStringLiteral("a"), false, PipeError{QStringLiteral("c"), QStringLiteral("m")}, Json::object()};
    // The version and the type are added while writing, and the empty payload is left out.
    EXPECT_EQ(response.toJson().dump(), R"({"v":1,"id":"a","type":"result","ok":false,"error":{"code":"c","message":"m"}})");
    PipeEventPush push{Json{{"kind", "x"}}};
    EXPECT_EQ(push.toJson().dump(), R"({"v":1,"type":"event","event":{"kind":"x"}})");
}

}  // namespace
}  // namespace murvello
