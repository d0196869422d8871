#include "sync/spool.h"

#include "base/config.h"
#include "base/error.h"
#include "base/logging.h"
#include "base/paths.h"
#include "sync/report.h"
#include "platform/files.h"


#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace murvello_service::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 8 * 1024;

std::atomic<std::int64_t> g_read_fault{-1};
std::mutex g_observer_mutex;
std::function<void()> g_drain_observer;

std::string errno_text(int err) { return std::system_category().message(err); }

// An open descriptor of the spool holding its advisory lock. The lock is
// taken on the file itself; because a rewrite renames a new file over the
// path and a drain may unlink it, the holder checks after locking that the
// path still names the file it locked, and starts again when it does not.
class LockedFile {
public:
    LockedFile() = default;
    explicit LockedFile(int fd) : fd_(fd) {}
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // also releases the lock
    }
    LockedFile(LockedFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LockedFile& operator=(LockedFile&&) = delete;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Nothing when the file does not exist (and `create` is off); throws
// ServiceError with the system error otherwise.
std::optional<LockedFile> open_locked(const fs::path& path, int flags, int lock_op) {
    for (;;) {
        const int fd = system::open_file(path, flags | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == ENOENT && !(flags & O_CREAT)) return std::nullopt;
            throw ServiceError(errno_text(err));
        }
        LockedFile file(fd);
        if (system::lock_file(fd, lock_op) != 0) throw ServiceError(errno_text(errno));
        if (system::same_file(fd, path)) return file;
        // Replaced or removed while we waited for the lock: use what the path names now.
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ServiceError(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads from `offset` to the end. Returns false on a read error, with what
// was read before it in `out`.
bool read_from(int fd, std::uint64_t offset, std::string& out) {
    char buf[kReadChunk];
    std::uint64_t at = offset;
    for (;;) {
        const std::int64_t fault = g_read_fault.load();
        if (fault >= 0 && at >= static_cast<std::uint64_t>(fault)) {
            errno = EIO;
            return false;
        }
        std::size_t want = sizeof buf;
        if (fault >= 0) want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(fault) - at);
        const auto n = system::read_at(fd, buf, want, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
}

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// What goes first when the spool is over its bounds: pipe-connection
// refusals (a local user can make them at will) and unreadable lines, then
// heartbeats and anything else, and tamper records only when nothing else is
// left, so a stream of refusals cannot push out the record of real tampering.
int shed_rank(const std::optional<SpoolItem>& item) {
    if (!item) return 0;
    const auto* tamper = std::get_if<TamperEvent>(&*item);
    if (!tamper) return 1;
    return tamper->tamper_kind == "unauthorized_pipe_client" ? 0 : 2;
}

// Which items stay: drops by rank, oldest first within a rank, until the
// weights of those kept add up to at most `limit`.
std::vector<bool> shed(const std::vector<int>& ranks, const std::vector<std::uint64_t>& weights, std::uint64_t limit) {
    std::vector<bool> keep(ranks.size(), true);
    std::uint64_t total = 0;
    for (const auto w : weights) total += w;
    for (int rank = 0; rank <= 2 && total > limit; ++rank) {
        for (std::size_t i = 0; i < ranks.size() && total > limit; ++i) {
            if (ranks[i] != rank) continue;
            keep[i] = false;
            total -= weights[i];
        }
    }
    return keep;
}

}  // namespace

fs::path spool_path(const fs::path& data_dir) { return data_dir / paths::kSyncSpoolFile; }

void spool_line(const fs::path& path, const SpoolItem& item) {
    const std::string line = serialize_item(item) + "\n";
    auto file = open_locked(path, O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) throw ServiceError(errno_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size + line.size() <= kSpoolMaxBytes) {
        write_all(file->fd(), line);
        return;
    }
    // Shed down to half the bound, the new line included, in the order of
    // shed_rank.
    std::string bytes;
    if (!read_from(file->fd(), 0, bytes)) throw ServiceError(errno_text(errno));
    if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';  // a torn last line stays one line
    bytes += line;
    std::vector<std::string_view> lines;
    std::vector<int> ranks;
    std::vector<std::uint64_t> sizes;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at) + 1;
        const std::string_view text(bytes.data() + at, end - at);
        const auto trimmed = trim_ws(text);
        lines.push_back(text);
        ranks.push_back(trimmed.empty() || !config::is_valid_utf8(trimmed) ? 0 : shed_rank(parse_item(trimmed)));
        sizes.push_back(text.size());
        at = end;
    }
    const auto keep = shed(ranks, sizes, kSpoolMaxBytes / 2);
    std::size_t dropped = 0;
    std::string content;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (keep[i]) {
            content += lines[i];
        } else if (!trim_ws(lines[i]).empty()) {
            ++dropped;
        }
    }
    try {
        paths::write_file_atomic(path, content);
    } catch (const paths::FileError& e) {
        throw ServiceError(e.code().message());
    }
    logging::warn(kLogTarget, "spool acima do teto; itens mais antigos descartados", {{"descartados", dropped}});
}

