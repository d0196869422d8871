// A small client of the service's named pipe for the Windows checks: sends
// each argument as one request line and prints each reply line, so a script
// can speak the protocol over the real \\.\pipe\murvello.
//
// `pipe_probe --pool` fills the service's sixteen places instead: a newcomer
// must be served in place of the client that asked longest ago, whether it
// sits idle or is in the middle of a line. It prints what it saw and exits
// non-zero at the first surprise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\murvello";

// One overlapped connection with a timed line reader.
class Client {
public:
    // Tries for `wait_ms` while the pipe is absent or every instance is busy.
    static std::unique_ptr<Client> open(DWORD wait_ms) {
        const ULONGLONG until = GetTickCount64() + wait_ms;
        for (;;) {
            HANDLE h = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
            if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<Client>(new Client(h));
            if (GetTickCount64() >= until) return nullptr;
            Sleep(50);
        }
    }
    ~Client() {
        CloseHandle(event_);
        CloseHandle(pipe_);
    }

    bool send(const std::string& bytes) {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        DWORD put = 0;
        if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return GetOverlappedResult(pipe_, &ov, &put, TRUE) && put == bytes.size();
    }

    // One line; "" when the service closed the connection; nothing when no
    // whole line came within `wait_ms`.
    std::optional<std::string> line(DWORD wait_ms) {
        const ULONGLONG until = GetTickCount64() + wait_ms;
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string out = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                return out;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= until) return std::nullopt;
            char buffer[8192];
            OVERLAPPED ov{};
            ov.hEvent = event_;
            ResetEvent(event_);
            DWORD got = 0;
            if (!ReadFile(pipe_, buffer, sizeof buffer, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
                return std::string();
            }
            if (WaitForSingleObject(event_, static_cast<DWORD>(until - now)) == WAIT_TIMEOUT) {
                CancelIoEx(pipe_, &ov);
                if (!GetOverlappedResult(pipe_, &ov, &got, TRUE)) return std::nullopt;
            } else if (!GetOverlappedResult(pipe_, &ov, &got, FALSE)) {
                return std::string();
            }
            if (got == 0) return std::string();
            pending_.append(buffer, got);
        }
    }

private:
    explicit Client(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE pipe_;
    HANDLE event_;
    std::string pending_;
};

const char kPing[] = "{\"v\":1,\"id\":\"p\",\"type\":\"ping\"}\n";
const char kHalfLine[] = "{\"v\":1,\"id\":\"half\",";

bool answered(const std::optional<std::string>& line) {
    return line && line->find("\"id\":\"p\"") != std::string::npos && line->find("\"ok\":true") != std::string::npos;
}

int fail(const char* what) {
    std::fprintf(stderr, "pipe_probe --pool: %s\n", what);
    return 1;
}

int pool() {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        auto c = Client::open(20000);
        if (!c) return fail("one of the first sixteen clients could not open the pipe");
        if (!c->send(kPing) || !answered(c->line(20000))) return fail("one of the first sixteen was not served");
        clients.push_back(std::move(c));
    }
    std::puts("sixteen clients served, all idle");

    auto newcomer = Client::open(10000);
    if (!newcomer) return fail("a seventeenth client found no instance of the pipe");
    if (!newcomer->send(kPing) || !answered(newcomer->line(10000))) return fail("the seventeenth was not served");
    if (clients[0]->line(10000) != std::string()) return fail("the client idle longest was not closed");
    clients[0] = std::move(newcomer);
    std::puts("a seventeenth was served in place of the client idle longest");

    // Each place in the middle of a line: a ping and half a line in one write,
    // so that once the ping is answered the service holds the half line.
    for (auto& c : clients) {
        if (!c->send(std::string(kPing) + kHalfLine) || !answered(c->line(10000))) {
            return fail("a connected client stopped being served");
        }
    }
    auto later = Client::open(10000);
    if (!later) return fail("a newcomer could not reach the pipe while every place was mid-line");
    if (!later->send(kPing) || !answered(later->line(10000))) {
        return fail("a newcomer was not served while every place was mid-line");
    }
    if (clients[0]->line(10000) != std::string()) return fail("the client that asked longest ago was not closed");
    std::puts("with every place in the middle of a line, a newcomer takes the place of the one that asked longest ago");
    if (!clients[1]->send("\"type\":\"ping\"}\n")) return fail("a client mid-line could not finish its line");
    const auto finished = clients[1]->line(10000);
    if (!finished || finished->find("\"id\":\"half\"") == std::string::npos) {
        return fail("a client mid-line lost its place");
    }
    std::puts("and the others keep their places");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--pool") == 0) return pool();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // The service may still be starting: wait up to 20 s for the pipe.
    for (int attempt = 0; attempt < 200 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(100);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pipe_probe: cannot open the pipe (%lu)\n", GetLastError());
        return 2;
    }
    std::string pending;
    for (int i = 1; i < argc; ++i) {
        const std::string line = std::string(argv[i]) + "\n";
        DWORD put = 0;
        if (!WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &put, nullptr)) {
            std::fprintf(stderr, "pipe_probe: write failed (%lu)\n", GetLastError());
            return 3;
        }
        // One reply line per request; a refused client gets one and is gone.
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                std::fwrite(pending.data(), 1, end + 1, stdout);
                pending.erase(0, end + 1);
                break;
            }
            char buffer[8192];
            DWORD got = 0;
            if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                std::fwrite(pending.data(), 1, pending.size(), stdout);
                std::fflush(stdout);
                CloseHandle(pipe);
                return 0;
            }
            pending.append(buffer, got);
        }
    }
    std::fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
