#pragma once

// Runs the built murvello-service program the way a user or the service
// manager would, with its own environment, and collects what it printed.

#include "test_paths.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murvello_test {

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Environment changes for a child: a value sets, nothing removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// A started program whose standard output and error go to files.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string>& args, const EnvChanges& env) {
        out_ = dir_ / "out.txt";
        err_ = dir_ / "err.txt";
        std::vector<std::string> argv_s = {murvello_test::serviceBinary};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto env_s = child_environment(env);
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The test runner may hold signals back; the program must see them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("posix_spawn failed");
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~ServiceProcess() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }
    pid_t pid() const { return pid_; }

    // Waits until standard output holds `text`; false after `limit` or once the program ended.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (out().find(text) != std::string::npos) return true;
            if (exited()) return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool exited() {
        if (exit_code_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit code, waiting at most `limit`; nothing when it is still running.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!exited() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exit_code_;
    }

private:
    TempDir dir_;
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// Runs the program to its end.
inline ProgramResult run_program(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    ServiceProcess p(args, env);
    const auto code = p.wait(std::chrono::seconds(60));
    if (!code) throw std::runtime_error("murvello-service did not end");
    return {*code, p.out(), p.err()};
}

// The environment of a test: its own platform root and data folders, nothing
// inherited that could point elsewhere.
inline EnvChanges isolated_env(const std::filesystem::path& platform_root, const std::filesystem::path& program_data) {
    return {{"MURVELLO_PLATFORM_ROOT", platform_root.string()},
            {"ProgramData", program_data.string()},
            {"MURVELLO_DATA_DIR", std::nullopt},
            {"MURVELLO_LOG", std::nullopt},
            {"MURVELLO_SCM_CONTROL", std::nullopt},
            {"SUPABASE_URL", std::nullopt},
            {"SUPABASE_ANON_KEY", std::nullopt},
            {"DEVICE_TOKEN", std::nullopt}};
}

// The first port the system hands to sockets bound to port 0.
inline int ephemeral_ports_from() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    if (!(range >> low)) low = 32768;
    return low;
}

// A loopback port free for UDP and TCP a moment ago (the proxy takes both),
// for the program to bind; its own probe asks the configured port, so runs
// name a real one. It lies below the ports the system hands to sockets bound
// to port 0: on a busy machine other tests' clients and the proxy's fresh
// upstream sockets take those by the thousand, and one could take the port
// between this check and the program's bind.
inline std::uint16_t free_loopback_port() {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(1024, std::max(ephemeral_ports_from() - 1, 2048));
    const auto bound = [](int type, std::uint16_t port) {
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (bound(SOCK_DGRAM, port) && bound(SOCK_STREAM, port)) return port;
    }
    throw std::runtime_error("no free loopback port");
}

// A config.json that keeps every run on loopback: the proxy on a free port,
// upstreams at `upstream`, the system DNS left alone.
inline std::string loopback_config(const std::string& upstream = "127.0.0.1:9") {
    return "{\n  \"dns_listen\": \"127.0.0.1:" + std::to_string(free_loopback_port()) + "\",\n  \"dns_upstream_primary\": \"" + upstream +
           "\",\n  \"dns_upstream_secondary\": \"" + upstream +
           "\",\n  \"manage_system_dns\": false,\n  \"watchdog_secs\": 3600\n}";
}

// The port of "proxy DNS iniciado escuta=127.0.0.1:PORT" in a log.
inline std::optional<std::uint16_t> proxy_port(const std::string& log) {
    const std::string marker = "proxy DNS iniciado escuta=127.0.0.1:";
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(log.substr(at + marker.size(), 5)));
}

}  // namespace murvello_test
