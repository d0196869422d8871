/*
 * Finds the service's data folder, prepares it, replaces files in it and clears what interrupted
 * work left there. Folders are created before access is restricted, and only the restricting step
 * may fail without stopping the caller. A file is replaced through a temporary sibling that is
 * written, flushed and renamed, so the target name refers to either the old content or the
 * complete new one. Two test observers share one mutex; each is copied under the lock and called
 * after its release.
 */
#include "base/paths.h"

#include "base/config.h"
#include "base/logging.h"
#include "platform/process_runner.h"
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace murvello_service::paths {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "murvello_service::paths";

// Guards both observer functions below.
std::mutex g_observer_mutex;
std::function<void(const fs::path&)> g_sync_observer;

std::function<void(std::string_view)> g_step_observer;
// Mirrors whether g_step_observer is set, so that step() can return without taking the mutex.
std::atomic<bool> g_step_observed{false};

// Reads errno, so it has to run before any other call, such as ::close, can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// The observer runs on a copy, outside the lock: it may call set_sync_observer itself without
// deadlocking on the mutex.
void observe_sync(const fs::path& p) {
    std::function<void(const fs::path&)> observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_sync_observer;
    }
    if (observer) observer(p);
}

// Blank or malformed values count as unset. Trimming is only a test here: a value such as " /data
// " comes back with its spaces.
std::optional<std::string> nonblank_env(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    const std::string value(raw);
    if (!config::is_valid_utf8(value) || !config::trimmed(value)) return std::nullopt;
    return value;
}

void create_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw FileError(ec);
    // create_directories can succeed without leaving a usable folder, so the result is checked. A
    // failed status query also ends up as not_a_directory.
    if (!fs::is_directory(dir, ec)) throw FileError(std::make_error_code(std::errc::not_a_directory));
}

}  // namespace

// Builds the whole what() text from the code: error 2 on Linux gives "No such file or directory
// (os error 2)".
FileError::FileError(std::error_code code)
    : ServiceError(code.message() + " (os error " + std::to_string(code.value()) + ")"), code_(code) {}

fs::path data_dir() {
    if (auto program_data = nonblank_env("ProgramData")) return fs::path(*program_data) / "Murvello";
    return "/var/lib/murvello";
}

fs::path console_data_dir() {
    if (auto override_dir = nonblank_env("MURVELLO_DATA_DIR")) return fs::path(*override_dir);
    return data_dir();
}

void ensure_data_dirs(const fs::path& dir) { ensure_data_dirs(dir, platform::default_process_runner()); }

// The subfolders must exist before restrict_acl runs, because its recursive pass covers only what
// is already there. The create_folder calls stay outside the try: FileError is a ServiceError too,
// and the handler would otherwise swallow it.
void ensure_data_dirs(const fs::path& dir, const platform::ProcessRunner& runner) {
    create_folder(dir);
    create_folder(dir / kBlocklistsDir);
    create_folder(dir / kLogsDir);
    try {
        restrict_acl(dir, runner);
    } catch (const ServiceError& e) {
        logging::warn(kTarget, "não foi possível endurecer a ACL de " + dir.string(),
                      {{"error", logging::display(e.what())}});
    }
}

void restrict_acl(const fs::path& dir) { restrict_acl(dir, platform::default_process_runner()); }

