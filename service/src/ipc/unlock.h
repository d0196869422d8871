#pragma once

#include "ipc/protocol.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace murvello_service::ipc::unlock {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

// ---- failures ----------------------------------------------------------------

enum class UnlockErrorKind { ProofRequired, ProofInvalid, PinNotSet, LockedOut, PinTooShort, PinTooLong, Internal };

struct UnlockError {
    UnlockErrorKind kind = UnlockErrorKind::Internal;
    std::uint64_t seconds = 0;  // LockedOut: whole seconds left (at least 1)

    std::string_view code() const;
    std::string message() const;
};

// Thrown by the operations of this module; request dispatch turns it into a reply.
class UnlockFailure : public std::exception {
public:
    explicit UnlockFailure(UnlockError e) : error_(e), text_(e.message()) {}
    const UnlockError& error() const { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    UnlockError error_;
    std::string text_;
};

inline constexpr std::size_t kMinPinChars = 6;
inline constexpr std::size_t kMaxPinBytes = 128;

// ---- verifiers (hashing and the two verifier files) ---------------------------

// Argon2id, v=19, m=65536, t=3, p=1, 16-byte salt, 32-byte hash, as a PHC string.
// Throws UnlockFailure (PinTooLong, PinTooShort, Internal).
// At most kConcurrentHashes run at once; further callers wait their turn, in
// the order they came.
std::string hash_pin(std::string_view pin);

// Each hash holds its 64 MiB for its whole run: a client can ask for as many as
// it likes (hashing asks for no proof), so the service's memory is bounded by
// how many run at once, not by how many are asked for. (Checking a PIN runs
// under the unlock manager's lock, one check at a time, beside these.)
inline constexpr std::size_t kConcurrentHashes = 2;

struct StoredPin {
    std::string argon2_hash;
    std::chrono::system_clock::time_point updated_at;
};

// The text of a verifier file: pretty-printed, two-space indentation, no final newline.
std::string write_stored_pin(const StoredPin& record);
// Reads a verifier file; nothing (and a log record naming `label`) when it is
// missing or unreadable.
std::optional<StoredPin> load_stored_pin(const std::filesystem::path& path, std::string_view label);

// Writes a data file so that a crash never leaves it half written. The service
// core hands in its atomic writer; tests hand in their own.
using FileWriter = std::function<void(const std::filesystem::path&, const std::string&)>;
// The service's own: paths::write_file_atomic.
FileWriter data_file_writer();

// The local verifier (pin.json) and the document verifier (parental-pin.json),
// each behind its own reader-writer lock.
class PinStore {
public:
    explicit PinStore(std::filesystem::path pin_path, FileWriter writer = data_file_writer());

    // Hashes and stores a new local verifier; returns it. Throws UnlockFailure.
    std::string set_pin(std::string_view pin);
    // With a verifier: stores it as the document verifier; without: removes it.
    // Throws ServiceError on an I/O failure (the slot keeps its content).
    void store_verifier(const std::optional<std::string>& verifier);

    bool has_local_verifier() const;
    bool has_document_verifier() const;
    // The verifier a PIN is checked against: the document's when held, else the local one.
    std::optional<std::string> effective_verifier() const;

    // Held by a whole set_pin request, from its proof check to the new verifier
    // being in place, so that two requests cannot both skip the proof that the
    // first one's PIN makes necessary. Taken before the UnlockManager lock.
    std::unique_lock<std::mutex> serialise_changes() { return std::unique_lock(changes_mutex_); }

    const std::filesystem::path& pin_path() const { return pin_path_; }
    const std::filesystem::path& parental_path() const { return parental_path_; }

private:
    std::filesystem::path pin_path_;
    std::filesystem::path parental_path_;
    FileWriter writer_;
    mutable std::shared_mutex local_mutex_;
    std::optional<StoredPin> local_;
    mutable std::shared_mutex document_mutex_;
    std::optional<StoredPin> document_;
    // Concurrent set_pin calls are serialised so that pin.json and the local slot
    // always end with the same verifier.
    std::mutex set_pin_mutex_;
    std::mutex changes_mutex_;
};

// Checks a PIN against the effective verifier without counting. Throws
// UnlockFailure (PinTooLong, PinNotSet, Internal, ProofInvalid).
void verify_against_verifier(const PinStore& pins, std::string_view pin);

// ---- the unlock manager: attempts, lock, pending unlocks, tokens --------------

enum class FrictionType { none = 0, delay = 1, pin = 2 };
std::string_view friction_name(FrictionType type);

struct Friction {
    FrictionType type = FrictionType::none;
    std::optional<std::uint32_t> seconds;
};

struct PendingUnlock {
    std::string nonce;
    MonoInstant started;
    std::chrono::seconds delay{0};
    bool ready = false;
    FrictionType kind = FrictionType::none;

