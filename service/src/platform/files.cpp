/*
 * Gives the service one set of POSIX-style file calls, with one body for Windows and one for other
 * systems, chosen at compile time. On Windows open_file wraps a Win32 handle in a C runtime
 * descriptor; calls that need the handle again look it up from the descriptor, and Win32 errors
 * are turned into errno values. Elsewhere the functions are thin layers over the system calls.
 * Failures travel in two ways: sync_file and replace_file return the errno itself, while the calls
 * that return -1 leave it in errno. A durable replacement takes sync_file on the new file, then
 * replace_file, then sync_folder on its folder.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#endif

namespace murvello_service::system {

#ifdef _WIN32

namespace {

// Lets callers test the same errno values on both platforms. Several Win32 codes share one value,
// so a sharing violation and a denied access both arrive as EACCES; a code not listed becomes EIO.
int errno_from(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

// The handle is borrowed: the descriptor still owns it, so it must not go to CloseHandle.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) { return GetFileInformationByHandle(h, info) != 0; }

}  // namespace

int open_file(const std::filesystem::path& path, int flags, int) {
    DWORD access = 0;
    // O_RDONLY is zero in the C runtime, so it cannot be tested as a bit; read access is what
    // remains when neither other mode is set.
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
    }
    // Append access without general write access makes the system put each write at the end of the
    // file. With O_RDWR the read right stays.
    if (flags & O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA;
    DWORD disposition = OPEN_EXISTING;
    // The order of the tests matters: O_EXCL wins over O_TRUNC, so O_CREAT | O_EXCL | O_TRUNC
    // fails on an existing file instead of emptying it.
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        disposition = CREATE_NEW;
    } else if ((flags & O_CREAT) && (flags & O_TRUNC)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & O_CREAT) {
        disposition = OPEN_ALWAYS;
    } else if (flags & O_TRUNC) {
        disposition = TRUNCATE_EXISTING;
    }
    const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_from(GetLastError());
        return -1;
    }
    int crt_flags = _O_BINARY | _O_NOINHERIT;
    if (flags & O_APPEND) crt_flags |= _O_APPEND;
    if ((flags & (O_RDONLY | O_WRONLY | O_RDWR)) == O_RDONLY) crt_flags |= _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
    // On success the descriptor owns the handle and closing it closes both; on failure nothing
    // owns the handle, so it is closed here.
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int stat_path(const std::filesystem::path& path, struct stat* out) {
    const int fd = open_file(path, O_RDONLY);
    if (fd < 0) return -1;
    const int rc = ::fstat(fd, out);
    ::close(fd);
    return rc;
}

bool same_file(int fd, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION held{};
    if (!file_id(handle_of(fd), &held)) return false;
    // Zero access asks for metadata only, so this needs neither read nor write rights to the file.
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION named{};
    const bool ok = file_id(h, &named);
    CloseHandle(h);
    // The volume serial and both halves of the file index must match, since an index is unique
    // only within its volume.
    return ok && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

long long read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    OVERLAPPED at{};
    // The offset is passed in two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a plain cast would turn a request of 0x100000000 bytes into
    // 0. Requests are capped at 1 GiB, and a caller wanting more must read again from a later
    // offset.
    const auto want = static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n);
    if (ReadFile(handle_of(fd), buffer, want, &got, &at)) return got;
    const DWORD error = GetLastError();
    // With an explicit offset, reading at or past the end is reported as an error; here it becomes
    // the 0 that pread gives.
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = errno_from(error);
    return -1;
}

int sync_file(int fd) {
    if (FlushFileBuffers(handle_of(fd))) return 0;
    return errno_from(GetLastError());
}

int lock_file(int fd, int operation) {
    const HANDLE h = handle_of(fd);
    // A zero offset with the largest length covers the whole file. Unlocking must name exactly the
    // range that was locked, so both branches share these values.
    OVERLAPPED whole{};
    if (operation == LOCK_UN) {
        if (UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    } else {
        // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock, as flock does without
        // LOCK_NB.
        const DWORD mode = operation == LOCK_EX ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (LockFileEx(h, mode, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    }
    errno = errno_from(GetLastError());
    return -1;
}

int restrict_file(int) { return 0; }

// A rename with POSIX semantics (Windows 10 1607 and later) replaces a
// target that another handle still has open, as rename(2) does; MoveFileExW
// cannot, so it is only the fallback for systems without it.
bool replace_posix_style(const std::filesystem::path& from, const std::filesystem::path& to) {
    const HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring target = std::filesystem::absolute(to).wstring();
    // FILE_RENAME_INFO with its Flags member (FileRenameInfoEx), laid out by hand:
    // this build's headers only know the older form.
    struct RenameInfo {
        DWORD flags;
        HANDLE root;
        DWORD length;
        WCHAR name[1];
    };
    // RenameInfo already holds one character, which leaves room for the terminator. For a
    // 4-character target, length is 8 bytes and the copy below writes 10.
    std::vector<unsigned char> buffer(sizeof(RenameInfo) + target.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    info->flags = kReplaceIfExists | kPosixSemantics;
    info->root = nullptr;
    info->length = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::memcpy(info->name, target.c_str(), (target.size() + 1) * sizeof(WCHAR));
    const bool ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
    if (ok) FlushFileBuffers(h);
    CloseHandle(h);
    return ok;
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Any failure here leads to the fallback, even `from` not opening, so the errno returned
    // describes the MoveFileExW attempt only.
    if (replace_posix_style(from, to)) return 0;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_from(GetLastError());
}

// NTFS makes the rename itself durable with MOVEFILE_WRITE_THROUGH.
void sync_folder(const std::filesystem::path&) {}

int remove_file(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str())) return 0;
    errno = errno_from(GetLastError());
    return -1;
}

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

#else

// `mode` counts only when O_CREAT makes a new file, and the umask is applied to it. Flags pass
// unchanged, so close-on-exec must be asked for with O_CLOEXEC.
int open_file(const std::filesystem::path& path, int flags, int mode) { return ::open(path.c_str(), flags, mode); }

int stat_path(const std::filesystem::path& path, struct stat* out) { return ::stat(path.c_str(), out); }

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return false;
    // Device and inode together identify a file. Once another file is renamed over `path`, the
    // inode differs and the answer is false, though `fd` still reads the old file.
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

long long read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    return ::pread(fd, buffer, n, static_cast<off_t>(offset));
}

int sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int lock_file(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) return 0;
        // A signal can interrupt the wait for a lock; only that case is retried, so a caller does
        // not mistake it for a failed lock.
        if (errno != EINTR) return -1;
    }
}

// Works on the open file, whatever its name is by now, and sets the exact mode without the umask.
int restrict_file(int fd) { return ::fchmod(fd, 0600); }

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) cannot cross file systems (EXDEV), so `from` belongs on the same one as `to`.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& folder) {
    // The new name is stored in the folder, so the folder itself needs the fsync; flushing the
    // file alone does not cover it. Failures to open or flush are not reported.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        sync_file(dir_fd);
        ::close(dir_fd);
    }
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

int current_process_id() { return static_cast<int>(::getpid()); }

#endif

}  // namespace murvello_service::system
