// The socket calls on Linux: batched receives and sends (recvmmsg,
// sendmmsg) and poll for the waits with a deadline.
#include "dns/socket.h"
#include "platform/socket_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace murvello_service::dns_proxy {

namespace {

// Implements the socket layer on Linux, from thin system wrappers to the Socket methods that open,
// configure, receive and send. Failed opens, connects, receives and accepts keep errno in the
// object, while the two datagram send calls are const and hand the error back directly. For UDP,
// receive_destinations makes the kernel report the local address each datagram was sent to, and
// recv_many stores it in the slot. Passing that address to send_batch as the source makes the
// answer leave from the address the client asked.
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

}  // namespace

namespace sys {

int from_native(int code) { return code; }
int last_error() { return errno; }
// A connect on a nonblocking socket that fails with this code is still under way, not refused.
const int kConnectPending = EINPROGRESS;
// The kernel caps a larger backlog at net.core.somaxconn without an error.
const int kWidestBacklog = std::numeric_limits<int>::max();

// Returns poll's own result: above 0 when ready, 0 on timeout, -1 on error. Ready also covers a
// hang-up or socket error, which the next send or receive then reports. A negative timeout waits
// without limit.
int wait_ready(int fd, bool writable, int timeout_ms) {
    pollfd pfd{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    return ::poll(&pfd, 1, timeout_ms);
}

// MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would end the
// process by default. Fewer bytes than asked may be sent.
long send_some(int fd, const std::uint8_t* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }

// The flag makes this one call nonblocking and leaves the socket's mode alone. On a stream, 0
// means the peer has closed.
long recv_some(int fd, std::uint8_t* buffer, std::size_t size, bool dont_wait) {
    return ::recv(fd, buffer, size, dont_wait ? MSG_DONTWAIT : 0);
}

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    // 1500 ms becomes 1 s and 500000 µs. A timeout of 0 becomes a zero timeval, which the kernel
    // takes as no time limit.
    const timeval tv = to_timeval(timeout);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace sys

std::string system_error_text(int code) {
    // 0 is no errno value; it stands for an orderly close, for which strerror_r would report
    // success.
    if (code == 0) return "conexão encerrada pelo outro lado";
    char buf[256] = {};
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Socket Socket::udp(int family) {
    Socket s(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Failure yields an invalid Socket, not an exception; the caller checks valid() and finds the
    // reason in the stored error.
    if (!s.valid()) s.error_ = errno;
    return s;
}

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

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless: the kernel may already have given the old number to another
    // descriptor.
    fd_ = -1;
}

// Ends both directions but keeps the descriptor, so a thread blocked on a connection wakes up
// while the number cannot yet be reused.
void Socket::shutdown_both() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Socket::set_reuse_address() {
    int on = 1;
    return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

// On a nonblocking socket false is also the normal first answer, with kConnectPending as the
// stored error.
bool Socket::connect(const SocketAddress& address) {
    if (::connect(fd_, address.sa(), address.len()) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool Socket::set_nonblocking(bool on) {
    // Reads the current flags first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

std::optional<std::size_t> Socket::recv_from(std::uint8_t* buffer, std::size_t size, SocketAddress& from) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    iovec iov{buffer, size};
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // recvmsg is used because it reports truncation in msg_flags, which plain recvfrom does not
    // return.
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) {
        error_ = errno;
        return std::nullopt;
    }
    // The kernel has already discarded the rest of an oversized datagram, so the cut-off part is
    // refused as EMSGSIZE and the sender is not filled in.
    if (msg.msg_flags & MSG_TRUNC) {
        error_ = EMSGSIZE;
        return std::nullopt;
    }
    from = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
    return static_cast<std::size_t>(n);
}

bool Socket::receive_destinations() {
    const int on = 1;
    if (local_address().value_or(SocketAddress()).family() == AF_INET6) {
        // IPv4 clients of a dual-stack socket are reported the IPv4 way.
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        // Only this option decides the result on an IPv6 socket; the IPv4 one above is an extra
        // for dual-stack use.
        if (::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0) return true;
    } else if (::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0) {
        return true;
    }
    error_ = errno;
    return false;
}

namespace {

// The destination a datagram's control messages name; unset when none does.
SocketAddress destination_of(msghdr& h) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out with memcpy because control data need not be aligned for the struct.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            // ipi_addr is the destination from the packet's header. The control message carries no
            // port, so the port stays 0.
            to.sin_addr = info.ipi_addr;
            return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = info.ipi6_addr;
            return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    return SocketAddress();
}

}  // namespace

std::optional<std::size_t> Socket::recv_many(std::span<DatagramSlot> slots) {
    if (slots.empty()) return 0;
    // One system call for a burst of queries instead of one per datagram.
    constexpr std::size_t kMaxBatch = 64;
    // Room for both kinds of message, since receive_destinations may switch on both for one
    // socket.
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo));
    // At most 64 datagrams per call: with 200 slots the caller gets 64 or fewer and calls again
    // for the rest.
    const std::size_t count = std::min(slots.size(), kMaxBatch);
    mmsghdr headers[kMaxBatch] = {};
    iovec iovs[kMaxBatch];
    sockaddr_storage names[kMaxBatch];
    alignas(cmsghdr) std::uint8_t control[kMaxBatch][kControl];
    for (std::size_t i = 0; i < count; ++i) {
        iovs[i] = iovec{slots[i].buffer, slots[i].capacity};
        headers[i].msg_hdr.msg_name = &names[i];
        headers[i].msg_hdr.msg_namelen = sizeof names[i];
        headers[i].msg_hdr.msg_iov = &iovs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = kControl;
    }
    // MSG_WAITFORONE lets a blocking socket wait for the first datagram only and then take what is
    // already queued, so a single query is not held back until the batch fills.
    const int n = ::recvmmsg(fd_, headers, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    if (n < 0) {
        error_ = errno;
        return std::nullopt;
    }
    for (int i = 0; i < n; ++i) {
        auto& slot = slots[static_cast<std::size_t>(i)];
        const auto& h = headers[i].msg_hdr;
        slot.size = headers[i].msg_len;
        // Unlike recv_from, a cut-off datagram is still delivered, marked so the caller can
        // decide.
        slot.truncated = (h.msg_flags & MSG_TRUNC) != 0;
        slot.from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&names[i]), h.msg_namelen);
        slot.to = destination_of(headers[i].msg_hdr);
    }
    return static_cast<std::size_t>(n);
}

// Returns errno, or 0 on success, and leaves error_ alone, so threads sharing the socket do not
// overwrite each other's error.
int Socket::send_to_shared(const std::uint8_t* data, std::size_t size, const SocketAddress& to) const {
    return ::sendto(fd_, data, size, MSG_NOSIGNAL, to.sa(), to.len()) < 0 ? errno : 0;
}

namespace {

// The control message that has a datagram leave from `from`; its length, or
// 0 when `from` names no address. An IPv6 socket sends to an IPv4 client the
// IPv4 way, and the system takes IPv4's message on such a socket too.
std::size_t put_source(std::uint8_t* control, std::size_t room, const SocketAddress& from) {
    // This header is never sent; it exists so the CMSG macros can find the positions inside the
    // caller's buffer.
    msghdr h{};
    h.msg_control = control;
    h.msg_controllen = room;
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    if (from.family() == AF_INET) {
        in_pktinfo info{};
        // For sending, ipi_spec_dst names the source address. The interface index stays 0, which
        // leaves the choice of interface to the kernel.
        info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(from.sa())->sin_addr;
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        // The message length excludes trailing padding, while the returned buffer length includes
        // it. On 64-bit Linux the 12-byte in_pktinfo gives 28 here and 32 returned.
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    if (from.family() == AF_INET6) {
        in6_pktinfo info{};
        info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(from.sa())->sin6_addr;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    return 0;
}

}  // namespace

std::size_t Socket::send_batch(std::span<const Outgoing> datagrams, int& err) const {
    err = 0;
    constexpr std::size_t kMaxBatch = 64;
    // One message per datagram is enough here, so the buffer is sized for the larger IPv6 one.
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(in6_pktinfo));
    const std::size_t count = std::min(datagrams.size(), kMaxBatch);
    mmsghdr headers[kMaxBatch] = {};
    iovec iovs[kMaxBatch];
    alignas(cmsghdr) std::uint8_t control[kMaxBatch][kControl];
    for (std::size_t i = 0; i < count; ++i) {
        iovs[i] = iovec{const_cast<std::uint8_t*>(datagrams[i].data), datagrams[i].size};
        headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(datagrams[i].to->sa());
        headers[i].msg_hdr.msg_namelen = datagrams[i].to->len();
        headers[i].msg_hdr.msg_iov = &iovs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        if (datagrams[i].from) {
            std::memset(control[i], 0, kControl);
            // A length of 0 leaves the control fields empty, and the kernel picks the source
            // address as for an ordinary send.
            if (const auto length = put_source(control[i], kControl, *datagrams[i].from)) {
                headers[i].msg_hdr.msg_control = control[i];
                headers[i].msg_hdr.msg_controllen = length;
            }
        }
    }
    for (;;) {
        const int n = ::sendmmsg(fd_, headers, static_cast<unsigned>(count), MSG_NOSIGNAL);
        // May be fewer than asked, so the caller has to send the remainder itself. The kernel
        // reports an error only when the first datagram fails; a later failure just shortens the
        // count.
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // sendmmsg returning 0 sets no errno, so EIO stands in. An empty span ends here too.
        err = n < 0 ? errno : EIO;
        return 0;
    }
}

std::optional<Socket> Socket::accept() {
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return std::nullopt;
    }
    return Socket(fd);
}

std::optional<Socket> Socket::accept(SocketAddress& peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return std::nullopt;
    }
    peer = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return Socket(fd);
}

Socket::Arrived Socket::look(std::uint8_t* buffer, std::size_t size) {
    // MSG_PEEK leaves the bytes queued for the next real receive, and MSG_DONTWAIT keeps the look
    // from blocking.
    const ssize_t n = ::recv(fd_, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return {false, static_cast<std::size_t>(n)};
    // These errors only mean that nothing can be read right now. They must be sorted out before
    // the last return, which treats a closed peer (0) and every other error alike.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {false, 0};
    return {true, 0};
}

}  // namespace murvello_service::dns_proxy
