#pragma once

// The store of the one rule set document the service enforces, together with
// the exact bytes of "ruleset.json" that belong to it. The only writer of
// "ruleset.json" and "ruleset.bak".

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "rules/document.h"
#include "rules/reader.h"

namespace murvello_service::rules::store {

// Left in the data folder by a clear and removed by the next apply: while it is
// there, a missing "ruleset.json" means "no rules", not "fall back to the backup".
inline constexpr const char* kClearedMarker = "ruleset-cleared";

struct LoadedDocument {
    std::string digest;  // SHA-256 of `bytes`, 64 lowercase hex digits
    std::shared_ptr<const RuleSetDocument> document;
    std::shared_ptr<const std::string> bytes;
};

struct ApplyResult {
    std::optional<LoadedDocument> loaded;  // set on success
    std::optional<StoreError> error;       // set on refusal or failure

    explicit operator bool() const { return loaded.has_value(); }
};

class RuleStore {
public:
    // Creates the data folder when missing (throws paths::FileError when it
    // cannot), then loads "ruleset.json", falling back to "ruleset.bak" unless
    // the set was cleared.
    static std::shared_ptr<RuleStore> open(const std::filesystem::path& data_dir);

    // Reads and validates one file; none when missing (silently) or unusable (logged).
    static std::optional<LoadedDocument> load(const std::filesystem::path& path);

    ApplyResult apply(std::string_view text);
    // None on success, else StoreError::Io.
    std::optional<StoreError> clear();

    std::shared_ptr<const RuleSetDocument> current() const;
    std::optional<LoadedDocument> saved_digest() const;

    // Holds off applies and clears, so that a check of the file against the
    // saved digest (and a repair) sees the two in step.
    [[nodiscard]] std::unique_lock<std::mutex> hold_changes() { return std::unique_lock(change_lock_); }

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& json_path() const { return json_path_; }
    const std::filesystem::path& bak_path() const { return bak_path_; }

    explicit RuleStore(std::filesystem::path data_dir);
    RuleStore(const RuleStore&) = delete;
    RuleStore& operator=(const RuleStore&) = delete;

private:
    class StateGuard;

    std::filesystem::path data_dir_;
    std::filesystem::path json_path_;
    std::filesystem::path bak_path_;
    std::filesystem::path cleared_path_;

    mutable std::shared_mutex state_lock_;
    std::optional<LoadedDocument> state_;
    std::mutex change_lock_;
    mutable std::atomic<bool> poisoned_{false};
};

std::string sha256_hex(std::string_view bytes);

}  // namespace murvello_service::rules::store
