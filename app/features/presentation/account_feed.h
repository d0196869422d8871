#pragma once

// The signed-in account as a screen's port holds it: the latest profile, and
// whether reading it failed. A failure does not end the stream, so a value
// that follows clears it; a retry listens again from the start.

#include <functional>
#include <optional>

#include "core/contracts/account_values.h"
#include "core/state/stream.h"

namespace murvello {

class AccountFeed {
public:
    // `changed` hears a failure, and the value or retry that ends one; a new
    // profile alone is read when the screen next asks.
    AccountFeed(Stream<std::optional<AccountProfile>> source, std::function<void()> changed);
    AccountFeed(const AccountFeed&) = delete;
    AccountFeed& operator=(const AccountFeed&) = delete;

    const std::optional<AccountProfile>& account() const { return account_; }
    bool failed() const { return failed_; }
    void retry();

private:
    void listen();

    Stream<std::optional<AccountProfile>> source_;
    std::function<void()> changed_;
    std::optional<AccountProfile> account_;
    bool failed_ = false;
    // Last, so it stops listening before the fields its listener writes go.
    Subscription subscription_;
};

}  // namespace murvello
