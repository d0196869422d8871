#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include "test_paths.h"

namespace murvello_test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        static const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        static int serial = 0;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("murvello-test-" + std::to_string(stamp) + "-" + std::to_string(++serial));
            if (std::filesystem::create_directory(path_)) break;
        }
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "murvello-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

#ifndef _WIN32
// Runs `body` in a forked copy of this process, which shares the test's files,
// and returns how that copy ended: its exit code, or 128 + the signal that
// killed it. A body that returns exits with 0. Stands for a process killed
// part-way through its work when the body ends it with std::_Exit.
inline int run_in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        body();
        std::_Exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(murvello_test::fixturesDir) / relative;
}

}  // namespace murvello_test