std::optional<LoadedSpool> load_spool(const fs::path& path) {
    auto file = open_locked(path, O_RDONLY, LOCK_SH);
    if (!file) return std::nullopt;
    LoadedSpool out;
    struct stat st {};
    if (::fstat(file->fd(), &st) == 0) {
        out.device = static_cast<std::uint64_t>(st.st_dev);
        out.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    std::string bytes;
    out.read_error = !read_from(file->fd(), 0, bytes);

    // Only whole lines count as read: after a read error the partial last
    // line belongs to the part that was not read.
    std::size_t end = bytes.size();
    if (out.read_error) {
        const auto nl = bytes.rfind('\n');
        end = nl == std::string::npos ? 0 : nl + 1;
    }
    out.consumed = end;

    std::string_view text(bytes.data(), end);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_ws(line);
        if (line.empty()) continue;
        // Bytes that are not UTF-8 make one invalid line, not the end of the spool.
        if (!config::is_valid_utf8(line)) continue;
        if (auto item = parse_item(line)) out.items.push_back(std::move(*item));
    }
    if (out.items.size() > kSpoolCap) {
        out.dropped_by_cap = out.items.size() - kSpoolCap;
        std::vector<int> ranks;
        for (const auto& item : out.items) ranks.push_back(shed_rank(item));
        const auto keep = shed(ranks, std::vector<std::uint64_t>(ranks.size(), 1), kSpoolCap);
        std::vector<SpoolItem> kept;
        kept.reserve(kSpoolCap);
        for (std::size_t i = 0; i < out.items.size(); ++i) {
            if (keep[i]) kept.push_back(std::move(out.items[i]));
        }
        out.items = std::move(kept);
        logging::warn(kLogTarget, "spool acima do teto; itens mais antigos descartados",
                      {{"descartados", out.dropped_by_cap}});
    }
    return out;
}

namespace {

// Stores back under the lock, keeping whatever the file gained after the
// part that was read (appends by the uninstall guard, or bytes that could not
// be read).
void store_back(const fs::path& path, const LoadedSpool& loaded, const std::vector<const SpoolItem*>& kept,
                std::size_t sent) {
    try {
        auto file = open_locked(path, O_RDONLY, LOCK_EX);
        if (!file) return;
        struct stat st {};
        if (::fstat(file->fd(), &st) != 0) throw ServiceError(errno_text(errno));
        if (static_cast<std::uint64_t>(st.st_dev) != loaded.device ||
            static_cast<std::uint64_t>(st.st_ino) != loaded.inode ||
            static_cast<std::uint64_t>(st.st_size) < loaded.consumed) {
            return;  // not the file that was read; it is left as it is
        }
        std::string tail;
        if (!read_from(file->fd(), loaded.consumed, tail)) {
            // What follows the read part cannot be copied: keep the file whole.
            throw ServiceError(errno_text(errno));
        }
        if (kept.empty() && tail.empty()) {
            system::remove_file(path);
            return;
        }
        if (sent == 0) return;
        std::string content;
        for (const auto* item : kept) content += serialize_item(*item) + "\n";
        content += tail;
        paths::write_file_atomic(path, content);
    } catch (const paths::FileError& e) {
        logging::error(kLogTarget, "falha ao reescrever o spool", {{"error", logging::display(e.code().message())}});
    } catch (const ServiceError& e) {
        logging::error(kLogTarget, "falha ao reescrever o spool", {{"error", logging::display(e.what())}});
    }
}

}  // namespace

void drain_spool(const supabase_client::SupabaseClient& client, const fs::path& path) {
    std::optional<LoadedSpool> loaded;
    try {
        loaded = load_spool(path);
    } catch (const ServiceError& e) {
        logging::error(kLogTarget, "falha ao abrir o spool", {{"error", logging::display(e.what())}});
        return;
    }
    if (!loaded) return;

    std::size_t sent = 0;
    std::vector<const SpoolItem*> kept;
    bool retaining = false;
    for (const auto& item : loaded->items) {
        if (retaining) {
            kept.push_back(&item);
            continue;
        }
        const SendResult result = send_item(client, item);
        if (!result) {
            ++sent;
        } else if (result->is_retryable()) {
            retaining = true;
            kept.push_back(&item);
        } else {
            logging::error(kLogTarget, "item do spool recusado definitivamente; descartado",
                           {{"error", logging::display(result->text())}});
        }
    }
    {
        std::lock_guard lock(g_observer_mutex);
        if (g_drain_observer) g_drain_observer();
    }
    store_back(path, *loaded, kept, sent);
    // Only now is the file what the line says.
    if (sent > 0) logging::info(kLogTarget, "spool drenado", {{"enviados", sent}, {"restantes", kept.size()}});
}

namespace test_hooks {
void set_read_fault_at(std::optional<std::uint64_t> offset) {
    g_read_fault.store(offset ? static_cast<std::int64_t>(*offset) : -1);
}
void set_drain_observer(std::function<void()> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_drain_observer = std::move(observer);
}
}  // namespace test_hooks

}  // namespace murvello_service::sync
