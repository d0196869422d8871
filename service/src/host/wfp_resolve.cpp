// Finding the executables of blocked Windows applications: running processes
// first, then a bounded walk of the installation folders.
#include <algorithm>
#include <cstdlib>

#include "base/logging.h"
#include "platform/process.h"
#include "host/wfp.h"

namespace murvello_service::wfp {

namespace fs = std::filesystem;

namespace {

// Maps lower-case executable names to the paths where they are found, taking running processes
// first and then walking a list of root folders. The shorter overloads gather live process data
// and pass it to the overloads that take it as a parameter. Every hit goes through add_path into
// one Resolution, so a path found both ways is kept once, in the order it was first found. Callers
// must pass ids already in lower case, because only the names found are folded.
constexpr int kMaxDepth = 4;
// Counts folders opened across all roots of one resolve call, not per root, so a large early root
// leaves less for the later ones.
constexpr std::uint32_t kFolderBudget = 8000;

// Folds only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string ascii_lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void add_path(Resolution& resolution, const std::string& id, const fs::path& path) {
    // Indexing creates the entry, and a path is always added to a new one, so an id missing from
    // the result means nothing was found for it.
    auto& list = resolution[id];
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

std::optional<std::string> executable_key(const fs::path& path) {
    const auto name = path.filename();
    if (name.empty()) return std::nullopt;
    return ascii_lower(name.string());
}

std::vector<fs::path> running_process_paths(const std::set<std::string>& ids) {
    return running_process_paths(ids, platform::list_processes(), platform::process_image_path);
}

std::vector<fs::path> running_process_paths(const std::set<std::string>& ids,
                                            const std::vector<platform::ProcessEntry>& processes,
                                            const std::function<std::optional<fs::path>(std::uint32_t)>& image_path) {
    std::vector<fs::path> out;
    for (const auto& process : processes) {
        if (!ids.count(ascii_lower(process.image_name))) continue;
        // The path is looked up only after the name has matched; a process whose path cannot be
        // obtained is left out.
        auto image = image_path(process.pid);
        if (!image) continue;
        if (std::find(out.begin(), out.end(), *image) == out.end()) out.push_back(*image);
    }
    return out;
}

void scan_directory(const fs::path& folder, const std::set<std::string>& ids, int depth, std::uint32_t& listed,
                    Resolution& resolution) {
    // Roots start at depth 0, so folders at depth 4 are still listed and those at depth 5 are not.
    // The budget test stops once listed reaches 8000.
    if (depth > kMaxDepth || listed > kFolderBudget - 1) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Counted only after the folder has opened, so a missing or unreadable one uses none of the
    // budget.
    ++listed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code type_ec;
        // The listing's own entry type: links (and junctions) are never followed.
        if (entry.is_symlink(type_ec)) continue;
        if (type_ec) continue;
        if (entry.is_directory(type_ec)) {
            scan_directory(entry.path(), ids, depth + 1, listed, resolution);
            continue;
        }
        if (auto key = executable_key(entry.path()); key && ids.count(*key)) add_path(resolution, *key, entry.path());
    }
}

Resolution resolve_executables(const std::set<std::string>& ids, const std::vector<fs::path>& app_search_paths) {
    if (ids.empty()) return {};
    return resolve_executables(ids, app_search_paths, running_process_paths(ids));
}

Resolution resolve_executables(const std::set<std::string>& ids, const std::vector<fs::path>& app_search_paths,
                               const std::vector<fs::path>& running_paths) {
    Resolution resolution;
    if (ids.empty()) return resolution;

    for (const auto& path : running_paths) {
        if (auto key = executable_key(path); key && ids.count(*key)) add_path(resolution, *key, path);
    }

    std::vector<fs::path> roots;
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        if (const char* value = std::getenv(var)) roots.emplace_back(value);
    }
    if (const char* drive = std::getenv("SystemDrive")) {
        std::error_code ec;
        fs::directory_iterator users(fs::path(drive) / "Users", ec);
        for (; !ec && users != fs::directory_iterator(); users.increment(ec)) {
            std::error_code type_ec;
            if (!users->is_directory(type_ec) || type_ec) continue;
            roots.push_back(users->path() / "AppData" / "Local");
            roots.push_back(users->path() / "AppData" / "Roaming");
        }
    }
    // The configured paths come last, so they are walked with whatever budget the roots before
    // them have left.
    roots.insert(roots.end(), app_search_paths.begin(), app_search_paths.end());

    std::uint32_t listed = 0;
    for (const auto& root : roots) {
        scan_directory(root, ids, 0, listed, resolution);
        // This also fires when the last root brings the count to exactly 8000, even if nothing was
        // left to list.
        if (listed > kFolderBudget - 1) {
            logging::warn(kLogTarget, "varredura de executáveis interrompida no teto de " +
                                         std::to_string(kFolderBudget) + " diretórios");
            break;
        }
    }
    return resolution;
}

}  // namespace murvello_service::wfp
