#pragma once

// Whose share a sender's queries count against (client_key), remembered for a
// moment. What one look-up of a socket's owner costs is the system's to set,
// and a local user can make it large: the system walks every socket bound to
// the sender's port, and anyone may bind thousands there. A sender that keeps
// sending is therefore looked up once per kKept, not once per query.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "dns/proxy.h"

namespace murvello_service::dns_proxy {

class ClientKeys {
public:
    using Now = std::chrono::steady_clock::time_point (*)();

    // How long an answer is kept. Short: a port let go by one user and taken
    // by another within it still counts as the first user's.
    static constexpr std::chrono::milliseconds kKept{1000};
    // Senders remembered at most; beyond, the oldest answers are forgotten
    // first (a flood of one-query sockets asks the system each time anyway).
    static constexpr std::size_t kMaxKept = 4096;

    ClientKeys(bool tcp, SocketOwnerLookup lookup, Now now) : tcp_(tcp), lookup_(lookup), now_(now) {}

    // The key of the sender at `client` that sent to `server`.
    std::string key(const SocketAddress& client, const SocketAddress& server);

    // How many times the system was asked.
    std::uint64_t lookups() const { return lookups_; }

private:
    // The two ends as the system names them: family, address, port of each.
    using Ends = std::array<std::uint8_t, 2 * 20>;
    struct EndsHash {
        std::size_t operator()(const Ends& e) const noexcept;
    };
    struct Known {
        std::string key;
        std::chrono::steady_clock::time_point until;
    };

    void make_room(std::chrono::steady_clock::time_point now);

    bool tcp_;
    SocketOwnerLookup lookup_;
    Now now_;
    std::unordered_map<Ends, Known, EndsHash> known_;
    std::uint64_t lookups_ = 0;
};

}  // namespace murvello_service::dns_proxy
