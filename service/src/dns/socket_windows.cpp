// The socket calls on Windows (Winsock). Errors are kept as the errno values
// the rest of the proxy compares against, so both systems read alike; there is
// no batching here: one datagram per call.
#include "dns/socket.h"

#include <mswsock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace murvello_service::dns_proxy {

namespace {

// fd_ is an int, so the handle is widened again for each Winsock call; -1 turns back into
// INVALID_SOCKET.
SOCKET native(int fd) { return static_cast<SOCKET>(fd); }

// Codes that are not listed become EIO, so the result is non-zero for whatever comes in. That
// matters because 0 stands for a closed peer in the exact reads and for success in send_to_shared.
int errno_from_wsa(int wsa) {
    switch (wsa) {
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAETIMEDOUT: return EAGAIN;  // a receive timeout, as Linux reports it
    case WSAEINTR: return EINTR;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEACCES: return EACCES;
    case WSAENOTCONN: return ENOTCONN;
    // Sending after the write side was shut down gives EPIPE on Linux, so the same condition gets
    // that value here.
    case WSAESHUTDOWN: return EPIPE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEMFILE: return EMFILE;
    case WSAENOTSOCK: return EBADF;
    case WSAEINVAL: return EINVAL;
    default: return EIO;
    }
}

// Must run directly after the call that failed, since another Winsock call may replace the
// thread's stored code.
int wsa_error() { return errno_from_wsa(WSAGetLastError()); }

// Winsock takes a timeout of 0 as no limit, so zero and negative values become 1 ms, the shortest
// real wait.
DWORD to_ms(std::chrono::milliseconds ms) { return static_cast<DWORD>(std::max<std::int64_t>(ms.count(), 1)); }

// start_sockets stands first because Winsock refuses to create a socket before the process has
// started it.
int make(int family, int type, int protocol) {
    system::start_sockets();
    // The no-inherit flag does the job of SOCK_CLOEXEC: a child process does not receive the
    // handle.
    const SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // -1 is what valid() tests for. The caller then picks up the reason with wsa_error(), so
    // nothing may call Winsock in between.
    if (s == INVALID_SOCKET) return -1;
    return static_cast<int>(s);
}

// A datagram socket otherwise fails its next receive with WSAECONNRESET after
// a reply to a client that has gone (an ICMP "port unreachable").
void ignore_port_unreachable(int fd) {
    // FALSE switches the reset reports off. A server socket that answers many clients would
    // otherwise see a failed receive because one of them had left.
    BOOL off = FALSE;
    DWORD returned = 0;
    WSAIoctl(native(fd), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

// The number shown is the errno value made by errno_from_wsa, not the Winsock code, so
// generic_category, which describes errno values, fits it.
std::string system_error_text(int code) {
    if (code == 0) return "conexão encerrada pelo outro lado";
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // close() must run before fd_ is replaced, or the handle held until now would leak; the check
    // stops a self-move from closing its own socket.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

Socket Socket::udp(int family) {
    Socket s(make(family, SOCK_DGRAM, IPPROTO_UDP));
    if (!s.valid()) s.error_ = wsa_error();
    else ignore_port_unreachable(s.fd_);
    return s;
}

// Goes through udp() so that this socket ignores unreachable ports as well. WSASocketW has no flag
// for non-blocking mode, so it is set afterwards.
Socket Socket::udp_nonblocking(int family) {
    Socket s = udp(family);
    if (s.valid()) s.set_nonblocking(true);
    return s;
}

Socket Socket::tcp(int family) {
    Socket s(make(family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.valid()) s.error_ = wsa_error();
    return s;
}

// A Winsock handle has to be released with closesocket; the C runtime's close does not take it.
void Socket::close() {
    if (fd_ >= 0) ::closesocket(native(fd_));
    fd_ = -1;
}

// A connected stream is just shut down and keeps its handle until close(). A listener has no
// connection, so shutdown reports WSAENOTCONN and the handle is closed instead; fd_ then becomes
// -1 so that the destructor does not close it a second time.
void Socket::shutdown_both() {
    if (fd_ < 0) return;
    // A listening socket does not wake its accept on shutdown: closing it does.
    if (::shutdown(native(fd_), SD_BOTH) != 0 && WSAGetLastError() == WSAENOTCONN) {
        ::closesocket(native(fd_));
        fd_ = -1;
    }
}

bool Socket::bind(const SocketAddress& address) {
    // Has to come before ::bind, after which the option can no longer be changed.
    if (address.family() == AF_INET6) {
        DWORD on = 1;
        ::setsockopt(native(fd_), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    if (::bind(native(fd_), address.sa(), address.len()) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

// There is nothing to set, and true lets the caller go on as it does where the option exists.
bool Socket::set_reuse_address() { return true; }

bool Socket::listen(int backlog) {
    if (::listen(native(fd_), backlog) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

// For a non-blocking stream socket true can mean that the connection is still being made, so such
// a caller must wait until the socket is writable before relying on it.
bool Socket::connect(const SocketAddress& address) {
    if (::connect(native(fd_), address.sa(), address.len()) != 0) {
        const int err = WSAGetLastError();
        // A non-blocking datagram socket connects at once; a stream one goes on.
        if (err != WSAEWOULDBLOCK) {
            error_ = errno_from_wsa(err);
            return false;
        }
    }
    return true;
}

bool Socket::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!set_nonblocking(true)) return false;
    if (::connect(native(fd_), address.sa(), address.len()) != 0) {
        const int err = WSAGetLastError();
        // Winsock reports a connection in progress as WSAEWOULDBLOCK, where Linux uses
        // EINPROGRESS; other codes are final.
        if (err != WSAEWOULDBLOCK) {
            error_ = errno_from_wsa(err);
            return false;
        }
        WSAPOLLFD pfd{native(fd_), POLLOUT, 0};
        const int r = ::WSAPoll(&pfd, 1, static_cast<INT>(timeout.count()));
        if (r == 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        if (r < 0) {
            error_ = wsa_error();
            return false;
        }
        // The poll result alone does not say whether the connection was made; a non-zero value
        // here is the Winsock code for why it was not.
        int so_error = 0;
        int n = sizeof so_error;
        ::getsockopt(native(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &n);
        if (so_error != 0) {
            error_ = errno_from_wsa(so_error);
            return false;
        }
    }
    return set_nonblocking(false);
}

// SO_RCVTIMEO takes a DWORD in milliseconds on Windows, not a timeval. When it runs out, the
// receive fails with a code that is kept as EAGAIN.
bool Socket::set_recv_timeout(std::chrono::milliseconds timeout) {
    const DWORD ms = to_ms(timeout);
    if (::setsockopt(native(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

bool Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    const DWORD ms = to_ms(timeout);
    if (::setsockopt(native(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

// FIONBIO sets the mode outright from the value given, so there are no old flags to read and keep.
bool Socket::set_nonblocking(bool on) {
    u_long mode = on ? 1 : 0;
    if (::ioctlsocket(native(fd_), FIONBIO, &mode) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

std::optional<SocketAddress> Socket::local_address() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(native(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error_ = wsa_error();
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// A datagram longer than the buffer makes recvfrom itself fail with WSAEMSGSIZE, so no flag has to
// be checked. from is assigned only on success.
std::optional<std::size_t> Socket::recv_from(std::uint8_t* buffer, std::size_t size, SocketAddress& from) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int n = ::recvfrom(native(fd_), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) {
        error_ = wsa_error();
        return std::nullopt;
    }
    from = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return static_cast<std::size_t>(n);
}

// Fills slots[0] at most, however many are passed, so a burst takes one call per datagram.
std::optional<std::size_t> Socket::recv_many(std::span<DatagramSlot> slots) {
    if (slots.empty()) return 0;
    auto& slot = slots[0];
    const auto n = recv_from(slot.buffer, slot.capacity, slot.from);
    // error_ counts only when recv_from has failed, because a success leaves an older code in
    // place. A datagram that is too long fills the slot with size 0 and truncated set; other
    // errors end the call.
    slot.truncated = !n && error_ == EMSGSIZE;
    if (!n && !slot.truncated) return std::nullopt;
    slot.size = n.value_or(0);
    return 1;
}

std::optional<std::size_t> Socket::recv(std::uint8_t* buffer, std::size_t size) {
    SocketAddress ignored;
    return recv_from(buffer, size, ignored);
}

// No signal flag is needed as on Linux, since Windows raises no SIGPIPE.
bool Socket::send(const std::uint8_t* data, std::size_t size) {
    if (::send(native(fd_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0) < 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

bool Socket::send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to) {
    if (const int err = send_to_shared(data, size, to)) {
        error_ = err;
        return false;
    }
    return true;
}

// WSAGetLastError is kept per thread, so senders that share the socket do not see each other's
// errors.
int Socket::send_to_shared(const std::uint8_t* data, std::size_t size, const SocketAddress& to) const {
    return ::sendto(native(fd_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0, to.sa(), to.len()) < 0
               ? wsa_error()
               : 0;
}

// Returns either 1 with err at 0, or 0 with err set, and both move send_many_shared on by one
// datagram. Reading element 0 needs a span that is not empty, which that loop ensures.
std::size_t Socket::send_batch(std::span<const Outgoing> datagrams, int& err) const {
    err = send_to_shared(datagrams[0].data, datagrams[0].size, *datagrams[0].to);
    return err == 0 ? 1 : 0;
}

std::optional<Socket> Socket::accept() {
    const SOCKET s = ::accept(native(fd_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        error_ = wsa_error();
        return std::nullopt;
    }
    // ::accept has no flag for this, so inheritance by child processes is switched off once the
    // handle exists.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Winsock hands the listener's non-blocking mode on; Linux's accept does not.
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    return Socket(static_cast<int>(s));
}

bool Socket::read_exact(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const int n = ::recv(native(fd_), reinterpret_cast<char*>(buffer + got), static_cast<int>(size - got), 0);
        if (n == 0) {
            error_ = 0;
            return false;
        }
        if (n < 0) {
            error_ = wsa_error();
            // error_ is written before this test, so a read that goes on to succeed may leave
            // EINTR in it. last_error() has meaning only after a false return.
            if (error_ == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool Socket::read_exact_until(std::uint8_t* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before each wait, so data that is already there is not read once the deadline
        // has passed.
        if (left.count() <= 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        WSAPOLLFD pfd{native(fd_), POLLRDNORM, 0};
        const int r = ::WSAPoll(&pfd, 1, static_cast<INT>(std::min<std::int64_t>(left.count(), 60'000)));
        if (r < 0) {
            error_ = wsa_error();
            if (error_ == EINTR) continue;
            return false;
        }
        // The wait is cut to 60 seconds to fit an INT, so with 90 seconds left the first round may
        // end here and the second waits for the other 30.
        if (r == 0) continue;
        // Winsock has no MSG_DONTWAIT, so the poll above has to come first: with data waiting,
        // recv returns what is there, even if that is less than asked for.
        const int n = ::recv(native(fd_), reinterpret_cast<char*>(buffer + got), static_cast<int>(size - got), 0);
        if (n == 0) {
            error_ = 0;
            return false;
        }
        if (n < 0) {
            // Held in a local until it proves final, so a retry does not touch error_.
            const int err = wsa_error();
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
            error_ = err;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Goes on from where the last send stopped. A false return does not tell how much had gone out, so
// the connection cannot be used for a fresh message afterwards.
bool Socket::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const int n = ::send(native(fd_), reinterpret_cast<const char*>(data + sent), static_cast<int>(size - sent), 0);
        if (n < 0) {
            error_ = wsa_error();
            if (error_ == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace murvello_service::dns_proxy
