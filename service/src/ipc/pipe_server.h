#pragma once

#include "ipc/host.h"
#include "ipc/protocol.h"
#include "platform/named_pipe.h"

#include <atomic>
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

// Per-connection record handed to dispatch with every request.
struct ConnectionContext {
    std::optional<std::uint64_t> subscription;
    std::string client_image;
    bool hello_done = false;
    platform::PipePeer peer;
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
    // ever. A connection idle between lines (the app's event link) is left open.
    std::chrono::milliseconds line_deadline{30'000};
};

struct DispatchResult {
    protocol::Reply reply;
    bool start_events = false;
};

// When a connection last read a whole request, and whether it is handling
// one: with every place taken, the accept loop closes the connection that has
// gone longest without a request, whether it sits idle or keeps a line
// going, so clients that never finish lines cannot hold every place.
class ConnectionActivity {
public:
    using Clock = std::chrono::steady_clock;

    // A connection counts from its arrival until its first request.
    ConnectionActivity() : last_request_(Clock::now().time_since_epoch().count()) {}

    // A whole request has been read and is being handled.
    void request_started() {
        last_request_.store(Clock::now().time_since_epoch().count());
        handling_.store(true);
    }
    // Its reply has gone out (or the connection is going).
    void request_finished() { handling_.store(false); }

    // Since when it has had no request; nothing while it handles one, whose
    // reply would be lost were it closed now.
    std::optional<Clock::time_point> without_request_since() const {
        if (handling_.load()) return std::nullopt;
        return Clock::time_point(Clock::duration(last_request_.load()));
    }

private:
    std::atomic<Clock::rep> last_request_;
    std::atomic<bool> handling_{false};
};

// What the connections of one server share. A large line is read as a JSON
// document many times its size (a rule set of 4 MiB takes over 100 MB), so
// large lines are decoded and handled in turn: the service holds one such
// document at a time, whatever the number of clients sending them.
struct SharedByConnections {
    std::mutex large_line;
};

// ---- transport ----------------------------------------------------------------

// Body of the thread "murvello-pipe": serves the pipe until the shutdown signal.
void accept_loop(ServiceHost& host, const ServerOptions& options = {});

// Checks who is on the other end: the client's context when it may be served;
// nothing when it may not (a refused client has had its one reply, and the
// connection is ended).
std::optional<ConnectionContext> admit_client(ServiceHost& host, platform::PipeConnection& connection,
                                             const ServerOptions& options);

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
