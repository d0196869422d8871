/*
 * Lists running processes, finds the image path of another process or of this one, and compacts
 * the process heap. The functions share no state. A failed system call does not throw: the caller
 * gets an empty list, nullopt or an empty path.
 */
#include "platform/process.h"

#include "platform/windows/win_text.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace murvello_service::platform {

namespace fs = std::filesystem;

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        ProcessEntry p;
        p.pid = entry.th32ProcessID;
        p.image_name = win::narrow(entry.szExeFile);
        if (!p.image_name.empty()) out.push_back(std::move(p));
    }
    return out;
}

std::optional<fs::path> process_image_path(std::uint32_t pid) {
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    std::vector<wchar_t> buffer(32768, L'\0');
    // Goes in as the buffer's capacity, comes back as the path's length without its NUL.
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
    return fs::path(std::wstring(buffer.data(), size));
}

fs::path own_image_path() {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut and the full buffer size returned, so that counts as failure
    // too.
    if (size == 0 || size >= buffer.size()) return {};
    return fs::path(std::wstring(buffer.data(), size));
}

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace murvello_service::platform
