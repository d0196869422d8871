/*
 * Lets tests drive asynchronous client code step by step. A task is either run to its end with
 * wait or launched with start, which leaves its outcome in a shared state the test can look at
 * between steps. The doubles record what they are asked to do and answer from scripts the test
 * fills in, falling back to fixed defaults. Most run on the test's own thread; the scripted server
 * has a thread of its own, so its records and scripts are guarded by a mutex.
 */
#pragma once

// Test doubles for the enforcement client: a hand-stepped timer source, a
// scripted pipe handle, a scripted stand-in of the service on a Unix socket,
// scripted processes and environment, and a fake adapter for the holders.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include "task_wait.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/contracts/enforcement_adapter.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "platform/pipe_handle.h"
#include "platform/process_runner.h"
#include "platform/timer_source.h"

namespace murvello::enforcement_test {

// Runs the task to its end in a nested loop and rethrows its failure.
template <typename T>
T wait(QCoro::Task<T>&& task) {
    return murvello::testing::await(std::move(task));
}

// The failure the task ends with; null when it succeeds.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        wait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Starts the task and keeps its outcome for later inspection.
template <typename T>
struct Started {
    // Once done is true, exactly one of value and error is set. While it is false the task is
    // still suspended.
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Shared with the wrapper coroutine, which can therefore finish and write its outcome even
    // after the test has let go of Started.
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Runs the task up to its first real suspension and returns. QCoro tasks start at once and go on
// when their Task object is destroyed, so the wrapper's own task can be discarded; it fills the
// state when the inner task resumes.
template <typename T>
Started<T> start(QCoro::Task<T>&& task) {
    Started<T> started;
    // The lambda captures nothing and takes all it needs as parameters. Parameters live in the
    // coroutine frame, whereas captures would die with the temporary lambda at the end of this
    // statement, while the coroutine may still be suspended.
    [](QCoro::Task<T> inner, std::shared_ptr<typename Started<T>::State> out) -> QCoro::Task<void> {
        try {
            out->value.emplace(co_await std::move(inner));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), started.state);
    return started;
}

// An optional cannot hold void, so success is recorded as value = true in a Started<bool>; a
// failure leaves value empty and sets error.
inline Started<bool> startVoid(QCoro::Task<void>&& task) {
    Started<bool> started;
    [](QCoro::Task<void> inner, std::shared_ptr<Started<bool>::State> out) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
            out->value = true;
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), started.state);
    return started;
}

// The code of the EnforcementException in `error` (empty when it is another type).
inline QString codeOf(std::exception_ptr error, QString* message = nullptr) {
    // An exception_ptr can only be examined by throwing it again. For another exception type,
    // message is left untouched.
    try {
        std::rethrow_exception(error);
    } catch (const EnforcementException& e) {
        if (message) *message = e.message();
        return e.code();
    } catch (...) {
    }
    return {};
}

// Timers that fire only when the test advances the clock.
class ManualTimerSource : public platform::TimerSource {
public:
    // The source keeps only a weak pointer, so the returned handle owns the timer: dropping it
    // cancels the timer, and a caller that ignores it gets no callback. The deadline counts from
    // the manual clock, not from real time.
    std::shared_ptr<void> schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{now_ + delay, std::move(fire)});
        entries_.push_back(entry);
        requested.push_back(delay);
        return entry;
    }

    // Moves the clock and fires, in deadline order, what has come due.
    void advance(std::chrono::milliseconds by) {
        const auto target = now_ + by;
        // Searches from the start after every callback, because a callback may schedule or cancel
        // timers and so change entries_. Timers added meanwhile also fire in this call if they
        // fall due by target.
        while (true) {
            std::erase_if(entries_, [](const auto& weak) { return weak.expired(); });
            std::shared_ptr<Entry> next;
            for (const auto& weak : entries_) {
                auto entry = weak.lock();
                // The strict comparison keeps the earlier entry on equal deadlines, so ties fire
                // in the order they were scheduled.
                if (entry && !entry->fired && entry->deadline <= target && (!next || entry->deadline < next->deadline)) {
                    next = entry;
                }
            }
            if (!next) break;
            // The clock stands at the timer's own deadline during its callback, so follow-up
            // delays count from there. With advance(50ms), a 15 ms timer whose callback schedules
            // 30 ms fires at 15 and the next one at 45.
            now_ = std::max(now_, next->deadline);
            // Marked before the call, so neither a nested advance nor the next search picks it
            // again while its owner still holds the handle. The local next keeps the entry alive
            // even if the callback drops that handle.
            next->fired = true;
            next->fire();
        }
        now_ = target;
    }
    // Delays of the timers still waiting.
    std::vector<std::chrono::milliseconds> pending() const {
        // What is reported is the time left, not the delay asked for: a 200 ms timer shows 150 ms
        // after advance(50ms).
        std::vector<std::chrono::milliseconds> out;
        for (const auto& weak : entries_) {
            if (auto entry = weak.lock(); entry && !entry->fired) out.push_back(entry->deadline - now_);
        }
        return out;
    }

    // Every delay asked for, in order of scheduling, including timers that have since fired or
    // been cancelled.
    std::vector<std::chrono::milliseconds> requested;

