#include "ipc/pipe_server.h"
#include "ipc_fake_host.h"
#include "platform/named_pipe.h"
#include "platform/process.h"
#include "base/logging.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <thread>

using namespace murvello_test;
using namespace std::chrono_literals;
namespace platform = murvello_service::platform;

namespace {

struct Server {
    TempDir root;
    TempDir data;
    FakeHost host{data.path()};
    pipe_server::ServerOptions options;
    std::thread thread;

    Server() { options.pipe_path = root / "pipe" / "murvello"; }
    ~Server() { stop(); }
    void start() {
        thread = std::thread([this] { pipe_server::accept_loop(host, options); });
        for (int i = 0; i < 30000 && !std::filesystem::exists(options.pipe_path); ++i) std::this_thread::sleep_for(2ms);
    }
    void stop() {
        host.set_shutdown();
        if (thread.joinable()) thread.join();
    }
};

struct Client {
    std::unique_ptr<platform::PipeConnection> pipe;
    std::string buffer;

    explicit Client(const Server& s) : pipe(connect_when_listening(s.options.pipe_path)) {}
    // The socket file appears at bind, a moment before the listener takes
    // connections; on a loaded machine a client can fall in between.
    static std::unique_ptr<platform::PipeConnection> connect_when_listening(const std::filesystem::path& path) {
        for (int attempt = 0;; ++attempt) {
            try {
                return platform::connect_pipe(path);
            } catch (const std::exception&) {
                if (attempt >= 12000) throw;
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    void send(std::string_view bytes) { pipe->write_all(bytes); }
    // One line with its line feed; empty at the end of the stream.
    std::string line() {
        char chunk[8192];
        while (true) {
            const auto lf = buffer.find('\n');
            if (lf != std::string::npos) {
                std::string out = buffer.substr(0, lf + 1);
                buffer.erase(0, lf + 1);
                return out;
            }
            const std::size_t got = pipe->read(chunk, sizeof chunk);
            if (got == 0) return std::exchange(buffer, {});
            buffer.append(chunk, got);
        }
    }
    // As line(), but nothing when no whole line came within `wait`.
    std::optional<std::string> line_within(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char chunk[8192];
        while (true) {
            const auto lf = buffer.find('\n');
            if (lf != std::string::npos) {
                std::string out = buffer.substr(0, lf + 1);
                buffer.erase(0, lf + 1);
                return out;
            }
            const auto got = pipe->read_until(chunk, sizeof chunk, deadline);
            if (!got) return std::nullopt;
            if (*got == 0) return std::exchange(buffer, {});
            buffer.append(chunk, *got);
        }
    }
    json request(const std::string& request_line) {
        send(request_line + "\n");
        return json::parse(line());
    }
    void hello() { ASSERT_EQ(request(R"({"v":1,"id":"h","type":"hello"})")["ok"], true); }
};

ipc::ServiceEvent block_at(const std::string& host, std::int64_t ns) {
    return ipc::ServiceEvent{ipc::EventKind::block_hit,
                             std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns)),
                             json{{"hostname", host}, {"rule_id", nullptr}, {"target_type", "domain"}}};
}

template <typename F>
bool eventually(F&& f) {
    for (int i = 0; i < 12000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

}  // namespace

TEST(IpcServer, HandshakeRequestsAndPushedEvents) {
    Server s;
    s.start();
    Client c(s);
    EXPECT_EQ(c.request(R"({"v":1,"id":"p","type":"ping"})")["payload"]["pong"], true);
    EXPECT_EQ(c.request(R"({"v":1,"id":"g","type":"get_state"})")["error"]["message"],
              "envie 'hello' antes de qualquer outra requisição");
    c.hello();
    EXPECT_EQ(c.request(R"({"v":1,"id":"g","type":"get_state"})")["payload"]["pin_set"], false);

    // Blocks that happened while nobody listened come right after the subscribe reply.
    s.host.pending_blocks = {block_at("a.example", 1'700'000'000'000'000'000), block_at("b.example", 1'700'000'000'250'000'000),
                             block_at("c.example", 1'700'000'000'001'500'000)};
    c.send("{\"v\":1,\"id\":\"s\",\"type\":\"subscribe_events\"}\n");
    EXPECT_EQ(c.line(), "{\"v\":1,\"id\":\"s\",\"type\":\"result\",\"ok\":true,\"payload\":{\"subscribed\":true}}\n");
    EXPECT_EQ(c.line(), "{\"v\":1,\"type\":\"event\",\"event\":{\"kind\":\"block_hit\",\"occurred_at\":"
                        "\"2023-11-14T22:13:20Z\",\"detail\":{\"hostname\":\"a.example\",\"rule_id\":null,"
                        "\"target_type\":\"domain\"}}}\n");
    EXPECT_EQ(c.line(), "{\"v\":1,\"type\":\"event\",\"event\":{\"kind\":\"block_hit\",\"occurred_at\":"
                        "\"2023-11-14T22:13:20.250Z\",\"detail\":{\"hostname\":\"b.example\",\"rule_id\":null,"
                        "\"target_type\":\"domain\"}}}\n");
    EXPECT_NE(c.line().find("\"occurred_at\":\"2023-11-14T22:13:20.001500Z\""), std::string::npos);

    // A second subscription on the same connection starts nothing new.
    EXPECT_EQ(c.request(R"({"v":1,"id":"s2","type":"subscribe_events"})")["payload"]["subscribed"], true);
    EXPECT_EQ(s.host.subscriber_count(), 1u);

    // A second window gets live events but no replay.
    Client w(s);
    w.hello();
    w.send("{\"v\":1,\"id\":\"s\",\"type\":\"subscribe_events\"}\n");
    EXPECT_EQ(json::parse(w.line())["id"], "s");
    ASSERT_TRUE(eventually([&] { return s.host.subscriber_count() == 2; }));
    s.host.emit_tamper("pin_bruteforce", json{{"consecutive_failures", 10}, {"free_attempts", 5}});
    for (Client* each : {&c, &w}) {
        const std::string line = each->line();
        EXPECT_NE(line.find("\"kind\":\"tamper\""), std::string::npos);
        EXPECT_NE(line.find("\"detail\":{\"detail\":{\"consecutive_failures\":10,\"free_attempts\":5},\"event_id\":"),
                  std::string::npos)
            << line;
    }

    // Closing the window's connection ends its subscription without any further event.
    w.pipe.reset();
    EXPECT_TRUE(eventually([&] { return s.host.subscriber_count() == 1; }));
    EXPECT_EQ(s.host.pipe_requests.load(), 8u);
}

TEST(IpcServer, RefusedClientGetsOneLineAndATamperReport) {
    auto out = std::make_shared<std::ostringstream>();
    murvello_service::logging::ScopedTestLogging logs(std::make_shared<spdlog::sinks::ostream_sink_mt>(*out),
                                                      murvello_service::logging::Filter::info());
    Server s;
    s.options.own_image = "/opt/murvello/murvello-service";
    s.host.dev_any = true;  // only a development build would honour it
    s.start();
    Client c(s);
    EXPECT_EQ(c.line(), "{\"v\":1,\"id\":\"\",\"type\":\"result\",\"ok\":false,\"error\":{\"code\":\"invalid_request\","
                        "\"message\":\"cliente não autorizado a falar com o serviço\"}}\n");
    EXPECT_EQ(c.line(), "") << "then the connection ends";
    EXPECT_EQ(s.host.rejected_peers.load(), 1u);
    EXPECT_EQ(s.host.pipe_requests.load(), 0u);
    ASSERT_EQ(s.host.tampers.size(), 1u);
    EXPECT_EQ(s.host.tampers[0].first, "unauthorized_pipe_client");
    EXPECT_EQ(s.host.tampers[0].second,
              json({{"image", platform::own_image_path().string()}, {"pid", static_cast<std::uint32_t>(getpid())}}));
    s.stop();
    // This is not a development build: the switch is ignored, and said so.
    EXPECT_NE(out->str().find("MURVELLO_DEV_ALLOW_ANY_CLIENT ignorado"), std::string::npos) << out->str();
    EXPECT_EQ(out->str().find("MODO DE DEPURAÇÃO"), std::string::npos);
    EXPECT_NE(out->str().find("cliente do pipe recusado: executável fora da lista autorizada"), std::string::npos);
}

// Clients that connect all at once, as a local flood does, are all taken into
// the queue (none refused with EAGAIN), and each refused one gets its line.
TEST(IpcServer, AFloodOfConnectsFitsTheQueueAndEachRefusedClientGetsItsLine) {
    Server s;
    s.options.own_image = "/opt/murvello/murvello-service";
    s.start();
    Client first(s);  // the listener takes connections now
    EXPECT_EQ(json::parse(first.line())["ok"], false);

    constexpr int kFlood = 120;  // within the smallest usual system cap on the queue (128)
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, s.options.pipe_path.c_str());
    std::vector<int> fds;
    int queue_full = 0;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            ++queue_full;
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    EXPECT_EQ(queue_full, 0) << "connects refused with EAGAIN";
    for (int fd : fds) {
        platform::PipeConnection pipe(fd, false);
        std::string got;
        char buf[512];
        while (true) {
            const auto n = pipe.read_until(buf, sizeof buf, std::chrono::steady_clock::now() + 10s);
            if (!n || *n == 0) break;
            got.append(buf, *n);
        }
        EXPECT_EQ(got, "{\"v\":1,\"id\":\"\",\"type\":\"result\",\"ok\":false,\"error\":{\"code\":\"invalid_request\","
                       "\"message\":\"cliente não autorizado a falar com o serviço\"}}\n");
    }
    EXPECT_EQ(s.host.rejected_peers.load(), static_cast<std::uint64_t>(fds.size() + 1));
}

// Refused clients take no place: a flood of them while every place is taken
// by served clients closes none of those (the app's links among them).
TEST(IpcServer, RefusedClientsTakeNoPlace) {
    Server s;
    s.options.own_image = "/opt/murvello/murvello-service";
    s.host.allowed = {platform::own_image_path().string()};
    s.start();
    std::vector<std::unique_ptr<Client>> served;
    for (std::size_t i = 0; i < pipe_server::kMaxInstances; ++i) {
        served.push_back(std::make_unique<Client>(s));
        served.back()->hello();
    }
    s.host.set_allowed({});  // the same program, refused from now on
    for (int i = 0; i < 40; ++i) {
        Client refused(s);
        EXPECT_EQ(json::parse(refused.line())["ok"], false);
    }
    EXPECT_EQ(s.host.rejected_peers.load(), 40u);
    for (auto& c : served) EXPECT_EQ(c->request(R"({"v":1,"id":"p","type":"ping"})")["id"], "p");
}

TEST(IpcServer, AllowedListComparesWholeResolvedPathsIgnoringAsciiCase) {
    TempDir dir;
    const std::string self = platform::own_image_path().string();
    std::string upper = self;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::filesystem::create_symlink(self, dir / "link");

    struct {
        std::vector<std::string> allowed;
        bool accepted;
    } cases[] = {
        {{upper}, true},
        {{(dir / "link").string()}, true},
        {{(std::filesystem::path(self).parent_path() / ".." / std::filesystem::path(self).parent_path().filename() /
           std::filesystem::path(self).filename()).string()},
         true},
        {{(dir.path() / std::filesystem::path(self).filename()).string()}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed.empty() ? "(none)" : c.allowed[0]);
        Server s;
        s.options.own_image = "/opt/murvello/murvello-service";
        s.host.allowed = c.allowed;
        s.start();
        Client client(s);
        if (c.accepted) {
            const json r = client.request(R"({"v":1,"id":"p","type":"ping"})");
            EXPECT_EQ(r["ok"], true) << r;
        } else {
            // A refused client gets its one line and the end at once; writing
            // first could meet a closed pipe.
            const json r = json::parse(client.line());
            EXPECT_EQ(r["ok"], false) << r;
            EXPECT_EQ(client.line(), "");
        }
    }
    // The runner beside the service is allowed by name, in either case.
    Server t;
    t.options.own_image = std::filesystem::path(self).parent_path() / "murvello-service";
    const auto list = pipe_server::allowed_clients(t.host, t.options);
    EXPECT_EQ(list, (std::vector<std::string>{(std::filesystem::path(self).parent_path() / "Murvello").string(),
                                              (std::filesystem::path(self).parent_path() / "murvello").string(),
                                              (std::filesystem::path(self).parent_path() / "murvello-service").string()}));
    EXPECT_EQ(pipe_server::normalise_client_path("/Nao/Existe/Murvello"), "/nao/existe/murvello");
}

TEST(IpcServer, LineLimit) {
    Server s;
    s.start();
    {
        Client c(s);
        c.hello();
        std::string line = R"({"v":1,"id":"grande","type":"ping","x":")";
        line += std::string(pipe_server::kMaxLineBytes - 1 - line.size() - 2, 'a') + "\"}\n";
        ASSERT_EQ(line.size(), pipe_server::kMaxLineBytes);
        c.send(line);
        EXPECT_EQ(json::parse(c.line())["id"], "grande");
    }
    Client c(s);
    std::thread writer([&] {
        try {
            c.send(std::string(pipe_server::kMaxLineBytes, ' '));
            c.send("{\"v\":1,\"id\":\"depois\",\"type\":\"ping\"}\n");
        } catch (const std::exception&) {
            // the server may already have closed its end
        }
    });
    EXPECT_EQ(c.line(), "{\"v\":1,\"id\":\"\",\"type\":\"result\",\"ok\":false,\"error\":{\"code\":\"invalid_request\","
                        "\"message\":\"mensagem excede o limite de 4194304 bytes\"}}\n");
    EXPECT_EQ(c.line(), "");
    writer.join();
}

TEST(IpcServer, CrLfBlankLinesAndInvalidUtf8) {
    Server s;
    s.start();
    Client c(s);
    c.send("\r\n   \n\t\r\n{\"v\":1,\"id\":\"a\",\"type\":\"ping\"}\r\n");
    EXPECT_EQ(json::parse(c.line())["id"], "a");
    c.send("{\"v\":1,\"id\":\"\xff\",\"type\":\"ping\"}\n");
    EXPECT_EQ(json::parse(c.line())["id"], "\xEF\xBF\xBD");
    EXPECT_EQ(s.host.pipe_requests.load(), 2u) << "blank lines are neither answered nor counted";
}

TEST(IpcServer, FinalLineWithoutLineFeedIsAnswered) {
    Server s;
    s.start();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, s.options.pipe_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string line = "{\"v\":1,\"id\":\"fim\",\"type\":\"ping\"}";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(json::parse(got)["id"], "fim");
}

TEST(IpcServer, ShutdownClosesIdleConnections) {
    Server s;
    s.start();
    Client c(s);
    c.hello();
    s.stop();
    EXPECT_EQ(c.line(), "");
    EXPECT_FALSE(std::filesystem::exists(s.options.pipe_path));
}

// Sixteen finished connections must not keep the server from taking a new one.
TEST(IpcServer, FinishedConnectionsAreReaped) {
    Server s;
    s.start();
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 16; ++i) {
            clients.push_back(std::make_unique<Client>(s));
            clients.back()->hello();
        }
    }
    for (int round = 0; round < 2; ++round) {
        Client next(s);
        EXPECT_EQ(next.request(R"({"v":1,"id":"p","type":"ping"})")["ok"], true);
    }
}

