#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murvello_service::platform {

// What a finished child program left behind. `exit_code` is empty when the
// program ended without one (killed by a signal).
struct ProcessResult {
    std::optional<int> exit_code;
    std::string standard_output;
    std::string standard_error;
};

// Runs the system's helper programs ("icacls.exe", "schtasks.exe") with their
// output captured and waits for them. On Windows this is CreateProcessW with
// redirected handles; elsewhere a stand-in maps the names to scripts.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Throws ServiceError when the program cannot be started. A program that
    // starts and fails is not an error here: its exit code says so.
    virtual ProcessResult run(const std::string& program, const std::vector<std::string>& args) const = 0;
};

// The runner of this process. On Linux: programs are looked up, without their
// ".exe", as executable scripts in `$MURVELLO_PLATFORM_ROOT/bin` (root
// default /var/lib/murvello-platform); "icacls.exe" without a script there is
// carried out by a built-in stand-in that applies the owner and mode the
// Windows grants stand for.
const ProcessRunner& default_process_runner();

// A runner whose scripts live in `scripts_dir`; tests point it at a temporary folder.
std::unique_ptr<ProcessRunner> make_process_runner(std::filesystem::path scripts_dir);

}  // namespace murvello_service::platform
