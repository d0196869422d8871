/*
 * Turns text, config values and raw sockaddr data into IPv4 or IPv6 addresses with a port, and
 * carries out the socket operations that need nothing system-specific beyond the sys:: helpers. An
 * address holds its bytes in one sockaddr_storage together with the length the system calls want,
 * and its methods pick the sockaddr_in or sockaddr_in6 view by family. Socket operations hand the
 * descriptor to the system through sys::native; when binding, connecting, sending or an exact read
 * fails, the code goes into error_ and the caller gets false. The exact reads and write_all loop
 * until the whole size is done, so a partial transfer does not pass for success.
 */
#include "dns/socket.h"

#include "platform/socket_system.h"
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murvello_service::dns_proxy {

namespace {

// Accepts one to five decimal digits, so signs, spaces and an empty port fail, and writes port
// only on success. Five digits keep value at 99999 or less, so the sum cannot overflow before the
// range check. "65535" passes, "65536" fails and "00053" gives 53.
bool parse_port(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

// The first character picks the family: '[' means IPv6 in brackets, anything else is tried as
// IPv4. inet_pton takes literal addresses only, so a host name gives nothing and no lookup takes
// place.
std::optional<SocketAddress> SocketAddress::parse(const std::string& text) {
    SocketAddress out;
    std::uint16_t port = 0;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // A colon must follow the bracket, so "[::1]" and "[::1]53" fail here. In "[::1]:53" close
        // is 4, the colon is at 5 and the port text starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &sin6.sin6_addr) != 1) return std::nullopt;
        std::memcpy(&out.storage_, &sin6, sizeof sin6);
        out.len_ = sizeof sin6;
        return out;
    }
    // Splits at the last colon. An IPv6 address without brackets, such as "::1:53", leaves "::1"
    // as the host, which the AF_INET conversion refuses.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || !parse_port(text.substr(colon + 1), port)) return std::nullopt;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &sin.sin_addr) != 1) return std::nullopt;
    std::memcpy(&out.storage_, &sin, sizeof sin);
    out.len_ = sizeof sin;
    return out;
}

// The copy is cut to the size of storage_, so a larger length cannot write past it. With a length
// of 0 the family stays AF_UNSPEC from the zeroed storage.
SocketAddress SocketAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    SocketAddress out;
    const auto n = std::min<socklen_t>(len, sizeof out.storage_);
    std::memcpy(&out.storage_, sa, n);
    out.len_ = n;
    return out;
}

SocketAddress SocketAddress::from_config(const config::SocketAddress& address) {
    SocketAddress out;
    out.len_ = address.to_sockaddr(out.storage_);
    return out;
}

SocketAddress SocketAddress::unspecified_like() const {
    SocketAddress out;
    if (family() == AF_INET6) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_any;
        std::memcpy(&out.storage_, &sin6, sizeof sin6);
        out.len_ = sizeof sin6;
    } else {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        std::memcpy(&out.storage_, &sin, sizeof sin);
        out.len_ = sizeof sin;
    }
    return out;
}

// Changes a copy, so this address keeps its own port. On an unset address the family stays
// AF_UNSPEC, and port() still answers 0 on the result.
SocketAddress SocketAddress::with_port(std::uint16_t port) const {
    SocketAddress out = *this;
    if (family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&out.storage_)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&out.storage_)->sin_port = htons(port);
    }
    return out;
}

bool SocketAddress::same_host(const SocketAddress& other) const {
    if (family() != other.family()) return false;
    if (family() == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.storage_)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr.s_addr;
    }
    // Reached when both addresses have the same family but neither IPv4 nor IPv6, for instance
    // when both are unset.
    return true;
}