// What the server's connection threads are blocked in. A connection is marked
// idle just before its thread blocks reading a new line (recv), and a thread
// blocked in poll is waiting for the rest of a started line. Neither moment
// shows on the wire: a reply goes out, or a connection is logged, a little
// before the thread reaches its read, and on a loaded machine a client that
// connects later can be marked idle first.
struct ConnectionThreads {
    int between_lines = 0;
    int mid_line = 0;
    bool operator==(const ConnectionThreads&) const = default;
};

ConnectionThreads connection_threads() {
    ConnectionThreads out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "murvello-pipe-c") continue;  // "murvello-pipe-conn", cut to 15
        std::ifstream call(it->path() / "syscall");
        long number = -1;
        if (!(call >> number)) continue;  // "running"
        if (number == SYS_recvfrom) ++out.between_lines;
#ifdef SYS_poll
        if (number == SYS_poll) ++out.mid_line;
#endif
        if (number == SYS_ppoll) ++out.mid_line;
    }
    return out;
}

// Counts the log lines that hold a given text: the connections the server has
// taken up, or the times it said it could not make room.
class LineCount final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LineCount(std::string text) : text_(std::move(text)) {}
    std::atomic<int> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find(text_) != std::string_view::npos) ++count;
    }
    void flush_() override {}

