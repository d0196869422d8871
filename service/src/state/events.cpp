/*
 * Carries events from the code that raises them to one bounded queue per subscriber, with the
 * timestamps, event ids, fatal exit and shutdown signal that go with them. Publishing takes the
 * bus mutex and then each channel's mutex, while receivers take the channel mutex alone, so a
 * waiting reader does not hold up the bus. Either end can close a channel: unsubscribe does it
 * from the bus side, and a dropped receiver is found and removed by the next publish. Block hits
 * are deduplicated first, then published if an app window is subscribed, else queued until
 * replay_missed_blocks publishes them.
 */
#include "state/events.h"
#include "platform/crypto.h"
#include "platform/zones.h"

#include "dns/threads.h"
#include "base/logging.h"
#include "state/state.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace murvello_service::state {

namespace {
constexpr std::string_view kTarget = "murvello_service::state";
}

void fatal(std::string_view message) {
    logging::error(kTarget, message);
    // A string_view need not end in a zero byte, so its length goes into the format. The flush
    // comes before abort because abort need not flush open streams.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

std::string_view event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::block_hit: return "block_hit";
        case EventKind::tamper: return "tamper";
        case EventKind::service_health: return "service_health";
        case EventKind::unlock_ready: return "unlock_ready";
        case EventKind::blocklist_updated: return "blocklist_updated";
    }
    // Reached only by a value outside the enumerators, since each of those returns inside the
    // switch.
    return "service_health";
}

std::string timestamp_text(UtcTime time) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounding down rather than towards zero keeps the fraction non-negative for times before
    // 1970: -0.5 s gives second -1 and fraction 500'000'000, written as 23:59:59.500.
    auto secs = floor<seconds>(ns);
    const auto frac = (ns - secs).count();  // 0 .. 999'999'999
    const std::time_t t = static_cast<std::time_t>(secs.count());
    const std::tm tm = system::utc_calendar(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Copied out here because the fraction reuses the same buffer.
    std::string out = buf;
    if (frac != 0) {
        // The coarsest exact unit is tried first: 120'000'000 ns gives ".120", 1'500'000 ns gives
        // ".001500" and 1 ns gives ".000000001". The zero padding is needed, or 1.5 ms would read
        // as a much larger fraction.
        if (frac % 1'000'000 == 0) {
            std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1'000'000));
        } else if (frac % 1'000 == 0) {
            std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac / 1'000));
        } else {
            std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
        }
        out += buf;
    }
    out += 'Z';
    return out;
}

nlohmann::json timestamp_json(UtcTime time) { return timestamp_text(time); }

std::string random_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (!system::fill_random(b.data(), b.size())) fatal("falha na fonte de aleatoriedade do sistema");
    // The top four bits of byte 6 become the version and the top two of byte 8 the variant; the
    // other 122 bits stay random. For example, 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

// ---- channels ----

namespace detail {
// Shared by the bus entry and the receiver, so it lives until both have let go. The mutex guards
// the queue and both flags; sender_closed is set by the bus, receiver_closed by the receiver's
// destructor.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ServiceEvent> queue;
    bool sender_closed = false;
    bool receiver_closed = false;
};
}  // namespace detail

EventReceiver::EventReceiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

EventReceiver::~EventReceiver() {
    // A receiver that was moved from has no channel and must not close the one its successor now
    // holds.
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_closed = true;
    // Queued events are freed at once, since the bus entry may keep the channel alive until the
    // next publish or unsubscribe.
    channel_->queue.clear();
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        // The old channel moves into a temporary whose destructor closes it as an ordinary drop
        // would. Overwriting channel_ directly would leave the bus queueing events nobody reads.
        EventReceiver dropped(std::move(*this));
        channel_ = std::move(other.channel_);
    }
    return *this;
}

// Like the other receiving calls, this needs a receiver that still holds its channel, not one that
// was moved from.
std::optional<ServiceEvent> EventReceiver::try_receive() {
    std::lock_guard lock(channel_->mutex);
    if (channel_->queue.empty()) return std::nullopt;
    ServiceEvent e = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return e;
}

std::optional<ServiceEvent> EventReceiver::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(channel_->mutex);
    // The predicate absorbs spurious wake-ups. It also holds when the bus side closes, yet the
    // queue is checked first, so events queued before the close are still delivered.
    channel_->ready.wait_for(lock, timeout, [&] { return !channel_->queue.empty() || channel_->sender_closed; });
    if (channel_->queue.empty()) return std::nullopt;
    ServiceEvent e = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return e;
}

// Only an event or an unsubscribe ends this wait; triggering a ShutdownSignal does not. A loop
// that must also notice shutdown needs receive_for with a finite timeout.
std::optional<ServiceEvent> EventReceiver::receive() {
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->sender_closed; });
    if (channel_->queue.empty()) return std::nullopt;
    ServiceEvent e = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return e;
}

bool EventReceiver::closed() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->sender_closed && channel_->queue.empty();
}

