// tcp_flood PROXY RATE SECONDS
// Floods the DNS proxy at PROXY (a loopback address with a port, e.g. one
// `dns_serve` listens on, blocking "ads.example") with RATE TCP connections a
// second from another local user (nobody: four processes, each a quarter of
// the rate), each closed with a reset once opened, for SECONDS; meanwhile this user opens a fresh connection every
// 100 ms and asks for "ads.example" on it, allowing it 3 s. Prints how many
// of those were answered (and of them, how many with no segment sent twice:
// none dropped from a full queue) and lost, the connections the flood opened, and how
// many connections the system dropped from a full accept queue meanwhile
// (ListenOverflows, machine-wide). Needs root (to become nobody).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long listen_overflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "ListenOverflows") return std::stol(value);
        }
    }
    return -1;
}

// Opens and resets `rate` connections a second until `until`; returns how many.
long flood(const sockaddr_in& to, long rate, Clock::time_point until) {
    long opened = 0;
    const auto start = Clock::now();
    const linger reset{1, 0};
    while (Clock::now() < until) {
        const auto due = static_cast<long>(std::chrono::duration<double>(Clock::now() - start).count() * rate);
        if (opened >= due) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
        ++opened;
    }
    return opened;
}

bool read_all(int fd, std::uint8_t* out, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// One fresh connection asking for ads.example: whether an answer came in 3 s;
// `first_try` tells whether it came with nothing sent twice (a connection
// dropped from a full queue waits a second or more for its SYN to go again).
bool ask(const sockaddr_in& to, std::uint16_t id, bool& first_try) {
    first_try = false;
    const std::uint8_t name[] = {3, 'a', 'd', 's', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    std::vector<std::uint8_t> q = {0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1,
                                   0, 0, 0, 0, 0, 0};
    q.insert(q.end(), name, name + sizeof name);
    q.insert(q.end(), {0, 1, 0, 1});
    q[1] = static_cast<std::uint8_t>(q.size() - 2);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    bool answered = false;
    if (fd >= 0) {
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, 3000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
            const int flags = ::fcntl(fd, F_GETFL, 0);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            timeval tv{3, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::uint8_t head[4];
            answered = ::send(fd, q.data(), q.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(q.size()) &&
                       read_all(fd, head, 4) && head[2] == q[2] && head[3] == q[3];
            tcp_info info{};
            socklen_t info_len = sizeof info;
            first_try = answered && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
                        info.tcpi_total_retrans == 0;
        }
        ::close(fd);
    }
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tcp_flood PROXY_IPV4:PORT RATE SECONDS\n");
        return 2;
    }
    const std::string proxy = argv[1];
    const auto colon = proxy.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (colon == std::string::npos || ::inet_pton(AF_INET, proxy.substr(0, colon).c_str(), &to.sin_addr) != 1 ||
        (ntohl(to.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "the proxy must be a loopback IPv4 address with a port\n");
        return 2;
    }
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(proxy.c_str() + colon + 1)));
    const long rate = std::atol(argv[2]);
    const auto seconds = std::chrono::seconds(std::atol(argv[3]));

    int counted[2];
    if (::pipe(counted) != 0) return 1;
    const long overflows_before = listen_overflows();
    const auto until = Clock::now() + seconds;
    constexpr int kFlooders = 4;
    pid_t children[kFlooders];
    for (auto& child : children) {
        child = ::fork();
        if (child == 0) {
            ::close(counted[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const long opened = flood(to, rate / kFlooders, until);
            (void)!::write(counted[1], &opened, sizeof opened);
            ::_exit(0);
        }
    }
    ::close(counted[1]);
    int answered = 0, lost = 0, first_try = 0;
    std::uint16_t id = 1;
    while (Clock::now() + std::chrono::seconds(3) < until) {
        const auto next = Clock::now() + std::chrono::milliseconds(100);
        bool at_once = false;
        (ask(to, id++, at_once) ? answered : lost)++;
        first_try += at_once ? 1 : 0;
        std::this_thread::sleep_until(next);
    }
    long opened = 0;
    for (const auto child : children) {
        long one = 0;
        if (::read(counted[0], &one, sizeof one) == sizeof one) opened += one;
        ::waitpid(child, nullptr, 0);
    }
    std::printf("fresh connections of another user: %d answered (%d at the first try), %d lost; flood: %ld "
                "connections (%.0f/s); dropped from full accept queues: %ld\n",
                answered, first_try, lost, opened, static_cast<double>(opened) / static_cast<double>(seconds.count()),
                listen_overflows() - overflows_before);
    return 0;
}