private:
    std::string text_;
};

// With every place taken, a new client is served in place of a connection
// that never sent a request, the oldest first; once none is left, of the one
// that has gone longest without a request, idle or in the middle of a line.
// Each client waits for the server to be reading from it before the next one
// comes, so that the order the clients asked in is the order the server knows.
TEST(IpcServer, AFullPoolClosesSilentConnectionsFirstThenTheOneLongestWithoutARequest) {
    Server s;
    s.start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(s));
        if (i % 4 != 1) clients.back()->hello();  // 1, 5, 9 and 13 connect and send nothing
        ASSERT_TRUE(eventually([&] { return connection_threads() == ConnectionThreads{i + 1, 0}; })) << "client " << i;
    }
    // The first client asks last of all, then starts a line.
    EXPECT_EQ(clients[0]->request(R"({"v":1,"id":"r","type":"ping"})")["id"], "r");
    clients[0]->send(R"({"v":1,"id":"half",)");
    ASSERT_TRUE(eventually([&] { return connection_threads() == ConnectionThreads{15, 1}; }));

    const int closed_in_turn[] = {1, 5, 9, 13, 2, 3};
    for (int round = 0; round < 6; ++round) {
        Client next(s);
        next.send(R"({"v":1,"id":"p","type":"ping"})" "\n");
        const auto reply = next.line_within(60s);
        ASSERT_TRUE(reply) << "round " << round << ": the new client was left waiting";
        EXPECT_EQ(json::parse(*reply)["id"], "p");
        EXPECT_EQ(clients[closed_in_turn[round]]->line_within(60s), "") << "round " << round << ": the wrong one made room";
        clients.push_back(std::make_unique<Client>(std::move(next)));
    }
    clients[0]->send(R"("type":"ping"})" "\n");
    EXPECT_EQ(json::parse(clients[0]->line())["id"], "half") << "a client mid-line that asked lately keeps its place";
    EXPECT_EQ(clients[4]->request(R"({"v":1,"id":"q","type":"ping"})")["id"], "q");
}