bool SocketAddress::is_unspecified() const {
    if (family() == AF_INET) return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr == 0;
    if (family() != AF_INET6) return false;
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr.s6_addr;
    for (int i = 0; i < 16; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

bool SocketAddress::is_loopback() const {
    if (family() == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr) >> 24) == 127;
    }
    if (family() != AF_INET6) return false;
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr.s6_addr;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // A mapped address carries its IPv4 octets in bytes 12 to 15, so b[12] is the first octet and
    // settles the answer without the ::1 test below.
    if (std::memcmp(b, kMapped, 12) == 0) return b[12] == 127;
    for (int i = 0; i < 15; ++i) {
        if (b[i] != 0) return false;
    }
    return b[15] == 1;
}

// The result is in host byte order. 0 can mean port 0 or an unset address, so family() is needed
// to tell them apart.
std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    return 0;
}

// The zeroed buffer makes the result an empty string for an unset address. INET6_ADDRSTRLEN is the
// longer of the two text sizes, so it has room for IPv4 too.
std::string SocketAddress::ip_text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf, sizeof buf);
    } else if (family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
    }
    return buf;
}

// operator== compares this text, so what it leaves out, such as the IPv6 scope id, does not tell
// two addresses apart. An unset address gives ":0".
std::string SocketAddress::to_string() const {
    std::string out;
    if (family() == AF_INET6) {
        out.append("[").append(ip_text()).append("]");
    } else {
        out.append(ip_text());
    }
    out.append(":").append(std::to_string(port()));
    return out;
}

// ---- Socket: the logic both systems share (socket_system.h) -------------------

