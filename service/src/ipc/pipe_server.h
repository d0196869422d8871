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

// Whether a connection waits for a new line, and since when: the accept loop
// reads it to close the connection idle longest when every place is taken.
class ConnectionActivity {
public:
    using Clock = std::chrono::steady_clock;
    // Waiting for a new line from now on (a no-op when already waiting).
    void idle() {
        std::int64_t expected = kBusy;
        idle_since_.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    }
    // A line has started, or the connection is going.
    void busy() { idle_since_.store(kBusy); }
    std::optional<Clock::time_point> idle_since() const {
        const auto v = idle_since_.load();
        if (v == kBusy) return std::nullopt;
        return Clock::time_point(Clock::duration(v));
    }

private:
    static constexpr std::int64_t kBusy = INT64_MIN;
    std::atomic<std::int64_t> idle_since_{kBusy};
};

// ---- transport ----------------------------------------------------------------

// Body of the thread "murvello-pipe": serves the pipe until the shutdown signal.
void accept_loop(ServiceHost& host, const ServerOptions& options = {});

// Body of each thread "murvello-pipe-conn".
void handle_connection(ServiceHost& host, const std::shared_ptr<platform::PipeConnection>& connection,
                       const ServerOptions& options, ConnectionActivity* activity = nullptr);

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
