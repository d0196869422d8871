#pragma once

// A stand-in for the backend's REST interface on a loopback port: it records
// every request (method, path, headers, body) and answers with what the test
// scripted for that path (a status and body, or no answer at all).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murvello_test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    // A header sent twice appears twice here, while the map above keeps just the last value.
    std::vector<std::string> header_names;       // as sent, in order
    std::string body;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    // The lookup is exact, so the argument must be lower case. A missing header and an empty one
    // both give "".
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct Reply {
    int status = 204;
    std::string body;
    // The connection stays open until the TestBackend is destroyed; status and body are then
    // ignored.
    bool hang = false;  // never answer (the client must time out)
};

class TestBackend {
public:
    TestBackend() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so parallel tests do not collide; getsockname
        // reads the number back below.
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~TestBackend() {
        // The flag alone could be missed by a held reply that has just tested it and is about to
        // wait. Taking the mutex once after the store means such a thread is already waiting when
        // the notify comes; otherwise the join below could block forever.
        stop_.store(true);
        { std::lock_guard lock(mutex_); }
        hang_cv_.notify_all();
        // Joined first, so that no connection thread can be added after the list is taken.
        if (accept_thread_.joinable()) accept_thread_.join();
        std::vector<std::thread> threads;
        {
            // The list is moved out under the lock but joined without it, because serve() needs
            // the same mutex to finish.
            std::lock_guard lock(mutex_);
            threads.swap(connection_threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listen_fd_);
    }

    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Answers for requests to `path`, used in order; afterwards the default.
    void script(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        // A second call for the same path appends, so replies still queued go out first. The key
        // is compared with the request target as sent, query string included.
        auto& q = scripted_[path];
        for (auto& r : replies) q.push_back(std::move(r));
    }
    // The answer for every path without a script.
    void set_default(Reply reply) {
        std::lock_guard lock(mutex_);
        default_ = std::move(reply);
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<RecordedRequest> requests_to(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void accept_loop() {
        while (!stop_.load()) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            connection_threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads until `pred` holds on the buffer or the peer closes; false on close or stop.
    bool read_more(int fd, std::string& buf) {
        char chunk[4096];
        for (;;) {
            // Tested at least every 10 ms while idle, so a client that keeps its connection open
            // and silent cannot hold up the destructor.
            if (stop_.load()) return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 10);
            if (r <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    void serve(int fd) {
        std::string buf;
        std::size_t header_end;
        while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(fd, buf)) {
                ::close(fd);
                return;
            }
        }
        RecordedRequest req;
        std::string head = buf.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so the method is the first 4
        // characters and the path the 5 from index 5.
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        req.method = request_line.substr(0, sp1);
        req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // A request without headers has no line break in head; npos + 2 would wrap round to 1.
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            const std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            req.header_names.push_back(name);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            req.headers[name] = value;
        }
        std::size_t length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
        std::string body = buf.substr(header_end + 4);
        // Part of the body may have come with the headers. If the peer closes early, the shorter
        // body is recorded and still answered.
        while (body.size() < length) {
            if (!read_more(fd, body)) break;
        }
        req.body = body.substr(0, length);

        Reply reply;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is sent, so a client that has its answer can rely on
            // requests() showing the call.
            requests_.push_back(req);
            auto it = scripted_.find(req.path);
            if (it != scripted_.end() && !it->second.empty()) {
                reply = std::move(it->second.front());
                it->second.pop_front();
            } else {
                reply = default_;
            }
        }
        if (reply.hang) {
            std::unique_lock lock(mutex_);
            hang_cv_.wait(lock, [&] { return stop_.load(); });
            ::close(fd);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a write to a client that has gone into an error; SIGPIPE would
            // end the whole test process.
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable hang_cv_;
    std::map<std::string, std::deque<Reply>> scripted_;
    Reply default_;
    std::vector<RecordedRequest> requests_;
    std::thread accept_thread_;
    std::vector<std::thread> connection_threads_;
};

}  // namespace murvello_test
