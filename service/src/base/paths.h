#pragma once

#include "base/error.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace murvello_service::platform {
class ProcessRunner;
}

namespace murvello_service::paths {

// Names in the data folder.
inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kRulesetFile = "ruleset.json";
inline constexpr const char* kRulesetBackup = "ruleset.bak";
inline constexpr const char* kBlocklistsDir = "blocklists";
inline constexpr const char* kBlocklistIndex = "index.json";
inline constexpr const char* kLogsDir = "logs";
inline constexpr const char* kLogFile = "service.log";
inline constexpr const char* kPinFile = "pin.json";
inline constexpr const char* kParentalPinFile = "parental-pin.json";
inline constexpr const char* kPinAttemptsFile = "pin-attempts.json";
inline constexpr const char* kCloudFile = "cloud.json";
inline constexpr const char* kSyncSpoolFile = "sync-spool.ndjson";

// A failed file-system call: the operating system's error, unchanged, so each
// caller can put its own message in front of it.
class FileError : public ServiceError {
public:
    explicit FileError(std::error_code code);
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

// The data folder: "$ProgramData/Murvello" when ProgramData is set and not
// blank, else /var/lib/murvello. Creates nothing.
std::filesystem::path data_dir();

// The data folder of console mode: MURVELLO_DATA_DIR as written when it is set,
// valid Unicode and not blank, else data_dir().
std::filesystem::path console_data_dir();

// Creates the folder, "blocklists" and "logs" in it, then restricts access to
// it. Throws FileError for the first folder that cannot be created; a failure
// to restrict access is only logged.
void ensure_data_dirs(const std::filesystem::path& dir);
void ensure_data_dirs(const std::filesystem::path& dir, const platform::ProcessRunner& runner);

// Leaves the folder and everything below it to the system account and the
// administrators only (on Linux: owned by the service's user, folders 0700,
// files 0600). Throws ServiceError with the reason when that fails.
void restrict_acl(const std::filesystem::path& dir);
void restrict_acl(const std::filesystem::path& dir, const platform::ProcessRunner& runner);

// The sibling a data file is written through: the extension replaced by "tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces the file at `target` with `bytes`: writes the sibling from
// temp_path_for, flushes it to disk, renames it over the target and flushes
// the folder. Throws FileError; the target then keeps its old content.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Marks a point between two steps of a multi-step file change, where a kill
// of the process must leave files that the next start-up can use. Does nothing
// unless a test observes it.
void step(std::string_view name);

// Deletes what interrupted work of the service leaves in the data folder:
// ".blocklist-*.staging" copies in `dir`, and "*.incoming" and "*.previous"
// lists in its "blocklists" folder. Only for start-up, before any request is
// served. Failures are logged and otherwise ignored.
void sweep_leftovers(const std::filesystem::path& dir);

namespace testing {
// Called with the name of each step() reached. Pass an empty function to stop.
void set_step_observer(std::function<void(std::string_view)> observer);

// Called with each path that write_file_atomic flushes to disk, at the moment
// of the flush. Pass an empty function to stop observing.
void set_sync_observer(std::function<void(const std::filesystem::path&)> observer);
}  // namespace testing

}  // namespace murvello_service::paths
