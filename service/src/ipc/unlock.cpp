// Unlock friction: pending unlocks, single-use tokens and the proof check.
#include "ipc/unlock.h"

#include "ipc/log.h"
#include "ipc/text.h"

#include <algorithm>

namespace murvello_service::ipc::unlock {

using nlohmann::json;

namespace {

// An entry in pending_ lives for max(delay, floor) plus the grace: no delay gives 180 + 120 = 300
// s, a 600 s delay gives 720 s. The grace must exceed the time between ticks, since tick() prunes
// before it hands out tokens.
constexpr auto kPendingGrace = std::chrono::seconds(120);
constexpr auto kPendingFloor = std::chrono::seconds(180);

}  // namespace

std::string_view friction_name(FrictionType type) {
    switch (type) {
        case FrictionType::none: return "none";
        case FrictionType::delay: return "delay";
        case FrictionType::pin: return "pin";
    }
    return "none";
}

std::string random_token_hex() { return text::random_hex_32(); }

bool PendingUnlock::delay_elapsed(MonoInstant now) const {
    // A zero delay is marked ready at the start, and tick() sets ready once it has issued, so a
    // wait yields one token.
    return kind == FrictionType::delay && !ready && now - started >= delay;
}

void UnlockManager::prune_pending() {
    const MonoInstant now = clock_();
    std::erase_if(pending_, [&](const auto& entry) {
        const auto& p = entry.second;
        return now - p.started > std::max<std::chrono::seconds>(p.delay, kPendingFloor) + kPendingGrace;
    });
}

void UnlockManager::prune_tokens() {
    const MonoInstant now = clock_();
    std::erase_if(tokens_, [&](const auto& entry) {
        // A token exactly 120 s old is still alive; check_proof() uses the same comparison, and
        // the two must stay in step.
        return entry.second.used || now - entry.second.issued > kTokenLifetime;
    });
}

void UnlockManager::prune() {
    prune_pending();
    prune_tokens();
}

std::string UnlockManager::issue_token(bool pin_verified) {
    std::string token = random_token_hex();
    tokens_[token] = UnlockToken{clock_(), pin_verified, false};
    return token;
}

BeginResult UnlockManager::begin_unlock(bool parental, const std::optional<Friction>& friction, const PinStore& pins) {
    prune();
    const MonoInstant now = clock_();
    // A lock from wrong PINs refuses every kind of unlock here, including those that need no PIN.
    if (auto left = time_until(locked_until_, now)) {
        throw UnlockFailure({UnlockErrorKind::LockedOut, seconds_to_wait(*left)});
    }
    // Stale entries were pruned above, so the cap of 32 counts live ones; dropping the one started
    // first makes room for the new entry.
    if (pending_.size() >= kMaxPending) {
        auto oldest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.started < b.second.started;
        });
        pending_.erase(oldest);
    }
    BeginResult out;
    const FrictionType type = friction ? friction->type : FrictionType::none;
    // Parental wins over the friction setting: parental with a 30 s delay asks for the PIN and
    // leaves delay_seconds at 0.
    if (parental || type == FrictionType::pin) {
        out.kind = FrictionType::pin;
        if (!pins.has_document_verifier() && !pins.has_local_verifier()) {
            throw UnlockFailure({UnlockErrorKind::PinNotSet});
        }
    } else if (type == FrictionType::delay) {
        out.kind = FrictionType::delay;
        out.delay_seconds = friction->seconds.value_or(0);
    } else {
        out.kind = FrictionType::none;
    }
    out.nonce = random_token_hex();
    // With nothing to wait for, the token goes out in this reply. A running delay gets its token
    // from tick(), a PIN unlock from verify_pin().
    const bool ready = out.kind == FrictionType::none || (out.kind == FrictionType::delay && out.delay_seconds == 0);
    if (ready) out.token = issue_token(false);
    log::info(log::kUnlock, "desbloqueio iniciado",
              {{"requisito", friction_name(out.kind)}, {"espera_segundos", out.delay_seconds}});
    pending_[out.nonce] = PendingUnlock{out.nonce, now, std::chrono::seconds(out.delay_seconds), ready, out.kind};
    return out;
}

void UnlockManager::check_proof(const std::optional<protocol::UnlockProof>& proof, FrictionType requirement,
                                const PinStore& pins) {
    prune();
    if (requirement == FrictionType::none) return;
    if (!proof) throw UnlockFailure({UnlockErrorKind::ProofRequired});
    // A correct PIN meets a delay requirement too, and no token is spent; a wrong one leaves by
    // exception.
    if (proof->kind == protocol::ProofKind::pin) {
        if (!proof->pin) throw UnlockFailure({UnlockErrorKind::ProofRequired});
        verify_pin_with_backoff(pins, *proof->pin);
        return;
    }
    if (!proof->token) throw UnlockFailure({UnlockErrorKind::ProofRequired});
    auto it = tokens_.find(*proof->token);
    // prune() has already dropped used and expired tokens; the clock is read again here, so one
    // that expires in between is refused as well.
    if (it == tokens_.end() || it->second.used || clock_() - it->second.issued > kTokenLifetime) {
        throw UnlockFailure({UnlockErrorKind::ProofInvalid});
    }
    // Refused before the token is marked used, so a token from a delay can still serve a request
    // that asks for less.
    if (requirement == FrictionType::pin && !it->second.pin_verified) {
        throw UnlockFailure({UnlockErrorKind::ProofRequired});
    }
    it->second.used = true;
}

std::string UnlockManager::verify_pin(const PinStore& pins, std::string_view pin) {
    prune();
    // Throws on a wrong PIN, so a token with pin_verified set is issued only after a passed check.
    verify_pin_with_backoff(pins, pin);
    return issue_token(true);
}

std::vector<UnlockManager::Ready> UnlockManager::tick() {
    prune();
    const MonoInstant now = clock_();
    std::vector<Ready> out;
    for (auto& [nonce, p] : pending_) {
        if (!p.delay_elapsed(now)) continue;
        // tokens_ is a separate map, so issuing does not disturb the walk over pending_. The entry
        // stays, marked ready, until it is pruned or evicted.
        std::string token = issue_token(false);
        p.ready = true;
        out.push_back(Ready{nonce, std::move(token), static_cast<std::uint64_t>(p.delay.count())});
    }
    return out;
}

json unlock_status_json(const PendingUnlock& p, MonoInstant now) {
    // Nanoseconds on both sides keep the fraction: 9.4 s into a 10 s delay leaves 0.6 s, reported
    // as 1.
    const auto passed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - p.started);
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(p.delay);
    std::int64_t remaining = 0;
    // Rounded up: a delay in its last second does not read 0 while not ready.
    if (passed < delay) remaining = std::chrono::ceil<std::chrono::seconds>(delay - passed).count();
    return json{{"delay_seconds", p.delay.count()},
                {"nonce", p.nonce},
                {"ready", p.ready},
                {"remaining_seconds", remaining},
                {"requirement", friction_name(p.kind)}};
}

json UnlockManager::status_json() const {
    const MonoInstant now = clock_();
    json pending = json::array();
    for (const auto& [nonce, p] : pending_) pending.push_back(unlock_status_json(p, now));
    json locked = nullptr;
    if (auto left = time_until(locked_until_, now)) {
        // Rounded up, like the wait named in the refusal: a lock in its last
        // second still reads as locked.
        locked = std::chrono::ceil<std::chrono::seconds>(*left).count();
    }
    return json{{"failed_attempts", consecutive_failures_}, {"locked_for_seconds", locked}, {"pending", pending}};
}

}  // namespace murvello_service::ipc::unlock
