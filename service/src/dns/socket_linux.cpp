// The socket calls on Linux: batched receives and sends (recvmmsg,
// sendmmsg) and poll for the waits with a deadline.
#include "dns/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murvello_service::dns_proxy {

namespace {

// tv_usec must stay below one million, hence the split: 1500 ms gives 1 second and 500000
// microseconds. A result of zero means no timeout at all to SO_RCVTIMEO and SO_SNDTIMEO.
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

}  // namespace

std::string system_error_text(int code) {
    // The exact reads store 0 when the peer closes early, so 0 gets its own text instead of the
    // system's wording for success.
    if (code == 0) return "conexão encerrada pelo outro lado";
    char buf[256] = {};
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Closes what this object holds, then takes the descriptor and leaves -1 behind, so that
    // exactly one object owns it.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

// SOCK_CLOEXEC applies from creation, so a program started by another thread in the meantime
// cannot inherit the socket. Failure comes back as an invalid object that carries errno, so
// callers check valid() first.
Socket Socket::udp(int family) {
    Socket s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) s.error_ = errno;
    return s;
}

// The mode is set at creation and needs no later fcntl. With nothing queued, recv_from then fails
// at once with EAGAIN.
Socket Socket::udp_nonblocking(int family) {
    Socket s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) s.error_ = errno;
    return s;
}

Socket Socket::tcp(int family) {
    Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) s.error_ = errno;
    return s;
}

