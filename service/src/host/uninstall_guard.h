#pragma once

// Decides, for the uninstaller, whether the product may be removed: asks the
// running service over its pipe, or decides from the data files when it
// cannot be reached. Every outcome but "no PIN configured" is reported.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace murvello_service::service {

struct UninstallGuardOutcome {
    enum class Kind { NoPinConfigured, PinRequired, PinAccepted, PinRefused, Unverifiable };
    Kind kind = Kind::Unverifiable;
    std::string reason;  // PinRefused and Unverifiable

    bool operator==(const UninstallGuardOutcome&) const = default;
};

// Where the guard looks; the defaults are the service's own.
struct UninstallGuardPlaces {
    std::filesystem::path data_dir;
    std::filesystem::path pipe_path;
    static UninstallGuardPlaces defaults();
};

// Never fails: every failure is one of the outcomes. Warnings go to `err`.
UninstallGuardOutcome uninstall_guard(const std::optional<std::string>& pin, std::ostream& err,
                                      const UninstallGuardPlaces& places = UninstallGuardPlaces::defaults());

// The decision from the data files, for when the service did not answer (`reason`).
UninstallGuardOutcome uninstall_guard_offline(const std::optional<std::string>& pin, const std::string& reason,
                                              std::ostream& err, const std::filesystem::path& data_dir);

// Appends the attempt to the report spool (nothing for NoPinConfigured).
void record_uninstall_attempt_offline(const UninstallGuardOutcome& outcome, std::ostream& err,
                                      const std::filesystem::path& data_dir);

}  // namespace murvello_service::service
