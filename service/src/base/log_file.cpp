/*
 * Appends log lines to a file that several processes may share. Under one mutex, a write first
 * closes the fold periods that are over, then either counts the line or appends it. Each append
 * checks that the descriptor still matches the path, rotates if the line would not fit, and only
 * then writes. Folding state belongs to this object alone, while rotation is coordinated through a
 * lock on the file itself.
 */
#include "base/log_file.h"

#include "platform/files.h"

#include <cerrno>
#include <algorithm>
#include <system_error>
#include <vector>

namespace murvello_service::logging {

namespace fs = std::filesystem;

namespace {

// O_APPEND places each write at the current end of the file, so processes sharing it do not
// overwrite each other's lines.
int open_append(const fs::path& path) {
    const int fd = system::open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::system_category(), path.string());
    return fd;
}

fs::path numbered(const fs::path& path, int n) { return fs::path(path.string() + "." + std::to_string(n)); }

}  // namespace

LogFile::LogFile(fs::path path, LogFileLimits limits, Clock clock)
    : path_(std::move(path)), limits_(limits), clock_(std::move(clock)), fd_(open_append(path_)) {}

LogFile::~LogFile() {
    {
        // Pending counts must go out while the descriptor is still open, hence before the close
        // below.
        std::lock_guard lock(mutex_);
        settle(clock_(), true);
    }
    if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(Level level, std::string_view message, std::string_view line, std::string_view kind) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    settle(now, false);
    key_.assign(message);
    // The NUL keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would share a
    // key.
    key_.push_back('\0');
    key_.append(kind);
    auto it = folds_.find(key_);
    if (it == folds_.end()) {
        it = folds_.emplace(key_, Fold{std::string(message), std::string(kind), level, now, 0, 0}).first;
        next_settle_ = std::min(next_settle_, now + limits_.fold_period);
    }
    auto& fold = it->second;
    // With the default of 10, the eleventh line of a period is the first one only counted.
    if (fold.written >= limits_.lines_per_period) {
        ++fold.folded;
        return;
    }
    ++fold.written;
    append(line);
}

// Ends the periods that are over (every one when `all`): a message that was
// folded gets one line with its count; the others are forgotten.
void LogFile::settle(std::chrono::system_clock::time_point now, bool all) {
    if (!all && now < next_settle_) return;
    // Rebuilt by the loop as the earliest end among the folds that remain; with none left it stays
    // at max.
    next_settle_ = std::chrono::system_clock::time_point::max();
    for (auto it = folds_.begin(); it != folds_.end();) {
        const auto end = it->second.period_start + limits_.fold_period;
        // A clock set back ends the period too.
        if (all || now >= end || now < it->second.period_start) {
            if (it->second.folded > 0) write_folded(it->second, now);
            it = folds_.erase(it);
        } else {
            if (end < next_settle_) next_settle_ = end;
            ++it;
        }
    }
}

// Goes straight to append, so a summary line is never itself folded.
void LogFile::write_folded(const Fold& fold, std::chrono::system_clock::time_point now) {
    std::vector<Field> fields{{"mensagem", fold.message}};
    if (!fold.kind.empty()) fields.push_back({std::string(kKindField), display(fold.kind)});
    fields.push_back({"vezes", fold.folded});
    fields.push_back({"segundos", std::chrono::duration_cast<std::chrono::seconds>(now - fold.period_start).count()});
    append(format_line(now, fold.level, "linhas repetidas omitidas", fields));
}

void LogFile::append(std::string_view line) {
    follow_rotation();
    // The extra byte is the line feed added below.
    rotate_if_needed(line.size() + 1);
    std::string whole;
    whole.reserve(line.size() + 1);
    whole += line;
    whole += '\n';
    const char* data = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The other process may have rotated the file: write to the one the path names.
void LogFile::follow_rotation() {
    if (!system::same_file(fd_, path_)) reopen();
}

void LogFile::rotate_if_needed(std::size_t incoming) {
    struct stat held {};
    if (::fstat(fd_, &held) != 0) return;
    // An empty file is not rotated, so a line longer than the limit is still written, alone in its
    // file.
    if (static_cast<std::uint64_t>(held.st_size) + incoming <= limits_.max_bytes || held.st_size == 0) return;
    // One rotation at a time across processes: the lock is on the file being
    // rotated, and whoever gets it second finds it rotated already.
    if (system::lock_file(fd_, LOCK_EX) != 0) return;
    // Checked again under the lock, because another process may have rotated while this one
    // waited.
    if (system::same_file(fd_, path_)) {
        std::error_code ec;
        fs::remove(numbered(path_, limits_.kept), ec);
        // Oldest first, so no rename lands on a file still needed. With kept 3: .3 is removed, .2
        // becomes .3, .1 becomes .2, then the current file becomes .1.
        for (int n = limits_.kept - 1; n >= 1; --n) fs::rename(numbered(path_, n), numbered(path_, n + 1), ec);
        if (limits_.kept >= 1) {
            fs::rename(path_, numbered(path_, 1), ec);
        } else {
            fs::remove(path_, ec);
        }
    }
    system::lock_file(fd_, LOCK_UN);
    reopen();
}

// Opens the new descriptor before closing the old one, so a failed open leaves fd_ usable.
void LogFile::reopen() {
    const int fd = system::open_file(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // keep writing where we were
    ::close(fd_);
    fd_ = fd;
}

}  // namespace murvello_service::logging
