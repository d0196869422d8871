#pragma once

#include "ipc/host.h"
#include "ipc/protocol.h"
#include "platform/named_pipe.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace murvello_service::ipc::pipe_server {

inline constexpr std::size_t kMaxInstances = 16;
inline constexpr std::size_t kMaxLineBytes = 4194304;
inline constexpr std::size_t kReadBufferBytes = 8192;
// Lines above this size are decoded and handled one at a time (see SharedByConnections).
inline constexpr std::size_t kLargeLineBytes = 65536;

// The replies to requests sent with "once" (protocol::Request::once) that
// change state, kept for a while under the client's user, the request type and
// its id. A reply lost with its connection (closed to make room, or given up
// by the client) belongs to a request that has already run: the client's
// resend under the same id is answered with that reply, so a wrong PIN is not
// counted twice and a PIN change does not fail after it succeeded. A resend
// that comes while the first is still running waits for its reply.
class OnceReplies {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kKept{5};
    static constexpr std::size_t kMaxKept = 256;
    // The keys and reply lines kept, at most; the oldest go first. A reply
    // larger than this on its own is not kept.
    static constexpr std::size_t kMaxKeptBytes = 1 << 20;

    explicit OnceReplies(Clock::time_point (*now)() = &Clock::now) : now_(now) {}

    // `body`'s reply, or the reply of the request that ran under `key` before.
    protocol::Reply run(const std::string& key, const std::function<protocol::Reply()>& body);

    // What is kept now: finished replies and the bytes they hold.
    std::size_t kept() const;
    std::size_t kept_bytes() const;

private:
    struct Entry {
        bool done = false;
        protocol::Reply reply;
        Clock::time_point finished;
        std::size_t bytes = 0;  // of its key and reply line once done
    };
    void forget_expired(Clock::time_point now);
    void make_room(Clock::time_point now);
    void drop(std::map<std::string, std::shared_ptr<Entry>>::iterator it);

    Clock::time_point (*now_)();
    std::size_t bytes_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// Per-connection record handed to dispatch with every request.
struct ConnectionContext {
    std::optional<std::uint64_t> subscription;
    std::string client_image;
    bool hello_done = false;
    platform::PipePeer peer;
    OnceReplies* once_replies = nullptr;  // the server's; none: "once" is not honoured
};

// The writer half behind its lock: every line to the client is written whole
// while holding it, so replies and event lines never interleave.
class ConnectionWriter {
public:
    explicit ConnectionWriter(std::shared_ptr<platform::PipeConnection> connection)
        : connection_(std::move(connection)) {}
    // Writes one line; false when the client is gone.
    bool write_line(std::string_view line, std::string* error = nullptr);

private:
    std::mutex mutex_;
    std::shared_ptr<platform::PipeConnection> connection_;
};

struct ServerOptions {
    std::filesystem::path pipe_path = platform::pipe_path();
    // The service's own executable (its folder also holds the runner).
    std::optional<std::filesystem::path> own_image;
    // A line that has started must end within this time, or the connection is
    // closed: a client that stalls mid-line would hold a pipe instance for
    // ever. The time is the connection's, not each line's: time spent waiting
    // inside lines is earned back only by the time between them (a reply's
    // handling, idle time). A connection idle between lines (the app's event
    // link) is left open.
    std::chrono::milliseconds line_deadline{30'000};
};

// The time a connection may still spend waiting inside lines
// (ServerOptions::line_deadline): spent while the service waits for the rest
// of a begun line, earned back by the time from one line's end to the next
// line's first wait (the reply's handling and any idle time). A client that
// always has a line begun (finishing one just as it starts the next) runs
// out, however short each line's wait; the app, idle between its requests,
// never does.
class LineBudget {
public:
    using Clock = std::chrono::steady_clock;

    LineBudget(Clock::duration limit, Clock::time_point start) : limit_(limit), left_(limit), last_end_(start) {}

    // The service starts waiting at `now` for the rest of the current line:
    // the time by which the line must end.
    Clock::time_point wait_from(Clock::time_point now);
    // The current line ended at `now`, waited for or not.
    void line_ended(Clock::time_point now);

private:
    Clock::duration limit_;
    Clock::duration left_;
    Clock::time_point last_end_;
    bool waiting_ = false;  // since waited_from_
    Clock::time_point waited_from_{};
};

struct DispatchResult {
    protocol::Reply reply;
    bool start_events = false;
};

// When a connection last read a whole request, whether it is handling one,
// and whether it has ever spoken or asked for events. With every place taken,
// the accept loop lets go first of connections that never sent a request,
// then of those that have gone longest without one (idle, or keeping a line
// going, so clients that never finish lines cannot hold every place), and of
// an event link last: a link that works is kept while one that only holds a
// place can go. When every place is handling a request, one is asked to leave
// after its reply instead (leave_after_reply), so that clients that keep
// their connections busy cannot hold every place either.
// Handling and being closed exclude each other: a request read whole either
// runs with its reply written, or (its connection closed first) does not run,
// so a client that resends it after the close never has it run twice.
class ConnectionActivity {
public:
    using Clock = std::chrono::steady_clock;

    // A connection counts from its arrival until its first request.
    ConnectionActivity() : last_request_(Clock::now().time_since_epoch().count()) {}