namespace ipc_server_flood {

// The app's two links: one subscribed to events, one asking for the state.
struct AppLinks {
    Client events;
    Client state;
    explicit AppLinks(Server& s) : events(s), state(s) {
        events.hello();
        EXPECT_EQ(events.request(R"({"v":1,"id":"s","type":"subscribe_events"})")["id"], "s");
        EXPECT_TRUE(eventually([&] { return s.host.subscriber_count() == 1; })) << "awaited the subscription";
        state.hello();
    }
    // Whether get_state was answered.
    bool ask_state() {
        try {
            state.send(R"({"v":1,"id":"g","type":"get_state"})" "\n");
            const auto reply = state.line_within(60s);
            return reply && !reply->empty() && json::parse(*reply)["ok"] == true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Whether an event published now reaches the event link.
    bool event_arrives(Server& s) {
        s.host.emit_tamper("pin_bruteforce", json{{"n", 1}});
        const auto line = events.line_within(60s);
        return line && line->find("\"type\":\"event\"") != std::string::npos;
    }
};

// Connects `count` times as user 65534 from a child process, keeping every
// connection; with `speak` each sends hello and reads its reply before the
// next comes. Writes one byte to `report` when done (0: all served), then
// waits for `go` to end. The test process has threads, so the child makes
// system calls only.
void flood_as_other_user(const std::string& path, int count, bool speak, int report, int go) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    static const char kHello[] = "{\"v\":1,\"id\":\"h\",\"type\":\"hello\"}\n";
    std::uint8_t failed = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            failed = 1;
            break;
        }
        if (!speak) continue;
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::write(fd, kHello, sizeof kHello - 1) != static_cast<ssize_t>(sizeof kHello - 1)) failed = 1;
        char c = 0;
        while (!failed && c != '\n') {
            if (::read(fd, &c, 1) != 1) failed = 1;
        }
        if (failed) break;
    }
    (void)!::write(report, &failed, 1);
    char b;
    (void)!::read(go, &b, 1);
    ::_exit(0);
}

// Keeps `count` connections as user 65534, each sending hello and then
// hash_pin after hash_pin, the next as soon as the last is answered; a
// connection the server closes is made again at once. Writes 'r' to `report`
// once every connection has had its hello answered, then 'h' for each hash
// answered, until `go` is readable or closed. System calls only, as above.
void hash_flood_as_other_user(const std::string& path, int count, int report, int go) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    constexpr int kMax = 32;
    if (count > kMax) ::_exit(2);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    static const char kHelloAndHash[] =
        "{\"v\":1,\"id\":\"h\",\"type\":\"hello\"}\n"
        "{\"v\":1,\"id\":\"x\",\"type\":\"hash_pin\",\"payload\":{\"pin\":\"123456\"}}\n";
    static const char kHash[] = "{\"v\":1,\"id\":\"x\",\"type\":\"hash_pin\",\"payload\":{\"pin\":\"123456\"}}\n";
    int fds[kMax];
    bool greeted[kMax] = {};
    bool ever_greeted[kMax] = {};
    int greeted_slots = 0;
    bool reported = false;
    const auto open_link = [&](int i) {
        greeted[i] = false;
        fds[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fds[i] < 0 || ::connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        (void)!::send(fds[i], kHelloAndHash, sizeof kHelloAndHash - 1, MSG_NOSIGNAL);
    };
    for (int i = 0; i < count; ++i) open_link(i);
    pollfd polled[kMax + 1];
    while (true) {
        for (int i = 0; i < count; ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
        polled[count] = pollfd{go, POLLIN, 0};
        if (::poll(polled, static_cast<nfds_t>(count + 1), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[count].revents != 0) break;
        for (int i = 0; i < count; ++i) {
            if (polled[i].revents == 0) continue;
            char buf[1024];
            const ssize_t n = ::read(fds[i], buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i]);
                open_link(i);
                continue;
            }
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] != '\n') continue;
                if (!greeted[i]) {
                    greeted[i] = true;
                    if (!ever_greeted[i]) {
                        ever_greeted[i] = true;
                        if (++greeted_slots == count && !reported) {
                            reported = true;
                            (void)!::write(report, "r", 1);
                        }
                    }
                    continue;
                }
                // The server may have closed the connection after this reply.
                (void)!::send(fds[i], kHash, sizeof kHash - 1, MSG_NOSIGNAL);
                if (reported) (void)!::write(report, "h", 1);
            }
        }
    }
    ::_exit(0);
}