Socket& Socket::operator=(Socket&& other) noexcept {
    // The old descriptor is closed before it is overwritten, or it would leak, and other gives up
    // its own so that its destructor does not close it. Without the self check, close() would drop
    // the very socket that is to be kept.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

bool Socket::bind(const SocketAddress& address) {
    // The option has to be set before ::bind. With it on, [::] takes no IPv4 clients, and a
    // separate IPv4 socket can use the same port.
    if (address.family() == AF_INET6) {
        // A listener on an IPv6 address serves that address only.
        int on = 1;
        ::setsockopt(sys::native(fd_), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (::bind(sys::native(fd_), address.sa(), address.len()) != 0) {
        error_ = sys::last_error();
        return false;
    }
    return true;
}

bool Socket::listen(int backlog) {
    if (::listen(sys::native(fd_), backlog) != 0) {
        error_ = sys::last_error();
        return false;
    }
    return true;
}

bool Socket::listen_widest() { return listen(sys::kWidestBacklog); }

bool Socket::wait_readable(std::chrono::milliseconds timeout) {
    // The cap keeps the cast within an int. A timeout of 90 seconds therefore ends after 60 with
    // false, and a time-out leaves error_ as it was.
    const int r = sys::wait_ready(fd_, false, static_cast<int>(std::min<std::int64_t>(timeout.count(), 60'000)));
    if (r < 0) error_ = sys::last_error();
    return r > 0;
}

// Non-blocking mode makes ::connect return at once, so that the wait below can be limited by
// timeout. Only the successful path ends by switching back to blocking mode.
bool Socket::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!set_nonblocking(true)) return false;
    if (::connect(sys::native(fd_), address.sa(), address.len()) != 0) {
        const int err = sys::last_error();
        if (err != sys::kConnectPending) {
            error_ = err;
            return false;
        }
        const int r = sys::wait_ready(fd_, true, static_cast<int>(timeout.count()));
        if (r == 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        if (r < 0) {
            error_ = sys::last_error();
            return false;
        }
        // Being writable only means that the attempt has ended. SO_ERROR says how: 0 for
        // connected, otherwise the reason, such as a refused connection.
        int so_error = 0;
        socklen_t n = sizeof so_error;
        ::getsockopt(sys::native(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &n);
        if (so_error != 0) {
            error_ = sys::from_native(so_error);
            return false;
        }
    }
    // read_exact and write_all treat a would-block result as a failure, so they need the socket
    // back in blocking mode.
    return set_nonblocking(false);
}

// Limits each receive separately, so in read_exact the time starts again whenever some bytes come
// in. read_exact_until limits the read as a whole.
bool Socket::set_recv_timeout(std::chrono::milliseconds timeout) {
    if (!sys::set_timeout(fd_, SO_RCVTIMEO, timeout)) {
        error_ = sys::last_error();
        return false;
    }
    return true;
}

// Limits each send separately; write_all may need several and so take longer in total.
bool Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    if (!sys::set_timeout(fd_, SO_SNDTIMEO, timeout)) {
        error_ = sys::last_error();
        return false;
    }
    return true;
}

// len goes in as the room available and comes back as the address's real size. After a bind to
// port 0 this tells which port the system chose.
std::optional<SocketAddress> Socket::local_address() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(sys::native(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error_ = sys::last_error();
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<SocketAddress> Socket::peer_address() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(sys::native(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error_ = sys::last_error();
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::size_t Socket::peek_arrived(std::uint8_t* buffer, std::size_t size) {
    // A zero wait only asks whether something is there, so the recv below does not block. A result
    // of 0 can also mean a closed peer or an error; peer_gone tells a closed peer from a silent
    // one.
    if (sys::wait_ready(fd_, false, 0) <= 0) return 0;
    const auto n = ::recv(sys::native(fd_), reinterpret_cast<char*>(buffer), static_cast<int>(size), MSG_PEEK);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Socket::peer_gone() {
    // Not ready means neither data nor a close has come in, so the peer still counts as present.
    // Once ready, the one-byte peek gives 1 for unread data, 0 for an orderly close and a negative
    // value for a reset.
    if (sys::wait_ready(fd_, false, 0) <= 0) return false;
    char byte;
    return ::recv(sys::native(fd_), &byte, 1, MSG_PEEK) <= 0;
}

std::optional<std::size_t> Socket::recv(std::uint8_t* buffer, std::size_t size) {
    SocketAddress ignored;
    return recv_from(buffer, size, ignored);
}

// Makes one call and does not report a short send, so stream data that must go out whole belongs
// in write_all.
bool Socket::send(const std::uint8_t* data, std::size_t size) {
    if (sys::send_some(fd_, data, size) < 0) {
        error_ = sys::last_error();
        return false;
    }
    return true;
}

// Writes error_, so it is for a socket that one thread uses; threads that share a socket call
// send_to_shared.
bool Socket::send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to) {
    if (const int err = send_to_shared(data, size, to)) {
        error_ = err;
        return false;
    }
    return true;
}

bool Socket::read_exact(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const long n = sys::recv_some(fd_, buffer + got, size - got, false);
        if (n == 0) {
            // Code 0 marks a peer that closed before size bytes had come, which is no system
            // error.
            error_ = 0;
            return false;
        }
        if (n < 0) {
            const int err = sys::last_error();
            if (err == EINTR) continue;
            error_ = err;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool Socket::read_exact_until(std::uint8_t* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        // Rounding up turns the last 0.4 ms into a 1 ms wait; rounding down would give 0 and fail
        // before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        const int r = sys::wait_ready(fd_, false, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (r < 0) {
            const int err = sys::last_error();
            if (err == EINTR) continue;
            error_ = err;
            return false;
        }
        // A wait that was cut to 60 seconds can end before the deadline, so this is no failure
        // yet; the check at the top of the loop decides.
        if (r == 0) continue;
        const long n = sys::recv_some(fd_, buffer + got, size - got, true);
        if (n == 0) {
            error_ = 0;
            return false;
        }
        if (n < 0) {
            const int err = sys::last_error();
            // A socket reported as ready may still have nothing to give, so the loop waits again
            // with the time that is left.
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
            error_ = err;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A send may take part of the data: if 600 of 1000 bytes go out, the next call offers 400 from
// data + 600. After a failure some bytes may already be gone and the count is not reported, so the
// stream cannot be resumed.
bool Socket::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const long n = sys::send_some(fd_, data + sent, size - sent);
        if (n < 0) {
            const int err = sys::last_error();
            if (err == EINTR) continue;
            error_ = err;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace murvello_service::dns_proxy
