#pragma once

// The service's events and the signal every loop waits on: the event record,
// the bus with one bounded channel per subscriber, and the shutdown signal.
// The producers that need the shared state (tamper, health and block-hit
// events) are declared with it in state.h.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvello_service::state {

using UtcTime = std::chrono::system_clock::time_point;

// Ends the process at once: logs the message as an error, writes it to
// standard error and aborts. For broken invariants, never for expected errors.
[[noreturn]] void fatal(std::string_view message);

// Holds a lock; when the holder fails (the guard is destroyed while an
// exception unwinds through it) the process ends with the lock's poison
// message, so no other thread ever sees what the failed holder half changed.
template <typename Lock>
class PoisonGuard {
public:
    template <typename Mutex>
    PoisonGuard(Mutex& mutex, const char* poison_message)
        : lock_(mutex), poison_message_(poison_message), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonGuard() {
        if (std::uncaught_exceptions() > exceptions_) fatal(poison_message_);
    }
    PoisonGuard(const PoisonGuard&) = delete;
    PoisonGuard& operator=(const PoisonGuard&) = delete;

    Lock& lock() { return lock_; }

private:
    Lock lock_;
    const char* poison_message_;
    int exceptions_;
};

enum class EventKind : std::uint8_t {
    block_hit = 0,
    tamper = 1,
    service_health = 2,
    unlock_ready = 3,
    blocklist_updated = 4,
};

// "block_hit", "tamper", "service_health", "unlock_ready", "blocklist_updated".
std::string_view event_kind_name(EventKind kind);

struct ServiceEvent {
    EventKind kind = EventKind::service_health;
    UtcTime occurred_at{};
    nlohmann::json detail = nlohmann::json::object();
};

// RFC 3339 in UTC with "T" and "Z"; the fraction of a second left out when it
// is zero, else written with 3, 6 or 9 digits, the fewest that are exact.
std::string timestamp_text(UtcTime time);
nlohmann::json timestamp_json(UtcTime time);

// A random version-4 UUID (RFC 4122 variant) from the system's random source,
// as 36 lower-case characters. Ends the process if the source fails.
std::string random_uuid_v4();

namespace detail {
struct Channel;
}

// The receiving end of one subscription. Dropping it closes the channel: the
// next publish removes the subscriber.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::Channel> channel);
    ~EventReceiver();
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // The next event without waiting, if one is queued.
    std::optional<ServiceEvent> try_receive();
    // Waits up to `timeout`; nothing on timeout or once unsubscribed and drained.
    std::optional<ServiceEvent> receive_for(std::chrono::milliseconds timeout);
    // Waits for the next event; nothing once unsubscribed and drained.
    std::optional<ServiceEvent> receive();
    // True once the bus has let go of this subscriber and every event was taken.
    bool closed() const;

private:
    std::shared_ptr<detail::Channel> channel_;
};

struct EventSubscription {
    std::uint64_t id = 0;
    EventReceiver receiver;
};

// Events a subscriber can spare: they take at most `limit` places of its
// channel, so a flood of them always leaves room for the others.
struct SpareEvents {
    bool (*matches)(const ServiceEvent&) = nullptr;
    std::size_t limit = 0;
};

class EventBus {
public:
    static constexpr std::size_t kChannelCapacity = 256;

    // A subscriber that is a pipe client (an app window). Block hits that
    // happen while no such subscriber is connected are kept for the next one.
    EventSubscription subscribe();
    // A subscriber inside the service (the report thread). It does not count
    // as someone watching for block hits: it is always there, and would
    // otherwise swallow every missed block. With `only_kind` its channel is
    // offered events of that kind alone, so a burst of other events can never
    // fill it and push out the ones it waits for; `spare` bounds what events
    // it can spare may take of it.
    EventSubscription subscribe_internal(std::optional<EventKind> only_kind = std::nullopt, SpareEvents spare = {});

    // Removes every entry with that id and closes its channel; an unknown id
    // changes nothing.
    void unsubscribe(std::uint64_t id);

    // Offers a copy to every subscriber without waiting: a full channel loses
    // that copy, a closed one is removed.
    void publish(ServiceEvent event);

    std::size_t subscriber_count() const;
    // Subscribers that are pipe clients and still hold their receiving end.
    std::size_t pipe_subscriber_count() const;

    std::uint64_t published_count() const { return published_.load(); }
    std::uint64_t dropped_count() const { return dropped_.load(); }

private:
    EventSubscription add(bool pipe_client, std::optional<EventKind> only_kind, SpareEvents spare);

    struct Subscriber {
        std::uint64_t id;
        std::shared_ptr<detail::Channel> channel;
        bool pipe_client;
        std::optional<EventKind> only_kind;
        SpareEvents spare;
    };

    mutable std::mutex mutex_;  // "EventBus envenenado"
    std::vector<Subscriber> subscribers_;
    // Pipe-client entries in subscribers_, readable without the mutex: every
    // blocked DNS query asks, and with no app window there is nothing to count.
    std::atomic<std::size_t> pipe_entries_{0};
    std::atomic<std::uint64_t> next_id_{0};
    std::atomic<std::uint64_t> published_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// A flag that only ever goes from clear to set, and a timed wait on it.
class ShutdownSignal {
public:
    // True at once when set; otherwise waits until it is set or `timeout`
    // has passed, and returns the flag.
    bool wait_timeout(std::chrono::milliseconds timeout);
    // Sets the flag and wakes every waiter.
    void trigger();
    bool is_set() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;  // "ShutdownSignal envenenado"
    std::condition_variable cv_;
};

}  // namespace murvello_service::state