// What this process holds resident, in KiB.
long long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// Waits for one byte from `fd`: nothing when none came within a minute.
std::optional<char> byte_within_a_minute(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1) return std::nullopt;
    char b;
    if (::read(fd, &b, 1) != 1) return std::nullopt;
    return b;
}

}  // namespace ipc_server_flood

// A program flooding the pipe with connections it never speaks on, from the
// app's own user: silent places are let go first, and the app's event link
// and its state requests are never cut.
TEST(IpcServer, ASilentConnectFloodNeverCutsAWorkingLink) {
    Server s;
    s.start();
    ipc_server_flood::AppLinks app(s);
    std::vector<std::unique_ptr<Client>> flood;
    int failed_state_reads = 0;
    for (int i = 0; i < 120; ++i) {
        flood.push_back(std::make_unique<Client>(s));
        if (i % 10 == 9 && !app.ask_state()) ++failed_state_reads;
    }
    // The server takes clients in turn: once this one is answered, every
    // connection of the flood has had its place.
    Client last(s);
    EXPECT_EQ(last.request(R"({"v":1,"id":"p","type":"ping"})")["id"], "p");
    EXPECT_EQ(failed_state_reads, 0);
    EXPECT_TRUE(app.ask_state()) << "the state link was cut";
    EXPECT_TRUE(app.event_arrives(s)) << "the event link was cut";
}

// The same from another local user running the allowed program, whose
// connections each send hello: that user holds the most places, so its own
// make room for its next ones, and the app's links stay served.
TEST(IpcServer, AnotherUsersConnectFloodNeverCutsThisUsersLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    Server s;
    // Another user reaches the pipe only through the folders above it.
    ::chmod(s.root.path().c_str(), 0755);
    s.start();
    ipc_server_flood::AppLinks app(s);
    int report[2], go[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string path = s.options.pipe_path.string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ipc_server_flood::flood_as_other_user(path, 60, true, report[1], go[0]);
    ::close(report[1]);
    ::close(go[0]);

    int failed_state_reads = 0, asked = 0;
    std::uint8_t flood_failed = 2;
    while (true) {
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            if (::read(report[0], &flood_failed, 1) != 1) flood_failed = 3;
            break;
        }
        if (!app.ask_state()) ++failed_state_reads;
        if (++asked > 60'000) break;
    }
    (void)!::write(go[1], "g", 1);
    ::close(report[0]);
    ::close(go[1]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(flood_failed, 0) << "every connection of the flood was served in its turn";
    EXPECT_EQ(failed_state_reads, 0);
    EXPECT_TRUE(app.ask_state()) << "the state link was cut";
    EXPECT_TRUE(app.event_arrives(s)) << "the event link was cut";
}

// A connection whose client has sent a request the server has not read yet is
// closed to make room only when every other has unread input too: here the
// one that has gone longest without a request has a request waiting (its
// thread is still busy after its last reply), and another makes room instead.
TEST(IpcServer, AFullPoolClosesAConnectionWithUnreadInputLast) {
    Server s;
    s.start();
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < pipe_server::kMaxInstances; ++i) {
        clients.push_back(std::make_unique<Client>(s));
        clients.back()->hello();
    }
    // The first subscribes, and its thread stays busy after the reply.
    s.host.hold_replays(true);
    EXPECT_EQ(clients[0]->request(R"({"v":1,"id":"s","type":"subscribe_events"})")["id"], "s");
    ASSERT_TRUE(eventually([&] { return s.host.replays_held == 1; }));
    // Every other asks later, then the first sends a request nobody reads yet.
    for (std::size_t i = 1; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->request(R"({"v":1,"id":"p","type":"ping"})")["id"], "p");
    }
    clients[0]->send(R"({"v":1,"id":"waiting","type":"ping"})" "\n");

    Client next(s);
    next.send(R"({"v":1,"id":"n","type":"ping"})" "\n");
    const auto reply = next.line_within(60s);
    ASSERT_TRUE(reply) << "the new client was left waiting";
    EXPECT_EQ(json::parse(*reply)["id"], "n");
    EXPECT_EQ(clients[1]->line_within(60s), "") << "the next longest without a request made room";

    s.host.hold_replays(false);
    const auto waiting = clients[0]->line_within(60s);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(json::parse(*waiting)["id"], "waiting") << "the request that was waiting is answered";
}

