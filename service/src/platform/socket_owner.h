#pragma once

// Who holds a local socket: the DNS proxy keys each local user's share by the
// user whose process sent a query, found through the sending socket.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"

namespace murvello_service::platform {

enum class SocketTransport { udp, tcp };

// The user owning the socket on this machine whose own address is `client`
// (address and port): for UDP the socket bound there; for TCP the connection
// from `client` to `server`. Linux gives "uid:" and the number, Windows the
// owning process's user as "sid:" and its SID. Nothing when no such socket is
// found (already closed) or the system cannot tell.
std::optional<std::string> socket_owner(SocketTransport transport, const sockaddr* client, const sockaddr* server);

// Tells which local UDP ports have had a socket closed: a port's owner, once
// looked up, holds only until a socket on that port closes, since another
// user may take the port next. Watching costs the system a message for every
// UDP socket closed on the machine, so it runs only while answers are kept.
class ClosedUdpPorts {
public:
    ClosedUdpPorts() = default;
    ~ClosedUdpPorts() { stop(); }
    ClosedUdpPorts(const ClosedUdpPorts&) = delete;
    ClosedUdpPorts& operator=(const ClosedUdpPorts&) = delete;

    // Starts watching (nothing to do when it already does); false when the
    // system cannot tell, as on Windows or without the right to listen.
    bool start();
    void stop();
    bool watching() const { return fd_ >= 0; }
    // Appends the local ports (host order) of the UDP sockets closed since
    // the last call, or since start(). False when the system may have
    // dropped some of its messages: any port may have been let go then.
    bool take(std::vector<std::uint16_t>& ports);

private:
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
};

#ifndef _WIN32
// The owner's uid as a table in /proc/net/{udp,tcp}{,6}'s text names it (the
// table of `client`'s family): how the owner is found where the kernel's
// socket diagnostics are not available. Nothing when no row is the socket;
// rows that cannot be read are passed over.
std::optional<std::uint32_t> owner_in_proc_table(std::istream& table, SocketTransport transport,
                                                 const sockaddr* client, const sockaddr* server);
#endif

#ifdef _WIN32
// The process that IP Helper's table names for the socket (0 when it names
// none, as wine does for its own sockets); nothing when the socket is not in
// the table.
std::optional<std::uint32_t> socket_owning_pid(SocketTransport transport, const sockaddr* client,
                                               const sockaddr* server);
#endif

}  // namespace murvello_service::platform
