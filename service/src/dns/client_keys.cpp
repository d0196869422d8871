#include "dns/client_keys.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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

std::size_t ClientKeys::EndsHash::operator()(const Ends& e) const noexcept {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(e.data()), e.size()));
}

std::string ClientKeys::key(const SocketAddress& client, const SocketAddress& server) {
    Ends ends{};
    put_end(ends.data(), client);
    put_end(ends.data() + 20, server);
    const auto now = now_();
    if (auto it = known_.find(ends); it != known_.end()) {
        if (it->second.until > now) return it->second.key;
        known_.erase(it);
    }
    if (known_.size() >= kMaxKept) make_room(now);
    ++lookups_;
    auto key = client_key(tcp_, client, server, lookup_);
    return known_.insert_or_assign(ends, Known{std::move(key), now + kKept}).first->second.key;
}

// Drops what has expired, and when that is not enough, the older half.
void ClientKeys::make_room(std::chrono::steady_clock::time_point now) {
    std::erase_if(known_, [&](const auto& entry) { return entry.second.until <= now; });
    if (known_.size() < kMaxKept) return;
    std::vector<std::chrono::steady_clock::time_point> untils;
    untils.reserve(known_.size());
    for (const auto& [ends, known] : known_) untils.push_back(known.until);
    auto middle = untils.begin() + static_cast<std::ptrdiff_t>(untils.size() / 2);
    std::nth_element(untils.begin(), middle, untils.end());
    const auto cut = *middle;
    std::erase_if(known_, [&](const auto& entry) { return entry.second.until <= cut; });
}

}  // namespace murvello_service::dns_proxy