// Clients that always have a line begun never look idle: with all sixteen
// places held so, a newcomer still takes the place of the one that finished a
// request longest ago.
TEST(IpcServer, ClientsThatNeverFinishALineCannotHoldEveryPlace) {
    Server s;
    s.start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(s));
        // One write: once hello is answered, the server holds the half line.
        clients.back()->send(R"({"v":1,"id":"h","type":"hello"})" "\n" R"({"v":1,"id":"half",)");
        ASSERT_EQ(json::parse(clients.back()->line())["id"], "h");
    }
    for (int round = 0; round < 2; ++round) {
        Client next(s);
        next.send(R"({"v":1,"id":"p","type":"hello"})" "\n" R"({"v":1,"id":"half",)");
        const auto reply = next.line_within(60s);
        ASSERT_TRUE(reply) << "round " << round << ": the new client was left waiting";
        EXPECT_EQ(json::parse(*reply)["id"], "p");
        EXPECT_EQ(clients[round]->line_within(60s), "") << "round " << round << ": not the one that asked longest ago";
        clients.push_back(std::make_unique<Client>(std::move(next)));
    }
    clients[2]->send(R"("type":"ping"})" "\n");
    EXPECT_EQ(json::parse(clients[2]->line())["id"], "half") << "the others keep their places";
}

// While every place is handling a request, a newcomer waits: the loop pauses
// between tries, says so once, and serves it as soon as a place can be freed
// without losing a reply. The place freed is the one busy longest, given up
// after its reply: the request its client sent next never runs.
TEST(IpcServer, ANewcomerWaitsQuietlyWhileEveryPlaceHandlesARequest) {
    auto full = std::make_shared<LineCount>("falha ao criar instância do pipe");
    murvello_service::logging::ScopedTestLogging logs(full, murvello_service::logging::Filter::info());
    Server s;
    s.start();
    s.host.hold_requests(true);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(s));
        clients.back()->send(R"({"v":1,"id":"held","type":"ping"})" "\n");
        ASSERT_TRUE(eventually([&] { return s.host.requests_held == i + 1; })) << "client " << i;
    }
    clients[0]->send(R"({"v":1,"id":"unrun","type":"ping"})" "\n");

    Client next(s);
    next.send(R"({"v":1,"id":"p","type":"ping"})" "\n");
    const int waits = s.host.shutdown_waits;
    ASSERT_TRUE(eventually([&] { return s.host.shutdown_waits >= waits + 3; })) << "the loop pauses while it waits";
    EXPECT_EQ(full->count, 1) << "one line for the whole wait";

    s.host.hold_requests(false);
    for (auto& c : clients) {
        const auto held = c->line_within(60s);
        ASSERT_TRUE(held);
        EXPECT_EQ(json::parse(*held)["id"], "held") << "a reply being made is never lost";
    }
    // Its end of the stream, or a reset: the request it sent next was left unread.
    const bool ended = [&] {
        try {
            return clients[0]->line_within(60s) == std::optional<std::string>("");
        } catch (const std::system_error&) {
            return true;
        }
    }();
    EXPECT_TRUE(ended) << "the one busy longest made room";
    const auto reply = next.line_within(60s);
    ASSERT_TRUE(reply) << "served once a place could be freed";
    EXPECT_EQ(json::parse(*reply)["id"], "p");
    EXPECT_EQ(full->count, 1);
    EXPECT_EQ(s.host.pipe_requests.load(), 17u) << "the request sent after the held one never ran";
    EXPECT_EQ(clients[1]->request(R"({"v":1,"id":"q","type":"ping"})")["id"], "q") << "the others keep their places";
}

// Large documents sent at once are read and applied one after another, so the
// service holds one of them at a time; each still gets its reply.
TEST(IpcServer, LargeDocumentsSentAtOnceAreHandledOneAtATime) {
    Server s;
    s.host.apply_overlap_wait = 300ms;
    s.start();
    std::string rules;
    for (int i = 0; rules.size() < 2 * pipe_server::kLargeLineBytes; ++i) {
        rules += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"(","target":"site.example"})";
    }
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(s));
        clients.back()->hello();
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&, i] {
            clients[i]->send(R"({"v":1,"id":"a)" + std::to_string(i) +
                             R"(","type":"apply_ruleset","payload":{"document":{"ruleset_id":"x","rules":[)" + rules +
                             "]}}}\n");
        });
    }
    for (auto& t : senders) t.join();
    for (int i = 0; i < 4; ++i) {
        const json reply = json::parse(clients[i]->line());
        EXPECT_EQ(reply["id"], "a" + std::to_string(i));
        EXPECT_EQ(reply["ok"], true) << reply;
    }
    EXPECT_EQ(s.host.most_applies_at_once.load(), 1);
}