// ---- bus ----

EventSubscription EventBus::subscribe() { return add(true, std::nullopt, {}); }

EventSubscription EventBus::subscribe_internal(std::optional<EventKind> only_kind, SpareEvents spare) {
    return add(false, only_kind, spare);
}

EventSubscription EventBus::add(bool pipe_client, std::optional<EventKind> only_kind, SpareEvents spare) {
    auto channel = std::make_shared<detail::Channel>();
    // Ids start at 1, so the default id 0 of an EventSubscription matches no entry.
    const std::uint64_t id = ++next_id_;
    {
        PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "EventBus envenenado");
        subscribers_.push_back({id, channel, pipe_client, only_kind, spare});
        if (pipe_client) ++pipe_entries_;
    }
    return EventSubscription{id, EventReceiver(std::move(channel))};
}

void EventBus::unsubscribe(std::uint64_t id) {
    // The channels are kept here so they can be closed after the bus mutex is released; woken
    // receivers then do not compete with publishers for it.
    std::vector<std::shared_ptr<detail::Channel>> removed;
    {
        PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "EventBus envenenado");
        auto it = subscribers_.begin();
        while (it != subscribers_.end()) {
            if (it->id == id) {
                removed.push_back(it->channel);
                if (it->pipe_client) --pipe_entries_;
                it = subscribers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& channel : removed) {
        std::lock_guard lock(channel->mutex);
        channel->sender_closed = true;
        channel->ready.notify_all();
    }
}

void EventBus::publish(ServiceEvent event) {
    PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "EventBus envenenado");
    // Counts calls, not deliveries: one publish to three subscribers adds 1 here, but may add up
    // to 3 to dropped_.
    ++published_;
    auto it = subscribers_.begin();
    while (it != subscribers_.end()) {
        detail::Channel& ch = *it->channel;
        std::unique_lock lock(ch.mutex);
        if (ch.receiver_closed) {
            ch.sender_closed = true;
            // Unlocked before the erase, which may release the last reference to the channel and
            // destroy its mutex.
            lock.unlock();
            if (it->pipe_client) --pipe_entries_;
            it = subscribers_.erase(it);
            continue;
        }
        // An event filtered out by kind is not counted as dropped. For the rest, the spare limit
        // is compared with the whole queue, whatever it holds: with a limit of 200 and 200 events
        // queued, a matching event is dropped while others still enter until 256.
        if (it->only_kind && *it->only_kind != event.kind) {
            // Not offered: this subscriber never takes events of that kind.
        } else if (ch.queue.size() >= kChannelCapacity ||
                   (it->spare.matches && ch.queue.size() >= it->spare.limit && it->spare.matches(event))) {
            ++dropped_;
        } else {
            ch.queue.push_back(event);
            ch.ready.notify_one();
        }
        ++it;
    }
}

std::size_t EventBus::subscriber_count() const {
    PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "EventBus envenenado");
    return subscribers_.size();
}

std::size_t EventBus::pipe_subscriber_count() const {
    if (pipe_entries_.load() == 0) return 0;
    PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "EventBus envenenado");
    std::size_t n = 0;
    for (const auto& s : subscribers_) {
        if (!s.pipe_client) continue;
        std::lock_guard lock(s.channel->mutex);
        // Entries of dropped receivers remain until the next publish, so pipe_entries_ alone could
        // report a window that has already gone.
        if (!s.channel->receiver_closed) ++n;
    }
    return n;
}

// ---- shutdown ----

bool ShutdownSignal::wait_timeout(std::chrono::milliseconds timeout) {
    if (flag_.load()) return true;
    // A unique_lock is needed here because the wait releases the mutex and takes it again.
    PoisonGuard<std::unique_lock<std::mutex>> guard(mutex_, "ShutdownSignal envenenado");
    // The flag is set under this same lock, so a trigger between the check
    // above and the wait cannot be missed: the predicate sees it.
    return cv_.wait_for(guard.lock(), timeout, [this] { return flag_.load(); });
}

void ShutdownSignal::trigger() {
    {
        PoisonGuard<std::lock_guard<std::mutex>> guard(mutex_, "ShutdownSignal envenenado");
        flag_.store(true);
    }
    // Notified after the lock is released, so a woken waiter does not block on it straight away.
    cv_.notify_all();
}

// ---- producers over the shared state ----

void emit_tamper(ServiceState& state, std::string_view tamper_kind, nlohmann::json detail) {
    state.counters.tamper_events.fetch_add(1);
    // The detail is dumped for the log before it is moved into the body below; after the move
    // there would be nothing left to log.
    logging::warn(kTarget, "evento de adulteração detectado",
                  {{std::string(logging::kKindField), tamper_kind}, {"detalhe", detail.dump()}});
    nlohmann::json body = nlohmann::json::object();
    body["tamper_kind"] = tamper_kind;
    body["event_id"] = random_uuid_v4();
    body["detail"] = std::move(detail);
    state.events.publish(ServiceEvent{EventKind::tamper, state.clock->utc_now(), std::move(body)});
}

