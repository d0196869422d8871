/*
 * These tests drive the pipe client against a scripted service that runs on its own thread and
 * talks in JSON, one object per line. Connecting sends a hello and waits for its reply; each later
 * request sends one line and reads until a reply with the same id arrives. The scripts answer with
 * good, foreign, malformed or missing replies, and the tests check the returned payload or the
 * kind and text of the error. The last test uses the real server loop with a fake host instead of
 * a script.
 */
#include "ipc/pipe_client.h"
#include "ipc/pipe_server.h"
#include "ipc_fake_host.h"
#include "platform/named_pipe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace murvello_test;
namespace platform = murvello_service::platform;
namespace pipe_client = murvello_service::ipc::pipe_client;

namespace {

// A scripted service: answers each request line with lines made from its id.
struct ScriptedService {
    // Members are initialised in the order they are declared: path is built from root and the
    // listener from path, so these three must stay in this order.
    TempDir root;
    std::filesystem::path path = root / "pipe" / "murvello";
    platform::PipeListener listener{path};
    // Holds each request line as it came, newline included. The thread appends without a lock, so
    // read it only after joining the thread.
    std::vector<std::string> received;
    // Set it before serve(), since the thread reads it without synchronisation.
    bool close_after_first = false;
    std::thread thread;

    // `answer` gets each request's id and returns the bytes to send back; an
    // empty answer closes the connection.
    void serve(std::function<std::string(const std::string& id, const std::string& type)> answer) {
        // The callback is copied because serve() returns while the thread is still running.
        // Capturing this means the object must stay where it is until the thread is joined.
        thread = std::thread([this, answer] {
            std::unique_ptr<platform::PipeConnection> c;
            while (!c) c = listener.accept(std::chrono::milliseconds(100));
            std::string buffer;
            char chunk[8192];
            while (true) {
                std::size_t lf;
                // One read may bring part of a line or several lines, so reading goes on only
                // while the buffer has no newline. With "a\nb" buffered, lf is 1, the line is
                // "a\n" and "b" stays for the next round.
                while ((lf = buffer.find('\n')) == std::string::npos) {
                    const std::size_t got = c->read(chunk, sizeof chunk);
                    // Zero bytes means the client has closed its end, which is the normal way for
                    // this thread to finish.
                    if (got == 0) return;
                    buffer.append(chunk, got);
                }
                const std::string line = buffer.substr(0, lf + 1);
                buffer.erase(0, lf + 1);
                received.push_back(line);
                const json request = json::parse(line);
                const std::string out = answer(request["id"], request["type"]);
                if (out.empty()) {
                    c->disconnect();
                    return;
                }
                c->write_all(out);
                if (close_after_first) {
                    c->disconnect();
                    return;
                }
            }
        });
    }
    // The join returns only once the thread has seen the connection end, so a test that calls
    // serve() must connect. Declare the client after this object: it is then destroyed first, and
    // its closing lets the thread leave its read.
    ~ScriptedService() {
        if (thread.joinable()) thread.join();
    }
};

std::string ok_hello(const std::string& id) {
    // The newline is a separate ordinary literal because inside the raw string \n would be two
    // plain characters. The line needs a real one to end it.
    return R"({"v":1,"id":")" + id + R"(","type":"result","ok":true,"payload":{}})" "\n";
}

}  // namespace