// A request sent with "once" whose reply was lost is sent again under its id
// on a new connection: it is answered with the first reply and not run again,
// even while the first is still running. Without "once" it runs each time.
TEST(IpcServer, ARequestSentOnceAndSentAgainUnderItsIdRunsOnce) {
    Server s;
    s.start();
    Client a(s);
    a.hello();
    ASSERT_EQ(a.request(R"({"v":1,"id":"p","type":"set_pin","payload":{"pin":"123456"}})")["ok"], true);
    Client b(s);
    b.hello();
    const auto failed_attempts = [&] {
        return b.request(R"({"v":1,"id":"g","type":"get_state"})")["payload"]["unlock"]["failed_attempts"];
    };

    const std::string wrong = R"({"v":1,"id":"w1","type":"verify_pin","once":true,"payload":{"pin":"errado1"}})" "\n";
    a.send(wrong);
    const std::string first = a.line();
    EXPECT_EQ(json::parse(first)["error"]["code"], "proof_invalid");
    b.send(wrong);
    EXPECT_EQ(b.line(), first);
    EXPECT_EQ(failed_attempts(), 1) << "a wrong PIN sent again is not counted again";

    const std::string change = R"({"v":1,"id":"c1","type":"set_pin","once":true,)"
                               R"("payload":{"pin":"654321","current_proof":{"kind":"pin","pin":"123456"}}})" "\n";
    a.send(change);
    const std::string changed = a.line();
    EXPECT_EQ(json::parse(changed)["ok"], true) << changed;
    b.send(change);
    EXPECT_EQ(b.line(), changed) << "the change sent again succeeds as the first did";

    // Sent again while the first still runs: it waits for the first's reply.
    s.host.hold_requests(true);
    const std::string second_wrong = R"({"v":1,"id":"w2","type":"verify_pin","once":true,"payload":{"pin":"errado2"}})" "\n";
    a.send(second_wrong);
    ASSERT_TRUE(eventually([&] { return s.host.requests_held == 1; }));
    b.send(second_wrong);
    ASSERT_TRUE(eventually([&] { return s.host.requests_held == 2; }));
    s.host.hold_requests(false);
    EXPECT_EQ(a.line(), b.line());
    EXPECT_EQ(failed_attempts(), 1) << "counted once since the right PIN cleared the count";

    // Without "once", the same id is a new request.
    b.request(R"({"v":1,"id":"w2","type":"verify_pin","payload":{"pin":"errado2"}})");
    EXPECT_EQ(failed_attempts(), 2);
}

