// The socket calls on Windows (Winsock). Errors are kept as the errno values
// the rest of the proxy compares against, so both systems read alike. Winsock
// has no call that moves several datagrams at once: a batch is sent one
// datagram per call.
#include "dns/socket.h"
#include "platform/socket_system.h"

#include <mswsock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace murvello_service::dns_proxy {

namespace {

using sys::native;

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
    case WSAESHUTDOWN: return EPIPE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEMFILE: return EMFILE;
    case WSAENOTSOCK: return EBADF;
    case WSAEINVAL: return EINVAL;
    default: return EIO;
    }
}

int wsa_error() { return errno_from_wsa(WSAGetLastError()); }

DWORD to_ms(std::chrono::milliseconds ms) { return static_cast<DWORD>(std::max<std::int64_t>(ms.count(), 1)); }

int make(int family, int type, int protocol) {
    system::start_sockets();
    const SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    return static_cast<int>(s);
}

// A datagram socket otherwise fails its next receive with WSAECONNRESET after
// a reply to a client that has gone (an ICMP "port unreachable").
void ignore_port_unreachable(int fd) {
    BOOL off = FALSE;
    DWORD returned = 0;
    WSAIoctl(native(fd), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

namespace sys {

int from_native(int code) { return errno_from_wsa(code); }
int last_error() { return wsa_error(); }
// A non-blocking connect goes on in the background with WSAEWOULDBLOCK.
const int kConnectPending = EWOULDBLOCK;
// SOMAXCONN_HINT(65535), the most Winsock takes (plain SOMAXCONN gives 200 on
// client editions); MinGW's headers lack the macro.
const int kWidestBacklog = -65535;

int wait_ready(int fd, bool writable, int timeout_ms) {
    WSAPOLLFD pfd{native(fd), static_cast<SHORT>(writable ? POLLOUT : POLLRDNORM), 0};
    return ::WSAPoll(&pfd, 1, static_cast<INT>(timeout_ms));
}

long send_some(int fd, const std::uint8_t* data, std::size_t size) {
    return ::send(native(fd), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
}

// Winsock has no per-call "don't wait"; callers ask only once the socket is readable.
long recv_some(int fd, std::uint8_t* buffer, std::size_t size, bool /*dont_wait*/) {
    return ::recv(native(fd), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
}

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    const DWORD ms = to_ms(timeout);
    return ::setsockopt(native(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

}  // namespace sys

std::string system_error_text(int code) {
    if (code == 0) return "conexão encerrada pelo outro lado";
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Socket Socket::udp(int family) {
    Socket s(make(family, SOCK_DGRAM, IPPROTO_UDP));
    if (!s.valid()) s.error_ = wsa_error();
    else ignore_port_unreachable(s.fd_);
    return s;
}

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

void Socket::close() {
    if (fd_ >= 0) ::closesocket(native(fd_));
    fd_ = -1;
}

// Called from another thread than the socket's own: the socket stays open,
// since closing it here would let a new socket take its handle while the own
// thread still uses it. A connection already reset needs no waking anyway.
void Socket::shutdown_both() {
    if (fd_ >= 0) ::shutdown(native(fd_), SD_BOTH);
}

bool Socket::set_reuse_address() { return true; }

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

bool Socket::set_nonblocking(bool on) {
    u_long mode = on ? 1 : 0;
    if (::ioctlsocket(native(fd_), FIONBIO, &mode) != 0) {
        error_ = wsa_error();
        return false;
    }
    return true;
}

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

// Winsock reports the destination only through WSARecvMsg, which the reader
// does not use: the listener's own address stands for it.
bool Socket::receive_destinations() { return false; }

std::optional<std::size_t> Socket::recv_many(std::span<DatagramSlot> slots) {
    if (slots.empty()) return 0;
    auto& slot = slots[0];
    slot.to = SocketAddress();
    const auto n = recv_from(slot.buffer, slot.capacity, slot.from);
    slot.truncated = !n && error_ == EMSGSIZE;
    if (!n && !slot.truncated) return std::nullopt;
    slot.size = n.value_or(0);
    return 1;
}

int Socket::send_to_shared(const std::uint8_t* data, std::size_t size, const SocketAddress& to) const {
    return ::sendto(native(fd_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0, to.sa(), to.len()) < 0
               ? wsa_error()
               : 0;
}

std::size_t Socket::send_batch(std::span<const Outgoing> datagrams, int& err) const {
    // The proxy's workers all reply on one socket. Winsock takes one datagram
    // per call, and calls that overlap on a socket may queue behind each other
    // inside the system (under wine every such send waits for the server's
    // poll loop): the workers take turns, each sending its whole burst. The
    // lock is a slim one, so taking it costs no system call.
    static SRWLOCK turns = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&turns);
    std::size_t sent = 0;
    for (const auto& d : datagrams) {
        err = send_to_shared(d.data, d.size, *d.to);
        if (err != 0) break;
        ++sent;
    }
    ReleaseSRWLockExclusive(&turns);
    return sent;
}

std::optional<Socket> Socket::accept() {
    SocketAddress ignored;
    return accept(ignored);
}

Socket::Arrived Socket::look(std::uint8_t* buffer, std::size_t size) {
    if (sys::wait_ready(fd_, false, 0) <= 0) return {false, 0};
    const int n = ::recv(native(fd_), reinterpret_cast<char*>(buffer), static_cast<int>(size), MSG_PEEK);
    if (n > 0) return {false, static_cast<std::size_t>(n)};
    return {true, 0};
}

std::optional<Socket> Socket::accept(SocketAddress& peer) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    const SOCKET s = ::accept(native(fd_), reinterpret_cast<sockaddr*>(&ss), &len);
    if (s == INVALID_SOCKET) {
        error_ = wsa_error();
        return std::nullopt;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Winsock hands the listener's non-blocking mode on; Linux's accept does not.
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    peer = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    return Socket(static_cast<int>(s));
}

}  // namespace murvello_service::dns_proxy
