#pragma once

#include "platform/net.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/config.h"

namespace murvello_service::dns_proxy {

// An IPv4 or IPv6 address with a port.
class SocketAddress {
public:
    SocketAddress() = default;

    // "1.2.3.4:53" or "[::1]:53"; nothing for anything else.
    static std::optional<SocketAddress> parse(const std::string& text);
    static SocketAddress from_sockaddr(const sockaddr* sa, socklen_t len);
    static SocketAddress from_config(const config::SocketAddress& address);
    // The unspecified address of the same family with port 0.
    SocketAddress unspecified_like() const;
    SocketAddress with_port(std::uint16_t port) const;

    int family() const { return storage_.ss_family; }
    std::uint16_t port() const;
    std::string ip_text() const;    // "127.0.0.1", "::1"
    std::string to_string() const;  // "127.0.0.1:53", "[::1]:53"

    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t len() const { return len_; }

    bool operator==(const SocketAddress& other) const { return to_string() == other.to_string(); }
    // The same family and IP address, whatever the ports.
    bool same_host(const SocketAddress& other) const;
    // Any of 127.0.0.0/8 (also as an IPv4-mapped IPv6 address) or ::1.
    bool is_loopback() const;
    // 0.0.0.0 or ::, whatever the port.
    bool is_unspecified() const;

private:
    sockaddr_storage storage_{};
    socklen_t len_ = 0;
};

// Room for one datagram of a batch receive, and what arrived in it.
struct DatagramSlot {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    bool truncated = false;  // longer than capacity; the bytes are not usable
    SocketAddress from;
    // The address the datagram was sent to, without a port, where the socket
    // reports it (receive_destinations); unset (family AF_UNSPEC) otherwise.
    SocketAddress to;
};

// The text of a system error code.
std::string system_error_text(int code);

// One socket, closed when the object goes. I/O calls return false (or nothing)
// and leave the system error in last_error().
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket udp(int family);
    // A UDP socket whose calls never wait (for sockets watched with epoll).
    static Socket udp_nonblocking(int family);
    static Socket tcp(int family);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int last_error() const { return error_; }
    std::string last_error_text() const { return system_error_text(error_); }
    void close();
    // Wakes the thread that reads this connection; any thread may call it.
    void shutdown_both();

    bool bind(const SocketAddress& address);
    // Lets a listener take a port that closed connections still hold (Linux's
    // SO_REUSEADDR; Windows allows that already, and its option of that name
    // would let another program take the port over).
    bool set_reuse_address();
    bool listen(int backlog);
    // Listens with the longest queue of connections not yet accepted that the
    // system allows: a burst of connections then waits there for the accept
    // loop instead of being dropped by the system before the proxy sees them.
    bool listen_widest();
    bool connect(const SocketAddress& address);
    bool connect(const SocketAddress& address, std::chrono::milliseconds timeout);
    bool set_recv_timeout(std::chrono::milliseconds timeout);
    bool set_send_timeout(std::chrono::milliseconds timeout);
    bool set_nonblocking(bool on);
    std::optional<SocketAddress> local_address();
    std::optional<SocketAddress> peer_address();

    // Datagrams. recv_from reports a datagram larger than the buffer as EMSGSIZE.
    std::optional<std::size_t> recv_from(std::uint8_t* buffer, std::size_t size, SocketAddress& from);
    std::optional<std::size_t> recv(std::uint8_t* buffer, std::size_t size);
    // Has recv_many report each datagram's destination address: a socket
    // bound to a wildcard address learns which of its addresses a client
    // sent to. False where the system cannot, as on Windows here.
    bool receive_destinations();
    // Fills up to slots.size() datagrams in one call, waiting (up to the
    // receive timeout) only for the first. Returns how many slots were filled.
    std::optional<std::size_t> recv_many(std::span<DatagramSlot> slots);
    bool send(const std::uint8_t* data, std::size_t size);
    bool send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to);
    // For a socket that several threads send on: returns 0 or the system
    // error, and leaves last_error() alone.
    int send_to_shared(const std::uint8_t* data, std::size_t size, const SocketAddress& to) const;
    // Sends several datagrams (one system call for a burst where the system
    // allows it). For each datagram that could not be sent, calls
    // failed(index, error).
    struct Outgoing {
        const std::uint8_t* data;
        std::size_t size;
        const SocketAddress* to;
        // The address to send from (its port is not used), for a socket
        // bound to a wildcard address: a client that connected its socket
        // takes replies only from the address it asked. Null, or unset: the
        // system's choice. Ignored where the system cannot receive
        // destinations either (receive_destinations).
        const SocketAddress* from = nullptr;
    };
    template <typename Failed>
    void send_many_shared(std::span<const Outgoing> datagrams, Failed&& failed) const {
        std::size_t done = 0;
        while (done < datagrams.size()) {
            int err = 0;
            const std::size_t sent = send_batch(datagrams.subspan(done), err);
            done += sent;
            if (err != 0) failed(done++, err);
        }
    }

    // Streams.
    std::optional<Socket> accept();
    // As accept, also giving the peer's address (in the same call).
    std::optional<Socket> accept(SocketAddress& peer);
    // Waits up to `timeout` for something to read (for a listener: a
    // connection to accept); false at the time-out or on an error.
    bool wait_readable(std::chrono::milliseconds timeout);
    // Reads exactly size bytes; false on error, timeout or the peer closing first
    // (last_error() is 0 then).
    bool read_exact(std::uint8_t* buffer, std::size_t size);
    // As read_exact, but fails with ETIMEDOUT once `deadline` has passed,
    // however the bytes trickle in.
    bool read_exact_until(std::uint8_t* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline);
    bool write_all(const std::uint8_t* data, std::size_t size);
    // Copies up to `size` bytes that have already arrived, leaving them to be
    // read; 0 when none have. Never waits.
    std::size_t peek_arrived(std::uint8_t* buffer, std::size_t size);
    // Whether the peer has already closed or reset the connection with
    // nothing left to read. Never waits.
    bool peer_gone();
    // peer_gone and peek_arrived in one look (one system call where the
    // system allows it): whether the peer has gone, else how many bytes have
    // arrived, copied into `buffer` and left to be read. Never waits.
    struct Arrived {
        bool gone = false;
        std::size_t bytes = 0;
    };
    Arrived look(std::uint8_t* buffer, std::size_t size);

private:
    // Sends from the front of `datagrams`; returns how many went out. When the
    // next one failed, err holds its error.
    std::size_t send_batch(std::span<const Outgoing> datagrams, int& err) const;

    int fd_ = -1;
    int error_ = 0;
};

}  // namespace murvello_service::dns_proxy
