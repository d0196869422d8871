/*
 * Stands in for the service behind the pipe server: tests set public fields, server threads call
 * the host overrides, and tests read back what those recorded. An event passes through publish,
 * which copies it into one bounded queue per subscriber, where a Receiver blocks until it arrives
 * or the channel closes. A rule document takes two steps: apply_ruleset parses and stages it, then
 * refresh_enforcement_snapshot makes it the applied one. The hold and shutdown methods change a
 * flag under a mutex and wake the waiters, so a test can stop server threads at known points.
 * Helper functions supply quick PIN verifiers, format checks and hashes.
 */
#pragma once

// A stand-in for the service's shared state, for the pipe server's tests: real
// PIN and unlock stores on a temporary folder, a real event bus with bounded
// channels, and scripted rule, category, filter and cloud stores.

#include "ipc/host.h"
#include "ipc/pipe_server.h"
#include "ipc/unlock.h"
#include "test_support.h"

#include <argon2.h>
#include <openssl/evp.h>

#include <cstring>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

namespace murvello_test {

namespace ipc = murvello_service::ipc;
namespace unlock = murvello_service::ipc::unlock;
namespace pipe_server = murvello_service::ipc::pipe_server;
using nlohmann::json;

// Plain file writer for tests (the service uses its atomic writer).
inline void test_write(const std::filesystem::path& path, const std::string& bytes) {
    // Binary mode keeps line ends as given on Windows, and trunc drops the old content, so the
    // file holds just these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("não foi possível abrir " + path.string());
    out << bytes;
    if (!out) throw std::runtime_error("falha ao gravar " + path.string());
}

// A monotonic clock that tests move by hand.
struct ManualClock {
    // Shared by pointer, so a copy of the clock reads the same time: advancing the test's copy
    // also moves the one given to the UnlockManager. The start value is 1000 seconds in
    // nanoseconds.
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
    unlock::MonoInstant now() const { return unlock::MonoInstant(std::chrono::nanoseconds(ns->load())); }
    void advance(std::chrono::nanoseconds d) { ns->fetch_add(d.count()); }
    unlock::UnlockManager::Clock fn() const {
        // The lambda holds its own reference to the time, so it stays valid after this ManualClock
        // is gone.
        auto p = ns;
        return [p] { return unlock::MonoInstant(std::chrono::nanoseconds(p->load())); };
    }
};

// A verifier made elsewhere with small costs, so that tests stay quick.
inline std::string cheap_verifier(const std::string& pin, std::uint32_t m = 64, std::uint32_t t = 1) {
    // The salt is fixed, so the same PIN and costs give the same verifier text on each call.
    const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // argon2_encodedlen is an upper size that includes the closing NUL, so the string starts too
    // long and is cut at the NUL below. The default cost m = 64 means 64 KiB.
    std::string out(argon2_encodedlen(t, m, 1, 16, 32, Argon2_id), '\0');
    argon2id_hash_encoded(t, m, 1, pin.data(), pin.size(), salt, 16, 32, out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// "2026-01-02T03:04:05Z" with 0, 3, 6 or 9 fraction digits.
inline bool is_rfc3339_utc(const std::string& t) {
    // The range check comes before any indexing, so a short text gives false and is not read past
    // its end.
    auto digits = [&](std::size_t from, std::size_t n) {
        if (from + n > t.size()) return false;
        for (std::size_t i = from; i < from + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
        }
        return true;
    };
    // Twenty characters is the shortest form, and that size test runs first so the fixed positions
    // after it exist. Only the shape is checked, not whether a month or an hour is in range.
    if (t.size() < 20 || !digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
        t[10] != 'T' || !digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' || !digits(17, 2) ||
        t.back() != 'Z') {
        return false;
    }
    // The count includes the dot: "2026-01-02T03:04:05.123Z" has 24 characters, so frac is 4 and
    // three digits are checked from position 20. This is why 4, 7 and 10 stand for 3, 6 and 9
    // digits.
    const std::size_t frac = t.size() - 20;
    if (frac == 0) return true;
    return (frac == 4 || frac == 7 || frac == 10) && t[19] == '.' && digits(20, frac - 1);
}

// Accepts the 36-character form with lower-case hex only. Position 14 must hold the version digit
// 4, and position 19 the variant, one of 8, 9, a or b.
inline bool is_uuid_v4(const std::string& u) {
    if (u.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = u[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return u[14] == '4' && std::string("89ab").find(u[19]) != std::string::npos;
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again: "aba" with a -> aa becomes "aabaa" and stops. The searched text must
    // not be empty, as that is found at every position.
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
    return s;
}

inline std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half first, then low: the byte 0x3f gives "3f". A SHA-256 digest of 32 bytes so
        // becomes 64 lower-case characters.
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

class FakeHost : public ipc::ServiceHost {
public:
    // Owned jointly by the subscriber map and the Receiver, so either side can go first. Its own
    // mutex guards both the queue and the closed flag.
    struct Channel {
        std::mutex m;
        std::condition_variable cv;
        std::deque<ipc::ServiceEvent> q;
        bool closed = false;
    };
    class Receiver : public ipc::EventReceiver {
    public:
        explicit Receiver(std::shared_ptr<Channel> c) : c_(std::move(c)) {}
        ~Receiver() override {
            std::lock_guard l(c_->m);
            c_->closed = true;
        }
        std::optional<ipc::ServiceEvent> receive() override {
            std::unique_lock l(c_->m);
            // The closed flag is part of the condition, or a thread waiting on an empty queue
            // would never return after unsubscribe.
            c_->cv.wait(l, [&] { return !c_->q.empty() || c_->closed; });
            // Closing does not discard what is queued: with two events left, receive returns both
            // and gives nullopt on the third call.
            if (c_->q.empty()) return std::nullopt;
            auto e = std::move(c_->q.front());
            c_->q.pop_front();
            return e;
        }

    private:
        std::shared_ptr<Channel> c_;
    };

    // The folder and clock members are declared before the PIN store and the unlock manager, and
    // so are ready when those two are built from them.
    explicit FakeHost(std::filesystem::path data_dir, ManualClock clock = {})
        : data_dir_(std::move(data_dir)),
          clock_(clock),
          pins_(data_dir_ / "pin.json", test_write),
          unlock_(std::make_unique<unlock::UnlockManager>(data_dir_ / "pin-attempts.json", test_write, clock.fn())) {}

    // ---- knobs for tests
    std::vector<std::string> allowed;
    bool dev_any = false;
    bool manage_dns = true;
    std::optional<std::string> filter_failure;
    std::atomic<std::uint64_t> pipe_requests{0}, rejected_peers{0};
    std::atomic<int> shutdown_waits{0};  // pauses taken on the shutdown signal
    std::atomic<int> requests_held{0};   // requests stopped by hold_requests(true)
    std::atomic<int> replays_held{0};    // subscriptions stopped by hold_replays(true)
    std::vector<std::pair<std::string, json>> tampers;
    std::vector<json> health;
    std::vector<ipc::ServiceEvent> pending_blocks;
    std::optional<ipc::AppliedDocument> document;
    std::optional<std::string> last_filter_error;
    int filters_removed = 0, dns_restored = 0;
    ipc::CloudSettings cloud;
    std::mutex cloud_mutex;
    std::optional<std::string> cloud_store_failure;
    std::vector<ipc::ServiceEvent> published;
    std::map<std::string, std::string> installed_lists;  // category -> content
    // Each apply waits up to this long for another to start beside it, and the
    // most seen at once is kept: applies that may overlap do.
    std::chrono::milliseconds apply_overlap_wait{0};
    std::atomic<int> most_applies_at_once{0};

    ManualClock& clock() { return clock_; }
    // While held, every request waits as it starts, so its connection stays busy.
    void hold_requests(bool hold) {
        {
            // The flag changes under the mutex that the waiters check it with. Otherwise a release
            // could fall between a waiter's check and its sleep, and the wake-up would be lost.
            std::lock_guard l(hold_m_);
            hold_ = hold;
        }
        hold_cv_.notify_all();
    }
    void hold_replays(bool hold) {
        {
            std::lock_guard l(hold_m_);
            hold_replay_ = hold;
        }
        hold_cv_.notify_all();
    }
    void set_shutdown() {
        {
            // The flag is atomic so that shutdown_requested can read it without a lock, but it is
            // still set under the mutex so that wait_shutdown cannot miss the notification.
            std::lock_guard l(shutdown_m_);
            shutdown_ = true;
        }
        shutdown_cv_.notify_all();
    }
    // Puts a new manager on the same attempts file and clock, as after a restart. It takes no
    // lock, so call it while no other thread uses the unlock manager.
    void reload_unlock() {
        unlock_ = std::make_unique<unlock::UnlockManager>(data_dir_ / "pin-attempts.json", test_write, clock_.fn());
    }
    std::vector<std::string> tamper_kinds() {
        std::lock_guard l(m_);
        std::vector<std::string> out;
        for (auto& t : tampers) out.push_back(t.first);
        return out;
    }

    // ---- ServiceHost
    bool shutdown_requested() const override { return shutdown_.load(); }
    bool wait_shutdown(std::chrono::milliseconds timeout) override {
        // Counted before the wait starts, so a test can see that a thread has reached its pause.
        ++shutdown_waits;
        std::unique_lock l(shutdown_m_);
        // Returns early when shutdown is set. After a plain timeout the flag is still false, and
        // so is the result.
        shutdown_cv_.wait_for(l, timeout, [&] { return shutdown_.load(); });
        return shutdown_.load();
    }
    std::vector<std::string> allowed_client_paths() const override {
        // The list is returned as a copy made under the lock, so a caller can go through it while
        // set_allowed replaces the original.
        std::lock_guard l(allowed_m_);
        return allowed;
    }
    // Changes the allowed list while the server runs.
    void set_allowed(std::vector<std::string> paths) {
        std::lock_guard l(allowed_m_);
        allowed = std::move(paths);
    }
    bool dev_allow_any_client() const override { return dev_any; }
    bool manage_system_dns() const override { return manage_dns; }
    std::filesystem::path data_dir() const override { return data_dir_; }
    std::chrono::steady_clock::time_point started_at() const override { return started_; }
    void count_pipe_request() override {
        // Counted before the hold, so pipe_requests includes requests that are still waiting.
        // requests_held only grows here: letting a request go does not lower it.
        ++pipe_requests;
        std::unique_lock l(hold_m_);
        if (!hold_) return;
        ++requests_held;
        hold_cv_.wait(l, [&] { return !hold_; });
    }
    void count_rejected_peer() override { ++rejected_peers; }

    // Takes the host's mutex first and a channel's second, the same order as unsubscribe. A
    // Receiver takes only its channel's mutex, so the two cannot wait on each other in a circle.
    void publish(ipc::ServiceEvent event) override {
        std::lock_guard l(m_);
        published.push_back(event);
        for (auto it = subs_.begin(); it != subs_.end();) {
            auto& c = it->second;
            std::lock_guard cl(c->m);
            if (c->closed) {
                it = subs_.erase(it);
                continue;
            }
            // A full queue loses the new event, not an old one, and does not block the publisher.
            // If a subscriber reads nothing during 300 events, it keeps the first 256, while
            // published holds all 300.
            if (c->q.size() < 256) c->q.push_back(event);
            c->cv.notify_all();
            ++it;
        }
    }
    std::pair<std::uint64_t, std::unique_ptr<ipc::EventReceiver>> subscribe() override {
        std::lock_guard l(m_);
        auto c = std::make_shared<Channel>();
        // Ids start at 1 and are not reused, so a late unsubscribe cannot close somebody else's
        // channel.
        subs_[++next_id_] = c;
        return {next_id_, std::make_unique<Receiver>(c)};
    }
    void unsubscribe(std::uint64_t id) override {
        std::lock_guard l(m_);
        auto it = subs_.find(id);
        // An unknown id is ignored, which makes a second unsubscribe for the same id harmless.
        if (it == subs_.end()) return;
        {
            // The inner scope lets go of the channel's lock before the erase below, which may drop
            // the last reference to the channel.
            std::lock_guard cl(it->second->m);
            it->second->closed = true;
        }
        it->second->cv.notify_all();
        subs_.erase(it);
    }
    std::size_t subscriber_count() {
        std::lock_guard l(m_);
        return subs_.size();
    }
    void replay_missed_blocks() override {
        {
            // Held like requests, but after the subscribe reply: the connection
            // is between requests while its thread reads nothing.
            std::unique_lock l(hold_m_);
            if (hold_replay_) {
                ++replays_held;
                hold_cv_.wait(l, [&] { return !hold_replay_; });
            }
        }
        std::vector<ipc::ServiceEvent> taken;
        {
            std::lock_guard l(m_);
            // The whole list is taken in one step under the lock, so two connections that
            // subscribe together do not both replay the same event.
            taken = std::exchange(pending_blocks, {});
        }
        // Runs after the lock is released: publish takes the same mutex, which is not recursive.
        // The events go to every open subscriber, not just the one that caused the replay.
        for (auto& e : taken) publish(std::move(e));
    }
    void emit_tamper(std::string_view kind, json detail) override {
        {
            std::lock_guard l(m_);
            tampers.emplace_back(std::string(kind), detail);
        }
        // Also outside the lock, as publish takes it again. tampers keeps the bare detail, while
        // the event wraps it with an id and the kind.
        publish(ipc::ServiceEvent{ipc::EventKind::tamper, std::chrono::system_clock::now(),
                                  json{{"detail", detail}, {"event_id", "00000000-0000-4000-8000-000000000000"},
                                       {"tamper_kind", kind}}});
    }
    void emit_service_health(bool up, json detail) override {
        // Works on its own copy and overwrites any is_up already in the detail. A null detail
        // turns into an object here.
        detail["is_up"] = up;
        {
            std::lock_guard l(m_);
            health.push_back(detail);
        }
        publish(ipc::ServiceEvent{ipc::EventKind::service_health, std::chrono::system_clock::now(), detail});
    }

    unlock::PinStore& pins() override { return pins_; }
    // The guard carries the lock, so the unlock manager stays reserved for the caller until the
    // guard is destroyed.
    ipc::UnlockGuard lock_unlock_manager() override { return ipc::UnlockGuard(std::unique_lock(unlock_m_), *unlock_); }

    json get_state_json() override {
        json unlock_part;
        {
            auto g = lock_unlock_manager();
            unlock_part = g->status_json();
        }
        return json{{"enforcing", document.has_value()},
                    {"pin_set", pins_.has_local_verifier() || pins_.has_document_verifier()},
                    {"unlock", unlock_part}};
    }
    std::optional<ipc::AppliedDocument> applied_document() override {
        std::lock_guard l(m_);
        return document;
    }

    // A small reading of the rule set document: enough for the pipe's tests.
    ipc::AppliedDocument apply_ruleset(const std::string& text) override {
        {
            std::unique_lock l(overlap_m_);
            const int now = ++applies_at_once_;
            if (now > most_applies_at_once) most_applies_at_once = now;
            overlap_cv_.notify_all();
            // Waiting releases the mutex, which lets a second apply in. It raises the count to 2,
            // records that maximum and wakes the first. Alone, an apply leaves after the set time
            // with the maximum at 1, and once 2 has been seen later applies do not wait.
            overlap_cv_.wait_for(l, apply_overlap_wait, [&] { return most_applies_at_once > 1; });
            --applies_at_once_;
        }
        // With exceptions off, bad JSON gives a discarded value that is not an object, so it gets
        // the same refusal as a document without ruleset_id.
        json doc = json::parse(text, nullptr, false);
        if (!doc.is_object() || !doc.contains("ruleset_id")) {
            throw ipc::StoreRefusal("invalid_document", "documento de regras inválido: falta ruleset_id");
        }
        ipc::AppliedDocument d;
        d.ruleset_id = doc["ruleset_id"].get<std::string>();
        d.version = doc.value("version", 1u);
        d.rules_count = doc.contains("rules") ? doc["rules"].size() : 0;
        d.parental = doc.value("mode", std::string("personal")) == "parental";
        if (doc.contains("friction") && doc["friction"].is_object()) {
            unlock::Friction f;
            const auto t = doc["friction"]["type"].get<std::string>();
            // A type other than delay or pin becomes none, but the friction itself is still
            // recorded as present.
            f.type = t == "delay" ? unlock::FrictionType::delay
                                  : t == "pin" ? unlock::FrictionType::pin : unlock::FrictionType::none;
            if (doc["friction"].contains("seconds")) f.seconds = doc["friction"]["seconds"].get<std::uint32_t>();
            d.friction = f;
        }
        // contains is false on a value that is not an object, so a null parental_pin leaves the
        // hash unset.
        if (doc.contains("parental_pin") && doc["parental_pin"].contains("argon2_hash")) {
            d.parental_pin_hash = doc["parental_pin"]["argon2_hash"].get<std::string>();
        }
        std::lock_guard l(m_);
        // Compared with the applied document, not the staged one. Parental to parental and
        // personal to parental pass; parental to personal is refused, and a clear counts only once
        // the refresh has run.
        if (document && document->parental && !d.parental) {
            throw ipc::StoreRefusal("proof_required",
                                    "há um conjunto parental aplicado; ele só sai por clear_ruleset com prova de "
                                    "desbloqueio, não por um documento novo");
        }
        staged_ = d;
        return d;
    }
    // Only marks the clear and drops a staged document. The applied one stays visible until
    // refresh_enforcement_snapshot.
    void clear_ruleset() override {
        std::lock_guard l(m_);
        staged_.reset();
        cleared_ = true;
    }
    bool refresh_enforcement_snapshot() override {
        std::lock_guard l(m_);
        // The staged document is kept after use, so a second refresh without a new apply gives the
        // same result. After apply then clear there is nothing staged, and the flag empties the
        // applied document.
        if (staged_) document = staged_;
        if (cleared_) {
            document.reset();
            cleared_ = false;
        }
        return document.has_value();
    }
    ipc::BlocklistInstalled install_blocklist(const std::string& category, const std::string& version,
                                              const std::filesystem::path& file, const std::string& sha256) override {
        const std::string content = read_file(file);
        const std::string computed = sha256_hex(content);
        // Checked before anything is stored, so a mismatch leaves the earlier list of that
        // category in place. The comparison is exact, and the computed hash is in lower case.
        if (computed != sha256) {
            const std::string told = "sha256 do artefato não confere: esperado " + sha256;
            throw ipc::StoreRefusal("checksum_mismatch", told, told + ", calculado " + computed);
        }
        std::uint64_t lines = 0;
        // Counts newline characters, so "a\nb\n" gives 2.
        for (char c : content) lines += c == '\n';
        installed_lists[category] = content;
        return {category, version, lines};
    }
    std::optional<std::string> apply_filters() override { return filter_failure; }
    void record_filter_error(const std::string& e) override { last_filter_error = e; }
    std::optional<std::string> remove_filters() override {
        ++filters_removed;
        return std::nullopt;
    }
    void restore_system_dns() override { ++dns_restored; }
    bool record_uninstall_outcome(ipc::protocol::UninstallOutcome outcome) override {
        auto now = clock_.now();
        auto it = outcomes_.find(outcome);
        // An outcome is reported the first time and then after 60 quiet seconds. The time is
        // renewed even when the answer is false: calls at 0, 50, 100 and 160 seconds give true,
        // false, false and true. Each outcome has its own time.
        const bool report = it == outcomes_.end() || now - it->second >= std::chrono::seconds(60);
        outcomes_[outcome] = now;
        return report;
    }
    ipc::CloudSettings cloud_credential() override { return cloud; }
    // The caller gets the lock itself, so it can hold it from reading the settings to storing new
    // ones. cloud_credential and apply_cloud_settings do not lock.
    std::unique_lock<std::mutex> lock_cloud_config() override { return std::unique_lock<std::mutex>(cloud_mutex); }
    void apply_cloud_settings(const ipc::CloudSettings& s) override {
        // Throws before the assignment, so a scripted failure leaves the old settings unchanged.
        if (cloud_store_failure) throw std::runtime_error(*cloud_store_failure);
        cloud = s;
    }

private:
    std::filesystem::path data_dir_;
    ManualClock clock_;
    // Real time, not the manual clock: moving clock() does not change the service's age.
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::atomic<bool> shutdown_{false};
    std::mutex shutdown_m_;
    mutable std::mutex allowed_m_;
    std::mutex hold_m_;
    // Separate from m_, so an apply that waits for another does not block publishing or state
    // reads.
    std::mutex overlap_m_;
    std::condition_variable overlap_cv_;
    int applies_at_once_ = 0;
    std::condition_variable hold_cv_;
    bool hold_ = false;
    bool hold_replay_ = false;
    std::condition_variable shutdown_cv_;
    // Held for changes to subscribers, recorded events and the rule documents. It is not
    // recursive, so a method must release it before calling publish.
    std::mutex m_;
    std::map<std::uint64_t, std::shared_ptr<Channel>> subs_;
    std::uint64_t next_id_ = 0;
    unlock::PinStore pins_;
    std::mutex unlock_m_;
    std::unique_ptr<unlock::UnlockManager> unlock_;
    std::optional<ipc::AppliedDocument> staged_;
    bool cleared_ = false;
    std::map<ipc::protocol::UninstallOutcome, unlock::MonoInstant> outcomes_;
};

}  // namespace murvello_test