TEST(IpcClient, ConnectFailsAtOnceWhenNoServiceRuns) {
    TempDir root;
    try {
        pipe_client::connect(root / "pipe" / "murvello");
        FAIL() << "connected to nothing";
    } catch (const pipe_client::PipeClientError& e) {
        EXPECT_EQ(e.kind(), pipe_client::PipeClientError::Kind::Connect);
        const std::string text = e.what();
        // The message names the Windows pipe, not the temporary path that was passed in.
        const std::string head = "não foi possível falar com o serviço pelo pipe \\\\.\\pipe\\murvello: ";
        const std::string tail = ". O serviço Murvello está rodando?";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        // The system's own text varies, so only the fixed parts around it are compared, and its
        // length must be more than zero.
        EXPECT_GT(text.size(), head.size() + tail.size()) << "the system's error sits between them";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}

TEST(IpcClient, HelloLineOnTheWire) {
    ScriptedService s;
    s.serve([](const std::string& id, const std::string&) { return ok_hello(id); });
    { auto client = pipe_client::connect(s.path); }
    // The client went out of scope in the block above, which closed the connection and lets the
    // thread finish. The join must also come before received is read.
    s.thread.join();
    ASSERT_EQ(s.received.size(), 1u);
    const std::string id = json::parse(s.received[0])["id"];
    // The id is random for each connection, so its form is checked here and its value is then put
    // into the expected line.
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    // nlohmann::json sorts object keys, which fixes the order id, payload, type, v on the wire.
    EXPECT_EQ(s.received[0], "{\"id\":\"" + id +
                                 "\",\"payload\":{\"client_name\":\"murvello-service-cli\",\"client_version\":\"0.2.1\","
                                 "\"protocol_version\":1},\"type\":\"hello\",\"v\":1}\n");
}

TEST(IpcClient, RepliesAreMatchedByIdAndEventsSkipped) {
    ScriptedService s;
    s.serve([](const std::string& id, const std::string& type) -> std::string {
        if (type == "hello") return ok_hello(id);
        if (type == "get_state") {
            // Three lines go out in one write: an event without an id, a reply to another id, and
            // the right reply last. The client must split them and pass over the first two; the
            // "ok" inside the last payload is data, not the reply's status.
            return std::string(R"({"v":1,"type":"event","event":{"kind":"tamper","detail":{}}})") + "\n" +
                   R"({"v":1,"id":"outro","type":"result","ok":true,"payload":1})" + "\n" + R"({"v":1,"id":")" +
                   id + R"(","type":"result","ok":true,"payload":{"ok":2}})" + "\n";
        }
        if (type == "sem_payload") return R"({"v":1,"id":")" + id + R"(","type":"result","ok":true})" "\n";
        if (type == "nulo") return R"({"v":1,"id":")" + id + R"(","type":"result","ok":true,"payload":null})" "\n";
        if (type == "recusa") return R"({"v":1,"id":")" + id + R"(","type":"result","ok":false})" "\n";
        // Here ok is the string "true", not the boolean, and the client treats the reply as a
        // refusal.
        if (type == "texto") return R"({"v":1,"id":")" + id + R"(","type":"result","ok":"true","error":{"code":"x","message":"y"}})" "\n";
        return "";
    });
    auto client = pipe_client::connect(s.path);
    EXPECT_EQ(client.request("get_state", json::object()), json({{"ok", 2}}));
    // A reply without a payload gives an empty object, while an explicit null stays null in the
    // next check.
    EXPECT_EQ(client.request("sem_payload", json::object()), json::object());
    EXPECT_EQ(client.request("nulo", json::object()), nullptr);
    try {
        client.request("recusa", json::object());
        FAIL();
    } catch (const pipe_client::PipeClientError& e) {
        // A refusal with no error object falls back to the code "internal" and the text "sem
        // detalhes".
        EXPECT_STREQ(e.what(), "o serviço recusou a requisição (internal): sem detalhes");
    }
    // A refusal does not end the connection: the same client sends its next request here.
    try {
        client.request("texto", json::object());
        FAIL();
    } catch (const pipe_client::PipeClientError& e) {
        EXPECT_STREQ(e.what(), "o serviço recusou a requisição (x): y");
    }
    try {
        // This type has no branch in the script, so the empty answer closes the connection. It has
        // to come last because the client has nothing to talk to afterwards.
        client.request("fecha", json::object());
        FAIL();
    } catch (const pipe_client::PipeClientError& e) {
        EXPECT_EQ(e.kind(), pipe_client::PipeClientError::Kind::Closed);
        EXPECT_STREQ(e.what(), "o serviço fechou a conexão sem responder");
    }
}

TEST(IpcClient, NotJsonIsADecodeError) {
    ScriptedService s;
    s.serve([](const std::string& id, const std::string& type) -> std::string {
        if (type == "hello") return ok_hello(id);
        return "isto não é json\n";
    });
    auto client = pipe_client::connect(s.path);
    try {
        client.request("get_state", json::object());
        FAIL();
    } catch (const pipe_client::PipeClientError& e) {
        // rfind with position 0 tests for a prefix; what follows it is the parser's own wording.
        EXPECT_EQ(std::string(e.what()).rfind("resposta do serviço não é JSON válido: ", 0), 0u) << e.what();
    }
}

TEST(IpcClient, RefusedHandshakeIsRefused) {
    ScriptedService s;
    // Without this the script would wait for another request while the client waits for a matching
    // id, and neither would move.
    s.close_after_first = true;
    s.serve([](const std::string&, const std::string&) -> std::string {
        return R"({"v":1,"id":"","type":"result","ok":false,"error":{"code":"invalid_request","message":"cliente não autorizado a falar com o serviço"}})" "\n";
    });
    // The refusal carries an empty id, so the client reads on until the service
    // closes the connection.
    try {
        auto c = pipe_client::connect(s.path);
        FAIL();
    } catch (const pipe_client::PipeClientError& e) {
        // The kind is Closed, not a refusal, because the line with the empty id was never matched
        // to the hello.
        EXPECT_EQ(e.kind(), pipe_client::PipeClientError::Kind::Closed);
    }
}

TEST(IpcClient, StatusPrintsTheStateDocumentOfARunningService) {
    TempDir root, data;
    FakeHost host(data.path());
    pipe_server::ServerOptions options;
    options.pipe_path = root / "pipe" / "murvello";
    std::thread server([&] { pipe_server::accept_loop(host, options); });
    // The server thread needs time to create the pipe, and connecting before that fails. The wait
    // is at most 30000 rounds of 2 ms, about 60 seconds.
    for (int i = 0; i < 30000 && !std::filesystem::exists(options.pipe_path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ostringstream out;
    pipe_client::print_status(out, options.pipe_path);
    // The shutdown must be signalled before the join, which otherwise would wait on a loop that is
    // still accepting.
    host.set_shutdown();
    server.join();
    // The output is the host's state indented by two spaces plus a final newline. The next check
    // looks for one top-level key at that indent.
    EXPECT_EQ(out.str(), host.get_state_json().dump(2) + "\n");
    EXPECT_NE(out.str().find("\n  \"pin_set\": false"), std::string::npos);
}
