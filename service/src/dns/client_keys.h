#pragma once

// Whose share a UDP sender's queries count against (client_key), remembered for a
// moment. What one look-up of a socket's owner costs is the system's to set,
// and a local user can make it large: the system walks every socket bound to
// the sender's port, and anyone may bind thousands there. A sender that keeps
// sending is therefore looked up once per kKept, not once per query.
//
// A port changes hands only once its sockets close, so a kept answer is
// forgotten as soon as a socket on the sender's port closes (where the system
// tells of closes; elsewhere it holds for kKept). A sender with no owner found
// is asked about again each time: the port may be taken next by anyone.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dns/proxy.h"
#include "platform/socket_owner.h"

namespace murvello_service::dns_proxy {

class ClientKeys {
public:
    using Now = std::chrono::steady_clock::time_point (*)();

    // How long an answer is kept at most.
    static constexpr std::chrono::milliseconds kKept{1000};
    // Senders remembered at most; beyond, the oldest answers are forgotten
    // first (a flood of one-query sockets asks the system each time anyway).
    static constexpr std::size_t kMaxKept = 4096;

    ClientKeys(SocketOwnerLookup lookup, Now now) : lookup_(lookup), now_(now) {}

    // The key of the sender at `client` that sent to `server`.
    std::string key(const SocketAddress& client, const SocketAddress& server);

    // How many times the system was asked.
    std::uint64_t lookups() const { return lookups_; }

private:
    // The two ends as the system names them: family, address, port of each.
    using Ends = std::array<std::uint8_t, 2 * 20>;
    struct Known {
        Ends ends;
        std::string key;
        std::chrono::steady_clock::time_point until;
    };

    void forget_closed(std::chrono::steady_clock::time_point now);
    void make_room(std::chrono::steady_clock::time_point now);

    SocketOwnerLookup lookup_;
    Now now_;
    // By the sender's port (host order), which is what a close names.
    std::unordered_map<std::uint16_t, std::vector<Known>> known_;
    std::size_t kept_ = 0;
    platform::ClosedUdpPorts closed_;
    std::vector<std::uint16_t> closed_ports_;
    std::uint64_t lookups_ = 0;
    // When expired answers are next swept out.
    std::chrono::steady_clock::time_point next_sweep_{};
};

}  // namespace murvello_service::dns_proxy