// Another program that happens to send the same id is not handed the first
// program's reply: it runs its own request.
TEST(IpcServer, AnotherProgramSendingTheSameIdOnceRunsItsOwnRequest) {
    Server s;
    s.start();
    Client a(s);
    a.hello();
    ASSERT_EQ(a.request(R"({"v":1,"id":"p","type":"set_pin","payload":{"pin":"123456"}})")["ok"], true);
    // The other program stands in for any allowed client other than this one.
    s.host.set_allowed({pipe_server::normalise_client_path(std::filesystem::canonical("/usr/bin/python3").string())});
    const std::string wrong = R"({"v":1,"id":"w1","type":"verify_pin","once":true,"payload":{"pin":"errado1"}})";
    EXPECT_EQ(a.request(wrong)["error"]["code"], "proof_invalid");

    const std::string script =
        "import socket,sys\n"
        "c=socket.socket(socket.AF_UNIX)\n"
        "c.connect(sys.argv[1])\n"
        "f=c.makefile('rwb')\n"
        "for l in sys.argv[2:]:\n"
        "  f.write(l.encode()+b'\\n'); f.flush(); sys.stdout.write(f.readline().decode())\n";
    const std::string right = R"({"v":1,"id":"w1","type":"verify_pin","once":true,"payload":{"pin":"123456"}})";
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    const std::string command = "/usr/bin/python3 -c " + quoted(script) + ' ' + quoted(s.options.pipe_path.string()) + ' ' +
                                quoted(R"({"v":1,"id":"h","type":"hello"})") + ' ' + quoted(right);
    std::unique_ptr<FILE, int (*)(FILE*)> other(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(other);
    std::string out;
    char chunk[4096];
    while (const std::size_t got = fread(chunk, 1, sizeof chunk, other.get())) out.append(chunk, got);
    const auto lf = out.find('\n');
    ASSERT_NE(lf, std::string::npos) << out;
    EXPECT_EQ(json::parse(out.substr(0, lf))["ok"], true) << out;
    EXPECT_EQ(json::parse(out.substr(lf + 1))["ok"], true) << "the other program's right PIN is checked: " << out;
}

TEST(IpcServer, PipeFolderBelongsToTheService) {
    Server s;
    s.start();
    struct stat st {};
    ASSERT_EQ(::stat(s.options.pipe_path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(::lstat(s.options.pipe_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    ::setenv("MURVELLO_PLATFORM_ROOT", "/tmp/murvello-raiz", 1);
    EXPECT_EQ(platform::pipe_path(), "/tmp/murvello-raiz/pipe/murvello");
    ::unsetenv("MURVELLO_PLATFORM_ROOT");
    EXPECT_EQ(platform::pipe_path(), "/var/lib/murvello-platform/pipe/murvello");
}

// A client that starts a line and stalls loses its connection once the line's
// deadline passes; one that is idle between lines keeps it.
TEST(IpcServer, AStalledPartialLineClosesTheConnectionButIdleOnesStay) {
    Server s;
    s.options.line_deadline = 300ms;
    s.start();
    Client idle(s);
    idle.hello();
    Client stalled(s);
    stalled.hello();
    stalled.send(R"({"v":1,"id":"p",)");
    EXPECT_EQ(stalled.line(), "");  // closed without a reply

    // The trickle of one byte at a time does not push the deadline back.
    Client trickle(s);
    trickle.hello();
    const std::string request = R"({"v":1,"id":"t","type":"ping"})";
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            try {
                trickle.send(request.substr(i, 1));
            } catch (const std::exception&) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(trickle.line(), "");
    stop = true;
    dripper.join();

    std::this_thread::sleep_for(3 * s.options.line_deadline);
    EXPECT_EQ(idle.request(R"({"v":1,"id":"still","type":"ping"})")["id"], "still");
}

// The line deadline bounds each connection, not each line: a client that
// always has a line begun, finishing one as it starts the next, is closed
// once its time inside lines is spent, however short each line's wait; a
// client idle between its slow lines earns the time back.
TEST(IpcServer, TimeInsideLinesIsBoundedPerConnection) {
    using Clock = pipe_server::LineBudget::Clock;
    const Clock::time_point start{};
    // Each line waits 250 ms for its rest, with 300 ms between lines: served for ever.
    pipe_server::LineBudget patient(400ms, start);
    auto now = start;
    for (int i = 0; i < 50; ++i) {
        const auto deadline = patient.wait_from(now);
        now += 250ms;
        ASSERT_LE(now, deadline) << "line " << i;
        patient.line_ended(now);
        now += 300ms;
    }
    // The same lines, each begun as the last one ends: the second runs out.
    pipe_server::LineBudget holder(400ms, start);
    now = start;
    int answered = 0;
    for (; answered < 50; ++answered) {
        const auto deadline = holder.wait_from(now);
        now += 250ms;
        if (now > deadline) break;
        holder.line_ended(now);
    }
    EXPECT_EQ(answered, 1);
    // Lines that come whole spend nothing.
    pipe_server::LineBudget whole(400ms, start);
    now = start;
    for (int i = 0; i < 50; ++i) whole.line_ended(now += 1ms);
    EXPECT_EQ(whole.wait_from(now), now + 400ms);
}

// Through the pipe: a client that always has a line begun is closed once its
// time inside lines is spent, however short each line's wait.
TEST(IpcServer, AClientThatAlwaysHasALineBegunIsClosed) {
    Server s;
    s.options.line_deadline = 400ms;
    s.start();
    Client holder(s);
    holder.hello();
    holder.send(R"({"v":1,"id":"h",)");
    std::atomic<bool> closed{false};
    std::thread dripper([&] {
        while (!closed) {
            std::this_thread::sleep_for(100ms);
            try {
                holder.send(R"("type":"ping"})" "\n" R"({"v":1,"id":"h",)");
            } catch (const std::exception&) {
                return;
            }
        }
    });
    bool ended = false;
    for (int answered = 0; answered < 600; ++answered) {
        const auto line = holder.line_within(60s);
        if (!line || line->empty()) {
            ended = line.has_value();
            break;
        }
    }
    closed = true;
    dripper.join();
    EXPECT_TRUE(ended) << "still served after 600 lines, or no close within a minute";
}

// Another user running the allowed program keeps sixteen connections busy
// with PIN hashes, each 64 MiB: the hashes run a few at a time (the rest wait
// their turn, holding their places), and that user's connections give up
// their places in turn after their replies, so the app's newcomer is served,
// its event link (linked first) stays up, and the service's memory stays
// bounded.
TEST(IpcServer, AnotherUsersHashFloodNeitherKeepsTheAppOutNorGrowsTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    Server s;
    ::chmod(s.root.path().c_str(), 0755);
    s.start();
    ipc_server_flood::AppLinks app(s);  // its event link and its state link

    const long long before = ipc_server_flood::resident_kib();
    std::atomic<bool> sampling{true};
    std::atomic<long long> peak{before};
    std::thread sampler([&] {
        while (sampling.load()) {
            peak.store(std::max(peak.load(), ipc_server_flood::resident_kib()));
            std::this_thread::sleep_for(10ms);
        }
    });
    int report[2], go[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string path = s.options.pipe_path.string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ipc_server_flood::hash_flood_as_other_user(path, 16, report[1], go[0]);
    ::close(report[1]);
    ::close(go[0]);
    struct Ends {
        int report, go;
        pid_t child;
        std::atomic<bool>& sampling;
        std::thread& sampler;
        ~Ends() {
            (void)!::write(go, "g", 1);  // the flood ends
            ::close(go);
            ::waitpid(child, nullptr, 0);
            ::close(report);
            sampling.store(false);
            if (sampler.joinable()) sampler.join();
        }
    } ends{report[0], go[1], child, sampling, sampler};

    EXPECT_EQ(ipc_server_flood::byte_within_a_minute(report[0]), 'r')
        << "awaited every connection of the flood being served in its turn";

    // The app's newcomer, while the flood holds the other places.
    const auto arrived = std::chrono::steady_clock::now();
    Client newcomer(s);
    newcomer.send(R"({"v":1,"id":"h","type":"hello"})" "\n" R"({"v":1,"id":"g","type":"get_state"})" "\n");
    // Failures here go on to the figures below.
    for (const char* id : {"h", "g"}) {
        const auto reply = newcomer.line_within(60s);
        if (!reply || reply->empty()) {
            ADD_FAILURE() << "awaited the reply to the newcomer's " << id;
            break;
        }
        EXPECT_EQ(json::parse(*reply)["id"], id);
        EXPECT_EQ(json::parse(*reply)["ok"], true) << *reply;
    }
    const auto served_in = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
    // The flood goes on past the app's arrival.
    for (int hash = 0; hash < 8; ++hash) {
        if (ipc_server_flood::byte_within_a_minute(report[0]) != 'h') {
            ADD_FAILURE() << "awaited hash reply " << hash;
            break;
        }
    }
    EXPECT_TRUE(app.ask_state()) << "the state link was cut";
    EXPECT_TRUE(app.event_arrives(s)) << "the event link was cut";

    sampling.store(false);
    sampler.join();
    const long long after = ipc_server_flood::resident_kib();
    const std::string figures = "VmRSS " + std::to_string(before / 1024) + " MiB before the flood, peak " +
                                std::to_string(peak.load() / 1024) + " MiB, " + std::to_string(after / 1024) +
                                " MiB after";
    std::fprintf(stderr, "%s; the newcomer's hello and get_state answered in %lld ms\n", figures.c_str(),
                 static_cast<long long>(served_in.count()));
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds freed memory in quarantine: residency says nothing there.
#else
    // Sixteen hashes at once hold a GiB; the few that run at once, a few
    // hundred MiB at most.
    EXPECT_LT(peak.load() - before, 300 * 1024) << figures;
#endif
}
