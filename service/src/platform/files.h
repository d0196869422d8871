#pragma once

// The file calls the service makes, in their POSIX form: descriptors,
// advisory locks, flushing and replacing a file in one step. On Windows the
// descriptors are the C runtime's, opened in binary mode with delete sharing
// (so a file may be renamed over while it is open, as on Linux), locks are
// LockFileEx, flushing is FlushFileBuffers and replacement is MoveFileExW.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <unistd.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_UN 8
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace murvello_service::system {

// open(2) on a path; -1 with errno on failure.
int open_file(const std::filesystem::path& path, int flags, int mode = 0600);
// stat(2) on a path; -1 with errno on failure.
int stat_path(const std::filesystem::path& path, struct stat* out);
// Whether `path` still names the file open on `fd`.
bool same_file(int fd, const std::filesystem::path& path);
// pread(2): up to n bytes from `offset`, leaving the file position alone;
// 0 at the end, -1 with errno on failure.
long long read_at(int fd, void* buffer, std::size_t n, std::uint64_t offset);
// Flushes the file's data to the disk, retrying interrupted calls; 0 or the errno.
int sync_file(int fd);
// flock(2) with LOCK_SH, LOCK_EX or LOCK_UN, waiting; -1 with errno on failure.
int lock_file(int fd, int operation);
// Gives the file owner-only rights. On Windows the data folder's inherited
// access list does that, and this does nothing.
int restrict_file(int fd);
// Renames `from` over `to` in one step, replacing it; 0 or the errno.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes a rename in `folder` durable where the system needs that (Linux).
void sync_folder(const std::filesystem::path& folder);
// Removes a name; -1 with errno on failure.
int remove_file(const std::filesystem::path& path);
int current_process_id();

}  // namespace murvello_service::system