// Setting -1 makes a second call do nothing. That matters because the destructor calls close()
// too, and by then the number may belong to another open file.
void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The descriptor stays open, so its number cannot be reused while another thread is still inside
// recv with it. That thread wakes up, and the owner calls close() later.
void Socket::shutdown_both() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Socket::bind(const SocketAddress& address) {
    if (address.family() == AF_INET6) {
        // A listener on an IPv6 address serves that address only.
        int on = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd_, address.sa(), address.len()) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

// Has effect only when called before bind. Failure shows in the result alone; error_ is not set.
bool Socket::set_reuse_address() {
    int on = 1;
    return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool Socket::listen(int backlog) {
    if (::listen(fd_, backlog) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

// On a datagram socket this sends nothing: it fixes the peer, so that send needs no address and
// datagrams from others are filtered out. On a blocking stream socket it waits as long as the
// system's own limit allows.
bool Socket::connect(const SocketAddress& address) {
    if (::connect(fd_, address.sa(), address.len()) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool Socket::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (!set_nonblocking(true)) return false;
    if (::connect(fd_, address.sa(), address.len()) != 0) {
        // EINPROGRESS means the handshake goes on in the background; other codes are final. If
        // ::connect succeeds at once, the whole wait is skipped.
        if (errno != EINPROGRESS) {
            error_ = errno;
            return false;
        }
        // POLLOUT also comes up when the attempt has failed, so a positive result from poll does
        // not prove a connection; the SO_ERROR check below does.
        pollfd pfd{fd_, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        if (r == 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        if (r < 0) {
            error_ = errno;
            return false;
        }
        int so_error = 0;
        socklen_t n = sizeof so_error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so_error, &n);
        if (so_error != 0) {
            error_ = so_error;
            return false;
        }
    }
    return set_nonblocking(false);
}

// When the time runs out, recv fails with EAGAIN, and read_exact passes that code on as its error.
bool Socket::set_recv_timeout(std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

// Reads the current flags first and changes just O_NONBLOCK, so the other status flags survive. If
// F_GETFL fails, F_SETFL is not tried and errno is still the first call's.
bool Socket::set_nonblocking(bool on) {
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

std::optional<SocketAddress> Socket::local_address() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        error_ = errno;
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

// recvmsg is used because its msg_flags tell whether the datagram was cut short, which a plain
// byte count does not show.
std::optional<std::size_t> Socket::recv_from(std::uint8_t* buffer, std::size_t size, SocketAddress& from) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    iovec iov{buffer, size};
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) {
        error_ = errno;
        return std::nullopt;
    }
    // The kernel cuts a datagram that is too long and still reports success: 600 bytes into a
    // 512-byte buffer give 512 with MSG_TRUNC set. The rest is lost, so this becomes an error and
    // from is left alone.
    if (msg.msg_flags & MSG_TRUNC) {
        error_ = EMSGSIZE;
        return std::nullopt;
    }
    // msg_namelen now holds the address's real length, while len still has the size of the buffer.
    from = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
    return static_cast<std::size_t>(n);
}

std::optional<std::size_t> Socket::recv_many(std::span<DatagramSlot> slots) {
    if (slots.empty()) return 0;
#ifdef __linux__
    // One system call for a burst of queries instead of one per datagram.
    constexpr std::size_t kMaxBatch = 64;
    // Keeps the arrays on the stack at a fixed size. A caller with 100 slots gets at most 64
    // filled and must go by the returned count.
    const std::size_t count = std::min(slots.size(), kMaxBatch);
    mmsghdr headers[kMaxBatch] = {};
    iovec iovs[kMaxBatch];
    sockaddr_storage names[kMaxBatch];
    // Each header points to its own iovec, name and slot buffer, so the kernel writes the payload
    // straight into the caller's memory without another copy.
    for (std::size_t i = 0; i < count; ++i) {
        iovs[i] = iovec{slots[i].buffer, slots[i].capacity};
        headers[i].msg_hdr.msg_name = &names[i];
        headers[i].msg_hdr.msg_namelen = sizeof names[i];
        headers[i].msg_hdr.msg_iov = &iovs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE stops waiting once one datagram is there, so a single query is not held back
    // until the batch is full.
    const int n = ::recvmmsg(fd_, headers, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    if (n < 0) {
        error_ = errno;
        return std::nullopt;
    }
    // Slots from n onwards are not written and keep their earlier contents.
    for (int i = 0; i < n; ++i) {
        auto& slot = slots[static_cast<std::size_t>(i)];
        const auto& h = headers[i].msg_hdr;
        slot.size = headers[i].msg_len;
        slot.truncated = (h.msg_flags & MSG_TRUNC) != 0;
        slot.from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&names[i]), h.msg_namelen);
    }
    return static_cast<std::size_t>(n);
#else
    // A datagram that is too long still counts as one slot, with truncated set and size 0, so that
    // it does not look like a failure of the socket.
    auto& slot = slots[0];
    const auto n = recv_from(slot.buffer, slot.capacity, slot.from);
    slot.truncated = !n && error_ == EMSGSIZE;
    if (!n && !slot.truncated) return std::nullopt;
    slot.size = n.value_or(0);
    return 1;
#endif
}

std::optional<std::size_t> Socket::recv(std::uint8_t* buffer, std::size_t size) {
    SocketAddress ignored;
    return recv_from(buffer, size, ignored);
}

// MSG_NOSIGNAL makes a send to a closed stream fail with EPIPE; the SIGPIPE it replaces would by
// default end the process.
bool Socket::send(const std::uint8_t* data, std::size_t size) {
    if (::send(fd_, data, size, MSG_NOSIGNAL) < 0) {
        error_ = errno;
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

// errno belongs to the calling thread, so returning it keeps concurrent senders apart, whereas
// storing it in error_ would be a data race.
int Socket::send_to_shared(const std::uint8_t* data, std::size_t size, const SocketAddress& to) const {
    return ::sendto(fd_, data, size, MSG_NOSIGNAL, to.sa(), to.len()) < 0 ? errno : 0;
}

// May send fewer than it is given: of 100 datagrams one call takes at most 64, and
// send_many_shared calls again with the rest. Its loop condition also ensures that the span is not
// empty.
std::size_t Socket::send_batch(std::span<const Outgoing> datagrams, int& err) const {
    err = 0;
#ifdef __linux__
    constexpr std::size_t kMaxBatch = 64;
    const std::size_t count = std::min(datagrams.size(), kMaxBatch);
    mmsghdr headers[kMaxBatch] = {};
    iovec iovs[kMaxBatch];
    for (std::size_t i = 0; i < count; ++i) {
        // The casts are needed because iovec and msghdr also serve for receiving and have no const
        // pointers; sending only reads through them.
        iovs[i] = iovec{const_cast<std::uint8_t*>(datagrams[i].data), datagrams[i].size};
        headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(datagrams[i].to->sa());
        headers[i].msg_hdr.msg_namelen = datagrams[i].to->len();
        headers[i].msg_hdr.msg_iov = &iovs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int n = ::sendmmsg(fd_, headers, static_cast<unsigned>(count), MSG_NOSIGNAL);
        // sendmmsg stops at a datagram that fails and reports just the count before it. If index 3
        // of 10 fails, this returns 3; the next call starts at that datagram, gets its error, and
        // failed is called with index 3.
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 brings no errno. EIO keeps err non-zero, without which send_many_shared
        // would neither advance nor report and would loop on the same datagram.
        err = n < 0 ? errno : EIO;
        return 0;
    }
#else
    err = send_to_shared(datagrams[0].data, datagrams[0].size, *datagrams[0].to);
    return err == 0 ? 1 : 0;
#endif
}

// On Linux the new socket does not take over the listener's O_NONBLOCK, so it starts out blocking,
// as read_exact needs.
std::optional<Socket> Socket::accept() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return std::nullopt;
    }
    return Socket(fd);
}

bool Socket::read_exact(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, buffer + got, size - got, 0);
        if (n == 0) {
            error_ = 0;
            return false;
        }
        if (n < 0) {
            // The interrupted call took no bytes, so got is still right and the same request is
            // repeated.
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Works out the remaining time anew in each round, so a peer that sends one byte at a time cannot
// stretch the read past the deadline.
bool Socket::read_exact_until(std::uint8_t* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (r < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (r == 0) continue;
        // poll can report data that is then not there. MSG_DONTWAIT keeps this one call from
        // blocking past the deadline in that case, without changing the socket's mode.
        const ssize_t n = ::recv(fd_, buffer + got, size - got, MSG_DONTWAIT);
        if (n == 0) {
            error_ = 0;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error_ = errno;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A size of 0 succeeds without a call. When a send timeout is set and runs out with nothing sent,
// EAGAIN ends the loop as a failure.
bool Socket::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace murvello_service::dns_proxy