void restrict_acl(const fs::path& dir, const platform::ProcessRunner& runner) {
    // Drops inherited entries (/inheritance:r) and replaces explicit grants (/grant:r) with full
    // control for two accounts, passed on to files (OI) and subfolders (CI). The accounts are
    // given as SIDs, SYSTEM and Administrators, because their names vary with the Windows
    // language. /T recurses and /C goes on after an error on one file.
    const auto result = runner.run("icacls.exe", {dir.string(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                                                  "/grant:r", "*S-1-5-32-544:(OI)(CI)F", "/T", "/C", "/Q"});
    // An absent exit code does not equal 0, so it takes the failure path and is reported as
    // "None"; an exit code of 5 reads "Some(5)".
    if (result.exit_code == 0) {
        logging::info(kTarget, "ACL restrita aplicada (somente SYSTEM e Administradores)", {{"diretorio", dir}});
        return;
    }
    const std::string code = result.exit_code ? "Some(" + std::to_string(*result.exit_code) + ")" : "None";
    const std::string stderr_text = config::trimmed(config::utf8_lossy(result.standard_error)).value_or("");
    throw ServiceError("icacls falhou (código " + code + "): " + stderr_text);
}

// "config.json" gives "config.tmp" and "a.b.c" gives "a.b.tmp". A leading dot is not an extension,
// so ".hidden" gives ".hidden.tmp". Targets differing only in extension share one temporary file,
// so their writes must not overlap. Staying in the same folder lets the rename stay within one
// directory.
fs::path temp_path_for(const fs::path& target) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    const std::string temp_name =
        (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
    return target.parent_path() / temp_name;
}

void write_file_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path temp = temp_path_for(target);
    // O_TRUNC discards what an earlier failed write left under this name, and O_CLOEXEC keeps the
    // descriptor out of programs the service starts.
    const int fd = system::open_file(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError(last_error());
    // Files in the data folder inherit the folder's owner-only rights on
    // Windows; a reused temporary file gets the same here.
    if (system::restrict_file(fd) != 0) {
        const auto ec = last_error();
        ::close(fd);
        throw FileError(ec);
    }

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // write may take fewer bytes than asked, so the loop advances by what was taken. Empty input
    // skips it and produces an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto ec = last_error();
            ::close(fd);
            throw FileError(ec);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content must be on disk before the rename makes it the target: a
    // power loss after a rename of unflushed data can leave an empty file in
    // place of the old one.
    observe_sync(temp);
    if (const int err = system::sync_file(fd); err != 0) {
        ::close(fd);
        throw FileError({err, std::system_category()});
    }
    // The descriptor must not be closed again after a failure. EINTR is tolerated because the
    // content was already flushed above.
    if (::close(fd) != 0 && errno != EINTR) throw FileError(last_error());

    if (const int err = system::replace_file(temp, target); err != 0) throw FileError({err, std::system_category()});

    // Make the rename itself durable. The new content is already in place, so
    // a failure here is not reported as a failed write.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    observe_sync(folder);
    system::sync_folder(folder);
}

void step(std::string_view name) {
    // Relaxed order is enough: the flag is only a hint, and the function itself is read under the
    // mutex and checked for emptiness before the call.
    if (!g_step_observed.load(std::memory_order_relaxed)) return;
    std::function<void(std::string_view)> observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_step_observer;
    }
    if (observer) observer(name);
}

void sweep_leftovers(const fs::path& dir) {
    // A folder that cannot be opened is skipped without a log line. One file that cannot be
    // removed does not stop the others from being tried.
    auto sweep = [](const fs::path& folder, auto&& is_leftover) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return;
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            if (!is_leftover(name)) continue;
            std::error_code status_ec;
            // Matching folders are left alone, as are entries whose type cannot be read.
            if (!entry.is_regular_file(status_ec)) continue;
            std::error_code remove_ec;
            fs::remove(entry.path(), remove_ec);
            if (remove_ec) {
                logging::warn(kTarget, "não foi possível apagar arquivo de trabalho interrompido",
                              {{"arquivo", entry.path()}, {"error", logging::display(remove_ec.message())}});
            } else {
                logging::info(kTarget, "arquivo de trabalho interrompido apagado", {{"arquivo", entry.path()}});
            }
        }
    };
    auto ends_with = [](const std::string& s, std::string_view suffix) {
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than the suffix.
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // rfind with position 0 tests for a prefix: ".blocklist-x.staging" matches,
    // "my.blocklist-x.staging" does not.
    sweep(dir, [&](const std::string& name) { return name.rfind(".blocklist-", 0) == 0 && ends_with(name, ".staging"); });
    sweep(dir / kBlocklistsDir,
          [&](const std::string& name) { return ends_with(name, ".incoming") || ends_with(name, ".previous"); });
}

namespace testing {
void set_step_observer(std::function<void(std::string_view)> observer) {
    std::lock_guard lock(g_observer_mutex);
    // The flag is taken before the move, since a moved-from function no longer tells whether it
    // was set.
    g_step_observed.store(static_cast<bool>(observer), std::memory_order_relaxed);
    g_step_observer = std::move(observer);
}

void set_sync_observer(std::function<void(const fs::path&)> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_sync_observer = std::move(observer);
}
}  // namespace testing

}  // namespace murvello_service::paths
