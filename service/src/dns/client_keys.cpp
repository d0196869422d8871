#include "dns/client_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/socket_endpoint.h"

namespace murvello_service::dns_proxy {

namespace {

void put_end(std::uint8_t* out, const SocketAddress& address) {
    const auto e = platform::socket_endpoint(address.sa());
    out[0] = static_cast<std::uint8_t>(e.family == AF_INET ? 4 : e.family == AF_INET6 ? 6 : 0);
    std::memcpy(out + 1, e.address.data(), e.address.size());
    std::memcpy(out + 17, &e.port, sizeof e.port);
}

}  // namespace

std::string ClientKeys::key(const SocketAddress& client, const SocketAddress& server) {
    Ends ends{};
    put_end(ends.data(), client);
    put_end(ends.data() + 20, server);
    const auto now = now_();
    forget_closed(now);
    const auto port = client.port();
    if (auto it = known_.find(port); it != known_.end()) {
        auto& list = it->second;
        for (auto k = list.begin(); k != list.end(); ++k) {
            if (k->ends != ends) continue;
            if (k->until > now) return k->key;
            list.erase(k);
            --kept_;
            break;
        }
        if (list.empty()) known_.erase(it);
    }
    // Watching starts before the system is asked, so a close that comes
    // after its answer is heard of. Where closes cannot be heard of, answers
    // are kept for their moment only.
    closed_.start();
    ++lookups_;
    auto key = client_key(false, client, server, lookup_);
    if (key == kUnownedClient) return key;
    if (kept_ >= kMaxKept) make_room(now);
    known_[port].push_back(Known{ends, key, now + kKept});
    ++kept_;
    return key;
}

void ClientKeys::forget_closed(std::chrono::steady_clock::time_point now) {
    if (now >= next_sweep_) {
        next_sweep_ = now + kKept;
        make_room(now);
    }
    if (!closed_.watching()) return;
    closed_ports_.clear();
    if (!closed_.take(closed_ports_)) {
        // Some closes went unheard (or the watch failed): no answer can be trusted.
        known_.clear();
        kept_ = 0;
    } else {
        for (const auto port : closed_ports_) {
            if (auto it = known_.find(port); it != known_.end()) {
                kept_ -= it->second.size();
                known_.erase(it);
            }
        }
    }
    // Nothing kept: the system need not tell of closes meanwhile.
    if (kept_ == 0) closed_.stop();
}

// Drops what has expired, and when that leaves no room, the older half.
void ClientKeys::make_room(std::chrono::steady_clock::time_point now) {
    auto drop = [&](auto&& gone) {
        for (auto it = known_.begin(); it != known_.end();) {
            auto& list = it->second;
            const auto before = list.size();
            std::erase_if(list, gone);
            kept_ -= before - list.size();
            it = list.empty() ? known_.erase(it) : std::next(it);
        }
    };
    drop([&](const Known& k) { return k.until <= now; });
    if (kept_ < kMaxKept) return;
    std::vector<std::chrono::steady_clock::time_point> untils;
    untils.reserve(kept_);
    for (const auto& [port, list] : known_) {
        for (const auto& k : list) untils.push_back(k.until);
    }
    auto middle = untils.begin() + static_cast<std::ptrdiff_t>(untils.size() / 2);
    std::nth_element(untils.begin(), middle, untils.end());
    const auto cut = *middle;
    drop([&](const Known& k) { return k.until <= cut; });
}

}  // namespace murvello_service::dns_proxy