    // A whole request has been read and is to be handled; false when the
    // connection is being closed, and the request must not run.
    bool request_started() {
        State expected = State::idle;
        if (!state_.compare_exchange_strong(expected, State::handling) && expected != State::handling) return false;
        last_request_.store(Clock::now().time_since_epoch().count());
        spoken_.store(true);
        return true;
    }
    // Events are pushed on it from now on.
    void subscribed() { subscribed_.store(true); }
    bool has_spoken() const { return spoken_.load(); }
    bool is_subscribed() const { return subscribed_.load(); }
    // Its reply has gone out (or the connection is going). True when the
    // connection is to end now, unread requests unrun: it was asked to leave
    // after its reply, or is being closed.
    bool request_finished() {
        State expected = State::handling;
        if (leave_.load()) return state_.compare_exchange_strong(expected, State::closing) || expected == State::closing;
        if (!state_.compare_exchange_strong(expected, State::idle)) return expected == State::closing;
        // Asked to leave just now: whoever marks it closing first closes it.
        if (!leave_.load()) return false;
        expected = State::idle;
        return state_.compare_exchange_strong(expected, State::closing) || expected == State::closing;
    }
    // Marks the connection as being closed, unless it is handling a request.
    bool close_unless_handling() {
        State expected = State::idle;
        return state_.compare_exchange_strong(expected, State::closing) || expected == State::closing;
    }
    // Asks the connection to end once its current reply has gone out. True
    // when it may be closed at once (it is handling nothing); otherwise its
    // own thread ends it after the reply.
    bool leave_after_reply() {
        leave_.store(true);
        return close_unless_handling();
    }
    bool leaving() const { return leave_.load(); }
    // Since when it has been handling its current request; nothing when idle.
    std::optional<Clock::time_point> handling_since() const {
        if (state_.load() != State::handling) return std::nullopt;
        return Clock::time_point(Clock::duration(last_request_.load()));
    }

    // Since when it has had no request; nothing while it handles one, whose
    // reply would be lost were it closed now.
    std::optional<Clock::time_point> without_request_since() const {
        if (state_.load() == State::handling) return std::nullopt;
        return Clock::time_point(Clock::duration(last_request_.load()));
    }

private:
    enum class State { idle, handling, closing };
    std::atomic<Clock::rep> last_request_;
    std::atomic<State> state_{State::idle};
    std::atomic<bool> spoken_{false};
    std::atomic<bool> subscribed_{false};
    std::atomic<bool> leave_{false};
};

// What the connections of one server share. A large line is read as a JSON
// document many times its size (a rule set of 4 MiB takes some 70 MB), so
// large lines are decoded and handled in turn: the service holds one such
// document at a time, whatever the number of clients sending them.
struct SharedByConnections {
    std::mutex large_line;
    OnceReplies once_replies;
};

// ---- transport ----------------------------------------------------------------

// Body of the thread "murvello-pipe": serves the pipe until the shutdown signal.
void accept_loop(ServiceHost& host, const ServerOptions& options = {});

// Checks who is on the other end: the client's context when it may be served;
// nothing when it may not (a refused client has had its one reply, and the
// connection is ended).
// `allowed_list`: the allowed list already normalised, when the caller keeps one.
std::optional<ConnectionContext> admit_client(ServiceHost& host, platform::PipeConnection& connection,
                                             const ServerOptions& options,
                                             const std::vector<std::string>* allowed_list = nullptr);
std::vector<std::string> normalised_allowed_clients(const ServiceHost& host, const ServerOptions& options);

// Body of each thread "murvello-pipe-conn": serves an admitted client's lines.
void serve_connection(ServiceHost& host, const std::shared_ptr<platform::PipeConnection>& connection,
                      const ServerOptions& options, ConnectionContext context, ConnectionActivity* activity = nullptr,
                      SharedByConnections* shared = nullptr);

std::string write_response_line(const protocol::Reply& reply);
void send_response(ConnectionWriter& writer, const protocol::Reply& reply);

// The allowed-client list for this service (configured paths, then the runner
// beside the service and the service itself), and the comparison form of a path.
std::vector<std::string> allowed_clients(const ServiceHost& host, const ServerOptions& options);
std::string normalise_client_path(const std::string& path);

// ---- events -------------------------------------------------------------------

std::string event_line(const ServiceEvent& event);
// Body of the thread "murvello-pipe-events".
void stream_events(std::shared_ptr<EventReceiver> receiver, ServiceHost& host,
                   std::shared_ptr<ConnectionWriter> writer);

// ---- dispatch -----------------------------------------------------------------

DispatchResult dispatch(ServiceHost& host, ConnectionContext& context, std::string_view line);

struct UnlockRequirement {
    bool parental = false;
    unlock::FrictionType requirement = unlock::FrictionType::none;
    std::optional<unlock::Friction> friction;
};
UnlockRequirement unlock_requirement(ServiceHost& host);

// Re-installs the filters; the warning text when that failed.
std::optional<std::string> reapply_filters(ServiceHost& host);

// Takes over the verifier of a parental document; failures are logged.
void import_parental_verifier(ServiceHost& host, const AppliedDocument& document);

void report_pin_bruteforce(ServiceHost& host, bool pending, std::uint32_t count);

// Body of the thread "murvello-unlock-tick".
void unlock_tick_loop(ServiceHost& host);

}  // namespace murvello_service::ipc::pipe_server
