/*
 * Keeps the latest value of an account stream beside a failure flag, and calls back when that flag
 * is raised or cleared.
 */
#include "features/presentation/account_feed.h"

#include <utility>

#include "core/state/stream_failures.h"

namespace murvello {

AccountFeed::AccountFeed(Stream<std::optional<AccountProfile>> source, std::function<void()> changed)
    : source_(std::move(source)), changed_(std::move(changed)) {
    listen();
}

void AccountFeed::listen() {
    subscription_ = listenWithFailures<std::optional<AccountProfile>>(
        source_,
        [this](const std::optional<AccountProfile>& account) {
            account_ = account;
            if (std::exchange(failed_, false)) changed_();
        },
        [this](std::exception_ptr) {
            failed_ = true;
            changed_();
        });
}

void AccountFeed::retry() {
    const bool wasFailed = std::exchange(failed_, false);
    listen();
    // A failure delivered inside listen() has already called changed_, so only a cleared failure
    // is announced here.
    if (wasFailed && !failed_) changed_();
}

}  // namespace murvello