    bool delay_elapsed(MonoInstant now) const;
};

struct UnlockToken {
    MonoInstant issued;
    bool pin_verified = false;
    bool used = false;
};

struct BruteforceReport {
    bool pending = false;
    std::uint32_t count = 0;
};

struct StoredAttempts {
    std::uint32_t consecutive_failures = 0;
};

std::string write_stored_attempts(std::uint32_t consecutive_failures, std::chrono::system_clock::time_point at);

// Lock length after the failure that brought the counter to n (zero under 6).
std::chrono::seconds lock_for_failures(std::uint32_t n);

struct BeginResult {
    std::string nonce;
    std::optional<std::string> token;
    std::uint64_t delay_seconds = 0;
    FrictionType kind = FrictionType::none;
};

inline constexpr std::size_t kMaxPending = 32;
inline constexpr auto kTokenLifetime = std::chrono::seconds(120);
inline constexpr std::uint32_t kFreeAttempts = 5;

// Not thread-safe by itself: the service state keeps it behind one mutex and
// every operation runs under that lock.
class UnlockManager {
public:
    using Clock = std::function<MonoInstant()>;

    // Loads the counter from `attempts_path` and re-arms the lock it implies.
    explicit UnlockManager(std::filesystem::path attempts_path, FileWriter writer = data_file_writer(),
                           Clock clock = MonoClock::now);

    BeginResult begin_unlock(bool parental, const std::optional<Friction>& friction, const PinStore& pins);
    void check_proof(const std::optional<protocol::UnlockProof>& proof, FrictionType requirement,
                     const PinStore& pins);
    std::string verify_pin(const PinStore& pins, std::string_view pin);
    std::string issue_token(bool pin_verified);
    void prune_pending();
    void prune_tokens();
    void prune();

    // One tick: issues tokens for waits that have run out; returns them.
    struct Ready {
        std::string nonce;
        std::string token;
        std::uint64_t delay_seconds;
    };
    std::vector<Ready> tick();

    // PIN check with the attempt counter and back-off. Throws UnlockFailure.
    void verify_pin_with_backoff(const PinStore& pins, std::string_view pin);
    void save_attempts();

    // Takes the waiting brute-force report and clears it.
    BruteforceReport take_bruteforce_report();

    // The unlock part of the state report (without pruning).
    nlohmann::json status_json() const;

    std::uint32_t consecutive_failures() const { return consecutive_failures_; }
    std::optional<MonoInstant> locked_until() const { return locked_until_; }
    const std::map<std::string, PendingUnlock>& pending() const { return pending_; }
    const std::map<std::string, UnlockToken>& tokens() const { return tokens_; }
    MonoInstant now() const { return clock_(); }

private:
    std::filesystem::path attempts_path_;
    FileWriter writer_;
    Clock clock_;
    std::optional<MonoInstant> locked_until_;
    std::uint32_t consecutive_failures_ = 0;
    BruteforceReport bruteforce_report_;
    std::map<std::string, PendingUnlock> pending_;
    std::map<std::string, UnlockToken> tokens_;
};

// The whole seconds a client must wait out `left`: rounded up, so that one that
// waits as told is not refused again; at least 1.
std::uint64_t seconds_to_wait(std::chrono::nanoseconds left);

// Time left until `deadline`, or nothing when absent or reached.
std::optional<std::chrono::nanoseconds> time_until(const std::optional<MonoInstant>& deadline, MonoInstant now);

// The state report's object for one pending unlock.
nlohmann::json unlock_status_json(const PendingUnlock& pending, MonoInstant now);

// 64 lowercase hexadecimal characters from 32 secure random bytes.
std::string random_token_hex();

}  // namespace murvello_service::ipc::unlock
