#pragma once

// service.log as the service writes it: whole lines appended with one write
// each, repeated lines folded into a count, and the file rotated at a size,
// so that a local user who makes the service log in a loop cannot fill the
// disk. The service and its external watchdog process append to the same
// file; either may rotate it, and the other follows to the new file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/logging.h"

namespace murvello_service::logging {

struct LogFileLimits {
    std::uint64_t max_bytes = 10 * 1024 * 1024;  // rotated before a line takes it past this
    int kept = 3;                                 // older files kept: service.log.1 (newest) .. .3
    std::chrono::seconds fold_period{60};
    int lines_per_period = 10;  // lines with one message written in full per period; the rest counted
};

class LogFile {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Opens `path` for appending, creating it. Throws std::system_error.
    LogFile(std::filesystem::path path, LogFileLimits limits = {}, Clock clock = std::chrono::system_clock::now);
    // Writes the counts still pending.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // One event. `line` is its whole text without the line break. Lines fold
    // by message and kind (the rendered value of its kKindField, if any), so
    // a flood of one kind never hides a line of another.
    void write(Level level, std::string_view message, std::string_view line, std::string_view kind = {});

private:
    struct Fold {
        std::string message;
        std::string kind;
        Level level = Level::info;
        std::chrono::system_clock::time_point period_start;
        int written = 0;
        std::uint64_t folded = 0;
    };

    void append(std::string_view line);
    void write_folded(const Fold& fold, std::chrono::system_clock::time_point now);
    void settle(std::chrono::system_clock::time_point now, bool all);
    void follow_rotation();
    void rotate_if_needed(std::size_t incoming);
    void reopen();

    std::filesystem::path path_;
    LogFileLimits limits_;
    Clock clock_;
    std::mutex mutex_;
    int fd_ = -1;
    std::map<std::string, Fold, std::less<>> folds_;  // by message and kind
    std::string key_;                                   // kept between writes
    std::chrono::system_clock::time_point next_settle_ = std::chrono::system_clock::time_point::max();
};

}  // namespace murvello_service::logging
