/*
 * Reads the process list and executable paths from /proc. list_processes() asks
 * process_image_path() for each process and falls back to the short comm name when the link cannot
 * be read, as with kernel threads. Nothing is locked, so the result is a snapshot whose processes
 * may already have ended.
 */
#include "platform/process.h"

#include <malloc.h>

#include <fstream>
#include <system_error>

namespace murvello_service::platform {

namespace fs = std::filesystem;

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes, and the test also keeps stoul from
        // throwing on names such as self.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessEntry p;
        p.pid = static_cast<std::uint32_t>(std::stoul(name));
        // The executable's file name, like a Windows snapshot's szExeFile; comm is
        // cut at 15 bytes, so prefer the link when it can be read.
        if (auto image = process_image_path(p.pid)) {
            p.image_name = image->filename().string();
        } else {
            std::ifstream comm(entry.path() / "comm");
            std::getline(comm, p.image_name);
        }
        // A process that ended after the folder was listed yields no name and is left out.
        if (!p.image_name.empty()) out.push_back(std::move(p));
    }
    return out;
}

std::optional<fs::path> process_image_path(std::uint32_t pid) {
    std::error_code ec;
    // If the executable was deleted or replaced while running, Linux adds " (deleted)" to the
    // target, and the image name then carries it too.
    auto target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec) return std::nullopt;
    return target;
}

fs::path own_image_path() {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/self/exe", ec);
    // An empty path stands for failure.
    return ec ? fs::path{} : target;
}

void release_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace murvello_service::platform