void emit_service_health(ServiceState& state, bool is_up, nlohmann::json detail) {
    nlohmann::json body;
    if (detail.is_object()) {
        // An object keeps its own keys at the top level and any is_up it carries is overwritten.
        // Other values are nested: the number 3 gives {"is_up": true, "detail": 3}.
        body = std::move(detail);
        body["is_up"] = is_up;
    } else {
        body = nlohmann::json::object();
        body["is_up"] = is_up;
        body["detail"] = std::move(detail);
    }
    state.events.publish(ServiceEvent{EventKind::service_health, state.clock->utc_now(), std::move(body)});
}

namespace {

ServiceEvent block_hit_event(std::string_view hostname, std::optional<std::string_view> rule_id, UtcTime at) {
    nlohmann::json detail = nlohmann::json::object();
    detail["target_type"] = "domain";
    detail["hostname"] = hostname;
    // The key is present even without a rule, holding null.
    detail["rule_id"] = rule_id ? nlohmann::json(*rule_id) : nlohmann::json(nullptr);
    return ServiceEvent{EventKind::block_hit, at, std::move(detail)};
}

}  // namespace

void record_block_hit(ServiceState& state, std::string_view hostname, std::optional<std::string_view> rule_id) {
    const BlockHitRecord hit{hostname, rule_id};
    record_block_hits(state, std::span<const BlockHitRecord>(&hit, 1));
}

void record_block_hits(ServiceState& state, std::span<const BlockHitRecord> hits) {
    constexpr auto kWindow = std::chrono::seconds(60);
    if (hits.empty()) return;
    const auto now = state.clock->monotonic_now();
    // Every DNS worker comes through here with the blocked queries of each
    // burst, so the locks are taken once per burst and held for look-ups in
    // tables that allocate nothing.
    static threads::PerThread<std::vector<std::uint8_t>> per_thread;
    auto& admitted = per_thread.get();
    // The vector is reused by later bursts on this thread, so each entry must be reset to 0 or old
    // admissions would leak into this burst.
    admitted.assign(hits.size(), 0);
    std::size_t any = 0;
    {
        PoisonGuard<std::lock_guard<AdaptiveMutex>> guard(state.block_dedup_mutex, "dedup envenenado");
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (state.block_dedup.admit(hits[i].hostname, now, kWindow)) {
                admitted[i] = 1;
                ++any;
            }
        }
    }
    // Hits refused by the dedup table are neither published nor stored for later.
    if (any == 0) return;

    // Read once, so all hits of a burst carry the same time.
    const auto occurred_at = state.clock->utc_now();
    // Only an app window shows block hits; the service's own subscribers
    // (the report thread) are always there and must not make them vanish.
    if (state.events.pipe_subscriber_count() > 0) {
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (admitted[i]) state.events.publish(block_hit_event(hits[i].hostname, hits[i].rule_id, occurred_at));
        }
        return;
    }
    PoisonGuard<std::lock_guard<AdaptiveMutex>> guard(state.missed_blocks_mutex, "anel envenenado");
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (!admitted[i]) continue;
        const auto& record = hits[i];
        // Once the queue is full, the oldest record is reused for the newest,
        // so its text buffers are too.
        MissedBlockHit hit;
        if (state.missed_blocks.size() >= ServiceState::kMissedBlocksCap) {
            hit = std::move(state.missed_blocks.front());
            state.missed_blocks.pop_front();
        }
        hit.hostname.assign(record.hostname);
        // A reused record still holds the previous hit's rule id, so it must be cleared when this
        // hit has none.
        if (!record.rule_id) {
            hit.rule_id.reset();
        } else if (hit.rule_id) {
            hit.rule_id->assign(*record.rule_id);
        } else {
            hit.rule_id.emplace(*record.rule_id);
        }
        hit.occurred_at = occurred_at;
        state.missed_blocks.push_back(std::move(hit));
    }
}

void replay_missed_blocks(ServiceState& state) {
    std::deque<MissedBlockHit> taken;
    {
        PoisonGuard<std::lock_guard<AdaptiveMutex>> guard(state.missed_blocks_mutex, "anel envenenado");
        // Swapping empties the shared queue in one step and lets the events be published without
        // holding its mutex, so DNS workers are not held up.
        taken.swap(state.missed_blocks);
    }
    if (taken.empty()) return;
    logging::info(kTarget, "entregando bloqueios de domínio que aconteceram com a janela fechada",
                  {{"quantidade", taken.size()}});
    for (const auto& hit : taken) {
        std::optional<std::string_view> rule_id;
        if (hit.rule_id) rule_id = *hit.rule_id;
        // Replayed oldest first with the original time of each block. These go through the
        // ordinary publish, so every subscriber is offered them and a full channel still drops its
        // copy.
        state.events.publish(block_hit_event(hit.hostname, rule_id, hit.occurred_at));
    }
}

}  // namespace murvello_service::state