private:
    struct Entry {
        std::chrono::milliseconds deadline;
        std::function<void()> fire;
        bool fired = false;
    };
    std::chrono::milliseconds now_{0};
    std::vector<std::weak_ptr<Entry>> entries_;
};

// A pipe handle whose peeks are scripted and whose calls are recorded.
class FakePipeHandle : public platform::PipeHandle {
public:
    // Shared with the test, so the script can be extended and the records read while the code
    // under test owns the handle, and also after it has destroyed it. In peeks, an empty optional
    // is a failed peek and 0 means no data yet.
    struct Log {
        std::deque<std::optional<std::uint32_t>> peeks;  // consumed in order; then 0 forever
        int peekCalls = 0;
        std::vector<std::uint32_t> reads;
        std::vector<std::uint32_t> writes;
        int closeCalls = 0;
        // Stays in effect for every write until the test resets it. A failed write is still
        // recorded in writes.
        std::optional<std::uint32_t> failWritesWith;
    };
    explicit FakePipeHandle(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    std::optional<std::uint32_t> peekAvailable() override {
        ++log_->peekCalls;
        if (log_->peeks.empty()) return 0u;
        auto next = log_->peeks.front();
        log_->peeks.pop_front();
        return next;
    }
    QByteArray read(std::uint32_t count) override {
        log_->reads.push_back(count);
        // Returns as many bytes as asked for, whatever the last peek announced, so the length of
        // the result shows the size the caller chose.
        return QByteArray(static_cast<qsizetype>(count), 'x');
    }
    WriteResult write(const char*, std::uint32_t length) override {
        log_->writes.push_back(length);
        if (log_->failWritesWith) return {false, 0, *log_->failWritesWith};
        return {true, length, 0};
    }
    void close() override { ++log_->closeCalls; }

private:
    std::shared_ptr<Log> log_;
};

// A stand-in of the service on a Unix socket, speaking NDJSON v1 on its own
// thread: the hello reply of the real service, canned replies to every request,
// error replies and silences on demand, event pushes to subscribed connections,
// and a record of every received line.
class ScriptedPipeServer {
public:
    // What to do with one request. Reply uses payload, Error uses code and message, Silent leaves
    // the request unanswered and Drop closes the connection. Raw sends raw exactly as it stands,
    // so the text must bring its own newline or it runs into the real reply that follows.
    struct Action {
        enum Kind { Reply, Error, Silent, Drop, Raw } kind = Reply;
        Json payload = Json::object();
        std::string code;
        std::string message;
        std::string raw;  // Raw: a line sent before the real reply (with "{id}" replaced)
    };

    explicit ScriptedPipeServer(const QString& path) : path_(path.toStdString()) {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path is a short fixed array; snprintf keeps the path within it and terminated.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        // The unlink above matters because bind fails when a file already exists at the path.
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
            throw std::runtime_error("scripted server could not listen");
        }
        if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
        // Started last, once the listener and the wake pipe that run() polls exist. A client may
        // connect as soon as the constructor returns, since the listening socket queues it.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPipeServer() { stop(); }

