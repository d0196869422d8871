/*
 * Test helpers that observe and steer a run purely through files below one root directory. Nothing
 * is cached: status logs are read and parsed again on each call, and wait_for_state builds on that
 * by polling. The planted script finds its log through MURVELLO_PLATFORM_ROOT, so the child's
 * environment must name the same root that is passed here.
 */
#pragma once

// Reads what the service manager stand-in keeps under the platform root.

#include "service_process.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <sstream>

namespace murvello_test {

inline std::filesystem::path scm_dir(const std::filesystem::path& root) { return root / "scm"; }

inline std::vector<nlohmann::json> status_reports(const std::filesystem::path& root, const std::string& name = "Murvello") {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(scm_dir(root) / "status" / (name + ".log")));
    // Each line must be one complete JSON document; parse throws on a blank line.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

// The reports without the process id: state, checkpoint, wait hint, exit code, controls accepted.
inline std::vector<std::array<int, 5>> report_fields(const std::vector<nlohmann::json>& reports) {
    std::vector<std::array<int, 5>> out;
    for (const auto& r : reports) {
        out.push_back({r["current_state"].get<int>(), r["check_point"].get<int>(), r["wait_hint"].get<int>(),
                       r["win32_exit_code"].get<int>(), r["controls_accepted"].get<int>()});
    }
    return out;
}

// Waits until the last report has `state`.
inline bool wait_for_state(const std::filesystem::path& root, int state,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto reports = status_reports(root);
        // Only the newest report counts: with states 2 then 4 logged, waiting for 2 runs to the
        // limit.
        if (!reports.empty() && reports.back()["current_state"] == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Signal 0 only tests existence, and an exited child that nobody has reaped still passes, so state
// Z counts as not running.
inline bool process_running(int pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself contain ')', so the last one is taken: in "12 (a) b) Z" the
    // state follows two characters later.
    const auto close = stat.rfind(')');
    return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A "schtasks.exe" stand-in that records its arguments and succeeds.
inline void install_schtasks_script(const std::filesystem::path& root) {
    const auto script = root / "bin" / "schtasks";
    write_file(script, "#!/bin/sh\necho \"$@\" >> \"$MURVELLO_PLATFORM_ROOT/schtasks.log\"\nexit 0\n");
    // Without the execute bit the script could not be started.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// Code 5 for call "X" is stored as the text "5" in scm/faults/X.
inline void plant_fault(const std::filesystem::path& root, const std::string& call, int code) {
    write_file(scm_dir(root) / "faults" / call, std::to_string(code));
}

}  // namespace murvello_test