    void stop() {
        // The exchange lets only the first call through, so a test may stop the server itself
        // before the destructor does so again.
        if (stopped_.exchange(true)) return;
        // One byte in the wake pipe ends the poll at once instead of after its timeout of up to a
        // second.
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
        // The join comes before the descriptors are closed, so the thread cannot poll or read one
        // that is already gone. After it, connections_ needs no lock against that thread.
        thread_.join();
        for (auto& conn : connections_) ::close(conn.fd);
        ::close(listenFd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::unlink(path_.c_str());
    }

    // One-shot actions for a request type, used in order before the default.
    void queue(const std::string& type, Action action) {
        std::lock_guard lock(mutex_);
        script_[type].push_back(std::move(action));
    }
    void queueError(const std::string& type, std::string code, std::string message = {}) {
        Action a;
        a.kind = Action::Error;
        a.code = std::move(code);
        a.message = std::move(message);
        queue(type, std::move(a));
    }
    void queueSilence(const std::string& type) {
        Action a;
        a.kind = Action::Silent;
        queue(type, std::move(a));
    }
    // Replaces the built-in reply for this type until set again. Queued actions still go first,
    // and an empty payload leaves the payload field out of the reply.
    void setDefault(const std::string& type, Json payload) {
        std::lock_guard lock(mutex_);
        defaults_[type] = std::move(payload);
    }

    // Sends a push to every subscribed connection.
    void push(const Json& event) {
        Json line{{"v", 1}, {"type", "event"}, {"event", event}};
        sendToSubscribers(line.dump() + "\n");
    }
    // Sends the bytes unchanged, so a test can push malformed or partial lines; the caller adds
    // the newline. MSG_NOSIGNAL keeps a client that has gone away from ending the process with
    // SIGPIPE.
    void sendToSubscribers(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        for (auto& conn : connections_) {
            if (conn.subscribed && conn.fd >= 0) (void)!::send(conn.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    // Ends every open connection from the server's side.
    void dropAll() {
        std::lock_guard lock(mutex_);
        for (auto& conn : connections_) {
            // Shuts down without closing. The server thread then sees the end of the stream,
            // closes the descriptor and removes the entry, so no descriptor is closed here while
            // that thread may be polling it.
            if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
        }
    }

    std::vector<Json> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> receivedTypes() const {
        std::vector<std::string> types;
        for (const auto& line : received()) types.push_back(line.value("type", std::string()));
        return types;
    }
    // Counts every connection accepted so far, including ended ones, so a reconnect shows as an
    // increase; subscribers() counts only those still open.
    int connections() const { return accepted_.load(); }
    int subscribers() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& conn : connections_) n += conn.subscribed && conn.fd >= 0 ? 1 : 0;
        return n;
    }

    static Json helloPayload() {
        return Json::parse(R"({"protocol_version":1,"service_version":"0.2.1","service_name":"Murvello",
            "features":["wfp_app_block","dns_proxy","quic_block","doh_block","friction_monotonic",
                        "pin_direct_argon2id","pin_attempt_backoff","events","ruleset_v2"],
            "capabilities":{"can_block_apps":true,"can_block_domains":true,"can_block_categories":true,
                            "resists_uninstall":true,"survives_reboot":true,"can_enforce_quotas":false,
                            "tier":"hardened","limitations":[
              "O limite diário de tempo por aplicativo não vale no computador: ele é medido apenas no celular.",
              "Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do filtro de DNS; o bloqueio por aplicativo continua valendo."]},
            "enforcing":false})");
    }

private:
    struct Connection {
        int fd = -1;
        std::string buffer;
        bool subscribed = false;
    };

    void run() {
        while (!stopped_) {
            // Slot 0 is the wake pipe, slot 1 the listener, and connections follow from slot 2.
            // The list is rebuilt each round, so a connection accepted below is first read in the
            // next one.
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
            {
                // Held only for the copy; poll waits without the mutex, so the test thread can
                // queue actions and push events meanwhile.
                std::lock_guard lock(mutex_);
                for (auto& conn : connections_) fds.push_back({conn.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard lock(mutex_);
                    connections_.push_back(Connection{fd, {}, false});
                    ++accepted_;
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                // Hang-ups and errors pass as well as data, since recv reports them as zero or a
                // negative result and the connection is then removed.
                if (!fds[i].revents) continue;
                char chunk[65536];
                const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                std::lock_guard lock(mutex_);
                // Looked up by descriptor because positions in fds and connections_ drift apart
                // once an earlier pass of this loop erases an entry.
                auto it = std::find_if(connections_.begin(), connections_.end(),
                                       [&](const Connection& c) { return c.fd == fds[i].fd; });
                if (it == connections_.end()) continue;
                if (got <= 0) {
                    ::close(it->fd);
                    connections_.erase(it);
                    continue;
                }
                it->buffer.append(chunk, static_cast<std::size_t>(got));
                std::size_t lf;
                bool drop = false;
                // A chunk need not match a line. From "a\nb\nc" the lines a and b are handled and
                // c stays in the buffer until its newline arrives. A drop ends the loop, leaving
                // later lines unhandled.
                while (!drop && (lf = it->buffer.find('\n')) != std::string::npos) {
                    std::string line = it->buffer.substr(0, lf);
                    it->buffer.erase(0, lf + 1);
                    drop = handle(*it, line);
                }
                if (drop) {
                    ::close(it->fd);
                    connections_.erase(it);
                }
            }
        }
    }

    // Returns true when the connection is to be dropped. Called with the mutex held.
    bool handle(Connection& conn, const std::string& line) {
        Json request = Json::parse(line, nullptr, false);
        received_.push_back(request);
        const std::string type = request.value("type", std::string());
        const Json id = request.contains("id") ? request["id"] : Json(nullptr);
        Action action;
        // A queued action wins over setDefault, which wins over the built-in payload. The
        // emptiness check is needed because a used-up queue stays in the map.
        if (auto found = script_.find(type); found != script_.end() && !found->second.empty()) {
            action = std::move(found->second.front());
            found->second.pop_front();
        } else if (auto d = defaults_.find(type); d != defaults_.end()) {
            action.payload = d->second;
        } else {
            action.payload = defaultPayload(type);
        }
        Json reply{{"v", 1}, {"id", id}, {"type", "result"}};
        switch (action.kind) {
            // The request has already been recorded in received_, so a test can wait for its
            // arrival and then for the client's timeout.
            case Action::Silent: return false;
            case Action::Drop: return true;
            case Action::Raw: {
                std::string raw = action.raw;
                // Only the first "{id}" is replaced, and the request's id must then be a string.
                if (auto pos = raw.find("{id}"); pos != std::string::npos) raw.replace(pos, 4, id.get<std::string>());
                (void)!::send(conn.fd, raw.data(), raw.size(), MSG_NOSIGNAL);
                // The genuine reply follows the raw line, with the built-in payload even if
                // setDefault gave another.
                reply["ok"] = true;
                reply["payload"] = defaultPayload(type);
                break;
            }
            case Action::Error:
                reply["ok"] = false;
                // With neither code nor message the reply is a bare ok = false without an error
                // object.
                if (!action.code.empty() || !action.message.empty()) {
                    Json error = Json::object();
                    if (!action.code.empty()) error["code"] = action.code;
                    if (!action.message.empty()) error["message"] = action.message;
                    reply["error"] = error;
                }
                break;
            case Action::Reply:
                reply["ok"] = true;
                if (!action.payload.empty()) reply["payload"] = action.payload;
                break;
        }
        const std::string out = reply.dump() + "\n";
        (void)!::send(conn.fd, out.data(), out.size(), MSG_NOSIGNAL);
        // Set after the reply is sent and under the same lock, so no push can reach the client
        // ahead of its subscription reply. Error and Raw replies do not subscribe.
        if (type == "subscribe_events" && action.kind == Action::Reply) conn.subscribed = true;
        return false;
    }

    // The answers are fixed and do not follow earlier requests: get_state reports version 7 even
    // after apply_ruleset or clear_ruleset. Unknown types give an empty object, sent as ok = true
    // without a payload.
    static Json defaultPayload(const std::string& type) {
        if (type == "hello") return helloPayload();
        if (type == "ping") return Json{{"pong", true}};
        if (type == "get_state") {
            return Json::parse(R"({"service_version":"0.2.1","protocol_version":1,"enforcing":true,
                "uptime_seconds":5,"started_at":"2026-01-01T00:00:00Z",
                "ruleset":{"ruleset_id":"r1","version":7,"mode":"personal","rules_count":1,
                           "default_action":"allow","friction":{"type":"none","seconds":null},"updated_at":null},
                "dns_proxy":{"running":true,"listen":"127.0.0.1:53","upstream_primary":"127.0.0.1:5300",
                             "upstream_secondary":"127.0.0.1:5301","block_response":"nxdomain"},
                "wfp":{"installed":true,"filter_count":4,"last_error":null}})");
        }
        if (type == "apply_ruleset") return Json{{"applied", true}, {"version", 1}, {"rules_count", 0}};
        if (type == "clear_ruleset") return Json{{"cleared", true}};
        if (type == "set_pin") return Json{{"argon2_hash", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"}, {"pin_set", true}};
        if (type == "hash_pin") return Json{{"argon2_hash", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"}};
        if (type == "begin_unlock") return Json{{"nonce", "n"}, {"token", nullptr}, {"delay_seconds", 60}};
        if (type == "verify_pin") return Json{{"verified", true}, {"token", "t"}};
        if (type == "update_blocklist") return Json{{"category", "adult"}, {"version", "1"}, {"domain_count", 3}};
        if (type == "subscribe_events") return Json{{"subscribed", true}};
        if (type == "set_cloud_config") return Json{{"changed", true}, {"cloud_configured", true}};
        return Json::object();
    }

    std::string path_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> accepted_{0};
    // Guards connections_, received_, script_ and defaults_. It is mutable so that the const
    // readers can lock it; stopped_ and accepted_ are atomic and read without it.
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::vector<Json> received_;
    std::map<std::string, std::deque<Action>> script_;
    std::map<std::string, Json> defaults_;
};

// The rule that accepts this test process as the service.
inline platform::PipePeerRule thisProcessAsService() {
    platform::PipePeerRule rule;
    // The scripted server runs inside the test process, so its peer is this executable. The link
    // target is cut after its last slash: /build/bin/some_test gives some_test.
    rule.executableName = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1);
    rule.uid = static_cast<std::uint32_t>(::getuid());
    return rule;
}

// Answers by program name alone; arguments are recorded but not matched. Calls are recorded before
// the lookup, so failed launches appear too.
class FakeProcessRunner : public platform::ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        bool waited = true;
    };
    std::map<QString, platform::ProcessResult> results;  // absent: cannot be started
    std::vector<Call> calls;

    QCoro::Task<platform::ProcessResult> run(QString program, QStringList arguments) override {
        calls.push_back({program, arguments, true});
        auto found = results.find(program);
        // Thrown inside a coroutine, so it is kept in the task and surfaces when the task is
        // awaited. In start(), a plain function, the same failure reaches the caller directly.
        if (found == results.end()) throw platform::ProcessFailure(QStringLiteral("sem programa ") + program);
        co_return found->second;
    }
    void start(QString program, QStringList arguments) override {
        calls.push_back({program, arguments, false});
        if (!results.count(program)) throw platform::ProcessFailure(QStringLiteral("sem programa ") + program);
    }
    QStringList programs() const {
        QStringList out;
        for (const auto& call : calls) out << call.program;
        return out;
    }
};

// Answers from the map alone. A name that is absent gives nullopt, which differs from one set to
// an empty string.
class FakeEnvironment : public platform::Environment {
public:
    std::map<QString, QString> values;
    std::optional<QString> value(const QString& name) const override {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace murvello::enforcement_test
